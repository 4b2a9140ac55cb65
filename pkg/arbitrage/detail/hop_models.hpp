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
[[nodiscard]] Ratio Reduced(const Ratio& rate);
[[nodiscard]] double NearestDouble(const BigInt& numerator, const BigInt& denominator);
[[nodiscard]] double NearestDouble(const Ratio& rate);

/// The hop's output, its model's error with the pool's address in front.
[[nodiscard]] Result<U256> WrappedAmountOut(const HopView& hop, const U256& amountIn);
[[nodiscard]] Result<U256> MaxAmountIn(const HopView& hop);
[[nodiscard]] Result<U256> MaxAmountOut(const HopView& hop);
[[nodiscard]] Result<U256> LeastAmountIn(const HopView& hop, const U256& amountOut);
[[nodiscard]] Result<Ratio> MarginalRate(const HopView& hop);

// One swap through a hop with what the trace reports of it. The fee is left at 0 unless asked
// for: a stable-swap pool's costs a second quote, and the searches need only the rate after.
struct HopOutcome {
  U256 amountOut;
  U256 fee;
  Ratio after;
};

[[nodiscard]] Result<HopOutcome> SwapThrough(const HopView& hop, const U256& amountIn,
                                             bool withFee);
[[nodiscard]] Result<HopTrace> TraceHop(const HopView& hop, const U256& amountIn);

[[nodiscard]] Result<U256> CycleOut(std::span<const HopView> hops, U256 amount);
[[nodiscard]] std::optional<U256> CycleLeastIn(std::span<const HopView> hops, U256 amountOut);
[[nodiscard]] Result<U256> CycleMaxIn(std::span<const HopView> hops);

}  // namespace arbmath::arbitrage::detail
