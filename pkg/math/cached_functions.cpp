#include "pkg/math/cached_functions.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "internal/platform/fixed_uint.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::U256;
using platform::U512;
using platform::Uint256;
using platform::WideFloat;

namespace {

struct CachedConstants {
  BigInt cachedQ96;
  BigInt cachedQ192;
  BigInt cachedQ384;
  WideFloat cachedTwoPower192;  // exact, at 193 bits
};

CachedConstants* MakeCachedConstants() {
  auto* c = new CachedConstants();
  mpz_ui_pow_ui(c->cachedQ96.get_mpz_t(), 2, 96);
  mpz_ui_pow_ui(c->cachedQ192.get_mpz_t(), 2, 192);
  mpz_ui_pow_ui(c->cachedQ384.get_mpz_t(), 2, 384);
  c->cachedTwoPower192 = WideFloat::FromInt(c->cachedQ192);
  return c;
}

// The function-local static is the one-time guard: the first caller builds the values while
// concurrent callers wait; afterwards the guard test is a single acquire load. The values are
// never destroyed, so threads still converting during process exit read valid memory.
const CachedConstants& initCachedConstants() {
  static const CachedConstants* const kConstants = MakeCachedConstants();
  return *kConstants;
}

}  // namespace

const BigInt& GetCachedQ96() {
  return initCachedConstants().cachedQ96;
}
const BigInt& GetCachedQ192() {
  return initCachedConstants().cachedQ192;
}
const BigInt& GetCachedQ384() {
  return initCachedConstants().cachedQ384;
}

namespace {

// (s / 2^96)² at the precision of WideFloat::FromInt(s): the square is exact in 512 bits and
// is rounded once, as the product of two floats is; the division by 2^192 is exact.
WideFloat PriceOfSquareRoot(const U256& s) {
  const U512 square = platform::MulFull(s, s);
  const auto precision = std::max<mpfr_prec_t>(64, platform::BitLength(s));
  return WideFloat::FromLimbsTimesPow2(square.limb, -192, precision);
}

}  // namespace

WideFloat SqrtPriceX96ToPriceCached(const BigInt& sqrtPriceX96) {
  if (const auto s = platform::U256IfFits(sqrtPriceX96)) return PriceOfSquareRoot(*s);
  return SqrtPriceX96ToPriceGmp(sqrtPriceX96);
}

WideFloat SqrtPriceX96ToPriceGmp(const BigInt& sqrtPriceX96) {
  const CachedConstants& c = initCachedConstants();
  const WideFloat s = WideFloat::FromInt(sqrtPriceX96);
  WideFloat price = WideFloat::Mul(s, s);
  price.QuoAssign(c.cachedTwoPower192);
  return price;
}

BigInt PriceToSqrtPriceX96Cached(const WideFloat& price) {
  const mpfr_prec_t precision = std::max<mpfr_prec_t>(price.Precision(), 193);
  if (precision > platform::InlineFloat::kMaxPrecision) return PriceToSqrtPriceX96Gmp(price);
  // The product with 2^192 at a precision no less than the price's is exact, as is the
  // product with the 193-bit float 2^192; the root is then rounded once, in place.
  platform::InlineFloat root(precision);
  mpfr_mul_2ui(root.get(), price.get(), 192, MPFR_RNDN);
  mpfr_sqrt(root.get(), root.get(), MPFR_RNDN);
  return platform::TruncatedInt(root.get());
}

BigInt PriceToSqrtPriceX96Gmp(const WideFloat& price) {
  const CachedConstants& c = initCachedConstants();
  WideFloat r = WideFloat::Mul(price, c.cachedTwoPower192);
  r.SqrtAssign();
  return r.ToBigInt();
}

WideFloat SqrtPriceX96ToPriceOptimized(const Uint256& sqrtPriceX96) {
  // The fixed-width limbs, least significant first, without a detour through GMP.
  const auto& backend = sqrtPriceX96.backend();
  U256 s;
  std::copy_n(backend.limbs(), backend.size(), s.limb.begin());
  return PriceOfSquareRoot(s);
}

platform::Result<Uint256> PriceToSqrtPriceX96OptimizedChecked(const WideFloat& price) {
  auto sqrtPriceX96 = platform::Uint256FromBigInt(PriceToSqrtPriceX96Cached(price));
  if (!sqrtPriceX96) return platform::Error("square-root price overflows 256 bits");
  return sqrtPriceX96;
}

Uint256 PriceToSqrtPriceX96Optimized(const WideFloat& price) {
  const platform::Result<Uint256> sqrtPriceX96 = PriceToSqrtPriceX96OptimizedChecked(price);
  if (!sqrtPriceX96) {
    // The one condition that has no error value: a documented limit of the caller's.
    (void)std::fputs("overflow\n", stderr);
    std::abort();
  }
  return *sqrtPriceX96;
}

}  // namespace arbmath::math
