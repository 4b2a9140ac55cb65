/*
 * Checks swap outputs, path walks and price-movement verdicts against figures obtained another
 * way: ConstantProduct redoes the formula with reference division, and other wants are literals or
 * results of the single-pool calculators. Two builders fill path elements, one with reserves and
 * one with a square-root price and liquidity, and OneInchMath feeds each hop's output into the
 * next. Error texts are compared in full, so rewording a message breaks these tests just as a
 * changed digit does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pkg/math/dex_math.hpp"
#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using namespace testing;

// floor(a·f·out ÷ (in·10000 + a·f)) with f = 10000 − fee, evaluated independently.
BigInt ConstantProduct(const BigInt& a, const BigInt& in, const BigInt& out, long fee) {
  // The fee counts in ten-thousandths, so 3000 takes 30 %, and above 10000 this factor would turn
  // negative. The reserve is scaled up instead of the input being divided first, which leaves a
  // single rounding at the end.
  const BigInt adjusted = a * (10000 - fee);
  return FloorDivRef(adjusted * out, in * 10000 + adjusted);
}

// ---------------------------------------------------------------- Algebra and Integral

TEST(AlgebraIntegralTest, AmountOut) {
  // Taking 10^18 units as 1, these are 2000 · 0.095 ÷ 1.095 ≈ 173.5 and 2000 · 0.099 ÷ 1.099 ≈
  // 180.2. The digit checks test the helper itself, because the table takes its wants from it.
  const BigInt algebra = ConstantProduct(kTenth, kOne, kTwoThousand, 500);
  const BigInt integral = ConstantProduct(kTenth, kOne, kTwoThousand, 100);
  EXPECT_EQ(algebra.get_str().substr(0, 4), "1735");
  EXPECT_EQ(algebra.get_str().size(), 21U);
  EXPECT_EQ(integral.get_str().substr(0, 4), "1801");  // about 1.802 · 10^20
  struct Case {
    std::string name;
    BigInt amountIn, reserveIn, reserveOut;
    std::uint32_t fee;
    std::string wantAlgebra, wantIntegral;
  };
  // Fee 0 selects each model's default, 500 and 100, so the first row wants two different outputs
  // for one input. Fee 10000 is accepted and yields 0; 10001 is refused. The last row also carries
  // a bad fee, which shows that amounts are tested first.
  const Case cases[] = {
      {"algebra 500, integral 100", kTenth, kOne, kTwoThousand, 0, algebra.get_str(),
       integral.get_str()},
      {"whole input as fee", kTenth, kOne, kTwoThousand, 10000, "0", "0"},
      {"fee above the whole input", kTenth, kOne, kTwoThousand, 10001, "fee 10001 exceeds 10000",
       "fee 10001 exceeds 10000"},
      {"zero input", 0, kOne, kTwoThousand, 500, "invalid amounts", "invalid amounts"},
      {"negative reserve", kTenth, kOne, -kOne, 10001, "invalid amounts", "invalid amounts"},
  };
  const AlgebraV1Math algebraMath;
  const IntegralMath integralMath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a =
        algebraMath.CalculateAmountOutAlgebra(c.amountIn, c.reserveIn, c.reserveOut, c.fee);
    const auto i =
        integralMath.CalculateAmountOutIntegral(c.amountIn, c.reserveIn, c.reserveOut, c.fee);
    EXPECT_EQ(a ? DigitsOf(a) : ErrorOf(a), c.wantAlgebra);
    EXPECT_EQ(i ? DigitsOf(i) : ErrorOf(i), c.wantIntegral);
  }
  EXPECT_EQ(DigitsOf(algebraMath.CalculateAmountOutAlgebra(kTenth, kOne, kTwoThousand, 500)),
            algebra.get_str());
  EXPECT_EQ(DigitsOf(integralMath.CalculateAmountOutIntegral(kTenth, kOne, kTwoThousand, 100)),
            integral.get_str());
}

TEST(AlgebraIntegralTest, AlgebraPriceImpact) {
  const AlgebraV1Math algebra;
  // The reserve out shrinks to 1 ÷ 1.095 of itself and the reserve in grows to 1.1, fee included,
  // so the price keeps 1 ÷ 1.2045 and falls by 0.16978. The match is exact: a change of rounding
  // in the last bit fails.
  EXPECT_EQ(*algebra.CalculatePriceImpactAlgebra(kTenth, kOne, kTwoThousand), 0.16977999169779992);
  EXPECT_EQ(ErrorOf(algebra.CalculatePriceImpactAlgebra(kTenth, 0, kTwoThousand)),
            "invalid amounts");
}

// ---------------------------------------------------------------- aggregator paths

PathElement ReserveHop(std::string protocol, const BigInt& in, const BigInt& out,
                       std::uint32_t fee) {
  // An absent optional differs from zero: a hop that needs the field reports that it lacks it,
  // while a zero is judged as a value.
  return PathElement{std::move(protocol), in, out, std::nullopt, std::nullopt, fee};
}

PathElement SqrtPriceHop(std::string protocol, const BigInt& sqrtPriceX96, const BigInt& liquidity,
                         std::uint32_t fee) {
  return PathElement{std::move(protocol), std::nullopt, std::nullopt, sqrtPriceX96, liquidity, fee};
}

TEST(OneInchMathTest, WalksThePath) {
  const OneInchMath oneInch;
  const PathElement first = ReserveHop("uniswap_v2", kOne, kHundred, 3000);
  const PathElement second = ReserveHop("uniswap_v2", kHundred, kOne, 3000);
  // 0.1 becomes 6.542, and on the way back 4.579 ÷ 104.579 ≈ 0.0438. The second figure starts from
  // the first hop's floored integer, because the walk passes on whole units.
  const BigInt afterFirst = Int("6542056074766355140");
  const BigInt afterSecond = ConstantProduct(afterFirst, kHundred, kOne, 3000);
  EXPECT_EQ(afterSecond.get_str().substr(0, 4), "4378");  // about 4.379 · 10^16
  EXPECT_EQ(afterSecond.get_str().size(), 17U);

  struct Case {
    std::string name;
    std::vector<PathElement> path;
    std::string want;
  };
  // An empty path hands the input back. Fee 0 in the square-root hops must turn into 3000 for
  // uniswap_v3 and 1000 for both kyber names. The last row holds a zero price and a negative
  // liquidity, which a reserve hop must not validate.
  const Case cases[] = {
      {"empty path", {}, kTenth.get_str()},
      {"one hop", {first}, afterFirst.get_str()},
      {"two hops", {first, second}, afterSecond.get_str()},
      {"curve hop",
       {ReserveHop("curve", kOne, kOne, 400)},
       DigitsOf(CurveMath{}.CalculateAmountOut(kTenth, kOne, kOne, 400))},
      {"uniswap_v3 hop",
       {SqrtPriceHop("uniswap_v3", kQ96, kOne, 0)},
       DigitsOf(UniswapV3Math{}.CalculateAmountOut(kTenth, kQ96, kOne, 3000))},
      {"kyber_classic hop",
       {SqrtPriceHop("kyber_classic", kQ96, kOne, 0)},
       DigitsOf(KyberMath{}.CalculateAmountOut(kTenth, kQ96, kOne, 1000))},
      {"kyber_elastic hop",
       {SqrtPriceHop("kyber_elastic", kQ96, kOne, 0)},
       DigitsOf(KyberMath{}.CalculateAmountOut(kTenth, kQ96, kOne, 1000))},
      {"unused fields are ignored",
       {PathElement{"uniswap_v2", kOne, kHundred, BigInt(0), BigInt(-1), 3000}},
       afterFirst.get_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DigitsOf(oneInch.CalculateAmountOutOneInch(kTenth, c.path)), c.want);
  }
}

TEST(OneInchMathTest, Errors) {
  const OneInchMath oneInch;
  const PathElement good = ReserveHop("uniswap_v2", kOne, kHundred, 3000);
  struct Case {
    std::string name;
    BigInt amountIn;
    std::vector<PathElement> path;
    std::string want;
  };
  // The input is checked before the path, so -1 fails even without hops. Names must match exactly,
  // including case and blanks. A fee of 10000 makes the first hop yield 0, which the second then
  // rejects as its own input. Hop numbers in messages count from 0, and reserves do not stand in
  // for a missing square-root price.
  const Case cases[] = {
      {"zero input", 0, {good}, "invalid amountIn"},
      {"negative input on an empty path", -1, {}, "invalid amountIn"},
      {"sushiswap hop",
       kTenth,
       {ReserveHop("sushiswap", kOne, kHundred, 3000)},
       "unsupported protocol: sushiswap"},
      {"capital letter",
       kTenth,
       {ReserveHop("Uniswap_v2", kOne, kHundred, 3000)},
       "unsupported protocol: Uniswap_v2"},
      {"trailing blank",
       kTenth,
       {ReserveHop("curve ", kOne, kHundred, 3000)},
       "unsupported protocol: curve "},
      {"empty name", kTenth, {ReserveHop("", kOne, kHundred, 3000)}, "unsupported protocol: "},
      {"unknown after a good hop",
       kTenth,
       {good, ReserveHop("balancer", kOne, kOne, 0)},
       "unsupported protocol: balancer"},
      {"zero liquidity",
       kTenth,
       {SqrtPriceHop("uniswap_v3", kQ96, BigInt(0), 3000)},
       "invalid parameters"},
      {"a zero output fails the next hop",
       kTenth,
       {ReserveHop("uniswap_v2", kOne, kHundred, 10000), good},
       "invalid amounts: amountIn=0, reserveIn=1000000000000000000, "
       "reserveOut=100000000000000000000"},
      {"fee above the hop's whole input",
       kTenth,
       {SqrtPriceHop("kyber_elastic", kQ96, kOne, 1000001)},
       "fee 1000001 exceeds 1000000"},
      {"missing reserve",
       kTenth,
       {good, PathElement{"curve", kOne, std::nullopt, std::nullopt, std::nullopt, 0}},
       "hop 1 (curve) lacks ReserveOut"},
      {"missing square-root price",
       kTenth,
       {PathElement{"uniswap_v3", kOne, kOne, std::nullopt, kOne, 0}},
       "hop 0 (uniswap_v3) lacks SqrtPriceX96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(oneInch.CalculateAmountOutOneInch(c.amountIn, c.path)), c.want);
  }
}

// ---------------------------------------------------------------- price movement

TEST(WillSwapMovePriceTest, ImpactAndThreshold) {
  // At fee 3000 the reserve out shrinks to 1 ÷ 1.7 and the reserve in doubles, which leaves 1 ÷
  // 3.4 of the price, a fall of 0.70588. The swap of 0.01 leaves 1 ÷ (1.007 · 1.01), a fall of
  // 0.01678.
  const auto large = WillSwapMovePrice(kOne, kOne, kTwoThousand, 0.01);
  ASSERT_TRUE(large) << ErrorOf(large);
  EXPECT_EQ(large->impact, 0.7058823529411765);
  EXPECT_TRUE(large->movesPrice);
  const auto small = WillSwapMovePrice(Int("10000000000000000"), kOne, kTwoThousand, 0.1);
  ASSERT_TRUE(small) << ErrorOf(small);
  EXPECT_EQ(small->impact, 0.016783505560089278);
  EXPECT_FALSE(small->movesPrice);
  // An impact equal to the threshold moves the price; a NaN threshold never does.
  EXPECT_TRUE(WillSwapMovePrice(kOne, kOne, kTwoThousand, 0.7058823529411765)->movesPrice);
  // This threshold is the next double above the impact, so together with the check before it the
  // comparison is pinned as greater-or-equal.
  EXPECT_FALSE(WillSwapMovePrice(kOne, kOne, kTwoThousand, std::nextafter(0.7058823529411765, 1.0))
                   ->movesPrice);
  EXPECT_FALSE(WillSwapMovePrice(kOne, kOne, kTwoThousand, std::numeric_limits<double>::quiet_NaN())
                   ->movesPrice);
  EXPECT_EQ(ErrorOf(WillSwapMovePrice(0, kOne, kTwoThousand, 0.01)), "invalid parameters");
  EXPECT_EQ(ErrorOf(WillSwapMovePrice(kOne, 0, kTwoThousand, 0.01)), "invalid parameters");
  EXPECT_EQ(ErrorOf(WillSwapMovePrice(kOne, kOne, -kOne, 0.01)), "invalid parameters");
}

TEST(WillLiquidityMovePriceTest, ImpactAndErrors) {
  const auto balanced =
      WillLiquidityMovePrice(kTenth, Int("200000000000000000000"), kOne, kTwoThousand, 0.01);
  ASSERT_TRUE(balanced) << ErrorOf(balanced);
  EXPECT_EQ(balanced->impact, 0.0);
  EXPECT_FALSE(balanced->movesPrice);
  // Half of reserve0 removed: the price doubles.
  const auto halved =
      WillLiquidityMovePrice(Int("-500000000000000000"), 0, kOne, kTwoThousand, 0.01);
  // A negative amount removes liquidity: 2000 ÷ 0.5 = 4000 against 2000 before is a relative
  // change of 1.
  ASSERT_TRUE(halved) << ErrorOf(halved);
  EXPECT_EQ(halved->impact, 1.0);
  EXPECT_TRUE(halved->movesPrice);

  struct Case {
    std::string name;
    BigInt amount0, amount1, reserve0, reserve1;
    std::string want;
  };
  // Emptying a reserve exactly and overdrawing it by one unit give different messages. Adding to
  // reserve0 does not excuse overdrawing reserve1.
  const Case cases[] = {
      {"the whole reserve0", -kOne, 0, kOne, kTwoThousand,
       "liquidity change would result in negative reserves"},
      {"the whole reserve1", 0, -kTwoThousand, kOne, kTwoThousand,
       "liquidity change would result in negative reserves"},
      {"more than reserve0", -kOne - 1, 0, kOne, kTwoThousand,
       "removing more liquidity than available"},
      {"more than reserve1", kOne, -kTwoThousand - 1, kOne, kTwoThousand,
       "removing more liquidity than available"},
      {"reserves are tested first", -kOne - 1, 0, kOne, 0, "invalid reserves"},
      {"negative reserve0", 0, 0, -1, kTwoThousand, "invalid reserves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(WillLiquidityMovePrice(c.amount0, c.amount1, c.reserve0, c.reserve1, 0.01)),
              c.want);
  }
}

TEST(WillLiquidityMovePriceTest, KeptRatioGivesZeroAtEqualPrecision) {
  // The same ratio before and after is an impact of exactly 0 when both quotients are
  // rounded at the same precision: here 200 bits before and after.
  const BigInt r0 = Pow2(199) + 12345;
  // The second amount is three times the floored r0 / 10, since r1 / 10 could be up to 2 larger
  // and spoil the exact ratio of 3. Both reserves grow by a tenth without gaining a bit, r0
  // staying at 200 and r1 at 201.
  const BigInt r1 = 3 * r0;
  const auto moved = WillLiquidityMovePrice(r0 / 10, 3 * (r0 / 10), r0, r1, 0.0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->impact, 0.0);
  EXPECT_TRUE(moved->movesPrice);  // 0 ≥ 0
}

}  // namespace
}  // namespace arbmath::math
