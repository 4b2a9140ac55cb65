#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arbmath::platform {

/// Exact signed integer of any size.
using BigInt = mpz_class;

/// Reads decimal text strictly: an optional '+' or '-' followed by one or more ASCII
/// digits, nothing else (no blanks, underscores, exponent or base prefix). Returns
/// nullopt for anything else. Never throws except std::bad_alloc.
[[nodiscard]] std::optional<BigInt> ParseBigInt(std::string_view text);

/// Decimal digits of `x`, with a leading '-' when negative.
[[nodiscard]] std::string ToString(const BigInt& x);

/// The low 64 bits of |x| read as a two's-complement int64, negated when x is negative
/// (wrapping). Equals x whenever |x| < 2^63.
[[nodiscard]] std::int64_t Low64Signed(const BigInt& x) noexcept;

/// x converted to the nearest double, ties to even (GMP's own conversion truncates).
[[nodiscard]] double ToDouble(const BigInt& x);

/// Number of bits of |x|; 0 for x = 0.
[[nodiscard]] std::size_t BitLength(const BigInt& x) noexcept;

/// 10^exponent.
[[nodiscard]] BigInt Pow10(unsigned exponent);

/// Largest exponent of the process-wide table of powers of ten (10^77 < 2^256 < 10^78).
inline constexpr unsigned kMaxTabulatedPow10 = 77;

/// 10^exponent without building it again: for exponents up to kMaxTabulatedPow10, a reference
/// into a process-wide table that is built once, at first use, under a one-time guard, and is
/// never changed or destroyed; for larger ones the power is computed into `spare` (nothing is
/// cached) and the reference is to `spare`. Safe to call from any number of threads at once.
/// Never throws except std::bad_alloc.
[[nodiscard]] const BigInt& Pow10Ref(unsigned exponent, BigInt& spare);

/// Euclidean quotient: x = q*y + r with 0 <= r < |y|. Floor for y > 0, ceiling for
/// y < 0. Precondition: y != 0.
[[nodiscard]] BigInt EuclidDiv(const BigInt& x, const BigInt& y);

/// Floor of x / y for y > 0 (the integer division of pool math: the remainder is dropped).
/// Precondition: y > 0.
[[nodiscard]] BigInt FloorDiv(const BigInt& x, const BigInt& y);

[[nodiscard]] inline BigInt FromInt64(std::int64_t v) {
  return BigInt(static_cast<long>(v));
}
[[nodiscard]] inline BigInt FromUint64(std::uint64_t v) {
  return BigInt(static_cast<unsigned long>(v));
}

}  // namespace arbmath::platform
