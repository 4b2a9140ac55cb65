#pragma once

#include <cmath>
#include <cstdint>

#include "internal/platform/fixed_uint.hpp"

// Integer square roots on the fixed-width integers, by Zimmermann's divide-and-conquer
// ("Karatsuba") square root: the root of the top half gives the top half of the root, one
// division gives the rest and one test of the remainder's sign corrects it. Each level needs
// its operand normalised (its top quarter at least a quarter of the quarter's range), which
// keeps the estimate at most one too large.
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
[[nodiscard]] inline SqrtRemResult<U128, U256> SqrtRem256(const U256& x) noexcept {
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

[[nodiscard]] inline SqrtRem512Result SqrtRemNormalized512(const U512& x) noexcept {
  const detail::SqrtRemResult<U128, U256> top =
      detail::SqrtRem256(U256::FromLimbs(x.limb[4], x.limb[5], x.limb[6], x.limb[7]));
  // (r'·2^128 + a1) / 2s' through its half, (r'·2^127 + ⌊a1/2⌋) / s'. The half's top 128 bits,
  // ⌊r'/2⌋, may equal s' (r' is at most 2s'): the quotient is then 2^128 and the division
  // takes the part below s'.
  const U256 half = (top.remainder << 127) |
                    U256::FromLimbs(x.limb[2] >> 1 | x.limb[3] << 63, x.limb[3] >> 1, 0, 0);
  U128 high = ToU128(half >> 128);
  const bool carry = high >= top.root;
  if (carry) high -= top.root;
  const DivMod128Result qr = DivMod128({high, ToU128(half)}, top.root);
  const U256 q = FromU128(qr.quotient) + (carry ? U256(1) << 128 : U256(0));
  // 2·remainder + a1's low bit: below 2s' < 2^129.
  const U256 u = (FromU128(qr.remainder) << 1) | U256(x.limb[2] & 1U);
  U256 root = (FromU128(top.root) << 128) + q;  // modulo 2^256: see the correction
  U512 a;
  a.limb = {x.limb[0], x.limb[1], u.limb[0], u.limb[1], u.limb[2], 0, 0, 0};
  const U512 square = MulFull(q, q);
  if (a >= square) return {root, !(a == square)};
  // One too large: root − 1 is below 2^256 even when root wrapped to 0, and the remainder
  // a − q² + 2·root − 1 is zero exactly when a + 2·(root − 1) + 1 equals q².
  root = root - 1;
  return {root, !(a + root + root + U256(1) == square)};
}

}  // namespace arbmath::platform
