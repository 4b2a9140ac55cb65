#pragma once

#include "harness/harness.hpp"

// Benchmarks of the concentrated-liquidity model, each beside a plain GMP form of the same
// arithmetic (sub-benchmark "Gmp") so that a ratio reads from one run.
namespace arbmath::pools {

void BenchmarkGetSqrtRatioAtTick(selfcheck::B& b);
void BenchmarkGetTickAtSqrtRatio(selfcheck::B& b);
void BenchmarkComputeSwapStep(selfcheck::B& b);
void BenchmarkConcentratedSwap(selfcheck::B& b);

}  // namespace arbmath::pools
