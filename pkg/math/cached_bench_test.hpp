#pragma once

#include "harness/harness.hpp"

// Benchmarks of the Q96 conversions: direct (2^192 raised on every call), cached, and with
// 256-bit integers at the boundary.
namespace arbmath::math {

void BenchmarkSqrtPriceX96ToPriceOriginal(selfcheck::B& b);
void BenchmarkSqrtPriceX96ToPriceCached(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Original(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Cached(selfcheck::B& b);
void BenchmarkSqrtPriceX96ToPriceOptimized(selfcheck::B& b);
void BenchmarkPriceToSqrtPriceX96Optimized(selfcheck::B& b);

}  // namespace arbmath::math
