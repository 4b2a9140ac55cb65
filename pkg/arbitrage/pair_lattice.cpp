#include "pkg/arbitrage/pair_lattice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace arbmath::arbitrage {

namespace {

using platform::U128;
using pools::constant_product::DirectedPair;
using Real = long double;
using Vector = std::array<Real, kMaxLatticeHops>;
using Coefficients = std::array<std::int64_t, kMaxLatticeHops>;

// Beyond these the margins below would no longer cover the arithmetic's error, or the integer
// coordinates could overflow: the search gives up there.
constexpr Real kMaxAmountOffset = 0x1p36L;  // of any floored amount from its chain value
constexpr Real kMaxCoefficient = 0x1p30L;   // of a reduced basis or an enumerated coordinate
constexpr int kMaxReductionSteps = 256;
// The error of a long double sum of products, relative to the sum of their magnitudes, is
// some 2^-62; the margin allows 2^12 times that.
constexpr Real kRelativeMargin = 0x1p-50L;
// The ball around the box is widened by this factor for the error of the enumeration.
constexpr Real kBallMargin = 1.01L;

Real Dot(const Vector& a, const Vector& b, std::size_t n) noexcept {
  Real sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// A difference of amounts below 2^113, as a long double.
Real Signed(U128 a, U128 b) noexcept {
  return a >= b ? static_cast<Real>(a - b) : -static_cast<Real>(b - a);
}

// The polytope in the coordinates k = (d, e_1, …, e_{n−1}), the input's offset from x0 and
// the floored intermediate amounts' offsets from the chain's: row r < n − 1 is hop r's
// shortfall below its tangent, σ = fraction + slope·e_r − e_{r+1}; row n − 1 the last hop's
// tangent less the input and the level, σ = excess + slope·e_{n−1} − d. Every row is at
// least −margin, and d lies in [dlo, dhi].
struct Polytope {
  std::size_t n = 0;
  std::array<Vector, kMaxLatticeHops> gamma{};
  Vector kappa{};
  Vector margin{};
  // The weight of each row in ρ(d) = Σ weight·σ, the product of the later hops' slopes.
  Vector weight{};
  Real slopeProduct = 1;
  std::int64_t dlo = 0;
  std::int64_t dhi = 0;

  // ρ(d) = Σ weight·σ without the margins: affine in d, since the e terms cancel.
  [[nodiscard]] Real Rho(std::int64_t d) const noexcept {
    Real sum = (slopeProduct - 1) * static_cast<Real>(d);
    for (std::size_t r = 0; r < n; ++r) sum += weight[r] * kappa[r];
    return sum;
  }

  [[nodiscard]] Real Row(std::size_t r, const Coefficients& k) const noexcept {
    Real sum = kappa[r] + margin[r];
    for (std::size_t i = 0; i < n; ++i) sum += gamma[r][i] * static_cast<Real>(k[i]);
    return sum;
  }
};

// The tangents of the hops along the chain from x0; false where a hop would not take its
// amount or the offsets could outgrow the margins.
bool MakePolytope(std::span<const DirectedPair> pairs, U128 x0, std::int64_t dlo, std::int64_t dhi,
                  U128 level, Polytope& p) {
  const std::size_t n = pairs.size();
  p.n = n;
  p.dlo = dlo;
  p.dhi = dhi;
  Vector slope{};
  Vector fraction{};
  U128 amount = x0;
  for (std::size_t i = 0; i < n; ++i) {
    const DirectedPair& pair = pairs[i];
    if (amount > pair.MaxIn()) return false;
    const auto quote = pair.AmountOutWithRemainder(amount);
    const auto divisor = static_cast<Real>(pair.ScaledIn() + amount * pair.Kept());
    // d/dx of g·rOut·x / (rIn·10000 + g·x) is g·rOut·rIn·10000 / (rIn·10000 + g·x)².
    slope[i] = static_cast<Real>(pair.Kept() * pair.ReserveOut()) / divisor *
               (static_cast<Real>(pair.ScaledIn()) / divisor);
    fraction[i] = static_cast<Real>(quote.remainder) / divisor;
    amount = quote.quotient;
  }
  for (std::size_t r = 0; r + 1 < n; ++r) {
    p.kappa[r] = fraction[r];
    p.gamma[r][r] = slope[r];
    p.gamma[r][r + 1] = -1;
  }
  p.kappa[n - 1] = Signed(amount, x0 + level) + fraction[n - 1];
  p.gamma[n - 1][n - 1] += slope[n - 1];
  p.gamma[n - 1][0] -= 1;
  p.weight[n - 1] = 1;
  for (std::size_t r = n - 1; r-- > 0;) p.weight[r] = p.weight[r + 1] * slope[r + 1];
  for (std::size_t i = 0; i < n; ++i) p.slopeProduct *= slope[i];
  // Bounds on each coordinate: e_{r+1} lies within a shortfall, at most ρ / weight, of
  // slope·e_r + fraction.
  const Real rho = std::max<Real>(1, std::max(p.Rho(dlo), p.Rho(dhi)));
  Vector extent{};
  extent[0] = static_cast<Real>(std::max(-dlo, dhi));
  for (std::size_t r = 0; r + 1 < n; ++r) {
    extent[r + 1] = slope[r] * extent[r] + 2 + rho / p.weight[r];
  }
  for (std::size_t r = 0; r < n; ++r) {
    if (!(extent[r] <= kMaxAmountOffset)) return false;
    Real size = 1 + std::fabs(p.kappa[r]);
    for (std::size_t i = 0; i < n; ++i) size += std::fabs(p.gamma[r][i]) * extent[i];
    p.margin[r] = kRelativeMargin * size;
  }
  return true;
}

// A basis of the lattice (columns b = A·u for the integer u) reduced by LLL, with its
// Gram–Schmidt vectors.
struct Basis {
  std::size_t n = 0;
  std::array<Vector, kMaxLatticeHops> b{};
  std::array<Coefficients, kMaxLatticeHops> u{};
  std::array<Vector, kMaxLatticeHops> star{};
  std::array<Vector, kMaxLatticeHops> mu{};
  Vector norm{};

  void Orthogonalize() noexcept {
    for (std::size_t i = 0; i < n; ++i) {
      star[i] = b[i];
      for (std::size_t j = 0; j < i; ++j) {
        mu[i][j] = Dot(b[i], star[j], n) / norm[j];
        for (std::size_t c = 0; c < n; ++c) star[i][c] -= mu[i][j] * star[j][c];
      }
      norm[i] = Dot(star[i], star[i], n);
    }
  }

  // b_k −= q·b_j, with the coefficients and μ kept.
  bool Subtract(std::size_t k, std::size_t j, Real q) noexcept {
    if (!(std::fabs(q) <= kMaxCoefficient)) return false;
    const auto whole = static_cast<std::int64_t>(q);
    for (std::size_t c = 0; c < n; ++c) {
      b[k][c] -= q * b[j][c];
      u[k][c] -= whole * u[j][c];
      if (std::abs(u[k][c]) > static_cast<std::int64_t>(kMaxCoefficient)) return false;
    }
    for (std::size_t i = 0; i < j; ++i) mu[k][i] -= q * mu[j][i];
    mu[k][j] -= q;
    return true;
  }

  // LLL with δ = 0.99; false when it does not settle within its steps.
  bool Reduce() noexcept {
    Orthogonalize();
    std::size_t k = 1;
    for (int step = 0; k < n; ++step) {
      if (step == kMaxReductionSteps) return false;
      for (std::size_t j = k; j-- > 0;) {
        if (!(std::fabs(mu[k][j]) <= kMaxCoefficient)) return false;
        // Rounds half away from zero; std::nearbyint would cost a library call per μ.
        const auto q =
            static_cast<Real>(static_cast<std::int64_t>(mu[k][j] + (mu[k][j] < 0 ? -0.5L : 0.5L)));
        if (q != 0 && !Subtract(k, j, q)) return false;
      }
      if (norm[k] >= (0.99L - mu[k][k - 1] * mu[k][k - 1]) * norm[k - 1]) {
        ++k;
        continue;
      }
      std::swap(b[k], b[k - 1]);
      std::swap(u[k], u[k - 1]);
      Orthogonalize();
      k = std::max<std::size_t>(k - 1, 1);
    }
    return std::all_of(norm.begin(), norm.begin() + static_cast<std::ptrdiff_t>(n),
                       [](Real x) { return x > 0; });
  }
};

// Enumerates the basis's points within the ball, level by level from the last Gram–Schmidt
// vector, and at level 0 takes the polytope's interval along b_0.
class Enumeration {
 public:
  Enumeration(const Polytope& polytope, const Basis& basis, const Vector& target, Real radius2,
              std::uint32_t& budget, std::vector<std::int64_t>& offsets) noexcept
      : p_(polytope), basis_(basis), radius2_(radius2), budget_(budget), offsets_(offsets) {
    for (std::size_t j = 0; j < basis_.n; ++j) {
      tau_[j] = Dot(target, basis_.star[j], basis_.n) / basis_.norm[j];
    }
  }

  bool Run() { return Level(basis_.n - 1, 0); }

 private:
  bool Level(std::size_t j, Real partial) {
    if (j == 0) return Fibre();
    Real centre = tau_[j];
    for (std::size_t i = j + 1; i < basis_.n; ++i)
      centre -= basis_.mu[i][j] * static_cast<Real>(coordinate_[i]);
    const Real room = radius2_ - partial;
    if (room < 0) return true;
    const Real half = std::sqrt(room / basis_.norm[j]);
    if (!(half <= kMaxCoefficient) || !(std::fabs(centre) <= kMaxCoefficient)) return false;
    const auto first = static_cast<std::int64_t>(std::ceil(centre - half));
    const auto last = static_cast<std::int64_t>(std::floor(centre + half));
    for (std::int64_t v = first; v <= last; ++v) {
      coordinate_[j] = v;
      const Real offset = static_cast<Real>(v) - centre;
      if (!Level(j - 1, partial + offset * offset * basis_.norm[j])) return false;
    }
    return true;
  }

  // The points base + t·u_0 inside the polytope.
  bool Fibre() {
    if (budget_ == 0) return false;
    --budget_;
    const std::size_t n = basis_.n;
    Coefficients base{};
    for (std::size_t j = 1; j < n; ++j) {
      for (std::size_t c = 0; c < n; ++c) base[c] += coordinate_[j] * basis_.u[j][c];
    }
    const Coefficients& along = basis_.u[0];
    // d = base_0 + t·along_0 within [dlo, dhi], exactly.
    std::int64_t lo = -(std::int64_t{1} << 40);
    std::int64_t hi = std::int64_t{1} << 40;
    const std::int64_t step = along[0];
    if (step == 0) {
      if (base[0] < p_.dlo || base[0] > p_.dhi) return true;
    } else {
      const std::int64_t a = (step > 0 ? p_.dlo : p_.dhi) - base[0];
      const std::int64_t z = (step > 0 ? p_.dhi : p_.dlo) - base[0];
      lo = std::max(lo, CeilDiv(a, step));
      hi = std::min(hi, FloorDiv(z, step));
    }
    Real realLo = static_cast<Real>(lo);
    Real realHi = static_cast<Real>(hi);
    for (std::size_t r = 0; r < n; ++r) {
      const Real alpha = p_.Row(r, base);
      Real beta = 0;
      for (std::size_t c = 0; c < n; ++c) beta += p_.gamma[r][c] * static_cast<Real>(along[c]);
      if (beta > 0) {
        realLo = std::max(realLo, -alpha / beta);
      } else if (beta < 0) {
        realHi = std::min(realHi, -alpha / beta);
      } else if (alpha < 0) {
        return true;
      }
    }
    if (!(realLo <= realHi)) return true;
    const auto last = static_cast<std::int64_t>(std::floor(realHi));
    for (auto t = static_cast<std::int64_t>(std::ceil(realLo)); t <= last; ++t) {
      if (budget_ == 0) return false;
      --budget_;
      offsets_.push_back(base[0] + t * step);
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
  std::uint32_t& budget_;
  std::vector<std::int64_t>& offsets_;
  Vector tau_{};
  Coefficients coordinate_{};
};

}  // namespace

bool TangentCandidates(std::span<const DirectedPair> pairs, U128 x0, std::int64_t dlo,
                       std::int64_t dhi, U128 level, std::uint32_t& budget,
                       std::vector<std::int64_t>& offsets) {
  const std::size_t n = pairs.size();
  if (n < 2 || n > kMaxLatticeHops || dlo > 0 || dhi < 0) return false;
  Polytope p;
  if (!MakePolytope(pairs, x0, dlo, dhi, level, p)) return false;
  // ρ's largest value on the window, with every row's margin, bounds each weighted shortfall.
  Real allowance = 0;
  for (std::size_t r = 0; r < n; ++r) allowance += p.weight[r] * p.margin[r];
  const Real rhoMax = std::max(p.Rho(dlo), p.Rho(dhi)) + 2 * allowance;
  if (rhoMax <= 0) return true;
  // Scaled coordinates: d / H, and weight·σ / ρmax for the rows but the last, which the
  // others determine; the polytope lies in [−1, 1] × [−δ, 1]^(n−1).
  const Real half = static_cast<Real>(std::max(-dlo, dhi));
  const Real scale0 = 1 / std::max<Real>(half, 1);
  Basis basis;
  basis.n = n;
  Vector target{};
  target[0] = static_cast<Real>(dlo + dhi) / 2 * scale0;
  Real spread = 0;
  for (std::size_t r = 0; r + 1 < n; ++r) {
    const Real scale = p.weight[r] / rhoMax;
    for (std::size_t c = 0; c < n; ++c) basis.b[c][r + 1] = scale * p.gamma[r][c];
    target[r + 1] = 0.5L - scale * p.kappa[r];
    spread = std::max(spread, scale * p.margin[r]);
  }
  basis.b[0][0] = scale0;
  for (std::size_t c = 0; c < n; ++c) basis.u[c][c] = 1;
  if (!basis.Reduce()) return false;
  const Real across = static_cast<Real>(dhi - dlo) / 2 * scale0;
  const Real radius2 = kBallMargin * (across * across +
                                      static_cast<Real>(n - 1) * (0.5L + spread) * (0.5L + spread));
  return Enumeration(p, basis, target, radius2, budget, offsets).Run();
}

}  // namespace arbmath::arbitrage
