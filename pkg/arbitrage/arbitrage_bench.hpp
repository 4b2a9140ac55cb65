#pragma once

#include "selfcheck/harness.hpp"

// Benchmarks of the arbitrage engine: sizing one cycle, then scanning markets.
namespace arbmath::arbitrage {

void BenchmarkOptimizeCycle(selfcheck::B& b);

}  // namespace arbmath::arbitrage
