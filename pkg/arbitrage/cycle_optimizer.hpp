#pragma once

// Pricing and sizing one cycle of hops exactly: each hop's output from its pool model in base
// units, the marginal rate of each hop, and the integer input that maximizes output minus input.
// Stateless functions of their arguments: any number of threads may call them at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "pkg/arbitrage/market_pool.hpp"
#include "pkg/pools/rational.hpp"

namespace arbmath::arbitrage {

using platform::BigInt;

/// The exact output of one hop for `amountIn` (fee included), in the output token's base
/// units. A concentrated pool swaps to its price limit at most: an input beyond what it takes
/// pays no more (see HopMaxAmountIn). Errors: the pool model's, with the pool's address in
/// front ("pool 0x…: …").
[[nodiscard]] Result<U256> HopAmountOut(const HopView& hop, const U256& amountIn);

/// The least input whose HopAmountOut reaches `amountOut`. Errors as HopAmountOut, and when no
/// input pays `amountOut`.
[[nodiscard]] Result<U256> HopAmountIn(const HopView& hop, const U256& amountOut);

/// The largest input the hop takes without failing and that still changes its output; 0 for a
/// concentrated pool whose price already sits at the limit of the hop's direction. Errors as
/// HopAmountOut.
[[nodiscard]] Result<U256> HopMaxAmountIn(const HopView& hop);

/// The marginal rate of the first unit in, fee included, in output base units per input base
/// unit, exact and in lowest terms.
using Ratio = pools::BigRational;
[[nodiscard]] Result<Ratio> HopMarginalPrice(const HopView& hop);

/// Whether the product of the hops' marginal rates (fees included) exceeds 1: only then can
/// the cycle pay. Exact.
[[nodiscard]] Result<bool> CycleCanPay(std::span<const HopView> hops);

/// One hop of a sized cycle.
struct HopTrace {
  U256 amountIn;
  U256 amountOut;
  /// The fee the hop charges, in the units of `feeToken` (0 = the hop's input token, 1 = its
  /// output token: stable-swap pools charge the fee on the output). Constant product:
  /// floor(amountIn·feeBps / 10000); concentrated: the fees of the swap's steps; stable swap:
  /// the output at no fee less the output.
  U256 fee;
  std::uint8_t feeToken = 0;
  /// Marginal rates (fee included, output base units per input base unit) before and after
  /// the hop's swap, each the double nearest to the exact rational. A stable-swap pool after
  /// the swap holds the input and pays the output, its fee (admin share included) kept.
  double priceBefore = 0;
  double priceAfter = 0;
};

/// A sized cycle: the input, the final output and each hop.
struct CycleResult {
  U256 amountIn;
  U256 amountOut;
  std::vector<HopTrace> hops;
  /// From OptimizeCycle: whether its search proved the answer, that no input earns more than
  /// the one returned (and, beyond cycles of pairs, that no smaller input earns as much);
  /// false when it stopped at its bounds first (OptimizeLimits), and from EvaluateCycle.
  bool searchComplete = false;

  /// amountOut − amountIn; positive for every result OptimizeCycle returns.
  [[nodiscard]] BigInt GrossProfit() const;
};

/// Bounds the work of OptimizeCycle: each candidate input it weighs, each step of its
/// bisection and each lower regime of a concentrated hop it rules out counts one evaluation.
/// A search that reaches a bound returns its best with `searchComplete` false.
struct OptimizeLimits {
  std::uint32_t maxEvaluations = 4096;
  /// The output steps the search of a cycle with a concentrated or stable-swap hop weighs
  /// around its peak at most (within maxEvaluations). Each step may cost a few hundred exact
  /// quotes of such a hop (its inverse is a search). Where an intermediate token moves in
  /// coarse units, the profit's floors fall unevenly from step to step and the maximum may lie
  /// far from the peak of the real profit: a concentrated pool at a fee of 0.05 % takes its
  /// fee's floor from a coarse input in a pattern that repeats every 2000 units, so that the
  /// best may lie a thousand steps away, and the steps until the bound closes add more. The
  /// default leaves maxEvaluations the only bound.
  std::uint32_t generalNeighbourhood = 4096;
  /// Profits up to this are of no interest (a scan passes the cycle's gas cost): a cycle
  /// whose best profit does not exceed it is reported as not paying, and the search stops as
  /// soon as it proves that no input beyond those it weighed earns more. A cycle that earns
  /// more gets the same answer as with 0, or a better one where the search reached its bound
  /// with 0.
  U256 minProfit{};
};

/// The integer input that maximizes output minus input over every input all hops can take,
/// with the trace of that input; nullopt when no input earns a positive profit.
///
/// Which maximal input: a flat profit has many. For a cycle of pairs, the one nearest the peak
/// of its real profit floor((isqrt(K·M) − M) / N), of the composed hops K·x / (M + N·x) (the
/// lower on a tie): the least of them can lie far from the peak and is not sought. For a
/// cycle with a concentrated or stable-swap hop, the least input that earns the maximal
/// profit. Where the search stops at its bounds, its best so far by the same rule.
///
/// Only an input that starts an output step of the cycle can earn the maximal profit; the
/// search visits those in order of distance from the peak of the real profit. For pairs, that
/// real profit bounds the integer one exactly. A cycle of three or four pairs whose walk has
/// not closed within 4 visits weighs the inputs it left on a lattice instead (TangentLattice:
/// the nearest input that earns more, level by level), each line and each candidate counting
/// against the bound; where that gives up, the walk runs within the bound as it would have.
/// For other cycles each hop is taken as a concave real map that its quote never exceeds (a
/// pair's real quote; a stable-swap pool's exact solution of its invariant at its D, the fee
/// off, lifted by a few units of its normalized output for the contract's floors; a
/// concentrated pool's exact swap along its ranges of the input less the fee, less what the
/// rounded steps before the last one wasted), and the peak is the last input at which the
/// product of the hops' derivatives, each at the input the hop receives, exceeds 1, bracketed
/// over exact evaluations. A direction closes once the real profit at an input (its integer
/// profit plus what the floors of every hop can have cost there, carried through the slopes
/// of the hops after) cannot reach the best: upward beyond the best, downward to the best
/// (so that no smaller input earns it). Profits of no interest (minProfit) close a direction
/// upward where the real profit's tangent cannot rise above them by maxIn, and downward below
/// the bracket, where the derivatives at the hops' inputs exceed 1. On a flat peak of fine
/// steps, where the real profit would not fall far enough within the bound to close a
/// direction, the search gives that direction up early and reports itself incomplete. Every
/// evaluation counts against `limits`.
/// Errors: a hop's (see HopAmountOut); "a cycle needs at least one hop".
[[nodiscard]] Result<std::optional<CycleResult>> OptimizeCycle(std::span<const HopView> hops,
                                                               OptimizeLimits limits = {});

/// OptimizeCycle's answer without the trace: the input, the final output and whether the
/// search was complete. What a scan sizes every candidate cycle with, tracing only those it
/// reports.
struct CycleSize {
  U256 amountIn;
  U256 amountOut;
  bool searchComplete = false;
};
[[nodiscard]] Result<std::optional<CycleSize>> SizeCycle(std::span<const HopView> hops,
                                                         OptimizeLimits limits = {});

/// The trace of the cycle at a given input. Errors as HopAmountOut.
[[nodiscard]] Result<CycleResult> EvaluateCycle(std::span<const HopView> hops,
                                                const U256& amountIn);

}  // namespace arbmath::arbitrage
