#pragma once

// The price impact of a swap on a pool of a named protocol family, and a threshold test on
// top of it. Stateless after construction: one calculator may serve any number of threads
// at once. Never throws (except std::bad_alloc), never prints.

#include <memory>
#include <optional>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/protocols.hpp"

namespace arbmath::math {

/// The integers of one swap on one pool, by value. Which of the optional ones a protocol
/// reads follows its row of the protocol table: the reserves (balances) for reserve pools,
/// the square-root price and the liquidity for concentrated-liquidity pools.
struct PoolAmounts {
  BigInt amountIn;
  std::optional<BigInt> reserveIn;
  std::optional<BigInt> reserveOut;
  std::optional<BigInt> sqrtPriceX96;
  std::optional<BigInt> liquidity;
};

/// Dispatches on a protocol name to the matching pool calculator. The names are this
/// calculator's own vocabulary, matched exactly (case-sensitive, no trimming, no prefix):
///
///   "uniswap_v2", "sushiswap"          constant product   amountIn, reserveIn, reserveOut
///   "uniswap_v3", "camelot_v3"         concentrated       amountIn, sqrtPriceX96, liquidity
///   "kyber_elastic", "kyber_classic"   concentrated       amountIn, sqrtPriceX96, liquidity
///   "curve"                            stable swap        amountIn, reserveIn, reserveOut
///   "balancer"                         weighted           amountIn, reserveIn, reserveOut
///   "constant_sum"                     constant sum       amountIn, reserveIn, reserveOut
///   "algebra_v1", "integral", "oneinch"  reserve ratio    amountIn, reserveIn, reserveOut
///
/// The names and what each reads are the pool-calculator rows of the protocol table
/// (protocols.hpp). Integers are borrowed and may be absent (nullptr) where the family does
/// not read them; the PoolAmounts forms take them by value instead.
class PriceImpactCalculator {
 public:
  /// A calculator with a new bundle from NewMathCalculator.
  PriceImpactCalculator();

  /// The impact as a non-negative fraction. Errors: "unsupported protocol: %s" with the
  /// name unchanged; otherwise the called family's error, unchanged (an absent integer that
  /// the family reads gives "nil pointer encountered").
  [[nodiscard]] Result<double> CalculatePriceImpact(std::string_view protocol,
                                                    const BigInt* amountIn, const BigInt* reserveIn,
                                                    const BigInt* reserveOut,
                                                    const BigInt* sqrtPriceX96,
                                                    const BigInt* liquidity) const;

  /// CalculatePriceImpact and whether the impact is at least `threshold` (false for a NaN
  /// threshold). Errors: those of CalculatePriceImpact, unchanged.
  [[nodiscard]] Result<PriceMovement> CalculatePriceMovementThreshold(
      std::string_view protocol, const BigInt* amountIn, const BigInt* reserveIn,
      const BigInt* reserveOut, const BigInt* sqrtPriceX96, const BigInt* liquidity,
      double threshold) const;

  /// CalculatePriceImpact with the integers of `amounts`; an absent optional is an absent
  /// integer. Same results and errors.
  [[nodiscard]] Result<double> CalculatePriceImpact(std::string_view protocol,
                                                    const PoolAmounts& amounts) const;

  /// CalculatePriceMovementThreshold with the integers of `amounts`. Same results and errors.
  [[nodiscard]] Result<PriceMovement> CalculatePriceMovementThreshold(std::string_view protocol,
                                                                      const PoolAmounts& amounts,
                                                                      double threshold) const;

 private:
  // Reserve-ratio impacts of the families without a price impact of their own. Errors, in
  // this order: "nil pointer encountered", "invalid amounts", then the amount-out error.
  [[nodiscard]] Result<double> calculateAlgebraPriceImpact(const BigInt* amountIn,
                                                           const BigInt* reserveIn,
                                                           const BigInt* reserveOut) const;
  [[nodiscard]] Result<double> calculateIntegralPriceImpact(const BigInt* amountIn,
                                                            const BigInt* reserveIn,
                                                            const BigInt* reserveOut) const;
  [[nodiscard]] Result<double> calculateOneInchPriceImpact(const BigInt* amountIn,
                                                           const BigInt* reserveIn,
                                                           const BigInt* reserveOut) const;

  std::shared_ptr<const MathCalculator> mathCalculator_;
};

/// A new calculator, shared by its holders.
[[nodiscard]] std::shared_ptr<const PriceImpactCalculator> NewPriceImpactCalculator();

/// PriceImpactCalculator::CalculatePriceImpact on a process-wide calculator, made on first
/// use under a one-time guard. Same results and errors.
[[nodiscard]] Result<double> CalculatePriceImpact(std::string_view protocol,
                                                  const PoolAmounts& amounts);

/// PriceImpactCalculator::CalculatePriceMovementThreshold on the same process-wide calculator.
[[nodiscard]] Result<PriceMovement> CalculatePriceMovementThreshold(std::string_view protocol,
                                                                    const PoolAmounts& amounts,
                                                                    double threshold);

/// The swap output of amounts.amountIn on a pool of a pool-calculator protocol, from the
/// calculator its table row names, with `fee` in that row's unit (0: the row's default). An
/// "oneinch" pool is priced as an aggregator path of one "uniswap_v2" hop with `fee`.
/// Errors, in this order: "unsupported protocol: %s" with the name unchanged; "%s needs
/// reserveIn and reserveOut" or "%s needs sqrtPriceX96 and liquidity" (the protocol name)
/// when an integer its family reads is absent; then the calculator's error, unchanged.
[[nodiscard]] Result<BigInt> CalculateAmountOut(std::string_view protocol,
                                                const PoolAmounts& amounts, std::uint32_t fee = 0);

}  // namespace arbmath::math
