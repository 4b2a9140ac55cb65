// The fixed-width fast paths of the pool quotes, the percentage, the Q96 price and the float
// steps against the general GMP/MPFR paths they stand in for, on operands drawn toward the sizes
// where a fast path hands over to the general one and toward rounding ties. ARBMATH_DIFF_COUNT sets
// the cases per operation (10^6 for the full run).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_sqrt.hpp"
#include "internal/platform/plain_float.hpp"
#include "internal/platform/uint256.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_math.hpp"
#include "tests/differential_testing.hpp"

namespace arbmath {
namespace {

using platform::BigInt;
using platform::PlainFloat;
using platform::ToString;
using platform::U256;
using platform::WideFloat;
using testing::DiffCount;
using testing::DiffSeed;
using testing::OperandSource;
using testing::Pow2Ref;
using testing::Ref;

constexpr long kCiCount = 20000;

// Operands of every size the paths meet: boundary words, 2^k ± 2 at the widths where a fast
// path stops taking its operands, and values beyond 256 bits that only GMP can take.
BigInt Operand(OperandSource& source) {
  static constexpr unsigned kHandOverBits[] = {64, 128, 192, 236, 240, 255, 256, 257};
  switch (source.Below(4)) {
    case 0: {
      const unsigned bits = kHandOverBits[source.Below(std::size(kHandOverBits))];
      return Pow2Ref(bits) + static_cast<long>(source.Below(5)) - 2;
    }
    case 1:
      return Ref(source.Any()) << static_cast<mp_bitcnt_t>(source.Below(80));
    case 2:
      return BigInt(static_cast<unsigned long>(source.Below(1'000'000) + 1));
    default:
      return Ref(source.Any());
  }
}

BigInt PositiveOperand(OperandSource& source) {
  BigInt x = Operand(source);
  return sgn(x) > 0 ? x : BigInt(1);
}

// A fee within its whole mostly, beyond it sometimes (both paths must refuse it alike).
std::uint32_t Fee(OperandSource& source, std::uint32_t whole) {
  return static_cast<std::uint32_t>(source.Below(8) == 0 ? whole + source.Below(3)
                                                         : source.Below(whole + 1));
}

std::string Outcome(const platform::Result<BigInt>& r) {
  return r ? ToString(*r) : "error: " + r.error().Message();
}

TEST(FastPathDifferentialTest, ConstantProductMatchesGmp) {
  OperandSource source(DiffSeed(1201));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = PositiveOperand(source);
    const BigInt reserveIn = PositiveOperand(source);
    const BigInt reserveOut = PositiveOperand(source);
    const std::uint32_t fee = Fee(source, 10000);
    ASSERT_EQ(Outcome(math::detail::ConstantProductAmountOutGmp(in, reserveIn, reserveOut, fee)),
              Outcome(math::detail::ConstantProductAmountOut(in, reserveIn, reserveOut, fee)))
        << "amountIn=" << in << " reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " fee=" << fee;
  }
}

TEST(FastPathDifferentialTest, ConcentratedMatchesGmp) {
  OperandSource source(DiffSeed(1202));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    // Zero and negative operands too: both paths refuse them with the same message.
    const BigInt in = source.Below(16) == 0 ? -Operand(source) : Operand(source);
    const BigInt sqrtPrice = PositiveOperand(source);
    const BigInt liquidity = PositiveOperand(source);
    const std::uint32_t fee = Fee(source, 1'000'000);
    ASSERT_EQ(Outcome(math::detail::ConcentratedAmountOutGmp(in, sqrtPrice, liquidity, fee)),
              Outcome(math::detail::ConcentratedAmountOut(in, sqrtPrice, liquidity, fee)))
        << "amountIn=" << in << " sqrtPriceX96=" << sqrtPrice << " liquidity=" << liquidity
        << " fee=" << fee;
  }
}

// Stable-swap balances and inputs: around 2^125, where the fixed-width path stops taking
// them, around 2^64, where the balance iteration leaves its 128-bit square, a few units
// (trades that round to nothing), and any size, drawn independently so that very unbalanced
// pools, whose invariant stops short of converging, come up often.
BigInt StableSwapOperand(OperandSource& source) {
  switch (source.Below(6)) {
    case 0:
      return Pow2Ref(123 + source.Below(4)) + static_cast<long>(source.Below(5)) - 2;
    case 5:
      return Pow2Ref(62 + source.Below(4)) + static_cast<long>(source.Below(5)) - 2;
    case 1:
      return BigInt(static_cast<unsigned long>(source.Below(8) + 1));
    case 2:
    case 3:
      return BigInt(Ref(source.Sized() >> 128) + 1);
    default:
      return PositiveOperand(source);
  }
}

TEST(FastPathDifferentialTest, StableSwapMatchesGmp) {
  OperandSource source(DiffSeed(1210));
  // The default, the extremes the fixed-width path takes and those it leaves.
  static constexpr long kAmplifications[] = {100, 100, 100, 1, 2, 5000, 1L << 40, (1L << 40) + 1};
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = source.Below(32) == 0 ? BigInt(-Operand(source)) : StableSwapOperand(source);
    const BigInt balance0 = StableSwapOperand(source);
    // Near balance0 a quarter of the time: the balanced pools of everyday trades.
    const BigInt balance1 = source.Below(4) == 0
                                ? BigInt(balance0 + static_cast<long>(source.Below(1000)))
                                : StableSwapOperand(source);
    const long amplification = source.Below(16) == 0
                                   ? static_cast<long>(source.Below(1 << 20))
                                   : kAmplifications[source.Below(std::size(kAmplifications))];
    const std::uint32_t fee = Fee(source, 1'000'000);
    ASSERT_EQ(
        Outcome(math::detail::StableSwapAmountOutGmp(in, balance0, balance1, fee, amplification)),
        Outcome(math::detail::StableSwapAmountOut(in, balance0, balance1, fee, amplification)))
        << "amountIn=" << in << " balance0=" << balance0 << " balance1=" << balance1
        << " fee=" << fee << " amplification=" << amplification;
  }
}

// Amounts for the 128-bit quotes: around 2^64, the input bounds 2^108 and 2^113 where they
// hand over to the 256-bit paths, 2^128, in the top half below such a power, and any width
// up to 130 bits.
BigInt NarrowOperand(OperandSource& source) {
  static constexpr unsigned kBits[] = {64, 96, 107, 108, 109, 112, 113, 114, 115, 127, 128, 129};
  const unsigned bits = kBits[source.Below(std::size(kBits))];
  switch (source.Below(4)) {
    case 0:
      return Pow2Ref(bits) + static_cast<long>(source.Below(5)) - 2;
    case 3:
      return Pow2Ref(bits) - Ref(source.Sized() >> (257 - bits));
    case 1:
      return BigInt(static_cast<unsigned long>(source.Below(1'000'000)));
    default:
      return Ref(source.Sized() >> static_cast<unsigned>(126 + source.Below(130)));
  }
}

BigInt PositiveNarrowOperand(OperandSource& source) {
  BigInt x = NarrowOperand(source);
  return sgn(x) > 0 ? x : BigInt(1);
}

TEST(FastPathDifferentialTest, NarrowConstantProductMatchesGmp) {
  OperandSource source(DiffSeed(1212));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = PositiveNarrowOperand(source);
    const BigInt reserveIn = PositiveNarrowOperand(source);
    const std::uint32_t fee = Fee(source, 10000);
    BigInt reserveOut = PositiveNarrowOperand(source);
    if (source.Below(4) == 0 && fee <= 10000) {
      // A multiple of the denominator: the division is exact, the product near 2^256 when
      // both are near 2^128.
      const BigInt denominator = reserveIn * 10000 + in * (10000 - fee);
      reserveOut = denominator * static_cast<long>(source.Below(4) + 1);
    }
    ASSERT_EQ(Outcome(math::detail::ConstantProductAmountOutGmp(in, reserveIn, reserveOut, fee)),
              Outcome(math::detail::ConstantProductAmountOut(in, reserveIn, reserveOut, fee)))
        << "amountIn=" << in << " reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " fee=" << fee;
  }
}

TEST(FastPathDifferentialTest, NarrowConcentratedMatchesGmp) {
  OperandSource source(DiffSeed(1213));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = PositiveNarrowOperand(source);
    // Prices around 2^96 (a price of one) as well as any width; liquidity small enough, now
    // and then, that the step leaves 128 bits.
    const BigInt sqrtPrice = source.Below(3) == 0
                                 ? BigInt(Pow2Ref(96) + static_cast<long>(source.Below(5)) - 2)
                                 : PositiveNarrowOperand(source);
    const BigInt liquidity = PositiveNarrowOperand(source);
    const std::uint32_t fee = Fee(source, 1'000'000);
    ASSERT_EQ(Outcome(math::detail::ConcentratedAmountOutGmp(in, sqrtPrice, liquidity, fee)),
              Outcome(math::detail::ConcentratedAmountOut(in, sqrtPrice, liquidity, fee)))
        << "amountIn=" << in << " sqrtPriceX96=" << sqrtPrice << " liquidity=" << liquidity
        << " fee=" << fee;
  }
}

TEST(FastPathDifferentialTest, ConstantSumPayoutMatchesGmp) {
  OperandSource source(DiffSeed(1214));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = source.Below(4) == 0 ? Operand(source) : NarrowOperand(source);
    const auto fee = static_cast<std::uint32_t>(source.Below(10001));
    // Reserves just below, at and above the output, around 2^128, and any size.
    const BigInt out = math::detail::ConstantSumAmountOutGmp(abs(in), fee);
    BigInt reserveOut;
    switch (source.Below(3)) {
      case 0:
        reserveOut = out + static_cast<long>(source.Below(5)) - 2;
        break;
      case 1:
        reserveOut = NarrowOperand(source);
        break;
      default:
        reserveOut = Operand(source);
        break;
    }
    ASSERT_EQ(Outcome(math::detail::ConstantSumPayoutGmp(abs(in), reserveOut, fee)),
              Outcome(math::detail::ConstantSumPayout(abs(in), reserveOut, fee)))
        << "amountIn=" << in << " reserveOut=" << reserveOut << " fee=" << fee;
  }
}

TEST(FastPathDifferentialTest, ConstantSumMatchesGmp) {
  OperandSource source(DiffSeed(1203));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = abs(Operand(source));
    const auto fee = static_cast<std::uint32_t>(source.Below(10001));
    ASSERT_EQ(math::detail::ConstantSumAmountOutGmp(in, fee),
              math::detail::ConstantSumAmountOut(in, fee))
        << "amountIn=" << in << " fee=" << fee;
  }
}

TEST(FastPathDifferentialTest, PercentageMatchesGmp) {
  OperandSource source(DiffSeed(1204));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt numerator = source.Below(4) == 0 ? -Operand(source) : Operand(source);
    const BigInt total =
        source.Below(4) == 0 ? BigInt(-PositiveOperand(source)) : PositiveOperand(source);
    ASSERT_EQ(math::PercentageOfGmp(numerator, total), math::PercentageOf(numerator, total))
        << "numerator=" << numerator << " total=" << total;
  }
}

// A signed amount: magnitudes at the limb boundaries and at the bounds of an amount (10^59,
// 10^60), and equal or adjacent magnitudes so that differences cancel and carries ripple.
BigInt Amount(OperandSource& source, const BigInt& other) {
  BigInt x;
  switch (source.Below(4)) {
    case 0:
      x = abs(other) + static_cast<long>(source.Below(3)) - 1;
      break;
    case 1:
      x = Ref(source.Boundary());
      break;
    default:
      x = Operand(source);
  }
  x %= math::MaxAmountMagnitude() + 1;
  return source.Below(2) == 0 ? BigInt(-x) : x;
}

std::string Outcome(const platform::Result<math::UniversalDecimal>& r) {
  return r ? ToString(r->Value()) + " " + r->Symbol() : "error: " + r.error().Message();
}

TEST(FastPathDifferentialTest, DecimalSumAndPercentageMatchGmp) {
  OperandSource source(DiffSeed(1212));
  const math::DecimalConverter dc;
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt x = Amount(source, BigInt(0));
    const BigInt y = Amount(source, x);
    const auto a = *math::NewUniversalDecimal(x, 18, "A");
    const auto b = *math::NewUniversalDecimal(y, 18, source.Below(2) == 0 ? "A" : "B");
    const std::string symbols = a.Symbol() == b.Symbol() ? "A" : "A-B";
    ASSERT_EQ(Outcome(math::NewUniversalDecimal(BigInt(x - y), 18, symbols)),
              Outcome(dc.Subtract(a, b)))
        << "a=" << x << " b=" << y;
    if (sgn(y) != 0) {
      ASSERT_EQ(Outcome(math::NewUniversalDecimal(math::PercentageOfGmp(x, y), 4, "PERCENT")),
                Outcome(dc.CalculatePercentage(a, b)))
          << "a=" << x << " b=" << y;
    }
    // Addition refuses operands above 10^59 before it adds.
    if (x > platform::Pow10(59) || y > platform::Pow10(59)) continue;
    const std::string sumSymbols = a.Symbol() == b.Symbol() ? "A" : "A+B";
    ASSERT_EQ(Outcome(math::NewUniversalDecimal(BigInt(x + y), 18, sumSymbols)),
              Outcome(dc.Add(a, b)))
        << "a=" << x << " b=" << y;
  }
}

// s = (2^j + 1)·2^(j−1) squares to a value whose bits below its first 2j lie exactly halfway:
// the rounding of the square at the precision of s is a tie.
BigInt TieSquareRoot(OperandSource& source) {
  const auto j = static_cast<mp_bitcnt_t>(32 + source.Below(97));
  return (Pow2Ref(j) + 1) << (j - 1);
}

TEST(FastPathDifferentialTest, SqrtPriceX96ToPriceMatchesMpfr) {
  OperandSource source(DiffSeed(1205));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt s = source.Below(8) == 0 ? TieSquareRoot(source) : abs(Operand(source));
    const std::string expected = math::SqrtPriceX96ToPriceGmp(s).HexText();
    ASSERT_EQ(expected, math::SqrtPriceX96ToPriceCached(s).HexText()) << "sqrtPriceX96=" << s;
    if (const auto fixed = platform::Uint256FromBigInt(s)) {
      ASSERT_EQ(expected, math::SqrtPriceX96ToPriceOptimized(*fixed).HexText())
          << "sqrtPriceX96=" << s;
    }
  }
}

TEST(FastPathDifferentialTest, PriceToSqrtPriceX96MatchesMpfr) {
  OperandSource source(DiffSeed(1206));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    // Precisions below, at and above 193 bits and beyond the inline floats' 512.
    static constexpr mpfr_prec_t kPrecisions[] = {53, 64, 192, 193, 194, 300, 512, 513};
    const mpfr_prec_t precision = kPrecisions[source.Below(std::size(kPrecisions))];
    const BigInt mantissa = Operand(source);
    WideFloat price = WideFloat::FromIntAtPrecision(mantissa, precision);
    // Scaled by 2^-k so that prices well below one and roots near integers both occur.
    price.QuoAssign(WideFloat::FromInt(Pow2Ref(source.Below(400))));
    ASSERT_EQ(ToString(math::PriceToSqrtPriceX96Gmp(price)),
              ToString(math::PriceToSqrtPriceX96Cached(price)))
        << "price=" << price.HexText();
  }
}

// A 512-bit value of at least 2^510: squares of 256-bit roots and their neighbours (the
// remainder's sign and zero decide the correction and the rounding), the ends of the range,
// and limbs all ones or zeros, whose partial remainders reach their bounds.
BigInt NormalizedSquareOperand(OperandSource& source) {
  const BigInt low = Pow2Ref(510);
  const BigInt top = Pow2Ref(512);
  BigInt x;
  switch (source.Below(4)) {
    case 0: {
      BigInt root = Ref(source.Any()) | Pow2Ref(255);
      if (source.Below(4) == 0) root = Pow2Ref(256) - 1 - static_cast<long>(source.Below(3));
      x = root * root + static_cast<long>(source.Below(5)) - 2;
      if (source.Below(2) == 0) x += 2 * root;  // (root + 1)² − 1 and its neighbours
      break;
    }
    case 1:
      x = source.Below(2) == 0 ? BigInt(low + static_cast<long>(source.Below(3)))
                               : BigInt(top - 1 - static_cast<long>(source.Below(3)));
      break;
    default:
      x = (Ref(source.Limbs()) << 256) + Ref(source.Limbs());
  }
  if (x < low) x += low;
  if (x >= top) x = top - 1;
  return x;
}

TEST(FastPathDifferentialTest, SquareRootOf512BitsMatchesGmp) {
  OperandSource source(DiffSeed(1213));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt x = NormalizedSquareOperand(source);
    platform::U512 fixed;
    mpz_export(fixed.limb.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, x.get_mpz_t());
    BigInt root;
    BigInt remainder;
    mpz_sqrtrem(root.get_mpz_t(), remainder.get_mpz_t(), x.get_mpz_t());
    const platform::SqrtRem512Result got = platform::SqrtRemNormalized512(fixed);
    ASSERT_EQ(ToString(root), ToString(platform::ToBigInt(got.root))) << "x=" << x;
    ASSERT_EQ(sgn(remainder) != 0, got.inexact) << "x=" << x;
  }
}

// Prices whose root price is an integer or one off it, (a² + δ)·2^(2t − 192) at precisions
// that hold a² + δ, so that the root's bits below the precision are all zeros or all ones;
// and any price at the widest precisions of the fixed-width root, where one or two bits
// below the precision and the remainder decide the rounding.
TEST(FastPathDifferentialTest, PriceToSqrtPriceX96OfSquaresMatchesMpfr) {
  OperandSource source(DiffSeed(1214));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    static constexpr mpfr_prec_t kPrecisions[] = {53, 64, 128, 192, 193, 253, 254, 255, 256};
    const mpfr_prec_t precision = kPrecisions[source.Below(std::size(kPrecisions))];
    const BigInt a = Ref(source.Sized()) >> static_cast<mp_bitcnt_t>(256 - precision / 2);
    const BigInt square =
        source.Below(3) == 0 ? Ref(source.Any()) : a * a + static_cast<long>(source.Below(3)) - 1;
    WideFloat price = WideFloat::FromIntAtPrecision(square, precision);
    const auto t = static_cast<long>(source.Below(300)) - 150;
    const long scale = 2 * t - 192 + static_cast<long>(source.Below(4) == 0);
    const WideFloat power =
        WideFloat::FromInt(Pow2Ref(static_cast<unsigned long>(std::abs(scale))));
    if (scale < 0) {
      price.QuoAssign(power);
    } else {
      price.MulAssign(power);
    }
    ASSERT_EQ(ToString(math::PriceToSqrtPriceX96Gmp(price)),
              ToString(math::PriceToSqrtPriceX96Cached(price)))
        << "price=" << price.HexText();
    if (const auto fixed = math::PriceToSqrtPriceX96OptimizedChecked(price)) {
      ASSERT_EQ(ToString(math::PriceToSqrtPriceX96Gmp(price)), ToString(platform::ToBigInt(*fixed)))
          << "price=" << price.HexText();
    }
  }
}

TEST(FastPathDifferentialTest, BalancerMatchesMpfr) {
  OperandSource source(DiffSeed(1207));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = PositiveOperand(source);
    const BigInt reserveIn = PositiveOperand(source);
    const BigInt reserveOut = PositiveOperand(source);
    const double feeFactor = static_cast<double>(source.Below(10001)) / 10000.0;
    ASSERT_EQ(math::detail::BalancerAmountOutGmp(in, reserveIn, reserveOut, feeFactor),
              math::detail::BalancerAmountOut(in, reserveIn, reserveOut, feeFactor))
        << "amountIn=" << in << " reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " feeFactor=" << feeFactor;
  }
}

// Amounts and reserves below 2^64, where the weighted quote rounds its floats by hand: around
// 2^63 and 2^64, powers of two (exact sums and ratios, whose roundings fall on ties), a few
// units, and any width; fee factors of every fee, one, and doubles of any size.
BigInt WeightedOperand(OperandSource& source) {
  switch (source.Below(4)) {
    case 0:
      return Pow2Ref(63 + source.Below(2)) + static_cast<long>(source.Below(5)) - 2;
    case 1:
      return Pow2Ref(source.Below(64)) + static_cast<long>(source.Below(3));
    case 2:
      return BigInt(static_cast<unsigned long>(source.Below(16) + 1));
    default:
      return Ref(source.Sized() >> 192) + 1;
  }
}

TEST(FastPathDifferentialTest, NarrowBalancerMatchesMpfr) {
  OperandSource source(DiffSeed(1215));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = WeightedOperand(source);
    const BigInt reserveIn = WeightedOperand(source);
    const BigInt reserveOut = WeightedOperand(source);
    double feeFactor = static_cast<double>(source.Below(10001)) / 10000.0;
    if (source.Below(4) == 0) {
      feeFactor = std::ldexp(static_cast<double>(source.Below(1ULL << 53) + 1),
                             static_cast<int>(source.Below(140)) - 120);
    }
    ASSERT_EQ(math::detail::BalancerAmountOutGmp(in, reserveIn, reserveOut, feeFactor),
              math::detail::BalancerAmountOut(in, reserveIn, reserveOut, feeFactor))
        << "amountIn=" << in << " reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " feeFactor=" << feeFactor;
  }
}

TEST(FastPathDifferentialTest, SwapImpactMatchesMpfr) {
  OperandSource source(DiffSeed(1208));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt in = PositiveOperand(source);
    const BigInt reserveIn = PositiveOperand(source);
    const BigInt reserveOut = PositiveOperand(source);
    // Outputs below, at and (for the general path) beyond the reserve.
    const BigInt out = source.Below(8) == 0 ? BigInt(reserveOut + source.Below(3))
                                            : BigInt(reserveOut / (source.Below(1000) + 1));
    const double expected = math::detail::ReserveRatioImpactGmp(reserveIn, reserveOut,
                                                                reserveIn + in, reserveOut - out);
    ASSERT_EQ(
        std::bit_cast<std::uint64_t>(expected),
        std::bit_cast<std::uint64_t>(math::detail::SwapImpact(in, reserveIn, reserveOut, out)))
        << "amountIn=" << in << " reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " amountOut=" << out;
  }
}

// Reserves for the ratio impact: powers of two and their neighbours, whose prices are exact
// or nearly so and whose difference then rounds on a tie or just beside one, reserves around
// 2^126, where the fixed-width impact stops taking them, and any size.
BigInt ImpactOperand(OperandSource& source) {
  switch (source.Below(4)) {
    case 0:
      return Pow2Ref(source.Below(130)) + static_cast<long>(source.Below(3));
    case 1:
      return Pow2Ref(126) + static_cast<long>(source.Below(5)) - 2;
    default:
      return PositiveOperand(source);
  }
}

TEST(FastPathDifferentialTest, ReserveRatioImpactMatchesMpfr) {
  OperandSource source(DiffSeed(1211));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    // Four independent reserves: the price may fall or rise by any factor, as a liquidity
    // change moves it.
    const BigInt reserveIn = ImpactOperand(source);
    const BigInt reserveOut = ImpactOperand(source);
    const BigInt newReserveIn = ImpactOperand(source);
    const BigInt newReserveOut = ImpactOperand(source);
    const double expected =
        math::detail::ReserveRatioImpactGmp(reserveIn, reserveOut, newReserveIn, newReserveOut);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(expected),
              std::bit_cast<std::uint64_t>(math::detail::ReserveRatioImpact(
                  reserveIn, reserveOut, newReserveIn, newReserveOut)))
        << "reserveIn=" << reserveIn << " reserveOut=" << reserveOut
        << " newReserveIn=" << newReserveIn << " newReserveOut=" << newReserveOut;
  }
}

// Zeros of either sign, infinities, NaN, negatives and exponents beyond MPFR's default range:
// the general paths must give them the same bits as the fast ones.
TEST(FastPathDifferentialTest, GeneralPathsAgreeOnSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A negative square-root price gives the price of its magnitude.
  const BigInt magnitudes[] = {BigInt(0), BigInt(1), BigInt("1934707034231810133795495838"),
                               BigInt(Pow2Ref(128) - 1)};
  for (const BigInt& s : magnitudes) {
    SCOPED_TRACE("sqrtPriceX96=-" + ToString(s));
    const WideFloat general = math::SqrtPriceX96ToPriceGmp(-s);
    const WideFloat fast = math::SqrtPriceX96ToPriceCached(s);
    EXPECT_EQ(general.HexText(), fast.HexText());
    EXPECT_EQ(general.Precision(), fast.Precision());
  }

  const std::string prices[] = {"nan",
                                "inf",
                                "-inf",
                                "0x0p+0",
                                "-0x0p+0",
                                "-0x4p+0",
                                "0x1p-193",
                                "0x1p-192",
                                "0x1.8p+1073741700",
                                "0x1p-1073741900"};
  for (const std::string& text : prices) {
    SCOPED_TRACE("price=" + text);
    const auto price = WideFloat::FromHexText(text, 300);
    ASSERT_TRUE(price.has_value());
    // On a thread of its own, so that the general path widens the exponent range itself.
    BigInt general;
    std::thread([&] { general = math::PriceToSqrtPriceX96Gmp(*price); }).join();
    // Roots of half a billion bits: compared, never printed.
    const BigInt fast = math::PriceToSqrtPriceX96Cached(*price);
    EXPECT_TRUE(general == fast) << "bit lengths " << platform::BitLength(general) << " and "
                                 << platform::BitLength(fast);
  }

  const double feeFactors[] = {0.0, -0.0, -0.5, inf, -inf, nan, 5e-324, 1.7976931348623157e308};
  const BigInt amounts[] = {BigInt(1), BigInt(Pow2Ref(64) - 1), BigInt(Pow2Ref(300) + 1)};
  for (const double feeFactor : feeFactors) {
    for (const BigInt& amount : amounts) {
      SCOPED_TRACE("feeFactor=" + std::to_string(feeFactor) + " amount=" + ToString(amount));
      EXPECT_EQ(math::detail::BalancerAmountOutGmp(amount, amount + 7, amount, feeFactor),
                math::detail::BalancerAmountOut(amount, amount + 7, amount, feeFactor));
    }
  }

  // The reserve out after the trade may be empty or overdrawn.
  struct Reserves {
    long in;
    long out;
    long newIn;
    long newOut;
  };
  const Reserves reserves[] = {{10, 20, 11, 0}, {10, 20, 11, -3}, {1, 1, 2, -1}, {7, 7, 7, 7}};
  for (const Reserves& r : reserves) {
    SCOPED_TRACE(std::to_string(r.in) + " " + std::to_string(r.out) + " -> " +
                 std::to_string(r.newIn) + " " + std::to_string(r.newOut));
    const BigInt in(r.in);
    const BigInt out(r.out);
    const BigInt newIn(r.newIn);
    const BigInt newOut(r.newOut);
    EXPECT_EQ(
        std::bit_cast<std::uint64_t>(math::detail::ReserveRatioImpactGmp(in, out, newIn, newOut)),
        std::bit_cast<std::uint64_t>(math::detail::ReserveRatioImpact(in, out, newIn, newOut)));
  }
}

TEST(FastPathDifferentialTest, TruncatedIntMatchesMpfr) {
  OperandSource source(DiffSeed(1209));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const auto precision = static_cast<mpfr_prec_t>(2 + source.Below(600));
    const BigInt mantissa = source.Below(2) == 0 ? Operand(source) : BigInt(-Operand(source));
    WideFloat f = WideFloat::FromIntAtPrecision(mantissa, precision);
    // Scaled by 2^±k: integer parts of none, some and all of the mantissa's limbs.
    const mp_bitcnt_t k = source.Below(700);
    if (source.Below(2) == 0) {
      f.MulAssign(WideFloat::FromInt(Pow2Ref(k)));
    } else {
      f.QuoAssign(WideFloat::FromInt(Pow2Ref(k)));
    }
    ASSERT_EQ(f.ToBigInt(), platform::TruncatedInt(f.get())) << "f=" << f.HexText();
  }
}

TEST(FastPathDifferentialTest, SquareRootTieRoundsToEven) {
  // (2^32 + 1)·2^31 squared is 2^126 + 2^95 + 2^62: at 64 bits the 2^62 is half a unit of
  // the last place, and the tie goes to the even neighbour 2^126 + 2^95.
  const BigInt s = (Pow2Ref(32) + 1) << 31;
  EXPECT_EQ(math::SqrtPriceX96ToPriceCached(s).HexText(), "0x1.00000002p-66");
}

// A float operand of the fixed-width steps and of their hand-over to MPFR: precisions around
// the one- and two-limb widths and the widest fixed one (126), mantissas all ones, powers of
// two and their neighbours (whose sums and differences round on ties or beside them), any
// bits, and zero; exponents small, far apart and at the edge of the range those steps take.
struct FloatOperand {
  WideFloat value;
  std::string text;
};

FloatOperand FloatOf(OperandSource& source, const FloatOperand* other) {
  static constexpr mpfr_prec_t kPrecisions[] = {2,   24,  53,  54,  63,  64,  65,
                                                100, 125, 126, 127, 128, 129, 256};
  const mpfr_prec_t precision = kPrecisions[source.Below(std::size(kPrecisions))];
  const auto bits = static_cast<mp_bitcnt_t>(precision);
  BigInt mantissa;
  switch (source.Below(6)) {
    case 0:
      mantissa = Pow2Ref(bits) - 1;
      break;
    case 1:
      mantissa = Pow2Ref(bits - 1) + static_cast<long>(source.Below(2));
      break;
    case 2:
      mantissa = BigInt(static_cast<unsigned long>(source.Below(1'000'000)));
      break;
    default:
      mantissa = Ref(source.Any()) >> static_cast<mp_bitcnt_t>(source.Below(256));
  }
  // The exponent of the value's leading bit.
  long leading = static_cast<long>(source.Below(600)) - 300;
  if (other != nullptr) {
    // Beside the other operand: the same exponent, a limb or a mantissa apart, or very far.
    static constexpr long kOffsets[] = {0, 1, 2, 52, 53, 63, 64, 126, 127, 128, 200, 1L << 40};
    const long offset = kOffsets[source.Below(std::size(kOffsets))];
    leading = other->value.Exponent().value_or(0) + (source.Below(2) == 0 ? offset : -offset);
  }
  if (source.Below(8) == 0) {
    // At the edge of the exponents of the fixed-width steps (±2^60) and just past it.
    leading =
        (source.Below(2) == 0 ? 1 : -1) * ((1L << 60) + static_cast<long>(source.Below(5)) - 2);
  }
  const long exponent = leading - static_cast<long>(mpz_sizeinbase(mantissa.get_mpz_t(), 2));
  const bool negative = source.Below(2) == 0;
  const std::string text = std::string(negative ? "-" : "") + "0x" + mantissa.get_str(16) + "p" +
                           (exponent < 0 ? "-" : "+") + std::to_string(std::labs(exponent));
  auto value = WideFloat::FromHexText(text, precision);
  EXPECT_TRUE(value.has_value()) << text;
  return {value ? std::move(*value) : WideFloat(), text};
}

// The same float, or the same NaN: MPFR's equality apart from the sign of a zero.
bool SameFloat(mpfr_srcptr a, mpfr_srcptr b) {
  if (mpfr_nan_p(a) != 0 || mpfr_nan_p(b) != 0) return mpfr_nan_p(a) != 0 && mpfr_nan_p(b) != 0;
  return mpfr_get_prec(a) == mpfr_get_prec(b) && mpfr_equal_p(a, b) != 0 &&
         mpfr_signbit(a) == mpfr_signbit(b);
}

std::string HexOf(mpfr_srcptr f) {
  char* raw = nullptr;
  mpfr_asprintf(&raw, "%Ra (%ld bits)", f, static_cast<long>(mpfr_get_prec(f)));
  std::string s(raw);
  mpfr_free_str(raw);
  return s;
}

TEST(FastPathDifferentialTest, WideFloatStepsMatchMpfr) {
  OperandSource source(DiffSeed(1216));
  using Fresh = WideFloat (*)(const WideFloat&, const WideFloat&);
  using InPlace = void (WideFloat::*)(const WideFloat&);
  using Reference = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  struct Step {
    const char* name;
    Fresh fresh;
    InPlace inPlace;
    Reference reference;
  };
  static const Step kSteps[] = {
      {"add", WideFloat::Add, &WideFloat::AddAssign, mpfr_add},
      {"sub", WideFloat::Sub, &WideFloat::SubAssign, mpfr_sub},
      {"quo", WideFloat::Quo, &WideFloat::QuoAssign, mpfr_div},
  };
  const auto expectDouble = [](const WideFloat& f) {
    const double want = mpfr_get_d(f.get(), MPFR_RNDN);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(f.ToDouble()))
        << "double of " << HexOf(f.get());
  };
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const FloatOperand x = FloatOf(source, nullptr);
    const FloatOperand y = source.Below(8) == 0 ? x : FloatOf(source, &x);
    SCOPED_TRACE("x=" + x.text + " at " + std::to_string(x.value.Precision()) +
                 " bits, y=" + y.text + " at " + std::to_string(y.value.Precision()) + " bits");
    expectDouble(x.value);
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.name);
      const WideFloat fresh = step.fresh(x.value, y.value);
      PlainFloat wantFresh(std::max(x.value.Precision(), y.value.Precision()));
      step.reference(wantFresh.get(), x.value.get(), y.value.get(), MPFR_RNDN);
      ASSERT_TRUE(SameFloat(wantFresh.get(), fresh.get()))
          << HexOf(wantFresh.get()) << " vs " << HexOf(fresh.get());
      expectDouble(fresh);
      WideFloat inPlace = x.value;
      (inPlace.*step.inPlace)(y.value);
      PlainFloat wantInPlace(x.value.Precision());
      step.reference(wantInPlace.get(), x.value.get(), y.value.get(), MPFR_RNDN);
      ASSERT_TRUE(SameFloat(wantInPlace.get(), inPlace.get()))
          << HexOf(wantInPlace.get()) << " vs " << HexOf(inPlace.get());
    }
  }
}

TEST(FastPathDifferentialTest, WideFloatFromIntMatchesMpfr) {
  OperandSource source(DiffSeed(1217));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    const BigInt magnitude = source.Below(4) == 0 ? BigInt(Pow2Ref(source.Below(130)) - 1)
                                                  : BigInt(abs(Operand(source)));
    const BigInt value = source.Below(2) == 0 ? magnitude : BigInt(-magnitude);
    const WideFloat got = WideFloat::FromInt(value);
    PlainFloat want(
        std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(mpz_sizeinbase(value.get_mpz_t(), 2))));
    mpfr_set_z(want.get(), value.get_mpz_t(), MPFR_RNDN);
    ASSERT_TRUE(SameFloat(want.get(), got.get())) << "n=" << value << ": " << HexOf(got.get());
  }
}

// Limbs of up to 512 bits whose top 128 bits hold a rounding tie or its neighbours, with the
// bits below them all zeros but one in the lowest limb (the only sign that the value lies
// above the tie), zeros, all ones and any bits, at precisions around the fixed-width widths.
TEST(FastPathDifferentialTest, WideFloatFromLimbsMatchesMpfr) {
  OperandSource source(DiffSeed(1218));
  for (long i = 0, n = DiffCount(kCiCount); i < n; ++i) {
    static constexpr mpfr_prec_t kPrecisions[] = {2, 53, 63, 64, 65, 100, 125, 126, 127, 200};
    const mpfr_prec_t precision = kPrecisions[source.Below(std::size(kPrecisions))];
    std::array<std::uint64_t, 8> limbs{};
    const U256 low = source.Any();
    const U256 high = source.Any();
    std::copy(low.limb.begin(), low.limb.end(), limbs.begin());
    std::copy(high.limb.begin(), high.limb.end(), limbs.begin() + 4);
    const std::size_t used = 1 + source.Below(limbs.size());
    if (source.Below(4) == 0 && used >= 3 && precision < 128) {
      // A tie at `precision` bits below the top limb's leading bit, and maybe one bit far
      // below.
      const auto top = static_cast<unsigned>(63 - std::countl_zero(limbs[used - 1] | 1U));
      std::fill(limbs.begin(), limbs.begin() + static_cast<long>(used) - 1, 0);
      limbs[used - 1] = std::uint64_t{1} << top;
      const long half = static_cast<long>(top) + 64 * static_cast<long>(used - 1) - precision;
      const auto setBit = [&limbs](long bit) {
        limbs[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
      };
      setBit(half);
      if (source.Below(2) == 0) setBit(half + 1);  // an odd last place: the tie goes up
      limbs[0] |= source.Below(2);
    }
    const std::span<const std::uint64_t> span(limbs.data(), used);
    const long exp2 = static_cast<long>(source.Below(800)) - 400;
    const WideFloat got = WideFloat::FromLimbsTimesPow2(span, exp2, precision);
    BigInt integer;
    mpz_import(integer.get_mpz_t(), used, -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    PlainFloat want(precision);
    mpfr_set_z_2exp(want.get(), integer.get_mpz_t(), exp2, MPFR_RNDN);
    ASSERT_TRUE(SameFloat(want.get(), got.get()))
        << "limbs=" << integer << " exp2=" << exp2 << " at " << precision << ": "
        << HexOf(got.get());
  }
}

}  // namespace
}  // namespace arbmath
