#include "pkg/math/price_impact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using testing::ErrorOf;
using testing::Int;

const BigInt kOne = Int("1000000000000000000");
const BigInt kTenth = Int("100000000000000000");
const BigInt kTwoThousand = Int("2000000000000000000000");
const BigInt kQ96 = Int("79228162514264337593543950336");

TEST(PriceImpactCalculatorTest, DispatchesEveryProtocol) {
  const auto calculator = NewPriceImpactCalculator();
  ASSERT_NE(calculator, nullptr);
  struct Case {
    std::string_view protocol;
    bool sqrtPriceFamily;
    double want;
  };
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
    ASSERT_TRUE(impact) << ErrorOf(impact);
    EXPECT_EQ(*impact, c.want);
    // The integers that a family reads must be present.
    const auto missing =
        c.sqrtPriceFamily
            ? calculator->CalculatePriceImpact(c.protocol, &kTenth, &kOne, &kTwoThousand, &kQ96,
                                               nullptr)
            : calculator->CalculatePriceImpact(c.protocol, &kTenth, &kOne, nullptr, &kQ96, &kOne);
    EXPECT_EQ(ErrorOf(missing), "nil pointer encountered");
  }
  // The curve and weighted rows are not the constant-product impact.
  EXPECT_NE(cases[5].want, 0.1503823279524214);
  EXPECT_NE(cases[6].want, 0.1503823279524214);
}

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
    EXPECT_EQ(ErrorOf(calculator->CalculatePriceImpact(c.protocol, &zero, &kOne, &kTwoThousand,
                                                       &kQ96, &kOne)),
              c.want);
  }
  const BigInt tiny = 1;
  EXPECT_EQ(ErrorOf(calculator->CalculatePriceImpact("camelot_v3", &kTenth, nullptr, nullptr, &tiny,
                                                     &kOne)),
            "price too small for reliable calculation");
}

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
  EXPECT_EQ(ErrorOf(calculator->CalculatePriceMovementThreshold("balancer", &kTenth, nullptr, &kOne,
                                                                nullptr, nullptr, 0.01)),
            "nil pointer encountered");
}

}  // namespace
}  // namespace arbmath::math
