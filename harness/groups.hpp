#pragma once

#include "harness/harness.hpp"

// Every check, benchmark and fuzz target of the self-check, declared once: the registry
// lists them and each group's file defines its own.

namespace arbmath::math {

// The arbitrage calculator: the profitability gate, the ranking, the quantities of an
// evaluation, the minimum output and the profit arithmetic.
void TestIsOpportunityProfitableRespectsThreshold(selfcheck::T& t);
void TestSortOpportunitiesByProfitabilityUsesDecimals(selfcheck::T& t);
void TestCalculateArbitrageOpportunitySetsQuantities(selfcheck::T& t);
void TestCalculateMinimumOutputAppliesSlippage(selfcheck::T& t);
void TestCalculateProfitsCapturesSpread(selfcheck::T& t);

// The Q96 conversions.
void TestCachedFunctionAccuracy(selfcheck::T& t);
void TestCachedConstants(selfcheck::T& t);
void TestEdgeCases(selfcheck::T& t);

// The pool calculators, price movement detection and the price impact calculator.
void TestUniswapV2Calculations(selfcheck::T& t);
void TestCurveCalculations(selfcheck::T& t);
void TestUniswapV3Calculations(selfcheck::T& t);
void TestAlgebraV1Calculations(selfcheck::T& t);
void TestIntegralCalculations(selfcheck::T& t);
void TestKyberCalculations(selfcheck::T& t);
void TestBalancerCalculations(selfcheck::T& t);
void TestConstantSumCalculations(selfcheck::T& t);
void TestPriceMovementDetection(selfcheck::T& t);
void TestLiquidityMovementDetection(selfcheck::T& t);
void TestPriceImpactCalculator(selfcheck::T& t);
void BenchmarkUniswapV2Calculations(selfcheck::B& b);
void BenchmarkCurveCalculations(selfcheck::B& b);
void BenchmarkUniswapV3Calculations(selfcheck::B& b);

// Benchmarks of the pool calculators, price movement detection and the price impact
// calculator.
void BenchmarkAllProtocols(selfcheck::B& b);
void BenchmarkPriceMovementDetection(selfcheck::B& b);
void BenchmarkPriceImpactCalculations(selfcheck::B& b);
void BenchmarkOptimizedUniswapV2(selfcheck::B& b);
void BenchmarkOptimizedPriceMovementDetection(selfcheck::B& b);

// Benchmarks of the Q96 conversions: direct (2^192 raised on every call), cached, and with
// 256-bit integers at the boundary.
void BenchmarkSqrtPriceX96ToPriceOriginal(selfcheck::B& b);
void BenchmarkSqrtPriceX96ToPriceCached(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Original(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Cached(selfcheck::B& b);
void BenchmarkSqrtPriceX96ToPriceOptimized(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Optimized(selfcheck::B& b);

// The decimal amounts.
void TestDecimalPrecisionPreservation(selfcheck::T& t);
void TestArithmeticOperations(selfcheck::T& t);
void TestPercentageCalculations(selfcheck::T& t);
void TestMathematicalProperties(selfcheck::T& t);
void FuzzDecimalOperations(selfcheck::F& f);
void BenchmarkDecimalOperations(selfcheck::B& b);

// The general GMP/MPFR paths that the fast paths of the pool math, the conversions and the
// decimal operations stand in for, on the inputs of the benchmarks of those operations: a
// reference measured in the same run, so that a ratio reads from one run on a noisy machine.
void BenchmarkGeneralPaths(selfcheck::B& b);

}  // namespace arbmath::math

namespace arbmath::pools {

// The exact pool models, each beside a plain GMP form of the same arithmetic.
void BenchmarkConstantProductGetAmountOut(selfcheck::B& b);
void BenchmarkStableSwapGetDy(selfcheck::B& b);

// The concentrated-liquidity model, each beside a plain GMP form of the same arithmetic
// (sub-benchmark "Gmp") so that a ratio reads from one run.
void BenchmarkGetSqrtRatioAtTick(selfcheck::B& b);
void BenchmarkGetTickAtSqrtRatio(selfcheck::B& b);
void BenchmarkComputeSwapStep(selfcheck::B& b);
void BenchmarkConcentratedSwap(selfcheck::B& b);

}  // namespace arbmath::pools

namespace arbmath::arbitrage {

// The arbitrage engine: sizing one cycle, then scanning markets.
void BenchmarkOptimizeCycle(selfcheck::B& b);
/// Whole scans of a generated market of 20000 pools.
void BenchmarkScanMarket(selfcheck::B& b);
/// One pool update with 100 cycles through it.
void BenchmarkUpdatePool(selfcheck::B& b);

}  // namespace arbmath::arbitrage
