#include "pkg/arbitrage/cycle_optimizer.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/differential_testing.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::arbitrage {
namespace {

using platform::BigInt;
using platform::ToBigInt;
using platform::ToDecimalString;
using platform::U256FromDecimal;
using pools::ConcentratedPool;
using pools::ConstantProductPool;
using pools::StableSwapPool;
using pools::TickLiquidity;

U256 Dec(const char* text) {
  const auto v = U256FromDecimal(text);
  if (!v) ADD_FAILURE() << v.error().Message();
  return v ? *v : U256{};
}

Address Addr(std::uint8_t last) {
  Address::ByteArray bytes{};
  bytes.back() = last;
  return Address(bytes);
}

MarketPool Pool(std::uint8_t address, MarketPool::State state) {
  return MarketPool{Addr(address), {Addr(0xa0), Addr(0xa1)}, std::move(state)};
}

MarketPool Cp(std::uint8_t address, const U256& reserve0, const U256& reserve1,
              std::uint32_t feeBps) {
  const auto pool = ConstantProductPool::Make(reserve0, reserve1, feeBps);
  EXPECT_TRUE(pool) << pool.error().Message();
  return Pool(address, *pool);
}

// Two coins of 18 decimals, A = 50 (precise), fee 0.04 %.
MarketPool Stable(std::uint8_t address, std::uint64_t balance0, std::uint64_t balance1) {
  const std::vector<U256> balances = {balance0, balance1};
  const std::vector<U256> rates = {Dec("1000000000000000000"), Dec("1000000000000000000")};
  const auto pool =
      StableSwapPool::Make(balances, rates, 5000, 4000000, pools::StableSwapVariant::kPrecise);
  EXPECT_TRUE(pool) << pool.error().Message();
  return Pool(address, *pool);
}

// Price 1 at tick 0 with 60000 in range; it thins to 40000 past tick ±30 and is gone past
// tick ±90, so that modest inputs cross initialized ticks.
MarketPool Concentrated(std::uint8_t address) {
  const std::vector<TickLiquidity> ticks = {
      {-90, pools::Int256::FromMagnitude(40000, false)},
      {-30, pools::Int256::FromMagnitude(20000, false)},
      {30, pools::Int256::FromMagnitude(20000, true)},
      {90, pools::Int256::FromMagnitude(40000, true)},
  };
  const auto pool = ConcentratedPool::Make(U256(1) << 96, 0, 60000, 3000, 30, ticks);
  EXPECT_TRUE(pool) << pool.error().Message();
  return Pool(address, *pool);
}

// The profit out − in at `amountIn`, or nullopt when the cycle fails or loses.
std::optional<U256> Profit(std::span<const HopView> hops, const U256& amountIn) {
  U256 amount = amountIn;
  for (const HopView& hop : hops) {
    if (amount.IsZero()) return std::nullopt;
    const auto out = HopAmountOut(hop, amount);
    if (!out) return std::nullopt;
    amount = *out;
  }
  if (amount <= amountIn) return std::nullopt;
  return amount - amountIn;
}

struct BruteForce {
  U256 profit;  // 0 when no input pays
  std::uint64_t leastInput = 0;
};

// Every input from 1 to `last`.
BruteForce Scan(std::span<const HopView> hops, std::uint64_t last) {
  BruteForce best;
  for (std::uint64_t x = 1; x <= last; ++x) {
    const auto profit = Profit(hops, x);
    if (profit && *profit > best.profit) best = {*profit, x};
  }
  return best;
}

// The optimizer agrees with a scan of every input up to `last` (beyond which no input pays),
// and the input it returns earns what it reports.
void ExpectOptimum(std::span<const HopView> hops, std::uint64_t last) {
  const BruteForce want = Scan(hops, last);
  const auto got = OptimizeCycle(hops);
  ASSERT_TRUE(got) << got.error().Message();
  if (want.profit.IsZero()) {
    EXPECT_FALSE(got->has_value()) << "input " << ToDecimalString((*got)->amountIn);
    return;
  }
  ASSERT_TRUE(got->has_value()) << "brute force earns " << ToDecimalString(want.profit);
  const CycleResult& result = **got;
  EXPECT_EQ(ToDecimalString(result.amountOut - result.amountIn), ToDecimalString(want.profit))
      << "input " << ToDecimalString(result.amountIn) << ", brute force " << want.leastInput;
  const auto earned = Profit(hops, result.amountIn);
  ASSERT_TRUE(earned);
  EXPECT_EQ(*earned, want.profit);
  // Beyond pairs, the least of the maximal inputs is the answer.
  const bool pairs = std::all_of(hops.begin(), hops.end(), [](const HopView& hop) {
    return hop.pool->Family() == PoolFamily::kConstantProduct;
  });
  if (!pairs) {
    EXPECT_EQ(result.amountIn, U256(want.leastInput));
  }
  ASSERT_EQ(result.hops.size(), hops.size());
  EXPECT_EQ(result.hops.front().amountIn, result.amountIn);
  EXPECT_EQ(result.hops.back().amountOut, result.amountOut);
  // Given room, the search also proves that nothing earns more.
  const auto full = OptimizeCycle(
      hops, OptimizeLimits{.maxEvaluations = 1U << 16, .generalNeighbourhood = 1U << 16});
  ASSERT_TRUE(full && full->has_value());
  EXPECT_TRUE((*full)->searchComplete);
  EXPECT_EQ((*full)->amountIn, result.amountIn);
  // A floor just under the best profit keeps the answer; one at it leaves nothing that pays.
  const auto underBest = SizeCycle(hops, OptimizeLimits{.minProfit = want.profit - 1});
  ASSERT_TRUE(underBest && underBest->has_value());
  EXPECT_EQ((*underBest)->amountIn, result.amountIn);
  EXPECT_EQ((*underBest)->amountOut, result.amountOut);
  const auto atBest = SizeCycle(hops, OptimizeLimits{.minProfit = want.profit});
  ASSERT_TRUE(atBest);
  EXPECT_FALSE(atBest->has_value());
}

TEST(CycleOptimizerTest, ReproducesTheConstantProductCheckFigure) {
  const MarketPool first = Cp(1, Dec("50000000000000000000"), Dec("110000000000000000000"), 30);
  const MarketPool second = Cp(2, Dec("100000000000000000000"), Dec("50000000000000000000"), 25);
  const std::vector<HopView> hops = {{&first, 0, 1}, {&second, 0, 1}};
  const U256 peak = Dec("1098170921682105600");

  const auto got = OptimizeCycle(hops);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  const CycleResult& result = **got;
  EXPECT_EQ(platform::ToString(result.GrossProfit()), "50433050395623555");
  EXPECT_EQ(Profit(hops, Dec("1098170921682102605")), Dec("50433050395623555"));
  const auto atPeak = EvaluateCycle(hops, peak);
  ASSERT_TRUE(atPeak);
  EXPECT_EQ(platform::ToString(atPeak->GrossProfit()), "50433050395623554");

  // The documented choice among the many maximal inputs: the nearest to the peak.
  const U256 distance = result.amountIn > peak ? result.amountIn - peak : peak - result.amountIn;
  for (U256 d = 0; d < distance; d = d + 1) {
    EXPECT_NE(Profit(hops, peak - d), Dec("50433050395623555")) << "input peak - " << d.limb[0];
    EXPECT_NE(Profit(hops, peak + d), Dec("50433050395623555")) << "input peak + " << d.limb[0];
  }
}

// Three deep pools whose real profit peaks at 106719610520242093.1377…: only inputs where
// the floors of the first two hops both fall near zero earn the floor of that, and the
// nearest such lies 20793 inputs above the peak, beyond the reach of unit steps within the
// default bound; the search must still close on it.
TEST(CycleOptimizerTest, FindsTheNearestMaximalInputFarFromThePeak) {
  const MarketPool first = Cp(1, Dec("1000000000000000000000"), Dec("1030000000000000000000"), 30);
  const MarketPool second =
      Cp(2, Dec("1000000000000000000000000"), Dec("1000000000000000000000000"), 30);
  const MarketPool third =
      Cp(3, Dec("1000000000000000000000000"), Dec("1000000000000000000000000"), 30);
  const std::vector<HopView> hops = {{&first, 0, 1}, {&second, 0, 1}, {&third, 0, 1}};
  const U256 peak = Dec("10335456899732253489");
  const U256 best = Dec("106719610520242093");

  const auto got = SizeCycle(hops);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->amountIn, Dec("10335456899732274282"));
  EXPECT_EQ((*got)->amountOut - (*got)->amountIn, best);
  EXPECT_TRUE((*got)->searchComplete);
  for (U256 d = 0; d < 20793; d = d + 1) {
    ASSERT_LT(Profit(hops, peak - d), best) << "input peak - " << d.limb[0];
    ASSERT_LT(Profit(hops, peak + d), best) << "input peak + " << d.limb[0];
  }
}

TEST(CycleOptimizerTest, ConstantProductCyclesMatchBruteForce) {
  struct Case {
    const char* name;
    std::vector<MarketPool> pools;
    std::uint64_t last;  // no input beyond earns anything
  };
  const std::vector<Case> cases = {
      {"two pools, prices apart", {Cp(1, 1000, 3000, 30), Cp(2, 2000, 900, 30)}, 3000},
      {"fees of different sizes", {Cp(1, 5000, 7000, 5), Cp(2, 6000, 5000, 100)}, 5000},
      {"three hops", {Cp(1, 3000, 2000, 30), Cp(2, 1500, 4000, 10), Cp(3, 5000, 4200, 50)}, 4200},
      // The middle token is worth about 300 base units: profit moves in coarse steps.
      {"coarse middle token", {Cp(1, 6000, 19, 30), Cp(2, 15, 6000, 30)}, 6000},
      {"product below one", {Cp(1, 1000, 2000, 30), Cp(2, 2000, 1000, 30)}, 1000},
      {"no fee, product exactly one", {Cp(1, 1000, 2000, 0), Cp(2, 2000, 1000, 0)}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HopView> hops;
    for (const MarketPool& pool : c.pools) hops.push_back({&pool, 0, 1});
    ExpectOptimum(hops, c.last);
  }
}

TEST(CycleOptimizerTest, CycleCanPayIsExact) {
  struct Case {
    const char* name;
    U256 reserveOut;  // of the first pool; the second is (2000, 1000)
    std::uint32_t feeBps;
    bool want;
  };
  const Case cases[] = {
      {"product exactly one", 2000, 0, false},
      {"one unit above", 2001, 0, true},
      {"the fee takes it back", 2001, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarketPool first = Cp(1, 1000, c.reserveOut, c.feeBps);
    const MarketPool second = Cp(2, 2000, 1000, c.feeBps);
    const std::vector<HopView> hops = {{&first, 0, 1}, {&second, 0, 1}};
    const auto canPay = CycleCanPay(hops);
    ASSERT_TRUE(canPay) << canPay.error().Message();
    EXPECT_EQ(*canPay, c.want);
  }
}

TEST(CycleOptimizerTest, MixedCyclesMatchADenseScan) {
  // Base token a0, other token a1: the constant-product pools sell a1 cheaply.
  const MarketPool cheap = Cp(1, 3000, 3600, 30);
  const MarketPool concentrated = Concentrated(2);
  const MarketPool stable = Stable(3, 5000, 5000);
  const MarketPool dear = Cp(4, 4600, 4000, 30);
  {
    SCOPED_TRACE("constant product then concentrated");
    const std::vector<HopView> hops = {{&cheap, 0, 1}, {&concentrated, 1, 0}};
    ExpectOptimum(hops, 3600);
    const auto got = OptimizeCycle(hops);
    ASSERT_TRUE(got && got->has_value());
    // The fixture shows what it is for: the optimum crosses an initialized tick.
    const auto swap = pools::Swap(std::get<ConcentratedPool>(concentrated.state), false,
                                  pools::Int256::FromMagnitude((*got)->hops[1].amountIn, false),
                                  pools::ExtremeSqrtPriceLimit(false));
    ASSERT_TRUE(swap);
    EXPECT_GE(swap->ticksCrossed, 1u);
  }
  {
    SCOPED_TRACE("stable swap then constant product");
    const std::vector<HopView> hops = {{&stable, 0, 1}, {&dear, 1, 0}};
    ExpectOptimum(hops, 4600);
  }
  {
    // One unit of the middle coin is worth 100 of the base, so the cycle's output moves in
    // steps about 100 inputs wide: the walk must find each step's start exactly.
    SCOPED_TRACE("stable swap out of a coarse coin");
    const std::vector<U256> balances = {100000, 1000};
    const std::vector<U256> rates = {Dec("1000000000000000000"), Dec("100000000000000000000")};
    const auto coarse =
        StableSwapPool::Make(balances, rates, 5000, 4000000, pools::StableSwapVariant::kPrecise);
    ASSERT_TRUE(coarse) << coarse.error().Message();
    const MarketPool coarseStable = Pool(5, *coarse);
    const MarketPool cheapCoarse = Cp(6, 100000, 1050, 30);
    const std::vector<HopView> hops = {{&cheapCoarse, 0, 1}, {&coarseStable, 1, 0}};
    ExpectOptimum(hops, 100000);
  }
  {
    SCOPED_TRACE("three families");
    const std::vector<HopView> hops = {
        {&cheap, 0, 1}, {&concentrated, 1, 0}, {&stable, 0, 1}, {&dear, 1, 0}};
    ExpectOptimum(hops, 4600);
  }
}

// What an exhaustive search of a window finds: the best profit and the least input that
// earns it, and the inputs the window covers.
struct WindowOptimum {
  U256 profit;
  U256 leastInput;
  std::size_t maximal = 0;  // the inputs that earn it
  U256 first;
  U256 last;
};

// Every input whose amount after hop `coarse` lies within `width` units of what `center`
// gives there: only the least input of each such amount can earn the most of it, so the
// window's inputs are all weighed through those.
WindowOptimum SearchWindow(std::span<const HopView> hops, std::size_t coarse, const U256& center,
                           std::uint64_t width) {
  U256 mid = center;
  for (std::size_t k = 0; k <= coarse; ++k) mid = *HopAmountOut(hops[k], mid);
  WindowOptimum best;
  for (U256 amount = mid - width; amount <= mid + width + 1; amount = amount + 1) {
    U256 in = amount;
    for (std::size_t k = coarse + 1; k-- > 0;) in = *HopAmountIn(hops[k], in);
    if (amount == mid - width) best.first = in;
    if (amount == mid + width + 1) {
      best.last = in - 1;
      break;
    }
    const auto profit = Profit(hops, in);
    if (profit && *profit > best.profit) best = {*profit, in, 0, best.first, best.last};
    if (profit && *profit == best.profit) ++best.maximal;
  }
  return best;
}

// The last input at which the product of the hops' marginal rates after the swap exceeds 1:
// where the real profit of a cycle whose pools keep their fees does not peak.
U256 RatesAfterCrossOne(std::span<const HopView> hops, U256 lo, U256 hi) {
  const auto above = [&](const U256& x) {
    const auto trace = EvaluateCycle(hops, x);
    double product = 1;
    for (const HopTrace& hop : trace->hops) product *= hop.priceAfter;
    return product > 1;
  };
  while (hi - lo > 1) {
    const U256 mid = lo + ((hi - lo) >> 1);
    (above(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Large pools whose profit is flat near its peak, where the intermediate token's coarse units
// make the window enumerable: the search proves the maximal profit and returns the least
// input that earns it, which an exhaustive search of a window around it confirms. The window
// also holds the input where the rates after the swap cross 1, so it is wider than the
// distance from there to the peak.
TEST(CycleOptimizerTest, FlatMixedCyclesReachTheirMaximumWithinAWindow) {
  // Base token a0 (18 decimals) against a1 (6 decimals), and a2 (18 decimals).
  const MarketPool pair = Cp(1, Dec("5000000000000000000"), Dec("10200000000"), 30);
  const std::vector<TickLiquidity> ticks = {
      {-204320, pools::Int256::FromMagnitude(Dec("10000000000000"), false)},
      {-200720, pools::Int256::FromMagnitude(Dec("30000000000000"), false)},
      {-200370, pools::Int256::FromMagnitude(Dec("100000000000000"), false)},
      {-200270, pools::Int256::FromMagnitude(Dec("100000000000000"), true)},
      {-199920, pools::Int256::FromMagnitude(Dec("30000000000000"), true)},
      {-196320, pools::Int256::FromMagnitude(Dec("10000000000000"), true)},
  };
  const auto cl = ConcentratedPool::Make(Dec("3543049682531703600807385"), -200312,
                                         Dec("140000000000000"), 500, 10, ticks);
  ASSERT_TRUE(cl) << cl.error().Message();
  const MarketPool concentrated = Pool(2, *cl);
  const std::vector<U256> balances = {Dec("400000000"), Dec("100000000000000000000")};
  const std::vector<U256> rates = {Dec("1000000000000000000000000000000"),
                                   Dec("1000000000000000000")};
  const auto ss =
      StableSwapPool::Make(balances, rates, 5000, 4000000, pools::StableSwapVariant::kPrecise);
  ASSERT_TRUE(ss) << ss.error().Message();
  const MarketPool stable = Pool(3, *ss);
  const MarketPool dearPair = Cp(4, Dec("200000000000000000"), Dec("400000000"), 30);
  const MarketPool basePair = Cp(5, Dec("400000000000000000000"), Dec("200000000000000000"), 30);
  // a1 against a2 at 10^12 base units of a2 for one of a1, from tick 276400.
  const std::vector<TickLiquidity> stableTicks = {
      {276000, pools::Int256::FromMagnitude(Dec("10000000000000000"), false)},
      {276380, pools::Int256::FromMagnitude(Dec("20000000000000000"), false)},
      {276420, pools::Int256::FromMagnitude(Dec("20000000000000000"), true)},
      {276800, pools::Int256::FromMagnitude(Dec("10000000000000000"), true)},
  };
  const auto dear = ConcentratedPool::Make(Dec("79529682043307062763316885458777162"), 276400,
                                           Dec("30000000000000000"), 500, 10, stableTicks);
  ASSERT_TRUE(dear) << dear.error().Message();
  const MarketPool dearConcentrated = Pool(6, *dear);
  const std::vector<U256> deepBalances = {Dec("40000000"), Dec("10000000000000000000")};
  const auto deep =
      StableSwapPool::Make(deepBalances, rates, 5000, 4000000, pools::StableSwapVariant::kPrecise);
  ASSERT_TRUE(deep) << deep.error().Message();
  const MarketPool stableIn = Pool(7, *deep);

  struct Case {
    const char* name;
    std::vector<HopView> hops;
    std::size_t coarse;  // the hop whose output moves in coarse steps
    std::uint64_t width;
  };
  const std::vector<Case> cases = {
      {"pair then concentrated across a tick", {{&pair, 0, 1}, {&concentrated, 1, 0}}, 0, 10000},
      {"pair, stable swap, pair",
       {{&basePair, 1, 0}, {&stable, 1, 0}, {&dearPair, 1, 0}},
       1,
       10000},
      {"stable swap then concentrated", {{&stableIn, 1, 0}, {&dearConcentrated, 0, 1}}, 0, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = OptimizeCycle(c.hops);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_TRUE(got->has_value());
    const CycleResult& result = **got;
    EXPECT_TRUE(result.searchComplete);
    const WindowOptimum want = SearchWindow(c.hops, c.coarse, result.amountIn, c.width);
    EXPECT_EQ(ToDecimalString(result.amountOut - result.amountIn), ToDecimalString(want.profit));
    EXPECT_EQ(ToDecimalString(result.amountIn), ToDecimalString(want.leastInput));
    const U256 crossing = RatesAfterCrossOne(c.hops, U256(1), want.last);
    EXPECT_GT(crossing, want.first);
    EXPECT_LT(crossing, want.last);
  }
  // The first cycle's best swap crosses an initialized tick of the concentrated pool.
  const auto best = OptimizeCycle(cases[0].hops);
  ASSERT_TRUE(best && best->has_value());
  const auto swap =
      pools::Swap(*cl, false, pools::Int256::FromMagnitude((*best)->hops[1].amountIn, false),
                  pools::ExtremeSqrtPriceLimit(false));
  ASSERT_TRUE(swap);
  EXPECT_GE(swap->ticksCrossed, 1u);
}

// The example market's cycles through a concentrated pool: deep enough that many inputs near
// the peak earn the maximal profit, of which the least is returned.
TEST(CycleOptimizerTest, FlatMaximaReturnTheLeastInputThatEarnsThem) {
  const std::vector<TickLiquidity> ticks = {
      {-201000, pools::Int256::FromMagnitude(Dec("40000000000000000"), false)},
      {-200200, pools::Int256::FromMagnitude(Dec("20000000000000000"), false)},
      {-200100, pools::Int256::FromMagnitude(Dec("20000000000000000"), true)},
      {-199000, pools::Int256::FromMagnitude(Dec("40000000000000000"), true)},
  };
  const auto cl = ConcentratedPool::Make(Dec("3569666164060017804872670"), -200163,
                                         Dec("60000000000000000"), 500, 10, ticks);
  ASSERT_TRUE(cl) << cl.error().Message();
  const MarketPool concentrated = Pool(2, *cl);
  const MarketPool pair = Cp(1, Dec("1000000000000000000000"), Dec("2000000000000"), 30);
  const std::vector<U256> balances = {Dec("1000000000000"), Dec("1010000000000000000000000")};
  const std::vector<U256> rates = {Dec("1000000000000000000000000000000"),
                                   Dec("1000000000000000000")};
  const auto ss =
      StableSwapPool::Make(balances, rates, 20000, 4000000, pools::StableSwapVariant::kPrecise);
  ASSERT_TRUE(ss) << ss.error().Message();
  const MarketPool stable = Pool(3, *ss);
  const MarketPool daiPair =
      Cp(4, Dec("500000000000000000000"), Dec("1000000000000000000000000"), 30);
  const std::vector<std::vector<HopView>> cycles = {
      {{&concentrated, 0, 1}, {&pair, 1, 0}},
      {{&concentrated, 0, 1}, {&stable, 0, 1}, {&daiPair, 1, 0}},
  };
  for (const auto& hops : cycles) {
    SCOPED_TRACE(std::to_string(hops.size()) + " hops");
    const auto got = SizeCycle(hops);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_TRUE(got->has_value());
    EXPECT_TRUE((*got)->searchComplete);
    const WindowOptimum want = SearchWindow(hops, 0, (*got)->amountIn, 2000);
    EXPECT_GT(want.maximal, 1u);
    EXPECT_EQ(ToDecimalString((*got)->amountOut - (*got)->amountIn), ToDecimalString(want.profit));
    EXPECT_EQ(ToDecimalString((*got)->amountIn), ToDecimalString(want.leastInput));
  }
}

TEST(CycleOptimizerTest, RandomSmallCyclesMatchBruteForce) {
  testing_support::SeededRng rng(20261216);
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<MarketPool> pools;
    const std::size_t hopCount = draw(2, 3);
    for (std::size_t k = 0; k < hopCount; ++k) {
      const bool stable = round % 5 == 0 && k == 0;
      pools.push_back(stable
                          ? Stable(static_cast<std::uint8_t>(k), draw(500, 4000), draw(500, 4000))
                          : Cp(static_cast<std::uint8_t>(k), draw(5, 4000), draw(5, 4000),
                               static_cast<std::uint32_t>(draw(0, 100))));
    }
    std::vector<HopView> hops;
    hops.reserve(pools.size());
    for (const MarketPool& pool : pools) hops.push_back({&pool, 0, 1});
    SCOPED_TRACE("round " + std::to_string(round));
    // The last hop pays less than its output reserve, so no larger input earns anything.
    const std::uint64_t last =
        std::get_if<ConstantProductPool>(&pools.back().state)->Reserve1().limb[0];
    ExpectOptimum(hops, last);
  }
}

TEST(CycleOptimizerTest, HopAmountInIsTheLeastInputForEveryFamily) {
  const MarketPool cp = Cp(1, 3000, 3600, 30);
  const MarketPool concentrated = Concentrated(2);
  const MarketPool stable = Stable(3, 5000, 4000);
  const HopView hops[] = {{&cp, 0, 1},           {&cp, 1, 0},     {&concentrated, 0, 1},
                          {&concentrated, 1, 0}, {&stable, 0, 1}, {&stable, 1, 0}};
  for (const HopView& hop : hops) {
    for (const std::uint64_t want : {1u, 2u, 7u, 50u, 100u, 150u}) {
      SCOPED_TRACE(hop.pool->address.Hex() + " in " + std::to_string(hop.in) + " out " +
                   std::to_string(want));
      const auto in = HopAmountIn(hop, want);
      ASSERT_TRUE(in) << in.error().Message();
      const auto out = HopAmountOut(hop, *in);
      ASSERT_TRUE(out) << out.error().Message();
      EXPECT_GE(*out, U256(want));
      if (*in > 1) {
        const auto below = HopAmountOut(hop, *in - 1);
        ASSERT_TRUE(below) << below.error().Message();
        EXPECT_LT(*below, U256(want));
      }
    }
  }
}

TEST(CycleOptimizerTest, MarginalPricesAndTrace) {
  // Price 4 (sqrt price 2·2^96) at 0.3 %: 4·0.997 one way, 0.997/4 the other.
  const auto pool = ConcentratedPool::Make(U256(2) << 96, 13863, 1000000000, 3000, 60, {});
  ASSERT_TRUE(pool) << pool.error().Message();
  const MarketPool concentrated = Pool(1, *pool);
  const MarketPool cp = Cp(2, 1000, 3000, 30);
  struct Case {
    HopView hop;
    const char* numerator;
    const char* denominator;
  };
  const Case cases[] = {
      {{&concentrated, 0, 1}, "997", "250"},
      {{&concentrated, 1, 0}, "997", "4000"},
      {{&cp, 0, 1}, "2991", "1000"},
      {{&cp, 1, 0}, "997", "3000"},
  };
  for (const Case& c : cases) {
    const auto rate = HopMarginalPrice(c.hop);
    ASSERT_TRUE(rate) << rate.error().Message();
    EXPECT_EQ(platform::ToString(rate->numerator), c.numerator);
    EXPECT_EQ(platform::ToString(rate->denominator), c.denominator);
  }

  // Fees and prices along a trace: the constant-product fee is the input's share, rounded
  // down; every swap lowers the hop's marginal rate.
  const MarketPool stable = Stable(3, 1000000000, 1000000000);
  const std::vector<HopView> hops = {{&cp, 0, 1}, {&cp, 1, 0}, {&stable, 0, 1}};
  const auto trace = EvaluateCycle(std::span(hops).first(1), 333);
  ASSERT_TRUE(trace) << trace.error().Message();
  EXPECT_EQ(trace->hops[0].fee, U256(0));
  // 0.04 % of about a million out of a balanced pool.
  const auto stableTrace = EvaluateCycle(std::span(hops).last(1), 1000000);
  ASSERT_TRUE(stableTrace) << stableTrace.error().Message();
  const HopTrace& stableHop = stableTrace->hops[0];
  EXPECT_EQ(stableHop.feeToken, 1);
  EXPECT_NEAR(static_cast<double>(stableHop.fee.limb[0]), 400.0, 1.0);
  const auto bigTrace = EvaluateCycle(std::span(hops).first(1), 1000);
  ASSERT_TRUE(bigTrace);
  EXPECT_EQ(bigTrace->hops[0].fee, U256(3));
  EXPECT_EQ(bigTrace->hops[0].feeToken, 0);
  for (const HopTrace& hop : {bigTrace->hops[0], stableHop}) {
    EXPECT_LT(hop.priceAfter, hop.priceBefore);
  }
  EXPECT_DOUBLE_EQ(bigTrace->hops[0].priceBefore, 2.991);
}

// The double nearest to numerator / denominator, rounded once by MPFR.
double NearestByMpfr(const BigInt& numerator, const BigInt& denominator) {
  const mpq_class q(numerator, denominator);
  mpfr_t x;
  mpfr_init2(x, 53);
  mpfr_set_q(x, q.get_mpq_t(), MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  return d;
}

// A pair's trace at the edges of its terms: reserves from 1 to 2^112 − 1 on either side, inputs
// from 1 to the most the pair takes, fees from 0 to 9999 bps. The output is the quote's, the fee
// the input's share rounded down, and both marginal rates the nearest doubles to the exact
// g·rOut / (10000·rIn) before and after the swap; one unit more than the pair takes is refused.
// At no fee, 3 against 3·(2^63 + 2^10) + 1 prices a hair above a tie between two doubles.
TEST(CycleOptimizerTest, PairTraceIsExactAcrossTheRange) {
  const BigInt most = (BigInt(1) << 112) - 1;
  const BigInt nearTie = 3 * ((BigInt(1) << 63) + 1024) + 1;
  const BigInt reserves[] = {1,
                             2,
                             3,
                             1000000,
                             (BigInt(1) << 64) - 1,
                             BigInt(1) << 64,
                             nearTie,
                             BigInt(1000000000000000L) * 1000000000000000L,
                             BigInt(1) << 111,
                             most};
  const std::uint32_t fees[] = {0, 30, 9999};
  for (const BigInt& reserveIn : reserves) {
    for (const BigInt& reserveOut : reserves) {
      for (const std::uint32_t fee : fees) {
        const MarketPool pool =
            Cp(1, *platform::U256FromBigInt(reserveIn), *platform::U256FromBigInt(reserveOut), fee);
        const HopView hop{&pool, 0, 1};
        const BigInt maxIn = most - reserveIn;
        const BigInt inputs[] = {1, maxIn / 3, maxIn};
        for (const BigInt& in : inputs) {
          SCOPED_TRACE(platform::ToString(reserveIn) + " " + platform::ToString(reserveOut) + " " +
                       std::to_string(fee) + " in " + platform::ToString(in));
          if (in == 0 || in > maxIn) continue;
          const U256 amountIn = *platform::U256FromBigInt(in);
          const auto trace = EvaluateCycle(std::span(&hop, 1), amountIn);
          ASSERT_TRUE(trace) << trace.error().Message();
          const HopTrace& got = trace->hops[0];
          const auto out = HopAmountOut(hop, amountIn);
          ASSERT_TRUE(out) << out.error().Message();
          EXPECT_EQ(got.amountOut, *out);
          EXPECT_EQ(ToBigInt(got.fee), in * fee / 10000);
          const BigInt kept = 10000 - fee;
          EXPECT_EQ(got.priceBefore, NearestByMpfr(kept * reserveOut, reserveIn * 10000));
          EXPECT_EQ(got.priceAfter,
                    NearestByMpfr(kept * (reserveOut - ToBigInt(*out)), (reserveIn + in) * 10000));
        }
        if (maxIn == 0) continue;
        const auto beyond = EvaluateCycle(std::span(&hop, 1), *platform::U256FromBigInt(maxIn + 1));
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().Message(),
                  "pool " + pool.address.Hex() + ": reserve in after the swap " +
                      platform::ToString(most + 1) + " exceeds 2^112 - 1");
      }
    }
  }
}

TEST(CycleOptimizerTest, BadHopsGetErrors) {
  const MarketPool cp = Cp(1, 3000, 3600, 30);
  struct Case {
    const char* name;
    Result<U256> got;
    std::string want;
  };
  const Case cases[] = {
      {"same token twice", HopAmountOut({&cp, 1, 1}, 10),
       "pool 0x0000000000000000000000000000000000000001: hop token indices must differ and be "
       "below 2 (in 1, out 1)"},
      {"token outside the pool", HopAmountIn({&cp, 0, 2}, 10),
       "pool 0x0000000000000000000000000000000000000001: hop token indices must differ and be "
       "below 2 (in 0, out 2)"},
      {"no pool", HopMaxAmountIn({nullptr, 0, 1}), "a hop must name a pool"},
      {"more than the reserve", HopAmountIn({&cp, 0, 1}, 3600),
       "pool 0x0000000000000000000000000000000000000001: amount out 3600 must be below reserve "
       "out 3600"},
      {"zero in", HopAmountOut({&cp, 0, 1}, 0),
       "pool 0x0000000000000000000000000000000000000001: amount in must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
  const auto empty = OptimizeCycle({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "a cycle needs at least one hop");
}

// One direction of a pair as the reference below reads it.
struct RefPair {
  BigInt reserveIn;
  BigInt reserveOut;
  std::uint32_t feeBps = 0;
};

// The sizing of an all-pair cycle written from the rules alone, in big integers: each hop
// pays floor(x·g·rOut / (rIn·10000 + x·g)) and takes at most 2^112 − 1 − rIn; the least input
// of an output y < rOut is ceil(y·rIn·10000 / ((rOut − y)·g)); the hops compose to
// K·x / (M + N·x). The walk visits the inputs that start an output step, each found through
// the inverses, by distance from the anchor floor((isqrt(K·M) − M) / N) (the lower first on a
// tie), keeps the first of the highest profit, and ends a direction once the real profit
// cannot reach the best (or the floor, if higher) plus one; every visit counts against the
// budget, and a best that does not beat the floor is no answer.
class ReferenceSizing {
 public:
  explicit ReferenceSizing(std::vector<RefPair> pairs) : pairs_(std::move(pairs)) {}

  struct Answer {
    bool found = false;
    BigInt amountIn;
    BigInt amountOut;
    bool complete = true;
  };

  Answer Size(std::uint32_t budget, const BigInt& floor = 0) const {
    BigInt k = 1;
    BigInt m = 1;
    BigInt n = 0;
    for (const RefPair& pair : pairs_) {
      const BigInt kept = 10000 - pair.feeBps;
      const BigInt scaledIn = pair.reserveIn * 10000;
      n = scaledIn * n + kept * k;
      k = kept * pair.reserveOut * k;
      m = scaledIn * m;
    }
    if (k <= m) return {};
    const BigInt maxIn = MaxIn();
    if (maxIn == 0) return {};
    BigInt anchor = (BigInt(sqrt(k * m)) - m) / n;
    anchor = std::clamp(anchor, BigInt(1), maxIn);
    const auto closes = [&](bool downward, const BigInt& x, const BigInt& bestProfit) {
      if (!downward && x - anchor < 2) return false;
      return (std::max(bestProfit, floor) + 1 + x) * (m + n * x) > k * x;
    };

    struct Step {
      BigInt amountIn;
      BigInt amountOut;
    };
    const auto below = [&](const Step& step) -> std::optional<Step> {
      if (step.amountIn <= 1) return std::nullopt;
      const BigInt out = Out(step.amountIn - 1);
      if (out == 0) return std::nullopt;
      return Step{*LeastIn(out, pairs_.size()), out};
    };
    const auto above = [&](const Step& step) -> std::optional<Step> {
      if (step.amountIn >= maxIn) return std::nullopt;
      const auto start = LeastIn(step.amountOut + 1, pairs_.size());
      if (!start || *start > maxIn) return std::nullopt;
      return Step{*start, Out(*start)};
    };
    const Step anchorStep{anchor, Out(anchor)};
    std::optional<Step> down;
    if (anchorStep.amountOut != 0)
      down = Step{*LeastIn(anchorStep.amountOut, pairs_.size()), anchorStep.amountOut};
    std::optional<Step> up = above(anchorStep);

    Answer best;
    BigInt bestProfit = 0;
    std::uint32_t visits = 0;
    while (down || up) {
      if (visits == budget) {
        best.complete = false;
        break;
      }
      ++visits;
      const bool downward = down && (!up || anchor - down->amountIn <= up->amountIn - anchor);
      const Step step = downward ? *down : *up;
      const BigInt profit = step.amountOut - step.amountIn;
      if (profit > bestProfit) {
        best.found = true;
        best.amountIn = step.amountIn;
        best.amountOut = step.amountOut;
        bestProfit = profit;
      }
      std::optional<Step>& side = downward ? down : up;
      side = closes(downward, step.amountIn, bestProfit) ? std::nullopt
             : downward                                  ? below(step)
                                                         : above(step);
    }
    if (bestProfit <= floor) best.found = false;
    return best;
  }

 private:
  static BigInt MaxInOf(const RefPair& pair) { return (BigInt(1) << 112) - 1 - pair.reserveIn; }

  BigInt Out(BigInt amount) const {
    for (const RefPair& pair : pairs_) {
      if (amount == 0) return amount;
      EXPECT_LE(amount, MaxInOf(pair)) << "the reference walked beyond what a pair takes";
      const BigInt withFee = amount * (10000 - pair.feeBps);
      amount = withFee * pair.reserveOut / (pair.reserveIn * 10000 + withFee);
    }
    return amount;
  }

  // The least input of the first `hops` pairs that pays `amountOut`.
  std::optional<BigInt> LeastIn(BigInt amountOut, std::size_t hops) const {
    for (std::size_t i = hops; i-- > 0;) {
      const RefPair& pair = pairs_[i];
      if (amountOut == 0) return amountOut;
      if (amountOut >= pair.reserveOut) return std::nullopt;
      const BigInt numerator = amountOut * pair.reserveIn * 10000;
      const BigInt denominator = (pair.reserveOut - amountOut) * (10000 - pair.feeBps);
      amountOut = (numerator + denominator - 1) / denominator;
      if (amountOut > MaxInOf(pair)) return std::nullopt;
    }
    return amountOut;
  }

  // The largest input under which every pair receives at most what it takes.
  BigInt MaxIn() const {
    BigInt cap = MaxInOf(pairs_.front());
    for (std::size_t i = 1; i < pairs_.size(); ++i) {
      const auto over = LeastIn(MaxInOf(pairs_[i]) + 1, i);
      if (over) cap = std::min(cap, BigInt(*over - 1));
    }
    return cap;
  }

  std::vector<RefPair> pairs_;
};

// Sizes `hops` under `budget` and `floor` and checks the answer against the reference's,
// which it returns through `want`.
void ExpectSizedAsReference(std::span<const HopView> hops, const ReferenceSizing& reference,
                            std::uint32_t budget, const BigInt& floor,
                            ReferenceSizing::Answer& want) {
  want = reference.Size(budget, floor);
  const auto got = SizeCycle(hops, OptimizeLimits{.maxEvaluations = budget,
                                                  .minProfit = *platform::U256FromBigInt(floor)});
  ASSERT_TRUE(got) << got.error().Message();
  // Longer cycles search the inputs a cut walk leaves on a lattice: a search that closes
  // where the reference is cut must give the answer of the reference without its bound.
  if (!want.complete && got->has_value() && (*got)->searchComplete) {
    want = reference.Size(std::numeric_limits<std::uint32_t>::max(), floor);
  }
  ASSERT_EQ(got->has_value(), want.found);
  if (!want.found) return;
  EXPECT_EQ(platform::ToString(ToBigInt((*got)->amountIn)), platform::ToString(want.amountIn));
  EXPECT_EQ(platform::ToString(ToBigInt((*got)->amountOut)), platform::ToString(want.amountOut));
  EXPECT_EQ((*got)->searchComplete, want.complete);
}

// Large pools, where the fixed-width search must agree with the reference to the unit: random
// cycles of two to five pairs over tokens of 6 and 18 decimals priced apart by a few percent,
// reserves from 10^6 to 2^111, fees from 0 to 100 bps, in both directions of each pair; each
// sized with the default bound and, for some, with a bound of a few evaluations.
TEST(CycleOptimizerTest, LargePairCyclesMatchAReferenceSizing) {
  testing_support::SeededRng rng(20261217);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  const BigInt least = 1000000;
  const BigInt most = BigInt(1) << 111;
  int found = 0;
  int budgetCut = 0;
  const long rounds = testing::DiffCount(1500);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t hopCount = round % 3 == 0 ? draw(3, 5) : 2;
    // log10 of a whole token's worth, in the base token, and its decimals: the base token
    // first and last.
    std::vector<double> worth = {0};
    std::vector<int> decimals = {draw(0, 1) == 0 ? 6 : 18};
    for (std::size_t k = 1; k < hopCount; ++k) {
      worth.push_back(uniform(-4, 4));
      decimals.push_back(draw(0, 1) == 0 ? 6 : 18);
    }
    worth.push_back(worth.front());
    decimals.push_back(decimals.front());

    std::vector<RefPair> refs;
    std::vector<MarketPool> pools;
    std::vector<std::uint8_t> zeroForOne;
    for (std::size_t k = 0; k < hopCount; ++k) {
      // Depth in base units of value, then each side in its token's units; the output side
      // mispriced by up to ±3 %.
      const double log10In = uniform(6, 33);
      const double log10Out = log10In + worth[k] - worth[k + 1] + decimals[k + 1] - decimals[k] +
                              std::log10(1 + uniform(-0.03, 0.03));
      const auto reserve = [&](double log10Value) {
        return std::clamp(BigInt(std::pow(10.0, std::min(log10Value, 34.0))), least, most);
      };
      RefPair ref{reserve(log10In), reserve(log10Out), static_cast<std::uint32_t>(draw(0, 100))};
      const bool forward = draw(0, 1) == 0;
      const U256 in = *platform::U256FromBigInt(ref.reserveIn);
      const U256 out = *platform::U256FromBigInt(ref.reserveOut);
      pools.push_back(forward ? Cp(static_cast<std::uint8_t>(k), in, out, ref.feeBps)
                              : Cp(static_cast<std::uint8_t>(k), out, in, ref.feeBps));
      zeroForOne.push_back(forward ? 1 : 0);
      refs.push_back(std::move(ref));
    }
    std::vector<HopView> hops;
    for (std::size_t k = 0; k < hopCount; ++k) {
      hops.push_back({&pools[k], static_cast<std::uint8_t>(zeroForOne[k] != 0 ? 0 : 1),
                      static_cast<std::uint8_t>(zeroForOne[k] != 0 ? 1 : 0)});
    }
    const ReferenceSizing reference(refs);
    std::vector<std::uint32_t> budgets = {OptimizeLimits{}.maxEvaluations};
    if (round % 4 == 0) budgets.push_back(static_cast<std::uint32_t>(draw(1, 6)));
    for (const std::uint32_t budget : budgets) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      ReferenceSizing::Answer want;
      ASSERT_NO_FATAL_FAILURE(ExpectSizedAsReference(hops, reference, budget, 0, want));
      if (!want.found) continue;
      found += budget == budgets.front() ? 1 : 0;
      budgetCut += want.complete ? 0 : 1;
    }
  }
  std::printf("found %d cut %d\n", found, budgetCut);
  // The draws must exercise the search: many cycles pay, and some bounds cut it short.
  EXPECT_GT(found, rounds / 4);
  EXPECT_GT(budgetCut, rounds / 150);
}

// Three deep pools of round reserves, one of them mispriced: cycles whose best inputs lie
// thousands of inputs from the peak (as in the benchmark of updates), sized to completion and
// against the reference without its bound.
TEST(CycleOptimizerTest, FarBestInputsMatchTheUnboundedReference) {
  testing_support::SeededRng rng(20261218);
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  const BigInt e18 = BigInt(1000000000) * 1000000000;
  int far = 0;
  const long rounds = testing::DiffCount(24);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const BigInt deep = BigInt(draw(900000, 1100000)) * e18;
    const std::vector<RefPair> refs = {
        RefPair{BigInt(1000) * e18, BigInt(draw(1010, 1130)) * e18, 30}, RefPair{deep, deep, 30},
        RefPair{deep, deep, 30}};
    std::vector<MarketPool> pools;
    for (std::size_t k = 0; k < refs.size(); ++k) {
      pools.push_back(Cp(static_cast<std::uint8_t>(k), *platform::U256FromBigInt(refs[k].reserveIn),
                         *platform::U256FromBigInt(refs[k].reserveOut), refs[k].feeBps));
    }
    const std::vector<HopView> hops = {{pools.data(), 0, 1}, {&pools[1], 0, 1}, {&pools[2], 0, 1}};
    const ReferenceSizing reference(refs);
    const auto want = reference.Size(std::numeric_limits<std::uint32_t>::max());
    const auto got = SizeCycle(hops);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->has_value(), want.found);
    if (!want.found) continue;
    EXPECT_TRUE((*got)->searchComplete);
    EXPECT_EQ(platform::ToString(ToBigInt((*got)->amountIn)), platform::ToString(want.amountIn));
    EXPECT_EQ(platform::ToString(ToBigInt((*got)->amountOut)), platform::ToString(want.amountOut));
    far += reference.Size(OptimizeLimits{}.maxEvaluations).complete ? 0 : 1;
  }
  std::printf("beyond the bound of unit steps: %d\n", far);
  // Some of the draws must lie beyond what unit steps reach within the default bound.
  EXPECT_GT(far, rounds / 8);
}

// Two pairs at the edges of the search, against the same reference: reserves from a few units
// to 2^111, an intermediate token of coarse units (a few hundred of them against deep base
// reserves, so that its steps are wide), fees of 0, 30 and 9999 bps among random ones, and
// profit floors at and around each best, with some bounds of a few evaluations.
TEST(CycleOptimizerTest, EdgePairCyclesMatchTheReferenceSizing) {
  testing_support::SeededRng rng(20261218);
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  const BigInt least = 1;
  const BigInt most = BigInt(1) << 111;
  // A reserve of about 10^e for e in [lo, hi], 2^111 at most.
  const auto reserve = [&](int lo, int hi) {
    const auto e = static_cast<unsigned long>(
        draw(static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)));
    BigInt r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, e);
    r = r * BigInt(draw(100, 999)) / 100;
    return std::clamp(r, least, most);
  };
  const std::uint32_t fees[] = {0, 30, 9999, 1, 100};
  const auto fee = [&] {
    return draw(0, 1) == 0 ? fees[draw(0, 4)] : static_cast<std::uint32_t>(draw(0, 9999));
  };
  int found = 0;
  const long rounds = testing::DiffCount(3000);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<RefPair> refs;
    switch (round % 3) {
      case 0:  // tiny pools
        refs = {RefPair{reserve(0, 3), reserve(0, 3), fee()},
                RefPair{reserve(0, 3), reserve(0, 3), fee()}};
        break;
      case 1: {  // deep base reserves, an intermediate token of few units
        const BigInt base = reserve(6, 33);
        const BigInt coarse = reserve(1, 3);
        refs = {RefPair{base, coarse, fee()},
                RefPair{coarse * draw(95, 105) / 100 + 1, base, fee()}};
        break;
      }
      default: {  // anything, mispriced by up to ±3 %
        const BigInt in = reserve(0, 33);
        const BigInt mid = reserve(0, 33);
        refs = {RefPair{in, mid, fee()},
                RefPair{mid, std::clamp(BigInt(in * draw(970, 1030) / 1000), least, most), fee()}};
        break;
      }
    }
    std::vector<MarketPool> pools;
    for (std::size_t k = 0; k < refs.size(); ++k) {
      pools.push_back(Cp(static_cast<std::uint8_t>(k), *platform::U256FromBigInt(refs[k].reserveIn),
                         *platform::U256FromBigInt(refs[k].reserveOut), refs[k].feeBps));
    }
    const std::vector<HopView> hops = {{pools.data(), 0, 1}, {&pools[1], 0, 1}};
    const ReferenceSizing reference(refs);
    const std::uint32_t budget =
        round % 4 == 0 ? static_cast<std::uint32_t>(draw(1, 6)) : OptimizeLimits{}.maxEvaluations;
    const ReferenceSizing::Answer free = reference.Size(budget);
    std::vector<BigInt> floors = {0};
    if (free.found) {
      const BigInt best = free.amountOut - free.amountIn;
      floors.insert(floors.end(), {best - 1, best, best + 1, best / 2});
    }
    for (const BigInt& floor : floors) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", floor " + platform::ToString(floor));
      ReferenceSizing::Answer want;
      ASSERT_NO_FATAL_FAILURE(ExpectSizedAsReference(hops, reference, budget, floor, want));
      found += want.found && floor == 0 ? 1 : 0;
    }
  }
  // Enough of the draws must pay for the floors to matter.
  EXPECT_GT(found, rounds / 10);
}

// Pairs of two, three and four hops whose second pair takes less than the first can pay (its
// reserve in lies near 2^112): the cycle's largest input is the one under which that pair
// receives what it takes, and the best input often lies at that cap.
TEST(CycleOptimizerTest, CappedPairCyclesMatchTheReferenceSizing) {
  testing_support::SeededRng rng(20261219);
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  const BigInt top = BigInt(1) << 112;
  int capped = 0;
  const long rounds = testing::DiffCount(300);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The second pair takes at most 2^capBits − 1; priced so that the trip gains 1 to 5 %.
    const BigInt in0 = BigInt(1) << draw(90, 100);
    const BigInt out0 = BigInt(1) << 111;
    const BigInt in1 = top - (BigInt(1) << draw(96, 108));
    std::vector<RefPair> refs = {RefPair{in0, out0, static_cast<std::uint32_t>(draw(0, 30))},
                                 RefPair{in1, in0 * in1 / out0 * BigInt(draw(101, 105)) / 100,
                                         static_cast<std::uint32_t>(draw(0, 30))}};
    // Longer cycles close through pools that pass the amount on at par.
    const auto extra = static_cast<std::size_t>(round % 3);
    for (std::size_t k = 0; k < extra; ++k) {
      refs.insert(refs.begin() + 1, RefPair{out0, out0, 0});
    }
    std::vector<MarketPool> pools;
    std::vector<HopView> hops;
    pools.reserve(refs.size());
    hops.reserve(refs.size());
    for (std::size_t k = 0; k < refs.size(); ++k) {
      pools.push_back(Cp(static_cast<std::uint8_t>(k), *platform::U256FromBigInt(refs[k].reserveIn),
                         *platform::U256FromBigInt(refs[k].reserveOut), refs[k].feeBps));
    }
    for (const MarketPool& pool : pools) hops.push_back({&pool, 0, 1});
    const ReferenceSizing reference(refs);
    ReferenceSizing::Answer want;
    ASSERT_NO_FATAL_FAILURE(
        ExpectSizedAsReference(hops, reference, OptimizeLimits{}.maxEvaluations, 0, want));
    if (!want.found) continue;
    // At the cap when one input more would hand the capped pair more than it takes.
    const RefPair& first = refs.front();
    const BigInt next = want.amountIn + 1;
    const BigInt kept = 10000 - first.feeBps;
    const BigInt paid = next * kept * first.reserveOut / (first.reserveIn * 10000 + next * kept);
    capped += extra == 0 && paid > top - 1 - refs[1].reserveIn ? 1 : 0;
  }
  // The cap must bind for a good share of the two-pair draws.
  EXPECT_GT(capped, rounds / 20);
}

}  // namespace
}  // namespace arbmath::arbitrage
