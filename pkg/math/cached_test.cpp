/*
 * Checks the cached Q96 price conversions against direct ones that raise 2^192 on each call. The
 * comparisons form a chain: direct results are the expected values for the cached functions, and
 * cached results are those for the 256-bit versions. Results are compared as decimal text, on one
 * sample per direction, with separate checks for the constants and for inputs of zero and one.
 */
#include "pkg/math/cached_test.hpp"

#include <string>

#include "harness/groups.hpp"
#include "internal/platform/uint256.hpp"
#include "pkg/math/cached_functions.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::ToString;
using platform::WideFloat;

namespace {

// Computed without the cached getters, so that the constants check has an independent expected
// value.
BigInt PowerOfTwo(unsigned long exponent) {
  BigInt result;
  mpz_ui_pow_ui(result.get_mpz_t(), 2, exponent);
  return result;
}

}  // namespace

BigInt SampleSqrtPriceX96() {
  BigInt result;
  // Most significant byte first, in one-byte words with no unused bits, so the result doesn't
  // depend on the machine's byte order.
  mpz_import(result.get_mpz_t(), kSampleSqrtPriceX96Bytes.size(), 1, 1, 1, 0,
             kSampleSqrtPriceX96Bytes.data());
  return result;
}

WideFloat SamplePrice() {
  return WideFloat::FromDouble(2000);
}

WideFloat SqrtPriceX96ToPriceDirect(const BigInt& sqrtPriceX96) {
  const WideFloat s = WideFloat::FromInt(sqrtPriceX96);
  // The square is rounded to the precision of s: the 91-bit sample has a square of up to 182 bits,
  // cut back to 91.
  WideFloat price = WideFloat::Mul(s, s);
  const WideFloat q = WideFloat::FromInt(PowerOfTwo(192));
  // Dividing by a power of two shifts the exponent alone, so the square is the one rounded step.
  price.QuoAssign(q);
  return price;
}

BigInt PriceToSqrtPriceX96Direct(const WideFloat& price) {
  const WideFloat q = WideFloat::FromInt(PowerOfTwo(192));
  // 2^192 is 193 bits long, which lifts a 53-bit price to a 193-bit product before the root is
  // taken; a price of 1 ends as exactly 2^96.
  WideFloat r = WideFloat::Mul(price, q);
  r.SqrtAssign();
  return r.ToBigInt();
}

void TestCachedFunctionAccuracy(selfcheck::T& t) {
  t.Run("SqrtPriceX96ToPrice", [](selfcheck::T& st) {
    const BigInt sqrtPriceX96 = SampleSqrtPriceX96();
    st.Equal(SqrtPriceX96ToPriceDirect(sqrtPriceX96).Text10(),
             SqrtPriceX96ToPriceCached(sqrtPriceX96).Text10(),
             "Cached and original SqrtPriceX96ToPrice should produce identical results");
  });
  t.Run("PriceToSqrtPriceX96", [](selfcheck::T& st) {
    const WideFloat price = SamplePrice();
    st.Equal(ToString(PriceToSqrtPriceX96Direct(price)), ToString(PriceToSqrtPriceX96Cached(price)),
             "Cached and original PriceToSqrtPriceX96 should produce identical results");
  });
  t.Run("SqrtPriceX96ToPriceOptimized", [](selfcheck::T& st) {
    const BigInt sqrtPriceX96 = SampleSqrtPriceX96();
    const auto sqrtPriceX96U256 = platform::Uint256FromBigInt(sqrtPriceX96);
    // Reported, not aborted: the check ends and the others still run.
    if (!sqrtPriceX96U256) st.Fatal("overflow");
    // Dereferencing relies on Fatal having ended the check when the conversion failed.
    st.Equal(SqrtPriceX96ToPriceCached(sqrtPriceX96).Text10(),
             SqrtPriceX96ToPriceOptimized(*sqrtPriceX96U256).Text10(),
             "Optimized and cached SqrtPriceX96ToPrice should produce identical results");
  });
  t.Run("PriceToSqrtPriceX96Optimized", [](selfcheck::T& st) {
    const WideFloat price = SamplePrice();
    // The 256-bit call aborts the process on overflow; √2000 × 2^96 takes 102 bits, well within
    // range.
    st.Equal(ToString(PriceToSqrtPriceX96Cached(price)),
             ToString(platform::ToBigInt(PriceToSqrtPriceX96Optimized(price))),
             "Optimized and cached PriceToSqrtPriceX96 should produce identical results");
  });
}

void TestCachedConstants(selfcheck::T& t) {
  t.Equal(ToString(PowerOfTwo(192)), ToString(GetCachedQ192()), "Cached Q192 should equal 2^192");
  t.Equal(ToString(PowerOfTwo(96)), ToString(GetCachedQ96()), "Cached Q96 should equal 2^96");
  t.Equal(ToString(PowerOfTwo(384)), ToString(GetCachedQ384()), "Cached Q384 should equal 2^384");
}

void TestEdgeCases(selfcheck::T& t) {
  t.Equal(std::string("0"), SqrtPriceX96ToPriceCached(BigInt(0)).Text10(),
          "SqrtPriceX96ToPriceCached with zero should return zero");
  t.Equal(std::string("0"), ToString(PriceToSqrtPriceX96Cached(WideFloat::FromInt(BigInt(0)))),
          "PriceToSqrtPriceX96Cached with zero should return zero");
  // The price here is 2^-192, tiny but not zero; the check asks for some text, not for a
  // particular value.
  t.NotEmpty(SqrtPriceX96ToPriceCached(BigInt(1)).Text10(),
             "SqrtPriceX96ToPriceCached with one should return a value");
  t.NotEmpty(ToString(PriceToSqrtPriceX96Cached(WideFloat::FromInt(BigInt(1)))),
             "PriceToSqrtPriceX96Cached with one should return a value");
}

}  // namespace arbmath::math
