/*
 * Turns a path of pools and an input amount into an opportunity record, then filters and ranks
 * such records. The path first becomes a list of steps, one per hop; gas cost, total price impact,
 * risk and execution time are derived from that list, and profit from the two amounts and the gas
 * cost. Amount arithmetic that fails ends the evaluation with an error, while the risk grading
 * always yields a level. A finished record carries its figures as integers and again as decimal
 * quantities, and the gate and the ranking prefer the decimal ones. The thresholds are set in the
 * constructor, and the gas estimator can be replaced for a single call.
 */
#include "pkg/math/arbitrage_calculator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "internal/platform/bigint.hpp"
#include "pkg/security/safe_conversions.hpp"

namespace arbmath::math {

using platform::Errorf;
using types::ArbitrageOpportunity;

namespace {

constexpr std::uint8_t kEthDecimals = 18;
// At this scale 1 is stored as 10000 and 0.02 as 200, which is why the record's doubles are made
// by dividing by 10000.
constexpr std::uint8_t kPercentDecimals = 4;
// Given to every hop that ExecutionRoute builds. The gas estimator receives it, and
// estimateExecutionTime picks its surcharge by it.
constexpr std::string_view kRouteExchange = "uniswap_v3";
constexpr std::chrono::seconds kOpportunityLifetime{300};
// The record's MaxSlippage comes from this double, while calculateMinimumOutput uses the decimal
// maxSlippage_. Both are 0.01, and changing one does not change the other.
constexpr double kRecordMaxSlippage = 0.01;
// An exclusive limit on the scores of OverallRiskScore: high (0.7) passes the gate and critical
// (0.95) does not.
constexpr double kMaxRisk = 0.8;
// An inclusive limit: a high overall risk without any bonus has a confidence of exactly 0.3 and
// still passes.
constexpr double kMinConfidence = 0.3;

// Stands in for a missing estimator so that evaluations fail with a message, not a crash.
class MissingGasEstimator final : public GasEstimator {
 public:
  // Asked for the first hop of a route, so an evaluation without an estimator ends there and never
  // reaches the gas price.
  Result<std::uint64_t> EstimateFlashSwapGas(PoolPath /*route*/) override { return Missing(); }
  Result<std::uint64_t> EstimateSwapGas(const ExchangeType& /*exchange*/,
                                        const std::shared_ptr<const PoolData>& /*pool*/) override {
    return Missing();
  }
  Result<UniversalDecimal> GetCurrentGasPrice() override { return Missing(); }

 private:
  static Error Missing() { return Error("no gas estimator"); }
};

// Puts the levels in order so that calculateOverallRisk can take the worst by number. An unknown
// level scores 0 and so cannot raise the maximum.
int RiskScore(std::string_view level) {
  if (level == kRiskLow) return 1;
  if (level == kRiskMedium) return 2;
  if (level == kRiskHigh) return 3;
  if (level == kRiskCritical) return 4;
  return 0;
}

// The number stored as the record's Risk, which checkRiskLevel compares with kMaxRisk. It is
// unrelated to RiskScore, whose integers serve only to find the worst level.
double OverallRiskScore(std::string_view level) {
  if (level == kRiskLow) return 0.1;
  if (level == kRiskMedium) return 0.4;
  if (level == kRiskHigh) return 0.7;
  if (level == kRiskCritical) return 0.95;
  return 0.5;
}

// The starting point of calculateConfidence, before its bonuses; the worse the level, the lower
// the start.
double ConfidenceBase(std::string_view level) {
  // The critical base is the double 0.5 - 0.4, one unit in the last place below 0.1.
  constexpr double kCriticalBase = 0.5 - 0.4;
  if (level == kRiskLow) return 0.8;
  if (level == kRiskMedium) return 0.6;
  if (level == kRiskHigh) return 0.3;
  if (level == kRiskCritical) return kCriticalBase;
  return 0.5;
}

// 10^exponent as a double, exact for the exponents of amounts (at most 10^22 is exact, and
// 18 is the largest count an amount has).
double PowerOfTen(std::uint8_t exponent) {
  // Repeated multiplication keeps each intermediate power exact within the range named above,
  // which std::pow does not promise. An exponent of 0 gives 1.
  double power = 1.0;
  for (std::uint8_t i = 0; i < exponent; ++i) power *= 10.0;
  return power;
}

// What the ranking reads of one record, computed once per record rather than per comparison.
struct RankKey {
  // Shares ownership, which keeps the integer behind `plain` alive while the keys are moved about.
  std::shared_ptr<ArbitrageOpportunity> record;
  std::optional<UniversalDecimal> figure;  // the decimal net profit, when readable
  // Points into the record and owns nothing, so it must not outlive `record` in the same key.
  const BigInt* plain = nullptr;           // the integer net profit, when present
};

// Stable bottom-up merge sort. Every index stays within [0, n) and every element is moved
// exactly once per pass whatever `before` answers, so an inconsistent order still ends, in
// ceil(log2 n) passes, with a permutation of the input (std::sort would be undefined then).
template <class Before>
void MergeSort(std::vector<RankKey>& keys, Before before) {
  const std::size_t n = keys.size();
  std::vector<RankKey> buffer(n);
  // Runs of `width` keys are already sorted when a pass starts. Past half of n the next width is
  // set to n, which ends the loop and avoids an overflow from doubling. With n = 5 the widths are
  // 1, 2 and 4, then 5 stops it after three passes.
  for (std::size_t width = 1; width<n; width = width> n / 2 ? n : 2 * width) {
    for (std::size_t lo = 0; lo < n;) {
      // Both bounds are clipped by what is left, not computed as lo + width and then checked, so
      // they cannot overflow. With n = 5, width 2 and lo = 4, mid and hi are both 5: the right run
      // is empty and the last key is simply carried over.
      const std::size_t mid = lo + std::min(width, n - lo);
      const std::size_t hi = mid + std::min(width, n - mid);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t k = lo;
      // Here i and j are the heads of the two runs and k the next place to write. The two loops
      // after this one move what remains of whichever run is not used up, so exactly hi - lo keys
      // are written.
      while (i < mid && j < hi) {
        // Take from the right run only when it ranks strictly before: equal keys keep order.
        buffer[k++] = before(keys[j], keys[i]) ? std::move(keys[j++]) : std::move(keys[i++]);
      }
      while (i < mid) buffer[k++] = std::move(keys[i++]);
      while (j < hi) buffer[k++] = std::move(keys[j++]);
      lo = hi;
    }
    // The merged order is in the buffer, so it becomes `keys` after every pass and the result ends
    // up there whatever the number of passes. The moved-from keys serve as the next buffer and are
    // only assigned to.
    keys.swap(buffer);
  }
}

}  // namespace

// Writes the unscaled integer as text beside its decimals: 0.01 ETH becomes "10000000000000000",
// 18 and "ETH". A null gives an empty amount, which decimalAmountToUniversal refuses instead of
// reading it as zero.
types::DecimalAmount toDecimalAmount(const UniversalDecimal* ud) {
  if (ud == nullptr) return {};
  return {platform::ToString(ud->Value()), ud->Decimals(), ud->Symbol()};
}

// The threshold initialisers call Threshold, which reads decimalConverter_. Members are
// initialised in the order the class declares them, so decimalConverter_ must be declared before
// every threshold. A null estimator is replaced, so the later uses of *gasEstimator_ always have
// an object. "0.02" with 4 decimals is held as 200, and "50" with 9 decimals as 50000000000.
ArbitrageCalculator::ArbitrageCalculator(std::shared_ptr<GasEstimator> estimator)
    : pricingEngine_(NewExchangePricingEngine()),
      decimalConverter_(NewDecimalConverter()),
      gasEstimator_(estimator ? std::move(estimator) : std::make_shared<MissingGasEstimator>()),
      minProfitThreshold_(Threshold("0.01", kEthDecimals, "ETH")),
      maxPriceImpact_(Threshold("0.02", kPercentDecimals, "PERCENT")),
      maxSlippage_(Threshold("0.01", kPercentDecimals, "PERCENT")),
      maxGasPriceGwei_(Threshold("50", 9, "GWEI")),
      referenceLiquidity_(Threshold("1000", kEthDecimals, "TOKEN")),
      largeTradeShare_(Threshold("10", kPercentDecimals, "PERCENT")),
      highPriceImpact_(Threshold("5", kPercentDecimals, "PERCENT")),
      mediumPriceImpact_(Threshold("2", kPercentDecimals, "PERCENT")),
      lowPriceImpact_(Threshold("1", kPercentDecimals, "PERCENT")),
      thinProfit_(Threshold("0.001", kEthDecimals, "ETH")),
      modestProfit_(Threshold("0.01", kEthDecimals, "ETH")),
      richProfit_(Threshold("0.1", kEthDecimals, "ETH")),
      elevatedGasPrice_(Threshold("20", 9, "GWEI")) {}

std::shared_ptr<ArbitrageCalculator> NewArbitrageCalculator(
    std::shared_ptr<GasEstimator> gasEstimator) {
  return std::make_shared<ArbitrageCalculator>(std::move(gasEstimator));
}

UniversalDecimal ArbitrageCalculator::Threshold(std::string_view text, std::uint8_t decimals,
                                                std::string_view symbol) const {
  // Constant, well-formed texts with at most 18 decimals and a symbol: reading cannot fail.
  return *decimalConverter_->FromString(text, decimals, symbol);
}

// A failed comparison counts as a tie. The callers in this file test strictly for above or below
// zero, so after a failure no threshold counts as crossed.
int ArbitrageCalculator::CompareOrZero(const UniversalDecimal& a, const UniversalDecimal& b) const {
  const Result<int> order = decimalConverter_->Compare(a, b);
  return order ? *order : 0;
}

// ------------------------------------------------------------------ records

Result<UniversalDecimal> ArbitrageCalculator::decimalAmountToUniversal(
    const types::DecimalAmount& dec) {
  // Unreadable text is an error and not a zero, so the gate and the ranking can tell a missing
  // figure from a profit of nothing.
  if (dec.Value.empty()) return Error("decimal amount empty");
  const std::optional<BigInt> value = platform::ParseBigInt(dec.Value);
  if (!value) return Errorf("invalid decimal amount {}", dec.Value);
  // Held inside the amount: the gate reads two of these for every record it weighs.
  return NewInlineUniversalDecimal(*value, dec.Decimals, dec.Symbol);
}

// ------------------------------------------------------------------ evaluation

Result<ArbitrageOpportunity> ArbitrageCalculator::CalculateArbitrageOpportunity(
    PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
    const TokenInfo& outputToken) const {
  // Evaluations that use this overload share the calculator's own estimator, whose methods are not
  // const although this method is. Whether they may run at the same time therefore depends on that
  // estimator; the other overload lets each caller bring its own.
  return CalculateArbitrageOpportunity(path, inputAmount, inputToken, outputToken, *gasEstimator_);
}

// The steps depend on each other: the gas cost needs the route, the profits need the gas cost, the
// risk needs the impact and the net profit, and the confidence needs the risk. The output token is
// taken as given and is not compared with the token the route ends in.
Result<ArbitrageOpportunity> ArbitrageCalculator::CalculateArbitrageOpportunity(
    PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
    const TokenInfo& outputToken, GasEstimator& estimator) const {
  // Must come first, because the final output is read with back(), which needs at least one step.
  if (path.empty()) return Error("empty arbitrage path");

  auto route = ExecutionRoute(path, inputAmount, inputToken, estimator);
  if (!route) return Error::Wrap("error calculating execution route", route.error());
  // A reference into the route's last step, so the route must not be changed or moved while it is
  // in use.
  const UniversalDecimal& finalOutput = route->back().AmountOut;

  auto gasCost = TotalGasCost(*route, estimator);
  if (!gasCost) return Error::Wrap("error calculating gas cost", gasCost.error());

  auto profits = calculateProfits(inputAmount, finalOutput, *gasCost, inputToken, outputToken);
  if (!profits) return Error::Wrap("error calculating profits", profits.error());

  auto priceImpact = calculateTotalPriceImpact(*route);
  if (!priceImpact) return Error::Wrap("error calculating price impact", priceImpact.error());

  // Only its failure matters here: an output that cannot carry a slippage allowance.
  auto minimumOutput = calculateMinimumOutput(finalOutput);
  if (!minimumOutput) {
    return Error::Wrap("error calculating minimum output", minimumOutput.error());
  }

  // Asks the estimator for the gas price a second time, after TotalGasCost. If only this second
  // request fails, the evaluation goes on and the gas price is graded high.
  const RiskAssessment risk = Risks(*route, *priceImpact, profits->NetProfit, estimator);
  const double confidence = calculateConfidence(risk, profits->NetProfit, *priceImpact);
  const std::int64_t executionTime = estimateExecutionTime(*route);

  std::vector<std::string> pathAddresses;
  pathAddresses.reserve(path.size());
  // Null pools have already been refused by ExecutionRoute, so every pool can be dereferenced
  // here.
  for (const auto& pool : path) pathAddresses.push_back(pool->Address);
  std::vector<std::string> poolAddresses = pathAddresses;

  // The clock is read three times, so the detection time can differ slightly from the timestamp,
  // and the gap between detection and expiry need not be exactly 300 seconds.
  const auto firstReading = std::chrono::system_clock::now();
  const auto detectedAt = std::chrono::system_clock::now();
  const auto expiresAt = std::chrono::system_clock::now() + kOpportunityLifetime;

  ArbitrageOpportunity o;
  o.Path = std::move(pathAddresses);
  o.Pools = std::move(poolAddresses);
  // The record refers to the integers of the amounts; nothing changes them afterwards. A
  // difference has no shared integer until asked for one, so each is asked once.
  o.AmountIn = inputAmount.ValuePtr();
  o.Profit = profits->GrossProfit.ValuePtr();
  o.NetProfit = profits->NetProfit.ValuePtr();
  o.GasEstimate = gasCost->ValuePtr();  // the cost at 18 decimals, not a count of gas units
  o.EstimatedProfit = o.Profit;
  o.RequiredAmount = o.AmountIn;
  // Converts from 4 decimals to a plain double: a stored 400 becomes 0.04. PriceImpact below is
  // scaled the same way.
  o.ROI = platform::ToDouble(profits->ProfitPercent.Value()) / 10000.0;
  o.Protocol = "multi";
  o.ExecutionTime = executionTime;
  o.Confidence = confidence;
  o.PriceImpact = platform::ToDouble(priceImpact->Value()) / 10000.0;
  o.MaxSlippage = kRecordMaxSlippage;
  o.TokenIn = types::ParseAddress(inputToken.Address);
  o.TokenOut = types::ParseAddress(outputToken.Address);
  o.Timestamp = std::chrono::floor<std::chrono::seconds>(firstReading.time_since_epoch()).count();
  o.DetectedAt = detectedAt;
  o.ExpiresAt = expiresAt;
  o.Urgency = 0;
  o.Risk = risk.OverallRisk;
  o.Profitable = false;
  // Filled by position, so the order must match the declaration of the struct. Once this is
  // present, the profit and price impact checks read these texts and leave the integer and double
  // fields aside.
  o.Quantities = types::OpportunityQuantities{
      toDecimalAmount(inputAmount),
      toDecimalAmount(finalOutput),
      toDecimalAmount(profits->GrossProfit),
      toDecimalAmount(profits->NetProfit),
      toDecimalAmount(*gasCost),
      toDecimalAmount(profits->ProfitPercent),
      toDecimalAmount(*priceImpact),
  };
  return o;
}

Result<std::vector<ExchangeStep>> ArbitrageCalculator::calculateExecutionRoute(
    PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken) const {
  return ExecutionRoute(path, inputAmount, inputToken, *gasEstimator_);
}

Result<std::vector<ExchangeStep>> ArbitrageCalculator::ExecutionRoute(
    PoolPath path, const UniversalDecimal& inputAmount, const TokenInfo& inputToken,
    GasEstimator& estimator) const {
  std::vector<ExchangeStep> route;
  route.reserve(path.size());
  // Tracks the token held before each hop. For pools A/B and B/C and input token A, it is A for
  // the first hop and B for the second, so the pools must be given in trading order.
  TokenInfo currentToken = inputToken;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::shared_ptr<const PoolData>& pool = path[i];
    if (!pool) return Errorf("pool {} of the path is absent", i);

    // The output token keeps only the pool's address for it: route hops are not priced.
    TokenInfo tokenOut;
    // The side that holds the current token decides the direction of the swap. Addresses are
    // compared with plain equality, so the path and the pools must write them alike. A pool that
    // holds the token on neither side ends the route with an error.
    if (currentToken.Address == pool->Token0.Address) {
      tokenOut = TokenInfo{pool->Token1.Address, "TOKEN1", kEthDecimals};
    } else if (currentToken.Address == pool->Token1.Address) {
      tokenOut = TokenInfo{pool->Token0.Address, "TOKEN0", kEthDecimals};
    } else {
      return Errorf("token {} not found in pool {}", currentToken.Symbol, pool->Address);
    }

    auto priceImpact = NewUniversalDecimal(nullptr, kPercentDecimals, "PERCENT");
    if (!priceImpact) return priceImpact.error();  // constant arguments: cannot happen

    const ExchangeType exchange(kRouteExchange);
    auto gas = estimator.EstimateSwapGas(exchange, pool);
    if (!gas) {
      return Error::Wrap(fmt::format("error estimating gas for pool {}", pool->Address),
                         gas.error());
    }

    route.push_back(ExchangeStep{exchange, pool, currentToken, tokenOut, inputAmount, inputAmount,
                                 *priceImpact, *gas});
    currentToken = tokenOut;
  }
  return route;
}

Result<UniversalDecimal> ArbitrageCalculator::calculateTotalGasCost(
    std::span<const ExchangeStep> route) const {
  return TotalGasCost(route, *gasEstimator_);
}

Result<UniversalDecimal> ArbitrageCalculator::TotalGasCost(std::span<const ExchangeStep> route,
                                                           GasEstimator& estimator) const {
  auto gasPrice = estimator.GetCurrentGasPrice();
  if (!gasPrice) return Error::Wrap("error getting gas price", gasPrice.error());

  // Gas figures add as unsigned 64-bit counts, wrapping like the estimator's own type.
  std::uint64_t totalGas = 0;
  for (const ExchangeStep& step : route) totalGas += step.EstimatedGas;
  if (route.size() > 1) {
    // A flash swap the estimator cannot price adds nothing rather than ending the evaluation.
    if (auto flash = estimator.EstimateFlashSwapGas({}); flash) totalGas += *flash;
  }
  // The amount is built from a signed integer, so a total above 9223372036854775807 is capped at
  // that value and the cost stays positive instead of turning negative.
  const Result<std::int64_t> signedGas = security::SafeUint64ToInt64(totalGas);
  const std::int64_t gasUnits = signedGas ? *signedGas : std::numeric_limits<std::int64_t>::max();

  auto gas = NewUniversalDecimal(platform::FromInt64(gasUnits), 0, "GAS");
  if (!gas) return gas.error();
  // The cost is given 18 decimals and the symbol ETH, the same form as the converted amounts from
  // which calculateProfits subtracts it.
  return decimalConverter_->Multiply(*gas, *gasPrice, kEthDecimals, "ETH");
}

// Net is output minus input minus gas, and the percentage relates that net to the input. With 1
// in, 1.05 out and 0.01 of gas, gross is 0.05 and net 0.04. Either can be negative; a loss is a
// valid result here and is left to the risk grading and the gate.
Result<Profits> ArbitrageCalculator::calculateProfits(const UniversalDecimal& inputAmount,
                                                      const UniversalDecimal& outputAmount,
                                                      const UniversalDecimal& gasCost,
                                                      const TokenInfo& inputToken,
                                                      const TokenInfo& outputToken) const {
  // A rescale beyond the amount bound ends the evaluation: there is no amount to go on with.
  auto inputEth = convertToETH(inputAmount, inputToken);
  if (!inputEth) return Error::Wrap("error converting input amount to ETH", inputEth.error());
  auto outputEth = convertToETH(outputAmount, outputToken);
  if (!outputEth) return Error::Wrap("error converting output amount to ETH", outputEth.error());

  auto gross = decimalConverter_->Subtract(*outputEth, *inputEth);
  if (!gross) return Error::Wrap("error calculating gross profit", gross.error());
  auto net = decimalConverter_->Subtract(*gross, gasCost);
  if (!net) return Error::Wrap("error calculating net profit", net.error());
  auto percent = decimalConverter_->CalculatePercentage(*net, *inputEth);
  if (!percent) return Error::Wrap("error calculating profit percentage", percent.error());
  return Profits{std::move(*gross), std::move(*net), std::move(*percent)};
}

// Multiplies (1 + impact) over the hops and takes 1 off at the end, so impacts compound and are
// not just added. Hops of 0.01 and 0.02 give 1.01 * 1.02 - 1 = 0.0302, where a sum would give
// 0.03.
Result<UniversalDecimal> ArbitrageCalculator::calculateTotalPriceImpact(
    std::span<const ExchangeStep> route) const {
  if (route.empty()) return NewUniversalDecimal(nullptr, kPercentDecimals, "PERCENT");
  auto compounded = decimalConverter_->FromString("1", kPercentDecimals, "COMPOUND");
  if (!compounded) return compounded.error();
  for (const ExchangeStep& step : route) {
    auto one = decimalConverter_->FromString("1", kPercentDecimals, "ONE");
    if (!one) return one.error();
    auto factor = decimalConverter_->Add(*one, step.PriceImpact);
    if (!factor) return Error::Wrap("error calculating impact factor", factor.error());
    // Each product is brought back to 4 decimals before the next hop, so finer digits are lost on
    // the way: 1.0001 * 1.0001 becomes 1.0002.
    compounded = decimalConverter_->Multiply(*compounded, *factor, kPercentDecimals, "COMPOUND");
    if (!compounded) return Error::Wrap("error compounding impact", compounded.error());
  }
  auto one = decimalConverter_->FromString("1", kPercentDecimals, "ONE");
  if (!one) return one.error();
  auto total = decimalConverter_->Subtract(*compounded, *one);
  if (!total) return Error::Wrap("error calculating total impact", total.error());
  return total;
}

Result<UniversalDecimal> ArbitrageCalculator::calculateMinimumOutput(
    const UniversalDecimal& expectedOutput) const {
  // This is 1 at 4 decimals. Less the slippage of 100 it leaves 9900, or 0.99, so an expected
  // output of 100 gives a minimum of 99.
  auto one = NewUniversalDecimal(platform::FromInt64(10000), kPercentDecimals, "ONE");
  if (!one) return one.error();
  auto slippageFactor = decimalConverter_->Subtract(*one, maxSlippage_);
  if (!slippageFactor) return slippageFactor.error();
  return decimalConverter_->Multiply(expectedOutput, *slippageFactor, kEthDecimals, "TOKEN");
}

// A fixed start plus a share for each hop that depends on its exchange. Two uniswap_v3 hops give
// 500 + 2 * (200 + 300) = 1500, and a single curve hop 500 + 200 + 400 = 1100.
std::int64_t ArbitrageCalculator::estimateExecutionTime(std::span<const ExchangeStep> route) {
  std::int64_t estimate = 500;
  for (const ExchangeStep& step : route) {
    estimate += 200;
    if (step.Exchange == "uniswap_v3" || step.Exchange == "camelot") {
      estimate += 300;
    } else if (step.Exchange == "curve" || step.Exchange == "balancer") {
      estimate += 400;
    } else {
      estimate += 100;
    }
  }
  return estimate;
}

Result<UniversalDecimal> ArbitrageCalculator::convertToETH(const UniversalDecimal& amount,
                                                           const TokenInfo& /*token*/) const {
  return decimalConverter_->ConvertTo(amount, kEthDecimals, "ETH");
}

// ------------------------------------------------------------------ risk

RiskAssessment ArbitrageCalculator::assessRisks(std::span<const ExchangeStep> route,
                                                const UniversalDecimal& priceImpact,
                                                const UniversalDecimal& netProfit) const {
  return Risks(route, priceImpact, netProfit, *gasEstimator_);
}

RiskAssessment ArbitrageCalculator::Risks(std::span<const ExchangeStep> route,
                                          const UniversalDecimal& priceImpact,
                                          const UniversalDecimal& netProfit,
                                          GasEstimator& estimator) const {
  RiskAssessment risk;
  risk.Liquidity = assessLiquidityRisk(route);
  risk.PriceImpact = assessPriceImpactRisk(priceImpact);
  // Has no field of its own in the assessment and counts only through the overall level. Of the
  // four grades it alone can be critical, so the overall level is critical exactly when the net
  // profit is negative.
  const RiskLevel profitability = assessProfitabilityRisk(netProfit);
  risk.GasPrice = GasPriceRisk(estimator);
  const std::array levels = {risk.Liquidity, risk.PriceImpact, profitability, risk.GasPrice};
  risk.Overall = calculateOverallRisk(levels);
  risk.OverallRisk = OverallRiskScore(risk.Overall);
  return risk;
}

// The first hop with a large trade settles the answer. This grade never goes above medium, and an
// empty route is low.
RiskLevel ArbitrageCalculator::assessLiquidityRisk(std::span<const ExchangeStep> route) const {
  for (const ExchangeStep& step : route) {
    const auto tradeSize =
        decimalConverter_->CalculatePercentage(step.AmountIn, referenceLiquidity_);
    // The percentage fails only for an input too large to hold at 18 decimals (above 10^60
    // base units there), which is far above the reference liquidity: a large trade.
    if (!tradeSize) return RiskLevel(kRiskMedium);
    if (CompareOrZero(*tradeSize, largeTradeShare_) > 0) return RiskLevel(kRiskMedium);
  }
  return RiskLevel(kRiskLow);
}

// The higher limit has to be tested first, since an impact above it is above the lower one too.
// Both tests are strict: an impact equal to a limit gets the milder level.
RiskLevel ArbitrageCalculator::assessPriceImpactRisk(const UniversalDecimal& priceImpact) const {
  if (CompareOrZero(priceImpact, highPriceImpact_) > 0) {
    return RiskLevel(kRiskHigh);
  }
  if (CompareOrZero(priceImpact, mediumPriceImpact_) > 0) {
    return RiskLevel(kRiskMedium);
  }
  return RiskLevel(kRiskLow);
}

// The tests run from worst to best, each relying on the earlier ones having failed. A net of
// 0.0005 is high, 0.005 is medium, and exactly 0.01 is already low.
RiskLevel ArbitrageCalculator::assessProfitabilityRisk(const UniversalDecimal& netProfit) const {
  if (netProfit.IsNegative()) return RiskLevel(kRiskCritical);
  if (CompareOrZero(netProfit, thinProfit_) < 0) {
    return RiskLevel(kRiskHigh);
  }
  if (CompareOrZero(netProfit, modestProfit_) < 0) {
    return RiskLevel(kRiskMedium);
  }
  return RiskLevel(kRiskLow);
}

RiskLevel ArbitrageCalculator::assessGasPriceRisk() const {
  return GasPriceRisk(*gasEstimator_);
}

RiskLevel ArbitrageCalculator::GasPriceRisk(GasEstimator& estimator) const {
  const auto price = estimator.GetCurrentGasPrice();
  // A price the estimator cannot tell is graded as a high one: it may be anything.
  if (!price) return RiskLevel(kRiskHigh);
  // Strict limits: exactly 50 is still medium, and exactly 20 is low.
  if (CompareOrZero(*price, maxGasPriceGwei_) > 0) return RiskLevel(kRiskHigh);
  if (CompareOrZero(*price, elevatedGasPrice_) > 0) return RiskLevel(kRiskMedium);
  return RiskLevel(kRiskLow);
}

// The worst level wins and nothing is averaged: medium, low, critical and low score 2, 1, 4 and 1,
// so the result is critical. An empty list gives low.
RiskLevel ArbitrageCalculator::calculateOverallRisk(std::span<const RiskLevel> risks) {
  int maxScore = 0;
  for (const RiskLevel& level : risks) maxScore = std::max(maxScore, RiskScore(level));
  switch (maxScore) {
    case 2:
      return RiskLevel(kRiskMedium);
    case 3:
      return RiskLevel(kRiskHigh);
    case 4:
      return RiskLevel(kRiskCritical);
    default:
      return RiskLevel(kRiskLow);
  }
}

// Adds up to two bonuses to the base for the overall level. Low risk with a net above 0.1 and a
// small impact comes to 0.8 + 0.2 + 0.1 = 1.1, which the clamp brings down to 1. Medium risk with
// only the impact bonus gives about 0.7.
double ArbitrageCalculator::calculateConfidence(const RiskAssessment& risk,
                                                const UniversalDecimal& netProfit,
                                                const UniversalDecimal& priceImpact) const {
  double confidence = ConfidenceBase(risk.Overall);
  if (netProfit.IsPositive() && CompareOrZero(netProfit, richProfit_) > 0) {
    confidence += 0.2;
  }
  if (CompareOrZero(priceImpact, lowPriceImpact_) < 0) {
    confidence += 0.1;
  }
  return std::clamp(confidence, 0.0, 1.0);
}

// ------------------------------------------------------------------ gate and ranking

bool ArbitrageCalculator::IsOpportunityProfitable(const ArbitrageOpportunity* opportunity) const {
  if (opportunity == nullptr) return false;
  // All four checks must pass, and the first refusal ends the evaluation. A figure that cannot be
  // read passes only its own check; the others still apply.
  return checkProfitThreshold(*opportunity) && checkPriceImpactThreshold(*opportunity) &&
         checkRiskLevel(*opportunity) && checkConfidenceThreshold(*opportunity);
}

bool ArbitrageCalculator::checkProfitThreshold(const ArbitrageOpportunity& opportunity) const {
  if (opportunity.Quantities) {
    const auto netProfit = decimalAmountToUniversal(opportunity.Quantities->NetProfit);
    if (!netProfit) return true;  // an unreadable figure does not block
    const Result<int> order = decimalConverter_->Compare(*netProfit, minProfitThreshold_);
    // A net equal to the threshold is accepted, and so is one that cannot be compared with it.
    return !order || *order >= 0;
  }
  // Without decimal figures the plain integer is read as if it had 18 decimals.
  if (!opportunity.NetProfit) return false;
  // The threshold of 0.01 at 18 decimals is the integer 10^16, so that is the smallest plain
  // profit accepted.
  return *opportunity.NetProfit >= minProfitThreshold_.Value();
}

bool ArbitrageCalculator::checkPriceImpactThreshold(const ArbitrageOpportunity& opportunity) const {
  if (opportunity.Quantities) {
    const auto priceImpact = decimalAmountToUniversal(opportunity.Quantities->PriceImpact);
    if (!priceImpact) return true;  // an unreadable figure does not block
    const Result<int> order = decimalConverter_->Compare(*priceImpact, maxPriceImpact_);
    return !order || *order <= 0;
  }
  // Rebuilds the limit as a double to match the record's field: 200 / 10^4 = 0.02. Only the low 64
  // bits are read, so the stored threshold must fit in a signed 64-bit integer.
  const double limit = static_cast<double>(platform::Low64Signed(maxPriceImpact_.Value())) /
                       PowerOfTen(maxPriceImpact_.Decimals());
  return !(opportunity.PriceImpact > limit);  // a NaN passes
}

bool ArbitrageCalculator::checkRiskLevel(const ArbitrageOpportunity& opportunity) {
  return opportunity.Risk < kMaxRisk;  // a NaN fails
}

bool ArbitrageCalculator::checkConfidenceThreshold(const ArbitrageOpportunity& opportunity) {
  return opportunity.Confidence >= kMinConfidence;  // a NaN fails
}

// The span is written only at the very end, so an exception while the keys are built or sorted
// leaves the caller's order as it was.
void ArbitrageCalculator::SortOpportunitiesByProfitability(
    std::span<std::shared_ptr<ArbitrageOpportunity>> opportunities) const {
  if (opportunities.size() < 2) return;
  std::vector<RankKey> keys;
  keys.reserve(opportunities.size());
  for (const auto& record : opportunities) {
    RankKey key{record, std::nullopt, nullptr};
    if (record) {
      if (record->Quantities) {
        auto figure = decimalAmountToUniversal(record->Quantities->NetProfit);
        // An unreadable figure leaves the key without one, and its comparisons then fall back to
        // the plain integers.
        if (figure) key.figure = std::move(*figure);
      }
      // Null when the record has no integer net profit. A null record has neither figure nor
      // integer, so it never ranks before another key.
      key.plain = record->NetProfit.get();
    }
    keys.push_back(std::move(key));
  }

  MergeSort(keys, [this](const RankKey& r, const RankKey& s) {
    // Decimal figures are used only when both keys have one, so mixed input can rank in a circle.
    // Take X with figure 3 and integer 1, Y with integer 2 alone, and Z with figure 2 and integer
    // 3: X beats Z, Z beats Y and Y beats X. This is why the sort must tolerate an inconsistent
    // order.
    if (r.figure && s.figure) {
      const Result<int> order = decimalConverter_->Compare(*r.figure, *s.figure);
      if (order) return *order > 0;
    }
    // Plain integers; an absent one ranks below every present one.
    if (r.plain == nullptr) return false;
    if (s.plain == nullptr) return true;
    return *r.plain > *s.plain;
  });

  for (std::size_t i = 0; i < keys.size(); ++i) opportunities[i] = std::move(keys[i].record);
}

}  // namespace arbmath::math
