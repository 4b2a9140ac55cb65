#pragma once

// The vocabulary of arbitrage evaluation: exchange families, tokens, pools, route steps,
// the per-exchange pricers with their registry, and the gas estimator that callers supply.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/math/decimal_handler.hpp"

namespace arbmath::math {

/// Names an exchange family ("uniswap_v3", "curve", ...). Any text is a valid value; two
/// values are equal when their bytes are.
using ExchangeType = std::string;

/// A token: its account address as text (route building matches tokens by exact equality
/// of this text), its symbol and its number of decimal places.
struct TokenInfo {
  std::string Address;
  std::string Symbol;
  std::uint8_t Decimals = 0;

  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

/// One pool's state, made by the caller and never changed by the library. Every reference
/// field may be absent (nullptr); which ones a pricer needs is checked by its
/// ValidatePoolData.
struct PoolData {
  std::string Address;
  ::arbmath::math::ExchangeType ExchangeType;
  TokenInfo Token0;
  TokenInfo Token1;
  std::shared_ptr<const UniversalDecimal> Reserve0;
  std::shared_ptr<const UniversalDecimal> Reserve1;
  /// The fee as a fraction of the traded amount (0.003 is 0.3 %).
  std::shared_ptr<const UniversalDecimal> Fee;
  std::shared_ptr<const BigInt> SqrtPriceX96;
  std::shared_ptr<const BigInt> Tick;
  std::shared_ptr<const BigInt> Liquidity;
  std::shared_ptr<const BigInt> A;
  std::vector<std::shared_ptr<const UniversalDecimal>> Weights;
  /// The fee as a fraction; read when Fee is absent.
  std::shared_ptr<const UniversalDecimal> SwapFeeRate;
};

/// A path of pools, in trading order.
using PoolPath = std::span<const std::shared_ptr<const PoolData>>;

/// One hop of an execution route.
struct ExchangeStep {
  ::arbmath::math::ExchangeType Exchange;
  std::shared_ptr<const PoolData> Pool;
  TokenInfo TokenIn;
  TokenInfo TokenOut;
  UniversalDecimal AmountIn;
  UniversalDecimal AmountOut;
  /// Price impact of the hop: a percentage with 4 decimals (10000 is 1 %).
  UniversalDecimal PriceImpact;
  std::uint64_t EstimatedGas = 0;
};

/// Prices trades in the pools of one exchange family. An amount names its token by its
/// symbol: the pool token whose Symbol equals the amount's symbol (Token0 tested first).
/// Every operation is const and changes nothing, the pool and the shared converter included:
/// one pricer may serve any number of threads at once.
class ExchangePricer {
 public:
  virtual ~ExchangePricer() = default;
  ExchangePricer() = default;
  ExchangePricer(const ExchangePricer&) = delete;
  ExchangePricer& operator=(const ExchangePricer&) = delete;
  ExchangePricer(ExchangePricer&&) = delete;
  ExchangePricer& operator=(ExchangePricer&&) = delete;

  /// The input needed to receive `amount` (an amount of the token paid out).
  [[nodiscard]] virtual Result<UniversalDecimal> CalculateAmountIn(const UniversalDecimal& amount,
                                                                   const PoolData& pool) const = 0;
  /// The output received for `amount` (an amount of the token paid in).
  [[nodiscard]] virtual Result<UniversalDecimal> CalculateAmountOut(const UniversalDecimal& amount,
                                                                    const PoolData& pool) const = 0;
  /// The price impact of paying in `amount`, a percentage with 4 decimals and the symbol
  /// "PERCENT" (10000 is 1 %).
  [[nodiscard]] virtual Result<UniversalDecimal> CalculatePriceImpact(
      const UniversalDecimal& amount, const PoolData& pool) const = 0;
  /// The thinner side of the pool: the smaller of its two token balances by decimal value.
  [[nodiscard]] virtual Result<UniversalDecimal> GetMinimumLiquidity(
      const PoolData& pool) const = 0;
  /// The price of one whole Token0 in Token1, with 18 decimals and Token1's symbol.
  [[nodiscard]] virtual Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const = 0;
  /// Success when the pool holds what this pricer needs; otherwise an error naming what the
  /// pool lacks.
  [[nodiscard]] virtual Result<void> ValidatePoolData(const PoolData& pool) const = 0;
};

namespace detail {
/// What a reserve-based family prices with: its swap output and an input estimate.
struct ReserveModel;
}  // namespace detail

/// The reserve-based families (Reserve0 and Reserve1): amounts in and out, price impact and
/// minimum liquidity follow from the family's swap model over the two reserves.
class ReservePricer : public ExchangePricer {
 public:
  explicit ReservePricer(std::shared_ptr<DecimalConverter> converter)
      : converter_(std::move(converter)) {}

  Result<UniversalDecimal> CalculateAmountIn(const UniversalDecimal& amount,
                                             const PoolData& pool) const override;
  Result<UniversalDecimal> CalculateAmountOut(const UniversalDecimal& amount,
                                              const PoolData& pool) const override;
  Result<UniversalDecimal> CalculatePriceImpact(const UniversalDecimal& amount,
                                                const PoolData& pool) const override;
  Result<UniversalDecimal> GetMinimumLiquidity(const PoolData& pool) const override;

  [[nodiscard]] const std::shared_ptr<DecimalConverter>& Converter() const noexcept {
    return converter_;
  }

 protected:
  /// The family's model for a pool that ValidatePoolData has accepted.
  [[nodiscard]] virtual detail::ReserveModel ModelOf(const PoolData& pool) const = 0;

  std::shared_ptr<DecimalConverter> converter_;
};

/// Constant-product pools (Reserve0, Reserve1 and a fee in ten-thousandths).
class UniswapV2Pricer : public ReservePricer {
 public:
  using ReservePricer::ReservePricer;

  Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const override;
  Result<void> ValidatePoolData(const PoolData& pool) const override;

 private:
  [[nodiscard]] detail::ReserveModel ModelOf(const PoolData& pool) const override;
};

/// Concentrated-liquidity pools (SqrtPriceX96, Liquidity and a fee in millionths).
class UniswapV3Pricer : public ExchangePricer {
 public:
  explicit UniswapV3Pricer(std::shared_ptr<DecimalConverter> converter)
      : converter_(std::move(converter)) {}

  Result<UniversalDecimal> CalculateAmountIn(const UniversalDecimal& amount,
                                             const PoolData& pool) const override;
  Result<UniversalDecimal> CalculateAmountOut(const UniversalDecimal& amount,
                                              const PoolData& pool) const override;
  Result<UniversalDecimal> CalculatePriceImpact(const UniversalDecimal& amount,
                                                const PoolData& pool) const override;
  Result<UniversalDecimal> GetMinimumLiquidity(const PoolData& pool) const override;
  Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const override;
  Result<void> ValidatePoolData(const PoolData& pool) const override;

  [[nodiscard]] const std::shared_ptr<DecimalConverter>& Converter() const noexcept {
    return converter_;
  }

 private:
  std::shared_ptr<DecimalConverter> converter_;
};

/// Weighted pools with two equal weights (Reserve0, Reserve1, Weights and a fee in
/// ten-thousandths).
class BalancerPricer : public ReservePricer {
 public:
  using ReservePricer::ReservePricer;

  Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const override;
  Result<void> ValidatePoolData(const PoolData& pool) const override;

 private:
  [[nodiscard]] detail::ReserveModel ModelOf(const PoolData& pool) const override;
};

/// Two-coin stable-swap pools (Reserve0, Reserve1 as the coin balances, the amplification A
/// and a fee in millionths).
class CurvePricer : public ReservePricer {
 public:
  using ReservePricer::ReservePricer;

  Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const override;
  Result<void> ValidatePoolData(const PoolData& pool) const override;

 private:
  [[nodiscard]] detail::ReserveModel ModelOf(const PoolData& pool) const override;
};

/// A pricer that answers every operation through another one.
template <class Inner>
class DelegatingPricer : public ExchangePricer {
 public:
  explicit DelegatingPricer(std::shared_ptr<Inner> delegate) : inner_(std::move(delegate)) {}

  Result<UniversalDecimal> CalculateAmountIn(const UniversalDecimal& amount,
                                             const PoolData& pool) const override {
    return inner_->CalculateAmountIn(amount, pool);
  }
  Result<UniversalDecimal> CalculateAmountOut(const UniversalDecimal& amount,
                                              const PoolData& pool) const override {
    return inner_->CalculateAmountOut(amount, pool);
  }
  Result<UniversalDecimal> CalculatePriceImpact(const UniversalDecimal& amount,
                                                const PoolData& pool) const override {
    return inner_->CalculatePriceImpact(amount, pool);
  }
  Result<UniversalDecimal> GetMinimumLiquidity(const PoolData& pool) const override {
    return inner_->GetMinimumLiquidity(pool);
  }
  Result<UniversalDecimal> GetSpotPrice(const PoolData& pool) const override {
    return inner_->GetSpotPrice(pool);
  }
  Result<void> ValidatePoolData(const PoolData& pool) const override {
    return inner_->ValidatePoolData(pool);
  }

  /// The pricer that answers.
  [[nodiscard]] const std::shared_ptr<Inner>& Delegate() const noexcept { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

/// A constant-product exchange priced by its own UniswapV2Pricer.
class SushiSwapPricer final : public DelegatingPricer<UniswapV2Pricer> {
  using DelegatingPricer::DelegatingPricer;
};

/// A concentrated-liquidity exchange priced by its own UniswapV3Pricer.
class CamelotPricer final : public DelegatingPricer<UniswapV3Pricer> {
  using DelegatingPricer::DelegatingPricer;
};

/// New pricers sharing the converter `dc`. Never fail.
[[nodiscard]] std::shared_ptr<UniswapV2Pricer> NewUniswapV2Pricer(
    std::shared_ptr<DecimalConverter> dc);
[[nodiscard]] std::shared_ptr<UniswapV3Pricer> NewUniswapV3Pricer(
    std::shared_ptr<DecimalConverter> dc);
[[nodiscard]] std::shared_ptr<BalancerPricer> NewBalancerPricer(
    std::shared_ptr<DecimalConverter> dc);
[[nodiscard]] std::shared_ptr<CurvePricer> NewCurvePricer(std::shared_ptr<DecimalConverter> dc);
/// Wraps a new UniswapV2Pricer.
[[nodiscard]] std::shared_ptr<SushiSwapPricer> NewSushiSwapPricer(
    std::shared_ptr<DecimalConverter> dc);
/// Wraps a new UniswapV3Pricer.
[[nodiscard]] std::shared_ptr<CamelotPricer> NewCamelotPricer(std::shared_ptr<DecimalConverter> dc);
/// A new UniswapV2Pricer.
[[nodiscard]] std::shared_ptr<UniswapV2Pricer> NewTraderJoePricer(
    std::shared_ptr<DecimalConverter> dc);
/// A new UniswapV3Pricer.
[[nodiscard]] std::shared_ptr<UniswapV3Pricer> NewRamsesPricer(
    std::shared_ptr<DecimalConverter> dc);

/// The registry of pricers by exchange type, with one converter shared by all of them. Built
/// once and only read afterwards: one engine may serve any number of threads at once.
class ExchangePricingEngine {
 public:
  using PricerTable = std::unordered_map<ExchangeType, std::shared_ptr<ExchangePricer>>;

  ExchangePricingEngine(std::shared_ptr<DecimalConverter> converter, PricerTable table)
      : decimalConverter_(std::move(converter)), pricers_(std::move(table)) {}

  /// The spot price of `pool` from the pricer of its exchange type. Fails with "no pricer for
  /// exchange type %s" when none is registered, else as the pricer's GetSpotPrice.
  [[nodiscard]] Result<UniversalDecimal> CalculateSpotPrice(const PoolData& pool) const;

  /// The pricer registered for `exchange`, or nullptr.
  [[nodiscard]] std::shared_ptr<ExchangePricer> Pricer(std::string_view exchange) const;
  [[nodiscard]] const PricerTable& Pricers() const noexcept { return pricers_; }
  [[nodiscard]] const std::shared_ptr<DecimalConverter>& Converter() const noexcept {
    return decimalConverter_;
  }

 private:
  std::shared_ptr<DecimalConverter> decimalConverter_;
  PricerTable pricers_;
};

/// A new registry with its own converter and the pricers of "uniswap_v3", "uniswap_v2",
/// "sushiswap", "camelot", "balancer", "traderjoe", "ramses" and "curve". Never fails.
[[nodiscard]] std::shared_ptr<ExchangePricingEngine> NewExchangePricingEngine();

/// Supplies gas figures and the gas price to an evaluation. Implemented by the caller, who
/// decides whether one estimator may answer several threads at once.
class GasEstimator {
 public:
  virtual ~GasEstimator() = default;
  GasEstimator() = default;
  GasEstimator(const GasEstimator&) = default;
  GasEstimator& operator=(const GasEstimator&) = default;
  GasEstimator(GasEstimator&&) = default;
  GasEstimator& operator=(GasEstimator&&) = default;

  /// Gas units of a flash swap through `route`.
  [[nodiscard]] virtual Result<std::uint64_t> EstimateFlashSwapGas(PoolPath route) = 0;
  /// Gas units of one swap on `exchange` through `poolData`.
  [[nodiscard]] virtual Result<std::uint64_t> EstimateSwapGas(
      const ExchangeType& exchange, const std::shared_ptr<const PoolData>& poolData) = 0;
  /// The price of one gas unit as a decimal amount (decimals and symbol of the estimator's
  /// choosing).
  [[nodiscard]] virtual Result<UniversalDecimal> GetCurrentGasPrice() = 0;
};

}  // namespace arbmath::math
