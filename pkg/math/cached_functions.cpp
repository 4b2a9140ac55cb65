#include "pkg/math/cached_functions.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "internal/platform/fixed_sqrt.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/plain_float.hpp"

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
};

CachedConstants* MakeCachedConstants() {
  auto* c = new CachedConstants();
  mpz_ui_pow_ui(c->cachedQ96.get_mpz_t(), 2, 96);
  mpz_ui_pow_ui(c->cachedQ192.get_mpz_t(), 2, 192);
  mpz_ui_pow_ui(c->cachedQ384.get_mpz_t(), 2, 384);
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

// The widest rounding precision of the fixed-width root: one bit of its 256 below it rounds.
constexpr mpfr_prec_t kMaxFixedRootPrecision = 255;

// √(price·2^192) rounded to nearest (ties to even) at max(prec(price), 193) bits and truncated
// toward zero, for a positive price of at most 255 bits whose root stays below 2^256; nullopt
// for every other price. The product with 2^192 is exact, so the one rounding is the root's:
// with price·2^192 = M·2^k (M the significand's limbs as an integer), Y = M·2^shift of 511 or
// 512 bits with shift ≡ k (mod 2) has the 256-bit root ⌊√Y⌋ = ⌊√(price·2^192)·2^j⌋, j =
// (shift − k)/2, whose bits below the precision and whose remainder decide the rounding.
// Precisions up to 255 bits keep M within four limbs.
std::optional<U256> FixedSqrtPriceX96(mpfr_srcptr price) {
  const mpfr_prec_t precision = std::max<mpfr_prec_t>(mpfr_get_prec(price), 193);
  if (precision > kMaxFixedRootPrecision || mpfr_regular_p(price) == 0 ||
      mpfr_signbit(price) != 0) {
    return std::nullopt;
  }
  const auto limbs = static_cast<long>((mpfr_get_prec(price) + 63) / 64);
  const auto* m = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(price));
  const long k = mpfr_get_exp(price) - 64 * limbs + 192;
  // Y: the significand's limbs at the top, one bit lower for an odd k. Fixed limb indices
  // keep the limbs in registers through the root.
  U256 top;
  switch (limbs) {
    case 1:
      top = U256::FromLimbs(0, 0, 0, m[0]);
      break;
    case 2:
      top = U256::FromLimbs(0, 0, m[0], m[1]);
      break;
    case 3:
      top = U256::FromLimbs(0, m[0], m[1], m[2]);
      break;
    default:
      top = U256::FromLimbs(m[0], m[1], m[2], m[3]);
      break;
  }
  const bool odd = (k & 1) != 0;
  platform::U512 y;
  y.limb[3] = odd ? top.limb[0] << 63 : 0;
  if (odd) top = top >> 1;
  std::copy_n(top.limb.begin(), 4, y.limb.begin() + 4);
  const platform::SqrtRem512Result root = platform::SqrtRemNormalized512(y);

  // At least 193 bits of precision: the bits below it, and the bit that rounds, lie in the
  // lowest limb.
  const auto dropped = static_cast<unsigned>(256 - precision);
  const std::uint64_t low = root.root.limb[0];
  const bool half = ((low >> (dropped - 1)) & 1U) != 0;
  const bool below = (low & ((std::uint64_t{1} << (dropped - 1)) - 1)) != 0;
  U256 rounded = root.root >> dropped;
  if (half && (root.inexact || below || (rounded.limb[0] & 1U) != 0)) rounded = rounded + 1;
  // The rounded root is rounded·2^(dropped − j).
  const long shift = 512 - 64 * limbs - (odd ? 1 : 0);
  const long scale = static_cast<long>(dropped) - (shift - k) / 2;
  if (scale <= 0) return rounded >> static_cast<unsigned>(std::min(-scale, 256L));
  if (platform::BitLength(rounded) + scale > 256) return std::nullopt;
  return rounded << static_cast<unsigned>(scale);
}

// x as the boost integer, its limbs written in place.
Uint256 ToUint256(const U256& x) {
  Uint256 result;
  auto& backend = result.backend();
  backend.resize(4, 4);
  std::copy_n(x.limb.begin(), 4, backend.limbs());
  backend.normalize();
  return result;
}

}  // namespace

WideFloat SqrtPriceX96ToPriceCached(const BigInt& sqrtPriceX96) {
  if (const auto s = platform::U256IfFits(sqrtPriceX96)) return PriceOfSquareRoot(*s);
  return SqrtPriceX96ToPriceGmp(sqrtPriceX96);
}

WideFloat SqrtPriceX96ToPriceGmp(const BigInt& sqrtPriceX96) {
  // The exact square, rounded once by MPFR's conversion at the input's precision; the scaling
  // by 2^-192 is exact. Neither call takes a fixed-width step.
  const BigInt square = sqrtPriceX96 * sqrtPriceX96;
  WideFloat price =
      WideFloat::FromIntAtPrecision(square, platform::PlainFloat::IntPrecision(sqrtPriceX96));
  price.MulAssign(WideFloat::FromDouble(0x1p-192));
  return price;
}

BigInt PriceToSqrtPriceX96Cached(const WideFloat& price) {
  if (const auto root = FixedSqrtPriceX96(price.get())) return platform::ToBigInt(*root);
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
  // The product with 2^192 is exact at a precision no less than the price's; MPFR rounds the
  // root once.
  platform::PlainFloat root(std::max<mpfr_prec_t>(price.Precision(), 193));
  mpfr_mul_2ui(root.get(), price.get(), 192, MPFR_RNDN);
  mpfr_sqrt(root.get(), root.get(), MPFR_RNDN);
  return root.ToBigInt();
}

WideFloat SqrtPriceX96ToPriceOptimized(const Uint256& sqrtPriceX96) {
  // The fixed-width limbs, least significant first, without a detour through GMP.
  const auto& backend = sqrtPriceX96.backend();
  U256 s;
  std::copy_n(backend.limbs(), backend.size(), s.limb.begin());
  return PriceOfSquareRoot(s);
}

platform::Result<Uint256> PriceToSqrtPriceX96OptimizedChecked(const WideFloat& price) {
  if (const auto root = FixedSqrtPriceX96(price.get())) return ToUint256(*root);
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
