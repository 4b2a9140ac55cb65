#pragma once

// Sizing a cycle with a hop of a family other than constant product: a bracket of the last
// input at which the slope of the cycle's output exceeds 1, then the walk around it to the
// least input of the maximal profit. Internal to the library: not installed.

#include <span>

#include "pkg/arbitrage/detail/step_walk.hpp"

namespace arbmath::arbitrage::detail {

/// The best input of a cycle with a concentrated or stable-swap hop.
[[nodiscard]] Result<Best> SearchGeneral(std::span<const HopView> hops,
                                         const OptimizeLimits& limits);

}  // namespace arbmath::arbitrage::detail
