// The fast paths of the pool quotes, the percentage and the decimal sums, the Q96 conversions, the
// reserve-ratio impact, the float truncation and steps, the stable-swap quote and the constant-sum
// payout against the general paths they stand in for. Input layout: one byte picks the operation,
// then its operands in order; an integer is a length byte (at most 32 is used), that many
// big-endian bytes and a shift byte (up to 79 bits more, past the 256 bits of the fast paths).
// Missing bytes read as zero. A difference is printed and traps.
#include <gmpxx.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "fuzz/pool_fuzz_input.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/uint256.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_math.hpp"

namespace {

using arbmath::platform::BigInt;
using arbmath::platform::Result;
using arbmath::platform::ToString;
using arbmath::platform::WideFloat;
namespace math = arbmath::math;
namespace detail = arbmath::math::detail;

using Reader = arbmath::fuzz::PoolFuzzInput;

[[noreturn]] void Fail(const std::string& what) {
  arbmath::fuzz::FailFuzzCase("fuzz_fast_paths", what);
}

// The word is below 2^256 and the shift is 0 to 79, so the result is never negative and stays
// below 2^335. The shift byte is read after the word and wraps: a byte of 85 shifts by 5. A shift
// can leave the value inside 256 bits, so operands fall on both sides of that width.
BigInt Integer(Reader& in) {
  const BigInt word = arbmath::platform::ToBigInt(in.Word());
  return BigInt(word << static_cast<mp_bitcnt_t>(in.Byte() % 80U));
}

// Zero is replaced by 1 after its bytes are consumed, so the operands that follow keep their place
// in the input. Exhausted input therefore gives 1 here, not 0.
BigInt Positive(Reader& in) {
  BigInt x = Integer(in);
  return sgn(x) > 0 ? x : BigInt(1);
}

// The sign byte comes before the integer and only its low bit counts. A negated zero is plain
// zero, since GMP integers have no signed zero.
BigInt Signed(Reader& in) {
  const bool negative = (in.Byte() & 1U) != 0;
  BigInt x = Integer(in);
  return negative ? BigInt(-x) : x;
}

// An error turns into text with its message, so comparing two of these strings also requires both
// paths to fail on the same operands and with the same message.
std::string Show(const Result<BigInt>& r) {
  return r ? ToString(*r) : "error: " + r.error().Message();
}

void Expect(const std::string& general, const std::string& fast, const std::string& what) {
  if (general != fast) Fail(what + ": general " + general + ", fast " + fast);
}

// A float of 2..701 bits scaled by 2^±k.
WideFloat Float(Reader& in) {
  const auto precision = static_cast<mpfr_prec_t>(2 + in.Bytes(2) % 700);
  WideFloat f = WideFloat::FromIntAtPrecision(Signed(in), precision);
  // Values below 700 multiply by 2^scale; the rest divide by 2^(scale - 700). For example 10
  // scales up by 2^10 and 710 scales down by 2^10, while 0 and 700 both leave the value unscaled.
  const std::uint64_t scale = in.Bytes(2) % 1400;
  BigInt power;
  mpz_ui_pow_ui(power.get_mpz_t(), 2, scale % 700);
  if (scale < 700) {
    f.MulAssign(WideFloat::FromInt(power));
  } else {
    f.QuoAssign(WideFloat::FromInt(power));
  }
  return f;
}

// MPFR's equality, with the precision and the sign of a zero; NaN equals NaN.
bool SameFloat(mpfr_srcptr a, mpfr_srcptr b) {
  // MPFR reports NaN as unequal to everything, itself included, so NaN has to be settled before
  // the equality test below.
  if (mpfr_nan_p(a) != 0 || mpfr_nan_p(b) != 0) return mpfr_nan_p(a) != 0 && mpfr_nan_p(b) != 0;
  // mpfr_equal_p ignores precision and treats +0 and -0 as equal, hence the separate checks of
  // both.
  return mpfr_get_prec(a) == mpfr_get_prec(b) && mpfr_equal_p(a, b) != 0 &&
         mpfr_signbit(a) == mpfr_signbit(b);
}

// The sum, difference and quotient of x and y, fresh and in place, and their doubles, against
// MPFR's own steps rounded once at the same precisions.
void ExpectFloatSteps(const WideFloat& x, const WideFloat& y) {
  using Reference = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  // Ties the two forms of one operation to the MPFR function that must give the same result, so
  // that one loop can check them all.
  struct Step {
    const char* name;
    WideFloat (*fresh)(const WideFloat&, const WideFloat&);
    void (WideFloat::*inPlace)(const WideFloat&);
    Reference reference;
  };
  static const Step kSteps[] = {
      {"sum", WideFloat::Add, &WideFloat::AddAssign, mpfr_add},
      {"difference", WideFloat::Sub, &WideFloat::SubAssign, mpfr_sub},
      {"quotient", WideFloat::Quo, &WideFloat::QuoAssign, mpfr_div},
  };
  const std::string operands = x.HexText() + " and " + y.HexText();
  const auto expect = [&](mpfr_srcptr want, const WideFloat& got, const std::string& what) {
    if (!SameFloat(want, got.get())) Fail(what + " of " + operands + ": " + got.HexText());
    // The expected double is taken from the already rounded reference, not from the exact result,
    // because the tested value is rounded to its own precision first as well.
    const double wantDouble = mpfr_get_d(want, MPFR_RNDN);
    // Bit patterns are compared because == would accept +0 for -0 and reject equal NaNs.
    if (std::bit_cast<std::uint64_t>(wantDouble) != std::bit_cast<std::uint64_t>(got.ToDouble())) {
      Fail("double of the " + what + " of " + operands);
    }
  };
  for (const Step& step : kSteps) {
    mpfr_t want;
    // The fresh form must produce the larger of the two precisions: operands of 53 and 200 bits
    // give a 200-bit result.
    mpfr_init2(want, std::max(x.Precision(), y.Precision()));
    step.reference(want, x.get(), y.get(), MPFR_RNDN);
    expect(want, step.fresh(x, y), step.name);
    // The step runs on a copy, since x is still needed for the reference below and for the later
    // steps.
    WideFloat inPlace = x;
    (inPlace.*step.inPlace)(y);
    // The in-place form keeps the precision of x, even when y is wider. Setting the precision
    // discards the value, so the reference is computed again from x and y; rounding the earlier
    // result a second time could give a different last bit.
    mpfr_set_prec(want, x.Precision());
    step.reference(want, x.get(), y.get(), MPFR_RNDN);
    expect(want, inPlace, std::string("in-place ") + step.name);
    mpfr_clear(want);
  }
}

std::string Show(const Result<math::UniversalDecimal>& r) {
  return r ? ToString(r->Value()) + " " + r->Symbol() : "error: " + r.error().Message();
}

// The sum, difference and percentage of two amounts (magnitudes up to 10^60) against GMP's.
void ExpectDecimalSums(const BigInt& x, const BigInt& y) {
  const auto a = math::NewUniversalDecimal(x, 18, "A");
  const auto b = math::NewUniversalDecimal(y, 18, "A");
  // Operands that the amount type refuses end the check here, before either one is dereferenced.
  if (!a || !b) return;
  const math::DecimalConverter dc;
  const std::string operands = ToString(x) + " and " + ToString(y);
  Expect(Show(math::NewUniversalDecimal(BigInt(x - y), 18, "A")), Show(dc.Subtract(*a, *b)),
         "difference of " + operands);
  // A percentage of zero has no value, so the general formula is not called with a zero divisor.
  if (sgn(y) != 0) {
    Expect(Show(math::NewUniversalDecimal(math::PercentageOfGmp(x, y), 4, "PERCENT")),
           Show(dc.CalculatePercentage(*a, *b)), "percentage of " + operands);
  }
  // The sum is compared only when neither operand is above a tenth of the largest magnitude. This
  // comes last so that larger operands still have their difference and percentage checked.
  if (x > math::MaxAmountMagnitude() / 10 || y > math::MaxAmountMagnitude() / 10) return;
  Expect(Show(math::NewUniversalDecimal(BigInt(x + y), 18, "A")), Show(dc.Add(*a, *b)),
         "sum of " + operands);
}

}  // namespace

// The first byte modulo 12 selects the operation, so 25 runs case 1; the value 9 has no case of
// its own and falls to the default. Each operand is read into its own local, because C++ leaves
// the evaluation order of function arguments open and the input layout depends on the order of
// reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  switch (in.Byte() % 12U) {
    case 0: {
      // The fee reaches 10002, so values just past 10000 are tried as well.
      const auto fee = static_cast<std::uint32_t>(in.Bytes(2) % 10003);
      const BigInt a = Positive(in);
      const BigInt rIn = Positive(in);
      const BigInt rOut = Positive(in);
      Expect(Show(detail::ConstantProductAmountOutGmp(a, rIn, rOut, fee)),
             Show(detail::ConstantProductAmountOut(a, rIn, rOut, fee)), "constant product");
      break;
    }
    case 1: {
      // Three bytes are needed because two stop at 65535, far short of the largest fee here,
      // 1000002.
      const auto fee = static_cast<std::uint32_t>(in.Bytes(3) % 1'000'003);
      // All three operands may be zero or negative, so both paths must also agree on how they
      // answer those.
      const BigInt a = Signed(in);
      const BigInt price = Signed(in);
      const BigInt liquidity = Signed(in);
      Expect(Show(detail::ConcentratedAmountOutGmp(a, price, liquidity, fee)),
             Show(detail::ConcentratedAmountOut(a, price, liquidity, fee)), "concentrated");
      break;
    }
    case 2: {
      // Unlike in case 0, the fee stops at 10000. Both functions return a plain integer, so there
      // is no error text to compare.
      const auto fee = static_cast<std::uint32_t>(in.Bytes(2) % 10001);
      const BigInt a = Integer(in);
      Expect(ToString(detail::ConstantSumAmountOutGmp(a, fee)),
             ToString(detail::ConstantSumAmountOut(a, fee)), "constant sum");
      break;
    }
    case 3: {
      const BigInt numerator = Signed(in);
      BigInt total = Signed(in);
      // The total is the divisor of the percentage, so zero becomes 1.
      if (sgn(total) == 0) total = 1;
      Expect(ToString(math::PercentageOfGmp(numerator, total)),
             ToString(math::PercentageOf(numerator, total)), "percentage");
      ExpectDecimalSums(numerator, total);
      break;
    }
    case 4: {
      const BigInt s = Integer(in);
      Expect(math::SqrtPriceX96ToPriceGmp(s).HexText(),
             math::SqrtPriceX96ToPriceCached(s).HexText(),
             "sqrtPriceX96 to price of " + ToString(s));
      break;
    }
    case 5: {
      const WideFloat price = Float(in);
      // One general result serves two comparisons: the cached path must match it for every price,
      // the 256-bit path only when it returns a value.
      const std::string general = ToString(math::PriceToSqrtPriceX96Gmp(price));
      Expect(general, ToString(math::PriceToSqrtPriceX96Cached(price)),
             "price " + price.HexText() + " to sqrtPriceX96");
      if (const auto fixed = math::PriceToSqrtPriceX96OptimizedChecked(price)) {
        Expect(general, ToString(arbmath::platform::ToBigInt(*fixed)),
               "price " + price.HexText() + " to a 256-bit sqrtPriceX96");
      }
      break;
    }
    case 6: {
      // Gives a factor from 0 to 1 inclusive in steps of 1/10000; 2500 becomes 0.25.
      const double feeFactor = static_cast<double>(in.Bytes(2) % 10001) / 10000.0;
      const BigInt a = Positive(in);
      const BigInt rIn = Positive(in);
      const BigInt rOut = Positive(in);
      Expect(ToString(detail::BalancerAmountOutGmp(a, rIn, rOut, feeFactor)),
             ToString(detail::BalancerAmountOut(a, rIn, rOut, feeFactor)), "weighted");
      break;
    }
    case 7: {
      const BigInt a = Positive(in);
      const BigInt rIn = Positive(in);
      const BigInt rOut = Positive(in);
      // The output is not tied to the reserve, so rOut - out may be zero or negative.
      const BigInt out = Integer(in);
      // The general path takes the reserves after the swap, the fast one the amounts. With a = 10,
      // reserves 100 and 200 and out = 18, the general path sees 110 and 182, and SwapImpact must
      // reach the same double from 10 and 18.
      const double general = detail::ReserveRatioImpactGmp(rIn, rOut, rIn + a, rOut - out);
      const double fast = detail::SwapImpact(a, rIn, rOut, out);
      // The doubles are printed as their 64-bit patterns, since std::to_string of a double keeps
      // six decimals and would show 0.1234561 and 0.1234564 alike.
      Expect(std::to_string(std::bit_cast<std::uint64_t>(general)),
             std::to_string(std::bit_cast<std::uint64_t>(fast)), "swap impact");
      break;
    }
    case 8: {
      const WideFloat f = Float(in);
      Expect(ToString(f.ToBigInt()), ToString(arbmath::platform::TruncatedInt(f.get())),
             "truncation of " + f.HexText());
      // The second operand comes from the bytes that remain. When none do it is zero, so the
      // quotient step also meets division by zero, and NaN when f is zero too.
      ExpectFloatSteps(f, Float(in));
      break;
    }
    case 10: {
      // Four independent reserves: a liquidity change moves the price either way, by any
      // factor.
      const BigInt rIn = Positive(in);
      const BigInt rOut = Positive(in);
      const BigInt newIn = Positive(in);
      const BigInt newOut = Positive(in);
      const double general = detail::ReserveRatioImpactGmp(rIn, rOut, newIn, newOut);
      const double fast = detail::ReserveRatioImpact(rIn, rOut, newIn, newOut);
      Expect(std::to_string(std::bit_cast<std::uint64_t>(general)),
             std::to_string(std::bit_cast<std::uint64_t>(fast)), "reserve-ratio impact");
      break;
    }
    case 11: {
      const auto fee = static_cast<std::uint32_t>(in.Bytes(2) % 10001);
      const BigInt a = Integer(in);
      // The reserve may be zero or negative here, and the input amount may be zero.
      const BigInt rOut = Signed(in);
      Expect(Show(detail::ConstantSumPayoutGmp(a, rOut, fee)),
             Show(detail::ConstantSumPayout(a, rOut, fee)), "constant-sum payout");
      break;
    }
    default: {
      const auto fee = static_cast<std::uint32_t>(in.Bytes(3) % 1'000'003);
      // Up to just past the largest amplification of the fixed-width path, 2^40.
      const auto amplification = static_cast<long>(in.Bytes(6) % ((1ULL << 41) + 2));
      // Only the amount can be zero or negative; both balances are at least 1.
      const BigInt a = Signed(in);
      const BigInt balance0 = Positive(in);
      const BigInt balance1 = Positive(in);
      Expect(Show(detail::StableSwapAmountOutGmp(a, balance0, balance1, fee, amplification)),
             Show(detail::StableSwapAmountOut(a, balance0, balance1, fee, amplification)),
             "stable swap of " + ToString(a) + " at " + ToString(balance0) + ", " +
                 ToString(balance1) + " (A " + std::to_string(amplification) + ")");
      break;
    }
  }
  return 0;
}
