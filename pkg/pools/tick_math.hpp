#pragma once

#include <cstdint>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"

// Ticks and square-root prices of concentrated-liquidity pools: tick t stands for the price
// 1.0001^t, held as its square root in Q64.96.
namespace arbmath::pools {

using platform::Result;
using platform::U256;

inline constexpr std::int32_t kMinTick = -887272;
inline constexpr std::int32_t kMaxTick = 887272;
/// GetSqrtRatioAtTick(kMinTick) and GetSqrtRatioAtTick(kMaxTick).
inline constexpr U256 kMinSqrtRatio = U256(4295128739ULL);
inline constexpr U256 kMaxSqrtRatio =
    U256::FromLimbs(0x5d951d5263988d26ULL, 0xefd1fc6a50648849ULL, 0xfffd8963ULL, 0);

/// sqrt(1.0001^tick) in Q64.96, rounded up, computed exactly as the pool contracts do
/// (a Q128.128 product of per-bit constants, inverted for positive ticks).
/// Error "tick out of range: T" outside [kMinTick, kMaxTick]. Never throws, never allocates.
[[nodiscard]] Result<U256> GetSqrtRatioAtTick(std::int32_t tick);

/// The greatest tick whose ratio is at or below `sqrtPriceX96`.
/// Error "sqrt price out of range: P" unless kMinSqrtRatio <= P < kMaxSqrtRatio.
/// Never throws, never allocates.
[[nodiscard]] Result<std::int32_t> GetTickAtSqrtRatio(const U256& sqrtPriceX96);

namespace detail {
/// GetSqrtRatioAtTick without the range check. Precondition: kMinTick <= tick <= kMaxTick.
[[nodiscard]] U256 SqrtRatioAtTick(std::int32_t tick) noexcept;
/// GetTickAtSqrtRatio without the range check. Precondition: P in range.
[[nodiscard]] std::int32_t TickAtSqrtRatio(const U256& sqrtPriceX96) noexcept;
}  // namespace detail

}  // namespace arbmath::pools
