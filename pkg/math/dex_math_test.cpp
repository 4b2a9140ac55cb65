/*
 * Runs fixed swaps and liquidity changes through the pool calculators and the price movement
 * functions, checks the results, and times three of the output formulas. Inputs are parsed from
 * decimal text into BigInt values and handed to a calculator, whose result is tested for an error
 * before its value is read. An error goes to Fatalf, which must not return because the value is
 * dereferenced next; a wrong value goes to Errorf. Expectations are bounds, signs or flags rather
 * than exact equalities. The checks share nothing but constants, so their order does not matter.
 */
#include "pkg/math/dex_math.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "harness/groups.hpp"
#include "internal/platform/bigint.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/price_impact.hpp"

namespace arbmath::math {

using platform::ToString;

namespace {

// The integers of these checks are constants written as decimal text.
BigInt Decimal(selfcheck::T& t, std::string_view text) {
  auto value = platform::ParseBigInt(text);
  // Fatalf has to leave the function: value is empty when the text did not parse, and the return
  // below dereferences it.
  if (!value) t.Fatalf("bad decimal constant: {}", text);
  return *value;
}

// The same parsing for benchmarks, with the same need for Fatal not to return. The message is
// formatted first because Fatal is given one finished string.
BigInt Decimal(selfcheck::B& b, std::string_view text) {
  auto value = platform::ParseBigInt(text);
  if (!value) b.Fatal(fmt::format("bad decimal constant: {}", text));
  return *value;
}

// Token amounts are in units of 10^-18, so one token is 10^18. They are kept as text because 10^20
// and above no longer fit a 64-bit integer literal.
constexpr std::string_view kOneToken = "1000000000000000000";
constexpr std::string_view kTenthToken = "100000000000000000";
constexpr std::string_view kHundredTokens = "100000000000000000000";
constexpr std::string_view kTwoThousandTokens = "2000000000000000000000";
// Exactly 2^96, the scale of sqrtPriceX96. Used as the square-root price itself it stands for a
// root of 1 and so a price of 1.
constexpr std::string_view kQ96 = "79228162514264337593543950336";

// The steps shared by both concentrated-liquidity families.
template <class Calculator>
void CheckConcentratedLiquidity(selfcheck::T& t, const Calculator& calculator, std::uint32_t fee) {
  const BigInt sqrtPriceX96 = Decimal(t, kQ96);
  const BigInt liquidity = Decimal(t, kOneToken);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // The fee is in millionths here. With fee 3000 the input 10^17 shrinks to 9.97·10^16; at price 1
  // and liquidity 10^18 the output is that amount less one unit, 99699999999999999, because the
  // price step is rounded down before the output uses it.
  const auto amountOut = calculator.CalculateAmountOut(amountIn, sqrtPriceX96, liquidity, fee);
  if (!amountOut) t.Fatalf("CalculateAmountOut failed: {}", amountOut.error().Message());
  if (sgn(*amountOut) <= 0) t.Errorf("Expected positive output, got {}", ToString(*amountOut));
  // The impact takes no fee: the step is a tenth of 2^96, the root goes from 1 to 1.1 and the
  // price from 1 to 1.21, so the result is about 0.21 for both families.
  const auto impact = calculator.CalculatePriceImpact(amountIn, sqrtPriceX96, liquidity);
  if (!impact) t.Fatalf("CalculatePriceImpact failed: {}", impact.error().Message());
  if (*impact < 0) t.Errorf("Expected non-negative price impact, got {:.6f}", *impact);
}

}  // namespace

void TestUniswapV2Calculations(selfcheck::T& t) {
  const UniswapV2Math calculator;
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kHundredTokens);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // Fee 3000 is in ten-thousandths, leaving 7000 of 10000: 7·10^20 · 10^20 / (10^22 + 7·10^20),
  // rounded down, is 6542056074766355140. Changing the fee unit or the rounding changes this
  // constant.
  const BigInt expectedOut = Decimal(t, "6542056074766355140");
  const auto actualOut = calculator.CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000);
  if (!actualOut) t.Fatalf("CalculateAmountOut failed: {}", actualOut.error().Message());
  if (*actualOut < expectedOut) {
    t.Errorf("Expected {}, got {}", ToString(expectedOut), ToString(*actualOut));
  }
  const auto impact = calculator.CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  if (!impact) t.Fatalf("CalculatePriceImpact failed: {}", impact.error().Message());
  if (*impact <= 0) t.Errorf("Expected positive price impact, got {:.6f}", *impact);
  // The quote above equals expectedOut to the last digit, so the slippage is 0. CalculateSlippage
  // returns an absolute value, so a better fill than expected would also count as positive.
  const auto slippage = calculator.CalculateSlippage(expectedOut, *actualOut);
  if (!slippage) t.Fatalf("CalculateSlippage failed: {}", slippage.error().Message());
  if (*slippage < 0) t.Errorf("Expected non-negative slippage, got {:.6f}", *slippage);
}

void TestCurveCalculations(selfcheck::T& t) {
  const CurveMath calculator;
  const BigInt balance0 = Decimal(t, kOneToken);
  const BigInt balance1 = Decimal(t, kOneToken);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // This family reads the fee in millionths and takes it from the output, so 400 removes 0.04
  // percent.
  const auto amountOut = calculator.CalculateAmountOut(amountIn, balance0, balance1, 400);
  if (!amountOut) t.Fatalf("CalculateAmountOut failed: {}", amountOut.error().Message());
  // The bound tells the stable-swap curve from a constant product, which on these balances would
  // pay only about 0.0909 tokens even without a fee.
  if (*amountOut < Decimal(t, "95000000000000000")) {
    t.Errorf("Expected approximately 0.095 USDC, got {}", ToString(*amountOut));
  }
  const auto impact = calculator.CalculatePriceImpact(amountIn, balance0, balance1);
  if (!impact) t.Fatalf("CalculatePriceImpact failed: {}", impact.error().Message());
  if (*impact > 1.0) t.Errorf("Expected small price impact for stable swap, got {:.6f}", *impact);
}

void TestUniswapV3Calculations(selfcheck::T& t) {
  // The nonzero fee matters: a fee of 0 would be replaced by the family's default.
  CheckConcentratedLiquidity(t, UniswapV3Math{}, 3000);
}

void TestAlgebraV1Calculations(selfcheck::T& t) {
  const AlgebraV1Math calculator;
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kTwoThousandTokens);
  const BigInt amountIn = Decimal(t, kTenthToken);
  const auto amountOut = calculator.CalculateAmountOutAlgebra(amountIn, reserveIn, reserveOut, 500);
  if (!amountOut) t.Fatalf("CalculateAmountOutAlgebra failed: {}", amountOut.error().Message());
  // Only the sign is pinned, so this check does not fix the formula's digits.
  if (sgn(*amountOut) <= 0) t.Errorf("Expected positive output, got {}", ToString(*amountOut));
  const auto impact = calculator.CalculatePriceImpactAlgebra(amountIn, reserveIn, reserveOut);
  if (!impact) t.Fatalf("CalculatePriceImpactAlgebra failed: {}", impact.error().Message());
  if (*impact < 0) t.Errorf("Expected non-negative price impact, got {:.6f}", *impact);
}

void TestIntegralCalculations(selfcheck::T& t) {
  const IntegralMath calculator;
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kTwoThousandTokens);
  const BigInt amountIn = Decimal(t, kTenthToken);
  const auto amountOut =
      calculator.CalculateAmountOutIntegral(amountIn, reserveIn, reserveOut, 100);
  if (!amountOut) t.Fatalf("CalculateAmountOutIntegral failed: {}", amountOut.error().Message());
  if (sgn(*amountOut) <= 0) t.Errorf("Expected positive output, got {}", ToString(*amountOut));
}

void TestKyberCalculations(selfcheck::T& t) {
  // Apart from the default fee both families run the same code, so fee 1000 gives
  // 99899999999999999 by the steps traced in the shared check.
  CheckConcentratedLiquidity(t, KyberMath{}, 1000);
}

void TestBalancerCalculations(selfcheck::T& t) {
  const BalancerMath calculator;
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kOneToken);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // Fee 1000 is in ten-thousandths and becomes the double nearest 0.9. The output is (1 − 1/1.09)
  // tokens, about 0.0826. All operands are below 2^64, so the quote is tried first on the 64-bit
  // mantissa path.
  const auto amountOut = calculator.CalculateAmountOut(amountIn, reserveIn, reserveOut, 1000);
  if (!amountOut) t.Fatalf("CalculateAmountOut failed: {}", amountOut.error().Message());
  if (sgn(*amountOut) <= 0) t.Errorf("Expected positive output, got {}", ToString(*amountOut));
  const auto impact = calculator.CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  if (!impact) t.Fatalf("CalculatePriceImpact failed: {}", impact.error().Message());
  if (*impact < 0) t.Errorf("Expected non-negative price impact, got {:.6f}", *impact);
}

void TestConstantSumCalculations(selfcheck::T& t) {
  const ConstantSumMath calculator;
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kOneToken);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // One for one less the fee: 10^17 · 7000 / 10000 = 7·10^16 exactly, well within the output
  // reserve of 10^18, which caps the payout.
  const BigInt expected = Decimal(t, "70000000000000000");
  const auto amountOut = calculator.CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000);
  if (!amountOut) t.Fatalf("CalculateAmountOut failed: {}", amountOut.error().Message());
  if (*amountOut < expected) {
    t.Errorf("Expected at least {}, got {}", ToString(expected), ToString(*amountOut));
  }
  const auto impact = calculator.CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  if (!impact) t.Fatalf("CalculatePriceImpact failed: {}", impact.error().Message());
  // A constant-sum price does not depend on the reserves, so the calculator returns exactly 0 for
  // valid input.
  if (*impact > 0.001) {
    t.Errorf("Expected minimal price impact in constant sum, got {:.6f}", *impact);
  }
}

void TestPriceMovementDetection(selfcheck::T& t) {
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kTwoThousandTokens);
  const BigInt amountIn = Decimal(t, kOneToken);
  // The input equals the whole input reserve, far beyond what a threshold of 0.01 should tolerate.
  const auto large = WillSwapMovePrice(amountIn, reserveIn, reserveOut, 0.01);
  if (!large) t.Fatalf("WillSwapMovePrice failed: {}", large.error().Message());
  if (!large->movesPrice) {
    t.Errorf("Expected large swap to move price, but it didn't (impact: {:.6f})", large->impact);
  }
  if (!(large->impact > 0)) t.Errorf("Expected positive impact, got {:.6f}", large->impact);
  // One hundredth of the input reserve, tested against a threshold ten times wider than the one
  // above.
  const BigInt smallAmount = Decimal(t, "10000000000000000");
  const auto small = WillSwapMovePrice(smallAmount, reserveIn, reserveOut, 0.1);
  if (!small) t.Fatalf("WillSwapMovePrice failed: {}", small.error().Message());
  if (small->movesPrice) {
    t.Errorf("Expected small swap to not move price significantly, but it did (impact: {:.6f})",
             small->impact);
  }
}

void TestLiquidityMovementDetection(selfcheck::T& t) {
  const BigInt reserve0 = Decimal(t, kOneToken);
  const BigInt reserve1 = Decimal(t, kTwoThousandTokens);
  const BigInt amount0 = Decimal(t, kTenthToken);
  // 200 tokens against 2000 is the same tenth as amount0 against reserve0. The reserves grow to
  // 1.1 and 2200, so their ratio stays 2000.
  const BigInt amount1 = Decimal(t, "200000000000000000000");
  const auto balanced = WillLiquidityMovePrice(amount0, amount1, reserve0, reserve1, 0.01);
  if (!balanced) t.Fatalf("WillLiquidityMovePrice failed: {}", balanced.error().Message());
  if (balanced->movesPrice) {
    t.Errorf(
        "Expected balanced liquidity addition to not move price significantly, but it did "
        "(impact: {:.6f})",
        balanced->impact);
  }
  // A negative amount is a removal. Taking half of reserve0 and nothing from reserve1 moves the
  // ratio from 2000 to 4000.
  const BigInt removal0 = Decimal(t, "-500000000000000000");
  const BigInt removal1 = Decimal(t, "0");
  const auto unbalanced = WillLiquidityMovePrice(removal0, removal1, reserve0, reserve1, 0.01);
  if (!unbalanced) t.Fatalf("WillLiquidityMovePrice failed: {}", unbalanced.error().Message());
  if (!unbalanced->movesPrice) {
    t.Errorf("Expected unbalanced liquidity removal to move price, but it didn't (impact: {:.6f})",
             unbalanced->impact);
  }
}

void TestPriceImpactCalculator(selfcheck::T& t) {
  const auto calculator = NewPriceImpactCalculator();
  const BigInt reserveIn = Decimal(t, kOneToken);
  const BigInt reserveOut = Decimal(t, kTwoThousandTokens);
  const BigInt amountIn = Decimal(t, kTenthToken);
  // The pool family is chosen by name and operands go by pointer, so the BigInt locals must
  // outlive the call. The last two arguments are null, and this family is expected to price the
  // swap without them.
  const auto impact = calculator->CalculatePriceImpact("uniswap_v2", &amountIn, &reserveIn,
                                                       &reserveOut, nullptr, nullptr);
  if (!impact) t.Fatalf("CalculatePriceImpact failed for uniswap_v2: {}", impact.error().Message());
  if (!(*impact > 0)) t.Errorf("Expected positive price impact, got {:.6f}", *impact);
  // The same swap with a threshold added: an input of a tenth of the reserve must count as moving
  // the price by more than 0.01.
  const auto movement = calculator->CalculatePriceMovementThreshold(
      "uniswap_v2", &amountIn, &reserveIn, &reserveOut, nullptr, nullptr, 0.01);
  if (!movement) {
    t.Fatalf("CalculatePriceMovementThreshold failed: {}", movement.error().Message());
  }
  if (!movement->movesPrice) {
    t.Errorf("Expected to move price above threshold, but it didn't (impact: {:.6f})",
             movement->impact);
  }
}

void BenchmarkUniswapV2Calculations(selfcheck::B& b) {
  const UniswapV2Math calculator;
  const BigInt reserveIn = Decimal(b, kOneToken);
  const BigInt reserveOut = Decimal(b, kTwoThousandTokens);
  const BigInt amountIn = Decimal(b, kTenthToken);
  // Reset after the constants are parsed, so that setup stays out of the measured time.
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // DoNotOptimize keeps the compiler from dropping a call whose result is unused. These operands
    // fit the 128-bit path, so that path is what gets timed, not the U256 or GMP ones.
    benchmark::DoNotOptimize(calculator.CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000));
  }
}

void BenchmarkCurveCalculations(selfcheck::B& b) {
  const CurveMath calculator;
  const BigInt balance0 = Decimal(b, kOneToken);
  const BigInt balance1 = Decimal(b, kOneToken);
  const BigInt amountIn = Decimal(b, kTenthToken);
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // Each call repeats the whole quote, both the iteration for the invariant and the one for the
    // new balance.
    benchmark::DoNotOptimize(calculator.CalculateAmountOut(amountIn, balance0, balance1, 400));
  }
}

void BenchmarkUniswapV3Calculations(selfcheck::B& b) {
  const UniswapV3Math calculator;
  const BigInt sqrtPriceX96 = Decimal(b, kQ96);
  const BigInt liquidity = Decimal(b, kOneToken);
  const BigInt amountIn = Decimal(b, kTenthToken);
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    // With a price of 2^96 and these amounts the quote finishes on the 128-bit path.
    benchmark::DoNotOptimize(
        calculator.CalculateAmountOut(amountIn, sqrtPriceX96, liquidity, 3000));
  }
}

}  // namespace arbmath::math
