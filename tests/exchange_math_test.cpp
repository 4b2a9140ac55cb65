/*
 * Tests the pool calculators at three levels: fixed figures, properties that must hold for whole
 * ranges of input, and a sweep over boundary and huge integers. Expected values are rebuilt with
 * reference integer division or exact rationals, so an error in the calculators' own arithmetic is
 * not repeated in the want. The stable-swap tests first check the invariant D, then the balance
 * derived from it, then the output that rests on both, so the earliest failing test points to the
 * faulty step. Error texts and the order of validation are part of what is tested.
 */
#include "pkg/math/exchange_math.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using namespace testing;

// ---------------------------------------------------------------- constant product

TEST(UniswapV2MathTest, AmountOut) {
  // The figure with fee 30 written as its formula, evaluated independently.
  const BigInt fee30 = FloorDivRef(kTenth * 9970 * kHundred, kOne * 10000 + kTenth * 9970);
  struct Case {
    std::string name;
    BigInt amountIn, reserveIn, reserveOut;
    std::uint32_t fee;
    std::string want;  // digits, or the exact error
  };
  // The fee is in ten-thousandths and 0 selects 3000, so the first two rows agree: 100 · 0.07 ÷
  // 1.07 = 6.542. Amounts are judged before the fee, which is why a zero reserve with fee 10001
  // reports the amounts. With one unit everywhere the quotient is 7000 ÷ 17000, which floors to 0.
  const Case cases[] = {
      {"fee 3000", kTenth, kOne, kHundred, 3000, "6542056074766355140"},
      {"fee 0 means 3000", kTenth, kOne, kHundred, 0, "6542056074766355140"},
      {"fee 30", kTenth, kOne, kHundred, 30, fee30.get_str()},
      {"whole input as fee", kTenth, kOne, kHundred, 10000, "0"},
      {"fee above the whole input", kTenth, kOne, kHundred, 10001, "fee 10001 exceeds 10000"},
      {"largest fee", kTenth, kOne, kHundred, std::numeric_limits<std::uint32_t>::max(),
       "fee 4294967295 exceeds 10000"},
      {"zero input", 0, kOne, kHundred, 3000,
       "invalid amounts: amountIn=0, reserveIn=1000000000000000000, "
       "reserveOut=100000000000000000000"},
      {"negative reserve", kTenth, Int("-5"), kHundred, 3000,
       "invalid amounts: amountIn=100000000000000000, reserveIn=-5, "
       "reserveOut=100000000000000000000"},
      {"amounts before fee", kTenth, kOne, 0, 10001,
       "invalid amounts: amountIn=100000000000000000, reserveIn=1000000000000000000, "
       "reserveOut=0"},
      {"one unit", 1, 1, 1, 3000, "0"},
  };
  const UniswapV2Math v2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = v2.CalculateAmountOut(c.amountIn, c.reserveIn, c.reserveOut, c.fee);
    EXPECT_EQ(out ? DigitsOf(out) : ErrorOf(out), c.want);
  }
  EXPECT_GT(fee30, Int("9066000000000000000"));
  EXPECT_LT(fee30, Int("9067000000000000000"));
}

TEST(UniswapV2MathTest, OutputStaysBelowReserveOut) {
  const UniswapV2Math v2;
  // The output is reserveOut · x ÷ (reserveIn · 10000 + x), where x is the scaled input after the
  // fee. The positive reserve term keeps the fraction below 1 however large the input grows, so
  // even 2^4000 cannot drain the pool.
  for (const BigInt& amountIn : {BigInt(1), kOne, Pow2(200), Pow2(4000)}) {
    const auto out = v2.CalculateAmountOut(amountIn, 1000, kHundred, 1);
    ASSERT_TRUE(out) << ErrorOf(out);
    EXPECT_LT(*out, kHundred);
    EXPECT_GE(*out, 0);
  }
}

TEST(UniswapV2MathTest, PriceImpact) {
  const UniswapV2Math v2;
  // Bit for bit: the impact of the swap above, and of the same swap into the skewed pool.
  EXPECT_EQ(*v2.CalculatePriceImpact(kTenth, kOne, kHundred), 0.1503823279524214);
  // The swap takes the same share of either reserve out, so its size cancels. At the default fee
  // the reserve out keeps 1 ÷ 1.07 and the reserve in grows by the whole input to 1.1; the price
  // keeps 1 ÷ 1.177 and falls by 0.15038.
  EXPECT_EQ(*v2.CalculatePriceImpact(kTenth, kOne, kTwoThousand), 0.1503823279524214);

  const BigInt negative = Int("-1");
  struct Case {
    std::string name;
    const BigInt* amountIn;
    const BigInt* reserveIn;
    const BigInt* reserveOut;
    std::string want;
  };
  // The pointer overload tests all three arguments for null before it looks at a sign, so a
  // negative input with a missing reserve still reports the null.
  const Case cases[] = {
      {"absent input", nullptr, &kOne, &kHundred, "nil pointer encountered"},
      {"absent reserve in", &kTenth, nullptr, &kHundred, "nil pointer encountered"},
      {"absent reserve out", &kTenth, &kOne, nullptr, "nil pointer encountered"},
      {"absence before sign", &negative, &kOne, nullptr, "nil pointer encountered"},
      {"negative input", &negative, &kOne, &kHundred, "invalid amounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(v2.CalculatePriceImpact(c.amountIn, c.reserveIn, c.reserveOut)), c.want);
  }
  EXPECT_EQ(ErrorOf(v2.CalculatePriceImpact(BigInt(0), kOne, kHundred)), "invalid amounts");
}

TEST(UniswapV2MathTest, Slippage) {
  const UniswapV2Math v2;
  // Slippage is the distance from the first argument divided by it, without a sign: 110 and 90
  // both lie 10 from 100 and give 0.1. The first argument is the divisor, so zero is refused
  // there.
  EXPECT_EQ(*v2.CalculateSlippage(100, 100), 0.0);
  EXPECT_EQ(*v2.CalculateSlippage(100, 110), 0.1);
  EXPECT_EQ(*v2.CalculateSlippage(100, 90), 0.1);
  EXPECT_EQ(ErrorOf(v2.CalculateSlippage(0, 90)), "invalid amounts");
  EXPECT_EQ(ErrorOf(v2.CalculateSlippage(100, -1)), "invalid amounts");
}

TEST(MathCalculatorTest, EveryFieldRefersToAnInstance) {
  const auto bundle = NewMathCalculator();
  ASSERT_NE(bundle, nullptr);
  EXPECT_NE(bundle->uniswapV2, nullptr);
  EXPECT_NE(bundle->uniswapV3, nullptr);
  EXPECT_NE(bundle->curve, nullptr);
  EXPECT_NE(bundle->kyber, nullptr);
  EXPECT_NE(bundle->balancer, nullptr);
  EXPECT_NE(bundle->constantSum, nullptr);
}

// ---------------------------------------------------------------- concentrated liquidity

TEST(ConcentratedLiquidityTest, AmountOut) {
  const UniswapV3Math v3;
  const KyberMath kyber;
  // The rounding down of Δ costs the last unit.
  const std::string v3Default = BigInt(Int("99700000000000000") - 1).get_str();
  // Here fees are in millionths. 0.1 less 0.1 % is 99900000000000000, but Δ = 2^96 · 999 ÷ 10000
  // is not whole, so multiplying its floor back by the liquidity lands just under that figure and
  // the last floor drops one unit.
  const std::string kyberDefault = BigInt(Int("99900000000000000") - 1).get_str();
  struct Case {
    std::string name;
    std::uint32_t fee;
    std::string wantV3;
    std::string wantKyber;
  };
  const Case cases[] = {
      {"fee 3000", 3000, v3Default, v3Default},
      {"fee 1000", 1000, kyberDefault, kyberDefault},
      {"default fees", 0, v3Default, kyberDefault},
      {"whole input as fee", 1000000, "0", "0"},
      {"fee above the whole input", 1000001, "fee 1000001 exceeds 1000000",
       "fee 1000001 exceeds 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outV3 = v3.CalculateAmountOut(kTenth, kQ96, kOne, c.fee);
    const auto outKyber = kyber.CalculateAmountOut(kTenth, kQ96, kOne, c.fee);
    EXPECT_EQ(outV3 ? DigitsOf(outV3) : ErrorOf(outV3), c.wantV3);
    EXPECT_EQ(outKyber ? DigitsOf(outKyber) : ErrorOf(outKyber), c.wantKyber);
  }
  // Both families compute with one formula: the same fee gives the same output.
  for (const std::uint32_t fee : {1U, 500U, 3000U, 10000U, 999999U}) {
    SCOPED_TRACE(fee);
    const auto a = v3.CalculateAmountOut(kTenth, kQ96, kOne, fee);
    const auto b = kyber.CalculateAmountOut(kTenth, kQ96, kOne, fee);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // floor(L · floor(feeAdjusted · 2^96 ÷ L) ÷ sqrtPriceX96), evaluated independently.
    const BigInt feeAdjusted = FloorDivRef(kTenth * (1000000 - fee), BigInt(1000000));
    // The two floors must stay separate: the liquidity would cancel in a single division and the
    // one-unit loss would disappear from the want.
    const BigInt want = FloorDivRef(kOne * FloorDivRef(feeAdjusted * Pow2(96), kOne), kQ96);
    EXPECT_EQ(*a, want);
  }
}

TEST(ConcentratedLiquidityTest, OutputIsTheInputOverTheSquareRootPrice) {
  // Up to the roundings the output ignores the liquidity: a price of 4 (square root 2)
  // halves the fee-adjusted input. Rounding Δ down costs at most L ÷ sqrtPriceX96 units,
  // the last division one more.
  const UniswapV3Math v3;
  const BigInt sqrtPriceX96 = 2 * kQ96;
  const BigInt exact = Int("498500000000000000");
  // The permitted loss grows with the liquidity. For 1 and 10^18 the quotient by 2^97 floors to 0,
  // which leaves one unit of slack; for 2^150 it is 2^53.
  for (const BigInt& liquidity : {BigInt(1), kOne, Pow2(150)}) {
    SCOPED_TRACE(liquidity.get_str());
    const auto out = v3.CalculateAmountOut(kOne, sqrtPriceX96, liquidity, 3000);
    ASSERT_TRUE(out) << ErrorOf(out);
    EXPECT_LE(*out, exact);
    EXPECT_GE(*out, exact - FloorDivRef(liquidity, sqrtPriceX96) - 1);
  }
}

TEST(ConcentratedLiquidityTest, PriceImpact) {
  const UniswapV3Math v3;
  const KyberMath kyber;
  // The price moves from 1 to 1.21.
  EXPECT_EQ(*v3.CalculatePriceImpact(kTenth, kQ96, kOne), 0.21);
  // With liquidity 1 the input of 0.1 lifts the square root from 1 to 1.1, and 1.1² = 1.21. The
  // impact uses the whole input: after a fee of 3000 the root would reach 1.0997, and the two
  // families would differ by their default fees.
  EXPECT_EQ(*kyber.CalculatePriceImpact(kTenth, kQ96, kOne), 0.21);

  const BigInt zero = 0;
  struct Case {
    std::string name;
    const BigInt* amountIn;
    const BigInt* sqrtPriceX96;
    const BigInt* liquidity;
    std::string want;
  };
  const Case cases[] = {
      {"absent input", nullptr, &kQ96, &kOne, "nil pointer encountered"},
      {"absent price", &kTenth, nullptr, &kOne, "nil pointer encountered"},
      {"absent liquidity", &kTenth, &kQ96, nullptr, "nil pointer encountered"},
      {"absence before sign", &zero, &kQ96, nullptr, "nil pointer encountered"},
      {"zero liquidity", &kTenth, &kQ96, &zero, "invalid parameters"},
      {"zero price", &kTenth, &zero, &kOne, "invalid parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(v3.CalculatePriceImpact(c.amountIn, c.sqrtPriceX96, c.liquidity)), c.want);
    EXPECT_EQ(ErrorOf(kyber.CalculatePriceImpact(c.amountIn, c.sqrtPriceX96, c.liquidity)), c.want);
  }
  EXPECT_EQ(ErrorOf(v3.CalculateAmountOut(kTenth, kQ96, zero, 3000)), "invalid parameters");
  EXPECT_EQ(ErrorOf(kyber.CalculateAmountOut(kTenth, kQ96, zero, 1000)), "invalid parameters");
  // The fee is out of range too, but the parameters are judged first.
  EXPECT_EQ(ErrorOf(v3.CalculateAmountOut(kTenth, kQ96, zero, 1000001)), "invalid parameters");
}

TEST(ConcentratedLiquidityTest, PriceFloorOfTenToTheMinusEighteen) {
  // The floor is the double nearest to 10^-18, exactly 1298074214633707 · 2^-110.
  EXPECT_EQ(std::ldexp(1298074214633707.0, -110), 1e-18);
  // Square-root prices whose exact price (s / 2^96)² reaches the floor: s² ≥
  // 1298074214633707 · 2^82. The smallest is sMin; two below it the price is more than an
  // ulp of the 67-bit square below the floor whatever the rounding.
  const BigInt bound = BigInt(1298074214633707) * Pow2(82);
  BigInt sMin = FloorSqrt(bound);
  // FloorSqrt rounds down, so a root whose square misses the bound is raised by one. That makes
  // sMin the smallest integer whose square reaches it.
  if (sMin * sMin < bound) sMin += 1;
  const BigInt nineDigitsBelow = FloorDivRef(kQ96, BigInt(1000000000));  // 2^96 · 10^-9
  const BigInt eightDigitsBelow = FloorDivRef(kQ96, BigInt(100000000));  // 2^96 · 10^-8
  // Guards the table: this row is certain to be refused only while it lies further below the floor
  // than the two-unit margin.
  ASSERT_LT(nineDigitsBelow, sMin - 2);
  struct Case {
    std::string name;
    BigInt sqrtPriceX96;
    bool accepted;
  };
  const Case cases[] = {
      {"2^96 * 10^-9", nineDigitsBelow, false},
      {"two below the exact floor", sMin - 2, false},
      {"the exact floor", sMin, true},
      {"2^96 * 10^-8", eightDigitsBelow, true},
  };
  const UniswapV3Math v3;
  const KyberMath kyber;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& impact : {v3.CalculatePriceImpact(BigInt(1), c.sqrtPriceX96, kOne),
                               kyber.CalculatePriceImpact(BigInt(1), c.sqrtPriceX96, kOne)}) {
      if (c.accepted) {
        EXPECT_TRUE(impact) << ErrorOf(impact);
      } else {
        EXPECT_EQ(ErrorOf(impact), "price too small for reliable calculation");
      }
    }
  }
}

// ---------------------------------------------------------------- stable swap

// Left minus right side of the stable-swap invariant with A = 100 and two coins,
// Ann·(x + y) + D − (Ann·D + D³ / (4·x·y)) with Ann = 400, in exact rationals.
mpq_class InvariantGap(const BigInt& x, const BigInt& y, const BigInt& d) {
  // Rationals keep the sign of the gap exact, which the ceiling test depends on. The gap rises
  // with x and y and falls as D grows. For x = y = 1 and D = 2 it is 800 + 2 − 800 − 8 ÷ 4 = 0.
  // Both balances must be non-zero because their product is a divisor.
  const mpq_class ann = 400;
  const mpq_class dq(d);
  return ann * mpq_class(BigInt(x + y)) + dq - ann * dq -
         dq * dq * dq / mpq_class(BigInt(4 * x * y));
}

// The gap relative to Ann·(x + y).
double InvariantResidual(const BigInt& x, const BigInt& y, const BigInt& d) {
  // Dividing by the leading term makes one tolerance usable for balances of 10^18 and of 2^4000
  // alike.
  const mpq_class relative = InvariantGap(x, y, d) / (400 * mpq_class(BigInt(x + y)));
  return std::fabs(relative.get_d());
}

TEST(CurveMathTest, InvariantLiesBetweenProductAndSum) {
  struct Case {
    BigInt x, y;
    bool converges;  // within the 10 passes
  };
  // The flag decides whether the residual is checked; the bounds on D apply to each row. For
  // balances 1 and 2 even D = 3 leaves a gap of 3 − 27 ÷ 8 = −0.375, about 3 · 10^-4 of the
  // leading term and far above the tolerance of 10^-15.
  const Case cases[] = {
      {kOne, kOne, true},
      {1, 1, true},
      {Pow2(4000), Pow2(4000), true},
      {kOne, 2 * kOne, true},
      {kOne, 10 * kOne, true},
      {3 * kTenth, 7 * kOne, true},
      {1, 2, false},  // integers this small cannot meet (1) closely
      {kOne, 100 * kOne, true},
      {1, kOne, false},
      {Pow2(3000), Pow2(4000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.get_str() + " / " + c.y.get_str());
    const auto d = CurveMath::calculateD(c.x, c.y, CurveMath::kA);
    // calculateD returns a value even for the rows that do not converge, so success here says
    // nothing about how closely D solves the invariant. CalculateAmountOut has to deal with that,
    // as the test of unbalanced pools shows.
    ASSERT_TRUE(d) << ErrorOf(d);
    EXPECT_LE(*d, c.x + c.y);
    EXPECT_GE(*d, 2 * FloorSqrt(c.x * c.y));
    if (c.x == c.y) {
      EXPECT_EQ(*d, c.x + c.y);
    }
    if (c.converges) {
      EXPECT_LT(InvariantResidual(c.x, c.y, *d), 1e-15);
    }
  }
  EXPECT_EQ(ErrorOf(CurveMath::calculateD(0, kOne, CurveMath::kA)),
            "stable-swap invariant needs positive balances: 0, 1000000000000000000");
}

TEST(CurveMathTest, BalanceAfterSwapIsTheCeilingOfTheExactRoot) {
  struct Case {
    BigInt x, y, newX;
  };
  const Case cases[] = {
      {kOne, kOne, kOne + 1},
      {kOne, kOne, kOne + kTenth},
      {kOne, kOne, 2 * kOne},
      {kOne, kOne, 5 * kOne},
      {kOne, 3 * kOne, kOne + 12345},
      {7 * kOne, kOne, 9 * kOne},
      {Pow2(700), Pow2(701), Pow2(702)},
      {5, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.get_str() + " / " + c.y.get_str() + " -> " + c.newX.get_str());
    const auto d = CurveMath::calculateD(c.x, c.y, CurveMath::kA);
    ASSERT_TRUE(d) << ErrorOf(d);
    const auto y = CurveMath::getY(c.newX, *d, CurveMath::kA);
    ASSERT_TRUE(y) << ErrorOf(y);
    // Each row raises x, so the balance that keeps D may not exceed the old y.
    EXPECT_LE(*y, c.y);
    EXPECT_GE(InvariantGap(c.newX, *y, *d), 0);
    // The gap rises with y, so non-negative at y and negative at y − 1 proves that y is the
    // smallest integer that satisfies the invariant. At y = 1 the second check is skipped, because
    // y − 1 = 0 would divide by zero.
    if (*y > 1) {
      EXPECT_LT(InvariantGap(c.newX, BigInt(*y - 1), *d), 0);
    }
  }
  const BigInt d = *CurveMath::calculateD(kOne, kOne, CurveMath::kA);
  EXPECT_EQ(ErrorOf(CurveMath::getY(0, d, CurveMath::kA)),
            "stable-swap balance needs positive newX and D: newX=0, D=2000000000000000000");
}

TEST(CurveMathTest, AmountOut) {
  const CurveMath curve;
  const auto out = curve.CalculateAmountOut(kTenth, kOne, kOne, 400);
  ASSERT_TRUE(out) << ErrorOf(out);
  // The exact digits are left open: a nearly balanced pool must return at least 95 % of the input
  // but less than all of it. The fee counts in millionths, and 0 selects 400.
  EXPECT_GE(*out, Int("95000000000000000"));
  EXPECT_LT(*out, kTenth);
  EXPECT_EQ(DigitsOf(curve.CalculateAmountOut(kTenth, kOne, kOne, 0)), DigitsOf(out));
  EXPECT_EQ(DigitsOf(curve.CalculateAmountOut(kTenth, kOne, kOne, 1000000)), "0");
  EXPECT_EQ(ErrorOf(curve.CalculateAmountOut(kTenth, kOne, kOne, 1000001)),
            "fee 1000001 exceeds 1000000");
}

TEST(CurveMathTest, BalancedPoolTradesNearlyOneToOne) {
  const CurveMath curve;
  const std::vector<BigInt> inputs = {
      BigInt(1000), Int("1000000000000000"), kTenth, 5 * kTenth, kOne, 10 * kOne};
  // Starting below zero lets the first output pass the strict growth check whatever non-negative
  // value it has.
  BigInt previous = -1;
  for (const BigInt& amountIn : inputs) {
    SCOPED_TRACE(amountIn.get_str());
    const auto out = curve.CalculateAmountOut(amountIn, kOne, kOne, 400);
    ASSERT_TRUE(out) << ErrorOf(out);
    EXPECT_LT(*out, amountIn);
    EXPECT_LT(*out, kOne);
    EXPECT_GT(*out, previous);
    previous = *out;
  }
  // A thousandth of the pool loses little more than the fee of 0.04 %.
  const BigInt small = Int("1000000000000000");
  const auto out = curve.CalculateAmountOut(small, kOne, kOne, 400);
  ASSERT_TRUE(out);
  // The bound allows a loss of 0.1 %: 0.04 % is the fee and the remaining 0.06 % covers price
  // movement and rounding.
  EXPECT_GE(*out, small * 9990 / 10000);
}

TEST(CurveMathTest, PriceImpactAndErrors) {
  const CurveMath curve;
  const auto impact = curve.CalculatePriceImpact(kTenth, kOne, kOne);
  ASSERT_TRUE(impact) << ErrorOf(impact);
  EXPECT_GT(*impact, 0.0);
  EXPECT_LE(*impact, 1.0);
  EXPECT_EQ(ErrorOf(curve.CalculatePriceImpact(nullptr, &kOne, &kOne)), "nil pointer encountered");
  EXPECT_EQ(ErrorOf(curve.CalculatePriceImpact(&kTenth, &kOne, nullptr)),
            "nil pointer encountered");
  // One argument is bad in each tuple. The plain numbers are wrapped in BigInt so that the three
  // tuples share one type, which the braced list needs.
  for (const auto& [a, b0, b1] :
       {std::tuple{BigInt(0), kOne, kOne}, std::tuple{kTenth, BigInt(-1), kOne},
        std::tuple{kTenth, kOne, BigInt(0)}}) {
    EXPECT_EQ(ErrorOf(curve.CalculateAmountOut(a, b0, b1, 400)), "invalid amounts");
    EXPECT_EQ(ErrorOf(curve.CalculatePriceImpact(a, b0, b1)), "invalid amounts");
  }
}

TEST(CurveMathTest, UnbalancedAndHugePools) {
  // want: digits; "<" for an output below balance1 whose digits are not fixed here; "!" for
  // the refusal of an invariant that did not converge in its 10 passes.
  struct Case {
    BigInt amountIn, balance0, balance1;
    std::string want;
  };
  // Refusal depends on the outcome, not on convergence alone. Balances 1 and 10^18 are marked as
  // not converging in the invariant test, yet the third row yields an output because the new
  // balance stays below balance1. The refused rows are those where it exceeds balance1, as the
  // checked end of the message says.
  const Case cases[] = {
      {1, 42, 1, "0"},  // y lands above balance1 by rounding: nothing comes out
      {1, kOne, kOne, "0"},
      {kOne, 1, kOne, "<"},
      {kOne, kOne, 1, "!"},
      {Pow2(4000), kOne, kOne, "<"},
      {kOne, Pow2(4000), kOne, "!"},
      {kOne, kOne, Pow2(4000), "!"},
      {Pow2(4000), Pow2(4000), Pow2(4000), "<"},
      {Pow2(200), Pow2(10), Pow2(300), "!"},
      {Pow2(5000), 1, Pow2(4000), "<"},
  };
  const CurveMath curve;
  const std::string refusal = "stable-swap invariant did not converge in 10 passes: ";
  for (const Case& c : cases) {
    // Bit lengths label the rows, since the numbers themselves can run to more than a thousand
    // digits.
    SCOPED_TRACE(std::to_string(platform::BitLength(c.amountIn)) + " " +
                 std::to_string(platform::BitLength(c.balance0)) + " " +
                 std::to_string(platform::BitLength(c.balance1)));
    const auto out = curve.CalculateAmountOut(c.amountIn, c.balance0, c.balance1, 400);
    if (c.want == "!") {
      const std::string message = ErrorOf(out);
      EXPECT_EQ(message.substr(0, refusal.size()), refusal);
      const std::string tail = " exceeds balance1 " + c.balance1.get_str();
      // Without this check a shorter message would wrap the unsigned subtraction below, and substr
      // would throw instead of reporting a failure. The digits between the fixed start and end are
      // not compared.
      ASSERT_GE(message.size(), tail.size());
      EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    } else if (c.want == "<") {
      ASSERT_TRUE(out) << ErrorOf(out);
      EXPECT_GT(*out, 0);
      EXPECT_LT(*out, c.balance1);
    } else {
      EXPECT_EQ(DigitsOf(out), c.want);
    }
  }
}

// ---------------------------------------------------------------- weighted and constant sum

TEST(BalancerMathTest, AmountOutFollowsThePrecisionRules) {
  const BalancerMath balancer;
  const auto out = balancer.CalculateAmountOut(kTenth, kOne, kOne, 1000);
  ASSERT_TRUE(out) << ErrorOf(out);
  // Exact rational arithmetic with an exact 0.9 gives two units less: the double fee factor
  // and the 64-bit precisions account for the difference.
  const mpq_class amountInWithFee = mpq_class(kTenth) * mpq_class(9, 10);
  // With equal reserves and an input of 0.09 after the fee this is 1 − 1 ÷ 1.09 = 0.0825688.
  // Nothing is rounded until the floor below.
  const mpq_class exact =
      mpq_class(kOne) * (1 - mpq_class(kOne) / (mpq_class(kOne) + amountInWithFee));
  const BigInt exactFloor = FloorDivRef(exact.get_num(), exact.get_den());
  // Equality with an offset of 2 ties the test to the current precisions: making the calculation
  // more exact would also fail it.
  EXPECT_EQ(*out, exactFloor + 2);
  EXPECT_EQ(out->get_str().substr(0, 8), "82568807");
  EXPECT_EQ(DigitsOf(balancer.CalculateAmountOut(kTenth, kOne, kOne, 0)), DigitsOf(out));
  EXPECT_EQ(DigitsOf(balancer.CalculateAmountOut(kTenth, kOne, kOne, 10000)), "0");
  EXPECT_EQ(ErrorOf(balancer.CalculateAmountOut(kTenth, kOne, kOne, 10001)),
            "fee 10001 exceeds 10000");
  EXPECT_EQ(ErrorOf(balancer.CalculateAmountOut(kTenth, 0, kOne, 10001)), "invalid amounts");
}

TEST(BalancerMathTest, PriceImpactAndErrors) {
  const BalancerMath balancer;
  const auto impact = balancer.CalculatePriceImpact(kTenth, kOne, kOne);
  ASSERT_TRUE(impact) << ErrorOf(impact);
  // The price keeps 1 ÷ (1.09 · 1.1) = 1 ÷ 1.199, a fall of 0.165972. The tolerance is half a unit
  // of the sixth decimal.
  EXPECT_NEAR(*impact, 0.165972, 5e-7);
  EXPECT_EQ(ErrorOf(balancer.CalculatePriceImpact(nullptr, &kOne, &kOne)),
            "nil pointer encountered");
  const BigInt zero = 0;
  EXPECT_EQ(ErrorOf(balancer.CalculatePriceImpact(&zero, &kOne, nullptr)),
            "nil pointer encountered");
  EXPECT_EQ(ErrorOf(balancer.CalculatePriceImpact(zero, kOne, kOne)), "invalid amounts");
}

TEST(ConstantSumMathTest, AmountOutAndImpact) {
  const ConstantSumMath constantSum;
  struct Case {
    std::string name;
    BigInt amountIn, reserveIn, reserveOut;
    std::uint32_t fee;
    std::string want;
  };
  // Output is the input less the fee, in ten-thousandths, whatever the reserves: 10 at fee 3000
  // gives 7. Taking the whole reserve is permitted, unlike in the product formula, and one unit
  // more is an error rather than a capped output.
  const Case cases[] = {
      {"fee 3000", kTenth, kOne, kOne, 3000, "70000000000000000"},
      {"default fee", kTenth, kOne, kOne, 0, "70000000000000000"},
      {"fee 30", kTenth, kOne, kOne, 30, "99700000000000000"},
      {"whole input as fee", kTenth, kOne, kOne, 10000, "0"},
      {"fee above the whole input", kTenth, kOne, kOne, 10001, "fee 10001 exceeds 10000"},
      {"zero reserve", kTenth, kOne, 0, 3000, "invalid amounts"},
      {"the whole reserve", 10 * kOne, kOne, 7 * kOne, 3000, "7000000000000000000"},
      {"more than the reserve", 10 * kOne, kOne, 7 * kOne - 1, 3000,
       "insufficient reserve: output 7000000000000000000 exceeds reserveOut 6999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = constantSum.CalculateAmountOut(c.amountIn, c.reserveIn, c.reserveOut, c.fee);
    EXPECT_EQ(out ? DigitsOf(out) : ErrorOf(out), c.want);
  }
  // A fixed exchange rate has no impact, even for an input far beyond the reserves, but the
  // arguments are still validated.
  EXPECT_EQ(*constantSum.CalculatePriceImpact(kTenth, kOne, kOne), 0.0);
  EXPECT_EQ(*constantSum.CalculatePriceImpact(Pow2(4000), BigInt(1), BigInt(1)), 0.0);
  EXPECT_EQ(ErrorOf(constantSum.CalculatePriceImpact(kTenth, kOne, BigInt(0))), "invalid amounts");
  EXPECT_EQ(ErrorOf(constantSum.CalculatePriceImpact(&kTenth, nullptr, &kOne)),
            "nil pointer encountered");
}

// ---------------------------------------------------------------- every calculator

// Boundary words, their neighbours and negatives, and numbers of thousands of bits: every
// call gives a value or an error; outputs that must stay within the pool do.
TEST(ExchangeMathTest, BoundaryAndHugeInputsGiveAValueOrAnError) {
  // The list starts with eight words and gains their negatives, so zero appears twice. Sixteen
  // words in three positions give 4096 triples, of which 7³ = 343 are entirely positive.
  std::vector<BigInt> words = {0, 1, 2, Pow2(63), Pow2(64) - 1, kOne, Pow2(96), Pow2(4096) + 1};
  const std::size_t positives = words.size();
  words.reserve(2 * positives);  // no reallocation while reading words[i]
  for (std::size_t i = 0; i < positives; ++i) words.emplace_back(-words[i]);
  const MathCalculator bundle = *NewMathCalculator();
  for (const BigInt& a : words) {
    for (const BigInt& r0 : words) {
      for (const BigInt& r1 : words) {
        // Four of the models must succeed exactly when the three inputs are positive. Curve and
        // constant sum are left out of that check, as they may also refuse positive inputs, for a
        // missing convergence or too small a reserve.
        const bool valid = a > 0 && r0 > 0 && r1 > 0;
        const auto v2 = bundle.uniswapV2->CalculateAmountOut(a, r0, r1, 3000);
        const auto curve = bundle.curve->CalculateAmountOut(a, r0, r1, 400);
        const auto balancer = bundle.balancer->CalculateAmountOut(a, r0, r1, 1000);
        const auto constantSum = bundle.constantSum->CalculateAmountOut(a, r0, r1, 3000);
        // For this and the next call the second and third words serve as square-root price and
        // liquidity, not reserves, so no upper bound by r1 is checked. The fee of 3000 means 0.3 %
        // here but 30 % in the product formula.
        const auto v3 = bundle.uniswapV3->CalculateAmountOut(a, r0, r1, 3000);
        const auto kyber = bundle.kyber->CalculateAmountOut(a, r0, r1, 1000);
        EXPECT_EQ(v2.has_value(), valid);
        EXPECT_EQ(v3.has_value(), valid);
        EXPECT_EQ(kyber.has_value(), valid);
        EXPECT_EQ(balancer.has_value(), valid);
        for (const auto* out : {&v2, &curve, &balancer}) {
          if (*out) {
            EXPECT_GE(**out, 0);
            EXPECT_LT(**out, r1);
          }
        }
        // Equality is permitted, because constant sum may pay out the entire reserve.
        if (constantSum) {
          EXPECT_LE(*constantSum, r1);
        }
        for (const auto& impact : {bundle.uniswapV2->CalculatePriceImpact(a, r0, r1),
                                   bundle.curve->CalculatePriceImpact(a, r0, r1),
                                   bundle.balancer->CalculatePriceImpact(a, r0, r1),
                                   bundle.constantSum->CalculatePriceImpact(a, r0, r1),
                                   bundle.uniswapV3->CalculatePriceImpact(a, r0, r1),
                                   bundle.kyber->CalculatePriceImpact(a, r0, r1)}) {
          // Positive inputs may still be refused here, for example when a square-root price of 1
          // falls under the price floor, so the sign is checked just for results that exist.
          if (impact) {
            EXPECT_GE(*impact, 0.0);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace arbmath::math
