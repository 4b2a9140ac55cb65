#pragma once

// The walk over a cycle's output steps outward from an anchor, shared by the searches of every
// family, and the cycle of model quotes it weighs for the general families. Header-only, so
// that each search's walk is compiled for its own cycle and closing test. Internal to the
// library: not installed.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "pkg/arbitrage/detail/hop_models.hpp"

namespace arbmath::arbitrage::detail {

using platform::U128;

// How far from its guess a flat step's start is sought before the inverses are cheaper.
inline constexpr std::uint64_t kFarGuess = 64;

// A cycle as the walk below weighs it: the output of an input and the least input of an
// output, nullopt where a pool model refuses.
class ModelCycle {
 public:
  using Amount = U256;

  explicit ModelCycle(std::span<const HopView> hops) noexcept : hops_(hops) {}

  [[nodiscard]] std::optional<U256> Out(const U256& amountIn) const {
    const auto out = CycleOut(hops_, amountIn);
    if (!out) return std::nullopt;
    return *out;
  }

  [[nodiscard]] std::optional<U256> LeastIn(const U256& amountOut) const {
    return CycleLeastIn(hops_, amountOut);
  }

 private:
  std::span<const HopView> hops_;
};

// The best input a search found, and whether it closed its neighbourhood.
struct Best {
  bool found = false;
  U256 amountIn;
  U256 amountOut;
  bool complete = true;
};

// Where a walk was cut: the nearest inputs it left unweighed below and above its anchor,
// nullopt where that side had closed.
struct Frontier {
  std::optional<U256> down;
  std::optional<U256> up;
};

// A walk's amounts in its cycle's own width.
template <class Amount>
Amount Narrow(const U256& x) noexcept {
  if constexpr (std::is_same_v<Amount, U256>) {
    return x;
  } else {
    return platform::ToU128(x);
  }
}

inline U256 Widen(const U256& x) noexcept {
  return x;
}

inline U256 Widen(U128 x) noexcept {
  return platform::FromU128(x);
}

// Visits the inputs that start an output step of the cycle (only those can earn the maximal
// profit: within a step the output is flat and the input grows) in order of distance from
// `anchor`, the lower first on a tie, keeping the first with the highest profit. Each
// direction ends when `closes(downward, amountIn, amountOut, bestProfit)` says that no input
// beyond can earn more than the best so far, or past the reachable inputs [1, maxIn].
// With `guessSteps`, a flat step's start is sought from the width of the step before it
// rather than through the hops' inverses (see below); a cycle of pairs, whose inverses are
// closed forms, never guesses. The walk keeps its amounts in the cycle's Amount type; where
// the budget cuts it, it leaves its frontier in `frontier` if given. Out of line: inlined, it
// bloats the searches that mostly close before they need it.
template <class Cycle, class Closes>
[[gnu::noinline]] Result<Best> WalkSteps(const Cycle& cycle, const U256& anchorAt,
                                         const U256& maxInAt, std::uint32_t budget,
                                         std::uint32_t evaluations, Closes&& closes,
                                         bool guessSteps, Frontier* frontier = nullptr) {
  using Amount = typename Cycle::Amount;
  constexpr bool kMayGuess = std::is_same_v<Amount, U256>;
  const auto anchor = Narrow<Amount>(anchorAt);
  const auto maxIn = Narrow<Amount>(maxInAt);
  struct Step {
    Amount amountIn;
    Amount amountOut;
  };
  // The last few inputs evaluated: the walk and its step searches ask for neighbours again.
  std::array<std::optional<Step>, 4> recent;
  std::size_t nextRecent = 0;
  const auto outAt = [&](const Amount& amountIn) -> std::optional<Amount> {
    for (const std::optional<Step>& seen : recent) {
      if (seen && seen->amountIn == amountIn) return seen->amountOut;
    }
    auto out = cycle.Out(amountIn);
    if (out) {
      recent[nextRecent] = Step{amountIn, *out};
      nextRecent = (nextRecent + 1) % recent.size();
    }
    return out;
  };
  // Neighbouring steps of a cycle are nearly as wide as one another, so a step's start lies
  // within a few units of a guess one width from the last: gallop from the guess to a bracket
  // and bisect, a handful of cycle evaluations where the inverse of a stable-swap or
  // concentrated hop costs a search of its own. Returns the least input in (shortOf, maxIn]
  // whose output reaches `amountOut` (none when maxIn falls short), given that shortOf falls
  // short; nullopt when some evaluation fails or the guess proves far off (the widths changed),
  // so that the caller takes the inverses instead. Generic, so that only the walks that may
  // guess instantiate it.
  const auto startFrom = [&](const auto& amountOut, auto shortOf,
                             auto guess) -> std::optional<std::optional<Step>> {
    using Value = decltype(guess);
    bool failed = false;
    std::optional<Step> least;  // the least covering input evaluated
    const auto covers = [&](const Value& amountIn) {
      const auto out = outAt(amountIn);
      failed = failed || !out;
      if (!out || *out < amountOut) return false;
      if (!least || amountIn < least->amountIn) least = Step{amountIn, *out};
      return true;
    };
    if (shortOf >= maxIn) return std::optional(std::optional<Step>{});
    guess = std::clamp(guess, shortOf + 1, maxIn);
    Value reaching = guess;
    if (covers(guess)) {
      for (Value step = 1; reaching - shortOf > 1; step = step << 1) {
        if (step > kFarGuess) return std::nullopt;
        const Value probe = reaching - shortOf > step ? reaching - step : shortOf + 1;
        if (!covers(probe)) {
          shortOf = probe;
          break;
        }
        reaching = probe;
      }
    } else {
      shortOf = guess;
      for (Value step = 1;; step = step << 1) {
        if (step > kFarGuess) return std::nullopt;
        reaching = maxIn - shortOf > step ? shortOf + step : maxIn;
        if (covers(reaching)) break;
        if (reaching == maxIn) return failed ? std::nullopt : std::optional(std::optional<Step>{});
        shortOf = reaching;
      }
    }
    const Value start = platform::Bisect(shortOf, reaching, covers);
    if (failed || !least || least->amountIn != start) return std::nullopt;
    return std::optional(least);
  };
  std::optional<Amount> widthBelow;  // of the last flat step the downward walk found
  std::optional<Amount> widthAbove;  // of the last flat step the upward walk left
  // Where the output moves with every unit of input, the neighbouring input starts the next
  // step, and one evaluation shows it; a flat step's start takes a guess or the inverses.
  const auto stepBelow = [&](const Step& step) -> std::optional<Step> {
    if (step.amountIn <= 1) return std::nullopt;
    const Amount previous = step.amountIn - 1;
    const auto out = outAt(previous);
    if (!out || *out == 0) return std::nullopt;
    if constexpr (kMayGuess) {
      if (guessSteps && widthBelow) {
        const U256 guess = previous > *widthBelow ? previous - *widthBelow + 1 : U256(1);
        if (const auto found = startFrom(*out, U256{}, guess)) {
          if (*found) widthBelow = previous - (*found)->amountIn + 1;
          return *found;
        }
      }
    }
    if (previous > 1) {
      const auto beforePrevious = outAt(previous - 1);
      if (!beforePrevious) return std::nullopt;
      if (*beforePrevious < *out) return Step{previous, *out};
    }
    const auto in = cycle.LeastIn(*out);
    if (!in) return std::nullopt;
    widthBelow = previous - *in + 1;
    // The least input reaching an output that some input pays pays exactly that output.
    return Step{*in, *out};
  };
  const auto stepAbove = [&](const Step& step) -> std::optional<Step> {
    if (step.amountIn >= maxIn || step.amountOut == ~Amount{}) return std::nullopt;
    if constexpr (kMayGuess) {
      if (guessSteps && widthAbove) {
        const U256 guess = step.amountIn + *widthAbove;
        if (const auto found = startFrom(step.amountOut + 1, step.amountIn, guess)) {
          if (*found) widthAbove = (*found)->amountIn - step.amountIn;
          return *found;
        }
      }
    }
    const Amount next = step.amountIn + 1;
    const auto out = outAt(next);
    if (!out) return std::nullopt;
    if (*out > step.amountOut) return Step{next, *out};
    const auto in = cycle.LeastIn(step.amountOut + 1);
    if (!in || *in > maxIn) return std::nullopt;
    const auto paid = outAt(*in);
    if (!paid) return std::nullopt;
    widthAbove = *in - step.amountIn;
    return Step{*in, *paid};
  };

  const auto atAnchor = outAt(anchor);
  if (!atAnchor) {
    Best none;
    none.complete = false;
    return none;
  }
  // The anchor's own step: its start lies at or below the anchor, the next step above it.
  // Near the peak the output moves with nearly every unit of input, so the input below
  // usually shows that the anchor starts its step, and the one evaluation serves the
  // downward walk too.
  std::optional<Step> down;
  if (*atAnchor != 0) {
    const auto below = anchor > 1 ? outAt(anchor - 1) : std::optional<Amount>{};
    const auto start =
        below && *below < *atAnchor ? std::optional(anchor) : cycle.LeastIn(*atAnchor);
    if (start) down = Step{*start, *atAnchor};
  }
  std::optional<Step> up = stepAbove(Step{anchor, *atAnchor});

  std::optional<Step> best;
  Amount bestProfit = 0;
  bool complete = true;
  while (down || up) {
    if (evaluations >= budget) {
      complete = false;
      break;
    }
    ++evaluations;
    const bool downward = down && (!up || anchor - down->amountIn <= up->amountIn - anchor);
    const Step step = downward ? *down : *up;
    if (step.amountOut > step.amountIn && (!best || step.amountOut - step.amountIn > bestProfit)) {
      best = step;
      bestProfit = step.amountOut - step.amountIn;
    }
    const bool closed = closes(downward, step.amountIn, step.amountOut, bestProfit);
    std::optional<Step>& side = downward ? down : up;
    side = closed ? std::nullopt : (downward ? stepBelow(step) : stepAbove(step));
  }
  if (!complete && frontier != nullptr) {
    if (down) frontier->down = Widen(down->amountIn);
    if (up) frontier->up = Widen(up->amountIn);
  }
  if (!best) return Best{false, U256{}, U256{}, complete};
  return Best{true, Widen(best->amountIn), Widen(best->amountOut), complete};
}

}  // namespace arbmath::arbitrage::detail
