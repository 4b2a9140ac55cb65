#pragma once

// Long-double estimates of wide integers and back, for the searches' guesses that exact checks
// then settle. Internal to the library: not installed.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/platform/fixed_uint.hpp"

namespace arbmath::arbitrage::detail {

using platform::U128;
using platform::U128Pair;
using platform::U256;

// The count of x's significant bits.
inline int BitWidth(U128 x) noexcept {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? 64 + static_cast<int>(std::bit_width(high))
                   : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(x)));
}

// x as a long double: its top 64 bits, for estimates that exact checks then settle.
inline long double Approximate(const U256& x) noexcept {
  long double value = 0;
  for (std::size_t i = x.limb.size(); i-- > 0;) {
    value = value * 0x1p64L + static_cast<long double>(x.limb[i]);
  }
  return value;
}

// On x86-64 a long double is the x87 extended format: a 64-bit mantissa with its integer bit
// explicit and a 15-bit exponent biased by 16383, padded to 16 bytes. There the pair estimates
// below write and read those bits directly, with no conversion loop, scaling or libm rounding
// call on their path; elsewhere they go through ldexp and floor.
#if defined(__x86_64__)
struct X87Bits {
  std::uint64_t mantissa;
  std::uint16_t exponent;
  std::array<std::uint8_t, 6> padding;
};
static_assert(std::numeric_limits<long double>::digits == 64 &&
              sizeof(X87Bits) == sizeof(long double));
constexpr int kX87Bias = 16383;
#endif

// m·2^e for a 64-bit m with its top bit set.
inline long double Compose(std::uint64_t mantissa, int exponent) noexcept {
#if defined(__x86_64__)
  return std::bit_cast<long double>(
      X87Bits{mantissa, static_cast<std::uint16_t>(kX87Bias + 63 + exponent), {}});
#else
  return std::ldexp(static_cast<long double>(mantissa), exponent);
#endif
}

// x as a long double, truncated to its top 64 bits.
inline long double Approximate(U128 x) noexcept {
  if (x == 0) return 0;
  const int width = BitWidth(x);
  const U128 top = x << static_cast<unsigned>(128 - width);
  return Compose(static_cast<std::uint64_t>(top >> 64), width - 64);
}

// The same for a 256-bit value held as two 128-bit halves.
inline long double Approximate(const U128Pair& x) noexcept {
  if (x.high == 0) return Approximate(x.low);
  const int width = BitWidth(x.high);
  const auto shift = static_cast<unsigned>(128 - width);
  const U128 top = shift == 0 ? x.high : (x.high << shift) | (x.low >> (128 - shift));
  return Compose(static_cast<std::uint64_t>(top >> 64), width + 64);
}

// An integer within a unit of x in [0, 2^126).
inline U128 Nearest(long double x) noexcept {
  if (x < 1) return 0;
#if defined(__x86_64__)
  // x truncated: its mantissa shifted by its exponent.
  const auto bits = std::bit_cast<X87Bits>(x);
  const int shift = static_cast<int>(bits.exponent) - kX87Bias - 63;
  return shift >= 0 ? U128{bits.mantissa} << static_cast<unsigned>(shift)
                    : U128{bits.mantissa >> static_cast<unsigned>(-shift)};
#else
  // Truncated a 64-bit half at a time: each step is exact.
  const long double high = std::floor(x * 0x1p-64L);
  const auto low = static_cast<std::uint64_t>(x - high * 0x1p64L);
  return (U128{static_cast<std::uint64_t>(high)} << 64) | low;
#endif
}

}  // namespace arbmath::arbitrage::detail
