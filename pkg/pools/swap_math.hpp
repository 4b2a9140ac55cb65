#pragma once

#include <cstdint>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"

namespace arbmath::pools {

using platform::Result;
using platform::U256;

/// Fees are in millionths of the input (pips): 3000 is 0.3 %.
inline constexpr std::uint32_t kFeeDenominatorPips = 1000000;

struct SwapStep {
  U256 sqrtPriceNextX96;
  U256 amountIn;
  U256 amountOut;
  U256 feeAmount;
};

/// One step of a swap inside one range of constant liquidity, from the current price toward
/// the target (the direction is zeroForOne when current >= target). amountRemaining >= 0 is
/// an exact input (fee included), a negative one an exact output. An exact-input step that
/// stops short of its target takes the whole remainder beyond amountIn as fee; every other
/// step pays ceil(amountIn·fee / (10^6 − fee)). An exact output is capped at −amountRemaining.
/// Errors: "fee must be below 1000000 pips: F" and those of the sqrt-price functions.
/// Never throws, never allocates on success.
[[nodiscard]] Result<SwapStep> ComputeSwapStep(const U256& sqrtPriceCurrentX96,
                                               const U256& sqrtPriceTargetX96,
                                               const U256& liquidity, const Int256& amountRemaining,
                                               std::uint32_t feePips);

}  // namespace arbmath::pools
