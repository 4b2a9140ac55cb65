#pragma once

// The price impact of a swap on a pool of a named protocol family, and a threshold test on
// top of it. Stateless after construction: one calculator may serve any number of threads
// at once. Never throws (except std::bad_alloc), never prints.

#include <memory>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"

namespace arbmath::math {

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
/// Integers are borrowed and may be absent (nullptr) where the family does not read them.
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

  std::shared_ptr<const MathCalculator> mathCalculator;
};

/// A new calculator, shared by its holders.
[[nodiscard]] std::shared_ptr<const PriceImpactCalculator> NewPriceImpactCalculator();

}  // namespace arbmath::math
