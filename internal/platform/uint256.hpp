#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <span>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"

namespace arbmath::platform {

/// Unsigned 256-bit integer; arithmetic wraps modulo 2^256. Usable in constant expressions.
using Uint256 = boost::multiprecision::uint256_t;

/// 2^k for k < 256 (0 for k >= 256, as the shift wraps).
[[nodiscard]] constexpr Uint256 Uint256Pow2(unsigned k) noexcept {
  return k < 256 ? Uint256(1) << k : Uint256(0);
}

/// The value of big-endian `bytes` (no bytes: 0). Leading zero bytes are ignored, so more
/// than 32 bytes are accepted while the value fits; a value of 2^256 or more is the error
/// "big-endian value of N bytes overflows 256 bits" (N the number of bytes given).
/// Never throws except std::bad_alloc.
[[nodiscard]] Result<Uint256> Uint256FromBytes(std::span<const std::uint8_t> bytes);

/// The exact value of `x`.
[[nodiscard]] BigInt ToBigInt(const Uint256& x);

/// `n` as a 256-bit unsigned integer when 0 <= n < 2^256. Otherwise the error
/// "value N overflows 256 bits" or, for n < 0, "negative value N does not fit an unsigned
/// 256-bit integer". Never throws except std::bad_alloc.
[[nodiscard]] Result<Uint256> Uint256FromBigInt(const BigInt& n);

}  // namespace arbmath::platform
