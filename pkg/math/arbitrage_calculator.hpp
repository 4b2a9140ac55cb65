#pragma once

// The arbitrage calculator: turns a path of pools and an input amount into an opportunity
// record, grades its risks, accepts or rejects records against thresholds and ranks them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/result.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_pricing.hpp"
#include "pkg/types/opportunity.hpp"

namespace arbmath::math {

/// A risk grade: "low", "medium", "high" or "critical"; any other text (the empty one
/// included) is a grade that ranks below all four.
using RiskLevel = std::string;

inline constexpr std::string_view kRiskLow = "low";
inline constexpr std::string_view kRiskMedium = "medium";
inline constexpr std::string_view kRiskHigh = "high";
inline constexpr std::string_view kRiskCritical = "critical";

/// The graded risks of one route. Competition and Slippage are not graded (always empty) and
/// Warnings is always empty; the profitability grade counts towards Overall but has no field.
struct RiskAssessment {
  RiskLevel Overall;
  RiskLevel Liquidity;
  RiskLevel PriceImpact;
  RiskLevel Competition;
  RiskLevel Slippage;
  RiskLevel GasPrice;
  std::vector<std::string> Warnings;
  double OverallRisk = 0;
};

/// Gross profit, net profit and the profit percentage of a route.
struct Profits {
  UniversalDecimal GrossProfit;
  UniversalDecimal NetProfit;
  UniversalDecimal ProfitPercent;
};

/// The text form of `ud`: its base units as signed decimal digits, its decimals and symbol.
/// An absent amount gives the empty record. Never fails.
[[nodiscard]] types::DecimalAmount toDecimalAmount(const UniversalDecimal* ud);
[[nodiscard]] inline types::DecimalAmount toDecimalAmount(const UniversalDecimal& ud) {
  return toDecimalAmount(&ud);
}

/// Evaluates arbitrage paths with the caller's gas estimator and its own converter, pricing
/// registry and thresholds. Holds no record of past evaluations and changes nothing after
/// construction: every operation is const. One calculator may serve many threads at once as
/// far as its estimator allows: CalculateArbitrageOpportunity, calculateExecutionRoute,
/// calculateTotalGasCost, assessRisks and assessGasPriceRisk call the estimator on the calling
/// thread, so running them concurrently needs an estimator that is safe for that, or an
/// estimator of each evaluation's own (the overload of CalculateArbitrageOpportunity that
/// takes one). Every other operation is safe from any number of threads at once.
class ArbitrageCalculator {
 public:
  /// Use NewArbitrageCalculator. A null estimator is replaced by one whose every call fails
  /// with "no gas estimator", so that evaluations report it instead of crashing.
  explicit ArbitrageCalculator(std::shared_ptr<GasEstimator> estimator);

  // ------------------------------------------------------------ records

  /// The amount that `dec` describes. Errors: "decimal amount empty" for an empty Value;
  /// "invalid decimal amount %s" when Value is not an optional sign and digits; then those of
  /// NewUniversalDecimal, unchanged. Uses nothing of a calculator.
  [[nodiscard]] static Result<UniversalDecimal> decimalAmountToUniversal(
      const types::DecimalAmount& dec);

  // ------------------------------------------------------------ evaluation

  /// Evaluates `path` (every pool present) for `inputAmount` of `inputToken`, ending in
  /// `outputToken`. Errors: "empty arbitrage path", then the step errors wrapped as "error
  /// calculating execution route: %w", "error calculating gas cost: %w", "error calculating
  /// profits: %w", "error calculating price impact: %w", "error calculating minimum output:
  /// %w". Changes neither its arguments nor the calculator.
  [[nodiscard]] Result<types::ArbitrageOpportunity> CalculateArbitrageOpportunity(
      PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
      const TokenInfo& outputToken) const;
  /// The same evaluation with `estimator` answering every gas question in place of the
  /// calculator's own estimator, so that concurrent evaluations need not share one.
  [[nodiscard]] Result<types::ArbitrageOpportunity> CalculateArbitrageOpportunity(
      PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
      const TokenInfo& outputToken, GasEstimator& estimator) const;

  // The steps of an evaluation, public so that checks can exercise them one at a time.

  /// One step per pool, on exchange "uniswap_v3", passing the input through unchanged with a
  /// zero price impact; gas from the estimator. Errors: "pool %d of the path is absent",
  /// "token %s not found in pool %s", "error estimating gas for pool %s: %w".
  [[nodiscard]] Result<std::vector<ExchangeStep>> calculateExecutionRoute(
      PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken) const;
  /// The route's gas (plus a flash swap for more than one step) times the gas price, with 18
  /// decimals and the symbol "ETH". Errors: "error getting gas price: %w", then those of
  /// Multiply unchanged.
  [[nodiscard]] Result<UniversalDecimal> calculateTotalGasCost(
      std::span<const ExchangeStep> route) const;
  /// Gross profit (output − input, both brought to 18 decimals), net profit (gross − gas cost)
  /// and net profit as a percentage of the input. Errors: "error converting input amount to
  /// ETH: %w", "error converting output amount to ETH: %w", "error calculating gross profit:
  /// %w", "error calculating net profit: %w", "error calculating profit percentage: %w".
  [[nodiscard]] Result<Profits> calculateProfits(const UniversalDecimal& inputAmount,
                                                 const UniversalDecimal& outputAmount,
                                                 const UniversalDecimal& gasCost,
                                                 const TokenInfo& inputToken,
                                                 const TokenInfo& outputToken) const;
  /// The product of (1 + impact) over the steps, minus 1, with 4 decimals. Errors: "error
  /// calculating impact factor: %w", "error compounding impact: %w", "error calculating total
  /// impact: %w".
  [[nodiscard]] Result<UniversalDecimal> calculateTotalPriceImpact(
      std::span<const ExchangeStep> route) const;
  /// `expectedOutput` less the slippage allowance, with 18 decimals and the symbol "TOKEN".
  /// Errors of Subtract and Multiply, unchanged.
  [[nodiscard]] Result<UniversalDecimal> calculateMinimumOutput(
      const UniversalDecimal& expectedOutput) const;
  /// 500, plus per step 200 and 300 ("uniswap_v3", "camelot"), 400 ("curve", "balancer") or
  /// 100 (any other exchange). The unit is an abstract cost, not a clock unit.
  [[nodiscard]] static std::int64_t estimateExecutionTime(std::span<const ExchangeStep> route);
  /// `amount` rescaled to 18 decimals with the symbol "ETH" (no price conversion; `token` is
  /// not consulted). Errors of ConvertTo, unchanged.
  [[nodiscard]] Result<UniversalDecimal> convertToETH(const UniversalDecimal& amount,
                                                      const TokenInfo& token) const;

  // ------------------------------------------------------------ risk

  /// The four graded risks, the overall level and its score. Never fails.
  [[nodiscard]] RiskAssessment assessRisks(std::span<const ExchangeStep> route,
                                           const UniversalDecimal& priceImpact,
                                           const UniversalDecimal& netProfit) const;
  /// "medium" when a step's input exceeds 10 % of 1000 whole tokens, else "low".
  [[nodiscard]] RiskLevel assessLiquidityRisk(std::span<const ExchangeStep> route) const;
  /// "high" above 5, "medium" above 2 (4-decimal percentages), else "low".
  [[nodiscard]] RiskLevel assessPriceImpactRisk(const UniversalDecimal& priceImpact) const;
  /// "critical" when negative, "high" below 0.001 ETH, "medium" below 0.01 ETH, else "low".
  [[nodiscard]] RiskLevel assessProfitabilityRisk(const UniversalDecimal& netProfit) const;
  /// "high" above 50 GWEI, "medium" above 20 GWEI, else "low"; "high" when the estimator
  /// cannot tell the price.
  [[nodiscard]] RiskLevel assessGasPriceRisk() const;
  /// The highest-ranking level of `risks`; "low" when none of the four levels occurs.
  [[nodiscard]] static RiskLevel calculateOverallRisk(std::span<const RiskLevel> risks);
  /// A confidence from 0 to 1 from the overall level, a net profit above 0.1 ETH and a price
  /// impact below 1.
  [[nodiscard]] double calculateConfidence(const RiskAssessment& risk,
                                           const UniversalDecimal& netProfit,
                                           const UniversalDecimal& priceImpact) const;

  // ------------------------------------------------------------ gate and ranking

  /// Whether a record passes the four gates (profit, price impact, risk, confidence); an
  /// absent record does not. Reads the decimal figures of Quantities and falls back to the
  /// plain fields when they are missing; an unreadable figure lets its gate pass.
  [[nodiscard]] bool IsOpportunityProfitable(const types::ArbitrageOpportunity* opportunity) const;
  [[nodiscard]] bool checkProfitThreshold(const types::ArbitrageOpportunity& opportunity) const;
  [[nodiscard]] bool checkPriceImpactThreshold(
      const types::ArbitrageOpportunity& opportunity) const;
  [[nodiscard]] static bool checkRiskLevel(const types::ArbitrageOpportunity& opportunity);
  [[nodiscard]] static bool checkConfidenceThreshold(
      const types::ArbitrageOpportunity& opportunity);

  /// Orders `opportunities` by net profit, highest first: by the decimal figures where both
  /// records have readable ones and they compare, else by the plain integers, an absent
  /// integer (or an absent record) ranking below every present one. Stable, O(n log n)
  /// comparisons, and safe when this ranking is not a consistent order (mixed readable and
  /// unreadable figures, different decimals): the list always ends as a permutation of itself.
  void SortOpportunitiesByProfitability(
      std::span<std::shared_ptr<types::ArbitrageOpportunity>> opportunities) const;

  // ------------------------------------------------------------ parts

  [[nodiscard]] const std::shared_ptr<ExchangePricingEngine>& PricingEngine() const noexcept {
    return pricingEngine_;
  }
  [[nodiscard]] const std::shared_ptr<DecimalConverter>& Converter() const noexcept {
    return decimalConverter_;
  }
  [[nodiscard]] const std::shared_ptr<GasEstimator>& Estimator() const noexcept {
    return gasEstimator_;
  }
  /// 0.01 ETH: 10000000000000000 with 18 decimals.
  [[nodiscard]] const UniversalDecimal& MinProfitThreshold() const noexcept {
    return minProfitThreshold_;
  }
  /// 200 with 4 decimals, "PERCENT".
  [[nodiscard]] const UniversalDecimal& MaxPriceImpact() const noexcept { return maxPriceImpact_; }
  /// 100 with 4 decimals, "PERCENT".
  [[nodiscard]] const UniversalDecimal& MaxSlippage() const noexcept { return maxSlippage_; }
  /// 50 GWEI: 50000000000 with 9 decimals.
  [[nodiscard]] const UniversalDecimal& MaxGasPriceGwei() const noexcept {
    return maxGasPriceGwei_;
  }

 private:
  // A threshold read from constant text, which cannot fail.
  [[nodiscard]] UniversalDecimal Threshold(std::string_view text, std::uint8_t decimals,
                                           std::string_view symbol) const;
  // Compare that counts a failed comparison as equality.
  [[nodiscard]] int CompareOrZero(const UniversalDecimal& a, const UniversalDecimal& b) const;
  // The steps that ask an estimator, asking `estimator`.
  [[nodiscard]] Result<std::vector<ExchangeStep>> ExecutionRoute(
      PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
      GasEstimator& estimator) const;
  [[nodiscard]] Result<UniversalDecimal> TotalGasCost(std::span<const ExchangeStep> route,
                                                      GasEstimator& estimator) const;
  [[nodiscard]] RiskAssessment Risks(std::span<const ExchangeStep> route,
                                     const UniversalDecimal& priceImpact,
                                     const UniversalDecimal& netProfit,
                                     GasEstimator& estimator) const;
  [[nodiscard]] RiskLevel GasPriceRisk(GasEstimator& estimator) const;

  std::shared_ptr<ExchangePricingEngine> pricingEngine_;
  std::shared_ptr<DecimalConverter> decimalConverter_;
  std::shared_ptr<GasEstimator> gasEstimator_;
  UniversalDecimal minProfitThreshold_;
  UniversalDecimal maxPriceImpact_;
  UniversalDecimal maxSlippage_;
  UniversalDecimal maxGasPriceGwei_;
  // The risk rules' other fixed bounds, read once here rather than on every assessment.
  UniversalDecimal referenceLiquidity_;  // 1000 TOKEN
  UniversalDecimal largeTradeShare_;     // 10 PERCENT of the reference liquidity
  UniversalDecimal highPriceImpact_;     // 5 PERCENT
  UniversalDecimal mediumPriceImpact_;   // 2 PERCENT
  UniversalDecimal lowPriceImpact_;      // 1 PERCENT, for the confidence
  UniversalDecimal thinProfit_;          // 0.001 ETH
  UniversalDecimal modestProfit_;        // 0.01 ETH
  UniversalDecimal richProfit_;          // 0.1 ETH, for the confidence
  UniversalDecimal elevatedGasPrice_;    // 20 GWEI
};

/// A new calculator with a new converter, the thresholds 0.01 ETH (minimum net profit), 0.02
/// (maximum price impact, 4 decimals), 0.01 (slippage allowance, 4 decimals) and 50 GWEI
/// (gas price grade), and a new pricing registry. Never fails.
[[nodiscard]] std::shared_ptr<ArbitrageCalculator> NewArbitrageCalculator(
    std::shared_ptr<GasEstimator> gasEstimator);

}  // namespace arbmath::math
