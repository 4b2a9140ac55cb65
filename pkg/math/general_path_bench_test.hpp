#pragma once

#include "harness/harness.hpp"

// The general GMP/MPFR paths that the fast paths of the pool math, the conversions and the
// decimal operations stand in for, on the inputs of the benchmarks of those operations: a
// reference measured in the same run, so that a ratio reads from one run on a noisy machine.
namespace arbmath::math {

void BenchmarkGeneralPaths(selfcheck::B& b);

}  // namespace arbmath::math
