#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pkg/pools/detail/directed_pair.hpp"

namespace arbmath::arbitrage {

/// The pairs a cycle of up to this many hops passes through are weighed as a lattice.
inline constexpr std::size_t kMaxLatticeHops = 4;

/// The offsets first, first + step, …, first + (count − 1)·step (step and count positive):
/// the candidates on one line of the lattice, in increasing order.
struct OffsetRun {
  std::int64_t first = 0;
  std::int64_t step = 1;
  std::int64_t count = 0;
};

namespace lattice_detail {

using Real = double;
using Vector = std::array<Real, kMaxLatticeHops>;
using Coefficients = std::array<std::int64_t, kMaxLatticeHops>;

// The polytope in the coordinates k = (d, e_1, …, e_{n−1}), the input's offset from x0 and
// the floored intermediate amounts' offsets from the chain's: row r < n − 1 is hop r's
// shortfall below its tangent, σ = fraction + slope·e_r − e_{r+1}; row n − 1 the last hop's
// tangent less the input and the level, σ = excess + slope·e_{n−1} − d. Every row is at
// least −margin, and a hop's shortfall, a floor's plus its tangent's excess over the hop, at
// most its ceiling (plus margin): the intermediate amounts are the floors.
struct Polytope {
  std::size_t n = 0;
  std::array<Vector, kMaxLatticeHops> gamma{};
  Vector kappa{};
  Vector margin{};
  Vector ceiling{};
  // Whether a hop's ceiling binds before ρ / weight does.
  std::array<bool, kMaxLatticeHops> capped{};
  Vector slope{};
  // Each hop's terms g·rOut, rIn·10000 and g, and its input on the chain, for its curvature.
  Vector numerator{};
  Vector scaledIn{};
  Vector kept{};
  Vector input{};
  // The weight of each row in ρ(d) = Σ weight·σ, the product of the later hops' slopes.
  Vector weight{};
  Real slopeProduct = 1;

  // ρ(d) = Σ weight·σ without the margins: affine in d, since the e terms cancel.
  [[nodiscard]] Real Rho(std::int64_t d) const noexcept;
};

// A basis of the lattice (columns b = A·u for the integer u), with its Gram–Schmidt vectors.
struct Basis {
  std::size_t n = 0;
  std::array<Vector, kMaxLatticeHops> b{};
  std::array<Coefficients, kMaxLatticeHops> u{};
  std::array<Vector, kMaxLatticeHops> star{};
  std::array<Vector, kMaxLatticeHops> mu{};
  Vector norm{};

  // The Gram–Schmidt vectors; false unless each is of positive length.
  bool Orthogonalize() noexcept;
  // b_k −= q·b_j, with the coefficients and μ kept; false past the coefficients' bound.
  bool Subtract(std::size_t k, std::size_t j, Real q) noexcept;
  // LLL with δ = 0.99; false when it does not settle within its steps.
  bool Reduce() noexcept;
};

}  // namespace lattice_detail

/// The inputs near x0 at which a cycle of pairs (two to kMaxLatticeHops) may pay the input
/// plus `level` or more, as a lattice.
///
/// Each hop's real map is concave, so its tangent at the hop's input on the chain from x0
/// bounds it from above, and every input that pays is a lattice point (its input offset and
/// the floored intermediate amounts) of the thin polytope where those tangents pay: the
/// floors' shortfalls σ are each at least 0 and the last hop's covers x + level. The lattice
/// is reduced (LLL) in coordinates that scale the polytope, for offsets within a half-width,
/// to about a unit box, and its points are enumerated on a ball around a box down to lines
/// along the shortest vector, where the polytope's own bounds leave an interval. Floating
/// point with a margin far beyond its error: the offsets are candidates, each to be checked
/// exactly.
class TangentLattice {
 public:
  /// The tangents along the chain from x0, which must be at most what the cycle takes; false
  /// where a hop refuses its amount.
  [[nodiscard]] bool Reset(std::span<const pools::constant_product::DirectedPair> pairs,
                           platform::U128 x0, platform::U128 level);

  /// Reduces the lattice for offsets within ±halfWidth (at least the last), from the last
  /// reduction; false when the search gives up (the offsets could outgrow the margins).
  [[nodiscard]] bool Widen(std::int64_t halfWidth);

  /// Appends the runs of candidates within [dlo, dhi] ⊂ [−halfWidth, halfWidth], in no
  /// particular order; false when the search gave up (a bound, or `budget`, which each line
  /// weighed spends, ran out), leaving `runs` to be discarded.
  [[nodiscard]] bool Candidates(std::int64_t dlo, std::int64_t dhi, std::uint32_t& budget,
                                std::vector<OffsetRun>& runs) const;

 private:
  // The basis's columns, the scaled lattice's at its coefficients u.
  void Columns() noexcept;

  lattice_detail::Polytope polytope_;
  lattice_detail::Basis basis_;
  std::int64_t halfWidth_ = 0;
  bool reduced_ = false;
  // Nothing within the half-width can pay (ρ at most 0).
  bool empty_ = false;
  // The scale of d and of each shortfall row, and the margins' share of the latter.
  lattice_detail::Vector scale_{};
  lattice_detail::Real spread_ = 0;
};

}  // namespace arbmath::arbitrage
