/*
 * Tests the concentrated-liquidity pool in layers: the square-root price formulas, one swap step,
 * and then pool states and whole swaps. Each layer has hand-worked numbers and a random run
 * against testing::reference, which does the same sums on big integers. Pools are mostly built by
 * MakePool from a list of positions, so the tick table and the in-range liquidity agree, and
 * ExpectSwapMatchesReference copies a pool into the reference, runs both swaps and compares
 * outcome, amounts and final state. PoolSource draws the random pools and swaps for the last test.
 */
#include "pkg/pools/concentrated_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pkg/pools/sqrt_price_math.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/concentrated_reference.hpp"
#include "tests/differential_testing.hpp"

namespace arbmath::pools {
namespace {

namespace ref = testing::reference;
using testing::Ref;

// The result is dereferenced unchecked, as in the helpers below: the text must be a decimal number
// that fits 256 bits.
U256 Dec(const char* text) {
  return *platform::U256FromDecimal(text);
}
U256 FromZ(const ref::Z& z) {
  return *platform::U256FromBigInt(z);
}
Int256 Signed(const ref::Z& z) {
  return *Int256FromBigInt(z);
}
std::string Text(const U256& x) {
  return platform::ToDecimalString(x);
}
std::string Text(const Int256& x) {
  return ToDecimalString(x);
}
U256 Ratio(std::int32_t tick) {
  return *GetSqrtRatioAtTick(tick);
}

const U256 kQ96 = U256(1) << 96;
const U256 kE18 = U256(1000000000000000000ULL);

// A position: liquidity on [lower, upper).
struct Position {
  std::int32_t lower;
  std::int32_t upper;
  ref::Z liquidity;
};

// The tick table and in-range liquidity of a set of positions at `tick`.
struct Positions {
  std::map<std::int32_t, ref::Z> net;
  ref::Z liquidity;
};

// For [-100, 100) with 1e18 and [-50, 50) with 3e18 at tick 0, the table is +1e18 at -100, +3e18
// at -50, -3e18 at 50 and -1e18 at 100, and both are in range, so the liquidity is 4e18.
Positions Collect(const std::vector<Position>& positions, std::int32_t tick) {
  Positions out;
  for (const Position& p : positions) {
    out.net[p.lower] += p.liquidity;
    // Moving up past the upper end takes away what the lower end added; where another position
    // starts with the same liquidity the entry becomes zero but stays in the table.
    out.net[p.upper] -= p.liquidity;
    if (p.lower <= tick && tick < p.upper) out.liquidity += p.liquidity;
  }
  return out;
}

Result<ConcentratedPool> MakePool(const U256& price, std::int32_t tick, std::uint32_t fee,
                                  std::int32_t spacing, const std::vector<Position>& positions) {
  const Positions p = Collect(positions, tick);
  std::vector<TickLiquidity> ticks;
  for (const auto& [t, net] : p.net) ticks.push_back({t, Signed(net)});
  return ConcentratedPool::Make(price, tick, FromZ(p.liquidity), fee, spacing, std::move(ticks));
}

// Reads the state back through the pool's accessors, so the reference starts from what the pool
// really holds, including states left by an earlier swap.
ref::Pool RefPool(const ConcentratedPool& pool) {
  ref::Pool r;
  r.price = Ref(pool.SqrtPriceX96());
  r.tick = pool.Tick();
  r.liquidity = Ref(pool.Liquidity());
  r.fee = pool.Fee();
  r.spacing = pool.TickSpacing();
  for (const TickLiquidity& t : pool.Ticks()) r.ticks[t.tick] = ToBigInt(t.liquidityNet);
  return r;
}

// The swap and the reference agree: both fail, or both give the same amounts and state.
void ExpectSwapMatchesReference(const ConcentratedPool& pool, bool zeroForOne, const ref::Z& amount,
                                const ref::Z& limit) {
  // A positive amount is an exact input and a negative one an exact output. Signed and FromZ open
  // their results unchecked, so the amount must fit int256 and the limit 256 bits.
  const auto got = Swap(pool, zeroForOne, Signed(amount), FromZ(limit));
  const auto want = ref::Swap(RefPool(pool), zeroForOne, amount, limit);
  SCOPED_TRACE("price " + Text(pool.SqrtPriceX96()) + " tick " + std::to_string(pool.Tick()) +
               " liquidity " + Text(pool.Liquidity()) + " amount " + amount.get_str() + " limit " +
               limit.get_str() + (zeroForOne ? " down" : " up"));
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? "" : got.error().Message());
  if (!want) return;
  // These assertions return from this helper alone. A caller in a loop has to ask HasFatalFailure
  // to stop.
  ASSERT_EQ(ToBigInt(got->amount0), want->amount0);
  ASSERT_EQ(ToBigInt(got->amount1), want->amount1);
  ASSERT_EQ(Ref(got->after.SqrtPriceX96()), want->price);
  ASSERT_EQ(got->after.Tick(), want->tick);
  ASSERT_EQ(Ref(got->after.Liquidity()), want->liquidity);
  ASSERT_EQ(got->ticksCrossed, want->ticksCrossed);
}

// ------------------------------------------------------------------ sqrt-price math

TEST(SqrtPriceMath, HandWorkedValues) {
  struct Case {
    const char* name;
    Result<U256> got;
    const char* want;
  };
  // 11/10 of 2^96 is not whole and is cut to ...369, which is why the amount1 row that rounds down
  // gives one less than 1e17.
  const U256 upper = kQ96 * U256(11) / U256(10);
  // With 1e18 of liquidity and 1e17 of tokens, token0 in divides the price by 1.1 and token0 out
  // divides it by 0.9, both rounded up; token1 in and out multiply it by 1.1 and 0.9, rounded
  // down. In the fallback row 2^200 × 2^96 needs 297 bits, and the true quotient is below one.
  const Case cases[] = {
      {"input token0", GetNextSqrtPriceFromInput(kQ96, kE18, kE18 / U256(10), true),
       "72025602285694852357767227579"},
      {"input token1", GetNextSqrtPriceFromInput(kQ96, kE18, kE18 / U256(10), false),
       "87150978765690771352898345369"},
      {"output token1", GetNextSqrtPriceFromOutput(kQ96, kE18, kE18 / U256(10), true),
       "71305346262837903834189555302"},
      {"output token0", GetNextSqrtPriceFromOutput(kQ96, kE18, kE18 / U256(10), false),
       "88031291682515930659493278152"},
      {"zero input", GetNextSqrtPriceFromInput(kQ96, kE18, U256(0), true),
       "79228162514264337593543950336"},
      // amount·P overflows 256 bits: the fallback quotient, rounded up to one.
      {"input token0 fallback", GetNextSqrtPriceFromInput(kQ96, kE18, U256(1) << 200, true), "1"},
      {"amount0 up", GetAmount0Delta(kQ96, upper, kE18, true), "90909090909090910"},
      {"amount0 down", GetAmount0Delta(upper, kQ96, kE18, false), "90909090909090909"},
      {"amount1 up", GetAmount1Delta(kQ96, upper, kE18, true), "100000000000000000"},
      {"amount1 down", GetAmount1Delta(upper, kQ96, kE18, false), "99999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got) << c.got.error().Message();
    EXPECT_EQ(Text(*c.got), c.want);
  }
  // The sign of the liquidity picks the rounding: removing 1e18 pays out 90909090909090909,
  // rounded down and negative, while adding 1e18 charges 1e17, rounded up.
  const auto down = GetAmount0DeltaSigned(kQ96, upper, Int256::FromMagnitude(kE18, true));
  const auto up = GetAmount1DeltaSigned(kQ96, upper, Int256{kE18});
  EXPECT_EQ(Text(*down), "-90909090909090909");
  EXPECT_EQ(Text(*up), "100000000000000000");
}

TEST(SqrtPriceMath, Errors) {
  // The widest accepted price and liquidity, used where the inputs must pass so that the result is
  // what fails: max160 plus 2^96 needs more than 160 bits.
  const U256 max160 = (U256(1) << 160) - U256(1);
  const U256 max128 = (U256(1) << 128) - U256(1);
  struct Case {
    const char* name;
    Result<U256> got;
    const char* error;
  };
  const Case cases[] = {
      {"zero price", GetNextSqrtPriceFromInput(U256(0), kE18, U256(1), true),
       "sqrt price must be positive"},
      {"zero liquidity", GetNextSqrtPriceFromOutput(kQ96, U256(0), U256(1), false),
       "liquidity must be positive"},
      {"wide price", GetNextSqrtPriceFromInput(U256(1) << 160, kE18, U256(1), true),
       "sqrt price exceeds 160 bits"},
      {"wide liquidity", GetAmount1Delta(kQ96, kQ96, U256(1) << 128, true),
       "liquidity exceeds 128 bits"},
      {"token1 pushes past 160 bits", GetNextSqrtPriceFromInput(max160, max128, max128, false),
       "next sqrt price exceeds 160 bits"},
      // L = 1e18 at price 1 holds 1e18 of each token: taking all of it cannot be done.
      {"all of token1", GetNextSqrtPriceFromOutput(kQ96, kE18, kE18, true),
       "amount1 output exceeds the reserve"},
      {"all of token0", GetNextSqrtPriceFromOutput(kQ96, kE18, kE18, false),
       "amount0 output exceeds the reserve"},
      {"zero lower price", GetAmount0Delta(U256(0), kQ96, kE18, true),
       "sqrt price must be positive"},
      // The fallback denominator L·Q / P + amount overflows.
      {"fallback overflow", GetNextSqrtPriceFromInput(U256(1), kE18, U256::Max(), true),
       "amount0 input overflows the price"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.error);
  }
  const auto signedWide = GetAmount0DeltaSigned(kQ96, kQ96 + U256(1), Int256{U256(1) << 127});
  ASSERT_FALSE(signedWide);
  EXPECT_EQ(signedWide.error().Message(), "liquidity delta exceeds int128");
}

// Operands drawn toward the edges of each width, through every function, against the reference.
TEST(SqrtPriceMath, MatchesReferenceOnBoundaryOperands) {
  testing::OperandSource source(testing::DiffSeed(77));
  const long count = testing::DiffCount(20000);
  // About one operand in eight keeps its full width, which exercises the width errors; the rest
  // are shifted to fit: for 160 bits the shift is 96.
  const auto narrow = [&](unsigned bits) {
    const U256 x = source.Below(4) == 0 ? source.Boundary() : source.Sized();
    return source.Below(8) == 0 ? x : x >> (256 - bits);
  };
  for (long i = 0; i < count; ++i) {
    const U256 a = narrow(160);
    const U256 b = narrow(160);
    const U256 l = narrow(128);
    const U256 amount = source.Any();
    // The flag is the swap direction for the two price functions and the rounding direction for
    // the two deltas.
    const bool flag = source.Below(2) == 0;
    // Takes both results for one function and prints the operands when only one side failed. Its
    // assertions leave the lambda, not the test, so the other checks still run.
    const auto check = [&](const char* what, const Result<U256>& got,
                           const std::optional<ref::Z>& want) {
      ASSERT_EQ(got.has_value(), want.has_value())
          << what << " a=" << Text(a) << " b=" << Text(b) << " l=" << Text(l)
          << " amount=" << Text(amount) << " flag=" << flag;
      if (want) {
        ASSERT_EQ(Ref(*got), *want) << what;
      }
    };
    check("input", GetNextSqrtPriceFromInput(a, l, amount, flag),
          ref::NextFromInput(Ref(a), Ref(l), Ref(amount), flag));
    check("output", GetNextSqrtPriceFromOutput(a, l, amount, flag),
          ref::NextFromOutput(Ref(a), Ref(l), Ref(amount), flag));
    check("amount0", GetAmount0Delta(a, b, l, flag),
          ref::Amount0Delta(Ref(a), Ref(b), Ref(l), flag));
    check("amount1", GetAmount1Delta(a, b, l, flag),
          ref::Amount1Delta(Ref(a), Ref(b), Ref(l), flag));
  }
}

// ------------------------------------------------------------------ swap step

TEST(SwapMath, HandWorkedSteps) {
  const U256 l = kE18 * U256(2);
  // 1% above and below price 1, cut to whole numbers; the target's side of the current price sets
  // the direction of the step.
  const U256 up = kQ96 * U256(101) / U256(100);
  const U256 down = kQ96 * U256(99) / U256(100);
  const auto e16 = U256(10000000000000000ULL);
  struct Case {
    const char* name;
    U256 target;
    Int256 remaining;
    std::uint32_t fee;
    const char *next, *in, *out, *feeAmount;
  };
  // Reaching 1.01 takes 2e18 × 0.01 = 2e16 of token1, and the fee on top is 2e16 × 600 / 999400,
  // rounded up to 12007204322594. An input of 1e16 is too small: 0.06% of it is set aside and
  // 9994000000000000 moves the price. Exact outputs are negative; 1e18 is more than the step can
  // give, so it ends at the target, while 1e16 stops short of it.
  const Case cases[] = {
      {"exact input reaches the target", up, Int256{kE18}, 600, "80020444139406980969479389839",
       "20000000000000000", "19801980198019801", "12007204322594"},
      // Stopping short, the whole remainder beyond amountIn is the fee.
      {"exact input stops short", up, Int256{e16}, 600, "79624065642348116488498889455",
       "9994000000000000", "9944308291467536", "6000000000000"},
      {"exact output reaches the target", up, Int256::FromMagnitude(kE18, true), 600,
       "80020444139406980969479389839", "20000000000000000", "19801980198019801", "12007204322594"},
      {"exact output stops short", up, Int256::FromMagnitude(e16, true), 600,
       "79626293984185263913109497826", "10050251256281408", "10000000000000000", "6033771016379"},
      {"token0 in, stops short", down, Int256{e16}, 3000, "78835169195823159145205102899",
       "9970000000000000", "9920546077802156", "30000000000000"},
      {"token1 out, stops short", down, Int256::FromMagnitude(e16, true), 3000,
       "78832021701693015905576230584", "10050251256281408", "10000000000000000", "30241478203455"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto step = ComputeSwapStep(kQ96, c.target, l, c.remaining, c.fee);
    ASSERT_TRUE(step) << step.error().Message();
    EXPECT_EQ(Text(step->sqrtPriceNextX96), c.next);
    EXPECT_EQ(Text(step->amountIn), c.in);
    EXPECT_EQ(Text(step->amountOut), c.out);
    EXPECT_EQ(Text(step->feeAmount), c.feeAmount);
  }
  const auto badFee = ComputeSwapStep(kQ96, up, l, Int256{kE18}, 1000000);
  ASSERT_FALSE(badFee);
  EXPECT_EQ(badFee.error().Message(), "fee must be below 1000000 pips: 1000000");
}

TEST(SwapMath, MatchesReferenceOnBoundaryOperands) {
  testing::OperandSource source(testing::DiffSeed(78));
  const long count = testing::DiffCount(20000);
  for (long i = 0; i < count; ++i) {
    const std::int32_t tick =
        static_cast<std::int32_t>(source.Below(2 * static_cast<std::uint64_t>(kMaxTick))) +
        kMinTick;
    // Half the prices sit exactly on a tick's ratio and the others up to two units above it, where
    // rounding by a single unit matters.
    const U256 current = source.Below(2) == 0 ? Ratio(tick) : Ratio(tick) + U256(source.Below(3));
    // Targets lie up to 2500 ticks away on either side, so both directions occur, and a span of 0
    // gives a step with no or almost no distance.
    const auto span = static_cast<std::int32_t>(source.Below(5000)) - 2500;
    const U256 target = Ratio(std::clamp(tick + span, kMinTick, kMaxTick));
    const U256 l =
        source.Below(3) == 0 ? U256(source.Below(4)) : source.Sized() >> static_cast<unsigned>(128);
    // Shifting by at least one bit keeps the magnitude below 2^255, so either sign fits int256.
    U256 amount = source.Any() >> static_cast<unsigned>(1 + source.Below(200));
    const bool negative = source.Below(2) == 0;
    // Zero has no negative form and would turn into an exact input, so one unit replaces it.
    if (negative && amount.IsZero()) amount = U256(1);
    const auto fee = static_cast<std::uint32_t>(source.Below(4) == 0 ? source.Below(1000000)
                                                                     : source.Below(10001));
    const ref::Z remaining = negative ? ref::Z(-Ref(amount)) : Ref(amount);
    const auto got =
        ComputeSwapStep(current, target, l, Int256::FromMagnitude(amount, negative), fee);
    const auto want = ref::SwapStep(Ref(current), Ref(target), Ref(l), remaining, fee);
    ASSERT_EQ(got.has_value(), want.has_value())
        << Text(current) << " " << Text(target) << " " << Text(l) << " " << remaining.get_str();
    if (!want) continue;
    ASSERT_EQ(Ref(got->sqrtPriceNextX96), want->next);
    ASSERT_EQ(Ref(got->amountIn), want->in);
    ASSERT_EQ(Ref(got->amountOut), want->out);
    ASSERT_EQ(Ref(got->feeAmount), want->fee);
  }
}

// ------------------------------------------------------------------ pool state and swap

const std::vector<Position> kFullRange = {{-887220, 887220, ref::Z("2000000000000000000")}};

TEST(ConcentratedPool, FigureOfExactInputAtPriceOne) {
  const auto pool = MakePool(kQ96, 0, 3000, 60, kFullRange);
  ASSERT_TRUE(pool) << pool.error().Message();
  const auto swap = Swap(*pool, true, Int256{kE18}, ExtremeSqrtPriceLimit(true));
  ASSERT_TRUE(swap) << swap.error().Message();
  EXPECT_EQ(Text(swap->amount0), "1000000000000000000");
  EXPECT_EQ(Text(swap->amount1), "-665331998665331998");
  EXPECT_EQ(swap->after.Tick(), -8090);
  // The nearest tick below that changes the liquidity is -887220, far beyond where the swap ends.
  EXPECT_EQ(swap->ticksCrossed, 0U);
  ExpectSwapMatchesReference(*pool, true, ref::Z("1000000000000000000"), Ref(kMinSqrtRatio) + 1);
}

TEST(ConcentratedPool, StateErrors) {
  const std::vector<TickLiquidity> none;
  const auto net = [](const char* v) { return *Int256FromDecimal(v); };
  struct Case {
    const char* name;
    U256 price;
    std::int32_t tick;
    U256 liquidity;
    std::uint32_t fee;
    std::int32_t spacing;
    std::vector<TickLiquidity> ticks;
    const char* error;
  };
  // Each row breaks one rule of Make. Prices run from kMinSqrtRatio up to but not including
  // kMaxSqrtRatio. Moving up adds a tick's net and moving down subtracts it, so 1e18 + (-1e18 - 1)
  // and 4 - 5 both fall below zero, and 2^128 - 1 + 1 overflows.
  const Case cases[] = {
      {"fee", kQ96, 0, kE18, 1000000, 60, none, "fee must be below 1000000 pips: 1000000"},
      {"spacing zero", kQ96, 0, kE18, 3000, 0, none, "tick spacing must be between 1 and 16383: 0"},
      {"spacing wide", kQ96, 0, kE18, 3000, 16384, none,
       "tick spacing must be between 1 and 16383: 16384"},
      {"price low", kMinSqrtRatio - U256(1), kMinTick, kE18, 3000, 1, none,
       "sqrt price out of range: 4295128738"},
      {"price high", kMaxSqrtRatio, kMaxTick, kE18, 3000, 1, none,
       "sqrt price out of range: 1461446703485210103287273052203988822378723970342"},
      {"liquidity", kQ96, 0, U256(1) << 128, 3000, 1, none, "liquidity exceeds 128 bits"},
      {"tick above price", kQ96, 1, kE18, 3000, 1, none,
       "tick 1 does not match sqrt price 79228162514264337593543950336"},
      {"tick two below price", kQ96, -2, kE18, 3000, 1, none,
       "tick -2 does not match sqrt price 79228162514264337593543950336"},
      {"tick out of range",
       kQ96,
       0,
       U256(0),
       3000,
       1,
       {{887273, net("1")}},
       "tick out of range: 887273"},
      {"off spacing",
       kQ96,
       0,
       kE18,
       3000,
       60,
       {{-30, net("1")}},
       "tick -30 is not a multiple of the tick spacing 60"},
      {"duplicate",
       kQ96,
       0,
       U256(0),
       3000,
       60,
       {{60, net("1")}, {60, net("-1")}},
       "duplicate tick: 60"},
      {"wide net",
       kQ96,
       0,
       U256(0),
       3000,
       1,
       {{5, net("-170141183460469231731687303715884105728")}},
       "liquidityNet of tick 5 exceeds int128"},
      // Crossing 60 upward removes more than is in range.
      {"negative up",
       kQ96,
       0,
       kE18,
       3000,
       60,
       {{60, net("-1000000000000000001")}},
       "liquidity below zero crossing tick 60 moving up"},
      // Crossing 0 downward removes the 5 that starts there, and -60 adds it back too early.
      {"negative down",
       kQ96,
       0,
       U256(4),
       3000,
       60,
       {{0, net("5")}, {-60, net("-5")}},
       "liquidity below zero crossing tick 0 moving down"},
      {"overflow up",
       kQ96,
       0,
       (U256(1) << 128) - U256(1),
       3000,
       60,
       {{60, net("1")}},
       "liquidity exceeds 128 bits crossing tick 60 moving up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pool =
        ConcentratedPool::Make(c.price, c.tick, c.liquidity, c.fee, c.spacing, c.ticks);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().Message(), c.error);
  }
  // A swap down that ends on a boundary leaves the tick one below it: a valid state.
  EXPECT_TRUE(ConcentratedPool::Make(kQ96, -1, kE18, 3000, 1, {}));
}

TEST(ConcentratedPool, SwapErrors) {
  const auto pool = MakePool(kQ96, 0, 3000, 60, kFullRange);
  ASSERT_TRUE(pool);
  struct Case {
    const char* name;
    bool zeroForOne;
    Int256 amount;
    U256 limit;
    const char* error;
  };
  // The limit must lie strictly between the current price and the end of the range in the swap's
  // direction; the rows take each end itself and the wrong side of the price.
  const Case cases[] = {
      {"zero amount", true, Int256{}, kMinSqrtRatio + U256(1), "amount specified must not be zero"},
      {"limit at the minimum", true, Int256{kE18}, kMinSqrtRatio,
       "invalid sqrt price limit for zeroForOne: 4295128739"},
      {"limit at the price", true, Int256{kE18}, kQ96,
       "invalid sqrt price limit for zeroForOne: 79228162514264337593543950336"},
      {"limit above the price", true, Int256{kE18}, kQ96 + U256(1),
       "invalid sqrt price limit for zeroForOne: 79228162514264337593543950337"},
      {"limit at the maximum", false, Int256{kE18}, kMaxSqrtRatio,
       "invalid sqrt price limit for oneForZero: "
       "1461446703485210103287273052203988822378723970342"},
      {"limit below the price", false, Int256{kE18}, kQ96 - U256(1),
       "invalid sqrt price limit for oneForZero: 79228162514264337593543950335"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto swap = Swap(*pool, c.zeroForOne, c.amount, c.limit);
    ASSERT_FALSE(swap);
    EXPECT_EQ(swap.error().Message(), c.error);
  }
}

// Three overlapping positions; a swap down ends exactly on the tick -50 (the limit is its
// price), leaving the tick at -51; swaps back up cross -50 again, then 20 and 50.
TEST(ConcentratedPool, CrossesTicksBothWaysAndEndsOnATick) {
  const ref::Z l1("1000000000000000000");
  const ref::Z l2("3000000000000000000");
  const ref::Z l3("500000000000000000");
  // At tick 0 the first two positions are in range, 4e18 together. Moving down past -50 removes
  // 3e18; moving up past 20 adds 0.5e18 and past 50 removes 3e18.
  const std::vector<Position> positions = {{-100, 100, l1}, {-50, 50, l2}, {20, 200, l3}};
  const auto pool = MakePool(kQ96, 0, 500, 10, positions);
  ASSERT_TRUE(pool) << pool.error().Message();
  EXPECT_EQ(Ref(pool->Liquidity()), l1 + l2);

  const auto down = Swap(*pool, true, Int256{kE18 * U256(100)}, Ratio(-50));
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(down->after.SqrtPriceX96(), Ratio(-50));
  EXPECT_EQ(down->after.Tick(), -51);
  // Landing on a tick while moving down counts as crossing it, so the 3e18 starting at -50 is
  // already gone although the price equals its ratio.
  EXPECT_EQ(Ref(down->after.Liquidity()), l1);
  EXPECT_EQ(down->ticksCrossed, 1U);
  ExpectSwapMatchesReference(*pool, true, ref::Z("100000000000000000000"), Ref(Ratio(-50)));
  // The state it leaves is one that Make accepts.
  std::vector<TickLiquidity> ticks(down->after.Ticks().begin(), down->after.Ticks().end());
  EXPECT_TRUE(ConcentratedPool::Make(down->after.SqrtPriceX96(), -51, down->after.Liquidity(), 500,
                                     10, ticks));

  const U256 upLimit = Ratio(60) + U256(12345);
  for (const bool exactInput : {true, false}) {
    SCOPED_TRACE(exactInput ? "exact input" : "exact output");
    const Int256 amount =
        exactInput ? Int256{kE18 * U256(100)} : Int256::FromMagnitude(kE18 * U256(100), true);
    const auto up = Swap(down->after, false, amount, upLimit);
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_EQ(up->after.SqrtPriceX96(), upLimit);
    EXPECT_EQ(up->after.Tick(), 60);
    EXPECT_EQ(Ref(up->after.Liquidity()), l1 + l3);
    EXPECT_EQ(up->ticksCrossed, 3U);  // -50, 20, 50
    ExpectSwapMatchesReference(down->after, false, ToBigInt(amount), Ref(upLimit));
  }
}

// The loop steps word by word even where words are empty: the amounts are the sum of one
// step per word boundary, and differ from one step straight to the end.
TEST(ConcentratedPool, StepsThroughEmptyWords) {
  const ref::Z l("123456789012345678901");
  const auto pool = MakePool(kQ96, 0, 3000, 1, {{-2000, 2000, l}});
  ASSERT_TRUE(pool);
  const U256 limit = Ratio(1000);
  const auto swap = Swap(*pool, false, Int256{U256(1) << 200}, limit);
  ASSERT_TRUE(swap) << swap.error().Message();
  ASSERT_EQ(swap->after.SqrtPriceX96(), limit);

  U256 in;
  U256 fee;
  U256 out;
  U256 price = kQ96;
  // With spacing 1 a word covers 256 ticks, so moving up from tick 0 the steps end at 255, 511 and
  // 767, and the limit at 1000 cuts the fourth.
  for (const std::int32_t boundary : {255, 511, 767, 1000}) {
    // Each step is offered the full 2^200. The swap itself offers what is left, but both far
    // exceed what a step takes, so every step reaches its target and the amounts are the same.
    const auto step =
        ComputeSwapStep(price, Ratio(boundary), FromZ(l), Int256{U256(1) << 200}, 3000);
    ASSERT_TRUE(step);
    in = in + step->amountIn;
    fee = fee + step->feeAmount;
    out = out + step->amountOut;
    price = step->sqrtPriceNextX96;
  }
  // amount1 is paid in and positive, so its raw bits are its value; amount0 is paid out and
  // negative, so its magnitude is compared.
  EXPECT_EQ(swap->amount1.bits, in + fee);
  EXPECT_EQ(swap->amount0.Magnitude(), out);
  const auto direct = ComputeSwapStep(kQ96, limit, FromZ(l), Int256{U256(1) << 200}, 3000);
  ASSERT_TRUE(direct);
  // Input and fee round up once here and four times above. If the sums were equal, the test could
  // not tell word-by-word stepping from a single step.
  EXPECT_NE(direct->amountIn + direct->feeAmount, in + fee);
  ExpectSwapMatchesReference(*pool, false, testing::Pow2Ref(200), Ref(limit));
}

// A pool with a gap between positions moves across it without trading.
TEST(ConcentratedPool, CrossesAnEmptyRangeWithoutTrading) {
  const ref::Z l("5000000000000000000");
  const auto pool = MakePool(kQ96, 0, 3000, 10, {{-100, 100, l}, {3000, 4000, l}});
  ASSERT_TRUE(pool);
  const auto swap = Swap(*pool, false, Int256{kE18 * U256(1000)}, Ratio(3500));
  ASSERT_TRUE(swap) << swap.error().Message();
  EXPECT_EQ(swap->ticksCrossed, 2U);
  const auto toGapEnd = Swap(*pool, false, Int256{kE18 * U256(1000)}, Ratio(3000));
  ASSERT_TRUE(toGapEnd);
  const auto toGapStart = Swap(*pool, false, Int256{kE18 * U256(1000)}, Ratio(100));
  ASSERT_TRUE(toGapStart);
  // Ending at either side of the gap gives the same amounts: with zero liquidity the price moves
  // but no token and no fee change hands.
  EXPECT_EQ(toGapEnd->amount1, toGapStart->amount1);
  EXPECT_EQ(toGapEnd->amount0, toGapStart->amount0);
  ExpectSwapMatchesReference(*pool, false, ref::Z("1000000000000000000000"), Ref(Ratio(3500)));
}

// Three states shared by the tests below: one wide position, overlapping positions around price 1,
// and a price far below 1 that lies between two tick ratios. All must be valid, as the results are
// opened unchecked.
std::vector<ConcentratedPool> SamplePools() {
  std::vector<ConcentratedPool> pools;
  pools.push_back(*MakePool(kQ96, 0, 3000, 60, kFullRange));
  pools.push_back(*MakePool(kQ96, 0, 500, 10,
                            {{-100, 100, ref::Z("1000000000000000000")},
                             {-50, 50, ref::Z("3000000000000000000")},
                             {20, 200, ref::Z("500000000000000000")}}));
  pools.push_back(*MakePool(Ratio(-276325) + U256(987654321), -276325, 100, 1,
                            {{-276400, -276300, ref::Z("12345678901234567")},
                             {-276330, -276320, ref::Z("98765432109876543210")}}));
  return pools;
}

TEST(ConcentratedPool, SwapToTheLimitTakesTheLargestInput) {
  for (const ConcentratedPool& pool : SamplePools()) {
    for (const bool zeroForOne : {true, false}) {
      SCOPED_TRACE(Text(pool.SqrtPriceX96()) + (zeroForOne ? " down" : " up"));
      const U256 limit = ExtremeSqrtPriceLimit(zeroForOne);
      const auto most = MaxInput(pool, zeroForOne, limit);
      ASSERT_TRUE(most) << most.error().Message();
      const auto exact = QuoteExactInput(pool, zeroForOne, most->amountIn, limit);
      // Twice the largest input must use only the largest input and give the same output, since
      // the price has already reached the limit.
      const auto more = QuoteExactInput(pool, zeroForOne, most->amountIn * U256(2), limit);
      ASSERT_TRUE(exact);
      ASSERT_TRUE(more);
      EXPECT_EQ(exact->amountIn, most->amountIn);
      EXPECT_EQ(exact->amountOut, most->amountOut);
      EXPECT_EQ(more->amountIn, most->amountIn);  // the pool takes no more
      EXPECT_EQ(more->amountOut, most->amountOut);
      const auto swap = Swap(pool, zeroForOne, Int256{most->amountIn * U256(2)}, limit);
      EXPECT_EQ(swap->after.SqrtPriceX96(), limit);

      // The memoised largest input answers alike, for the state and a copy of it; a state that
      // a swap left works it out, here the error of a price already at the limit.
      const ConcentratedPool copy = pool;
      for (const ConcentratedPool* state : {&pool, &copy}) {
        const auto memo = state->ExtremeMaxInput(zeroForOne);
        ASSERT_TRUE(memo) << memo.error().Message();
        EXPECT_EQ(memo->amountIn, most->amountIn);
        EXPECT_EQ(memo->amountOut, most->amountOut);
      }
      const auto atLimit = swap->after.ExtremeMaxInput(zeroForOne);
      // The limit now equals the price, which is not a valid limit, so both ways of asking must
      // fail with the same message.
      const auto direct = MaxInput(swap->after, zeroForOne, limit);
      ASSERT_FALSE(atLimit);
      ASSERT_FALSE(direct);
      EXPECT_EQ(atLimit.error().Message(), direct.error().Message());
    }
  }
}

// Exact input and exact output are each other's inverse up to rounding in the pool's favour:
// the input quoted for an output pays at least it, and the output bought with an input needs
// no more than that input.
TEST(ConcentratedPool, ExactInputAndOutputAreDual) {
  const char* amounts[] = {"1",
                           "999",
                           "1000000000000",
                           "1000000000000000000",
                           "3000000000000000000",
                           "50000000000000000000"};
  for (const ConcentratedPool& pool : SamplePools()) {
    for (const bool zeroForOne : {true, false}) {
      const U256 limit = ExtremeSqrtPriceLimit(zeroForOne);
      for (const char* text : amounts) {
        SCOPED_TRACE(std::string(text) + (zeroForOne ? " down" : " up"));
        const U256 amount = Dec(text);
        const auto forOutput = QuoteExactOutput(pool, zeroForOne, amount, limit);
        ASSERT_TRUE(forOutput) << forOutput.error().Message();
        // When the pool runs out first, the output falls short of the request and the inverse no
        // longer has to hold.
        if (forOutput->amountOut == amount) {
          const auto back = QuoteExactInput(pool, zeroForOne, forOutput->amountIn, limit);
          ASSERT_TRUE(back);
          EXPECT_GE(back->amountOut, amount);
        }
        const auto forInput = QuoteExactInput(pool, zeroForOne, amount, limit);
        ASSERT_TRUE(forInput);
        // An input that was only partly used, or that bought nothing, has no exact-output request
        // to invert; zero is not a valid amount.
        if (forInput->amountIn == amount && !forInput->amountOut.IsZero()) {
          const auto back = QuoteExactOutput(pool, zeroForOne, forInput->amountOut, limit);
          ASSERT_TRUE(back);
          EXPECT_LE(back->amountIn, amount);
          EXPECT_EQ(back->amountOut, forInput->amountOut);
        }
      }
    }
  }
}

TEST(ConcentratedPool, OutputGrowsWithInput) {
  for (const ConcentratedPool& pool : SamplePools()) {
    for (const bool zeroForOne : {true, false}) {
      SCOPED_TRACE(zeroForOne ? "down" : "up");
      U256 lastOut;
      U256 lastIn;
      for (U256 amount = U256(1); amount < (U256(1) << 80); amount = amount * U256(3) + U256(1)) {
        const auto quote =
            QuoteExactInput(pool, zeroForOne, amount, ExtremeSqrtPriceLimit(zeroForOne));
        ASSERT_TRUE(quote);
        EXPECT_GE(quote->amountOut, lastOut);
        EXPECT_GE(quote->amountIn, lastIn);
        lastOut = quote->amountOut;
        lastIn = quote->amountIn;
      }
    }
  }
}

TEST(ConcentratedPool, MarginalPriceIsTheSquaredRatio) {
  const auto atOne = MakePool(kQ96, 0, 3000, 60, kFullRange);
  const auto atFour = MakePool(kQ96 * U256(2), 13863, 3000, 60, kFullRange);
  ASSERT_TRUE(atOne);
  ASSERT_TRUE(atFour) << atFour.error().Message();
  EXPECT_EQ(MarginalPrice(*atOne).numerator, 1);
  EXPECT_EQ(MarginalPrice(*atOne).denominator, 1);
  EXPECT_EQ(MarginalPrice(*atFour).numerator, 4);
  EXPECT_EQ(MarginalPrice(*atFour).denominator, 1);
  // sqrt price 1.5: only part of the power of two cancels.
  const auto nineQuarters = MakePool(U256(3) << 95, 8109, 3000, 60, kFullRange);
  ASSERT_TRUE(nineQuarters) << nineQuarters.error().Message();
  // (3 × 2^95)^2 / 2^192 = 9 × 2^190 / 2^192 = 9 / 4.
  EXPECT_EQ(MarginalPrice(*nineQuarters).numerator, 9);
  EXPECT_EQ(MarginalPrice(*nineQuarters).denominator, 4);
  const auto odd = MarginalPrice(*MakePool(kQ96 + U256(1), 0, 3000, 60, kFullRange));
  // 2^96 + 1 is odd, so its square shares no factor with 2^192 and the fraction stays as it is.
  EXPECT_EQ(odd.numerator, (Ref(kQ96) + 1) * (Ref(kQ96) + 1));
  EXPECT_EQ(odd.denominator, testing::Pow2Ref(192));
}

// ------------------------------------------------------------------ differential run

// A random pool and swap, weighted toward boundaries: prices at and next to tick ratios,
// liquidity near zero and near 2^128, amounts near what the range to the next tick holds.
class PoolSource {
 public:
  explicit PoolSource(std::uint64_t seed) : source_(seed) {}

  std::uint64_t Below(std::uint64_t n) { return source_.Below(n); }

  // `positions` must not be zero, since it divides the cap. With six positions each gets at most
  // (2^127 - 1) / 6, so even all six ending on one tick keep its net within int128.
  ref::Z Liquidity(std::size_t positions) {
    // A tick's liquidityNet is an int128, whichever positions share it.
    const ref::Z cap = (testing::Pow2Ref(127) - 1) / static_cast<unsigned long>(positions);
    // The four kinds are 1 to 3 units, within two of the cap, 1 up to the cap, and 1e18 times 1 to
    // 1000; none gives zero.
    switch (Below(4)) {
      case 0:
        return ref::Z(static_cast<unsigned long>(1 + Below(3)));
      case 1:
        return cap - static_cast<unsigned long>(Below(3));
      case 2:
        return Ref(source_.Sized()) % cap + 1;
      default:
        return ref::Z("1000000000000000000") * static_cast<unsigned long>(1 + Below(1000));
    }
  }

  // Draws a spacing, a tick, positions near it and a price that fits the tick. Make has to accept
  // each such state, so a refusal is recorded as a test failure and returns nothing.
  std::optional<ConcentratedPool> Pool() {
    static constexpr std::int32_t kSpacings[] = {1, 10, 60, 200, 16383};
    const std::int32_t spacing = kSpacings[Below(std::size(kSpacings))];
    // The largest usable tick in units of the spacing: 887272 / 60 gives 14787, which is tick
    // 887220.
    const std::int32_t maxCompressed = kMaxTick / spacing;
    // The current tick: anywhere, or near a word boundary, or near an end.
    std::int32_t tick = 0;
    switch (Below(3)) {
      case 0:
        tick =
            static_cast<std::int32_t>(Below(2 * static_cast<std::uint64_t>(kMaxTick))) + kMinTick;
        break;
      case 1:
        // A word spans 256 × spacing ticks; this lands within 3 ticks of one of its boundaries, up
        // to 20 words from zero. With a wide spacing that can lie out of range, and the clamp
        // below pulls it in.
        tick = (static_cast<std::int32_t>(Below(40)) - 20) * 256 * spacing +
               static_cast<std::int32_t>(Below(7)) - 3;
        break;
      default:
        tick = (Below(2) == 0 ? kMinTick : kMaxTick - 1) +
               (Below(2) == 0 ? 1 : -1) * static_cast<std::int32_t>(Below(std::uint64_t{3} * 256));
        break;
    }
    // kMaxTick itself is left out because the ratio of tick + 1 is needed for the price.
    tick = std::clamp(tick, kMinTick, kMaxTick - 1);
    // Division has to round down: tick -1 with spacing 60 belongs to slot -1, where plain division
    // would give 0.
    const std::int32_t compressed = ref::FloorDivInt(tick, spacing);
    std::vector<Position> positions;
    const std::size_t count = Below(7);
    for (std::size_t i = 0; i < count; ++i) {
      // Picks a usable tick within 300 slots, or 2000 a third of the time, so ends fall in the
      // current word and in others. Clamping before the multiplication keeps the result inside the
      // tick range.
      const auto near = [&] {
        const std::uint64_t reach = Below(3) == 0 ? 2000 : 300;
        std::int64_t c = compressed + static_cast<std::int64_t>(Below(2 * reach + 1)) -
                         static_cast<std::int64_t>(reach);
        c = std::clamp<std::int64_t>(c, -maxCompressed, maxCompressed);
        return static_cast<std::int32_t>(c) * spacing;
      };
      std::int32_t a = near();
      std::int32_t b = Below(6) == 0 ? maxCompressed * spacing : near();
      // Equal ends cover no ticks. Skipping one only makes the cap, which is split by `count`,
      // smaller than needed.
      if (a == b) continue;
      if (a > b) std::swap(a, b);
      positions.push_back({a, b, Liquidity(count)});
    }
    // Two of the widest positions on four distinct ticks around the price: liquidity near 2^128.
    if (Below(8) == 0 && compressed - 2 > -maxCompressed && compressed + 2 < maxCompressed) {
      // The two ranges are nested around the price, so at most 2^127 - 1 is added twice and gives
      // 2^128 - 2, just inside 128 bits. The four ends differ, so no tick's net exceeds int128.
      // They replace the positions drawn above.
      const ref::Z widest = testing::Pow2Ref(127) - 1 - static_cast<unsigned long>(Below(2));
      positions = {{(compressed - 1) * spacing, (compressed + 1) * spacing, widest},
                   {(compressed - 2) * spacing, (compressed + 2) * spacing, widest}};
    }
    // The price: the tick's ratio, next to it, anywhere inside, or the next ratio exactly.
    const ref::Z low = ref::Ratio(tick);
    const ref::Z high = ref::Ratio(tick + 1);
    ref::Z price;
    switch (Below(5)) {
      case 0:
        price = low;
        break;
      case 1:
        price = std::min<ref::Z>(low + 1, high - 1);
        break;
      case 2:
        price = high - 1;
        break;
      case 3:
        price = high;  // as a swap down that ended on a boundary leaves it
        break;
      default:
        price = low + Ref(source_.Sized()) % (high - low);
        break;
    }
    // The ratio of kMaxTick is not a valid price; it comes up when the tick is kMaxTick - 1 and
    // the price is its upper edge.
    if (price >= ref::MaxRatio()) price = low;
    auto pool = MakePool(FromZ(price), tick, static_cast<std::uint32_t>(Fee()), spacing, positions);
    if (!pool) {
      ADD_FAILURE() << pool.error().Message();
      return std::nullopt;
    }
    return *pool;
  }

  std::uint64_t Fee() {
    static constexpr std::uint64_t kFees[] = {0, 100, 500, 3000, 10000, 999999};
    return Below(4) == 0 ? Below(1000000) : kFees[Below(std::size(kFees))];
  }

  // A limit between the price and the end in the swap's direction.
  ref::Z Limit(const ConcentratedPool& pool, bool zeroForOne) {
    const ref::Z price = Ref(pool.SqrtPriceX96());
    ref::Z end = zeroForOne ? ref::Z(ref::MinRatio() + 1) : ref::Z(ref::MaxRatio() - 1);
    if (Below(2) == 0) return end;
    const std::int32_t ticks = static_cast<std::int32_t>(Below(3000)) + 1;
    const std::int32_t t =
        std::clamp(pool.Tick() + (zeroForOne ? -ticks : ticks), kMinTick, kMaxTick);
    // One unit below the ratio, the ratio itself or one above, so swaps can end just short of a
    // tick, on it and just past it.
    ref::Z limit = ref::Ratio(t) + static_cast<long>(Below(3)) - 1;
    // The limit can fall on the wrong side of the price or outside the range, for instance after
    // clamping, and the end is then used. If the price is already at that end no limit is valid,
    // and both swaps must refuse.
    if (zeroForOne ? (limit >= price || limit <= ref::MinRatio())
                   : (limit <= price || limit >= ref::MaxRatio())) {
      limit = end;
    }
    return limit;
  }

  ref::Z Amount(const ConcentratedPool& pool, bool zeroForOne) {
    ref::Z magnitude;
    switch (Below(4)) {
      case 0:
        magnitude = static_cast<unsigned long>(1 + Below(1000));
        break;
      case 1: {
        // Near what the range holds up to a nearby tick, in the input token.
        const std::int32_t t = std::clamp(
            pool.Tick() + (zeroForOne ? -1 : 2) * static_cast<std::int32_t>(1 + Below(50)),
            kMinTick, kMaxTick);
        const ref::Z p = Ref(pool.SqrtPriceX96());
        // Moving down takes in token0 and moving up token1, hence the two formulas. The fee is not
        // included, and an offset of up to two units either way puts amounts around the point
        // where the tick is reached.
        const auto held = zeroForOne
                              ? ref::Amount0Delta(ref::Ratio(t), p, Ref(pool.Liquidity()), true)
                              : ref::Amount1Delta(p, ref::Ratio(t), Ref(pool.Liquidity()), true);
        magnitude = (held ? *held : ref::Z(1)) + static_cast<long>(Below(5)) - 2;
        break;
      }
      case 2:
        magnitude = Ref(source_.Sized()) >> 1;
        break;
      default:
        magnitude = ref::Z("1000000000000000000") * static_cast<unsigned long>(1 + Below(100000));
        break;
    }
    // The offset can take a small amount to zero or below, for instance when there is no
    // liquidity, and a swap of zero is refused.
    if (magnitude <= 0) magnitude = 1;
    if (magnitude >= testing::Pow2Ref(255)) magnitude = testing::Pow2Ref(255) - 1;
    return Below(2) == 0 ? magnitude : ref::Z(-magnitude);
  }

 private:
  testing::OperandSource source_;
};

TEST(ConcentratedPool, MatchesReferenceOnRandomStatesAndSwaps) {
  // Swaps to the far ends step through thousands of words in the reference, so the default
  // run, sized for the sanitizer build in CI, is a fortieth of the full one
  // (ARBMATH_DIFF_COUNT=100000).
  PoolSource source(testing::DiffSeed(20261216));
  const long count = testing::DiffCount(2500);
  long made = 0;
  for (long i = 0; i < count; ++i) {
    const auto pool = source.Pool();
    ASSERT_TRUE(pool) << "a generated state was rejected";
    ++made;
    const bool zeroForOne = source.Below(2) == 0;
    ExpectSwapMatchesReference(*pool, zeroForOne, source.Amount(*pool, zeroForOne),
                               source.Limit(*pool, zeroForOne));
    // A fatal failure inside the helper does not end this test by itself, so it is checked here to
    // stop at the first mismatch.
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(made, count);
}

}  // namespace
}  // namespace arbmath::pools
