#include "pkg/arbitrage/detail/general_search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/arbitrage/detail/approximate.hpp"

namespace arbmath::arbitrage::detail {

namespace {

using pools::ConcentratedPool;

// Whether the slope of the cycle's output at an input (the product of the hops' derivatives,
// each at the input the hop receives) exceeds 1, and by how much: the product less 1, nearly
// exact as a long double. The real profit peaks where it crosses 1.
struct RateExcess {
  bool above = false;
  long double value = 0;
};

Result<RateExcess> SlopeExcess(std::span<const HopView> hops, U256 amount) {
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    Ratio slope;
    if (amount.IsZero()) {
      auto before = MarginalRate(hop);
      if (!before) return InPool(hop, before.error());
      slope = std::move(*before);
    } else {
      auto at = SlopeAt(hop, amount);
      if (!at) return at.error();
      amount = at->amountOut;
      slope = std::move(at->slope);
    }
    numerator *= slope.numerator;
    denominator *= slope.denominator;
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

// The last input in [lo, hi] at which the cycle's slope still exceeds 1, given that it does
// at lo (0 included), as halving the bracket would find it (the slope only falls as the input
// grows). Regula falsi on the slope's excess over 1, in the Illinois variant (an end kept
// twice in a row has its excess halved), lands within a unit or two of the crossing in about
// a dozen evaluations where halving takes one per bit; a step that fails to halve the
// bracket, or an end whose slope is unknown (a pool refused the input), makes the next step a
// halving. Each evaluation counts against `evaluations`; returns the final bracket.
std::pair<U256, U256> LastSlopeAboveOne(std::span<const HopView> hops, U256 hi,
                                        std::uint32_t maxEvaluations, std::uint32_t& evaluations) {
  U256 lo;
  std::optional<long double> excessLo;  // positive
  std::optional<long double> excessHi;  // zero or negative
  // An input that a pool's arithmetic refuses counts as beyond what the cycle takes.
  const auto atMax = SlopeExcess(hops, hi);
  ++evaluations;
  if (atMax && atMax->above) return {hi, hi};
  if (atMax) excessHi = atMax->value;
  if (hi - lo > 1 && evaluations < maxEvaluations) {
    const auto atZero = SlopeExcess(hops, lo);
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
    const auto at = SlopeExcess(hops, probe);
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

// A concentrated hop's regime (see HopShortfall); zero for the other families.
struct Regime {
  mpq_class waste;
  mpq_class floors;
  U256 lastStepSqrtPriceX96;

  bool operator==(const Regime& other) const {
    return waste == other.waste && floors == other.floors;
  }
};

// The hops' shortfalls at one cycle input, and the bound of the cycle's slope there.
struct CycleShortfall {
  std::vector<HopShortfall> hops;
  double slope = 1;

  // How far the real profit of the model of `regime` (the hops' wastes at some input no
  // larger; nullptr: this input's own) lies above the integer profit here: each hop's loss
  // carried through the slopes of the hops after it.
  [[nodiscard]] double Loss(const std::vector<Regime>* regime) const {
    double loss = 0;
    for (std::size_t k = 0; k < hops.size(); ++k) {
      const HopShortfall& at = hops[k];
      double own = at.loss;
      if (regime != nullptr) {
        own += UpperDouble(at.waste - (*regime)[k].waste) * at.wasteWorth +
               UpperDouble(at.floors - (*regime)[k].floors);
      }
      loss = (own + at.slope * loss) * kBoundMargin;
    }
    return loss;
  }

  // The part of every input's loss that the stable-swap lifts make, carried the same way.
  [[nodiscard]] double Lifts() const {
    double lifts = 0;
    for (const HopShortfall& at : hops) lifts = at.lift + at.slope * lifts;
    return lifts;
  }

  [[nodiscard]] std::vector<Regime> Regimes() const {
    std::vector<Regime> regimes;
    regimes.reserve(hops.size());
    for (const HopShortfall& at : hops) {
      regimes.push_back(Regime{at.waste, at.floors, at.lastStepSqrtPriceX96});
    }
    return regimes;
  }
};

Result<CycleShortfall> CycleShortfallAt(std::span<const HopView> hops, U256 amount) {
  CycleShortfall cycle;
  cycle.hops.reserve(hops.size());
  for (const HopView& hop : hops) {
    auto at = ShortfallAt(hop, amount);
    if (!at) return at.error();
    cycle.slope *= at->slope * kBoundMargin;
    amount = at->amountOut;
    cycle.hops.push_back(std::move(*at));
  }
  return cycle;
}

// Closes the directions of the general search's walk: see SearchGeneral.
class GeneralClosure {
 public:
  GeneralClosure(std::span<const HopView> hops, const OptimizeLimits& limits, const U256& lo,
                 const U256& maxIn)
      : hops_(hops), limits_(limits), lo_(lo), maxIn_(maxIn) {}

  // Whether a bound failed (a pool refused an input the walk had priced): the walk's answer
  // then proves nothing.
  [[nodiscard]] bool Failed() const noexcept { return failed_; }

  // The least input the walk saw earn the best profit, with its output.
  [[nodiscard]] const std::optional<std::pair<U256, U256>>& LeastBest() const noexcept {
    return leastBest_;
  }

  // Whether a direction was given up (see OutOfReach): the walk then proves nothing.
  [[nodiscard]] bool GaveUp() const noexcept { return gaveUp_; }

  bool operator()(bool downward, const U256& amountIn, const U256& amountOut,
                  const U256& bestProfit) {
    if (OutOfReach(downward, amountIn)) {
      gaveUp_ = true;
      return true;
    }
    // The walk keeps only positive profits: bestProfit 0 is none found.
    const bool found = !bestProfit.IsZero();
    const bool earnsBest = found && amountOut > amountIn && amountOut - amountIn == bestProfit;
    if (earnsBest && (leastFor_ != bestProfit || amountIn < leastBest_->first)) {
      leastBest_ = std::pair(amountIn, amountOut);
      leastFor_ = bestProfit;
    }
    const bool recordRegime = earnsBest && regimeFor_ != bestProfit;
    // Upward nothing beyond may earn more than the best; downward nothing below may earn as
    // much (the least maximal input is the answer). Profits of no interest close where the
    // real profit falls away from the anchor.
    std::optional<U256> beatsNone;
    std::optional<U256> noInterest;
    if (downward) {
      if (found) beatsNone = bestProfit - 1;
      if (amountIn < lo_) noInterest = limits_.minProfit;
    } else {
      if (found) beatsNone = bestProfit;
      noInterest = std::max(bestProfit, limits_.minProfit);
    }
    const auto under = [&](const std::optional<U256>& level) {
      if (!level) return false;
      const auto bar = platform::CheckedAdd(amountIn, *level);
      return !bar || amountOut < *bar;
    };
    if (!recordRegime && !under(beatsNone) && !under(noInterest)) return false;
    auto at = CycleShortfallAt(hops_, amountIn);
    if (!at) {
      failed_ = true;
      return false;
    }
    if (recordRegime) {
      regimeOfBest_ = at->Regimes();
      regimeFor_ = bestProfit;
    }
    if (!downward) {
      const bool knowsBest = regimeOfBest_ && regimeFor_ == bestProfit;
      return (knowsBest && under(beatsNone) &&
              Below(*at, &*regimeOfBest_, amountIn, amountOut, *beatsNone)) ||
             (under(noInterest) &&
              Below(*at, nullptr, amountIn, amountOut, *noInterest, RiseBeyond(*at, amountIn)));
    }
    const auto closesAt = [&](const std::optional<U256>& level) {
      return under(level) && Below(*at, nullptr, amountIn, amountOut, *level) &&
             LowerRegimesBelow(*at, *level);
    };
    return closesAt(beatsNone) || closesAt(noInterest);
  }

 private:
  // Whether the real profit at the input, of the model of `regime`, plus `rise` is at most
  // `level`.
  static bool Below(const CycleShortfall& at, const std::vector<Regime>* regime,
                    const U256& amountIn, const U256& amountOut, const U256& level,
                    double rise = 0) {
    const auto reach = platform::CheckedAdd(amountIn, level);
    return !reach || (*reach > amountOut &&
                      at.Loss(regime) + rise <= Approximate(*reach - amountOut) * (1 - 0x1p-30));
  }

  // On a flat peak of fine steps the walk cannot close: downward the real profit must fall a
  // whole unit below the best, and a stable-swap lift more. After kStepsBeforeReach steps of a
  // direction, the distance the whole budget would walk is extrapolated from theirs, and the
  // real profit's fall there from its slope (a parabola falls by half its slope times the
  // distance); where that falls short of a quarter of what closing needs, the direction is
  // given up rather than walked to the bound.
  bool OutOfReach(bool downward, const U256& amountIn) {
    std::uint32_t& steps = downward ? stepsDown_ : stepsUp_;
    if (++steps != kStepsBeforeReach) return false;
    const U256 walked =
        downward ? lo_ - std::min(amountIn, lo_) : amountIn - std::min(amountIn, lo_);
    const auto anchorAt = CycleShortfallAt(hops_, std::max(lo_, U256(1)));
    if (!anchorAt) return false;
    const double needed = (downward ? 1 : 0) + anchorAt->Lifts();
    if (needed <= 0) return false;
    const long double reach =
        Approximate(walked) * (limits_.maxEvaluations / 2.0L) / kStepsBeforeReach;
    const long double room = Approximate(downward ? lo_ - U256(1) : maxIn_ - lo_);
    const U256 far = ScaledWidth(downward ? lo_ - U256(1) : maxIn_ - lo_,
                                 std::min(1.0L, reach / std::max(room, 1.0L)));
    const U256 end = downward ? lo_ - far : lo_ + far;
    const auto excess = SlopeExcess(hops_, std::max(end, U256(1)));
    if (!excess) return false;
    const long double fall = std::fabs(excess->value) * Approximate(far) / 2;
    return fall < needed / 4;
  }

  // How much the real profit may rise beyond the input, up to maxIn: the concave profit lies
  // under its tangent there, whose slope the cycle's slope bound less 1 bounds. A stable-swap
  // hop's bound is its rate before the swap; where that leaves the bound above 1, the hops'
  // derivatives at their inputs decide (within a margin for the invariant's floors).
  double RiseBeyond(const CycleShortfall& at, const U256& amountIn) const {
    double slope = at.slope;
    if (slope > 1) {
      const auto excess = SlopeExcess(hops_, amountIn);
      if (excess) slope = std::min(slope, 1 + static_cast<double>(excess->value) + 0x1p-30);
    }
    if (slope <= 1) return 0;
    return (slope - 1) * static_cast<double>(Approximate(maxIn_ - amountIn)) * kBoundMargin;
  }

  // The model of a regime lies above the quotes of that regime and the ones above it only:
  // below the least input of the regime at `from`, the last input of each lower regime must
  // fall below `level` in its own. Each evaluation counts against maxEvaluations; the last
  // answer is kept, since the walk asks again at every step of the same regime.
  bool LowerRegimesBelow(const CycleShortfall& from, const U256& level) {
    std::vector<Regime> regime = from.Regimes();
    if (descended_ && descended_->regime == regime && descended_->level == level) {
      return descended_->closed;
    }
    Descent descent{regime, level, false};
    for (;;) {
      const auto start = RegimeStart(regime);
      if (!start) break;
      if (*start <= 1) {
        descent.closed = true;
        break;
      }
      const U256 last = *start - 1;
      if (++evaluations_ > limits_.maxEvaluations) break;
      const auto out = CycleOut(hops_, last);
      const auto at = CycleShortfallAt(hops_, last);
      if (!out || !at) break;
      const auto bar = platform::CheckedAdd(last, level);
      if (bar && *out >= *bar) break;
      if (!Below(*at, nullptr, last, *out, level)) break;
      regime = at->Regimes();
    }
    descended_ = std::move(descent);
    return descended_->closed;
  }

  // The least cycle input of `regime`: for each concentrated hop whose steps before the last
  // wasted or kept anything, the least cycle input that pays the hop one unit more than it
  // takes to reach the start of that last step; 1 where none did (a regime of no waste and no
  // floors has the model of the pool's own price, which lies above every input's quote).
  // nullopt when a pool refuses.
  std::optional<U256> RegimeStart(const std::vector<Regime>& regime) const {
    U256 start(1);
    for (std::size_t k = 0; k < hops_.size(); ++k) {
      const auto* cl = std::get_if<ConcentratedPool>(&hops_[k].pool->state);
      if (cl == nullptr || (sgn(regime[k].waste) == 0 && sgn(regime[k].floors) == 0)) continue;
      const auto reach = pools::MaxInput(*cl, ZeroForOne(hops_[k]), regime[k].lastStepSqrtPriceX96);
      if (!reach) return std::nullopt;
      const U256 hopStart = reach->amountIn + 1;
      const auto cycleStart =
          k == 0 ? std::optional(hopStart) : CycleLeastIn(hops_.first(k), hopStart);
      if (!cycleStart) return std::nullopt;
      start = std::max(start, *cycleStart);
    }
    return start;
  }

  struct Descent {
    std::vector<Regime> regime;
    U256 level;
    bool closed = false;
  };

  std::span<const HopView> hops_;
  const OptimizeLimits& limits_;
  static constexpr std::uint32_t kStepsBeforeReach = 16;

  U256 lo_;
  U256 maxIn_;
  bool failed_ = false;
  bool gaveUp_ = false;
  std::uint32_t stepsDown_ = 0;
  std::uint32_t stepsUp_ = 0;
  std::uint32_t evaluations_ = 0;
  std::optional<std::vector<Regime>> regimeOfBest_;
  std::optional<U256> regimeFor_;
  std::optional<std::pair<U256, U256>> leastBest_;
  std::optional<U256> leastFor_;
  std::optional<Descent> descended_;
};

}  // namespace

// Other families: bracket the last input at which the cycle's slope still exceeds 1 (where the
// real profit peaks), then walk the output steps around it. The real profit is concave and
// never below the integer one, so once the real profit at an input (the integer one plus the
// cycle's shortfall there) is no more than the best integer profit at another input, nearer
// the anchor, none beyond earns more (see GeneralClosure for the regimes of concentrated hops).
// Profits of no interest (minProfit) close a direction only where the real profit falls away
// from the anchor: upward where the slope bound is at most 1; downward below the bracket, where
// the slope at the hops' inputs exceeded 1.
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

  std::uint32_t evaluations = 0;
  const auto [lo, hi] = LastSlopeAboveOne(hops, *maxIn, limits.maxEvaluations, evaluations);
  const U256 anchor = std::max(lo, U256(1));
  GeneralClosure closes(hops, limits, lo, *maxIn);
  const std::uint32_t budget =
      std::min(limits.maxEvaluations, evaluations + limits.generalNeighbourhood);
  auto best = WalkSteps(ModelCycle(hops), anchor, *maxIn, budget, evaluations, closes, true);
  if (!best) return best;
  if (best->found && closes.LeastBest()) {
    std::tie(best->amountIn, best->amountOut) = *closes.LeastBest();
  }
  if (hi - lo > 1 || closes.Failed() || closes.GaveUp()) best->complete = false;
  return best;
}

}  // namespace arbmath::arbitrage::detail
