#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "internal/platform/fixed_uint.hpp"

// Integer square roots on the fixed-width integers, by Zimmermann's divide-and-conquer
// ("Karatsuba") square root: the root of the top half gives the top half of the root, one
// division gives the rest and one test of the remainder's sign corrects it. Each level needs
// its operand normalised (its top quarter at least a quarter of the quarter's range), which
// keeps the estimate at most one too large. The two wide steps are always inlined: returned
// through memory, their parts were read back in wider loads than they were written with, which
// stalls store forwarding.
namespace arbmath::platform {

namespace detail {

template <typename Root, typename Remainder>
struct SqrtRemResult {
  Root root;
  Remainder remainder;  // a − root², at most 2·root
};

// floor(√x) and x − root² for 2^62 <= x < 2^64. The double's root is within one of the
// integer root; the two loops settle it.
[[nodiscard]] inline SqrtRemResult<std::uint64_t, std::uint64_t> SqrtRem64(
    std::uint64_t x) noexcept {
  auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
  while (U128{root} * root > x) --root;
  while (U128{root + 1} * (root + 1) <= x) ++root;
  return {root, x - root * root};
}

// floor(√x) and x − root² for 2^126 <= x < 2^128.
[[nodiscard]] inline SqrtRemResult<std::uint64_t, U128> SqrtRem128(U128 x) noexcept {
  const SqrtRemResult<std::uint64_t, std::uint64_t> top =
      SqrtRem64(static_cast<std::uint64_t>(x >> 64));
  const std::uint64_t a1 = static_cast<std::uint64_t>(x >> 32) & 0xFFFFFFFFU;
  const std::uint64_t a0 = static_cast<std::uint64_t>(x) & 0xFFFFFFFFU;
  // (r'·2^32 + a1) / 2s': below 2^65 by a divisor below 2^33, one hardware division.
  const U128 numerator = (U128{top.remainder} << 32) | a1;
  const QuotientRemainder64 qr = Div128By64(static_cast<std::uint64_t>(numerator >> 64),
                                            static_cast<std::uint64_t>(numerator), 2 * top.root);
  const U128 q = qr.quotient;
  U128 root = (U128{top.root} << 32) + q;
  const U128 a = (U128{qr.remainder} << 32) | a0;
  const U128 square = q * q;
  U128 remainder = a - square;
  if (a < square) {
    remainder += 2 * root - 1;
    --root;
  }
  return {static_cast<std::uint64_t>(root), remainder};
}

// floor(√x) and x − root² for x >= 2^254.
[[nodiscard, gnu::always_inline]] inline SqrtRemResult<U128, U256> SqrtRem256(
    const U256& x) noexcept {
  const SqrtRemResult<std::uint64_t, U128> top = SqrtRem128((U128{x.limb[3]} << 64) | x.limb[2]);
  // (r'·2^64 + a1) / 2s' through its half, (r'·2^63 + ⌊a1/2⌋) / s', which fits 128 bits; the
  // remainder is twice the half's and a1's low bit.
  const U128 half = (top.remainder << 63) | (x.limb[1] >> 1);
  const DivMod128Result qr = DivMod128({0, half}, top.root);
  const U256 q = FromU128(qr.quotient);
  const U256 u = FromU128(2 * qr.remainder + (x.limb[1] & 1U));
  U256 root = (U256(top.root) << 64) + q;
  const U256 a = (u << 64) | U256(x.limb[0]);
  const U256 square = q * q;
  U256 remainder = a - square;
  if (a < square) {
    remainder = remainder + root + root - 1;
    root = root - 1;
  }
  return {ToU128(root), remainder};
}

}  // namespace detail

/// floor(√x) of a 512-bit x >= 2^510, whose root has exactly 256 bits, and whether it is
/// inexact (x is not its square).
struct SqrtRem512Result {
  U256 root;
  bool inexact;
};

[[nodiscard, gnu::always_inline]] inline SqrtRem512Result SqrtRemNormalized512(
    const U512& x) noexcept {
  const detail::SqrtRemResult<U128, U256> top =
      detail::SqrtRem256(U256::FromLimbs(x.limb[4], x.limb[5], x.limb[6], x.limb[7]));
  // (r'·2^128 + a1) / 2s' through its half, (r'·2^127 + ⌊a1/2⌋) / s', in two 128-bit halves.
  // The top one, ⌊r'/2⌋, may equal s' (r' is at most 2s'): the quotient is then 2^128 and the
  // division takes the part below s'.
  const U128 r = ToU128(top.remainder);
  const U128 a1 = (U128{x.limb[3]} << 64) | x.limb[2];
  U128 high = (U128{top.remainder.limb[2]} << 127) | (r >> 1);
  const U128 low = (r << 127) | (a1 >> 1);
  const bool carry = high >= top.root;
  if (carry) high -= top.root;
  const DivMod128Result qr = DivMod128({high, low}, top.root);
  // 2·remainder + a1's low bit: below 2s' < 2^129, its top bit apart.
  const bool uTop = (qr.remainder >> 127) != 0;
  const U128 u = (qr.remainder << 1) | (x.limb[2] & 1U);
  if (!carry) {
    // q below 2^128: q² and the root fit 256 bits, and a = u·2^128 + a0 is above q² when u
    // has its 129th bit.
    const U128Pair square = MulFull128(qr.quotient, qr.quotient);
    U256 root = U256::FromLimbs(
        static_cast<std::uint64_t>(qr.quotient), static_cast<std::uint64_t>(qr.quotient >> 64),
        static_cast<std::uint64_t>(top.root), static_cast<std::uint64_t>(top.root >> 64));
    const U256 q2 = U256::FromLimbs(
        static_cast<std::uint64_t>(square.low), static_cast<std::uint64_t>(square.low >> 64),
        static_cast<std::uint64_t>(square.high), static_cast<std::uint64_t>(square.high >> 64));
    const U256 a = U256::FromLimbs(x.limb[0], x.limb[1], static_cast<std::uint64_t>(u),
                                   static_cast<std::uint64_t>(u >> 64));
    if (uTop || a >= q2) return {root, uTop || !(a == q2)};
    // One too large: the remainder a − q² + 2·root − 1 is zero exactly when
    // a + 2·(root − 1) + 1 equals q² (a sum past 256 bits cannot).
    root = root - 1;
    const std::optional<U256> once = CheckedAdd(a, root);
    const std::optional<U256> twice = once ? CheckedAdd(*once, root) : std::nullopt;
    return {root, !(twice && *twice + 1 == q2)};
  }
  const U256 q = FromU128(qr.quotient) + (U256(1) << 128);
  U256 root = (FromU128(top.root) << 128) + q;  // modulo 2^256: see the correction
  U512 a;
  a.limb = {x.limb[0],
            x.limb[1],
            static_cast<std::uint64_t>(u),
            static_cast<std::uint64_t>(u >> 64),
            uTop ? 1U : 0U,
            0,
            0,
            0};
  const U512 square = MulFull(q, q);
  if (a >= square) return {root, !(a == square)};
  // One too large: root − 1 is below 2^256 even when root wrapped to 0, and the remainder
  // a − q² + 2·root − 1 is zero exactly when a + 2·(root − 1) + 1 equals q².
  root = root - 1;
  return {root, !(a + root + root + U256(1) == square)};
}

}  // namespace arbmath::platform
