#include "pkg/arbitrage/detail/general_search.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "pkg/arbitrage/detail/approximate.hpp"

namespace arbmath::arbitrage::detail {

namespace {

using pools::ConcentratedPool;

// What one swap step of a pool model may lose to its floors, in units of the step's output;
// generous, since it only widens the neighbourhood the general search checks.
constexpr std::uint64_t kRoundingUnitsPerStep = 4;

// Whether the product of the hops' marginal rates after the cycle swaps `amountIn` (the slope of
// the cycle's output there, fee included) exceeds 1, and by how much: the product less 1,
// nearly exact as a long double.
struct RateExcess {
  bool above = false;
  long double value = 0;
};

Result<RateExcess> RateAfterExcess(std::span<const HopView> hops, U256 amount) {
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    Ratio rate;
    if (amount.IsZero()) {
      auto before = MarginalRate(hop);
      if (!before) return InPool(hop, before.error());
      rate = std::move(*before);
    } else {
      auto outcome = SwapThrough(hop, amount, false);
      if (!outcome) return outcome.error();
      amount = outcome->amountOut;
      rate = std::move(outcome->after);
    }
    numerator *= rate.numerator;
    denominator *= rate.denominator;
  }
  numerator -= denominator;
  const bool above = sgn(numerator) > 0;
  const auto magnitude = static_cast<long double>(NearestDouble(abs(numerator), denominator));
  return RateExcess{above, above ? magnitude : -magnitude};
}

// floor(width·share) for a share in [0, 1], to a long double's precision: a probe, not a figure.
U256 ScaledWidth(const U256& width, long double share) {
  long double rest = std::floor(Approximate(width) * share);
  // A width near 2^256 reads as 2^256, whose top digit would not fit a limb.
  if (rest >= 0x1p256L) return width;
  U256 scaled;
  for (std::size_t i = scaled.limb.size(); i-- > 0;) {
    const long double unit = std::ldexp(1.0L, static_cast<int>(64 * i));
    const long double digit = std::floor(rest / unit);
    scaled.limb[i] = static_cast<std::uint64_t>(digit);
    rest -= digit * unit;
  }
  return std::min(scaled, width);
}

// The last input in [lo, hi] at which the cycle's rate after the swap still exceeds 1, given
// that it does at lo (0 included), as halving the bracket would find it (the rate only falls
// as the input grows). Regula falsi on the rate's excess over 1, in the Illinois variant (an
// end kept twice in a row has its excess halved), lands within a unit or two of the crossing in
// about a dozen evaluations where halving takes one per bit; a step that fails to halve the
// bracket, or an end whose rate is unknown (a pool refused the input), makes the next step a
// halving. Each evaluation counts against `evaluations`; returns the final bracket.
std::pair<U256, U256> LastRateAboveOne(std::span<const HopView> hops, U256 hi,
                                       std::uint32_t maxEvaluations, std::uint32_t& evaluations) {
  U256 lo;
  std::optional<long double> excessLo;  // positive
  std::optional<long double> excessHi;  // zero or negative
  // An input that a pool's arithmetic refuses counts as beyond what the cycle takes.
  const auto atMax = RateAfterExcess(hops, hi);
  ++evaluations;
  if (atMax && atMax->above) return {hi, hi};
  if (atMax) excessHi = atMax->value;
  if (hi - lo > 1 && evaluations < maxEvaluations) {
    const auto atZero = RateAfterExcess(hops, lo);
    ++evaluations;
    if (atZero && atZero->above) excessLo = atZero->value;
  }
  bool halve = false;
  int lastMoved = 0;  // +1 when lo moved last, -1 when hi did
  while (hi - lo > 1 && evaluations < maxEvaluations) {
    const U256 width = hi - lo;
    U256 probe = lo + (width >> 1);
    if (!halve && excessLo && excessHi) {
      const long double share = *excessLo / (*excessLo - *excessHi);
      // Not a share (NaN) when both excesses are 0 or beyond a long double: halve instead.
      if (share >= 0 && share <= 1) {
        probe = std::clamp(lo + ScaledWidth(width, share), lo + 1, hi - 1);
      }
    }
    const auto at = RateAfterExcess(hops, probe);
    ++evaluations;
    if (at && at->above) {
      lo = probe;
      excessLo = at->value;
      if (lastMoved == 1 && excessHi) *excessHi /= 2;
      lastMoved = 1;
    } else {
      hi = probe;
      excessHi = at ? std::optional(at->value) : std::nullopt;
      if (lastMoved == -1 && excessLo) *excessLo /= 2;
      lastMoved = -1;
    }
    halve = !halve && hi - lo > (width >> 1);
  }
  return {lo, hi};
}

// What the floors of the whole cycle may cost, in base units: each hop's rounding carried
// through the marginal rates of the hops after it (at zero input, their steepest).
Result<U256> RoundingBound(std::span<const HopView> hops) {
  double bound = 1;
  double carried = 1;
  for (std::size_t k = hops.size(); k-- > 0;) {
    const HopView& hop = hops[k];
    std::uint64_t steps = 1;
    if (const auto* cl = std::get_if<ConcentratedPool>(&hop.pool->state)) {
      steps += cl->Ticks().size();
    }
    bound += static_cast<double>(steps * kRoundingUnitsPerStep) * carried;
    const auto rate = MarginalRate(hop);
    if (!rate) return InPool(hop, rate.error());
    carried *= std::max(1.0, NearestDouble(*rate));
  }
  // A bound this large only means the walk runs to its budget.
  constexpr double kLargest = 0x1p62;
  return U256(static_cast<std::uint64_t>(std::ceil(std::min(bound, kLargest))));
}

}  // namespace

// Other families: bisect for the last input at which the cycle's marginal rate still exceeds
// 1 (where the real profit peaks), then walk the output steps around it. The profit is
// concave before the floors, and the floors cost at most the rounding bound, so a direction
// ends once an input's profit plus that bound cannot beat the best.
Result<Best> SearchGeneral(std::span<const HopView> hops, const OptimizeLimits& limits) {
  const auto canPay = CycleCanPay(hops);
  if (!canPay) return canPay.error();
  if (!*canPay) return Best{};
  auto maxIn = CycleMaxIn(hops);
  if (!maxIn) return maxIn.error();
  const auto maxOut = MaxAmountOut(hops.back());
  if (!maxOut) return InPool(hops.back(), maxOut.error());
  // Bisecting beyond the last hop's payout would only evaluate inputs that lose.
  *maxIn = std::min(*maxIn, *maxOut);
  if (maxIn->IsZero()) return Best{};
  const auto slack = RoundingBound(hops);
  if (!slack) return slack.error();

  std::uint32_t evaluations = 0;
  const auto [lo, hi] = LastRateAboveOne(hops, *maxIn, limits.maxEvaluations, evaluations);
  const U256 anchor = std::max(lo, U256(1));
  // Inputs beyond that cannot beat the profits of no interest need no weighing either.
  const auto closes = [&](bool, const U256& amountIn, const U256& amountOut,
                          const U256& bestProfit) {
    const auto reach = platform::CheckedAdd(amountOut, *slack);
    const auto bar = platform::CheckedAdd(amountIn, std::max(bestProfit, limits.minProfit));
    return reach && bar && *reach <= *bar;
  };
  // The floors' bound is loose on large pools, so the walk seldom closes there.
  const std::uint32_t budget =
      std::min(limits.maxEvaluations, evaluations + limits.generalNeighbourhood);
  auto best = WalkSteps(ModelCycle(hops), anchor, *maxIn, budget, evaluations, closes, true);
  if (best && hi - lo > 1) best->complete = false;
  return best;
}

}  // namespace arbmath::arbitrage::detail
