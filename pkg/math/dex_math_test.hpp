#pragma once

#include "harness/harness.hpp"

// Self-check group of the pool calculators, price movement detection and the price impact
// calculator.
namespace arbmath::math {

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

}  // namespace arbmath::math
