#pragma once

// Sizing a cycle of constant-product pairs: the real profit's peak anchors a walk over the
// output steps, the two-pair peak and the lattice of tangents settle most cycles before it.
// Internal to the library: not installed.

#include <span>

#include "pkg/arbitrage/detail/step_walk.hpp"

namespace arbmath::arbitrage::detail {

/// The best input of a cycle whose hops are all constant-product pairs.
[[nodiscard]] Result<Best> SearchPairCycle(std::span<const HopView> hops,
                                           const OptimizeLimits& limits);

}  // namespace arbmath::arbitrage::detail
