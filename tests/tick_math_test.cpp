/*
 * Checks the conversion between ticks and square-root ratios in both directions. Fixed figures and
 * exact error messages pin the ends of each range, then a sweep over ticks and a run of drawn
 * prices compare the results with big-integer reference code. The two domains close differently:
 * ticks include both ends, while prices include the lowest ratio but exclude the highest.
 */
#include "pkg/pools/tick_math.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/concentrated_reference.hpp"
#include "tests/differential_testing.hpp"

namespace arbmath::pools {
namespace {

namespace ref = testing::reference;
using testing::Ref;

// Dereferences the conversion unchecked, so the argument must fit a U256; callers here first
// confine it to the valid price range.
U256 FromZ(const ref::Z& z) {
  return *platform::U256FromBigInt(z);
}

TEST(TickMath, Figures) {
  static_assert(kMinSqrtRatio == U256(4295128739ULL));
  struct Case {
    std::int32_t tick;
    const char* ratio;
  };
  const Case cases[] = {
      {kMinTick, "4295128739"},
      {kMaxTick, "1461446703485210103287273052203988822378723970342"},
      {0, "79228162514264337593543950336"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    const auto ratio = GetSqrtRatioAtTick(c.tick);
    ASSERT_TRUE(ratio) << ratio.error().Message();
    EXPECT_EQ(platform::ToDecimalString(*ratio), c.ratio);
    const auto tick = GetTickAtSqrtRatio(*ratio);
    // The highest tick has a ratio, but that ratio is the excluded upper price bound, so this one
    // round trip has to fail.
    if (c.tick == kMaxTick) {
      EXPECT_FALSE(tick);
    } else {
      ASSERT_TRUE(tick) << tick.error().Message();
      EXPECT_EQ(*tick, c.tick);
    }
  }
  EXPECT_EQ(*GetSqrtRatioAtTick(kMaxTick), kMaxSqrtRatio);
  // One unit under the bound is still below the last tick's ratio, so the greatest tick the
  // inverse can return is kMaxTick - 1.
  EXPECT_EQ(*GetTickAtSqrtRatio(kMaxSqrtRatio - U256(1)), kMaxTick - 1);
}

TEST(TickMath, Errors) {
  struct TickCase {
    std::int32_t tick;
    const char* error;
  };
  const TickCase tickCases[] = {
      {kMaxTick + 1, "tick out of range: 887273"},
      {kMinTick - 1, "tick out of range: -887273"},
      {std::numeric_limits<std::int32_t>::min(), "tick out of range: -2147483648"},
  };
  for (const TickCase& c : tickCases) {
    SCOPED_TRACE(c.tick);
    const auto ratio = GetSqrtRatioAtTick(c.tick);
    ASSERT_FALSE(ratio);
    EXPECT_EQ(ratio.error().Message(), c.error);
  }
  struct PriceCase {
    U256 price;
    const char* error;
  };
  const PriceCase priceCases[] = {
      {U256(0), "sqrt price out of range: 0"},
      {kMinSqrtRatio - U256(1), "sqrt price out of range: 4295128738"},
      {kMaxSqrtRatio, "sqrt price out of range: 1461446703485210103287273052203988822378723970342"},
      {U256::Max(),
       "sqrt price out of range: "
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
  };
  for (const PriceCase& c : priceCases) {
    SCOPED_TRACE(c.error);
    const auto tick = GetTickAtSqrtRatio(c.price);
    ASSERT_FALSE(tick);
    EXPECT_EQ(tick.error().Message(), c.error);
  }
}

// The ticks a run checks: every tick near zero and near both ends, and a stride through the
// rest (the stride shrinks when ARBMATH_DIFF_COUNT asks for more).
std::vector<std::int32_t> CheckedTicks() {
  std::vector<std::int32_t> ticks;
  const long count = testing::DiffCount(20000);
  // With a count of 20000 this is 1774544 / 20000 = 88; the floor of 1 keeps the loop advancing
  // when the count exceeds the span.
  const auto stride = static_cast<std::int32_t>(std::max(1L, 2L * kMaxTick / count));
  for (std::int32_t t = kMinTick; t <= kMaxTick; t += stride) ticks.push_back(t);
  for (std::int32_t t = -1500; t <= 1500; ++t) ticks.push_back(t);
  // The stride need not land on kMaxTick: at 88 it stops 24 short, so the upper end is covered
  // only here. Duplicate ticks do no harm.
  for (std::int32_t t = 0; t < 1500; ++t) {
    ticks.push_back(kMinTick + t);
    ticks.push_back(kMaxTick - t);
  }
  return ticks;
}

// Every checked tick's ratio against the reference, and the tick found at the ratio and at
// its neighbours against the definition: the greatest tick whose ratio is at or below.
TEST(TickMath, RatiosAndTheirNeighboursMatchTheReference) {
  for (const std::int32_t t : CheckedTicks()) {
    const ref::Z want = ref::Ratio(t);
    const auto ratio = GetSqrtRatioAtTick(t);
    ASSERT_TRUE(ratio);
    ASSERT_EQ(Ref(*ratio), want) << "tick " << t;
    for (const int d : {-1, 0, 1}) {
      const ref::Z p = want + d;
      // At kMinTick this drops the price one below; at kMaxTick it leaves only the price one
      // below, which belongs to kMaxTick - 1.
      if (p < ref::MinRatio() || p >= ref::MaxRatio()) continue;
      const auto found = GetTickAtSqrtRatio(FromZ(p));
      ASSERT_TRUE(found);
      const std::int32_t expected = d < 0 ? t - 1 : t;
      ASSERT_EQ(*found, expected) << "tick " << t << " offset " << d;
    }
  }
}

// Prices drawn over every bit length between the ends and checked against the definition.
TEST(TickMath, TickAtRandomPricesIsTheGreatestAtOrBelow) {
  testing::OperandSource source(testing::DiffSeed(1009));
  const long count = testing::DiffCount(20000);
  const ref::Z span = ref::MaxRatio() - ref::MinRatio();
  for (long i = 0; i < count; ++i) {
    const auto bits = static_cast<unsigned>(33 + source.Below(128));
    ref::Z p = Ref(source.Sized()) % (ref::Pow2(bits)) + ref::MinRatio();
    // Widths run from 33 to 160 bits, and the widest can pass the upper bound; the remainder by
    // the span folds those back into range.
    if (p >= ref::MaxRatio()) p = ref::MinRatio() + p % span;
    const auto tick = GetTickAtSqrtRatio(FromZ(p));
    ASSERT_TRUE(tick);
    // Together the two bounds admit exactly one tick. As p is below the highest ratio, tick + 1 is
    // at most kMaxTick.
    ASSERT_LE(ref::Ratio(*tick), p) << p.get_str();
    ASSERT_GT(ref::Ratio(*tick + 1), p) << p.get_str();
  }
}

}  // namespace
}  // namespace arbmath::pools
