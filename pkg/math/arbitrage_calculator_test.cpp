/*
 * Drives the arbitrage calculator with a stub gas estimator whose answers are fixed, so the
 * expected figures can be worked out by hand. Each check builds its own calculator, hands it
 * literal amounts and reports a mismatch through Fatal or Fatalf. Several checks dereference a
 * result right after testing it, so they depend on those calls not returning. The arithmetic
 * checks compare amounts through the calculator's own converter, and a failed comparison counts as
 * a mismatch.
 */
#include "pkg/math/arbitrage_calculator.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "harness/groups.hpp"

namespace arbmath::math {

namespace {

using types::ArbitrageOpportunity;

// Answers 100000 gas per swap, 50000 per flash swap and always the same gas price.
class stubGasEstimator final : public GasEstimator {
 public:
  explicit stubGasEstimator(UniversalDecimal gasPrice) : price_(std::move(gasPrice)) {}

  Result<std::uint64_t> EstimateFlashSwapGas(PoolPath /*route*/) override { return 50000; }
  Result<std::uint64_t> EstimateSwapGas(const ExchangeType& /*exchange*/,
                                        const std::shared_ptr<const PoolData>& /*pool*/) override {
    return 100000;
  }
  Result<UniversalDecimal> GetCurrentGasPrice() override { return price_; }

 private:
  UniversalDecimal price_;
};

// A whole amount for the checks' constant arguments, which NewUniversalDecimal accepts.
UniversalDecimal Amount(const char* digits, std::uint8_t decimals, std::string_view symbol) {
  // Both results are dereferenced without a test, so the digits must parse. They count base units:
  // "9000000000000000" with 18 decimals is 0.009.
  return *NewUniversalDecimal(*platform::ParseBigInt(digits), decimals, symbol);
}

// The common set-up: a calculator whose estimator charges 1 GWEI per gas unit.
std::shared_ptr<ArbitrageCalculator> NewCheckedCalculator() {
  // With 9 decimals these digits are 1 GWEI, below the 20 GWEI bound at which the gas price grade
  // starts to rise.
  auto estimator = std::make_shared<stubGasEstimator>(Amount("1000000000", 9, "GWEI"));
  return NewArbitrageCalculator(std::move(estimator));
}

}  // namespace

void TestIsOpportunityProfitableRespectsThreshold(selfcheck::T& t) {
  const auto calculator = NewCheckedCalculator();
  const UniversalDecimal below = Amount("9000000000000000", 18, "ETH");
  const UniversalDecimal impact = Amount("100", 4, "PERCENT");

  ArbitrageOpportunity opportunity;
  opportunity.NetProfit = below.ValuePtr();
  opportunity.PriceImpact = 0.01;
  opportunity.Confidence = 0.5;
  const types::DecimalAmount belowAmount = toDecimalAmount(below);
  const types::DecimalAmount impactAmount = toDecimalAmount(impact);
  // The initialiser is positional: five slots take the profit figure and the last two the impact,
  // so reordering the record's fields would silently change what is checked.
  opportunity.Quantities = types::OpportunityQuantities{
      belowAmount, belowAmount, belowAmount, belowAmount, belowAmount, impactAmount, impactAmount,
  };
  // 0.009 ETH misses the 0.01 ETH minimum. The impact, 100 against a limit of 200 at 4 decimals,
  // is within bounds.
  if (calculator->IsOpportunityProfitable(&opportunity)) {
    t.Fatal("expected below-threshold opportunity to be rejected");
  }

  const UniversalDecimal above = Amount("20000000000000000", 18, "ETH");
  opportunity.NetProfit = above.ValuePtr();
  // The gate reads the decimal figure before the plain integer, so both must move to 0.02 ETH; a
  // stale 0.009 here would still be rejected. Nothing else changes, which pins the earlier
  // rejection on profit alone.
  opportunity.Quantities->NetProfit = toDecimalAmount(above);
  if (!calculator->IsOpportunityProfitable(&opportunity)) {
    t.Fatal("expected opportunity above threshold to be accepted");
  }
}

void TestSortOpportunitiesByProfitabilityUsesDecimals(selfcheck::T& t) {
  const auto calculator = NewCheckedCalculator();
  const UniversalDecimal a = Amount("15000000000000000", 18, "ETH");
  const UniversalDecimal b = Amount("5000000000000000", 18, "ETH");
  auto record = [](const UniversalDecimal& netProfit) {
    auto opportunity = std::make_shared<ArbitrageOpportunity>();
    opportunity->NetProfit = netProfit.ValuePtr();
    opportunity->Quantities = types::OpportunityQuantities{};
    opportunity->Quantities->NetProfit = toDecimalAmount(netProfit);
    return opportunity;
  };
  const auto opportunityA = record(a);
  const auto opportunityB = record(b);

  // The list starts in the wrong order, 0.005 before 0.015, so a sort that does nothing fails the
  // check.
  std::vector<std::shared_ptr<ArbitrageOpportunity>> list = {opportunityB, opportunityA};
  calculator->SortOpportunitiesByProfitability(list);
  if (list.front() != opportunityA) t.Fatal("expected higher decimal profit opportunity first");
}

void TestCalculateArbitrageOpportunitySetsQuantities(selfcheck::T& t) {
  const auto calculator = NewCheckedCalculator();
  auto pool = std::make_shared<PoolData>();
  pool->Address = "0xpool";
  pool->ExchangeType = "uniswap_v2";
  pool->Token0 = TokenInfo{"0x0", "TOKEN0", 18};
  pool->Token1 = TokenInfo{"0x1", "TOKEN1", 18};
  const UniversalDecimal amountIn = Amount("1000000000000000", 18, "TOKEN0");

  const std::vector<std::shared_ptr<const PoolData>> path = {pool};
  const auto opportunity =
      calculator->CalculateArbitrageOpportunity(path, amountIn, pool->Token0, pool->Token1);
  if (!opportunity) t.Fatalf("unexpected error: {}", opportunity.error().Message());
  if (!opportunity->Quantities) t.Fatal("expected quantities to be populated");
  // Only the presence of the text is tested, not its sign, so an evaluation that ends in a net
  // loss passes too.
  if (opportunity->Quantities->NetProfit.Value.empty()) {
    t.Fatal("expected net profit decimal to have value");
  }
}

void TestCalculateMinimumOutputAppliesSlippage(selfcheck::T& t) {
  const auto calculator = NewCheckedCalculator();
  // The slippage allowance is 100 at 4 decimals, or 0.01, so 1 ETH must come back as 1 × (1 −
  // 0.01) = 0.99 ETH.
  const auto minimumOutput =
      calculator->calculateMinimumOutput(Amount("1000000000000000000", 18, "ETH"));
  if (!minimumOutput) t.Fatalf("unexpected error: {}", minimumOutput.error().Message());
  const UniversalDecimal expected = Amount("990000000000000000", 18, "ETH");
  const auto order = calculator->Converter()->Compare(*minimumOutput, expected);
  if (!order || *order != 0) {
    t.Fatalf("expected min output 0.99 ETH, got {}",
             calculator->Converter()->ToHumanReadable(*minimumOutput));
  }
}

void TestCalculateProfitsCapturesSpread(selfcheck::T& t) {
  const auto calculator = NewCheckedCalculator();
  const UniversalDecimal amountIn = Amount("10000000000000000", 18, "ETH");
  const UniversalDecimal amountOut = Amount("12000000000000000", 18, "ETH");
  const UniversalDecimal gasCost = Amount("500000000000000", 18, "ETH");
  const TokenInfo token{"", "ETH", 18};

  // Worked figures: gross is 0.012 − 0.010 = 0.002 ETH, and net is 0.002 − 0.0005 = 0.0015 ETH.
  // All inputs already have 18 decimals, so rescaling leaves them unchanged.
  const auto profits = calculator->calculateProfits(amountIn, amountOut, gasCost, token, token);
  if (!profits) t.Fatalf("unexpected error: {}", profits.error().Message());
  DecimalConverter& dc = *calculator->Converter();

  const auto gross = dc.Compare(profits->GrossProfit, Amount("2000000000000000", 18, "ETH"));
  if (!gross || *gross != 0) {
    t.Fatalf("expected gross profit 0.002 ETH, got {}", dc.ToHumanReadable(profits->GrossProfit));
  }
  const auto net = dc.Compare(profits->NetProfit, Amount("1500000000000000", 18, "ETH"));
  if (!net || *net != 0) {
    t.Fatalf("expected net profit 0.0015 ETH, got {}", dc.ToHumanReadable(profits->NetProfit));
  }
  // Net profit over input is 0.0015 / 0.010, or 15 %; only the sign is checked, so the scale of
  // the percentage is left open.
  if (!profits->ProfitPercent.IsPositive()) t.Fatal("expected positive profit percentage");
}

}  // namespace arbmath::math
