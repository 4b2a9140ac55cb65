/*
 * Times swap output formulas, price movement detection and price impact calculation on fixed
 * pools. Inputs are parsed from decimal text and calculators held across iterations are built
 * before ResetTimer, so the loops measure the calculations alone. Results go to DoNotOptimize,
 * without which the compiler could drop work whose value is unused. Most loops discard the result
 * without looking for an error; the written-out price movement loop needs the amount and therefore
 * tests it.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "harness/groups.hpp"
#include "internal/platform/bigint.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/price_impact.hpp"

namespace arbmath::math {

using platform::WideFloat;

namespace {

BigInt Decimal(selfcheck::B& b, std::string_view text) {
  auto value = platform::ParseBigInt(text);
  // The value is dereferenced next, so Fatal must not return for a constant that does not parse.
  if (!value) b.Fatal(fmt::format("bad decimal constant: {}", text));
  return *value;
}

// The skewed pool: one token against two thousand, a tenth of a token paid in.
struct SkewedPool {
  BigInt reserveIn;
  BigInt reserveOut;
  BigInt amountIn;
};

SkewedPool MakeSkewedPool(selfcheck::B& b) {
  return {Decimal(b, "1000000000000000000"), Decimal(b, "2000000000000000000000"),
          Decimal(b, "100000000000000000")};
}

}  // namespace

// Runs one sub-benchmark per pool formula so their costs can be read side by side. The lambdas
// borrow the inputs and the calculator from this frame by reference, so they must not outlive the
// call.
void BenchmarkAllProtocols(selfcheck::B& b) {
  // The balanced pool and the concentrated-liquidity inputs share one amount in.
  const BigInt reserveIn = Decimal(b, "1000000000000000000");
  const BigInt reserveOut = Decimal(b, "1000000000000000000");
  const BigInt amountIn = Decimal(b, "100000000000000000");
  // This is 2^96, the Q96 form of a square-root price of 1, which matches the equal reserves
  // above.
  const BigInt sqrtPriceX96 = Decimal(b, "79228162514264337593543950336");
  const BigInt liquidity = Decimal(b, "1000000000000000000");
  const auto calculator = NewMathCalculator();
  b.Run("UniswapV2", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->uniswapV2->CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000));
    }
  });
  b.Run("UniswapV3", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->uniswapV3->CalculateAmountOut(amountIn, sqrtPriceX96, liquidity, 3000));
    }
  });
  b.Run("Curve", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->curve->CalculateAmountOut(amountIn, reserveIn, reserveOut, 400));
    }
  });
  b.Run("Kyber", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->kyber->CalculateAmountOut(amountIn, sqrtPriceX96, liquidity, 1000));
    }
  });
  b.Run("Balancer", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->balancer->CalculateAmountOut(amountIn, reserveIn, reserveOut, 1000));
    }
  });
  b.Run("ConstantSum", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(
          calculator->constantSum->CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000));
    }
  });
}

void BenchmarkPriceMovementDetection(selfcheck::B& b) {
  const SkewedPool pool = MakeSkewedPool(b);
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // The threshold of 0.01 is far exceeded. Leaving any fee aside, the price starts at 2000;
    // paying 0.1 into 1 takes out about 181.8, so it ends near 1818.2 / 1.1 = 1653, a fall of
    // about 17 %.
    benchmark::DoNotOptimize(
        WillSwapMovePrice(pool.amountIn, pool.reserveIn, pool.reserveOut, 0.01));
  }
}

void BenchmarkPriceImpactCalculations(selfcheck::B& b) {
  const auto calculator = NewPriceImpactCalculator();
  const SkewedPool pool = MakeSkewedPool(b);
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(calculator->CalculatePriceImpact(
        "uniswap_v2", &pool.amountIn, &pool.reserveIn, &pool.reserveOut, nullptr, nullptr));
  }
}

// Calls the same formula as the "UniswapV2" case above, but on the skewed pool and on a local
// object instead of through the shared calculator.
void BenchmarkOptimizedUniswapV2(selfcheck::B& b) {
  const SkewedPool pool = MakeSkewedPool(b);
  const UniswapV2Math calculator;
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    benchmark::DoNotOptimize(
        calculator.CalculateAmountOut(pool.amountIn, pool.reserveIn, pool.reserveOut, 3000));
  }
}

void BenchmarkOptimizedPriceMovementDetection(selfcheck::B& b) {
  const SkewedPool pool = MakeSkewedPool(b);
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // The steps of WillSwapMovePrice written out, without the absolute value and the
    // threshold test.
    const WideFloat priceBefore =
        WideFloat::Quo(WideFloat::FromInt(pool.reserveOut), WideFloat::FromInt(pool.reserveIn));
    const auto amountOut =
        UniswapV2Math{}.CalculateAmountOut(pool.amountIn, pool.reserveIn, pool.reserveOut, 3000);
    // Part of the timed loop: the new output reserve needs the amount, so an error has to stop the
    // run here.
    if (!amountOut) b.Fatal(amountOut.error().Message());
    // The pool gains the whole amount in and loses the amount out, so the output-per-input price
    // can only fall.
    const BigInt newReserveIn = pool.reserveIn + pool.amountIn;
    const BigInt newReserveOut = pool.reserveOut - *amountOut;
    const WideFloat priceAfter =
        WideFloat::Quo(WideFloat::FromInt(newReserveOut), WideFloat::FromInt(newReserveIn));
    // Before minus after is positive for this swap, which is why the absolute value can be left
    // out. Dividing in place by the starting price turns the difference into a fraction.
    WideFloat impact = WideFloat::Sub(priceBefore, priceAfter);
    impact.QuoAssign(priceBefore);
    benchmark::DoNotOptimize(impact.ToDouble());
  }
}

}  // namespace arbmath::math
