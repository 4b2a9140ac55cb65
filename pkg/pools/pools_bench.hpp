#pragma once

#include "harness/harness.hpp"

// Benchmarks of the exact pool models, each beside a plain GMP form of the same arithmetic.
namespace arbmath::pools {

void BenchmarkConstantProductGetAmountOut(selfcheck::B& b);
void BenchmarkStableSwapGetDy(selfcheck::B& b);

}  // namespace arbmath::pools
