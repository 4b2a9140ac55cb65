#pragma once

#include <string>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"

namespace arbmath::pools {

using platform::U256;

/// A signed 256-bit integer in two's complement, as the contracts' int256: the range is
/// [-2^255, 2^255 - 1]. A plain value type; it never throws and never allocates.
struct Int256 {
  U256 bits;

  /// The value with magnitude `m` and the given sign. Precondition: m <= 2^255 (and
  /// m < 2^255 when not negative); callers check with FitsInt256.
  static constexpr Int256 FromMagnitude(const U256& m, bool negative) noexcept {
    return Int256{negative ? ~m + U256(1) : m};
  }
  [[nodiscard]] constexpr bool IsNegative() const noexcept { return (bits.limb[3] >> 63) != 0; }
  [[nodiscard]] constexpr bool IsZero() const noexcept { return bits.IsZero(); }
  /// |x|; 2^255 for the least value.
  [[nodiscard]] constexpr U256 Magnitude() const noexcept {
    return IsNegative() ? ~bits + U256(1) : bits;
  }
  /// -x, wrapping as the contracts' unchecked negation (the least value maps to itself).
  [[nodiscard]] constexpr Int256 Negated() const noexcept { return Int256{~bits + U256(1)}; }
  friend constexpr bool operator==(const Int256& a, const Int256& b) noexcept {
    return a.bits == b.bits;
  }
};

/// Whether an unsigned value is a non-negative int256 (below 2^255).
[[nodiscard]] constexpr bool FitsInt256(const U256& m) noexcept {
  return (m.limb[3] >> 63) == 0;
}

/// Exact conversions. From: an error for a value outside [-2^255, 2^255 - 1].
[[nodiscard]] platform::BigInt ToBigInt(const Int256& x);
[[nodiscard]] platform::Result<Int256> Int256FromBigInt(const platform::BigInt& x);
/// Decimal text with an optional sign, read strictly; an error outside the int256 range.
[[nodiscard]] platform::Result<Int256> Int256FromDecimal(std::string_view text);
[[nodiscard]] std::string ToDecimalString(const Int256& x);

}  // namespace arbmath::pools
