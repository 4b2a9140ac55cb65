/*
 * Builds a reproducible market from a seed: tokens with a price and decimals, pools of three
 * families priced from them, and planted mispriced pools with fair counterparts. One Draw engine
 * supplies all the randomness, so the result depends on the order of calls to it: adding, removing
 * or moving a draw shifts what is generated after it. Token prices are fixed first; the pool
 * builders then turn a value in WETH into reserves, liquidity or balances through Units and
 * ToU256. RepricedLike works on finished pools and brings a mispriced one back to a reference
 * price.
 */
#include "pkg/arbitrage/generated_market_bench.hpp"

#include <fmt/format.h>
#include <gmp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "internal/platform/bigint.hpp"
#include "pkg/pools/tick_math.hpp"

namespace arbmath::arbitrage {

namespace {

using platform::BigInt;

// Limits only the pairs drawn by pickPair; stable-swap and planted pools are not counted.
constexpr std::size_t kMaxPoolsOfPair = 3;

// Draws from raw 64-bit outputs, so that the market is the same with any standard library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t Bits() { return engine_(); }
  // Keeps the top 53 bits, as many as a double's significand holds, so the scaling by 2^-53 is
  // exact and the result lies in [0, 1).
  double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
  double Between(double low, double high) { return low + (high - low) * Uniform(); }
  // n must not be 0, since it is the divisor of the remainder.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

 private:
  std::mt19937_64 engine_;
};

// Token i is drawn with weight 1 / (i + 1): a power law of degrees.
class PowerLaw {
 public:
  explicit PowerLaw(std::size_t n) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      total += 1.0 / static_cast<double>(i + 1);
      cumulative_.push_back(total);
    }
  }
  std::size_t Pick(Draw& draw) const {
    // With three tokens the cumulative weights are 1, 1.5 and 1.833; a target of 1.2 has 1.5 as
    // the first sum above it and so picks token 1. The product can round up to the total itself,
    // where upper_bound returns the end; the min below then keeps the last token.
    const double target = draw.Uniform() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
    return std::min(static_cast<std::size_t>(it - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// Addresses of one kind differ in their last four bytes, which hold the index in big-endian order,
// and those of different kinds in the first byte. The 15 bytes between are random.
Address MakeAddress(std::uint8_t kind, std::size_t index, Draw& draw) {
  Address::ByteArray bytes{};
  bytes[0] = kind;
  for (std::size_t i = 1; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(draw.Bits());
  for (std::size_t i = 0; i < 4; ++i)
    bytes[16 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  return Address(bytes);
}

// A positive double as an integer (truncated), at least 1.
U256 ToU256(double value) {
  BigInt x;
  mpz_set_d(x.get_mpz_t(), std::max(1.0, value));
  return *platform::U256FromBigInt(x);
}

struct Priced {
  double price;  // whole WETH per whole token
  std::uint8_t decimals;
};

// Base units of token t worth `value` whole WETH.
double Units(const Priced& t, double value) {
  // 10 WETH of a token priced at 1/3000 with 6 decimals is 30000 whole tokens, or 3e10 base units.
  return value / t.price * std::pow(10.0, t.decimals);
}

// The skew multiplies only the second reserve: above 1, the pool pays more of b for each unit of a
// than the true prices do.
MarketPool ConstantProduct(const Address& address, const Token& a, const Token& b, const Priced& pa,
                           const Priced& pb, double value, double skew, std::uint32_t feeBps) {
  auto state = pools::ConstantProductPool::Make(ToU256(Units(pa, value)),
                                                ToU256(Units(pb, value) * skew), feeBps);
  return MarketPool{address, {a.address, b.address}, *state};
}

// Integer division truncates toward zero, which would put a negative tick in the spacing above its
// own. FloorDiv(-7, 10) takes the quotient 0, sees a remainder with differing signs and gives -1.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

MarketPool Concentrated(const Address& address, const Token& a, const Token& b, const Priced& pa,
                        const Priced& pb, double value, double skew, Draw& draw) {
  constexpr std::array<std::uint32_t, 3> kFees = {500, 3000, 10000};
  constexpr std::array<std::int32_t, 3> kSpacings = {10, 60, 200};
  const std::size_t kind = draw.Below(kFees.size());
  // token1 base units per token0 base unit.
  const double price = pa.price / pb.price * std::pow(10.0, pb.decimals - pa.decimals) * skew;
  const U256 sqrtPrice = ToU256(std::sqrt(price) * 0x1p96);
  // Taken from the truncated square root and not from the price, so that the tick and sqrtPrice
  // handed to Make agree.
  const std::int32_t tick = *pools::GetTickAtSqrtRatio(sqrtPrice);
  // Liquidity whose virtual reserve of token0 is worth `value`, held below 2^100.
  const double liquidity = std::min(Units(pa, value) * std::sqrt(price), 0x1p100);
  const std::int32_t spacing = kSpacings[kind];
  const std::int32_t here = FloorDiv(tick, spacing);
  const std::int32_t ranges = 5 + static_cast<std::int32_t>(draw.Below(21));  // 10 to 50 ticks
  const std::int32_t width = 1 + static_cast<std::int32_t>(draw.Below(3));
  const U256 share = ToU256(liquidity / ranges);
  std::vector<pools::TickLiquidity> ticks;
  U256 inRange = 0;
  // Nested ranges that all contain the current tick: for tick -7, spacing 10 and width 1, k = 1
  // spans -10 to 0 and k = 2 spans -20 to 10. Each adds the share at its lower end and removes it
  // at its upper, so the nets sum to zero and the liquidity in range is exactly the sum of the
  // shares.
  for (std::int32_t k = 1; k <= ranges; ++k) {
    const pools::Int256 net = pools::Int256::FromMagnitude(share, false);
    ticks.push_back({(here - k * width + 1) * spacing, net});
    ticks.push_back({(here + k * width) * spacing, net.Negated()});
    inRange = inRange + share;
  }
  auto state = pools::ConcentratedPool::Make(sqrtPrice, tick, inRange, kFees[kind], spacing,
                                             std::move(ticks));
  if (!state) std::abort();  // the generator's own fault: the ranges above are valid
  return MarketPool{address, {a.address, b.address}, std::move(*state)};
}

MarketPool StableSwap(const Address& address, const std::vector<std::size_t>& coins,
                      const std::vector<Token>& tokens, const std::vector<Priced>& priced,
                      double value, Draw& draw) {
  std::vector<Address> members;
  std::vector<U256> balances;
  std::vector<U256> rates;
  for (const std::size_t t : coins) {
    members.push_back(tokens[t].address);
    // Balances worth the same, slightly off; rates that scale them to one unit.
    balances.push_back(ToU256(Units(priced[t], value) * draw.Between(0.9999, 1.0001)));
    // The balance is about value / price * 10^decimals, so balance times rate comes to about value
    // * 10^36 for each coin, whatever its price and decimals.
    rates.push_back(ToU256(priced[t].price * 1e36 / std::pow(10.0, priced[t].decimals)));
  }
  auto state = pools::StableSwapPool::Make(balances, rates, U256(100) * 100, U256(4'000'000),
                                           pools::StableSwapVariant::kPrecise);
  return MarketPool{address, std::move(members), *state};
}

}  // namespace

GeneratedMarket GenerateMarket(const GeneratedMarketSpec& spec) {
  Draw draw(spec.seed);
  GeneratedMarket market;
  std::vector<Priced> priced;
  constexpr std::array<std::uint8_t, 4> kDecimals = {18, 18, 6, 8};
  for (std::size_t i = 0; i < spec.tokens; ++i) {
    // The first three tokens make these draws too before their values are replaced below. The
    // braces fix the order of evaluation, price before decimals.
    Priced p{std::pow(10.0, draw.Between(-6, 1)), kDecimals[draw.Below(kDecimals.size())]};
    std::string symbol = fmt::format("T{}", i);
    if (i == 0) std::tie(p, symbol) = std::pair(Priced{1, 18}, std::string("WETH"));
    if (i == 1) std::tie(p, symbol) = std::pair(Priced{1.0 / 3000, 6}, std::string("USDC"));
    if (i == 2) std::tie(p, symbol) = std::pair(Priced{1.0 / 3000, 18}, std::string("DAI"));
    market.tokens.push_back(Token{MakeAddress(0x70, i, draw), symbol, p.decimals});
    priced.push_back(p);
  }
  market.bases = {"WETH", "USDC", "DAI"};

  const PowerLaw degrees(spec.tokens);
  // As in real markets, a pair has a few pools (fee tiers), not hundreds.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> poolsOfPair;
  // Redraws until two different tokens with room for another pool come up. It ends only while such
  // a pair is left, so the tokens must offer enough pairs for the pools asked for.
  const auto pickPair = [&] {
    while (true) {
      const std::size_t a = degrees.Pick(draw);
      const std::size_t b = degrees.Pick(draw);
      if (a == b) continue;
      std::size_t& count = poolsOfPair[std::minmax(a, b)];
      if (count == kMaxPoolsOfPair) continue;
      ++count;
      return std::pair(a, b);
    }
  };
  for (std::size_t i = 0; i < spec.pools; ++i) {
    const Address address = MakeAddress(0xaa, i, draw);
    // With the default shares a draw below 0.05 gives a stable-swap pool, one from there to 0.30 a
    // concentrated one, and the rest constant product.
    const double family = draw.Uniform();
    const double value = std::pow(10.0, draw.Between(0, 3));
    // Prices off by at most 0.01 %: below every fee, so that no cycle of fair pools pays.
    const double skew = draw.Between(0.9999, 1.0001);
    if (family < spec.stableShare) {
      std::vector<std::size_t> coins;
      const std::size_t count = 2 + draw.Below(2);
      while (coins.size() < count) {
        const std::size_t t = degrees.Pick(draw);
        if (std::find(coins.begin(), coins.end(), t) == coins.end()) coins.push_back(t);
      }
      market.pools.push_back(StableSwap(address, coins, market.tokens, priced, value, draw));
      continue;
    }
    const auto [a, b] = pickPair();
    if (family < spec.stableShare + spec.concentratedShare) {
      market.pools.push_back(Concentrated(address, market.tokens[a], market.tokens[b], priced[a],
                                          priced[b], value, skew, draw));
    } else {
      market.pools.push_back(ConstantProduct(address, market.tokens[a], market.tokens[b], priced[a],
                                             priced[b], value, skew, 30));
    }
  }
  // A planted pool sells a token of a base's fair pool too cheaply for that base.
  for (std::size_t i = 0; i < spec.planted; ++i) {
    const std::size_t base = i % 3;
    // One of up to 50 tokens right after the bases, so planting needs more than three tokens.
    std::size_t other = 3 + draw.Below(std::min<std::size_t>(spec.tokens - 3, 50));
    const Address address = MakeAddress(0xbb, i, draw);
    market.planted.push_back(market.pools.size());
    // Selling the base here and buying it back in the fair pool has a marginal rate of (1 +
    // mispricing) * 0.997^2. At 0.03 that is about 1.024; a mispricing below about 0.6 % would not
    // cover the two fees.
    market.pools.push_back(ConstantProduct(address, market.tokens[base], market.tokens[other],
                                           priced[base], priced[other], 10, 1 + spec.mispricing,
                                           30));
    // Its fair counterpart, so that the planted mispricing always closes a cycle.
    market.pools.push_back(ConstantProduct(MakeAddress(0xcc, i, draw), market.tokens[base],
                                           market.tokens[other], priced[base], priced[other], 100,
                                           1, 30));
  }
  return market;
}

// Both pools must hold constant-product states, or std::get throws. The product is formed in
// BigInt before the division, so it cannot overflow and loses only the final fraction: a planted
// reserve0 of 10 against fair reserves of 100 and 300 gives 10 * 300 / 100 = 30. Address, tokens,
// reserve0 and fee are kept.
MarketPool RepricedLike(const MarketPool& pool, const MarketPool& reference) {
  const auto& planted = std::get<pools::ConstantProductPool>(pool.state);
  const auto& fair = std::get<pools::ConstantProductPool>(reference.state);
  const BigInt reserve1 = platform::ToBigInt(planted.Reserve0()) *
                          platform::ToBigInt(fair.Reserve1()) / platform::ToBigInt(fair.Reserve0());
  auto state = pools::ConstantProductPool::Make(
      planted.Reserve0(), *platform::U256FromBigInt(reserve1), planted.FeeBps());
  return MarketPool{pool.address, pool.tokens, *state};
}

}  // namespace arbmath::arbitrage
