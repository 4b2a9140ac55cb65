#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/pools/pool_model.hpp"

namespace arbmath::pools {

using platform::Result;
using platform::U256;

/// An initialized tick: the liquidity that starts (positive) or ends (negative) there, for a
/// price crossing it upward.
struct TickLiquidity {
  std::int32_t tick = 0;
  Int256 liquidityNet;
};

/// A concentrated-liquidity pool as its contract holds it: the square-root price, the current
/// tick, the liquidity in range, the fee in millionths, the tick spacing and the initialized
/// ticks. Checked when made and immutable after: copies share the tick table, and any number
/// of threads may read one pool.
class ConcentratedPool {
 public:
  /// Checks and builds a state. `ticks` may come in any order. Errors (exact texts):
  /// "fee must be below 1000000 pips: F", "tick spacing must be between 1 and 16383: S",
  /// "sqrt price out of range: P", "liquidity exceeds 128 bits",
  /// "tick T does not match sqrt price P" (valid: ratio(T) <= P < ratio(T + 1), or P equal to
  /// ratio(T + 1) as a swap down that ends on a tick boundary leaves it),
  /// "tick out of range: T", "tick T is not a multiple of the tick spacing S",
  /// "duplicate tick: T", "liquidityNet of tick T exceeds int128",
  /// "liquidity below zero crossing tick T moving up|down",
  /// "liquidity exceeds 128 bits crossing tick T moving up|down".
  static Result<ConcentratedPool> Make(const U256& sqrtPriceX96, std::int32_t tick,
                                       const U256& liquidity, std::uint32_t fee,
                                       std::int32_t tickSpacing, std::vector<TickLiquidity> ticks);

  [[nodiscard]] const U256& SqrtPriceX96() const noexcept { return sqrtPriceX96_; }
  [[nodiscard]] std::int32_t Tick() const noexcept { return tick_; }
  [[nodiscard]] const U256& Liquidity() const noexcept { return liquidity_; }
  [[nodiscard]] std::uint32_t Fee() const noexcept { return fee_; }
  [[nodiscard]] std::int32_t TickSpacing() const noexcept { return table_->spacing; }
  /// The initialized ticks in ascending order.
  [[nodiscard]] std::span<const TickLiquidity> Ticks() const noexcept { return table_->ticks; }

  /// MaxInput toward the direction's extreme limit (ExtremeSqrtPriceLimit): a swap across
  /// every initialized tick that way, worked out once per state, on first use from any
  /// thread, and shared by the state's copies. The states a swap leaves work it out each time.
  [[nodiscard]] Result<Quote> ExtremeMaxInput(bool zeroForOne) const;

 private:
  struct TickTable {
    std::int32_t spacing = 1;
    std::vector<TickLiquidity> ticks;
    std::vector<std::int32_t> compressed;  // tick / spacing, same order
    std::vector<U256> sqrtRatios;          // the price at each tick, same order
  };

  // The extreme inputs of both directions, once computed.
  struct ExtremeInputs;

  ConcentratedPool(U256 sqrtPriceX96, std::int32_t tick, U256 liquidity, std::uint32_t fee,
                   std::shared_ptr<const TickTable> table,
                   std::shared_ptr<ExtremeInputs> extremes = nullptr)
      : sqrtPriceX96_(sqrtPriceX96),
        tick_(tick),
        liquidity_(liquidity),
        fee_(fee),
        table_(std::move(table)),
        extremes_(std::move(extremes)) {}

  friend struct SwapRunner;

  U256 sqrtPriceX96_;
  std::int32_t tick_;
  U256 liquidity_;
  std::uint32_t fee_;
  std::shared_ptr<const TickTable> table_;
  std::shared_ptr<ExtremeInputs> extremes_;
};

struct SwapResult {
  /// Signed as the pool reports them: positive is paid into the pool, negative paid out.
  Int256 amount0;
  Int256 amount1;
  /// The state after the swap; it shares the tick table of the state before.
  ConcentratedPool after;
  /// The initialized ticks crossed.
  std::uint32_t ticksCrossed = 0;
  /// The fees of the steps, in the input token (part of the amount paid in).
  U256 feeAmount;
  /// Of the swap's last step: the price it started from, the amount it had left to swap (the
  /// magnitude of the amount specified less what the steps before used) and the amount it
  /// paid out. What the steps before it took and paid is fixed by the price it started from.
  U256 lastStepSqrtPriceX96;
  U256 lastStepRemaining;
  U256 lastStepAmountOut;
};

/// A whole swap, stepping exactly as the pool contract steps: through the words of its tick
/// bitmap (256 compressed ticks a word) one at a time, crossing initialized ticks, to the
/// amount or the price limit, whichever comes first. amountSpecified > 0 is an exact input
/// (fee included), < 0 an exact output. Errors: "amount specified must not be zero",
/// "invalid sqrt price limit for zeroForOne: L" (it must lie strictly between 4295128739 and
/// the price) or "invalid sqrt price limit for oneForZero: L" (strictly between the price and
/// 1461446703485210103287273052203988822378723970342), "amount overflows int256", and the
/// step errors. Never throws; allocates nothing per step.
[[nodiscard]] Result<SwapResult> Swap(const ConcentratedPool& pool, bool zeroForOne,
                                      const Int256& amountSpecified, const U256& sqrtPriceLimitX96);

/// The price limit a swap without one uses: kMinSqrtRatio + 1 moving down, kMaxSqrtRatio − 1
/// moving up.
[[nodiscard]] U256 ExtremeSqrtPriceLimit(bool zeroForOne) noexcept;

/// What a swap of exactly `amountIn` (fee included) pays out, stopping at the limit; the
/// quote's amountIn is what the pool takes (less than asked when the limit stops it).
/// Errors: "amount must be positive and below 2^255", and those of Swap.
[[nodiscard]] Result<Quote> QuoteExactInput(const ConcentratedPool& pool, bool zeroForOne,
                                            const U256& amountIn, const U256& sqrtPriceLimitX96);

/// The input (fee included) a swap takes to pay exactly `amountOut`; when the limit comes
/// first the quote's amountOut is the smaller amount paid. Errors as QuoteExactInput.
[[nodiscard]] Result<Quote> QuoteExactOutput(const ConcentratedPool& pool, bool zeroForOne,
                                             const U256& amountOut, const U256& sqrtPriceLimitX96);

/// The largest input (fee included) the pool takes moving toward `sqrtPriceLimitX96`: what a
/// swap of an unbounded exact input consumes before its price reaches the limit. Any larger
/// input takes no more. Errors as Swap.
[[nodiscard]] Result<Quote> MaxInput(const ConcentratedPool& pool, bool zeroForOne,
                                     const U256& sqrtPriceLimitX96);

/// The exact marginal price of token0 in token1 (without the fee): sqrtPriceX96² / 2^192,
/// as a reduced fraction.
using Fraction = BigRational;
[[nodiscard]] Fraction MarginalPrice(const ConcentratedPool& pool);

/// The pool as a PoolModel: token 0 in is zeroForOne, every swap runs to the extreme price
/// limit of its direction at most, and the fee is charged on the input.
template <>
struct PoolModelOf<ConcentratedPool> {
  static constexpr FeeSide kFeeSide = FeeSide::kInput;
  static std::size_t TokenCount(const ConcentratedPool& /*pool*/) noexcept { return 2; }
  static Result<U256> AmountOut(const ConcentratedPool& pool, std::size_t i, std::size_t j,
                                const U256& amountIn);
  /// The exact-output quote's input, lowered to the least input that still pays the output.
  static Result<U256> LeastAmountIn(const ConcentratedPool& pool, std::size_t i, std::size_t j,
                                    const U256& amountOut);
  /// The swap across every initialized tick of the direction (ExtremeMaxInput); none when the
  /// price already sits at the direction's limit.
  static Result<Quote> MaxAmountIn(const ConcentratedPool& pool, std::size_t i, std::size_t j);
  /// MaxAmountIn's output.
  static Result<U256> MaxAmountOut(const ConcentratedPool& pool, std::size_t i, std::size_t j);
  static Result<BigRational> MarginalRate(const ConcentratedPool& pool, std::size_t i,
                                          std::size_t j);
  /// The fee is the fees of the swap's steps.
  static Result<Swapped<ConcentratedPool>> Swap(const ConcentratedPool& pool, std::size_t i,
                                                std::size_t j, const U256& amountIn);
  /// A step for the price in range and one for each initialized tick a swap may cross.
  static std::uint64_t RoundingBound(const ConcentratedPool& pool) noexcept {
    return (std::uint64_t{1} + pool.Ticks().size()) * kRoundingUnitsPerStep;
  }
  /// MarginalPrice (or its inverse); the reserve of the liquidity in range, L·2^96 / sqrtPrice
  /// of token 0 and L·sqrtPrice / 2^96 of token 1.
  static Result<Spot> SpotPrice(const ConcentratedPool& pool, std::size_t i, std::size_t j);
};
static_assert(PoolModel<ConcentratedPool>);

}  // namespace arbmath::pools
