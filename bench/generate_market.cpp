// Writes a generated market as a market file, and pool changes for `arbmath scan --updates`,
// so that the whole scan of a generated market can be run by the tool and compared byte for
// byte between two builds.
//
//   generate_market SEED POOLS MARKET_FILE UPDATES_FILE

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "pkg/arbitrage/generated_market_bench.hpp"

namespace {

using arbmath::arbitrage::GeneratedMarket;
using arbmath::arbitrage::GeneratedMarketSpec;
using arbmath::arbitrage::MarketPool;
using arbmath::arbitrage::Token;
namespace pools = arbmath::pools;

// The ends of a market: every pool needs tokens of its own to trade, a few planted pools
// make the opportunities.
constexpr std::size_t kPoolsPerToken = 5;
constexpr std::size_t kPoolsPerPlanted = 500;
constexpr std::size_t kPlantedUpdates = 2;

std::string Decimal(const arbmath::platform::U256& x) {
  return arbmath::platform::ToString(arbmath::platform::ToBigInt(x));
}

std::string Quoted(const arbmath::platform::U256& x) {
  return fmt::format("\"{}\"", Decimal(x));
}

std::string Quoted(std::span<const arbmath::platform::U256> xs) {
  std::vector<std::string> texts;
  for (const auto& x : xs) texts.push_back(Quoted(x));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

std::string TokenLine(const Token& token) {
  return fmt::format(R"({{"token": {{"address": "{}", "symbol": "{}", "decimals": {}}}}})",
                     token.address.Hex(), token.symbol, token.decimals);
}

struct StateFields {
  const MarketPool& pool;

  std::string operator()(const pools::ConstantProductPool& s) const {
    return fmt::format(
        R"("family": "constant_product", "token0": "{}", "token1": "{}", "reserve0": {}, )"
        R"("reserve1": {}, "feeBps": {})",
        pool.tokens[0].Hex(), pool.tokens[1].Hex(), Quoted(s.Reserve0()), Quoted(s.Reserve1()),
        s.FeeBps());
  }
  std::string operator()(const pools::ConcentratedPool& s) const {
    std::vector<std::string> ticks;
    for (const pools::TickLiquidity& t : s.Ticks()) {
      ticks.push_back(fmt::format(R"({{"tick": {}, "liquidityNet": "{}"}})", t.tick,
                                  pools::ToDecimalString(t.liquidityNet)));
    }
    return fmt::format(
        R"("family": "concentrated", "token0": "{}", "token1": "{}", "fee": {}, )"
        R"("tickSpacing": {}, "sqrtPriceX96": {}, "tick": {}, "liquidity": {}, "ticks": [{}])",
        pool.tokens[0].Hex(), pool.tokens[1].Hex(), s.Fee(), s.TickSpacing(),
        Quoted(s.SqrtPriceX96()), s.Tick(), Quoted(s.Liquidity()), fmt::join(ticks, ", "));
  }
  std::string operator()(const pools::StableSwapPool& s) const {
    std::vector<std::string> tokens;
    for (const auto& t : pool.tokens) tokens.push_back(fmt::format("\"{}\"", t.Hex()));
    return fmt::format(
        R"("family": "stable_swap", "tokens": [{}], "balances": {}, "rates": {}, "amp": {}, )"
        R"("fee": {}, "variant": "{}")",
        fmt::join(tokens, ", "), Quoted(s.Balances()), Quoted(s.Rates()), Quoted(s.Amp()),
        Quoted(s.Fee()), s.Variant() == pools::StableSwapVariant::kPrecise ? "precise" : "legacy");
  }
};

std::string PoolLine(const MarketPool& pool) {
  return fmt::format(R"({{"pool": {{"address": "{}", {}}}}})", pool.address.Hex(),
                     std::visit(StateFields{pool}, pool.state));
}

template <typename Integer>
bool ReadCount(std::string_view text, Integer& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool WriteLines(const char* path, const std::vector<std::string>& lines) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  for (const std::string& line : lines) fmt::print(file, "{}\n", line);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  GeneratedMarketSpec spec;
  if (args.size() != 5 || !ReadCount(args[1], spec.seed) || !ReadCount(args[2], spec.pools) ||
      spec.pools < kPoolsPerPlanted) {
    fmt::print(stderr, "usage: generate_market SEED POOLS MARKET_FILE UPDATES_FILE (POOLS >= {})\n",
               kPoolsPerPlanted);
    return 2;
  }
  spec.tokens = spec.pools / kPoolsPerToken;
  spec.planted = spec.pools / kPoolsPerPlanted;
  const GeneratedMarket market = arbmath::arbitrage::GenerateMarket(spec);

  std::vector<std::string> lines;
  for (const Token& token : market.tokens) lines.push_back(TokenLine(token));
  for (const MarketPool& pool : market.pools) lines.push_back(PoolLine(pool));
  // Two planted pools repriced fair (their cycles vanish), each followed by its fair twin
  // mispriced as the planted pool was (new cycles appear), then a pool of every family from the
  // second half of the market (off the hubs) written back. A planted pool trades with a hub and
  // takes a fraction of a second to re-evaluate: two of them keep a run short.
  std::vector<std::string> updates;
  for (std::size_t i = 0; i < kPlantedUpdates && i < market.planted.size(); ++i) {
    const std::size_t p = market.planted[i];
    updates.push_back(PoolLine(RepricedLike(market.pools[p], market.pools[p + 1])));
    updates.push_back(PoolLine(RepricedLike(market.pools[p + 1], market.pools[p])));
  }
  std::vector<bool> familyWritten(arbmath::arbitrage::kPoolFamilyCount, false);
  for (std::size_t k = spec.pools / 2; k < spec.pools; ++k) {
    const MarketPool& pool = market.pools[k];
    if (familyWritten[pool.state.index()]) continue;
    familyWritten[pool.state.index()] = true;
    updates.push_back(PoolLine(pool));
  }
  if (!WriteLines(args[3], lines) || !WriteLines(args[4], updates)) {
    fmt::print(stderr, "generate_market: cannot write {} or {}\n", args[3], args[4]);
    return 1;
  }
  return 0;
}
