#pragma once

#include "harness/harness.hpp"

// Benchmarks of the arbitrage engine: sizing one cycle, then scanning markets.
namespace arbmath::arbitrage {

void BenchmarkOptimizeCycle(selfcheck::B& b);
/// Whole scans of a generated market of 20000 pools.
void BenchmarkScanMarket(selfcheck::B& b);
/// One pool update with 100 cycles through it.
void BenchmarkUpdatePool(selfcheck::B& b);

}  // namespace arbmath::arbitrage
