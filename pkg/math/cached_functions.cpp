#include "pkg/math/cached_functions.hpp"

#include <cstdio>
#include <cstdlib>

namespace arbmath::math {

using platform::BigInt;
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
  static const CachedConstants* const constants = MakeCachedConstants();
  return *constants;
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

WideFloat SqrtPriceX96ToPriceCached(const BigInt& sqrtPriceX96) {
  const CachedConstants& c = initCachedConstants();
  const WideFloat s = WideFloat::FromInt(sqrtPriceX96);
  WideFloat price = WideFloat::Mul(s, s);
  price.QuoAssign(c.cachedTwoPower192);
  return price;
}

BigInt PriceToSqrtPriceX96Cached(const WideFloat& price) {
  const CachedConstants& c = initCachedConstants();
  WideFloat r = WideFloat::Mul(price, c.cachedTwoPower192);
  r.SqrtAssign();
  return r.ToBigInt();
}

WideFloat SqrtPriceX96ToPriceOptimized(const Uint256& sqrtPriceX96) {
  return SqrtPriceX96ToPriceCached(platform::ToBigInt(sqrtPriceX96));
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
