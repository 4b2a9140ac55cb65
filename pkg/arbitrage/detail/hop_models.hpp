#pragma once

// One hop through any family's pool model, checked and in base units, and a cycle of them: the
// quotes, inverses, limits, marginal rates and traces that the searches weigh. Internal to the
// library: not installed.

#include <cstdint>
#include <optional>
#include <span>

#include "pkg/arbitrage/cycle_optimizer.hpp"

namespace arbmath::arbitrage::detail {

using platform::Error;

inline constexpr std::uint32_t kBpsDenominator = 10000;
inline constexpr std::uint32_t kPipsDenominator = 1000000;

inline bool ZeroForOne(const HopView& hop) noexcept {
  return hop.in == 0;
}

/// The error of a hop's pool model, with the pool's address in front ("pool 0x…: …").
[[nodiscard]] Error InPool(const HopView& hop, Error inner);
/// An error when the hop's token positions do not fit its pool.
[[nodiscard]] std::optional<Error> CheckHop(const HopView& hop);
[[nodiscard]] double NearestDouble(const BigInt& numerator, const BigInt& denominator);
[[nodiscard]] double NearestDouble(const Ratio& rate);

/// The hop's output, its model's error with the pool's address in front.
[[nodiscard]] Result<U256> WrappedAmountOut(const HopView& hop, const U256& amountIn);
[[nodiscard]] Result<U256> MaxAmountIn(const HopView& hop);
[[nodiscard]] Result<U256> MaxAmountOut(const HopView& hop);
[[nodiscard]] Result<U256> LeastAmountIn(const HopView& hop, const U256& amountOut);
[[nodiscard]] Result<Ratio> MarginalRate(const HopView& hop);

// One swap through a hop with what the trace reports of it.
struct HopOutcome {
  U256 amountOut;
  U256 fee;
  Ratio after;
};

[[nodiscard]] Result<HopOutcome> SwapThrough(const HopView& hop, const U256& amountIn);
[[nodiscard]] Result<HopTrace> TraceHop(const HopView& hop, const U256& amountIn);

// The derivative of a hop's output at `amountIn` (of the real map its quote floors, fee
// included), with that output. Only a concentrated pool's fee leaves its reserves, so only
// there is this the marginal rate after the swap: a pair and a stable-swap pool price the next
// unit on reserves that keep the fee.
struct HopSlope {
  U256 amountOut;
  Ratio slope;
};

/// The hop's slope at a positive input, its model's error with the pool's address in front.
[[nodiscard]] Result<HopSlope> SlopeAt(const HopView& hop, const U256& amountIn);

// The general search takes each hop as a concave real map that the quote never exceeds: a
// pair's g·rOut·x / (rIn·10000 + g·x); a stable-swap pool's exact solution of its invariant at
// its D, the fee taken off, lifted by kStableModelUnits; a concentrated pool's exact swap along
// its ranges of x·(1 − fee), less what the rounded steps before the last one wasted. That waste
// is fixed by the steps taken (the hop's regime) and grows with the input, so the model of one
// regime lies above the quotes of every larger input. Composed, the maps give a concave real
// profit above the cycle's. At one input a HopShortfall bounds from above how far the map of
// the input's own regime lies over the quote (`loss`, in output units) and the map's
// derivative (`slope`, which carries a shortfall in the input on: the map is concave). Doubles
// rounded up with a margin: bounds, not figures.
struct HopShortfall {
  U256 amountOut;
  double loss = 0;
  double slope = 0;
  // A concentrated hop's regime: the waste of the steps before its last, in input units, and
  // what their floors kept of their output. Against the model of a regime with less of either,
  // the loss grows by the difference of the floors and that of the waste times what a unit of
  // input is worth in output (the price after).
  mpq_class waste;
  mpq_class floors;
  double wasteWorth = 0;
  // A stable-swap hop's lift, part of `loss` at every input.
  double lift = 0;
  // Where the last step started: the regime is the steps before it.
  U256 lastStepSqrtPriceX96;
};

inline constexpr double kBoundMargin = 1 + 0x1p-30;

/// Above x by the bound's margin; 0 for x at most 0.
[[nodiscard]] double UpperDouble(const mpq_class& x);
[[nodiscard]] double UpperDouble(const Ratio& rate);

/// The hop's shortfall at an input (0 included), its model's error with the pool's address in
/// front.
[[nodiscard]] Result<HopShortfall> ShortfallAt(const HopView& hop, const U256& amountIn);

[[nodiscard]] Result<U256> CycleOut(std::span<const HopView> hops, U256 amount);
[[nodiscard]] std::optional<U256> CycleLeastIn(std::span<const HopView> hops, U256 amountOut);
[[nodiscard]] Result<U256> CycleMaxIn(std::span<const HopView> hops);

}  // namespace arbmath::arbitrage::detail
