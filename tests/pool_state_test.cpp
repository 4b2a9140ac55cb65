/*
 * Checks that a pool held by value can be turned into the record that the pricers read, and that a
 * Uniswap V2 pricer gives the expected amount from it. The state is then changed and converted
 * again to see how a missing reserve is reported.
 */
#include "pkg/math/pool_state.hpp"

#include <gtest/gtest.h>

#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using testing::ErrorOf;
using testing::Int;

// Dereferences the result unchecked, so the digits and decimals passed must be valid.
UniversalDecimal Amount(std::string_view digits, std::uint8_t decimals, std::string_view symbol) {
  return *NewUniversalDecimal(Int(digits), decimals, symbol);
}

// A pool described by value prices exactly as the same pool described with shared fields, and
// the fields it leaves out stay absent.
TEST(PoolStateTest, ConvertsToThePricersRecord) {
  PoolState state;
  state.Address = "0xpool";
  state.ExchangeType = "uniswap_v2";
  state.Token0 = TokenInfo{"0xweth", "WETH", 18};
  state.Token1 = TokenInfo{"0xusdc", "USDC", 6};
  state.Reserve0 = Amount("1000000000000000000", 18, "WETH");
  state.Reserve1 = Amount("2000000000", 6, "USDC");
  state.Fee = Amount("3", 3, "FEE");
  state.Weights = {Amount("5", 1, "W"), Amount("5", 1, "W")};

  const PoolData pool = state.ToPoolData();
  EXPECT_EQ(pool.Address, "0xpool");
  EXPECT_EQ(pool.Token1, state.Token1);
  ASSERT_NE(pool.Reserve1, nullptr);
  EXPECT_EQ(pool.Reserve1->Value(), Int("2000000000"));
  ASSERT_EQ(pool.Weights.size(), 2U);
  EXPECT_EQ(pool.Weights[1]->Symbol(), "W");
  EXPECT_EQ(pool.SqrtPriceX96, nullptr);
  EXPECT_EQ(pool.Liquidity, nullptr);
  EXPECT_EQ(pool.A, nullptr);
  EXPECT_EQ(pool.SwapFeeRate, nullptr);

  const auto pricer = NewUniswapV2Pricer(NewDecimalConverter());
  const UniversalDecimal in = Amount("100000000000000000", 18, "WETH");
  // The fee is 3 / 10^3, so 0.0997 WETH counts: 2000 · 0.0997 / 1.0997 = 181.3221787 USDC, cut to
  // 6 decimals.
  const auto out = pricer->CalculateAmountOut(in, *state.Share());
  ASSERT_TRUE(out) << ErrorOf(out);
  EXPECT_EQ(out->Value(), Int("181322178"));

  // The record is built anew after the reset, so it lacks the reserve.
  state.Reserve1.reset();
  EXPECT_EQ(ErrorOf(pricer->CalculateAmountOut(in, state.ToPoolData())),
            "pool 0xpool lacks reserve1");
}

}  // namespace
}  // namespace arbmath::math
