#pragma once

#include <array>
#include <cstdint>

#include "internal/platform/bigint.hpp"
#include "internal/platform/wide_float.hpp"

// The samples of the Q96 conversions, and the uncached conversions that both the checks and
// the benchmarks compare the cached ones with.
namespace arbmath::math {

/// The sample square-root price 1934906029863411021827382280 (91 bits), big-endian.
inline constexpr std::array<std::uint8_t, 12> kSampleSqrtPriceX96Bytes = {
    0x06, 0x40, 0x84, 0x4A, 0x0E, 0x81, 0x4F, 0x96, 0x19, 0xC1, 0x9C, 0x08};

/// The sample square-root price as an integer, read from its bytes.
[[nodiscard]] platform::BigInt SampleSqrtPriceX96();
/// The sample price: the wide float of the double 2000 (53 bits).
[[nodiscard]] platform::WideFloat SamplePrice();

/// The steps of SqrtPriceX96ToPriceCached with 2^192 raised afresh on every call.
[[nodiscard]] platform::WideFloat SqrtPriceX96ToPriceDirect(const platform::BigInt& sqrtPriceX96);
/// The steps of PriceToSqrtPriceX96Cached with 2^192 raised afresh on every call.
[[nodiscard]] platform::BigInt PriceToSqrtPriceX96Direct(const platform::WideFloat& price);

}  // namespace arbmath::math
