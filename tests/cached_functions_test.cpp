/*
 * Tests the conversions between a square-root price scaled by 2^96 and a floating-point price: x
 * becomes x² ÷ 2^192, and p becomes floor(√(p × 2^192)). Forward results are compared with
 * ReferencePrice through ExpectIdentical, in precision as well as value; backward results are
 * compared with literals, an integer square root or the starting x. The arbitrary-size route then
 * acts as the yardstick for the 256-bit one. The last tests push prices to the ends of MPFR's
 * exponent range and past the 256-bit limit.
 */
#include "pkg/math/cached_functions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string_view>
#include <thread>

#include "tests/bigint_reference.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::math {
namespace {

using platform::BigInt;
using platform::Uint256;
using platform::WideFloat;
using testing::FloorSqrt;
using testing::Pow2;

// The exact square rounded once to the input's precision, then scaled by 2^-192 (exact): an
// independent route to the price that the conversion must match bit for bit.
WideFloat ReferencePrice(const BigInt& sqrtPriceX96) {
  // At least 64 bits, more when the input is wider: 1 gives 64, while 2^96 has 97 bits and gives
  // 97.
  const auto precision =
      std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(platform::BitLength(sqrtPriceX96)));
  WideFloat price = WideFloat::FromIntAtPrecision(sqrtPriceX96 * sqrtPriceX96, precision);
  price.QuoAssign(WideFloat::FromInt(Pow2(192)));
  return price;
}

// mpfr_equal_p compares values only and ignores precision, so precision needs its own check. A NaN
// on either side fails, since NaN equals nothing.
void ExpectIdentical(const WideFloat& got, const WideFloat& want) {
  EXPECT_EQ(got.Precision(), want.Precision());
  EXPECT_TRUE(mpfr_equal_p(got.get(), want.get())) << got.HexText() << " vs " << want.HexText();
}

TEST(CachedFunctionsTest, AccessorsShareExactPowersOfTwo) {
  const BigInt& first = GetCachedQ192();
  const BigInt& second = GetCachedQ192();
  // Equal addresses show that repeated calls return one shared object, not a fresh copy.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first, Pow2(192));
  EXPECT_EQ(platform::ToString(GetCachedQ96()), "79228162514264337593543950336");
  EXPECT_EQ(GetCachedQ384(), Pow2(384));
  EXPECT_EQ(&GetCachedQ96(), &GetCachedQ96());
  EXPECT_EQ(&GetCachedQ384(), &GetCachedQ384());
}

TEST(CachedFunctionsTest, SqrtPriceX96ToPriceEdgeCases) {
  const BigInt sample("1934906029863411021827382280");
  struct Case {
    std::string_view name;
    BigInt sqrtPriceX96;
    std::string_view text;
    mpfr_prec_t precision;
  };
  const Case cases[] = {
      {"zero", 0, "0", 64},
      {"2^96 is a price of exactly 1", Pow2(96), "1", 97},
      {"one is 2^-192", 1, "1.593091911e-58", 64},
      {"sample", sample, "0.0005964315224", 91},
      {"negative squares like its magnitude", -sample, "0.0005964315224", 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideFloat price = SqrtPriceX96ToPriceCached(c.sqrtPriceX96);
    EXPECT_EQ(price.Text10(), c.text);
    EXPECT_EQ(price.Precision(), c.precision);
    ExpectIdentical(price, ReferencePrice(c.sqrtPriceX96));
  }
  // The table's text carries ten significant digits at most; these comparisons are exact.
  EXPECT_TRUE(SqrtPriceX96ToPriceCached(Pow2(96)) == WideFloat::FromInt(1));
  EXPECT_TRUE(SqrtPriceX96ToPriceCached(1) ==
              WideFloat::Quo(WideFloat::FromInt(1), WideFloat::FromInt(Pow2(192))));
  EXPECT_EQ(SqrtPriceX96ToPriceCached(0).Sign(), 0);
}

TEST(CachedFunctionsTest, PriceToSqrtPriceX96EdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view name;
    WideFloat price;
    BigInt want;
  };
  // Input with no finite real root (negative, NaN, infinity) is expected to give 0, the same as a
  // true zero. For 0.99 × 2^-192 the scaled root is √0.99 ≈ 0.995, which truncates to 0.
  const Case cases[] = {
      {"zero", WideFloat::FromInt(0), 0},
      {"one", WideFloat::FromInt(1), BigInt("79228162514264337593543950336")},
      {"2000 from a double", WideFloat::FromDouble(2000),
       BigInt("3543191142285914205922034323214")},
      {"2^-192", WideFloat::Quo(WideFloat::FromInt(1), WideFloat::FromInt(Pow2(192))), 1},
      {"just below 2^-192 truncates to 0",
       WideFloat::Quo(WideFloat::FromDouble(0.99), WideFloat::FromInt(Pow2(192))), 0},
      {"negative has no root", WideFloat::FromDouble(-4), 0},
      {"NaN", WideFloat::Sqrt(WideFloat::FromInt(-1)), 0},
      {"infinity", WideFloat::FromDouble(inf), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PriceToSqrtPriceX96Cached(c.price), c.want);
  }
  // 2000 × 2^192 is exact, and its root is far from an integer: the result is the floor.
  EXPECT_EQ(PriceToSqrtPriceX96Cached(WideFloat::FromDouble(2000)), FloorSqrt(2000 * Pow2(192)));
}

TEST(CachedFunctionsTest, ConversionsMatchReferenceOnRandomInputs) {
  testing_support::SeededRng rng(96);
  for (int i = 0; i < 2000; ++i) {
    // Widths cycle through 0 to 256 bits; at width 0 the loop below adds no word and x stays 0.
    const auto bits = static_cast<unsigned long>(i % 257);
    BigInt x;
    for (unsigned long have = 0; have < bits; have += 64) {
      x = (x << 64) + platform::FromUint64(rng());
    }
    // Drops the surplus low bits of the whole words drawn: for 100 bits, two words give 128 and
    // the shift is 28.
    x >>= (((bits + 63) / 64) * 64 - bits);
    SCOPED_TRACE(platform::ToString(x));
    const WideFloat price = SqrtPriceX96ToPriceCached(x);
    ExpectIdentical(price, ReferencePrice(x));
    // The price keeps the input's bits, so the way back lands on x or just below it.
    const BigInt back = PriceToSqrtPriceX96Cached(price);
    // Together the two bounds admit just x and x - 1. Rounding x² down can put the root slightly
    // under x, and the floor then loses one.
    EXPECT_LE(back, x);
    EXPECT_GE(back + 1, x);
  }
}

TEST(CachedFunctionsTest, OptimizedAgreesWithCached) {
  testing_support::SeededRng rng(256);
  std::vector<BigInt> inputs = {0, 1, Pow2(96), Pow2(160) - 1, Pow2(255), Pow2(256) - 1};
  for (int i = 0; i < 1000; ++i) {
    BigInt x;
    // Four words fill 256 bits, and the shift of 0 to 255 then varies the magnitude, so each input
    // fits Uint256.
    for (int w = 0; w < 4; ++w) x = (x << 64) + platform::FromUint64(rng());
    inputs.emplace_back(x >> static_cast<unsigned long>(i % 256));
  }
  for (const BigInt& x : inputs) {
    SCOPED_TRACE(platform::ToString(x));
    const platform::Result<Uint256> wide = platform::Uint256FromBigInt(x);
    ASSERT_TRUE(wide);
    const WideFloat cachedPrice = SqrtPriceX96ToPriceCached(x);
    ExpectIdentical(SqrtPriceX96ToPriceOptimized(*wide), cachedPrice);
    EXPECT_EQ(platform::ToBigInt(PriceToSqrtPriceX96Optimized(cachedPrice)),
              PriceToSqrtPriceX96Cached(cachedPrice));
  }
  // Largest range: prices just below 2^320 still fit.
  const WideFloat nearLimit = WideFloat::FromIntAtPrecision(Pow2(320) - Pow2(200), 400);
  // 2^320 - 2^200 needs 120 significant bits, so 400 hold it exactly; at 64 it would round up to
  // 2^320. Its root is about 2^256 - 2^135, still inside 256 bits.
  EXPECT_EQ(platform::ToBigInt(PriceToSqrtPriceX96Optimized(nearLimit)),
            PriceToSqrtPriceX96Cached(nearLimit));
  EXPECT_LT(PriceToSqrtPriceX96Cached(nearLimit), Pow2(256));
}

// Prices far beyond MPFR's default exponent range (about 2^(2^30)) convert exactly on every
// thread: price × 2^192 must not overflow to infinity, which truncates to 0.
TEST(CachedFunctionsTest, HugePricesKeepTheirExactRoot) {
  // Adding 192 to this exponent gives 1073741892, above MPFR's default maximum of 2^30 - 1 =
  // 1073741823, although the price itself is below it.
  const auto price = WideFloat::FromHexText("0x1p+1073741700", 53);
  ASSERT_TRUE(price.has_value());
  const auto check = [&price] {
    const BigInt root = PriceToSqrtPriceX96Cached(*price);
    // The root is 2^(1073741892 ÷ 2) = 2^536870946, and a power of two has one bit more than its
    // exponent.
    EXPECT_EQ(platform::BitLength(root), (1073741700U + 192U) / 2 + 1);
    EXPECT_EQ(mpz_popcount(root.get_mpz_t()), 1U);  // exactly 2^536870946
  };
  check();
  // MPFR keeps its exponent range per thread in thread-safe builds, so a range widened on the main
  // thread does not carry over. The join also keeps price alive while the lambda reads it by
  // reference.
  std::thread(check).join();
  // This lies below the default minimum exponent, so a positive sign shows it did not underflow to
  // zero.
  const auto tiny = WideFloat::FromHexText("0x1p-1073741900", 53);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->Sign(), 1);
  EXPECT_FALSE(WideFloat::FromHexText("0x1p+99999999999999999999", 53).has_value());
}

TEST(CachedFunctionsTest, CheckedOptimizedReportsOverflow) {
  const WideFloat limit = WideFloat::FromInt(Pow2(320));  // square-root price exactly 2^256
  const auto over = PriceToSqrtPriceX96OptimizedChecked(limit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "square-root price overflows 256 bits");
  // A quarter of the price halves the root: 2^256 becomes 2^255, which fits.
  const auto below = PriceToSqrtPriceX96OptimizedChecked(
      WideFloat::Quo(limit, WideFloat::FromInt(4)));  // root 2^255
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(platform::ToBigInt(*below), Pow2(255));
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child process is
// started before another test here creates a thread. The arbitrary-size route returns 2^256 for
// the same price, one more than 256 bits can hold, while the unchecked route must end the process
// with just this line on stderr.
TEST(CachedFunctionsDeathTest, OptimizedStopsBeyond256Bits) {
  const WideFloat limit = WideFloat::FromInt(Pow2(320));  // square-root price exactly 2^256
  EXPECT_EQ(PriceToSqrtPriceX96Cached(limit), Pow2(256));
  EXPECT_DEATH((void)PriceToSqrtPriceX96Optimized(limit), "^overflow\n$");
}

}  // namespace
}  // namespace arbmath::math
