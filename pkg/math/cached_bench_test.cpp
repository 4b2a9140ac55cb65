/*
 * Times both Q96 conversions through their direct, cached and 256-bit integer forms, each pair on
 * the same kind of sample so the costs can be compared. Samples are prepared before ResetTimer and
 * stay constant throughout the loop.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include "harness/groups.hpp"
#include "internal/platform/uint256.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/cached_test.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::WideFloat;

void BenchmarkSqrtPriceX96ToPriceOriginal(selfcheck::B& b) {
  const BigInt sqrtPriceX96 = SampleSqrtPriceX96();
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(SqrtPriceX96ToPriceDirect(sqrtPriceX96));
  }
}

void BenchmarkSqrtPriceX96ToPriceCached(selfcheck::B& b) {
  const BigInt sqrtPriceX96 = SampleSqrtPriceX96();
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // For an input that fits 256 bits this shares its arithmetic with the optimized form; what
    // differs is reading the limbs out of a BigInt.
    benchmark::DoNotOptimize(SqrtPriceX96ToPriceCached(sqrtPriceX96));
  }
}

void BenchmarkPriceToSqrtPriceX96Original(selfcheck::B& b) {
  const WideFloat price = SamplePrice();
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(PriceToSqrtPriceX96Direct(price));
  }
}

void BenchmarkPriceToSqrtPriceX96Cached(selfcheck::B& b) {
  const WideFloat price = SamplePrice();
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(PriceToSqrtPriceX96Cached(price));
  }
}

void BenchmarkSqrtPriceX96ToPriceOptimized(selfcheck::B& b) {
  const auto sqrtPriceX96 = platform::Uint256FromBytes(kSampleSqrtPriceX96Bytes);
  // Conversion from bytes can fail, and the loop dereferences the result on every pass.
  if (!sqrtPriceX96) b.Fatal(sqrtPriceX96.error().Message());
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(SqrtPriceX96ToPriceOptimized(*sqrtPriceX96));
  }
}

void BenchmarkPriceToSqrtPriceX96Optimized(selfcheck::B& b) {
  const WideFloat price = SamplePrice();
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // Aborts the process if the root overflows 256 bits, so the sample price must stay below that
    // limit.
    benchmark::DoNotOptimize(PriceToSqrtPriceX96Optimized(price));
  }
}

}  // namespace arbmath::math
