/*
 * Times the arbitrary-precision versions of swap output, price impact, price conversion and
 * decimal arithmetic, one sub-benchmark for each. The sub-benchmarks share constant operands that
 * are built once and captured by reference. Each body runs through Loop and hands its result to
 * DoNotOptimize, so that the computation is not discarded as unused.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "harness/groups.hpp"
#include "internal/platform/bigint.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/cached_test.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_math.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::WideFloat;

namespace {

// Restarts the timer on entry, so whatever a sub-benchmark prepares before calling Loop, such as a
// sample price, stays out of its figure. Every step pays the same indirect call through
// std::function.
void Loop(selfcheck::B& sb, const std::function<void()>& step) {
  sb.ResetTimer();
  for (std::int64_t i = 0; i < sb.N(); ++i) step();
}

}  // namespace

void BenchmarkGeneralPaths(selfcheck::B& b) {
  // The inputs of BenchmarkAllProtocols and of the skewed pool of the price-impact benchmarks.
  const BigInt e18("1000000000000000000");
  const BigInt tenth("100000000000000000");
  const BigInt twoThousand("2000000000000000000000");
  const BigInt q96("79228162514264337593543950336");
  b.Run("UniswapV2", [&](selfcheck::B& sb) {
    Loop(sb, [&] {
      benchmark::DoNotOptimize(detail::ConstantProductAmountOutGmp(tenth, e18, e18, 3000));
    });
  });
  // q96 is 2^96, the fixed-point form of a square-root price of 1, so this pool starts at par like
  // the equal reserves above.
  b.Run("UniswapV3", [&](selfcheck::B& sb) {
    Loop(sb, [&] {
      benchmark::DoNotOptimize(detail::ConcentratedAmountOutGmp(tenth, q96, e18, 3000));
    });
  });
  b.Run("StableSwap", [&](selfcheck::B& sb) {
    Loop(sb, [&] {
      benchmark::DoNotOptimize(detail::StableSwapAmountOutGmp(tenth, e18, e18, 400, CurveMath::kA));
    });
  });
  b.Run("Balancer", [&](selfcheck::B& sb) {
    Loop(sb, [&] { benchmark::DoNotOptimize(detail::BalancerAmountOutGmp(tenth, e18, e18, 0.9)); });
  });
  b.Run("ConstantSum", [&](selfcheck::B& sb) {
    Loop(sb, [&] { benchmark::DoNotOptimize(detail::ConstantSumAmountOutGmp(tenth, 3000)); });
  });
  b.Run("PriceImpact", [&](selfcheck::B& sb) {
    Loop(sb, [&] {
      // The swap runs inside the timed step, so the figure covers output and impact together.
      // Reading *out needs a swap that succeeded.
      const auto out = detail::ConstantProductAmountOutGmp(tenth, e18, twoThousand, 3000);
      benchmark::DoNotOptimize(
          detail::ReserveRatioImpactGmp(e18, twoThousand, e18 + tenth, twoThousand - *out));
    });
  });
  b.Run("SqrtPriceX96ToPrice", [&](selfcheck::B& sb) {
    const BigInt sqrtPriceX96 = SampleSqrtPriceX96();
    Loop(sb, [&] { benchmark::DoNotOptimize(SqrtPriceX96ToPriceGmp(sqrtPriceX96)); });
  });
  b.Run("PriceToSqrtPriceX96", [&](selfcheck::B& sb) {
    const WideFloat price = SamplePrice();
    Loop(sb, [&] { benchmark::DoNotOptimize(PriceToSqrtPriceX96Gmp(price)); });
  });
  b.Run("DecimalAddition", [&](selfcheck::B& sb) {
    // The sum as a fresh integer, held the way an amount holds its value.
    Loop(sb,
         [&] { benchmark::DoNotOptimize(std::make_shared<const BigInt>(BigInt(e18 + 2 * e18))); });
  });
  b.Run("DecimalPercentage", [&](selfcheck::B& sb) {
    // 10^18 of 2 * 10^18 is 50 %, the same operands as the Percentage case of
    // BenchmarkDecimalOperations.
    const BigInt total = 2 * e18;
    Loop(sb, [&] { benchmark::DoNotOptimize(PercentageOfGmp(e18, total)); });
  });
}

}  // namespace arbmath::math
