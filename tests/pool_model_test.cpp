#include "pkg/pools/pool_model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/stable_swap.hpp"

namespace arbmath::pools {
namespace {

using platform::BigInt;
using platform::ToBigInt;
using platform::ToDecimalString;

constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000ULL;
const U256 kE24 = U256(kE18) * 1'000'000;
const U256 kE30 = U256(kE18) * 1'000'000'000'000ULL;

// A family's state with what the checks need to know of it from outside the model: the share
// of an input its fee keeps (kept / whole), by input token an input small enough that the price
// barely moves, and the exact error of an output beyond what the pool pays from token 0 to token 1.
template <class Pool>
struct Fixture {
  std::string name;
  Pool pool;
  BigInt kept;
  BigInt whole;
  std::vector<U256> small;
  U256 beyond;
  std::string beyondError;
};

// The value, or a failure of the test that ends it (GoogleTest reports the exception).
template <class T>
T Value(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().Message());
  return *std::move(r);
}

// The output of an input, with 0 for an input the model refuses (as 0 is for some families).
template <PoolModel Pool>
U256 OutOrZero(const Pool& pool, std::size_t i, std::size_t j, const U256& amountIn) {
  const Result<U256> out = PoolModelOf<Pool>::AmountOut(pool, i, j, amountIn);
  return out ? *out : U256{};
}

template <PoolModel Pool>
void CheckDirection(const Fixture<Pool>& f, std::size_t i, std::size_t j) {
  using Model = PoolModelOf<Pool>;
  SCOPED_TRACE(fmt::format("{} from {} to {}", f.name, i, j));
  const Pool& pool = f.pool;
  const U256 x = f.small[i];
  const U256 out = Value(Model::AmountOut(pool, i, j, x));

  // The least input of an output: it covers the output, one unit less does not.
  for (const U256& wanted : {U256(1), out, Value(Model::AmountOut(pool, i, j, x * 1000))}) {
    const U256 least = Value(Model::LeastAmountIn(pool, i, j, wanted));
    EXPECT_GE(OutOrZero(pool, i, j, least), wanted) << ToDecimalString(wanted);
    EXPECT_LT(OutOrZero(pool, i, j, least - 1), wanted) << ToDecimalString(wanted);
  }
  EXPECT_EQ(Value(Model::LeastAmountIn(pool, i, j, U256{})), U256{});

  // The largest input pays its output, a larger one no more, and no output passes the bound.
  const Quote most = Value(Model::MaxAmountIn(pool, i, j));
  EXPECT_EQ(Value(Model::AmountOut(pool, i, j, most.amountIn)), most.amountOut);
  if (most.amountIn != U256::Max()) {
    const Result<U256> beyond = Model::AmountOut(pool, i, j, most.amountIn + 1);
    if (beyond) {
      EXPECT_EQ(*beyond, most.amountOut);
    }
  }
  EXPECT_GE(Value(Model::MaxAmountOut(pool, i, j)), most.amountOut);

  // The marginal rate includes the fee: a small input pays at most x·rate and within 10^-5 of
  // it, closer than any of these fees.
  const BigRational rate = Value(Model::MarginalRate(pool, i, j));
  const BigInt ideal = ToBigInt(x) * rate.numerator;
  const BigInt paid = ToBigInt(out) * rate.denominator;
  EXPECT_LE(paid, ideal);
  EXPECT_LE((ideal - paid) * 100000, ideal);

  // The spot price is the same rate at no fee.
  const Spot spot = Value(Model::SpotPrice(pool, i, j));
  EXPECT_EQ(rate.numerator * spot.price.denominator * f.whole,
            spot.price.numerator * f.kept * rate.denominator);
  EXPECT_GT(spot.reserve, 0);

  // A swap pays the quote, and its state quotes a lower rate and no more for the same input.
  const Swapped<Pool> swapped = Value(Model::Swap(pool, i, j, x));
  EXPECT_EQ(swapped.amountOut, out);
  const BigRational after = Value(Model::MarginalRate(swapped.after, i, j));
  EXPECT_LT(after.numerator * rate.denominator, rate.numerator * after.denominator);
  EXPECT_LE(Value(Model::AmountOut(swapped.after, i, j, x)), out);
  // The fee is the kept share's complement of what it is charged on, within a unit a step.
  const bool onInput = Model::kFeeSide == FeeSide::kInput;
  const BigInt charged = ToBigInt(onInput ? x : out + swapped.fee);
  const BigInt exact = charged * (f.whole - f.kept);
  const BigInt fee = ToBigInt(swapped.fee) * f.whole;
  EXPECT_LE(abs(fee - exact), f.whole * 2) << ToDecimalString(swapped.fee);
}

template <PoolModel Pool>
void CheckModel(const Fixture<Pool>& f) {
  using Model = PoolModelOf<Pool>;
  const std::size_t n = Model::TokenCount(f.pool);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) CheckDirection(f, i, j);
    }
  }
  SCOPED_TRACE(f.name);
  const Result<U256> none = Model::LeastAmountIn(f.pool, 0, 1, f.beyond);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), f.beyondError);
}

TEST(PoolModelTest, EveryFamilyAnswersInOneMeaning) {
  const auto pair = Value(ConstantProductPool::Make(kE24, 3 * kE24, 30));
  CheckModel(
      Fixture<ConstantProductPool>{"constant product",
                                   pair,
                                   9970,
                                   10000,
                                   {U256(kE18), U256(kE18)},
                                   3 * kE24,
                                   "amount out 3000000000000000000000000 must be below reserve out "
                                   "3000000000000000000000000"});

  // Price 1, liquidity 10^21 from tick -600 to 600: a largest input that the range bounds.
  const U256 liquidity = U256(kE18) * 1000;
  const auto concentrated =
      Value(ConcentratedPool::Make(U256(1) << 96, 0, liquidity, 3000, 60,
                                   {{-600, Int256::FromMagnitude(liquidity, false)},
                                    {600, Int256::FromMagnitude(liquidity, true)}}));
  const Quote down = Value(PoolModelOf<ConcentratedPool>::MaxAmountIn(concentrated, 0, 1));
  CheckModel(Fixture<ConcentratedPool>{"concentrated",
                                       concentrated,
                                       997000,
                                       1000000,
                                       {U256(kE18 / 1000), U256(kE18 / 1000)},
                                       down.amountOut + 1,
                                       "no input pays " + ToDecimalString(down.amountOut + 1)});

  // One 18-decimal coin and two 6-decimal ones, A = 200, fee 0.04 %.
  const std::vector<U256> balances = {U256(1'000'000) * kE18, 1'200'000ULL * 1'000'000,
                                      900'000ULL * 1'000'000};
  const auto stable = Value(StableSwapPool::Make(balances, {{U256(kE18), kE30, kE30}}, 20000,
                                                 4'000'000, StableSwapVariant::kPrecise));
  CheckModel(Fixture<StableSwapPool>{
      "stable swap",
      stable,
      platform::FromUint64(10'000'000'000ULL - 4'000'000),
      platform::FromUint64(10'000'000'000ULL),
      {U256(kE18), U256(1'000'000), U256(1'000'000)},
      balances[1],
      "amount out 1200000000000 must be below the balance 1200000000000 of coin 1"});
}

}  // namespace
}  // namespace arbmath::pools
