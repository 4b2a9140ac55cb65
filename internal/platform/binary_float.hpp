#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "internal/platform/fixed_uint.hpp"

// Binary floats of at most 128 mantissa bits on the fixed-width integers, each step rounded
// by hand to nearest, ties to even, as MPFR rounds it: the allocation-free steps that stand
// in for MPFR's where the operands are that narrow.
namespace arbmath::platform {

/// mantissa·2^exponent.
struct BinaryFloat {
  U128 mantissa = 0;
  long exponent = 0;
};

/// Number of significant bits; 0 for 0.
[[nodiscard]] constexpr unsigned BitLength(U128 v) noexcept {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  return high != 0 ? 128 - static_cast<unsigned>(std::countl_zero(high))
                   : 64 - static_cast<unsigned>(std::countl_zero(static_cast<std::uint64_t>(v)));
}

/// m·2^exponent (m > 0) rounded to nearest, ties to even, at `precision` bits, where
/// `inexact` says that m stands for a value a little above it (a division's nonzero
/// remainder).
[[nodiscard]] constexpr BinaryFloat RoundToBits(U128 m, long exponent, unsigned precision,
                                                bool inexact = false) noexcept {
  const unsigned bits = BitLength(m);
  if (bits <= precision) return {m, exponent};  // exact: `inexact` only comes with more bits
  const unsigned drop = bits - precision;
  U128 kept = m >> drop;
  const U128 dropped = m - (kept << drop);
  const U128 half = U128{1} << (drop - 1);
  if (dropped > half || (dropped == half && (inexact || (kept & 1) != 0))) {
    ++kept;
    // Rounded up to 2^precision: one bit more, the same value.
    if (BitLength(kept) > precision) return {kept >> 1, exponent + drop + 1};
  }
  return {kept, exponent + drop};
}

/// Two floats' mantissas on the finer of their exponents: a·2^exponent and b·2^exponent.
struct AlignedPair {
  U128 a = 0;
  U128 b = 0;
  long exponent = 0;
};

/// x and y (mantissas > 0) on the finer of their exponents, exactly; nullopt when either
/// mantissa then needs more than `bits` (at most 128) bits.
[[nodiscard]] constexpr std::optional<AlignedPair> Align(BinaryFloat x, BinaryFloat y,
                                                         unsigned bits) noexcept {
  const long exponent = std::min(x.exponent, y.exponent);
  const auto xShift = static_cast<unsigned long>(x.exponent - exponent);
  const auto yShift = static_cast<unsigned long>(y.exponent - exponent);
  if (BitLength(x.mantissa) + xShift > bits || BitLength(y.mantissa) + yShift > bits) {
    return std::nullopt;
  }
  return AlignedPair{x.mantissa << xShift, y.mantissa << yShift, exponent};
}

/// The widest precision of RoundedQuotient: its quotient has up to two bits more, which must
/// fit 128.
inline constexpr unsigned kMaxRoundedQuotientBits = 126;

/// n ÷ d (both positive) rounded to nearest, ties to even, at `precision` bits, for n and d
/// of at most `precision` ≤ kMaxRoundedQuotientBits bits: the quotient scaled to p + 1 or
/// p + 2 bits, then rounded with the remainder as the sticky bit. The divisor's factors of
/// two only scale the quotient: without them round reserves and exact prices divide by a
/// single limb.
[[nodiscard]] constexpr BinaryFloat RoundedQuotient(U128 n, U128 d, unsigned precision) noexcept {
  const auto low = static_cast<std::uint64_t>(d);
  const auto twos =
      static_cast<unsigned>(low != 0 ? std::countr_zero(low)
                                     : 64 + std::countr_zero(static_cast<std::uint64_t>(d >> 64)));
  const U128 odd = d >> twos;
  const unsigned shift = precision + 1 - BitLength(n) + BitLength(odd);
  // n·2^shift as two halves; the quotient, of p + 1 or p + 2 bits, fits 128 bits, so the high
  // half is below the divisor.
  U128Pair scaled{0, n};
  if (shift >= 128) {
    scaled = {n << (shift - 128), 0};
  } else if (shift != 0) {
    scaled = {n >> (128 - shift), n << shift};
  }
  const DivMod128Result q = DivMod128(scaled, odd);
  return RoundToBits(q.quotient, -static_cast<long>(shift) - static_cast<long>(twos), precision,
                     q.remainder != 0);
}

/// f as a double when it is one exactly and normal: a mantissa below 2^53 scaled by a power
/// of two in the normal range, without a library call. nullopt otherwise.
[[nodiscard]] inline std::optional<double> ExactNormalDouble(BinaryFloat f) noexcept {
  constexpr long kMinExponent = -1022;
  constexpr long kMaxExponent = 1023 - 53;
  if (BitLength(f.mantissa) > 53 || f.exponent < kMinExponent || f.exponent > kMaxExponent) {
    return std::nullopt;
  }
  const auto mantissa = static_cast<double>(static_cast<std::uint64_t>(f.mantissa));
  return mantissa * std::bit_cast<double>(static_cast<std::uint64_t>(f.exponent + 1023) << 52);
}

}  // namespace arbmath::platform
