#include "pkg/math/exchange_math.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "internal/platform/binary_float.hpp"
#include "internal/platform/checked_steps.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/plain_float.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/cached_functions.hpp"

namespace arbmath::math {

using platform::BinaryFloat;
using platform::BitLength;
using platform::Errorf;
using platform::FloorDiv;
using platform::InlineFloat;
using platform::PlainFloat;
using platform::RoundedQuotient;
using platform::RoundToBits;
using platform::ToString;
using platform::U128;
using platform::U128IfFits;
using platform::U256;
using platform::U256IfFits;
using platform::WideFloat;

namespace {

// Whole-input fee denominators: ten-thousandths and millionths.
constexpr long kBasisPoints = FeeDenominator(FeeUnit::kTenThousandths);
constexpr long kMillionths = FeeDenominator(FeeUnit::kMillionths);

// Amounts below 2^113 times a fee factor of at most 10000 (< 2^14), and the sum of two such,
// stay below 2^128.
constexpr unsigned kNarrowQuoteBits = 113;
// Amounts below 2^108 times a fee factor of at most 10^6 (< 2^20) stay below 2^128.
constexpr unsigned kNarrowConcentratedBits = 108;

// Fees above the whole input would make the fee factor negative and every formula
// meaningless, so they are refused rather than priced. The test is in line at each quote; the
// message is built out of line.
bool FeeExceeds(std::uint32_t fee, long whole) noexcept {
  return static_cast<long>(fee) > whole;
}
[[gnu::cold]] Error FeeError(std::uint32_t fee, long whole) {
  return Errorf("fee {} exceeds {}", fee, whole);
}

// floor(in·(10000 − fee) ÷ 10000) for an input below 2^113 and a fee of at most 10000.
U128 NarrowConstantSumOut(U128 in, std::uint32_t fee) noexcept {
  const U128 product = in * static_cast<std::uint64_t>(kBasisPoints - fee);
  return platform::DivMod128({0, product}, kBasisPoints).quotient;
}

// A pool cannot pay out more than it holds.
Result<BigInt> WithinReserve(BigInt amountOut, const BigInt& reserveOut) {
  if (amountOut > reserveOut) {
    return Errorf("insufficient reserve: output {} exceeds reserveOut {}", ToString(amountOut),
                  ToString(reserveOut));
  }
  return amountOut;
}

std::uint32_t OrDefault(std::uint32_t fee, std::uint32_t defaultFee) {
  return fee == 0 ? defaultFee : fee;
}

// (sqrtPriceX96 / 2^96)², both steps in place at the precision of wide(sqrtPriceX96).
WideFloat PriceFromSqrtPrice(const BigInt& sqrtPriceX96) {
  WideFloat price = WideFloat::FromInt(sqrtPriceX96);
  price.QuoAssign(WideFloat::FromInt(GetCachedQ96()));
  const WideFloat root = price;
  price.MulAssign(root);
  return price;
}

Result<double> ConcentratedPriceImpact(const BigInt* amountIn, const BigInt* sqrtPriceX96,
                                       const BigInt* liquidity) {
  if (amountIn == nullptr || sqrtPriceX96 == nullptr || liquidity == nullptr) {
    return Error("nil pointer encountered");
  }
  if (!detail::AllPositive(*amountIn, *sqrtPriceX96, *liquidity)) {
    return Error("invalid parameters");
  }
  // The whole input moves the price: this impact takes no fee.
  const BigInt delta = FloorDiv(*amountIn * GetCachedQ96(), *liquidity);
  const BigInt newSqrtPriceX96 = *sqrtPriceX96 + delta;
  const WideFloat priceBefore = PriceFromSqrtPrice(*sqrtPriceX96);
  const WideFloat priceAfter = PriceFromSqrtPrice(newSqrtPriceX96);
  // Below about 10^-18 the relative change of such a price says nothing reliable.
  const WideFloat minPrice = WideFloat::FromDouble(1e-18);
  if (priceBefore < minPrice) return Error("price too small for reliable calculation");
  WideFloat impact = WideFloat::Sub(priceAfter, priceBefore);
  impact.QuoAssign(priceBefore);
  return std::fabs(impact.ToDouble());
}

// The precision of WideFloat::FromInt(n).
mpfr_prec_t IntPrecision(mpz_srcptr n) noexcept {
  return std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(mpz_sizeinbase(n, 2)));
}

// numerator ÷ denominator rounded once at the precision of `quotient`, which is at least that
// of the numerator: the numerator is set exactly, and MPFR rounds the quotient once.
void IntQuotient(InlineFloat& quotient, mpz_srcptr numerator, mpz_srcptr denominator) noexcept {
  mpfr_set_z(quotient.get(), numerator, MPFR_RNDN);
  mpfr_div_z(quotient.get(), quotient.get(), denominator, MPFR_RNDN);
}

// The steps of detail::ReserveRatioImpactGmp at the same precisions on floats that allocate
// nothing; nullopt when a precision exceeds theirs.
std::optional<double> InlineRatioImpact(mpz_srcptr reserveIn, mpz_srcptr reserveOut,
                                        mpz_srcptr newReserveIn,
                                        mpz_srcptr newReserveOut) noexcept {
  const mpfr_prec_t before = std::max(IntPrecision(reserveIn), IntPrecision(reserveOut));
  const mpfr_prec_t after = std::max(IntPrecision(newReserveIn), IntPrecision(newReserveOut));
  const mpfr_prec_t widest = std::max(before, after);
  if (widest > InlineFloat::kMaxPrecision) return std::nullopt;
  InlineFloat priceBefore(before);
  IntQuotient(priceBefore, reserveOut, reserveIn);
  InlineFloat priceAfter(after);
  IntQuotient(priceAfter, newReserveOut, newReserveIn);
  InlineFloat impact(widest);
  mpfr_sub(impact.get(), priceBefore.get(), priceAfter.get(), MPFR_RNDN);
  mpfr_div(impact.get(), impact.get(), priceBefore.get(), MPFR_RNDN);
  return std::fabs(mpfr_get_d(impact.get(), MPFR_RNDN));
}

// The reserve-ratio impact on fixed-width integers, for reserves of 1 to 2^126 − 1: every
// float of InlineRatioImpact is there a mantissa of at most 128 bits and a power of two, each
// step rounded by hand as MPFR rounds it.
constexpr unsigned kFixedImpactBits = 126;

unsigned FloatPrecision(platform::U128 n) noexcept {
  return std::max(64U, BitLength(n));
}

// InlineRatioImpact for operands of 1 to 2^126 − 1; nullopt for others, and for prices so far
// apart that their difference needs more than 128 bits.
std::optional<double> FixedRatioImpact(U128 rIn, U128 rOut, U128 newIn, U128 newOut) noexcept {
  if (((rIn | rOut | newIn | newOut) >> kFixedImpactBits) != 0 || rIn == 0 || rOut == 0 ||
      newIn == 0 || newOut == 0) {
    return std::nullopt;
  }
  const unsigned before = std::max(FloatPrecision(rIn), FloatPrecision(rOut));
  const unsigned after = std::max(FloatPrecision(newIn), FloatPrecision(newOut));
  const unsigned widest = std::max(before, after);
  const BinaryFloat priceBefore = RoundedQuotient(rOut, rIn, before);
  const BinaryFloat priceAfter = RoundedQuotient(newOut, newIn, after);
  // The exact difference on the finer of the two exponents.
  const auto aligned = platform::Align(priceBefore, priceAfter, 128);
  if (!aligned) return std::nullopt;
  const U128 a = aligned->a;
  const U128 b = aligned->b;
  if (a == b) return 0.0;
  // Only the size of the impact is returned, and rounding to nearest is symmetric.
  const BinaryFloat difference = RoundToBits(a > b ? a - b : b - a, aligned->exponent, widest);
  BinaryFloat impact = RoundedQuotient(difference.mantissa, priceBefore.mantissa, widest);
  impact = RoundToBits(impact.mantissa,
                       impact.exponent + difference.exponent - priceBefore.exponent, 53);
  // Impacts of such reserves lie far inside the normal range; the general path takes any other.
  return platform::ExactNormalDouble(impact);
}

// The weighted output of detail::BalancerAmountOut for amounts and reserves below 2^64, where
// every float of its MPFR steps has 64 bits: each step on a mantissa of at most 128 bits and
// a power of two, rounded by hand as MPFR rounds it (to nearest, ties to even), the output
// truncated. nullopt for a fee factor that is not a positive normal double, and where an
// exact intermediate would need more than 128 bits (tiny fee-adjusted inputs or ratios).
constexpr unsigned kNarrowFloatBits = 64;

std::optional<U128> NarrowBalancerAmountOut(std::uint64_t amountIn, std::uint64_t reserveIn,
                                            std::uint64_t reserveOut, double feeFactor) noexcept {
  const auto factorBits = std::bit_cast<std::uint64_t>(feeFactor);
  const auto biasedExponent = static_cast<long>(factorBits >> 52);
  if (amountIn == 0 || reserveIn == 0 || !(feeFactor > 0) || biasedExponent == 0 ||
      biasedExponent == 0x7ff) {
    return std::nullopt;
  }
  const std::uint64_t factorMantissa =
      (factorBits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // amountIn · feeFactor, exact in 117 bits, rounded once.
  const BinaryFloat withFee =
      RoundToBits(U128{amountIn} * factorMantissa, biasedExponent - 1075, kNarrowFloatBits);
  // reserveIn + that, exact on the finer exponent, rounded once.
  const long sumExponent = std::min(0L, withFee.exponent);
  const auto reserveShift = static_cast<unsigned long>(-sumExponent);
  const auto feeShift = static_cast<unsigned long>(withFee.exponent - sumExponent);
  if (64 + reserveShift > 127 || BitLength(withFee.mantissa) + feeShift > 127) {
    return std::nullopt;
  }
  const BinaryFloat sum =
      RoundToBits((U128{reserveIn} << reserveShift) + (withFee.mantissa << feeShift), sumExponent,
                  kNarrowFloatBits);
  // reserveIn ÷ sum, below 1.
  BinaryFloat ratio = RoundedQuotient(reserveIn, sum.mantissa, kNarrowFloatBits);
  ratio.exponent -= sum.exponent;
  // 1 − ratio, exact on the ratio's exponent, rounded once.
  if (ratio.exponent >= 0 || ratio.exponent < -127) return std::nullopt;
  const U128 one = U128{1} << static_cast<unsigned>(-ratio.exponent);
  if (ratio.mantissa >= one) return U128{0};
  const BinaryFloat share = RoundToBits(one - ratio.mantissa, ratio.exponent, kNarrowFloatBits);
  // · reserveOut, exact in 128 bits, rounded once, then truncated.
  const BinaryFloat out =
      RoundToBits(share.mantissa * reserveOut, share.exponent, kNarrowFloatBits);
  if (out.exponent >= 0) return out.mantissa << static_cast<unsigned>(out.exponent);
  if (out.exponent <= -128) return U128{0};
  return out.mantissa >> static_cast<unsigned>(-out.exponent);
}

// The U256 and GMP paths of detail::ConstantProductAmountOut, out of line so that its narrow
// path keeps its values in registers.
[[gnu::noinline]] Result<BigInt> WideConstantProductAmountOut(const BigInt& amountIn,
                                                              const BigInt& reserveIn,
                                                              const BigInt& reserveOut,
                                                              std::uint32_t fee) {
  // Inputs below 2^240 keep the fee-adjusted input and the denominator below 2^255, and
  // MulDiv carries the 512-bit product: the same floor without a heap step.
  const auto in = U256IfFits(amountIn, 240);
  const auto rIn = U256IfFits(reserveIn, 240);
  const auto rOut = U256IfFits(reserveOut);
  if (in && rIn && rOut) {
    const U256 feeAdjustedIn = *in * static_cast<std::uint64_t>(kBasisPoints - fee);
    const U256 denominator = *rIn * static_cast<std::uint64_t>(kBasisPoints) + feeAdjustedIn;
    if (const auto out = platform::MulDiv(feeAdjustedIn, *rOut, denominator)) {
      return platform::ToBigIntResult(*out);
    }
  }
  return detail::ConstantProductAmountOutGmp(amountIn, reserveIn, reserveOut, fee);
}

}  // namespace

namespace detail {

bool AllPositive(const BigInt& a, const BigInt& b, const BigInt& c) noexcept {
  return sgn(a) > 0 && sgn(b) > 0 && sgn(c) > 0;
}

double SwapImpact(const BigInt& amountIn, const BigInt& reserveIn, const BigInt& reserveOut,
                  const BigInt& amountOut) {
  // Reserves below 2^126 take the integer divisions (the sum of two such fits 128 bits).
  const auto narrowIn = U128IfFits(amountIn, kFixedImpactBits);
  const auto narrowReserveIn = U128IfFits(reserveIn, kFixedImpactBits);
  const auto narrowReserveOut = U128IfFits(reserveOut, kFixedImpactBits);
  const auto narrowOut = U128IfFits(amountOut, kFixedImpactBits);
  if (narrowIn && narrowReserveIn && narrowReserveOut && narrowOut &&
      *narrowOut <= *narrowReserveOut) {
    const auto impact =
        FixedRatioImpact(*narrowReserveIn, *narrowReserveOut, *narrowReserveIn + *narrowIn,
                         *narrowReserveOut - *narrowOut);
    if (impact) return *impact;
  }
  // The new reserves in 256 bits, seen by MPFR in place: no integer is made.
  const auto in = U256IfFits(amountIn, 255);
  const auto rIn = U256IfFits(reserveIn, 255);
  const auto rOut = U256IfFits(reserveOut);
  const auto out = U256IfFits(amountOut);
  if (in && rIn && rOut && out && *out <= *rOut) {
    const U256 newIn = *rIn + *in;
    const U256 newOut = *rOut - *out;
    mpz_t newInView;
    mpz_t newOutView;
    const auto impact =
        InlineRatioImpact(reserveIn.get_mpz_t(), reserveOut.get_mpz_t(),
                          platform::AsMpz(newIn, newInView), platform::AsMpz(newOut, newOutView));
    if (impact) return *impact;
  }
  return ReserveRatioImpact(reserveIn, reserveOut, reserveIn + amountIn, reserveOut - amountOut);
}

Result<BigInt> ConstantProductAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                        const BigInt& reserveOut, std::uint32_t fee) {
  if (FeeExceeds(fee, kBasisPoints)) return FeeError(fee, kBasisPoints);
  const auto feeFactor = static_cast<std::uint64_t>(kBasisPoints - fee);
  // Inputs below 2^113 keep the fee-adjusted input and the denominator below 2^128: the
  // product in 256 bits and one 128-bit quotient, below reserveOut since the fee-adjusted
  // input is below the denominator (reserveIn > 0).
  const auto narrowIn = U128IfFits(amountIn, kNarrowQuoteBits);
  const auto narrowReserveIn = U128IfFits(reserveIn, kNarrowQuoteBits);
  const auto narrowReserveOut = U128IfFits(reserveOut);
  if (narrowIn && narrowReserveIn && narrowReserveOut) {
    const U128 feeAdjustedIn = *narrowIn * feeFactor;
    const U128 denominator = *narrowReserveIn * kBasisPoints + feeAdjustedIn;
    if (denominator > feeAdjustedIn) {
      const platform::U128Pair numerator = platform::MulFull128(feeAdjustedIn, *narrowReserveOut);
      return platform::ToBigIntResult(platform::DivMod128(numerator, denominator).quotient);
    }
  }
  return WideConstantProductAmountOut(amountIn, reserveIn, reserveOut, fee);
}

Result<BigInt> ConstantProductAmountOutGmp(const BigInt& amountIn, const BigInt& reserveIn,
                                           const BigInt& reserveOut, std::uint32_t fee) {
  if (FeeExceeds(fee, kBasisPoints)) return FeeError(fee, kBasisPoints);
  const long feeFactor = kBasisPoints - static_cast<long>(fee);
  const BigInt feeAdjustedIn = amountIn * feeFactor;
  const BigInt numerator = feeAdjustedIn * reserveOut;
  const BigInt denominator = reserveIn * kBasisPoints + feeAdjustedIn;
  // Rounded down, never up: the pool keeps the remainder, so the output stays below
  // reserveOut.
  return FloorDiv(numerator, denominator);
}

Result<BigInt> ConcentratedAmountOut(const BigInt& amountIn, const BigInt& sqrtPriceX96,
                                     const BigInt& liquidity, std::uint32_t fee) {
  if (!AllPositive(amountIn, sqrtPriceX96, liquidity)) return Error("invalid parameters");
  if (FeeExceeds(fee, kMillionths)) return FeeError(fee, kMillionths);
  // An input below 2^108 keeps its fee product below 2^128 (10^6 < 2^20); the step scaled by
  // 2^96 is a shift, and each quotient that fits 128 bits takes one or two digits.
  const auto narrowIn = U128IfFits(amountIn, kNarrowConcentratedBits);
  const auto narrowPrice = U128IfFits(sqrtPriceX96);
  const auto narrowLiquidity = U128IfFits(liquidity);
  if (narrowIn && narrowPrice && narrowLiquidity) {
    const U128 product = *narrowIn * static_cast<std::uint64_t>(kMillionths - fee);
    const U128 feeAdjustedIn = platform::DivMod128({0, product}, kMillionths).quotient;
    const platform::U128Pair scaled{feeAdjustedIn >> 32, feeAdjustedIn << 96};
    if (scaled.high < *narrowLiquidity) {
      const U128 delta = platform::DivMod128(scaled, *narrowLiquidity).quotient;
      const platform::U128Pair numerator = platform::MulFull128(*narrowLiquidity, delta);
      if (numerator.high < *narrowPrice) {
        return platform::ToBigIntResult(platform::DivMod128(numerator, *narrowPrice).quotient);
      }
    }
  }
  // An input below 2^236 keeps its fee product below 2^256; a quotient that overflows 256
  // bits hands the whole call to the general path.
  const auto in = U256IfFits(amountIn, 236);
  const auto price = U256IfFits(sqrtPriceX96);
  const auto l = U256IfFits(liquidity);
  if (in && price && l) {
    const U256 feeAdjustedIn = (*in * static_cast<std::uint64_t>(kMillionths - fee)) /
                               static_cast<std::uint64_t>(kMillionths);
    // The new price less the old one is the step itself.
    const auto delta = platform::MulDiv(feeAdjustedIn, U256(1) << 96, *l);
    const auto out = delta ? platform::MulDiv(*l, *delta, *price) : std::nullopt;
    if (out) return platform::ToBigIntResult(*out);
  }
  return ConcentratedAmountOutGmp(amountIn, sqrtPriceX96, liquidity, fee);
}

Result<BigInt> ConcentratedAmountOutGmp(const BigInt& amountIn, const BigInt& sqrtPriceX96,
                                        const BigInt& liquidity, std::uint32_t fee) {
  if (!AllPositive(amountIn, sqrtPriceX96, liquidity)) return Error("invalid parameters");
  if (FeeExceeds(fee, kMillionths)) return FeeError(fee, kMillionths);
  const BigInt feeAdjustedIn =
      FloorDiv(amountIn * (kMillionths - static_cast<long>(fee)), BigInt(kMillionths));
  // The product is taken before the division, and the quotient is rounded down before the
  // output uses it: the last unit of the output can be lost here.
  const BigInt delta = FloorDiv(feeAdjustedIn * GetCachedQ96(), liquidity);
  // A sale of the input token raises the square-root price.
  const BigInt newSqrtPriceX96 = sqrtPriceX96 + delta;
  const BigInt priceDiff = newSqrtPriceX96 - sqrtPriceX96;
  return FloorDiv(liquidity * priceDiff, sqrtPriceX96);
}

BigInt ConstantSumAmountOut(const BigInt& amountIn, std::uint32_t fee) {
  if (const auto in = U128IfFits(amountIn, kNarrowQuoteBits)) {
    return platform::ToBigInt(NarrowConstantSumOut(*in, fee));
  }
  if (const auto in = U256IfFits(amountIn, 240)) {
    return platform::ToBigInt((*in * static_cast<std::uint64_t>(kBasisPoints - fee)) /
                              static_cast<std::uint64_t>(kBasisPoints));
  }
  return ConstantSumAmountOutGmp(amountIn, fee);
}

BigInt ConstantSumAmountOutGmp(const BigInt& amountIn, std::uint32_t fee) {
  return FloorDiv(amountIn * (kBasisPoints - static_cast<long>(fee)), BigInt(kBasisPoints));
}

Result<BigInt> ConstantSumPayout(const BigInt& amountIn, const BigInt& reserveOut,
                                 std::uint32_t fee) {
  if (const auto in = U128IfFits(amountIn, kNarrowQuoteBits)) {
    const U128 out = NarrowConstantSumOut(*in, fee);
    // A positive reserve beyond 128 bits pays any such output.
    const auto reserve = U128IfFits(reserveOut);
    if (reserve ? out <= *reserve : sgn(reserveOut) > 0) return platform::ToBigIntResult(out);
  }
  return WithinReserve(ConstantSumAmountOut(amountIn, fee), reserveOut);
}

Result<BigInt> ConstantSumPayoutGmp(const BigInt& amountIn, const BigInt& reserveOut,
                                    std::uint32_t fee) {
  return WithinReserve(ConstantSumAmountOutGmp(amountIn, fee), reserveOut);
}

BigInt BalancerAmountOut(const BigInt& amountIn, const BigInt& reserveIn, const BigInt& reserveOut,
                         double feeFactor) {
  const auto in = U128IfFits(amountIn, kNarrowFloatBits);
  const auto rIn = U128IfFits(reserveIn, kNarrowFloatBits);
  const auto rOut = U128IfFits(reserveOut, kNarrowFloatBits);
  if (in && rIn && rOut) {
    const auto out =
        NarrowBalancerAmountOut(static_cast<std::uint64_t>(*in), static_cast<std::uint64_t>(*rIn),
                                static_cast<std::uint64_t>(*rOut), feeFactor);
    if (out) return platform::ToBigInt(*out);
  }
  // The same steps at the same precisions on floats that allocate nothing, while they fit.
  const mpfr_prec_t inPrecision = IntPrecision(amountIn.get_mpz_t());
  const mpfr_prec_t reservePrecision = IntPrecision(reserveIn.get_mpz_t());
  const mpfr_prec_t sumPrecision = std::max(inPrecision, reservePrecision);
  if (sumPrecision <= InlineFloat::kMaxPrecision) {
    InlineFloat amountInWithFee(inPrecision);
    mpfr_set_z(amountInWithFee.get(), amountIn.get_mpz_t(), MPFR_RNDN);
    mpfr_mul_d(amountInWithFee.get(), amountInWithFee.get(), feeFactor, MPFR_RNDN);
    InlineFloat reserveInFloat(reservePrecision);
    mpfr_set_z(reserveInFloat.get(), reserveIn.get_mpz_t(), MPFR_RNDN);
    InlineFloat result(sumPrecision);
    mpfr_add(result.get(), reserveInFloat.get(), amountInWithFee.get(), MPFR_RNDN);
    mpfr_div(result.get(), reserveInFloat.get(), result.get(), MPFR_RNDN);
    mpfr_ui_sub(result.get(), 1, result.get(), MPFR_RNDN);
    mpfr_mul_z(result.get(), result.get(), reserveOut.get_mpz_t(), MPFR_RNDN);
    // With equal weights the weight exponent is 1: no power is taken.
    return platform::TruncatedInt(result.get());
  }
  return BalancerAmountOutGmp(amountIn, reserveIn, reserveOut, feeFactor);
}

BigInt BalancerAmountOutGmp(const BigInt& amountIn, const BigInt& reserveIn,
                            const BigInt& reserveOut, double feeFactor) {
  // MPFR's steps alone, each into a float of the precision the WideFloat rules give it: the
  // integers exact, a fresh sum or quotient at the wider operand's precision, a step in place
  // at its target's.
  PlainFloat amountInWithFee(amountIn);
  PlainFloat fee(53);
  mpfr_set_d(fee.get(), feeFactor, MPFR_RNDN);  // exact
  mpfr_mul(amountInWithFee.get(), amountInWithFee.get(), fee.get(), MPFR_RNDN);
  const PlainFloat reserveInFloat(reserveIn);
  const PlainFloat reserveOutFloat(reserveOut);
  const mpfr_prec_t sumPrecision =
      std::max(reserveInFloat.Precision(), amountInWithFee.Precision());
  PlainFloat denominator(sumPrecision);
  mpfr_add(denominator.get(), reserveInFloat.get(), amountInWithFee.get(), MPFR_RNDN);
  PlainFloat ratio(sumPrecision);
  mpfr_div(ratio.get(), reserveInFloat.get(), denominator.get(), MPFR_RNDN);
  // 1 − ratio at the ratio's precision: the exact 64-bit 1 is no wider.
  PlainFloat result(sumPrecision);
  mpfr_ui_sub(result.get(), 1, ratio.get(), MPFR_RNDN);
  // With equal weights the weight exponent is 1: no power is taken.
  mpfr_mul(result.get(), result.get(), reserveOutFloat.get(), MPFR_RNDN);
  return result.ToBigInt();
}

double ReserveRatioImpact(const BigInt& reserveIn, const BigInt& reserveOut,
                          const BigInt& newReserveIn, const BigInt& newReserveOut) {
  const auto rIn = U128IfFits(reserveIn, kFixedImpactBits);
  const auto rOut = U128IfFits(reserveOut, kFixedImpactBits);
  const auto newIn = U128IfFits(newReserveIn, kFixedImpactBits);
  const auto newOut = U128IfFits(newReserveOut, kFixedImpactBits);
  if (rIn && rOut && newIn && newOut) {
    if (const auto fixed = FixedRatioImpact(*rIn, *rOut, *newIn, *newOut)) return *fixed;
  }
  const auto impact = InlineRatioImpact(reserveIn.get_mpz_t(), reserveOut.get_mpz_t(),
                                        newReserveIn.get_mpz_t(), newReserveOut.get_mpz_t());
  if (impact) return *impact;
  return ReserveRatioImpactGmp(reserveIn, reserveOut, newReserveIn, newReserveOut);
}

double ReserveRatioImpactGmp(const BigInt& reserveIn, const BigInt& reserveOut,
                             const BigInt& newReserveIn, const BigInt& newReserveOut) {
  // MPFR's steps alone, at the precisions of the WideFloat rules: each price at the wider of
  // its two exact reserves, their difference at the wider price's, divided in place.
  const PlainFloat in(reserveIn);
  const PlainFloat out(reserveOut);
  PlainFloat priceBefore(std::max(in.Precision(), out.Precision()));
  mpfr_div(priceBefore.get(), out.get(), in.get(), MPFR_RNDN);
  const PlainFloat newIn(newReserveIn);
  const PlainFloat newOut(newReserveOut);
  PlainFloat priceAfter(std::max(newIn.Precision(), newOut.Precision()));
  mpfr_div(priceAfter.get(), newOut.get(), newIn.get(), MPFR_RNDN);
  PlainFloat impact(std::max(priceBefore.Precision(), priceAfter.Precision()));
  mpfr_sub(impact.get(), priceBefore.get(), priceAfter.get(), MPFR_RNDN);
  mpfr_div(impact.get(), impact.get(), priceBefore.get(), MPFR_RNDN);
  return std::fabs(mpfr_get_d(impact.get(), MPFR_RNDN));
}

}  // namespace detail

// ---------------------------------------------------------------- constant product

Result<BigInt> UniswapV2Math::CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                 const BigInt& reserveOut,
                                                 std::uint32_t fee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) {
    return Errorf("invalid amounts: amountIn={}, reserveIn={}, reserveOut={}", ToString(amountIn),
                  ToString(reserveIn), ToString(reserveOut));
  }
  return detail::ConstantProductAmountOut(amountIn, reserveIn, reserveOut,
                                          OrDefault(fee, DefaultFee(Calculator::kUniswapV2Math)));
}

Result<double> UniswapV2Math::CalculatePriceImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                                   const BigInt* reserveOut) const {
  return detail::ReserveSwapImpact(amountIn, reserveIn, reserveOut,
                                   [this](const BigInt& a, const BigInt& in, const BigInt& out) {
                                     return CalculateAmountOut(
                                         a, in, out, DefaultFee(Calculator::kUniswapV2Math));
                                   });
}

Result<double> UniswapV2Math::CalculateSlippage(const BigInt& expectedOut,
                                                const BigInt& actualOut) const {
  if (sgn(expectedOut) <= 0 || sgn(actualOut) <= 0) return Error("invalid amounts");
  const WideFloat expected = WideFloat::FromInt(expectedOut);
  const WideFloat difference = WideFloat::Sub(expected, WideFloat::FromInt(actualOut));
  const WideFloat slippage = WideFloat::Quo(difference, expected);
  // A better fill than expected counts as slippage too: only the size of the miss matters.
  return std::fabs(slippage.ToDouble());
}

// ---------------------------------------------------------------- concentrated liquidity

template <Calculator Family>
Result<BigInt> ConcentratedLiquidityMath<Family>::CalculateAmountOut(const BigInt& amountIn,
                                                                     const BigInt& sqrtPriceX96,
                                                                     const BigInt& liquidity,
                                                                     std::uint32_t fee) const {
  return detail::ConcentratedAmountOut(amountIn, sqrtPriceX96, liquidity,
                                       OrDefault(fee, DefaultFee(Family)));
}

template <Calculator Family>
Result<double> ConcentratedLiquidityMath<Family>::CalculatePriceImpact(
    const BigInt* amountIn, const BigInt* sqrtPriceX96, const BigInt* liquidity) const {
  return ConcentratedPriceImpact(amountIn, sqrtPriceX96, liquidity);
}

template class ConcentratedLiquidityMath<Calculator::kUniswapV3Math>;
template class ConcentratedLiquidityMath<Calculator::kKyberMath>;

// ---------------------------------------------------------------- stable swap
//
// The two-coin stable-swap invariant, with n = 2 coins of balances x and y, amplification A
// and Ann = A·n^n:
//
//   Ann·(x + y) + D = Ann·D + D^(n+1) / (n^n·x·y)                                   (1)
//
// It blends the constant sum x + y = D (weight Ann) with the constant product
// x·y = (D/n)^n, so D lies between 2·√(x·y) and x + y, and equals x + y when x = y.

namespace {

constexpr long kCoins = 2;

long AnnOf(long amplification) {
  return amplification * kCoins * kCoins;
}

BigInt AbsDiff(const BigInt& a, const BigInt& b) {
  return a > b ? BigInt(a - b) : BigInt(b - a);
}

// Whether (1) has its left side at least its right side at balances x and y, computed
// exactly after multiplying by 4·x·y > 0:
//   4·x·y·(Ann·(x + y) + D − Ann·D) ≥ D³.
// For fixed x and D the difference of the two sides is negative below the positive root y*
// and positive above it, so this holds exactly for y ≥ y*.
bool InvariantHolds(const BigInt& x, const BigInt& y, const BigInt& d, const BigInt& dCubed,
                    long ann) {
  const BigInt lhs = 4 * x * y * (ann * (x + y) + d - ann * d);
  return lhs >= dCubed;
}

// D with a note of whether its iteration converged within the 10 passes.
struct Invariant {
  BigInt d;
  bool converged = false;
};

Result<Invariant> NewtonD(const BigInt& balance0, const BigInt& balance1, long amplification) {
  if (sgn(balance0) <= 0 || sgn(balance1) <= 0 || amplification <= 0) {
    return Errorf("stable-swap invariant needs positive balances: {}, {}", ToString(balance0),
                  ToString(balance1));
  }
  const long ann = AnnOf(amplification);
  const BigInt sum = balance0 + balance1;
  // f(D) = D_P + (Ann − 1)·D − Ann·S with D_P = D^(n+1) / (n^n·x·y) is (1) rearranged; it
  // is convex and f(S) ≥ 0 (since S² ≥ 4·x·y), so Newton's steps from D = S fall towards
  // the root from above.
  BigInt d = sum;
  for (int pass = 0; pass < 10; ++pass) {
    // D_P built one coin at a time, D·D/(n·x) then ·D/(n·y), as integer divisions.
    BigInt dP = d;
    dP = FloorDiv(dP * d, balance0 * kCoins);
    dP = FloorDiv(dP * d, balance1 * kCoins);
    // D − f(D)/f'(D) with f'(D) = (Ann − 1) + (n + 1)·D_P/D, multiplied through by D.
    const BigInt numerator = (ann * sum + dP * kCoins) * d;
    const BigInt denominator = (ann - 1) * d + (kCoins + 1) * dP;
    if (sgn(denominator) <= 0) {
      return Errorf("stable-swap invariant iteration left its domain at D={}", ToString(d));
    }
    BigInt next = FloorDiv(numerator, denominator);
    // A pass that would move D by at most 1 has converged: keep the value before it.
    if (AbsDiff(next, d) <= 1) return Invariant{std::move(d), true};
    d = std::move(next);
  }
  // Very unbalanced pools need more passes; D is then still above the root.
  return Invariant{std::move(d), false};
}

// The same steps on fixed-width integers. Balances and input below 2^125 and Ann below 2^43
// keep the balances x and y and the invariant D below 2^126, in 128 bits, and every product
// the steps take within 256 bits (512 in the settling test); the quotients of the
// iterations are checked as they go. A step that would leave these widths, and any error,
// hands the whole quote to the GMP steps above, which give the same result or the error.
constexpr unsigned kFixedStableSwapBits = 125;
constexpr long kFixedStableSwapMaxAmplification = 1L << 40;
constexpr unsigned kFixedBalanceBits = 126;

using platform::FromU128;
using platform::U512;

template <class Int>
bool WithinOne(const Int& a, const Int& b) noexcept {
  return (a > b ? a - b : b - a) <= 1;
}

// A balance-sized value: below 2^126.
bool FitsBalance(const U256& v) noexcept {
  return (v.limb[1] >> (kFixedBalanceBits - 64) | v.limb[2] | v.limb[3]) == 0;
}

struct FixedInvariant {
  U128 d = 0;
  bool converged = false;
};

// NewtonD on positive balances below 2^125; nullopt also when D leaves 126 bits.
std::optional<FixedInvariant> FixedNewtonD(U256 balance0, U256 balance1, U256 ann) noexcept {
  const U256 sum = balance0 + balance1;
  const U256 annSum = ann * sum;
  const U256 twoX = balance0 << 1;
  const U256 twoY = balance1 << 1;
  U256 d = sum;
  bool converged = false;
  for (int pass = 0; pass < 10 && !converged; ++pass) {
    platform::CheckedSteps k;
    U256 dP = k.MulDiv(d, d, twoX);
    dP = k.MulDiv(dP, d, twoY);
    const U256 factor = k.Add(annSum, k.Add(dP, dP));
    const U256 denominator = k.Add(k.Mul(ann - 1, d), k.Mul(3, dP));
    const U256 next = k.MulDiv(factor, d, denominator);  // fails on a zero denominator
    if (k.Failed()) return std::nullopt;
    converged = WithinOne(next, d);
    if (!converged) d = next;
  }
  if (!FitsBalance(d)) return std::nullopt;
  return FixedInvariant{platform::ToU128(d), converged};
}

// InvariantHolds for x and D below 2^126, y below 2^127 and Ann below 2^43:
//   4·x·y·T ≥ D³ with T = Ann·(x + y − D) + D,
// false at once when T ≤ 0 since D³ > 0.
[[gnu::always_inline]] inline bool FixedInvariantHolds(U128 x, U128 y, U128 d, const U512& dCubed,
                                                       U256 ann) noexcept {
  const U128 s = x + y;
  U256 t;
  if (s >= d) {
    t = ann * FromU128(s - d) + FromU128(d);
  } else {
    const U256 deficit = ann * FromU128(d - s);
    if (deficit >= FromU128(d)) return false;
    t = FromU128(d) - deficit;
  }
  return platform::MulFull((FromU128(x) * FromU128(y)) << 2, t) >= dCubed;
}

// floor((y² + c) / m) for y and m below 2^127 and y² + c below 2^256. Balances below 2^64 with
// c below 2^128 square and add in 128 bits; the quotient is then one hardware division.
U256 SquarePlusQuotient(U128 y, const U256& c, U128 m) noexcept {
  if ((y >> 64) == 0 && platform::FitsU128(c)) {
    const U128 square = y * y;
    const U128 sum = square + platform::ToU128(c);
    if (sum >= square) return FromU128(sum) / FromU128(m);
  }
  return (FromU128(y) * FromU128(y) + c) / FromU128(m);
}

// getY for newX and D below 2^126, D > 0.
std::optional<U128> FixedGetY(U128 newX, U128 d, U256 ann) noexcept {
  const U256 dSquared = FromU128(d) * FromU128(d);
  const auto c = platform::MulDiv(dSquared / FromU128(newX << 1), FromU128(d), ann << 1);
  // With y below 2^126, y² + c stays below 2^255.
  if (!c || platform::BitLength(*c) > 254) return std::nullopt;
  const U128 b = newX + platform::ToU128(FromU128(d) / ann);
  U128 y = d;
  for (int pass = 0; pass < 255; ++pass) {
    const U128 previous = y;
    // y below 2^126 and b below 2^127 keep this sum within 128 bits.
    const U128 twoYPlusB = 2 * y + b;
    if (twoYPlusB <= d) return std::nullopt;  // the iteration left its domain
    const U256 next = SquarePlusQuotient(y, *c, twoYPlusB - d);
    if (!FitsBalance(next)) return std::nullopt;
    y = platform::ToU128(next);
    if (WithinOne(y, previous)) break;
  }
  if (y == 0) y = 1;
  const U512 dCubed = platform::MulFull(dSquared, FromU128(d));
  if (FixedInvariantHolds(newX, y, d, dCubed, ann)) {
    for (int step = 0; step < 16 && y > 1 && FixedInvariantHolds(newX, y - 1, d, dCubed, ann);
         ++step) {
      --y;
    }
    return y;
  }
  // Every balance below the first that holds has failed already: no step back down.
  for (int step = 1; step <= 16; ++step) {
    ++y;
    if (FixedInvariantHolds(newX, y, d, dCubed, ann)) return y;
  }
  return std::nullopt;
}

// The stable-swap output on fixed-width integers for positive operands and a fee within its
// whole; nullopt hands the quote to the GMP steps.
std::optional<BigInt> FixedStableSwapAmountOut(const BigInt& amountIn, const BigInt& balance0,
                                               const BigInt& balance1, std::uint32_t fee,
                                               long amplification) {
  if (amplification < 1 || amplification > kFixedStableSwapMaxAmplification) return std::nullopt;
  const auto in = U256IfFits(amountIn, kFixedStableSwapBits);
  const auto x = U256IfFits(balance0, kFixedStableSwapBits);
  const auto y = U256IfFits(balance1, kFixedStableSwapBits);
  if (!in || !x || !y) return std::nullopt;
  const U256 ann = static_cast<std::uint64_t>(AnnOf(amplification));
  const auto invariant = FixedNewtonD(*x, *y, ann);
  // D = 0 would be refused by the GMP steps.
  if (!invariant || invariant->d == 0) return std::nullopt;
  const auto newY = FixedGetY(platform::ToU128(*x + *in), invariant->d, ann);
  if (!newY) return std::nullopt;
  const U128 balanceOut = platform::ToU128(*y);
  U128 amountOut = 0;
  if (*newY <= balanceOut) {
    amountOut = balanceOut - *newY;
  } else if (!invariant->converged) {
    return std::nullopt;  // refused, with the message of the GMP steps
  }
  const U256 out = FromU128(amountOut);
  const U256 feeAmount =
      (out * static_cast<std::uint64_t>(fee)) / static_cast<std::uint64_t>(kMillionths);
  return platform::ToBigInt(out - feeAmount);
}

}  // namespace

Result<BigInt> CurveMath::calculateD(const BigInt& balance0, const BigInt& balance1,
                                     long amplification) {
  auto invariant = NewtonD(balance0, balance1, amplification);
  if (!invariant) return invariant.error();
  return std::move(invariant->d);
}

Result<BigInt> CurveMath::getY(const BigInt& newX, const BigInt& d, long amplification) {
  if (sgn(newX) <= 0 || sgn(d) <= 0 || amplification <= 0) {
    return Errorf("stable-swap balance needs positive newX and D: newX={}, D={}", ToString(newX),
                  ToString(d));
  }
  const long ann = AnnOf(amplification);
  // With x fixed, (1) times y/Ann is a quadratic in y:
  //   y² + (b − D)·y = c,  b = x + D/Ann,  c = D^(n+1) / (n^n·x·Ann).
  BigInt c = FloorDiv(d * d, newX * kCoins);
  c = FloorDiv(c * d, BigInt(ann * kCoins));
  const BigInt b = newX + FloorDiv(d, BigInt(ann));
  // Newton's step for g(y) = y² + (b − D)·y − c: y ← (y² + c) / (2·y + b − D). g is convex
  // and g(D) ≥ 0, so from y = D the steps fall towards the positive root from above.
  BigInt y = d;
  for (int pass = 0; pass < 255; ++pass) {
    const BigInt previous = y;
    const BigInt denominator = 2 * y + b - d;
    if (sgn(denominator) <= 0) {
      return Errorf("stable-swap balance iteration left its domain at y={}", ToString(y));
    }
    y = FloorDiv(y * y + c, denominator);
    if (AbsDiff(y, previous) <= 1) break;
  }
  // The pool is never drained: at least one unit of the output coin stays.
  if (y < 1) y = 1;
  // The floors in b and c and in each step leave y within a unit or two of the exact root
  // y* of (1). Settle it on ceil(y*), the smallest balance that keeps the invariant, so
  // that the output balance1 − y is rounded down like the other families' outputs and a
  // trade never pays more than the invariant allows. An iteration cut off far above y*
  // (huge unbalanced pools) stays above it: the trader gets less, never more.
  const BigInt dCubed = d * d * d;
  for (int step = 0; !InvariantHolds(newX, y, d, dCubed, ann); ++step) {
    if (step == 16) {
      return Errorf("stable-swap balance iteration did not settle at y={}", ToString(y));
    }
    y += 1;
  }
  for (int step = 0; step < 16 && y > 1 && InvariantHolds(newX, y - 1, d, dCubed, ann); ++step)
    y -= 1;
  return y;
}

Result<BigInt> CurveMath::CalculateAmountOut(const BigInt& amountIn, const BigInt& balance0,
                                             const BigInt& balance1, std::uint32_t fee) const {
  return CalculateAmountOutWithAmplification(amountIn, balance0, balance1, fee, kA);
}

Result<BigInt> CurveMath::CalculateAmountOutWithAmplification(const BigInt& amountIn,
                                                              const BigInt& balance0,
                                                              const BigInt& balance1,
                                                              std::uint32_t fee,
                                                              long amplification) {
  return detail::StableSwapAmountOut(amountIn, balance0, balance1,
                                     OrDefault(fee, DefaultFee(Calculator::kCurveMath)),
                                     amplification);
}

namespace detail {

Result<BigInt> StableSwapAmountOut(const BigInt& amountIn, const BigInt& balance0,
                                   const BigInt& balance1, std::uint32_t fee, long amplification) {
  if (AllPositive(amountIn, balance0, balance1) && static_cast<long>(fee) <= kMillionths) {
    if (auto out = FixedStableSwapAmountOut(amountIn, balance0, balance1, fee, amplification)) {
      return std::move(*out);
    }
  }
  return StableSwapAmountOutGmp(amountIn, balance0, balance1, fee, amplification);
}

Result<BigInt> StableSwapAmountOutGmp(const BigInt& amountIn, const BigInt& balance0,
                                      const BigInt& balance1, std::uint32_t fee,
                                      long amplification) {
  if (!AllPositive(amountIn, balance0, balance1)) return Error("invalid amounts");
  if (FeeExceeds(fee, kMillionths)) return FeeError(fee, kMillionths);
  const auto invariant = NewtonD(balance0, balance1, amplification);
  if (!invariant) return invariant.error();
  const auto y = CurveMath::getY(balance0 + amountIn, invariant->d, amplification);
  if (!y) return y.error();
  BigInt amountOut = balance1 - *y;
  if (sgn(amountOut) < 0) {
    // With a converged D this is rounding on a trade of a few units: it yields nothing. An
    // unconverged D (very unbalanced pools) overstates the pool; an output derived from it
    // would be arbitrary, so it is refused.
    if (!invariant->converged) {
      return Errorf(
          "stable-swap invariant did not converge in 10 passes: balance after swap {} exceeds "
          "balance1 {}",
          ToString(*y), ToString(balance1));
    }
    amountOut = 0;
  }
  // The fee is taken from the output, not from the input.
  const BigInt feeAmount = FloorDiv(amountOut * fee, BigInt(kMillionths));
  return BigInt(amountOut - feeAmount);
}

}  // namespace detail

Result<double> CurveMath::CalculatePriceImpact(const BigInt* amountIn, const BigInt* balance0,
                                               const BigInt* balance1) const {
  return detail::ReserveSwapImpact(
      amountIn, balance0, balance1, [this](const BigInt& a, const BigInt& in, const BigInt& out) {
        return CalculateAmountOut(a, in, out, DefaultFee(Calculator::kCurveMath));
      });
}

// ---------------------------------------------------------------- weighted

Result<BigInt> BalancerMath::CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                const BigInt& reserveOut, std::uint32_t fee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  fee = OrDefault(fee, DefaultFee(Calculator::kBalancerMath));
  if (FeeExceeds(fee, kBasisPoints)) return FeeError(fee, kBasisPoints);
  // A double, not an exact fraction: for fee 1000 this is the double nearest to 0.9, and the
  // last digits of the output depend on it.
  const double feeFactor = static_cast<double>(kBasisPoints - static_cast<long>(fee)) / 10000.0;
  return detail::BalancerAmountOut(amountIn, reserveIn, reserveOut, feeFactor);
}

Result<double> BalancerMath::CalculatePriceImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                                  const BigInt* reserveOut) const {
  return detail::ReserveSwapImpact(amountIn, reserveIn, reserveOut,
                                   [this](const BigInt& a, const BigInt& in, const BigInt& out) {
                                     return CalculateAmountOut(
                                         a, in, out, DefaultFee(Calculator::kBalancerMath));
                                   });
}

// ---------------------------------------------------------------- constant sum

Result<BigInt> ConstantSumMath::CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                   const BigInt& reserveOut,
                                                   std::uint32_t fee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  fee = OrDefault(fee, DefaultFee(Calculator::kConstantSumMath));
  if (FeeExceeds(fee, kBasisPoints)) return FeeError(fee, kBasisPoints);
  return detail::ConstantSumPayout(amountIn, reserveOut, fee);
}

Result<double> ConstantSumMath::CalculatePriceImpact(const BigInt* amountIn,
                                                     const BigInt* reserveIn,
                                                     const BigInt* reserveOut) const {
  // Absent arguments are refused with the message the other families use for them.
  if (amountIn == nullptr || reserveIn == nullptr || reserveOut == nullptr) {
    return Error("nil pointer encountered");
  }
  if (!detail::AllPositive(*amountIn, *reserveIn, *reserveOut)) return Error("invalid amounts");
  return 0.0;
}

// ---------------------------------------------------------------- bundle

std::shared_ptr<const MathCalculator> NewMathCalculator() {
  auto bundle = std::make_shared<MathCalculator>();
  bundle->uniswapV2 = std::make_shared<const UniswapV2Math>();
  bundle->uniswapV3 = std::make_shared<const UniswapV3Math>();
  bundle->curve = std::make_shared<const CurveMath>();
  bundle->kyber = std::make_shared<const KyberMath>();
  bundle->balancer = std::make_shared<const BalancerMath>();
  bundle->constantSum = std::make_shared<const ConstantSumMath>();
  return bundle;
}

}  // namespace arbmath::math
