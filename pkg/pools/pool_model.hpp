#pragma once

// One interface for a pool in a hop: what the arbitrage engine and the quoting ops need of any
// pool family, in one shape and one meaning. Tokens are the pool's positions 0 to
// TokenCount − 1, amounts are base units, rates are exact fractions with the fee included.
// Each family answers through its PoolModelOf specialisation, a thin adapter over its own
// functions, which keep the contracts' names and shapes for their other callers. Every
// function reads its arguments only and never throws except std::bad_alloc.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/rational.hpp"

namespace arbmath::pools {

using platform::Result;
using platform::U256;

/// Amounts of a quote, both as paid: amountIn includes the fee.
struct Quote {
  U256 amountIn;
  U256 amountOut;
};

/// The token of a swap that its fee is charged in.
enum class FeeSide : std::uint8_t { kInput, kOutput };

/// A swap of an exact input: what it pays out, its fee in the FeeSide token, the state after.
template <class Pool>
struct Swapped {
  U256 amountOut;
  U256 fee;
  Pool after;
};

/// A price for gas pricing: token i in token j at no fee (base units of j per base unit of i,
/// not reduced) and the pool's reserve of token i (for concentrated liquidity, the virtual
/// reserve of the liquidity in range), which ranks the pools that could price it.
struct Spot {
  BigRational price;
  platform::BigInt reserve;
};

/// What one swap step may lose to its floors, in units of its output; generous, since it only
/// widens the neighbourhood that a search checks.
inline constexpr std::uint64_t kRoundingUnitsPerStep = 4;

/// A family's adapter: a specialisation with the static members that PoolModel names.
template <class Pool>
struct PoolModelOf;

/// What every pool family answers, for token positions i ≠ j below TokenCount (callers check
/// them; the adapters quote i = 0 as the direction zero for one where a pool has two tokens):
/// - kFeeSide: the token the fee is charged in.
/// - TokenCount: the number of tokens.
/// - AmountOut: the exact output of an exact input from i to j.
/// - LeastAmountIn: the least input whose AmountOut reaches an output (0 for 0); error
///   "no input pays X" (or the family's own) when none does.
/// - MaxAmountIn: the largest input the pool takes from i to j without failing and that still
///   changes its output, with the output of that input.
/// - MaxAmountOut: an output that no input from i to j exceeds.
/// - MarginalRate: the rate of the first unit in, fee included, output base units per input
///   base unit, exact and not necessarily in lowest terms.
/// - Swap: the output, the fee and the state after an exact input.
/// - RoundingBound: the most one swap's floors may cost, in output base units.
/// - SpotPrice: see Spot.
/// Errors are the family's own messages, unchanged.
template <class Pool>
concept PoolModel = requires(const Pool& pool, std::size_t i, std::size_t j, const U256& amount) {
  { PoolModelOf<Pool>::kFeeSide } -> std::convertible_to<FeeSide>;
  { PoolModelOf<Pool>::TokenCount(pool) }
  noexcept->std::same_as<std::size_t>;
  { PoolModelOf<Pool>::AmountOut(pool, i, j, amount) } -> std::same_as<Result<U256>>;
  { PoolModelOf<Pool>::LeastAmountIn(pool, i, j, amount) } -> std::same_as<Result<U256>>;
  { PoolModelOf<Pool>::MaxAmountIn(pool, i, j) } -> std::same_as<Result<Quote>>;
  { PoolModelOf<Pool>::MaxAmountOut(pool, i, j) } -> std::same_as<Result<U256>>;
  { PoolModelOf<Pool>::MarginalRate(pool, i, j) } -> std::same_as<Result<BigRational>>;
  { PoolModelOf<Pool>::Swap(pool, i, j, amount) } -> std::same_as<Result<Swapped<Pool>>>;
  { PoolModelOf<Pool>::RoundingBound(pool) }
  noexcept->std::same_as<std::uint64_t>;
  { PoolModelOf<Pool>::SpotPrice(pool, i, j) } -> std::same_as<Result<Spot>>;
};

/// answer(PoolModelOf<Pool>{}, pool) for the alternative Pool that `state` (a std::variant of
/// pool models) holds: the one dispatch over families, which does not compile for a family
/// without a model.
template <class State, class Answer>
decltype(auto) VisitModel(const State& state, Answer&& answer) {
  return std::visit(
      [&](const auto& pool) -> decltype(auto) {
        using Pool = std::decay_t<decltype(pool)>;
        static_assert(PoolModel<Pool>);
        return answer(PoolModelOf<Pool>{}, pool);
      },
      state);
}

/// "no input pays X": the error of LeastAmountIn when no input reaches the output.
[[nodiscard]] inline platform::Error NoInputPays(const U256& amountOut) {
  return platform::Errorf("no input pays {}", platform::ToDecimalString(amountOut));
}

}  // namespace arbmath::pools
