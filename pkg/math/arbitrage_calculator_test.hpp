#pragma once

#include "harness/harness.hpp"

// Self-check group of the arbitrage calculator: the profitability gate, the ranking, the
// quantities of an evaluation, the minimum output and the profit arithmetic.
namespace arbmath::math {

void TestIsOpportunityProfitableRespectsThreshold(selfcheck::T& t);
void TestSortOpportunitiesByProfitabilityUsesDecimals(selfcheck::T& t);
void TestCalculateArbitrageOpportunitySetsQuantities(selfcheck::T& t);
void TestCalculateMinimumOutputAppliesSlippage(selfcheck::T& t);
void TestCalculateProfitsCapturesSpread(selfcheck::T& t);

}  // namespace arbmath::math
