/*
 * Binds the names of the selfcheck's checks, benchmarks and fuzz targets to the functions that
 * carry them out, and hands the harness one shared view of them. The rows sit in compile-time
 * arrays grouped by the source file that defines the functions, so nothing registers itself and
 * the order is fixed by this text alone. Registry() gathers the arrays into one Tables object on
 * its first call and returns that same object afterwards. A function declared in the groups header
 * but given no row here is not reached through this registry.
 */
#include "selfcheck/registry.hpp"

#include <array>

#include "harness/groups.hpp"

namespace arbmath::selfcheck {

namespace {

namespace m = arbmath::math;

// The array's length is deduced from its rows, so adding a check takes one row and no count. The
// name is plain text beside the function: the compiler does not compare the two, so a renamed
// function needs its text changed by hand.
constexpr std::array kChecks = {
    // arbitrage_calculator_test
    CheckRow{"TestIsOpportunityProfitableRespectsThreshold",
             m::TestIsOpportunityProfitableRespectsThreshold},
    CheckRow{"TestSortOpportunitiesByProfitabilityUsesDecimals",
             m::TestSortOpportunitiesByProfitabilityUsesDecimals},
    CheckRow{"TestCalculateArbitrageOpportunitySetsQuantities",
             m::TestCalculateArbitrageOpportunitySetsQuantities},
    CheckRow{"TestCalculateMinimumOutputAppliesSlippage",
             m::TestCalculateMinimumOutputAppliesSlippage},
    CheckRow{"TestCalculateProfitsCapturesSpread", m::TestCalculateProfitsCapturesSpread},
    // cached_test
    CheckRow{"TestCachedFunctionAccuracy", m::TestCachedFunctionAccuracy},
    CheckRow{"TestCachedConstants", m::TestCachedConstants},
    CheckRow{"TestEdgeCases", m::TestEdgeCases},
    // dex_math_test
    CheckRow{"TestUniswapV2Calculations", m::TestUniswapV2Calculations},
    CheckRow{"TestCurveCalculations", m::TestCurveCalculations},
    CheckRow{"TestUniswapV3Calculations", m::TestUniswapV3Calculations},
    CheckRow{"TestAlgebraV1Calculations", m::TestAlgebraV1Calculations},
    CheckRow{"TestIntegralCalculations", m::TestIntegralCalculations},
    CheckRow{"TestKyberCalculations", m::TestKyberCalculations},
    CheckRow{"TestBalancerCalculations", m::TestBalancerCalculations},
    CheckRow{"TestConstantSumCalculations", m::TestConstantSumCalculations},
    CheckRow{"TestPriceMovementDetection", m::TestPriceMovementDetection},
    CheckRow{"TestLiquidityMovementDetection", m::TestLiquidityMovementDetection},
    CheckRow{"TestPriceImpactCalculator", m::TestPriceImpactCalculator},
    // precision_test
    CheckRow{"TestDecimalPrecisionPreservation", m::TestDecimalPrecisionPreservation},
    CheckRow{"TestArithmeticOperations", m::TestArithmeticOperations},
    CheckRow{"TestPercentageCalculations", m::TestPercentageCalculations},
    CheckRow{"TestMathematicalProperties", m::TestMathematicalProperties},
};

// Rows come from three namespaces: m is the alias above for arbmath::math, while pools and
// arbitrage are found as siblings of selfcheck inside arbmath.
constexpr std::array kBenchmarks = {
    // benchmark_test
    BenchmarkRow{"BenchmarkAllProtocols", m::BenchmarkAllProtocols},
    BenchmarkRow{"BenchmarkPriceMovementDetection", m::BenchmarkPriceMovementDetection},
    BenchmarkRow{"BenchmarkPriceImpactCalculations", m::BenchmarkPriceImpactCalculations},
    BenchmarkRow{"BenchmarkOptimizedUniswapV2", m::BenchmarkOptimizedUniswapV2},
    BenchmarkRow{"BenchmarkOptimizedPriceMovementDetection",
                 m::BenchmarkOptimizedPriceMovementDetection},
    // cached_bench_test
    BenchmarkRow{"BenchmarkSqrtPriceX96ToPriceOriginal", m::BenchmarkSqrtPriceX96ToPriceOriginal},
    BenchmarkRow{"BenchmarkSqrtPriceX96ToPriceCached", m::BenchmarkSqrtPriceX96ToPriceCached},
    BenchmarkRow{"BenchmarkPriceToSqrtPriceX96Original", m::BenchmarkPriceToSqrtPriceX96Original},
    BenchmarkRow{"BenchmarkPriceToSqrtPriceX96Cached", m::BenchmarkPriceToSqrtPriceX96Cached},
    BenchmarkRow{"BenchmarkSqrtPriceX96ToPriceOptimized", m::BenchmarkSqrtPriceX96ToPriceOptimized},
    BenchmarkRow{"BenchmarkPriceToSqrtPriceX96Optimized", m::BenchmarkPriceToSqrtPriceX96Optimized},
    // dex_math_test
    BenchmarkRow{"BenchmarkUniswapV2Calculations", m::BenchmarkUniswapV2Calculations},
    BenchmarkRow{"BenchmarkCurveCalculations", m::BenchmarkCurveCalculations},
    BenchmarkRow{"BenchmarkUniswapV3Calculations", m::BenchmarkUniswapV3Calculations},
    // precision_test
    BenchmarkRow{"BenchmarkDecimalOperations", m::BenchmarkDecimalOperations},
    BenchmarkRow{"BenchmarkGeneralPaths", m::BenchmarkGeneralPaths},
    // pools_bench
    BenchmarkRow{"BenchmarkConstantProductGetAmountOut",
                 pools::BenchmarkConstantProductGetAmountOut},
    BenchmarkRow{"BenchmarkStableSwapGetDy", pools::BenchmarkStableSwapGetDy},
    // concentrated_bench
    BenchmarkRow{"BenchmarkGetSqrtRatioAtTick", pools::BenchmarkGetSqrtRatioAtTick},
    BenchmarkRow{"BenchmarkGetTickAtSqrtRatio", pools::BenchmarkGetTickAtSqrtRatio},
    BenchmarkRow{"BenchmarkComputeSwapStep", pools::BenchmarkComputeSwapStep},
    BenchmarkRow{"BenchmarkConcentratedSwap", pools::BenchmarkConcentratedSwap},
    // arbitrage_bench
    BenchmarkRow{"BenchmarkOptimizeCycle", arbitrage::BenchmarkOptimizeCycle},
    BenchmarkRow{"BenchmarkScanMarket", arbitrage::BenchmarkScanMarket},
    BenchmarkRow{"BenchmarkUpdatePool", arbitrage::BenchmarkUpdatePool},
};

// A single row still deduces an array, of length 1, so this table has the same shape as the two
// above.
constexpr std::array kFuzzTargets = {
    // precision_test
    FuzzRow{"FuzzDecimalOperations", m::FuzzDecimalOperations},
};

// With no row there is nothing to deduce from, so the element type and the length 0 are spelled
// out. The first example added here must change that 0 as well.
constexpr std::array<ExampleRow, 0> kExamples = {};

}  // namespace

// Returns a reference to one object for the whole run, so callers may keep it and need not copy
// the tables.
const Tables& Registry() {
  // The braces fill Tables by position, so the order must stay checks, benchmarks, fuzz targets,
  // examples. The object is built once, on the first call, even when threads race to it. The
  // arrays have static storage, so a view into them stays valid until the program ends.
  static const Tables kTables{kChecks, kBenchmarks, kFuzzTargets, kExamples};
  return kTables;
}

}  // namespace arbmath::selfcheck
