#pragma once

// Stable-swap pools of 2 to 4 coins exactly as the pool contracts compute: balances scaled to
// 18 decimals by per-coin rates, the invariant D and the balance y by integer Newton
// iterations, fees in units of 10^-10. Two variants: the template with A_PRECISION = 100 and
// the older one without it. Every intermediate is a checked 256-bit integer as in the
// contracts: where a contract would revert (overflow, underflow, division by zero, no
// convergence) the result is an error, never a wrapped figure. No function allocates on
// success, throws (except std::bad_alloc while building an error) or keeps state.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "internal/platform/bigint.hpp"
#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/pool_model.hpp"
#include "pkg/pools/rational.hpp"

namespace arbmath::pools {

using platform::BigInt;
using platform::Result;
using platform::U256;

enum class StableSwapVariant {
  /// amp holds A·A_PRECISION (A_PRECISION = 100); no convergence in 255 passes is an error.
  kPrecise,
  /// amp holds A; after 255 passes without convergence the last iterate stands.
  kLegacy,
};

/// "precise" or "legacy".
[[nodiscard]] const char* VariantName(StableSwapVariant variant) noexcept;

inline constexpr std::size_t kMaxStableSwapCoins = 4;

namespace stable_swap {

/// The invariant D of the scaled balances `xp` (2 to 4 of them) by the contracts' Newton
/// iteration: D = S = Σxp; each pass D_P = D, then D_P = D_P·D / (xp[k]·N) coin by coin, then
/// the variant's update; stops when |ΔD| ≤ 1. 0 when S = 0. Errors: "a pool has 2 to 4 coins,
/// got N"; "arithmetic overflow computing D" (likewise "arithmetic underflow", "division by
/// zero"); "D does not converge in 255 passes" (precise variant only).
[[nodiscard]] Result<U256> GetD(std::span<const U256> xp, const U256& amp,
                                StableSwapVariant variant);

/// The new scaled balance of coin j when coin i's scaled balance becomes x, D held at
/// GetD(xp): y = (y² + c) / (2y + b − D) from y = D until |Δy| ≤ 1, with S′ and c over the
/// coins other than j in coin order. Errors: those of GetD; "coin indices i and j must differ
/// and be below N (i I, j J)"; the same arithmetic errors "computing y"; "y does not converge in
/// 255 passes" (precise variant only).
[[nodiscard]] Result<U256> GetY(std::size_t i, std::size_t j, const U256& x,
                                std::span<const U256> xp, const U256& amp,
                                StableSwapVariant variant);

}  // namespace stable_swap

/// An immutable stable-swap pool: balances in each coin's own units, rates (10^(36 − decimals)),
/// the amplification as the contract stores it, the fee in units of 10^-10 and the variant.
/// Checked when built; safe to share across threads.
class StableSwapPool {
 public:
  /// Errors, in this order: "a pool has 2 to 4 coins, got N"; "N balances but M rates";
  /// "rate of coin K must be above 0"; "amp must be above 0"; "fee F must not exceed 10^10".
  [[nodiscard]] static Result<StableSwapPool> Make(std::span<const U256> balances,
                                                   std::span<const U256> rates, const U256& amp,
                                                   const U256& fee, StableSwapVariant variant);

  [[nodiscard]] std::size_t Coins() const noexcept { return n_; }
  [[nodiscard]] std::span<const U256> Balances() const noexcept { return {balances_.data(), n_}; }
  [[nodiscard]] std::span<const U256> Rates() const noexcept { return {rates_.data(), n_}; }
  [[nodiscard]] const U256& Amp() const noexcept { return amp_; }
  [[nodiscard]] const U256& Fee() const noexcept { return fee_; }
  [[nodiscard]] StableSwapVariant Variant() const noexcept { return variant_; }

  /// The scaled balances balance[k]·rate[k] / 10^18. Error: "arithmetic overflow computing xp".
  [[nodiscard]] Result<std::array<U256, kMaxStableSwapCoins>> Xp() const;

  /// stable_swap::GetD of the scaled balances.
  [[nodiscard]] Result<U256> GetD() const;

  /// The output in coin j's units for dx of coin i, as the contract's get_dy: x = xp[i] +
  /// dx·rate[i] / 10^18, y = GetY, dy = xp[j] − y − 1; precise: (dy − fee·dy / 10^10)·10^18 /
  /// rate[j]; legacy: dy′ = dy·10^18 / rate[j], then dy′ − fee·dy′ / 10^10. Errors: the index
  /// error of GetY; the arithmetic errors of GetD and GetY, and the same "computing dy".
  [[nodiscard]] Result<U256> GetDy(std::size_t i, std::size_t j, const U256& dx) const;

  /// GetDy and the fee it withholds, in coin j's units: the output at no fee less the output.
  /// Errors as GetDy.
  struct Output {
    U256 dy;
    U256 fee;
  };
  [[nodiscard]] Result<Output> GetDyAndFee(std::size_t i, std::size_t j, const U256& dx) const;
  /// GetDy with the remainder of its last division, that by rate[j] (so below rate[j]): what
  /// the output's floor dropped, in units of 1/rate[j] of a unit of coin j. Errors as GetDy.
  struct DyQuote {
    U256 dy;
    U256 remainder;
  };
  [[nodiscard]] Result<DyQuote> GetDyWithRemainder(std::size_t i, std::size_t j,
                                                   const U256& dx) const;

  /// The least dx with GetDy(i, j, dx) ≥ dy: a first guess from the invariant, then galloping
  /// and bisection on exact GetDy evaluations (at most a few hundred). The result r satisfies
  /// GetDy(r) ≥ dy and GetDy(r − 1) < dy or fails. Errors: the index error; "amount out must be
  /// above 0"; "amount out X must be below the balance Y of coin J"; "no input of coin I pays
  /// X of coin J" when even the largest input falls short.
  [[nodiscard]] Result<U256> GetDx(std::size_t i, std::size_t j, const U256& dy) const;

  /// The marginal rate of coin j out per coin i in, in the coins' own units, fee included:
  /// the slope of the invariant through the pool's integer D, (x_j·(Ann·x_i + P·D_P)) /
  /// (x_i·(Ann·x_j + P·D_P))·rate_i / rate_j·(1 − fee / 10^10), with D_P = D^(N+1) / (N^N·Πx)
  /// and P the amplification precision (100 or 1). Exact, in lowest terms. Errors: the index
  /// error; those of GetD; "balance of coin K must be above 0".
  [[nodiscard]] Result<BigRational> GetMarginalPrice(std::size_t i, std::size_t j) const;
  /// The same rate with its terms as the slope gives them, not reduced (the denominator
  /// positive): for comparisons and products, which need no lowest terms and so skip the gcd.
  /// Errors as GetMarginalPrice.
  [[nodiscard]] Result<BigRational> GetMarginalPriceUnreduced(std::size_t i, std::size_t j) const;

  /// The largest dx for which GetDy(i, j, dx) succeeds: 2^256 − 1 when that succeeds, else a
  /// bisection between the least power of two that succeeds and 2^256 − 1 (the contracts'
  /// arithmetic overflows above some input). The result r has GetDy(r) succeed and GetDy(r + 1)
  /// fail. Errors: the index error; "no input of coin I can be quoted" when no input succeeds.
  [[nodiscard]] Result<U256> GetMaxAmountIn(std::size_t i, std::size_t j) const;

 private:
  StableSwapPool() = default;

  [[nodiscard]] Result<std::array<U256, kMaxStableSwapCoins>> ComputeXp() const;
  // xp[j] − y − 1 of get_dy, before the fee and the rate of coin j.
  [[nodiscard]] Result<U256> ScaledDy(std::size_t i, std::size_t j, const U256& dx) const;
  // stable_swap::GetY at this state's invariant.
  [[nodiscard]] Result<U256> YAt(std::size_t i, std::size_t j, const U256& x,
                                 const std::array<U256, kMaxStableSwapCoins>& xp) const;

  // The scaled balances and the invariant are functions of the state alone, and every quote
  // needs them: they are computed once, when the state is built. Either is nullopt when its
  // computation fails; then the functions that need it compute it again, to report the error.
  std::optional<std::array<U256, kMaxStableSwapCoins>> xp_;
  std::optional<U256> d_;
  // The largest inputs, a bisection of a few hundred quotes each: worked out on first use, from
  // any thread, and shared by the copies of this state, which all answer alike.
  struct MaxInputs;
  std::shared_ptr<MaxInputs> maxInputs_;
  [[nodiscard]] Result<U256> ComputeMaxAmountIn(std::size_t i, std::size_t j) const;

  std::array<U256, kMaxStableSwapCoins> balances_{};
  std::array<U256, kMaxStableSwapCoins> rates_{};
  std::size_t n_ = 0;
  U256 amp_;
  U256 fee_;
  StableSwapVariant variant_ = StableSwapVariant::kPrecise;
};

/// The pool as a PoolModel: token positions are coin indices, and the fee is withheld from the
/// output.
template <>
struct PoolModelOf<StableSwapPool> {
  static constexpr FeeSide kFeeSide = FeeSide::kOutput;
  static std::size_t TokenCount(const StableSwapPool& pool) noexcept { return pool.Coins(); }
  static Result<U256> AmountOut(const StableSwapPool& pool, std::size_t i, std::size_t j,
                                const U256& amountIn) {
    return pool.GetDy(i, j, amountIn);
  }
  /// GetDx.
  static Result<U256> LeastAmountIn(const StableSwapPool& pool, std::size_t i, std::size_t j,
                                    const U256& amountOut) {
    if (amountOut.IsZero()) return U256{};
    return pool.GetDx(i, j, amountOut);
  }
  static Result<Quote> MaxAmountIn(const StableSwapPool& pool, std::size_t i, std::size_t j);
  /// The balance of coin j.
  static Result<U256> MaxAmountOut(const StableSwapPool& pool, std::size_t /*i*/, std::size_t j) {
    return pool.Balances()[j];
  }
  /// GetMarginalPriceUnreduced.
  static Result<BigRational> MarginalRate(const StableSwapPool& pool, std::size_t i,
                                          std::size_t j) {
    return pool.GetMarginalPriceUnreduced(i, j);
  }
  /// The balances after the swap keep the whole fee (any admin share counted in the pool).
  /// Errors: those of GetDy; "balance of coin I overflows after the swap".
  static Result<Swapped<StableSwapPool>> Swap(const StableSwapPool& pool, std::size_t i,
                                              std::size_t j, const U256& amountIn);
  /// One step.
  static std::uint64_t RoundingBound(const StableSwapPool& /*pool*/) noexcept {
    return kRoundingUnitsPerStep;
  }
  /// GetMarginalPrice with the fee taken out; the reserve is the balance of coin i. Errors:
  /// those of GetMarginalPrice; "a fee of 100 % hides the spot price".
  static Result<Spot> SpotPrice(const StableSwapPool& pool, std::size_t i, std::size_t j);
};
static_assert(PoolModel<StableSwapPool>);

}  // namespace arbmath::pools
