#pragma once

#include "harness/harness.hpp"

// Benchmarks of the pool calculators, price movement detection and the price impact
// calculator.
namespace arbmath::math {

void BenchmarkAllProtocols(selfcheck::B& b);
void BenchmarkPriceMovementDetection(selfcheck::B& b);
void BenchmarkPriceImpactCalculations(selfcheck::B& b);
void BenchmarkOptimizedUniswapV2(selfcheck::B& b);
void BenchmarkOptimizedPriceMovementDetection(selfcheck::B& b);

}  // namespace arbmath::math
