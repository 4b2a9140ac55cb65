#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkg/pools/constant_product.hpp"

namespace arbmath::arbitrage {

/// The pairs a cycle of up to this many hops passes through are weighed as a lattice.
inline constexpr std::size_t kMaxLatticeHops = 4;

/// Every offset d in [dlo, dhi] (dlo <= 0 <= dhi) from the input x0 at which the cycle of
/// `pairs` (two to kMaxLatticeHops) may pay x0 + d + level or more, appended to `offsets`
/// in no particular order; false when the search gave up (a bound below, or `budget`, which
/// each fibre and offset weighed spends, ran out), leaving `offsets` to be discarded.
///
/// Each hop's real map is concave, so its tangent at the hop's input on the chain from x0
/// bounds it from above, and every input that pays is a lattice point (its input offset and
/// the floored intermediate amounts) of the thin polytope where those tangents pay: the
/// floors' shortfalls σ are each at least 0 and the last hop's covers x + level. The lattice
/// is reduced (LLL) in coordinates that scale the polytope to about a unit box, and its points
/// are enumerated on a ball around that box down to lines along the shortest vector, where
/// the polytope's own bounds leave an interval. Floating point with a margin far beyond its
/// error: the offsets are candidates, each to be checked exactly. x0 must be at most what the
/// cycle takes, and the chain from it must stay so.
[[nodiscard]] bool TangentCandidates(std::span<const pools::constant_product::DirectedPair> pairs,
                                     platform::U128 x0, std::int64_t dlo, std::int64_t dhi,
                                     platform::U128 level, std::uint32_t& budget,
                                     std::vector<std::int64_t>& offsets);

}  // namespace arbmath::arbitrage
