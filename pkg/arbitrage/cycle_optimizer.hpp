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
struct Ratio {
  BigInt numerator;
  BigInt denominator;  // positive
};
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
  /// From OptimizeCycle: whether its search checked every input that could earn more than
  /// the one returned; false when it stopped at OptimizeLimits::maxEvaluations first, and
  /// from EvaluateCycle.
  bool searchComplete = false;

  /// amountOut − amountIn; positive for every result OptimizeCycle returns.
  [[nodiscard]] BigInt GrossProfit() const;
};

/// Bounds the work of OptimizeCycle: each candidate input it weighs and each step of its
/// bisection counts one evaluation. On large pools of the general families the neighbourhood
/// rarely closes, and the search spends the whole bound.
struct OptimizeLimits {
  std::uint32_t maxEvaluations = 4096;
  /// The output steps the search of a cycle with a concentrated or stable-swap hop weighs
  /// around its anchor at most (within maxEvaluations). Each step may cost a few hundred exact
  /// quotes of such a hop (its inverse is a search), and on large pools the neighbourhood
  /// seldom closes: the default trades the last units of profit on such pools (a few parts in
  /// 10^12 on the examples) for a search of milliseconds; small pools close well within it.
  std::uint32_t generalNeighbourhood = 256;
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
/// Only an input that starts an output step of the cycle can earn the maximal profit; the
/// search visits those in order of distance from an anchor and returns, among the inputs that
/// earn the maximal profit, the one nearest the anchor (the lower on a tie). The anchor is
/// the peak of the real-valued profit: for constant-product cycles floor((isqrt(K·M) − M) / N)
/// of the composed hops K·x / (M + N·x), whose real profit bounds the integer one exactly;
/// for others the last input at which the product of the hops' marginal rates after the swap
/// still exceeds 1, found by bisection over exact evaluations, with the neighbourhood closed
/// once an input's profit plus a bound on the floors of every hop cannot beat the best.
/// The least of all maximal inputs can lie far from the peak (a flat profit near it has many)
/// and is not sought. Every evaluation counts against `limits`; a search that reaches the
/// bound returns its best with `searchComplete` false. A cycle of three or four pairs whose
/// walk has not closed within 4 visits weighs the inputs it left on a lattice instead
/// (TangentLattice: the nearest input that earns more, level by level), each line and each
/// candidate counting against the bound; where that gives up, the walk runs within the bound
/// as it would have.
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
