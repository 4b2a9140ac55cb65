/*
 * Tests the pricers, which put pool validation, token lookup and unit conversion around the plain
 * calculators, and the engine that picks a pricer by exchange type. Builder functions make a valid
 * pool of each kind, and a test then spoils or replaces the fields it cares about. Forward quotes
 * are compared with the calculator at the pool's own fee, and inverse quotes are fed back through
 * the forward direction to show that they are minimal. The remaining tests cover price impact,
 * spot price, minimum liquidity, error texts and the pricers that delegate to another one.
 */
#include "pkg/math/exchange_pricing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/math/exchange_math.hpp"

namespace arbmath::math {
namespace {

using platform::ParseBigInt;
using platform::ToString;

// Dereferences the parse result unchecked, so the text must be a valid integer; it is meant for
// literals in the tests.
BigInt Int(std::string_view digits) {
  return *ParseBigInt(digits);
}

// The digits are base units and `decimals` places the point: "3" with 3 decimals is 0.003. The
// shared pointer matches the pool fields, where null means that the pool lacks the value.
std::shared_ptr<const UniversalDecimal> Dec(std::string_view digits, std::uint8_t decimals,
                                            std::string_view symbol) {
  return std::make_shared<const UniversalDecimal>(
      *NewUniversalDecimal(Int(digits), decimals, symbol));
}

// Builds the same kind of number by value, for trade amounts passed straight to a pricer.
UniversalDecimal Amount(std::string_view digits, std::uint8_t decimals, std::string_view symbol) {
  return *NewUniversalDecimal(Int(digits), decimals, symbol);
}

// 1 WETH (18 decimals) against 2000 USDC (6 decimals), 0.3 % fee.
PoolData ReservePool(std::string_view exchange) {
  PoolData pool;
  pool.Address = "0xpool";
  pool.ExchangeType = std::string(exchange);
  pool.Token0 = TokenInfo{"0xweth", "WETH", 18};
  pool.Token1 = TokenInfo{"0xusdc", "USDC", 6};
  // Reserves are in base units at the decimals of their token, so 2000 USDC is 2000 · 10^6.
  // Validation compares these decimals with the token's.
  pool.Reserve0 = Dec("1000000000000000000", 18, "WETH");
  pool.Reserve1 = Dec("2000000000", 6, "USDC");
  // 0.003, which the pricer has to turn into the 30 ten-thousandths that the constant-product
  // calculator expects.
  pool.Fee = Dec("3", 3, "FEE");
  return pool;
}

// Price 1 in base units, liquidity 10^18, 0.3 % fee.
PoolData ConcentratedPool() {
  PoolData pool;
  pool.Address = "0xv3";
  pool.ExchangeType = "uniswap_v3";
  pool.Token0 = TokenInfo{"0xa", "AAA", 18};
  pool.Token1 = TokenInfo{"0xb", "BBB", 18};
  // 2^96 stands for a square-root price of 1, so amounts of both tokens are worth the same in base
  // units.
  pool.SqrtPriceX96 = std::make_shared<const BigInt>(BigInt(1) << 96);
  pool.Liquidity = std::make_shared<const BigInt>(Int("1000000000000000000"));
  // 3000 / 10^6 is 0.003 again, but this family counts fees in millionths.
  pool.Fee = Dec("3000", 6, "FEE");
  return pool;
}

// Two stable coins of 18 decimals, A = 100, 0.04 % fee.
PoolData StablePool(std::string_view balance0, std::string_view balance1) {
  PoolData pool;
  pool.Address = "0xcurve";
  pool.ExchangeType = "curve";
  pool.Token0 = TokenInfo{"0xd", "DAI", 18};
  pool.Token1 = TokenInfo{"0xu", "USDT", 18};
  pool.Reserve0 = Dec(balance0, 18, "DAI");
  pool.Reserve1 = Dec(balance1, 18, "USDT");
  pool.A = std::make_shared<const BigInt>(100);
  // 4 / 10^4 = 0.0004, or 400 millionths for the stable-swap calculator.
  pool.Fee = Dec("4", 4, "FEE");
  return pool;
}

PoolData WeightedPool() {
  PoolData pool = ReservePool("balancer");
  // The two halves are written with different decimals on purpose, so the check for equal weights
  // has to compare values and not raw digits.
  pool.Weights = {Dec("5", 1, "W"), Dec("50", 2, "W")};  // 0.5 and 0.50
  return pool;
}

// Returns null when the pricer is null or not a Pricer. Comparing the result with the shared
// converter therefore also checks the dynamic type registered under a key.
template <class Pricer>
const DecimalConverter* ConverterOf(const ExchangePricer* pricer) {
  if (const auto* p = dynamic_cast<const Pricer*>(pricer)) return p->Converter().get();
  return nullptr;
}

TEST(ExchangePricingEngineTest, RegistersEightDistinctPricersSharingOneConverter) {
  const auto engine = NewExchangePricingEngine();
  std::set<std::string> keys;
  // Collects addresses, so two keys that pointed at one object would make this set smaller than
  // the set of keys.
  std::set<const ExchangePricer*> objects;
  for (const auto& [key, pricer] : engine->Pricers()) {
    keys.insert(key);
    objects.insert(pricer.get());
  }
  EXPECT_EQ(keys, (std::set<std::string>{"uniswap_v3", "uniswap_v2", "sushiswap", "camelot",
                                         "balancer", "traderjoe", "ramses", "curve"}));
  EXPECT_EQ(objects.size(), 8U);
  EXPECT_EQ(engine->Pricer("kyber_elastic"), nullptr);
  // Keys are matched with their case: "Curve" is unknown although "curve" is registered.
  EXPECT_EQ(engine->Pricer("Curve"), nullptr);

  // These raw pointers are borrowed from the engine, which lives until the end of the test.
  const DecimalConverter* shared = engine->Converter().get();
  auto* v2 = engine->Pricer("uniswap_v2").get();
  auto* joe = engine->Pricer("traderjoe").get();
  auto* v3 = engine->Pricer("uniswap_v3").get();
  auto* ramses = engine->Pricer("ramses").get();
  // These two hold their converter inside a wrapped pricer, so they are cast to their own type to
  // reach Delegate() and do not go through ConverterOf.
  auto* sushi = dynamic_cast<SushiSwapPricer*>(engine->Pricer("sushiswap").get());
  auto* camelot = dynamic_cast<CamelotPricer*>(engine->Pricer("camelot").get());
  ASSERT_NE(sushi, nullptr);
  ASSERT_NE(camelot, nullptr);
  EXPECT_EQ(ConverterOf<UniswapV2Pricer>(v2), shared);
  EXPECT_EQ(ConverterOf<UniswapV2Pricer>(joe), shared);
  EXPECT_EQ(ConverterOf<UniswapV3Pricer>(v3), shared);
  EXPECT_EQ(ConverterOf<UniswapV3Pricer>(ramses), shared);
  EXPECT_EQ(ConverterOf<BalancerPricer>(engine->Pricer("balancer").get()), shared);
  EXPECT_EQ(ConverterOf<CurvePricer>(engine->Pricer("curve").get()), shared);
  EXPECT_EQ(sushi->Delegate()->Converter().get(), shared);
  EXPECT_EQ(camelot->Delegate()->Converter().get(), shared);
  // The wrapped pricers are objects of their own.
  EXPECT_NE(static_cast<ExchangePricer*>(sushi->Delegate().get()), v2);
  EXPECT_NE(static_cast<ExchangePricer*>(sushi->Delegate().get()), joe);
  EXPECT_NE(static_cast<ExchangePricer*>(camelot->Delegate().get()), v3);
  EXPECT_NE(static_cast<ExchangePricer*>(camelot->Delegate().get()), ramses);

  // The converter is shared within an engine but not between engines.
  EXPECT_NE(NewExchangePricingEngine()->Converter(), engine->Converter());
}

TEST(ExchangePricingEngineTest, SpotPriceGoesToThePricerOfThePool) {
  const auto engine = NewExchangePricingEngine();
  // The exchange type alone selects the pricer; the pool is otherwise the ordinary reserve pool,
  // so the price of 2000 is known.
  const auto price = engine->CalculateSpotPrice(ReservePool("traderjoe"));
  ASSERT_TRUE(price) << price.error().Message();
  EXPECT_EQ(ToString(price->Value()), "2000000000000000000000");  // 2000 USDC at 18 decimals
  EXPECT_EQ(price->Symbol(), "USDC");
  // An unregistered type gives an error that repeats the name as written, and not a fallback to
  // some other pricer.
  const auto unknown = engine->CalculateSpotPrice(ReservePool("Curve"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "no pricer for exchange type Curve");
}

TEST(PricerValidationTest, NamesWhatThePoolLacks) {
  auto dc = NewDecimalConverter();
  struct Case {
    std::string_view name;
    std::shared_ptr<ExchangePricer> pricer;
    PoolData pool;
    // Doubles as the switch between the two kinds of row: a non-empty text is the exact message
    // expected from three different calls.
    std::string_view err;  // empty: valid
  };
  std::vector<Case> cases;
  auto v2 = NewUniswapV2Pricer(dc);
  // Takes the pool by value, so a row keeps its own copy and `p` can be changed further for the
  // next one. Several rows below rely on changes made for the row before them.
  auto add = [&](std::string_view name, std::shared_ptr<ExchangePricer> pricer, PoolData pool,
                 std::string_view err) {
    cases.push_back({name, std::move(pricer), std::move(pool), err});
  };
  PoolData p = ReservePool("uniswap_v2");
  add("complete", v2, p, "");
  p = ReservePool("uniswap_v2");
  p.Reserve0 = nullptr;
  add("no reserve0", v2, p, "pool 0xpool lacks reserve0");
  p = ReservePool("uniswap_v2");
  p.Reserve1 = Dec("0", 6, "USDC");
  add("empty reserve1", v2, p, "reserve1 of pool 0xpool must be positive");
  p = ReservePool("uniswap_v2");
  // The value is still 2000 USDC, but with 0 decimals its raw digits would be read as 2000 base
  // units, so a mismatch with the token's decimals is refused.
  p.Reserve1 = Dec("2000", 0, "USDC");
  add("reserve decimals", v2, p, "reserve1 of pool 0xpool has 0 decimals but token USDC has 6");
  p = ReservePool("uniswap_v2");
  p.Fee = nullptr;
  add("no fee", v2, p, "pool 0xpool lacks a fee");
  // `p` still has no Fee from the row above; that is what makes the pricer turn to this field.
  p.SwapFeeRate = Dec("25", 4, "FEE");  // read when Fee is absent: 25 ten-thousandths
  add("swap fee rate", v2, p, "");
  p = ReservePool("uniswap_v2");
  // The limits are exclusive on both sides: 0 and 1 are refused, as is a negative fee. This
  // differs from the calculators, where a fee of 0 selects a default and the whole input is
  // allowed.
  p.Fee = Dec("0", 3, "FEE");
  add("zero fee", v2, p, "fee 0 of pool 0xpool must be above 0 and below 1");
  p.Fee = Dec("1", 0, "FEE");
  add("whole fee", v2, p, "fee 1 of pool 0xpool must be above 0 and below 1");
  p.Fee = Dec("-3", 3, "FEE");
  add("negative fee", v2, p, "fee -0.003 of pool 0xpool must be above 0 and below 1");
  // 0.00025 is 2.5 ten-thousandths. The calculator takes a whole number, so the pricer reports the
  // fee and does not round it.
  p.Fee = Dec("25", 5, "FEE");
  add("fine fee", v2, p, "fee 0.00025 of pool 0xpool is not a whole number of ten-thousandths");
  p = ReservePool("uniswap_v2");
  // Tokens are looked up by symbol, so equal symbols would leave the direction of a trade open.
  p.Token1.Symbol = "WETH";
  add("same symbols", v2, p, "both tokens of pool 0xpool have the symbol WETH");
  p = ReservePool("uniswap_v2");
  p.Token0.Symbol.clear();
  add("no symbol", v2, p, "token0 of pool 0xpool has no symbol");
  p = ReservePool("uniswap_v2");
  p.Token1.Decimals = 19;
  add("decimals 19", v2, p, "token1 of pool 0xpool has 19 decimals, more than 18");

  auto v3 = NewUniswapV3Pricer(dc);
  add("v3 complete", v3, ConcentratedPool(), "");
  p = ConcentratedPool();
  p.SqrtPriceX96 = nullptr;
  add("v3 no price", v3, p, "pool 0xv3 lacks sqrtPriceX96");
  // 2^160 is the first value outside the range, which shows that the upper limit is exclusive.
  p.SqrtPriceX96 = std::make_shared<const BigInt>(BigInt(1) << 160);
  add("v3 price range", v3, p, "sqrtPriceX96 of pool 0xv3 must be above 0 and below 2^160");
  p = ConcentratedPool();
  p.Liquidity = nullptr;
  add("v3 no liquidity", v3, p, "pool 0xv3 lacks liquidity");
  p.Liquidity = std::make_shared<const BigInt>(0);
  add("v3 zero liquidity", v3, p, "liquidity of pool 0xv3 must be positive");
  p = ConcentratedPool();
  // 5 / 10^7 is half a millionth, the counterpart of the fine fee above in this family's unit.
  p.Fee = Dec("5", 7, "FEE");
  add("v3 fine fee", v3, p, "fee 0.0000005 of pool 0xv3 is not a whole number of millionths");

  auto curve = NewCurvePricer(dc);
  add("curve complete", curve, StablePool("1000", "1000"), "");
  p = StablePool("1000", "1000");
  p.A = nullptr;
  add("curve no A", curve, p, "pool 0xcurve lacks the amplification coefficient A");
  // Zero lies just under the lowest allowed value of 1.
  p.A = std::make_shared<const BigInt>(0);
  add("curve A 0", curve, p, "A of pool 0xcurve must be from 1 to 1000000");

  auto balancer = NewBalancerPricer(dc);
  add("balancer complete", balancer, WeightedPool(), "");
  p = WeightedPool();
  p.Weights.pop_back();
  add("balancer one weight", balancer, p, "pool 0xpool lacks weights for both tokens");
  p = WeightedPool();
  // 0.5 against 0.8: the calculator behind this pricer has no weight arguments, so a pool with
  // unequal weights must be turned away.
  p.Weights[1] = Dec("8", 1, "W");
  add("balancer unequal", balancer, p, "weights of pool 0xpool must be positive and equal");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> got = c.pricer->ValidatePoolData(c.pool);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
    // Every operation refuses the pool with the same message.
    const auto out = c.pricer->CalculateAmountOut(
        Amount("1", 0, c.pool.Token0.Symbol.empty() ? "X" : c.pool.Token0.Symbol), c.pool);
    // The pool is validated before the token is looked up: in the row without a symbol the amount
    // is in "X", which the pool does not hold, yet the error is still the one about the pool.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), c.err);
    const auto spot = c.pricer->GetSpotPrice(c.pool);
    ASSERT_FALSE(spot);
    EXPECT_EQ(spot.error().Message(), c.err);
  }
}

TEST(UniswapV2PricerTest, AmountOutIsTheConstantProductCalculatorAtThePoolFee) {
  auto pricer = NewUniswapV2Pricer(NewDecimalConverter());
  const PoolData pool = ReservePool("uniswap_v2");
  const UniswapV2Math math;
  // 0.1 WETH in: the calculator with fee 30 ten-thousandths on the base units.
  const auto usdc = pricer->CalculateAmountOut(Amount("100000000000000000", 18, "WETH"), pool);
  ASSERT_TRUE(usdc) << usdc.error().Message();
  // Ties the pricer to the calculator on raw base units: 2·10^9 · 0.0997 / 1.0997 floors to
  // 181322178, or 181.322178 USDC.
  EXPECT_EQ(usdc->Value(),
            *math.CalculateAmountOut(Int("100000000000000000"), Int("1000000000000000000"),
                                     Int("2000000000"), 30));
  EXPECT_EQ(usdc->Decimals(), 6);
  EXPECT_EQ(usdc->Symbol(), "USDC");
  // The other way, with the amount given at other decimals: 100 USDC written with 8.
  const auto weth = pricer->CalculateAmountOut(Amount("10000000000", 8, "USDC"), pool);
  ASSERT_TRUE(weth) << weth.error().Message();
  EXPECT_EQ(weth->Value(), *math.CalculateAmountOut(Int("100000000"), Int("2000000000"),
                                                    Int("1000000000000000000"), 30));
  EXPECT_EQ(weth->Symbol(), "WETH");

  struct Case {
    UniversalDecimal amount;
    std::string_view err;
  };
  // The messages show amounts as decimals, not base units: -15 with 1 decimal reads -1.5.
  const Case errors[] = {
      {Amount("1", 0, "DAI"), "token DAI is not in pool 0xpool"},
      {Amount("0", 18, "WETH"), "amount 0 WETH must be positive"},
      {Amount("-15", 1, "USDC"), "amount -1.5 USDC must be positive"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.err);
    const auto got = pricer->CalculateAmountOut(c.amount, pool);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

// The answer x of CalculateAmountIn pays at least the target and x − 1 does not.
void ExpectSmallestInput(ExchangePricer& pricer, const PoolData& pool,
                         const UniversalDecimal& target) {
  // Names the target in the failure output, since one test calls this helper for many targets.
  SCOPED_TRACE(ToString(target.Value()) + " " + target.Symbol());
  const auto in = pricer.CalculateAmountIn(target, pool);
  // A fatal failure leaves this helper but not the calling test, which goes on with its next
  // target.
  ASSERT_TRUE(in) << in.error().Message();
  const auto out = pricer.CalculateAmountOut(*in, pool);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_GE(out->Value(), target.Value());
  // An input of 1 has no smaller positive neighbour; 0 would be refused as an amount, so there is
  // nothing to compare.
  if (in->Value() > 1) {
    const auto less = pricer.CalculateAmountOut(
        *NewUniversalDecimal(BigInt(in->Value() - 1), in->Decimals(), in->Symbol()), pool);
    ASSERT_TRUE(less) << less.error().Message();
    EXPECT_LT(less->Value(), target.Value());
  }
}

TEST(PricerAmountInTest, IsTheSmallestInputThatPaysTheOutput) {
  auto dc = NewDecimalConverter();
  auto v2 = NewUniswapV2Pricer(dc);
  const PoolData reserves = ReservePool("uniswap_v2");
  // The targets run from a single unit to one unit below the reserve of 2·10^9, where the needed
  // input becomes huge and a small error in the inverse would show.
  for (const char* usdc : {"1", "999", "1000000", "1999999999"}) {
    ExpectSmallestInput(*v2, reserves, Amount(usdc, 6, "USDC"));
  }
  for (const char* weth : {"1", "123456789", "500000000000000000", "999999999999999999"}) {
    ExpectSmallestInput(*v2, reserves, Amount(weth, 18, "WETH"));
  }
  auto v3 = NewUniswapV3Pricer(dc);
  PoolData concentrated = ConcentratedPool();
  // A square-root price of about 0.0244, so the token price is far from 1 and the two directions
  // round very differently. Both are tried for that reason.
  concentrated.SqrtPriceX96 = std::make_shared<const BigInt>(Int("1934906029863411021827382280"));
  // The largest target is 5000 times the liquidity of 10^18. It can still be paid, because the
  // formula ties the output to price and input and has no reserve as a cap.
  for (const char* target : {"1", "7", "1000000000000000000", "5000000000000000000000"}) {
    ExpectSmallestInput(*v3, concentrated, Amount(target, 18, "BBB"));
    ExpectSmallestInput(*v3, concentrated, Amount(target, 18, "AAA"));
  }
  auto curve = NewCurvePricer(dc);
  // Unequal balances make the two directions different problems. The largest target takes 700 of
  // the 800 USDT.
  const PoolData stable = StablePool("1000000000000000000000", "800000000000000000000");
  for (const char* target : {"1", "1000000000000000000", "700000000000000000000"}) {
    ExpectSmallestInput(*curve, stable, Amount(target, 18, "USDT"));
    ExpectSmallestInput(*curve, stable, Amount(target, 18, "DAI"));
  }
  auto balancer = NewBalancerPricer(dc);
  for (const char* target : {"1", "1000000", "1500000000"}) {
    ExpectSmallestInput(*balancer, WeightedPool(), Amount(target, 6, "USDC"));
  }

  // Against a plain scan of every input in a tiny pool.
  PoolData tiny = ReservePool("uniswap_v2");
  // Balances this small make rounding dominate, so several inputs share one output and an estimate
  // that is off by one unit would be noticed.
  tiny.Reserve0 = Dec("50", 18, "WETH");
  tiny.Reserve1 = Dec("40", 6, "USDC");
  const UniswapV2Math math;
  // Stops at 39 because the output stays below the reserve of 40; a target of 40 would keep the
  // scan below from ending.
  for (int target = 1; target < 40; ++target) {
    SCOPED_TRACE(target);
    // Restarted for each target so that the scan finds the true minimum. Target 1 needs 2 units,
    // since one unit pays 398800 / 509970 and floors to 0; target 39 needs 1956.
    BigInt smallest = 1;
    while (*math.CalculateAmountOut(smallest, 50, 40, 30) < target) ++smallest;
    const auto in = v2->CalculateAmountIn(Amount(std::to_string(target), 6, "USDC"), tiny);
    ASSERT_TRUE(in) << in.error().Message();
    EXPECT_EQ(in->Value(), smallest);
  }
}

TEST(PricerAmountInTest, AnOutputThePoolCannotPayIsAnError) {
  auto dc = NewDecimalConverter();
  struct Case {
    std::shared_ptr<ExchangePricer> pricer;
    PoolData pool;
    UniversalDecimal target;
    std::string_view err;
  };
  // Three ways to ask for too much: exactly the whole reserve, more than the reserve, and an
  // amount below the balance that the 0.04 % fee puts out of reach. The last cannot be caught by
  // comparing the target with the balance.
  const Case cases[] = {
      {NewUniswapV2Pricer(dc), ReservePool("uniswap_v2"), Amount("2000000000", 6, "USDC"),
       "pool 0xpool cannot pay out 2000000000 base units"},
      {NewBalancerPricer(dc), WeightedPool(), Amount("3000000000", 6, "USDC"),
       "pool 0xpool cannot pay out 3000000000 base units"},
      // Below the balance, but more than the stable pool pays before its fee.
      {NewCurvePricer(dc), StablePool("1000000000000000000000", "1000000000000000000000"),
       Amount("999999999999999999999", 18, "USDT"),
       "pool 0xcurve cannot pay out 999999999999999999999 base units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto got = c.pricer->CalculateAmountIn(c.target, c.pool);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

TEST(PricerPriceImpactTest, PercentWithFourDecimals) {
  auto dc = NewDecimalConverter();
  PoolData pool = ReservePool("uniswap_v2");
  // Sets the raw reserve to 10^18, equal to the other side, so the ratio in base units starts at
  // 1; the 6 decimals play no part in it.
  pool.Reserve1 = Dec("1000000000000000000", 6, "USDC");
  // Reserves 10^18 each, 10^17 in at 0.3 %: the ratio falls by 17.3328...%.
  const auto impact =
      NewUniswapV2Pricer(dc)->CalculatePriceImpact(Amount("100000000000000000", 18, "WETH"), pool);
  ASSERT_TRUE(impact) << impact.error().Message();
  // The ratio falls to 1 / (1.0997 · 1.1) = 0.826672, a loss of 17.3328 %, stored as 173328 with 4
  // decimals. The pool's own 0.3 % fee is used here; the calculator's default of 30 % would give a
  // much larger figure.
  EXPECT_EQ(ToString(impact->Value()), "173328");
  EXPECT_EQ(impact->Decimals(), 4);
  EXPECT_EQ(impact->Symbol(), "PERCENT");

  // The concentrated-liquidity measure: 10^17 against liquidity 10^18 moves price 1 to 1.21.
  const auto v3 = NewUniswapV3Pricer(dc)->CalculatePriceImpact(
      Amount("100000000000000000", 18, "AAA"), ConcentratedPool());
  ASSERT_TRUE(v3) << v3.error().Message();
  // 1.21 − 1 = 0.21 is 21 %, and with 4 decimals that reads 210000.
  EXPECT_EQ(ToString(v3->Value()), "210000");
}

TEST(PricerSpotPriceTest, OneWholeToken0InToken1) {
  auto dc = NewDecimalConverter();
  struct Case {
    std::string_view name;
    std::shared_ptr<ExchangePricer> pricer;
    PoolData pool;
    std::string_view want;  // value with 18 decimals
  };
  PoolData concentrated = ConcentratedPool();
  // One AAA is 10^18 base units and buys as many of BBB, which at 6 decimals is 10^12 whole
  // tokens; with 18 decimals in the result that gives 10^30.
  concentrated.Token1.Decimals = 6;  // price 1 in base units: 10^12 whole BBB per AAA
  const Case cases[] = {
      {"constant product", NewUniswapV2Pricer(dc), ReservePool("uniswap_v2"),
       "2000000000000000000000"},
      {"weighted", NewBalancerPricer(dc), WeightedPool(), "2000000000000000000000"},
      {"concentrated", NewUniswapV3Pricer(dc), ConcentratedPool(), "1000000000000000000"},
      {"concentrated decimals", NewUniswapV3Pricer(dc), concentrated,
       "1000000000000000000000000000000"},
      {"balanced stable", NewCurvePricer(dc), StablePool("1000000", "1000000"),
       "1000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto price = c.pricer->GetSpotPrice(c.pool);
    ASSERT_TRUE(price) << price.error().Message();
    EXPECT_EQ(ToString(price->Value()), c.want);
    EXPECT_EQ(price->Decimals(), 18);
    // The price is quoted in token1, so the result carries that symbol, and it has 18 decimals
    // even where token1 has 6.
    EXPECT_EQ(price->Symbol(), c.pool.Token1.Symbol);
  }
  // The scarcer coin of a stable pool is the dearer one, but by far less than the balances'
  // ratio.
  const auto skewed = NewCurvePricer(dc)->GetSpotPrice(StablePool("2000000", "1000000"));
  ASSERT_TRUE(skewed) << skewed.error().Message();
  EXPECT_LT(skewed->Value(), Int("1000000000000000000"));
  // The balances stand at 2 to 1, which a constant-product pool would price at 0.5. The
  // amplification of 100 holds the price above 0.9.
  EXPECT_GT(skewed->Value(), Int("900000000000000000"));
}

TEST(PricerMinimumLiquidityTest, TheThinnerSideByDecimalValue) {
  auto dc = NewDecimalConverter();
  const auto v2 = NewUniswapV2Pricer(dc)->GetMinimumLiquidity(ReservePool("uniswap_v2"));
  ASSERT_TRUE(v2) << v2.error().Message();
  // Raw base units would pick the other side, as 2·10^9 is far less than 10^18; the decimals have
  // to be applied before comparing. No prices are involved, so this is not a comparison of worth.
  EXPECT_EQ(v2->String(), "1 WETH");  // 1 WETH is less than 2000 USDC as a number of tokens
  // Virtual reserves of the active range: L·2^96 ÷ sqrtPrice and L·sqrtPrice ÷ 2^96.
  PoolData concentrated = ConcentratedPool();
  // The square-root price is 2, so the virtual reserves are 10^18 / 2 = 5·10^17 of AAA and 2·10^18
  // of BBB, and AAA is the thinner side.
  concentrated.SqrtPriceX96 = std::make_shared<const BigInt>(BigInt(1) << 97);  // price 4
  const auto v3 = NewUniswapV3Pricer(dc)->GetMinimumLiquidity(concentrated);
  ASSERT_TRUE(v3) << v3.error().Message();
  EXPECT_EQ(ToString(v3->Value()), "500000000000000000");
  EXPECT_EQ(v3->Symbol(), "AAA");
}

TEST(CurvePricerTest, AgreesWithTheStableSwapCalculatorAtItsAmplification) {
  auto pricer = NewCurvePricer(NewDecimalConverter());
  const CurveMath math;
  const PoolData pool = StablePool("1000000000000000000", "3000000000000000000");
  // From one unit to 50 times the DAI balance, so the agreement is tested for tiny trades as well
  // as for ones that nearly drain the other side.
  for (const char* in :
       {"1", "100000000000000000", "1000000000000000000", "50000000000000000000"}) {
    SCOPED_TRACE(in);
    const auto out = pricer->CalculateAmountOut(Amount(in, 18, "DAI"), pool);
    ASSERT_TRUE(out) << out.error().Message();
    // The calculator takes no amplification argument here, so the results match because the pool's
    // A is 100; 400 is the pool fee in millionths.
    EXPECT_EQ(out->Value(), *math.CalculateAmountOut(Int(in), Int("1000000000000000000"),
                                                     Int("3000000000000000000"), 400));
  }
  // A higher amplification keeps the rate nearer one to one.
  PoolData flatter = pool;
  // Replaces the pointer in a copy of the pool, so `pool` keeps its A of 100 for the comparison.
  flatter.A = std::make_shared<const BigInt>(2000);
  const auto atHundred = pricer->CalculateAmountOut(Amount("1000000000000000000", 18, "DAI"), pool);
  const auto atTwoThousand =
      pricer->CalculateAmountOut(Amount("1000000000000000000", 18, "DAI"), flatter);
  ASSERT_TRUE(atHundred && atTwoThousand);
  const BigInt one = Int("1000000000000000000");
  // Absolute distances, because the output for one DAI may lie on either side of one USDT in a
  // pool that holds three times as much USDT.
  EXPECT_LT(abs(atTwoThousand->Value() - one), abs(atHundred->Value() - one));
}

// A pool so unbalanced that its invariant does not converge in its 10 passes: the pricer
// refuses the trade as the calculator does, rather than paying out of an overstated pool.
TEST(CurvePricerTest, RefusesAnOutputOfAnUnconvergedInvariant) {
  const std::string big = "1" + std::string(54, '0');
  // 10^54 units on one side against 1000 on the other, and the trade adds another 10^51.
  const PoolData pool = StablePool(big, "1000");
  const auto out = NewCurvePricer(NewDecimalConverter())
                       ->CalculateAmountOut(Amount("1" + std::string(51, '0'), 18, "DAI"), pool);
  ASSERT_FALSE(out);
  // The solved balance of about 3.3·10^45 exceeds the 1000 units in the pool, so the output,
  // balance1 less that figure, would be negative. The overshoot is how the failed iteration is
  // noticed, since calculateD itself returns a value.
  EXPECT_EQ(out.error().Message(),
            "stable-swap invariant did not converge in 10 passes: balance after swap "
            "3310127254470733876420804121388244996645550838 exceeds balance1 1000");
}

TEST(BalancerPricerTest, AmountOutIsTheWeightedCalculatorAtThePoolFee) {
  const auto out =
      NewBalancerPricer(NewDecimalConverter())
          ->CalculateAmountOut(Amount("100000000000000000", 18, "WETH"), WeightedPool());
  ASSERT_TRUE(out) << out.error().Message();
  // 30 is the pool's 0.003 in ten-thousandths. Passing it matters, because the weighted calculator
  // would otherwise use its default of 1000, a fee of 10 %.
  EXPECT_EQ(out->Value(),
            *BalancerMath().CalculateAmountOut(Int("100000000000000000"),
                                               Int("1000000000000000000"), Int("2000000000"), 30));
}

TEST(DelegatingPricerTest, AnswersThroughTheWrappedPricer) {
  auto dc = NewDecimalConverter();
  auto sushi = NewSushiSwapPricer(dc);
  const PoolData pool = ReservePool("sushiswap");
  const UniversalDecimal in = Amount("100000000000000000", 18, "WETH");
  // Results are dereferenced directly, as the pool is valid. Wrapper and wrapped pricer get
  // identical arguments, so a difference could only come from the wrapper.
  EXPECT_EQ(sushi->CalculateAmountOut(in, pool)->Value(),
            sushi->Delegate()->CalculateAmountOut(in, pool)->Value());
  PoolData broken = pool;
  broken.Reserve0 = nullptr;
  // Validation is forwarded as well, with the message of the wrapped pricer unchanged.
  EXPECT_EQ(sushi->ValidatePoolData(broken).error().Message(), "pool 0xpool lacks reserve0");
  auto camelot = NewCamelotPricer(dc);
  // This wrapper holds a concentrated-liquidity pricer, so it needs the pool with a square-root
  // price and liquidity; a pool with reserves alone would be refused.
  EXPECT_EQ(camelot->GetSpotPrice(ConcentratedPool())->Value(),
            camelot->Delegate()->GetSpotPrice(ConcentratedPool())->Value());
}

}  // namespace
}  // namespace arbmath::math
