// Builds against the installed package only, with the calls the README shows.
#include <arbmath/arbmath.hpp>
#include <arbmath/chain.hpp>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace {

// Two WETH/DAI pairs whose prices differ (the sizing reference's check figure): scanned from
// WETH, then updated so that the two agree.
constexpr const char* kMarket =
    R"({"token": {"address": "0x1111111111111111111111111111111111111111", "symbol": "WETH", "decimals": 18}}
{"token": {"address": "0x2222222222222222222222222222222222222222", "symbol": "DAI", "decimals": 18}}
{"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "50000000000000000000", "reserve1": "110000000000000000000", "feeBps": 30}}
{"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "50000000000000000000", "reserve1": "100000000000000000000", "feeBps": 25}}
)";

// The first pair prices WETH at 110 / 50 = 2.2 DAI and the second at 100 / 50 = 2.0, so the
// profitable loop sells WETH in the first and buys it back in the second. A failed step or an
// unexpected figure returns false, which main turns into exit status 1.
bool ScanAndUpdate() {
  namespace arb = arbmath::arbitrage;
  const auto market = arb::Market::FromJsonLines(kMarket);
  if (!market) return false;
  arb::ScanOptions options;
  // Loops start and end in WETH, so the input and profit checked below are in its smallest unit,
  // 10^-18.
  options.bases = {"WETH"};
  auto scanner = arb::Scanner::Make(*market, options);
  if (!scanner) return false;
  const auto found = scanner->Scan();
  // The opposite direction loses at these prices, so exactly one result is expected.
  if (!found || found->size() != 1) return false;
  const auto& best = found->front();
  // Of the inputs that earn the most, the one nearest the real peak (1098170921682105600).
  if (best.record.AmountIn->get_str() != "1098170921682105603" ||
      best.record.Profit->get_str() != "50433050395623555" || best.result.hops.size() != 2) {
    return false;
  }
  std::printf("%s in %s, profit %s\n", best.record.ID.c_str(),
              best.record.AmountIn->get_str().c_str(), best.record.Profit->get_str().c_str());

  const auto line = arb::ParseMarketLine(
      R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "50000000000000000000", "reserve1": "110000000000000000000", "feeBps": 25}})");
  // A market line can also hold another kind of entry, on which std::get would throw.
  if (!line || !std::holds_alternative<arb::MarketPool>(*line)) return false;
  // The line repeats the second pair's address with reserve1 raised from 100 to 110 DAI. Both
  // pairs then price WETH at 2.2 and the fees make a round trip lose, so the loop found above must
  // vanish and nothing may appear or change.
  const auto changes = scanner->Update(std::get<arb::MarketPool>(*line));
  return changes && changes->appeared.empty() && changes->changed.empty() &&
         changes->vanished == std::vector<std::string>{best.record.ID};
}

}  // namespace

int main() {
  arbmath::math::DecimalConverter dc;
  const auto in = dc.FromString("1.5", 18, "ETH");
  const auto fee = dc.FromString("0.003", 18, "ETH");
  if (!in || !fee) return 1;
  const auto pct = dc.CalculatePercentage(*fee, *in);
  // 0.003 / 1.5 is 0.002, and 2000 is that ratio in millionths.
  if (!pct || pct->Value() != 2000) return 1;

  using arbmath::platform::BigInt;
  namespace math = arbmath::math;
  const math::PoolAmounts pool{.amountIn = BigInt("100000000000000000"),
                               .reserveIn = BigInt("1000000000000000000"),
                               .reserveOut = BigInt("100000000000000000000")};
  // The expected figure corresponds to a fee of 3000 in 10000: of 0.1 paid in, 0.07 counts, and
  // 0.07 * 100 / 1.07 = 6.542056..., here scaled by 10^18.
  const auto out = math::CalculateAmountOut("uniswap_v2", pool);  // fee 0: the default, 3000
  const auto impact = math::CalculatePriceImpact("uniswap_v2", pool);
  if (!out || *out != BigInt("6542056074766355140") || !impact) return 1;

  // The same figures from the calculators as plain objects.
  const auto direct = math::UniswapV2Math{}.CalculateAmountOut(pool.amountIn, *pool.reserveIn,
                                                               *pool.reserveOut, 3000);
  const auto viaCalculator = math::PriceImpactCalculator{}.CalculatePriceImpact("uniswap_v2", pool);
  // The impacts are doubles compared for exact equality, so both routes must produce the same
  // value, not merely a close one.
  if (!direct || *direct != *out || !viaCalculator || *viaCalculator != *impact) return 1;

  // The lookup returns a pointer that is tested for null before its default fee is read.
  const auto* row = math::FindProtocol(math::ProtocolVocabulary::kPoolCalculator, "kyber_elastic");
  if (row == nullptr || row->defaultFee != 1000) return 1;
  std::printf("%s %.17g\n", out->get_str().c_str(), *impact);
  // arbmath::chain: a source of the sync as the tool reads it, and a call's selector.
  const auto source = arbmath::chain::ParseSyncSource(
      "concentrated=0x1F98431c8aD98523631AE4a59f267346ea31F984@12369621");
  // The number after the @ must come back as fromBlock. A selector is the first four bytes of the
  // Keccak-256 hash of the signature text, so even an added space would change it.
  if (!source || source->fromBlock != 12369621 ||
      arbmath::chain::ToHex(arbmath::chain::Selector("slot0()")) != "0x3850c7bd") {
    return 1;
  }
  return ScanAndUpdate() ? 0 : 1;
}
