#include "pkg/arbitrage/detail/pair_lattice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace arbmath::arbitrage {
namespace {

using lattice_detail::Basis;
using lattice_detail::Coefficients;
using lattice_detail::Polytope;
using lattice_detail::Real;
using lattice_detail::Vector;
using platform::U128;
using pools::constant_product::DirectedPair;

// The search gives up beyond these bounds. The polytope's amounts (offsets of the floored
// amounts from their chain values) stay below 2^52, where a double holds them exactly
// and the margins, relative to the terms, still leave a thin polytope; a basis's integer
// coefficients and the enumerated coordinates stay below the two others, so that a point's
// coordinates (sums of n <= 4 of their products) fit 63 bits.
constexpr Real kMaxAmountOffset = 0x1p52;
constexpr std::int64_t kMaxBasisCoefficient = std::int64_t{1} << 40;
constexpr Real kMaxCoordinate = 0x1p20;
constexpr int kMaxReductionSteps = 256;
// The error of a double sum of a few products, relative to the sum of their magnitudes, is
// some 2^-51; the margin allows 2^11 times that.
constexpr Real kRelativeMargin = 0x1p-40;
// The ball around the box is widened by this factor for the error of the enumeration.
constexpr Real kBallMargin = 1.01;

Real Dot(const Vector& a, const Vector& b, std::size_t n) noexcept {
  Real sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// A difference of amounts below 2^113, as a double.
Real Signed(U128 a, U128 b) noexcept {
  return a >= b ? static_cast<Real>(a - b) : -static_cast<Real>(b - a);
}

// Enumerates the basis's points within the ball, level by level from the last Gram–Schmidt
// vector, and at level 0 takes the polytope's interval along b_0. For a basis of N vectors,
// so that the compiler unrolls the loops over the coordinates.
template <std::size_t N>
class Enumeration {
 public:
  Enumeration(const Polytope& polytope, const Basis& basis, const Vector& target, Real radius2,
              std::int64_t dlo, std::int64_t dhi, std::uint32_t& budget,
              std::vector<OffsetRun>& runs) noexcept
      : p_(polytope),
        basis_(basis),
        radius2_(radius2),
        dlo_(dlo),
        dhi_(dhi),
        budget_(budget),
        runs_(runs) {
    for (std::size_t j = 0; j < N; ++j) {
      tau_[j] = Dot(target, basis_.star[j], N) / basis_.norm[j];
    }
    // Each row's slope along the lines, the same for every line: β = γ_r · u_0.
    for (std::size_t r = 0; r < N; ++r) {
      for (std::size_t c = 0; c < N; ++c) {
        beta_[r] += p_.gamma[r][c] * static_cast<Real>(basis_.u[0][c]);
      }
    }
  }

  bool Run() { return Level<N - 1>(0); }

 private:
  template <std::size_t J>
  bool Level(Real partial) {
    if constexpr (J == 0) {
      return Fibre();
    } else {
      Real centre = tau_[J];
      for (std::size_t i = J + 1; i < N; ++i)
        centre -= basis_.mu[i][J] * static_cast<Real>(coordinate_[i]);
      const Real room = radius2_ - partial;
      if (room < 0) return true;
      const Real half = std::sqrt(room / basis_.norm[J]);
      if (!(std::fabs(centre) + half <= kMaxCoordinate)) return false;
      const auto first = static_cast<std::int64_t>(std::ceil(centre - half));
      const auto last = static_cast<std::int64_t>(std::floor(centre + half));
      for (std::int64_t v = first; v <= last; ++v) {
        coordinate_[J] = v;
        const Real offset = static_cast<Real>(v) - centre;
        if (!Level<J - 1>(partial + offset * offset * basis_.norm[J])) return false;
      }
      return true;
    }
  }

  // The points base + t·u_0 inside the polytope.
  bool Fibre() {
    if (budget_ == 0) return false;
    --budget_;
    Coefficients base{};
    for (std::size_t j = 1; j < N; ++j) {
      for (std::size_t c = 0; c < N; ++c) base[c] += coordinate_[j] * basis_.u[j][c];
    }
    const Coefficients& along = basis_.u[0];
    // d = base_0 + t·along_0 within [dlo, dhi], exactly.
    std::int64_t lo = -(std::int64_t{1} << 40);
    std::int64_t hi = std::int64_t{1} << 40;
    const std::int64_t step = along[0];
    if (step == 0) {
      if (base[0] < dlo_ || base[0] > dhi_) return true;
    } else {
      const std::int64_t a = (step > 0 ? dlo_ : dhi_) - base[0];
      const std::int64_t z = (step > 0 ? dhi_ : dlo_) - base[0];
      lo = std::max(lo, CeilDiv(a, step));
      hi = std::min(hi, FloorDiv(z, step));
    }
    Real realLo = static_cast<Real>(lo);
    Real realHi = static_cast<Real>(hi);
    for (std::size_t r = 0; r < N; ++r) {
      // Row r at the base, with its margin: at least 0 inside the polytope.
      Real alpha = p_.kappa[r] + p_.margin[r];
      for (std::size_t i = 0; i < N; ++i) alpha += p_.gamma[r][i] * static_cast<Real>(base[i]);
      const Real beta = beta_[r];
      // alpha + beta·t >= 0, and where the ceiling binds, <= it.
      if (beta > 0) {
        realLo = std::max(realLo, -alpha / beta);
      } else if (beta < 0) {
        realHi = std::min(realHi, -alpha / beta);
      } else if (alpha < 0) {
        return true;
      }
      if (!p_.capped[r]) continue;
      const Real room = p_.ceiling[r] + 2 * p_.margin[r] - alpha;
      if (beta > 0) {
        realHi = std::min(realHi, room / beta);
      } else if (beta < 0) {
        realLo = std::max(realLo, room / beta);
      } else if (room < 0) {
        return true;
      }
    }
    if (!(realLo <= realHi)) return true;
    const auto first = static_cast<std::int64_t>(std::ceil(realLo));
    const auto last = static_cast<std::int64_t>(std::floor(realHi));
    if (first > last) return true;
    // Points of the line that share an input offset are one candidate.
    if (step == 0) {
      runs_.push_back(OffsetRun{base[0], 1, 1});
    } else {
      const std::int64_t low = base[0] + (step > 0 ? first : last) * step;
      runs_.push_back(OffsetRun{low, step > 0 ? step : -step, last - first + 1});
    }
    return true;
  }

  static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return q * b != a && (a < 0) != (b < 0) ? q - 1 : q;
  }
  static std::int64_t CeilDiv(std::int64_t a, std::int64_t b) noexcept { return -FloorDiv(-a, b); }

  const Polytope& p_;
  const Basis& basis_;
  Real radius2_;
  std::int64_t dlo_;
  std::int64_t dhi_;
  std::uint32_t& budget_;
  std::vector<OffsetRun>& runs_;
  Vector tau_{};
  Vector beta_{};
  Coefficients coordinate_{};
};

// Basis::Orthogonalize for a basis of N vectors, so that the compiler unrolls its loops.
template <std::size_t N>
bool OrthogonalizeFor(Basis& basis) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    basis.star[i] = basis.b[i];
    for (std::size_t j = 0; j < i; ++j) {
      Real dot = 0;
      for (std::size_t c = 0; c < N; ++c) dot += basis.b[i][c] * basis.star[j][c];
      basis.mu[i][j] = dot / basis.norm[j];
      for (std::size_t c = 0; c < N; ++c) basis.star[i][c] -= basis.mu[i][j] * basis.star[j][c];
    }
    basis.norm[i] = 0;
    for (std::size_t c = 0; c < N; ++c) basis.norm[i] += basis.star[i][c] * basis.star[i][c];
    if (!(basis.norm[i] > 0)) return false;
  }
  return true;
}

}  // namespace

namespace lattice_detail {

Real Polytope::Rho(std::int64_t d) const noexcept {
  Real sum = (slopeProduct - 1) * static_cast<Real>(d);
  for (std::size_t r = 0; r < n; ++r) sum += weight[r] * kappa[r];
  return sum;
}

bool Basis::Orthogonalize() noexcept {
  switch (n) {
    case 2:
      return OrthogonalizeFor<2>(*this);
    case 3:
      return OrthogonalizeFor<3>(*this);
    default:
      return OrthogonalizeFor<kMaxLatticeHops>(*this);
  }
}

bool Basis::Subtract(std::size_t k, std::size_t j, Real q) noexcept {
  const auto whole = static_cast<std::int64_t>(q);
  for (std::size_t c = 0; c < n; ++c) {
    b[k][c] -= q * b[j][c];
    std::int64_t product = 0;
    if (__builtin_mul_overflow(whole, u[j][c], &product)) return false;
    u[k][c] -= product;
    if (std::abs(u[k][c]) > kMaxBasisCoefficient) return false;
  }
  for (std::size_t i = 0; i < j; ++i) mu[k][i] -= q * mu[j][i];
  mu[k][j] -= q;
  return true;
}

bool Basis::Reduce() noexcept {
  if (!Orthogonalize()) return false;
  std::size_t k = 1;
  for (int step = 0; k < n; ++step) {
    if (step == kMaxReductionSteps) return false;
    for (std::size_t j = k; j-- > 0;) {
      // Beyond 2^52 a double's rounding is no longer that of the integer.
      if (!(std::fabs(mu[k][j]) <= 0x1p52)) return false;
      // Rounds half away from zero; std::nearbyint would cost a library call per μ.
      const auto q =
          static_cast<Real>(static_cast<std::int64_t>(mu[k][j] + (mu[k][j] < 0 ? -0.5 : 0.5)));
      if (q != 0 && !Subtract(k, j, q)) return false;
    }
    if (norm[k] >= (0.99 - mu[k][k - 1] * mu[k][k - 1]) * norm[k - 1]) {
      ++k;
      continue;
    }
    std::swap(b[k], b[k - 1]);
    std::swap(u[k], u[k - 1]);
    if (!Orthogonalize()) return false;
    k = std::max<std::size_t>(k - 1, 1);
  }
  return true;
}

}  // namespace lattice_detail

bool TangentLattice::Reset(std::span<const DirectedPair> pairs, U128 x0, U128 level) {
  const std::size_t n = pairs.size();
  if (n < 2 || n > kMaxLatticeHops) return false;
  polytope_ = Polytope{};
  Polytope& p = polytope_;
  p.n = n;
  Vector fraction{};
  U128 amount = x0;
  for (std::size_t i = 0; i < n; ++i) {
    const DirectedPair& pair = pairs[i];
    if (amount > pair.MaxIn()) return false;
    const auto quote = pair.AmountOutWithRemainder(amount);
    const auto divisor = static_cast<Real>(pair.ScaledIn() + amount * pair.Kept());
    // d/dx of g·rOut·x / (rIn·10000 + g·x) is g·rOut·rIn·10000 / (rIn·10000 + g·x)².
    p.numerator[i] = static_cast<Real>(pair.Kept() * pair.ReserveOut());
    p.scaledIn[i] = static_cast<Real>(pair.ScaledIn());
    p.kept[i] = static_cast<Real>(pair.Kept());
    p.input[i] = static_cast<Real>(amount);
    p.slope[i] = p.numerator[i] / divisor * (p.scaledIn[i] / divisor);
    fraction[i] = static_cast<Real>(quote.remainder) / divisor;
    amount = quote.quotient;
  }
  for (std::size_t r = 0; r + 1 < n; ++r) {
    p.kappa[r] = fraction[r];
    p.gamma[r][r] = p.slope[r];
    p.gamma[r][r + 1] = -1;
  }
  p.kappa[n - 1] = Signed(amount, x0 + level) + fraction[n - 1];
  p.gamma[n - 1][n - 1] += p.slope[n - 1];
  p.gamma[n - 1][0] -= 1;
  p.weight[n - 1] = 1;
  for (std::size_t r = n - 1; r-- > 0;) p.weight[r] = p.weight[r + 1] * p.slope[r + 1];
  for (std::size_t i = 0; i < n; ++i) p.slopeProduct *= p.slope[i];
  basis_ = Basis{};
  basis_.n = n;
  for (std::size_t c = 0; c < n; ++c) basis_.u[c][c] = 1;
  halfWidth_ = 0;
  reduced_ = false;
  empty_ = false;
  return true;
}

bool TangentLattice::Widen(std::int64_t halfWidth) {
  Polytope& p = polytope_;
  const std::size_t n = p.n;
  const std::int64_t half = std::max<std::int64_t>(halfWidth, 1);
  // Bounds on each coordinate: e_{r+1} lies within a shortfall of slope·e_r + fraction, at
  // most ρ / weight and at most the ceiling: 1 for the floor, and for the tangent the hop's
  // curvature, |g''| / 2 = g·rOut·rIn·10000·g / (rIn·10000 + g·y)³, at its least input
  // within the offsets, times the offset squared (twice that, for the arithmetic).
  const Real rho = std::max<Real>(1, std::max(p.Rho(-half), p.Rho(half)));
  Vector extent{};
  extent[0] = static_cast<Real>(half);
  for (std::size_t r = 0; r + 1 < n; ++r) {
    const Real least = p.scaledIn[r] + p.kept[r] * std::max<Real>(p.input[r] - extent[r], 0);
    const Real curvature = p.numerator[r] / least * (p.scaledIn[r] / least) * (p.kept[r] / least);
    p.ceiling[r] = 1 + 2 * curvature * extent[r] * extent[r];
    extent[r + 1] = p.slope[r] * extent[r] + 2 + std::min(p.ceiling[r], rho / p.weight[r]);
  }
  Real allowance = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!(extent[r] <= kMaxAmountOffset)) return false;
    Real size = 1 + std::fabs(p.kappa[r]);
    for (std::size_t i = 0; i < n; ++i) size += std::fabs(p.gamma[r][i]) * extent[i];
    p.margin[r] = kRelativeMargin * size;
    allowance += p.weight[r] * p.margin[r];
  }
  halfWidth_ = half;
  // ρ's largest value within the half-width, with every row's margin, bounds each weighted
  // shortfall.
  const Real rhoMax = std::max(p.Rho(-half), p.Rho(half)) + 2 * allowance;
  empty_ = rhoMax <= 0;
  if (empty_) return true;
  // Scaled coordinates: d / H, and σ over its largest value (ρmax / weight, or the ceiling)
  // for the rows but the last, which the others determine; the polytope lies in
  // [−1, 1] × [−δ, 1]^(n−1).
  scale_[0] = 1 / static_cast<Real>(half);
  spread_ = 0;
  for (std::size_t r = 0; r + 1 < n; ++r) {
    const Real most = rhoMax / p.weight[r];
    p.capped[r] = p.ceiling[r] + 2 * p.margin[r] < most;
    scale_[r + 1] = 1 / (p.capped[r] ? p.ceiling[r] + 2 * p.margin[r] : most);
    spread_ = std::max(spread_, scale_[r + 1] * p.margin[r]);
  }
  // Reduced from the last reduction's coefficients (little is left to reduce), then the
  // columns and their Gram–Schmidt vectors afresh from the exact coefficients, free of the
  // reduction's rounding, for the enumeration.
  Columns();
  reduced_ = basis_.Reduce();
  if (!reduced_) return false;
  Columns();
  reduced_ = basis_.Orthogonalize();
  return reduced_;
}

void TangentLattice::Columns() noexcept {
  const Polytope& p = polytope_;
  const std::size_t n = p.n;
  for (std::size_t j = 0; j < n; ++j) {
    Vector& column = basis_.b[j];
    column.fill(0);
    column[0] = scale_[0] * static_cast<Real>(basis_.u[j][0]);
    for (std::size_t r = 0; r + 1 < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        column[r + 1] += scale_[r + 1] * p.gamma[r][c] * static_cast<Real>(basis_.u[j][c]);
      }
    }
  }
}

bool TangentLattice::Candidates(std::int64_t dlo, std::int64_t dhi, std::uint32_t& budget,
                                std::vector<OffsetRun>& runs) const {
  if (!reduced_ && !empty_) return false;
  if (dlo > dhi || dlo < -halfWidth_ || dhi > halfWidth_) return false;
  if (empty_) return true;
  const Polytope& p = polytope_;
  const std::size_t n = p.n;
  Vector target{};
  target[0] = static_cast<Real>(dlo + dhi) / 2 * scale_[0];
  for (std::size_t r = 0; r + 1 < n; ++r) target[r + 1] = 0.5 - scale_[r + 1] * p.kappa[r];
  const Real across = static_cast<Real>(dhi - dlo) / 2 * scale_[0];
  const Real radius2 = kBallMargin * (across * across +
                                      static_cast<Real>(n - 1) * (0.5 + spread_) * (0.5 + spread_));
  switch (n) {
    case 2:
      return Enumeration<2>(p, basis_, target, radius2, dlo, dhi, budget, runs).Run();
    case 3:
      return Enumeration<3>(p, basis_, target, radius2, dlo, dhi, budget, runs).Run();
    default:
      return Enumeration<kMaxLatticeHops>(p, basis_, target, radius2, dlo, dhi, budget, runs).Run();
  }
}

}  // namespace arbmath::arbitrage
