/*
 * Checks that a protocol name leads to the right family of formulas, for the price impact and for
 * the output amount, and that errors come back with their exact text. Families read either the two
 * reserves or the square root price and liquidity, so the tests pass one set and leave the other
 * absent. Expected values are fixed doubles or direct calls to a family's own calculator, which
 * makes those rows a test of the dispatch alone. The pointer forms are tested first, and the value
 * forms are then compared with them.
 */
#include "pkg/math/price_impact.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/math/dex_math.hpp"
#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using namespace testing;

// Each protocol is asked twice: once with just the integers its family reads, once with one of
// these missing.
TEST(PriceImpactCalculatorTest, DispatchesEveryProtocol) {
  const auto calculator = NewPriceImpactCalculator();
  ASSERT_NE(calculator, nullptr);
  struct Case {
    std::string_view protocol;
    // Selects the argument set: true passes the square root price and liquidity, false the
    // reserves. Both kyber names belong to the first kind.
    bool sqrtPriceFamily;
    double want;
  };
  // The checks after the loop pick the curve and balancer rows by position, 5 and 6, so a row
  // inserted above them shifts those indices. The 0.21 rows agree with 1.1² - 1: the square root
  // price is 1 (kQ96 is 2^96) and the input is a tenth of the liquidity.
  const Case cases[] = {
      {"uniswap_v2", false, 0.1503823279524214},
      {"sushiswap", false, 0.1503823279524214},
      {"oneinch", false, 0.1503823279524214},
      {"algebra_v1", false, 0.16977999169779992},
      {"integral", false, 0.1728017205724212},
      {"curve", false, *CurveMath{}.CalculatePriceImpact(kTenth, kOne, kTwoThousand)},
      {"balancer", false, *BalancerMath{}.CalculatePriceImpact(kTenth, kOne, kTwoThousand)},
      {"constant_sum", false, 0.0},
      {"uniswap_v3", true, 0.21},
      {"camelot_v3", true, 0.21},
      {"kyber_elastic", true, 0.21},
      {"kyber_classic", true, 0.21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Each family receives only the integers it reads; the others are absent.
    const auto impact =
        c.sqrtPriceFamily
            ? calculator->CalculatePriceImpact(c.protocol, &kTenth, nullptr, nullptr, &kQ96, &kOne)
            : calculator->CalculatePriceImpact(c.protocol, &kTenth, &kOne, &kTwoThousand, nullptr,
                                               nullptr);
    // Stops the test here on an error, since the next line reads the value.
    ASSERT_TRUE(impact) << ErrorOf(impact);
    // Exact equality of doubles: even a change in the order of the floating-point operations may
    // show up here.
    EXPECT_EQ(*impact, c.want);
    // The integers that a family reads must be present.
    const auto missing =
        c.sqrtPriceFamily
            ? calculator->CalculatePriceImpact(c.protocol, &kTenth, &kOne, &kTwoThousand, &kQ96,
                                               nullptr)
            : calculator->CalculatePriceImpact(c.protocol, &kTenth, &kOne, nullptr, &kQ96, &kOne);
    // The other family's integers are present in this call, so they must not stand in for the
    // missing one. Even constant_sum, whose impact is 0, requires reserveOut.
    EXPECT_EQ(ErrorOf(missing), "nil pointer encountered");
  }
  // The curve and weighted rows are not the constant-product impact.
  EXPECT_NE(cases[5].want, 0.1503823279524214);
  EXPECT_NE(cases[6].want, 0.1503823279524214);
}

// A zero input is refused by each family in its own words: "invalid amounts" where reserves are
// read, "invalid parameters" where the square root price is. The dispatcher must not reword them.
TEST(PriceImpactCalculatorTest, FamilyErrorsPassUnchanged) {
  const auto calculator = NewPriceImpactCalculator();
  const BigInt zero = 0;
  struct Case {
    std::string_view protocol;
    std::string want;
  };
  const Case cases[] = {
      {"uniswap_v2", "invalid amounts"},       {"curve", "invalid amounts"},
      {"balancer", "invalid amounts"},         {"constant_sum", "invalid amounts"},
      {"algebra_v1", "invalid amounts"},       {"integral", "invalid amounts"},
      {"oneinch", "invalid amounts"},          {"uniswap_v3", "invalid parameters"},
      {"kyber_classic", "invalid parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // All five integers are present, so the missing pointer error cannot hide the one under test.
    EXPECT_EQ(ErrorOf(calculator->CalculatePriceImpact(c.protocol, &zero, &kOne, &kTwoThousand,
                                                       &kQ96, &kOne)),
              c.want);
  }
  // As a square root price scaled by 2^96, 1 means a price of 2^-192, far below what the family
  // accepts.
  const BigInt tiny = 1;
  EXPECT_EQ(ErrorOf(calculator->CalculatePriceImpact("camelot_v3", &kTenth, nullptr, nullptr, &tiny,
                                                     &kOne)),
            "price too small for reliable calculation");
}

// Near misses in case, spacing, length and spelling must all be refused, the empty name included.
// The message repeats the name as given, without trimming.
TEST(PriceImpactCalculatorTest, NamesMatchExactly) {
  const auto calculator = NewPriceImpactCalculator();
  for (const std::string_view protocol :
       {"Uniswap_v2", "UNISWAP_V2", "uniswap_v2 ", " uniswap_v2", "uniswap", "uniswap_v", "",
        "camelot", "kyber", "one_inch", "curve\n", "algebra"}) {
    SCOPED_TRACE(protocol);
    const auto impact =
        calculator->CalculatePriceImpact(protocol, &kTenth, &kOne, &kTwoThousand, &kQ96, &kOne);
    EXPECT_EQ(ErrorOf(impact), "unsupported protocol: " + std::string(protocol));
    const auto movement = calculator->CalculatePriceMovementThreshold(
        protocol, &kTenth, &kOne, &kTwoThousand, &kQ96, &kOne, 0.01);
    EXPECT_EQ(ErrorOf(movement), "unsupported protocol: " + std::string(protocol));
  }
}

// The price counts as moved when impact >= threshold, so an equal threshold is true and the next
// double above it is false. NaN must give false, which a test written as !(impact < threshold)
// would get wrong.
TEST(PriceImpactCalculatorTest, MovementThreshold) {
  const auto calculator = NewPriceImpactCalculator();
  struct Case {
    double threshold;
    bool moves;
  };
  const Case cases[] = {
      {0.01, true},
      {0.1503823279524214, true},  // equal to the impact
      {std::nextafter(0.1503823279524214, 1.0), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    const auto movement = calculator->CalculatePriceMovementThreshold(
        "uniswap_v2", &kTenth, &kOne, &kTwoThousand, nullptr, nullptr, c.threshold);
    ASSERT_TRUE(movement) << ErrorOf(movement);
    EXPECT_EQ(movement->impact, 0.1503823279524214);
    EXPECT_EQ(movement->movesPrice, c.moves);
  }
  // An error from the impact calculation passes through, and no movement is reported.
  EXPECT_EQ(ErrorOf(calculator->CalculatePriceMovementThreshold("balancer", &kTenth, nullptr, &kOne,
                                                                nullptr, nullptr, 0.01)),
            "nil pointer encountered");
}

// The value forms call the pointer forms: same values, same errors, absent optionals included.
TEST(PriceImpactCalculatorTest, ValueFormsMatchThePointerForms) {
  // Constructed directly and const, so the test also needs the calculation methods to be callable
  // on a const object.
  const PriceImpactCalculator calculator;
  const BigInt zero = 0;
  struct Case {
    std::string_view protocol;
    PoolAmounts amounts;
  };
  // Besides plain successes, the rows cover a missing integer for each kind of family, a zero
  // input and an unknown name.
  const Case cases[] = {
      {"uniswap_v2", {kTenth, kOne, kTwoThousand, {}, {}}},
      {"curve", {kTenth, kOne, kTwoThousand, {}, {}}},
      {"integral", {kTenth, kOne, kTwoThousand, {}, {}}},
      {"oneinch", {kTenth, kOne, kTwoThousand, {}, {}}},
      {"kyber_elastic", {kTenth, {}, {}, kQ96, kOne}},
      {"camelot_v3", {kTenth, {}, {}, kQ96, kOne}},
      {"balancer", {kTenth, kOne, {}, {}, {}}},                // lacks reserveOut
      {"uniswap_v3", {kTenth, kOne, kTwoThousand, kQ96, {}}},  // lacks liquidity
      {"algebra_v1", {zero, kOne, kTwoThousand, {}, {}}},
      {"uniswap", {kTenth, kOne, kTwoThousand, kQ96, kOne}},
  };
  // Takes the optional by reference because the pointer it returns leads into it; a copy would be
  // gone before the calculator reads it.
  const auto ptr = [](const std::optional<BigInt>& x) { return x ? &*x : nullptr; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    const PoolAmounts& a = c.amounts;
    const auto want =
        calculator.CalculatePriceImpact(c.protocol, &a.amountIn, ptr(a.reserveIn),
                                        ptr(a.reserveOut), ptr(a.sqrtPriceX96), ptr(a.liquidity));
    // The member and the free function are held to the same expected result.
    for (const auto& got :
         {calculator.CalculatePriceImpact(c.protocol, a), CalculatePriceImpact(c.protocol, a)}) {
      // ErrorOf gives a fixed marker for a value, so a success on one side and an error on the
      // other also fails here.
      EXPECT_EQ(ErrorOf(got), ErrorOf(want));
      if (want && got) {
        EXPECT_EQ(*got, *want);
      }
    }
    // The threshold 0.2 splits the rows: 0.1503823279524214 for uniswap_v2 stays below it, 0.21
    // for kyber_elastic reaches it.
    const auto movement = CalculatePriceMovementThreshold(c.protocol, a, 0.2);
    EXPECT_EQ(ErrorOf(movement), ErrorOf(want));
    if (want && movement) {
      EXPECT_EQ(movement->impact, *want);
      EXPECT_EQ(movement->movesPrice, *want >= 0.2);
    }
  }
}

TEST(CalculateAmountOutTest, DispatchesToTheFamilyCalculator) {
  const PoolAmounts reserves{kTenth, kOne, kTwoThousand, {}, {}};
  const PoolAmounts concentrated{kTenth, {}, {}, kQ96, kOne};
  // The oneinch calculator works on a path, so its row expects the result of a single uniswap_v2
  // hop with the same reserves and fee.
  const std::array<PathElement, 1> hop = {
      PathElement{"uniswap_v2", kOne, kTwoThousand, std::nullopt, std::nullopt, 25}};
  struct Case {
    std::string_view protocol;
    // A reference, so the two amount sets above must outlive the table.
    const PoolAmounts& amounts;
    Result<BigInt> want;
  };
  // The last rows pair a name with the other family's amounts. Here the error names the protocol
  // and the fields it needs, unlike the general pointer error of the impact functions.
  const Case cases[] = {
      {"sushiswap", reserves, UniswapV2Math{}.CalculateAmountOut(kTenth, kOne, kTwoThousand, 25)},
      {"curve", reserves, CurveMath{}.CalculateAmountOut(kTenth, kOne, kTwoThousand, 25)},
      {"balancer", reserves, BalancerMath{}.CalculateAmountOut(kTenth, kOne, kTwoThousand, 25)},
      {"constant_sum", reserves,
       ConstantSumMath{}.CalculateAmountOut(kTenth, kOne, kTwoThousand, 25)},
      {"algebra_v1", reserves,
       AlgebraV1Math{}.CalculateAmountOutAlgebra(kTenth, kOne, kTwoThousand, 25)},
      {"integral", reserves,
       IntegralMath{}.CalculateAmountOutIntegral(kTenth, kOne, kTwoThousand, 25)},
      {"oneinch", reserves, OneInchMath{}.CalculateAmountOutOneInch(kTenth, hop)},
      {"camelot_v3", concentrated, UniswapV3Math{}.CalculateAmountOut(kTenth, kQ96, kOne, 25)},
      {"kyber_classic", concentrated, KyberMath{}.CalculateAmountOut(kTenth, kQ96, kOne, 25)},
      {"camelot", reserves, Error("unsupported protocol: camelot")},
      {"uniswap_v3", reserves, Error("uniswap_v3 needs sqrtPriceX96 and liquidity")},
      {"curve", concentrated, Error("curve needs reserveIn and reserveOut")},
      {"oneinch", concentrated, Error("oneinch needs reserveIn and reserveOut")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Comparing text lets one check serve values and errors alike, and a mismatch prints the
    // digits or the message.
    EXPECT_EQ(testing::DigitsOf(CalculateAmountOut(c.protocol, c.amounts, 25)),
              testing::DigitsOf(c.want));
  }
  EXPECT_EQ(ErrorOf(CalculateAmountOut("uniswap_v2", reserves, 10001)), "fee 10001 exceeds 10000");
}

}  // namespace
}  // namespace arbmath::math
