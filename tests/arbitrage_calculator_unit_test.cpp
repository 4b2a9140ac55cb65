/*
 * Exercises the arbitrage calculator from construction through route, gas, profit, risk, the
 * profitability gate and ranking, with a scripted gas estimator supplying the answers. The fixture
 * holds that estimator, a calculator built on it, one pool and one input amount, and its Evaluate
 * runs a whole evaluation on them. Tests change the estimator's answers through the shared
 * pointer, or replace estimator and calculator together when the call records must start empty.
 * Expectations are exact integers, exact doubles and full error texts, so a change of rounding, of
 * operation order or of wording shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/math/arbitrage_calculator.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::math {
namespace {

using platform::ParseBigInt;
using platform::ToString;
using types::ArbitrageOpportunity;
using types::DecimalAmount;

// The parse result is dereferenced without a check, so the digits must form a valid integer.
// Malformed text goes through DecimalAmount instead, whose conversion reports an error.
BigInt Int(std::string_view digits) {
  return *ParseBigInt(digits);
}

// The digits are the raw integer, so the amount is worth digits / 10^decimals: "1000000000" with 9
// decimals is 1 GWEI. The arguments must be ones NewUniversalDecimal accepts, with at most 18
// decimals, a non-empty symbol and a value within its bound, because the result is dereferenced
// unchecked.
UniversalDecimal Amount(std::string_view digits, std::uint8_t decimals, std::string_view symbol) {
  return *NewUniversalDecimal(Int(digits), decimals, symbol);
}

// An estimator whose answers and failures a test sets, and which counts its calls.
class ScriptedEstimator final : public GasEstimator {
 public:
  Result<std::uint64_t> EstimateFlashSwapGas(PoolPath route) override {
    // Storing the size of each route records two things at once: the number of calls is the length
    // of the vector, and the entries tell what was handed over.
    flashRouteSizes.push_back(route.size());
    return flashGas;
  }
  Result<std::uint64_t> EstimateSwapGas(const ExchangeType& exchange,
                                        const std::shared_ptr<const PoolData>& pool) override {
    swapExchanges.push_back(exchange);
    // The raw pointer serves only for comparing identity later; it does not keep the pool alive.
    swapPools.push_back(pool.get());
    return swapGas;
  }
  Result<UniversalDecimal> GetCurrentGasPrice() override {
    ++priceCalls;
    // The call is counted before the comparison, so priceAnswers = 1 answers the first request and
    // fails the second. Storing an Error in gasPrice is the other way to fail, and it works from
    // the first request on.
    if (priceCalls > priceAnswers) return Error("gas oracle down");
    return gasPrice;
  }

  Result<std::uint64_t> swapGas = std::uint64_t{100000};
  Result<std::uint64_t> flashGas = std::uint64_t{50000};
  Result<UniversalDecimal> gasPrice = Amount("1000000000", 9, "GWEI");  // 1 GWEI
  int priceAnswers = std::numeric_limits<int>::max();  // calls answered before failing

  std::vector<std::size_t> flashRouteSizes;
  std::vector<ExchangeType> swapExchanges;
  std::vector<const PoolData*> swapPools;
  int priceCalls = 0;
};

// Both tokens have 18 decimals, and their symbols follow the position in the pool, not the
// address. Two pools can thus share the symbols TOKEN0 and TOKEN1 while holding quite different
// tokens, which the path tests rely on.
std::shared_ptr<PoolData> Pool(std::string_view address, std::string_view token0,
                               std::string_view token1) {
  auto pool = std::make_shared<PoolData>();
  pool->Address = std::string(address);
  pool->ExchangeType = "uniswap_v2";
  pool->Token0 = TokenInfo{std::string(token0), "TOKEN0", 18};
  pool->Token1 = TokenInfo{std::string(token1), "TOKEN1", 18};
  return pool;
}

// The error messages of a chain, outermost first.
std::vector<std::string> Chain(const Error& error) {
  std::vector<std::string> messages;
  // Unwrap returns null at the innermost error, which ends the walk. The messages are copied into
  // the vector, so the list outlives the error it was taken from.
  for (const Error* e = &error; e != nullptr; e = e->Unwrap()) messages.push_back(e->Message());
  return messages;
}

// GoogleTest builds a new fixture object for each test, so changes to these members do not carry
// over. The declaration order matters: members are initialised from top to bottom, and calculator_
// takes estimator_. Assigning a new estimator_ later does not reach the existing calculator, which
// keeps the old one, so tests that do this also rebuild calculator_.
class CalculatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedEstimator> estimator_ = std::make_shared<ScriptedEstimator>();
  std::shared_ptr<ArbitrageCalculator> calculator_ = NewArbitrageCalculator(estimator_);
  std::shared_ptr<PoolData> pool_ = Pool("0xpool", "0x0", "0x1");
  UniversalDecimal input_ = Amount("1000000000000000", 18, "TOKEN0");

  // The token pair is that of pool_ whatever the path holds, so a path that does not start with a
  // pool containing address "0x0" fails. The path is taken by value so that a braced list of pools
  // can be passed directly.
  Result<ArbitrageOpportunity> Evaluate(std::vector<std::shared_ptr<const PoolData>> path,
                                        const UniversalDecimal& amount) {
    return calculator_->CalculateArbitrageOpportunity(path, amount, pool_->Token0, pool_->Token1);
  }
};

// ------------------------------------------------------------------ construction and records

TEST_F(CalculatorTest, ThresholdsAndPartsOfANewCalculator) {
  struct Case {
    const UniversalDecimal& got;
    std::string_view value;
    int decimals;
    std::string_view symbol;
  };
  // Scaled by their decimals, the limits are 0.01 ETH of profit, 0.02 of price impact, 0.01 of
  // slippage and 50 GWEI. The two PERCENT figures are fractions here: 200 / 10^4 = 0.02, which is
  // two percent.
  const Case cases[] = {
      {calculator_->MinProfitThreshold(), "10000000000000000", 18, "ETH"},
      {calculator_->MaxPriceImpact(), "200", 4, "PERCENT"},
      {calculator_->MaxSlippage(), "100", 4, "PERCENT"},
      {calculator_->MaxGasPriceGwei(), "50000000000", 9, "GWEI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToString(c.got.Value()), c.value);
    EXPECT_EQ(c.got.Decimals(), c.decimals);
    EXPECT_EQ(c.got.Symbol(), c.symbol);
  }
  EXPECT_EQ(calculator_->Estimator(), estimator_);
  const auto other = NewArbitrageCalculator(estimator_);
  // These comparisons are between pointers: calculators that share an estimator still have a
  // converter and a pricing engine of their own, and the engine holds a converter distinct from
  // its calculator's.
  EXPECT_NE(other->Converter(), calculator_->Converter());
  EXPECT_NE(other->PricingEngine(), calculator_->PricingEngine());
  EXPECT_NE(calculator_->PricingEngine()->Converter(), calculator_->Converter());
  EXPECT_EQ(calculator_->PricingEngine()->Pricers().size(), 8U);
}

// A null estimator is accepted at construction and shows only in the evaluation, when the first
// step of the route asks for its gas.
TEST_F(CalculatorTest, WithoutAnEstimatorAnEvaluationFails) {
  calculator_ = NewArbitrageCalculator(nullptr);
  const auto got = Evaluate({pool_}, input_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "error calculating execution route: error estimating gas for pool 0xpool: no gas "
            "estimator");
}

TEST(DecimalAmountTest, ConvertsBothWays) {
  const DecimalAmount amount = toDecimalAmount(Amount("9000000000000000", 18, "ETH"));
  EXPECT_EQ(amount, (DecimalAmount{"9000000000000000", 18, "ETH"}));
  EXPECT_EQ(toDecimalAmount(Amount("-5", 6, "USDC")).Value, "-5");
  // An absent amount becomes a default DecimalAmount. Converting such a value back fails with
  // "decimal amount empty", as the first row below shows.
  EXPECT_EQ(toDecimalAmount(nullptr), DecimalAmount{});

  struct Case {
    DecimalAmount dec;
    std::string want;  // value digits, or the error
    bool ok;
  };
  // The string has 62 digits and stands for 10^61 + 1, beyond what an amount may hold.
  const std::string tooLarge = "1" + std::string(60, '0') + "1";
  // The digits are read strictly: blanks and underscores are refused, while a leading plus is
  // accepted and dropped. The first row also has an empty symbol yet reports the empty value, so
  // the value is checked ahead of the symbol.
  const Case cases[] = {
      {{"", 0, ""}, "decimal amount empty", false},
      {{"12.5", 18, "ETH"}, "invalid decimal amount 12.5", false},
      {{" 1", 18, "ETH"}, "invalid decimal amount  1", false},
      {{"1 ", 18, "ETH"}, "invalid decimal amount 1 ", false},
      {{"abc", 18, "ETH"}, "invalid decimal amount abc", false},
      {{"1_000", 18, "ETH"}, "invalid decimal amount 1_000", false},
      {{"+7", 18, "ETH"}, "7", true},
      {{"-7", 18, "ETH"}, "-7", true},
      {{"7", 19, "ETH"}, "decimal places cannot exceed 18, got 19 for token ETH", false},
      {{"7", 18, ""}, "symbol cannot be empty", false},
      {{tooLarge, 18, "ETH"},
       "value " + tooLarge + " exceeds maximum safe value for token ETH",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dec.Value);
    const auto got = ArbitrageCalculator::decimalAmountToUniversal(c.dec);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ToString(got->Value()), c.want);
      EXPECT_EQ(got->Decimals(), c.dec.Decimals);
      EXPECT_EQ(got->Symbol(), c.dec.Symbol);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
      // A failed conversion is the innermost error, with nothing beneath it; the layers seen in
      // other tests are added by callers.
      EXPECT_EQ(got.error().Unwrap(), nullptr);
    }
  }
  // Thirty digits with a sign do not fit in 64 bits, so this round trip would break if the text
  // were converted through a machine integer.
  const UniversalDecimal original = Amount("-123456789012345678901234567890", 18, "WETH");
  const auto back = ArbitrageCalculator::decimalAmountToUniversal(toDecimalAmount(original));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Value(), original.Value());
  EXPECT_EQ(back->Decimals(), 18);
  EXPECT_EQ(back->Symbol(), "WETH");
}

// ------------------------------------------------------------------ the worked evaluation

TEST_F(CalculatorTest, OnePoolEvaluationFieldByField) {
  // The two clock readings enclose the call, so the time checks below need no assumption about how
  // long it takes.
  const auto before = std::chrono::system_clock::now();
  const auto got = Evaluate({pool_}, input_);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(got) << got.error().Message();
  const ArbitrageOpportunity& o = *got;

  EXPECT_EQ(o.ID, "");
  EXPECT_EQ(o.Path, std::vector<std::string>{"0xpool"});
  EXPECT_EQ(o.Pools, std::vector<std::string>{"0xpool"});
  // The integers are the amounts' own objects.
  EXPECT_EQ(o.AmountIn.get(), &input_.Value());
  EXPECT_EQ(o.RequiredAmount.get(), &input_.Value());
  ASSERT_NE(o.Profit, nullptr);
  EXPECT_EQ(ToString(*o.Profit), "0");
  // Shared pointers are compared here, so the estimated profit must be the same object as the
  // gross profit, not an equal copy.
  EXPECT_EQ(o.EstimatedProfit, o.Profit);
  ASSERT_NE(o.NetProfit, nullptr);
  // The steps pass the input through unchanged, so the gross profit is 0 and the net profit is 0
  // less the gas cost of 10^23.
  EXPECT_EQ(ToString(*o.NetProfit), "-100000000000000000000000");
  ASSERT_NE(o.GasEstimate, nullptr);
  EXPECT_EQ(ToString(*o.GasEstimate), "100000000000000000000000");
  EXPECT_EQ(o.GasCost, nullptr);
  // The ratio -10^23 / 10^15 is -10^8, and times 100 it is -10^10 percent. The ProfitPercent
  // figure below says the same with 4 decimals: -10^14 / 10^4 = -10^10.
  EXPECT_EQ(o.ROI, -10000000000.0);
  EXPECT_EQ(o.Protocol, "multi");
  // A base of 500 plus 500 for the single "uniswap_v3" step.
  EXPECT_EQ(o.ExecutionTime, 1000);
  // The odd last digits are intended: the value is (0.5 - 0.4) + 0.1 in double arithmetic, taken
  // in that order. Regrouping the additions could change the last bit and fail this exact
  // comparison.
  EXPECT_EQ(o.Confidence, 0.19999999999999998);
  EXPECT_EQ(o.PriceImpact, 0.0);
  EXPECT_EQ(o.MaxSlippage, 0.01);
  // The input token has address "0x0", which parses to the zero address and therefore equals a
  // default Address.
  EXPECT_EQ(o.TokenIn, types::Address());
  EXPECT_EQ(o.TokenOut.Hex(), "0x0000000000000000000000000000000000000001");
  EXPECT_EQ(o.Urgency, 0);
  EXPECT_EQ(o.Risk, 0.95);
  EXPECT_FALSE(o.Profitable);

  // Timestamp holds whole seconds, so the readings are rounded down the same way. Against an
  // unrounded start, an evaluation within the same second would seem to lie before it.
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(o.Timestamp, seconds(before));
  EXPECT_LE(o.Timestamp, seconds(o.DetectedAt));
  EXPECT_GE(o.DetectedAt, before);
  EXPECT_LE(o.DetectedAt, after);
  EXPECT_GE(o.ExpiresAt - o.DetectedAt, std::chrono::seconds(300));
  // The upper limit leaves room for separate clock readings behind the two times: the span may
  // exceed 300 seconds, but by no more than the call took.
  EXPECT_LE(o.ExpiresAt - o.DetectedAt, std::chrono::seconds(300) + (after - before));

  // A fatal assertion is needed here, because the next line dereferences the optional.
  ASSERT_TRUE(o.Quantities.has_value());
  const types::OpportunityQuantities& q = *o.Quantities;
  EXPECT_EQ(q.AmountIn, (DecimalAmount{"1000000000000000", 18, "TOKEN0"}));
  EXPECT_EQ(q.AmountOut, (DecimalAmount{"1000000000000000", 18, "TOKEN0"}));
  EXPECT_EQ(q.GrossProfit, (DecimalAmount{"0", 18, "ETH"}));
  EXPECT_EQ(q.NetProfit, (DecimalAmount{"-100000000000000000000000", 18, "ETH"}));
  EXPECT_EQ(q.GasCost, (DecimalAmount{"100000000000000000000000", 18, "ETH"}));
  EXPECT_EQ(q.ProfitPercent, (DecimalAmount{"-100000000000000", 4, "PERCENT"}));
  // The symbol comes from the arithmetic, where a product of impact factors has ONE taken away. A
  // route without steps skips that and reports PERCENT, as a later test shows.
  EXPECT_EQ(q.PriceImpact, (DecimalAmount{"0", 4, "COMPOUND-ONE"}));

  // One swap estimate for "uniswap_v3" through the pool, no flash swap, two price requests.
  EXPECT_EQ(estimator_->swapExchanges, std::vector<ExchangeType>{"uniswap_v3"});
  EXPECT_EQ(estimator_->swapPools, std::vector<const PoolData*>{pool_.get()});
  EXPECT_TRUE(estimator_->flashRouteSizes.empty());
  // One request prices the gas cost and the other serves the gas-price grade.
  EXPECT_EQ(estimator_->priceCalls, 2);

  // The grades behind Risk and Confidence.
  const auto route = calculator_->calculateExecutionRoute(
      std::vector<std::shared_ptr<const PoolData>>{pool_}, input_, pool_->Token0);
  ASSERT_TRUE(route);
  // Called directly, the assessment shows which grade drives the outcome: liquidity, impact and
  // gas price are all low, and the net loss alone makes the overall grade critical, with 0.95 as
  // its number.
  const RiskAssessment risk = calculator_->assessRisks(
      *route, Amount("0", 4, "PERCENT"), Amount("-100000000000000000000000", 18, "ETH"));
  EXPECT_EQ(risk.Liquidity, "low");
  EXPECT_EQ(risk.PriceImpact, "low");
  EXPECT_EQ(calculator_->assessProfitabilityRisk(Amount("-100000000000000000000000", 18, "ETH")),
            "critical");
  EXPECT_EQ(risk.GasPrice, "low");
  EXPECT_EQ(risk.Overall, "critical");
  EXPECT_EQ(risk.OverallRisk, 0.95);

  // Every evaluated record carries a net loss and is rejected.
  EXPECT_FALSE(calculator_->IsOpportunityProfitable(&o));
}

// The second pool lists the incoming token as its Token1, so the test covers both directions. The
// first step ends in address "0x1", the second pool is entered by that address, and its other
// token, "0x2", becomes the output.
TEST_F(CalculatorTest, RouteStepsPassTheInputThrough) {
  auto second = Pool("0xsecond", "0x2", "0x1");  // entered through its Token1
  const std::vector<std::shared_ptr<const PoolData>> path = {pool_, second};
  const auto route = calculator_->calculateExecutionRoute(path, input_, pool_->Token0);
  ASSERT_TRUE(route) << route.error().Message();
  ASSERT_EQ(route->size(), 2U);
  const ExchangeStep& first = (*route)[0];
  EXPECT_EQ(first.Exchange, "uniswap_v3");
  EXPECT_EQ(first.Pool, pool_);
  EXPECT_EQ(first.TokenIn, pool_->Token0);
  EXPECT_EQ(first.TokenOut, (TokenInfo{"0x1", "TOKEN1", 18}));
  // Comparing ValuePtr shows that input and output of the step share the integer of input_; an
  // equal but newly computed value would fail.
  EXPECT_EQ(first.AmountIn.ValuePtr(), input_.ValuePtr());
  EXPECT_EQ(first.AmountOut.ValuePtr(), input_.ValuePtr());
  EXPECT_EQ(first.PriceImpact.String(), "0 PERCENT");
  EXPECT_EQ(first.PriceImpact.Decimals(), 4);
  EXPECT_EQ(first.EstimatedGas, 100000U);
  EXPECT_EQ((*route)[1].TokenIn, (TokenInfo{"0x1", "TOKEN1", 18}));
  EXPECT_EQ((*route)[1].TokenOut, (TokenInfo{"0x2", "TOKEN0", 18}));
  // The base of 500 and two "uniswap_v3" steps of 500 make 1500.
  EXPECT_EQ(ArbitrageCalculator::estimateExecutionTime(*route), 1500);
}

TEST_F(CalculatorTest, PathErrorsAreWrapped) {
  // The tokens carry the usual symbols TOKEN0 and TOKEN1 but other addresses. As the pool is still
  // refused, tokens are matched by address, and the symbol only appears in the message.
  auto stranger = Pool("0xstranger", "0x7", "0x8");
  struct Case {
    std::string_view name;
    std::vector<std::shared_ptr<const PoolData>> path;
    std::vector<std::string> chain;
  };
  // Each chain lists the outer message first. An empty path fails before the route is computed, so
  // its error has a single layer. In the second-pool row the missing token is TOKEN1, the output
  // of the first pool, and the index in the absent-pool message counts from 0.
  const Case cases[] = {
      {"empty", {}, {"empty arbitrage path"}},
      {"first pool",
       {stranger},
       {"error calculating execution route: token TOKEN0 not found in pool 0xstranger",
        "token TOKEN0 not found in pool 0xstranger"}},
      {"second pool",
       {pool_, stranger},
       {"error calculating execution route: token TOKEN1 not found in pool 0xstranger",
        "token TOKEN1 not found in pool 0xstranger"}},
      {"absent pool",
       {pool_, nullptr},
       {"error calculating execution route: pool 1 of the path is absent",
        "pool 1 of the path is absent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    estimator_->swapPools.clear();
    const auto got = Evaluate(c.path, input_);
    ASSERT_FALSE(got);
    EXPECT_EQ(Chain(got.error()), c.chain);
  }
  // An empty path is refused before the estimator is asked anything.
  estimator_ = std::make_shared<ScriptedEstimator>();
  // The calculator is rebuilt because it would otherwise go on asking the previous estimator, and
  // the counters checked below would stay at zero for the wrong reason.
  calculator_ = NewArbitrageCalculator(estimator_);
  ASSERT_FALSE(Evaluate({}, input_));
  EXPECT_TRUE(estimator_->swapPools.empty());
  EXPECT_EQ(estimator_->priceCalls, 0);
}

// ------------------------------------------------------------------ gas

TEST_F(CalculatorTest, GasOfTheRoute) {
  struct Case {
    std::string_view name;
    int pools;
    std::uint64_t swapGas;
    Result<std::uint64_t> flashGas;
    std::string_view cost;  // 18 decimals, "ETH"
    std::size_t flashCalls;
  };
  // Two swaps of 2^63 gas add up to exactly 2^64, which is 0 in 64 unsigned bits. One alone is
  // already 1 more than the largest int64 value.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  // At the default price of 1 GWEI, each unit of gas contributes 10^18 to the cost. Two swaps and
  // a flash swap use 100000 + 100000 + 50000 = 250000 gas, giving 250000 * 10^18. When the flash
  // estimate fails, the evaluation goes on with the 200000 of the swaps, although the call is
  // still counted.
  const Case cases[] = {
      {"one pool", 1, 100000, std::uint64_t{50000}, "100000000000000000000000", 0},
      {"two pools and a flash swap", 2, 100000, std::uint64_t{50000}, "250000000000000000000000",
       1},
      {"flash swap failing", 2, 100000, Error("no flash quote"), "200000000000000000000000", 1},
      // The sum wraps modulo 2^64 like the estimator's own type: 2^63 + 2^63 + 7 = 7.
      {"wrapping sum", 2, kHalf, std::uint64_t{7}, "7000000000000000000", 1},
      // A total above the int64 range counts as 9223372036854775807 gas.
      {"saturated total", 1, kHalf, std::uint64_t{0}, "9223372036854775807000000000000000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new estimator for each row starts the list of flash calls empty; otherwise calls of
    // earlier rows would add to the expected count.
    estimator_ = std::make_shared<ScriptedEstimator>();
    estimator_->swapGas = c.swapGas;
    estimator_->flashGas = c.flashGas;
    calculator_ = NewArbitrageCalculator(estimator_);
    using Path = std::vector<std::shared_ptr<const PoolData>>;
    // The second pool has its addresses reversed, so the output "0x1" of the first pool enters it
    // and the route ends at "0x0" again. Only this longer path leads to a flash swap request.
    const Path path = c.pools == 2 ? Path{pool_, Pool("0xback", "0x1", "0x0")} : Path{pool_};
    const auto got = Evaluate(path, input_);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Quantities->GasCost, (DecimalAmount{std::string(c.cost), 18, "ETH"}));
    // The expected vector contains flashCalls zeros, which checks both the number of requests and
    // that the route passed along was empty.
    EXPECT_EQ(estimator_->flashRouteSizes, std::vector<std::size_t>(c.flashCalls, 0));
  }
}

TEST_F(CalculatorTest, EstimatorFailures) {
  struct Case {
    std::string_view name;
    Result<std::uint64_t> swapGas;
    Result<UniversalDecimal> gasPrice;
    int priceAnswers;
    std::vector<std::string> chain;  // empty: succeeds
  };
  // The value is 10^31 + 1, above the limit of 10^30 that multiplication sets for its operands.
  const std::string bigPrice = "1" + std::string(30, '0') + "1";
  // The rows follow an evaluation in order. Swap gas is needed while the route is built, so its
  // failure is wrapped as a route error, whereas a bad price surfaces in the gas cost. A price of
  // exactly 10^30 still passes, so the limit is inclusive. Two answers are all that an evaluation
  // asks for, which is why most rows set priceAnswers to 2.
  const Case cases[] = {
      {"swap gas",
       Error("rpc down"),
       Amount("1", 9, "GWEI"),
       2,
       {"error calculating execution route: error estimating gas for pool 0xpool: rpc down",
        "error estimating gas for pool 0xpool: rpc down", "rpc down"}},
      {"gas price",
       std::uint64_t{100000},
       Error("gas oracle down"),
       2,
       {"error calculating gas cost: error getting gas price: gas oracle down",
        "error getting gas price: gas oracle down", "gas oracle down"}},
      {"gas price above 10^30",
       std::uint64_t{100000},
       Amount(bigPrice, 9, "GWEI"),
       2,
       {"error calculating gas cost: values too large for safe multiplication: GAS * GWEI",
        "values too large for safe multiplication: GAS * GWEI"}},
      {"gas price of 10^30",
       std::uint64_t{100000},
       Amount("1" + std::string(30, '0'), 9, "GWEI"),
       2,
       {}},
      // The gas-price grade asks again; a failure then is graded "high", not an error.
      {"second price request", std::uint64_t{100000}, Amount("1", 9, "GWEI"), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    estimator_ = std::make_shared<ScriptedEstimator>();
    estimator_->swapGas = c.swapGas;
    estimator_->gasPrice = c.gasPrice;
    estimator_->priceAnswers = c.priceAnswers;
    calculator_ = NewArbitrageCalculator(estimator_);
    const auto got = Evaluate({pool_}, input_);
    if (c.chain.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(Chain(got.error()), c.chain);
    }
  }
  // A price the estimator cannot tell a second time is graded "high".
  estimator_ = std::make_shared<ScriptedEstimator>();
  // With one answer available, the same call gives two results: the first price of 1 GWEI is
  // graded "low", and the refused second request "high".
  estimator_->priceAnswers = 1;
  calculator_ = NewArbitrageCalculator(estimator_);
  EXPECT_EQ(calculator_->assessGasPriceRisk(), "low");
  EXPECT_EQ(calculator_->assessGasPriceRisk(), "high");
}

// ------------------------------------------------------------------ profits and amounts

TEST_F(CalculatorTest, ProfitsOfAnEvaluation) {
  const TokenInfo eth{"", "ETH", 18};
  const auto profits = calculator_->calculateProfits(
      Amount("10000000000000000", 18, "ETH"), Amount("12000000000000000", 18, "ETH"),
      Amount("500000000000000", 18, "ETH"), eth, eth);
  // Worked through: 12 * 10^15 - 10 * 10^15 = 2 * 10^15 gross, less 0.5 * 10^15 of gas = 1.5 *
  // 10^15 net. Against the input that is 15 percent, held as 150000 with 4 decimals.
  ASSERT_TRUE(profits) << profits.error().Message();
  EXPECT_EQ(toDecimalAmount(profits->GrossProfit), (DecimalAmount{"2000000000000000", 18, "ETH"}));
  EXPECT_EQ(toDecimalAmount(profits->NetProfit), (DecimalAmount{"1500000000000000", 18, "ETH"}));
  EXPECT_EQ(toDecimalAmount(profits->ProfitPercent), (DecimalAmount{"150000", 4, "PERCENT"}));

  // Amounts of other decimals are brought to 18 first (no price conversion).
  const TokenInfo usdc{"0xusdc", "USDC", 6};
  const auto mixed = calculator_->calculateProfits(Amount("1000000", 6, "USDC"),
                                                   Amount("1500000000000000000", 18, "WETH"),
                                                   Amount("0", 18, "ETH"), usdc, eth);
  // The input 1000000 with 6 decimals becomes 10^18, so the gross profit is 1.5 * 10^18 - 10^18 =
  // 5 * 10^17, or 50 percent of the input.
  ASSERT_TRUE(mixed) << mixed.error().Message();
  EXPECT_EQ(toDecimalAmount(mixed->GrossProfit), (DecimalAmount{"500000000000000000", 18, "ETH"}));
  EXPECT_EQ(toDecimalAmount(mixed->ProfitPercent), (DecimalAmount{"500000", 4, "PERCENT"}));

  struct Case {
    std::string_view name;
    UniversalDecimal in;
    UniversalDecimal out;
    UniversalDecimal gas;
    std::vector<std::string> chain;
  };
  const std::string e60 = "1" + std::string(60, '0');
  // This is what 10^60 with 0 decimals becomes at 18 decimals, 10^60 * 10^18 = 10^78, and it is
  // the value the error message must show.
  const std::string e78 = "1" + std::string(78, '0');
  // Each row is built to fail at one particular step. 10^60 is itself a valid amount and breaks
  // the bound only when scaled up. The gas cost is not scaled, so 9 decimals make the subtraction
  // fail. In the last row 10^60 - (-10^60) = 2 * 10^60 exceeds the bound although both operands
  // are within it.
  const Case cases[] = {
      {"zero input",
       Amount("0", 18, "ETH"),
       Amount("0", 18, "ETH"),
       Amount("0", 18, "ETH"),
       {"error calculating profit percentage: cannot calculate percentage with zero total",
        "cannot calculate percentage with zero total"}},
      {"input beyond the bound at 18 decimals",
       Amount(e60, 0, "BIG"),
       Amount("0", 18, "ETH"),
       Amount("0", 18, "ETH"),
       {"error converting input amount to ETH: value " + e78 +
            " exceeds maximum safe value for token ETH",
        "value " + e78 + " exceeds maximum safe value for token ETH"}},
      {"output beyond the bound at 18 decimals",
       Amount("1", 18, "ETH"),
       Amount(e60, 0, "BIG"),
       Amount("0", 18, "ETH"),
       {"error converting output amount to ETH: value " + e78 +
            " exceeds maximum safe value for token ETH",
        "value " + e78 + " exceeds maximum safe value for token ETH"}},
      {"gas cost of 9 decimals",
       Amount("1", 18, "ETH"),
       Amount("1", 18, "ETH"),
       Amount("1", 9, "GWEI"),
       {"error calculating net profit: cannot subtract tokens with different decimals: ETH(18) - "
        "GWEI(9)",
        "cannot subtract tokens with different decimals: ETH(18) - GWEI(9)"}},
      {"gross profit beyond the bound",
       Amount("-" + e60, 18, "ETH"),
       Amount(e60, 18, "ETH"),
       Amount("0", 18, "ETH"),
       {"error calculating gross profit: value 2" + e60.substr(1) +
            " exceeds maximum safe value for token ETH",
        "value 2" + e60.substr(1) + " exceeds maximum safe value for token ETH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = calculator_->calculateProfits(c.in, c.out, c.gas, eth, eth);
    ASSERT_FALSE(got);
    EXPECT_EQ(Chain(got.error()), c.chain);
  }
}

TEST_F(CalculatorTest, AmountsAtTheBoundsEndTheEvaluation) {
  const std::string e60 = "1" + std::string(60, '0');
  struct Case {
    std::string_view name;
    UniversalDecimal amount;
    std::string chain0;
  };
  // The whole evaluation is run here, so each message gains a layer naming the stage that failed.
  // As output equals input, the amount given also sets the operand of the slippage multiplication.
  const Case cases[] = {
      {"zero input", Amount("0", 18, "TOKEN0"),
       "error calculating profits: error calculating profit percentage: cannot calculate "
       "percentage with zero total"},
      {"10^60 with 0 decimals", Amount(e60, 0, "TOKEN0"),
       "error calculating profits: error converting input amount to ETH: value 1" +
           std::string(78, '0') + " exceeds maximum safe value for token ETH"},
      // The slippage allowance multiplies the output, bounded at 10^30.
      {"output above 10^30", Amount("1" + std::string(30, '0') + "1", 18, "TOKEN0"),
       "error calculating minimum output: values too large for safe multiplication: TOKEN0 * "
       "ONE-PERCENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Evaluate({pool_}, c.amount);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.chain0);
    EXPECT_NE(got.error().Unwrap(), nullptr);
  }
  // Exactly 10^30 goes through, so the multiplication limit includes its end value.
  const auto atBound = Evaluate({pool_}, Amount("1" + std::string(30, '0'), 18, "TOKEN0"));
  EXPECT_TRUE(atBound) << atBound.error().Message();
}

TEST_F(CalculatorTest, MinimumOutputAndCompoundedImpact) {
  const auto minimum =
      calculator_->calculateMinimumOutput(Amount("1000000000000000000", 18, "ETH"));
  ASSERT_TRUE(minimum) << minimum.error().Message();
  // The slippage limit of 0.01 leaves 0.99 of the amount. The result is given at 18 decimals under
  // the symbol TOKEN whatever the input was, so 1000000 with 6 decimals below yields the same
  // figure as one whole ETH here.
  EXPECT_EQ(toDecimalAmount(*minimum), (DecimalAmount{"990000000000000000", 18, "TOKEN"}));
  const auto usdc = calculator_->calculateMinimumOutput(Amount("1000000", 6, "USDC"));
  ASSERT_TRUE(usdc);
  EXPECT_EQ(toDecimalAmount(*usdc), (DecimalAmount{"990000000000000000", 18, "TOKEN"}));

  const auto empty = calculator_->calculateTotalPriceImpact({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(toDecimalAmount(*empty), (DecimalAmount{"0", 4, "PERCENT"}));

  // Only the price impact varies between these steps. The exchange is "curve" so that the same
  // route can also check the execution time further down.
  auto step = [&](UniversalDecimal impact) {
    return ExchangeStep{"curve", pool_,  pool_->Token0,     pool_->Token1,
                        input_,  input_, std::move(impact), 0};
  };
  // (1.01 · 1.02) − 1 = 0.0302; each product is rescaled to 4 decimals as Multiply does.
  const std::vector<ExchangeStep> route = {step(Amount("100", 4, "PERCENT")),
                                           step(Amount("200", 4, "PERCENT"))};
  const auto total = calculator_->calculateTotalPriceImpact(route);
  ASSERT_TRUE(total) << total.error().Message();
  // In integers with 4 decimals: 10100 * 10200 = 103020000, rescaled by 10^4 to 10302, less 10000
  // for ONE leaves 302.
  EXPECT_EQ(toDecimalAmount(*total), (DecimalAmount{"302", 4, "COMPOUND-ONE"}));
  EXPECT_EQ(ArbitrageCalculator::estimateExecutionTime(route), 500 + 2 * 600);

  // An impact with 6 decimals cannot be added to ONE, which has 4. The calculation reports this
  // and does not rescale the impact.
  const std::vector<ExchangeStep> badRoute = {step(Amount("100", 6, "PERCENT"))};
  const auto bad = calculator_->calculateTotalPriceImpact(badRoute);
  ASSERT_FALSE(bad);
  EXPECT_EQ(Chain(bad.error()),
            (std::vector<std::string>{"error calculating impact factor: cannot add tokens with "
                                      "different decimals: ONE(4) + PERCENT(6)",
                                      "cannot add tokens with different decimals: ONE(4) + "
                                      "PERCENT(6)"}));
}

TEST(ExecutionTimeTest, CostPerExchange) {
  const auto pool = Pool("0xp", "0x0", "0x1");
  const UniversalDecimal zero = Amount("0", 4, "PERCENT");
  struct Case {
    std::string_view exchange;
    std::int64_t want;
  };
  // Less the base of 500, a step costs 500 for "uniswap_v3" and "camelot", 600 for "curve" and
  // "balancer", and 300 for the other names here. "Curve" gets 300, so the comparison is
  // case-sensitive.
  const Case cases[] = {
      {"uniswap_v3", 1000}, {"camelot", 1000}, {"curve", 1100}, {"balancer", 1100},
      {"uniswap_v2", 800},  {"Curve", 800},    {"", 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exchange);
    const std::vector<ExchangeStep> route = {ExchangeStep{
        std::string(c.exchange), pool, pool->Token0, pool->Token1, zero, zero, zero, 0}};
    EXPECT_EQ(ArbitrageCalculator::estimateExecutionTime(route), c.want);
  }
  EXPECT_EQ(ArbitrageCalculator::estimateExecutionTime({}), 500);
}

// ------------------------------------------------------------------ risk

TEST_F(CalculatorTest, RiskGrades) {
  struct Case {
    std::string_view name;
    // Grades are stored as functions and evaluated in the loop, not while the table is built. The
    // gas rows need this, since each sets the estimator's price just before grading; evaluated
    // later in one go, they would share a price.
    std::function<RiskLevel()> grade;
    std::string_view want;
  };
  auto impact = [&](const char* digits, std::uint8_t decimals) {
    return [this, digits, decimals] {
      return calculator_->assessPriceImpactRisk(Amount(digits, decimals, "PERCENT"));
    };
  };
  auto profit = [&](const char* digits, std::uint8_t decimals) {
    return [this, digits, decimals] {
      return calculator_->assessProfitabilityRisk(Amount(digits, decimals, "ETH"));
    };
  };
  auto gas = [&](const char* digits, std::uint8_t decimals) {
    return [this, digits, decimals] {
      // The price is set on the estimator that calculator_ already holds, so no new calculator is
      // needed.
      estimator_->gasPrice = Amount(digits, decimals, "GWEI");
      return calculator_->assessGasPriceRisk();
    };
  };
  auto liquidity = [&](const char* digits, std::uint8_t decimals) {
    return [this, digits, decimals] {
      const UniversalDecimal amount = Amount(digits, decimals, "TOKEN0");
      // The first step keeps the small input_ and the second has the amount under test, so a grade
      // taken from the first step alone would be low for every liquidity row.
      const std::vector<ExchangeStep> route = {
          ExchangeStep{"uniswap_v3", pool_, pool_->Token0, pool_->Token1, input_, input_,
                       Amount("0", 4, "PERCENT"), 0},
          ExchangeStep{"uniswap_v3", pool_, pool_->Token1, pool_->Token0, amount, amount,
                       Amount("0", 4, "PERCENT"), 0}};
      return calculator_->assessLiquidityRisk(route);
    };
  };
  // This string must outlive the table: the liquidity lambda captures the character pointer from
  // c_str(), not a copy of the digits.
  const std::string e60 = "1" + std::string(60, '0');
  // Rows come in pairs around the limits. An impact of 5 and a gas price of 50 GWEI are still
  // "medium" and one unit more is "high"; likewise 2 and 20 are the last "low" values. Profit
  // works from below: 0.01 ETH is enough for "low", zero is "high" and any loss shown is
  // "critical". Rows with other decimals check that values are compared, not raw integers.
  // Liquidity is compared more coarsely, so 100.0009 tokens still count as 100.
  const Case cases[] = {
      {"impact 5", impact("50000", 4), "medium"},
      {"impact 5.0001", impact("50001", 4), "high"},
      {"impact 2", impact("20000", 4), "low"},
      {"impact 2.0001", impact("20001", 4), "medium"},
      {"impact 5.00001 at 5 decimals", impact("500001", 5), "high"},
      {"profit 0.001 ETH", profit("1000000000000000", 18), "medium"},
      {"profit 0.01 ETH", profit("10000000000000000", 18), "low"},
      {"profit 0.01 ETH at 6 decimals", profit("10000", 6), "low"},
      {"profit zero", profit("0", 18), "high"},
      {"profit -1 unit", profit("-1", 18), "critical"},
      {"gas 50 GWEI", gas("50000000000", 9), "medium"},
      {"gas 50.000000001 GWEI", gas("50000000001", 9), "high"},
      {"gas 20 GWEI", gas("20000000000", 9), "low"},
      {"gas 20.000000001 GWEI", gas("20000000001", 9), "medium"},
      {"gas 60 at 18 decimals", gas("60000000000000000000", 18), "high"},
      {"liquidity 100 tokens", liquidity("100000000000000000000", 18), "low"},
      {"liquidity 100.001 tokens", liquidity("100001000000000000000", 18), "medium"},
      {"liquidity 100.0009 tokens", liquidity("100000900000000000000", 18), "low"},
      {"liquidity 101 tokens at 0 decimals", liquidity("101", 0), "medium"},
      // An input that cannot be held at 18 decimals is far above the reference liquidity.
      {"liquidity 10^60 at 0 decimals", liquidity(e60.c_str(), 0), "medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.grade(), c.want);
  }
  EXPECT_EQ(calculator_->assessLiquidityRisk({}), "low");
}

TEST(OverallRiskTest, HighestGradeWins) {
  struct Case {
    std::vector<RiskLevel> levels;
    std::string_view want;
  };
  // Unknown or empty grades do not raise the result, and an empty list gives the lowest grade.
  const Case cases[] = {
      {{"low", "low", "critical", "low"}, "critical"},
      {{"low", "low", "low", "low"}, "low"},
      {{"medium", "high", "low"}, "high"},
      {{"medium", ""}, "medium"},
      {{"", "bogus", "LOW"}, "low"},
      {{}, "low"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ArbitrageCalculator::calculateOverallRisk(c.levels), c.want);
  }
}

TEST_F(CalculatorTest, AssessmentAndConfidence) {
  // Without steps the liquidity grade is "low", and the impact passed below is zero, so profit and
  // gas price alone decide the overall grade.
  const std::vector<ExchangeStep> noRoute;
  struct Case {
    std::string_view netProfit;  // 18 decimals, ETH
    std::string_view gasPrice;   // 9 decimals, GWEI
    std::string_view overall;
    double overallRisk;
  };
  // The second row differs from the first in profit (0.005 instead of 0.02 ETH) and the third in
  // gas price (60 instead of 1 GWEI), so each shows one grade lifting the overall one.
  const Case cases[] = {
      {"20000000000000000", "1000000000", "low", 0.1},
      {"5000000000000000", "1000000000", "medium", 0.4},
      {"20000000000000000", "60000000000", "high", 0.7},
      {"-1", "1000000000", "critical", 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overall);
    estimator_->gasPrice = Amount(c.gasPrice, 9, "GWEI");
    const RiskAssessment risk = calculator_->assessRisks(noRoute, Amount("0", 4, "PERCENT"),
                                                         Amount(c.netProfit, 18, "ETH"));
    EXPECT_EQ(risk.Overall, c.overall);
    // Exact comparison of doubles is fine here, because each overall grade goes with one fixed
    // number.
    EXPECT_EQ(risk.OverallRisk, c.overallRisk);
    EXPECT_EQ(risk.Competition, "");
    EXPECT_EQ(risk.Slippage, "");
    EXPECT_TRUE(risk.Warnings.empty());
  }

  struct Confidence {
    std::string_view overall;
    std::string_view netProfit;  // 18 decimals
    std::string_view impact;     // 4 decimals
    double want;
  };
  // The figures follow from a start of 0.5. The grade adds 0.3 for low or 0.1 for medium, takes
  // 0.2 for high or 0.4 for critical, and leaves it alone when empty. A net profit above 0.1 ETH
  // adds 0.2 and an impact below 1 adds 0.1. For the row with an empty grade that is (0.5 + 0.2) +
  // 0.1, which in doubles is 0.7999999999999999.
  const Confidence confidences[] = {
      {"low", "200000000000000000", "0", 1.0},  // 1.1 limited to 1
      {"medium", "200000000000000000", "0", 0.9},
      {"high", "0", "10000", 0.3},                   // an impact of exactly 1 adds nothing
      {"critical", "-1", "0", 0.19999999999999998},  // (0.5 - 0.4) + 0.1
      {"critical", "-1", "10000", 0.09999999999999998},
      {"", "200000000000000000", "9999", 0.7999999999999999},
      {"low", "100000000000000000", "20000", 0.8},  // exactly 0.1 ETH adds nothing
  };
  for (const Confidence& c : confidences) {
    SCOPED_TRACE(c.overall);
    RiskAssessment risk;
    // Only the grade is filled in, so the confidence must come from it and not from the number in
    // OverallRisk.
    risk.Overall = std::string(c.overall);
    EXPECT_EQ(calculator_->calculateConfidence(risk, Amount(c.netProfit, 18, "ETH"),
                                               Amount(c.impact, 4, "PERCENT")),
              c.want);
  }
}

// ------------------------------------------------------------------ gate

// The record of the threshold check: 0.009 ETH net, impact 100 (4 decimals), confidence 0.5.
ArbitrageOpportunity GateRecord() {
  ArbitrageOpportunity o;
  const UniversalDecimal below = Amount("9000000000000000", 18, "ETH");
  o.NetProfit = below.ValuePtr();
  o.PriceImpact = 0.01;
  o.Confidence = 0.5;
  const DecimalAmount net = toDecimalAmount(below);
  const DecimalAmount impact{"100", 4, "PERCENT"};
  // The figures are given by position, five amounts followed by two percentages. The same net
  // value fills all five amounts, as the gate tests change only the net profit and the impact.
  o.Quantities = types::OpportunityQuantities{net, net, net, net, net, impact, impact};
  return o;
}

TEST_F(CalculatorTest, ProfitabilityGate) {
  struct Case {
    std::string_view name;
    std::function<void(ArbitrageOpportunity&)> edit;
    bool want;
  };
  auto net = [](const DecimalAmount& amount) {
    return [amount](ArbitrageOpportunity& o) { o.Quantities->NetProfit = amount; };
  };
  auto impact = [](const DecimalAmount& amount) {
    return [amount](ArbitrageOpportunity& o) { o.Quantities->PriceImpact = amount; };
  };
  // Dropping the quantities makes the gate read the plain integer and the plain double of the
  // record instead. An absent optional becomes a null integer pointer.
  auto plain = [](const std::optional<std::string>& netProfit, double priceImpact) {
    return [netProfit, priceImpact](ArbitrageOpportunity& o) {
      o.Quantities.reset();
      o.NetProfit = netProfit ? std::make_shared<const BigInt>(Int(*netProfit)) : nullptr;
      o.PriceImpact = priceImpact;
    };
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The unedited record is refused for its profit alone. Both limits are inclusive: 0.01 ETH and
  // an impact of 200 pass. A net figure that cannot be read does not refuse the record, and the
  // plain integer is not consulted in its place, since that is 0.009 ETH and would fail. An absent
  // plain integer does refuse it. A NaN impact passes, because a comparison such as NaN > 0.02 is
  // false.
  const Case cases[] = {
      {"0.009 ETH", [](ArbitrageOpportunity&) {}, false},
      {"0.02 ETH", net({"20000000000000000", 18, "ETH"}), true},
      {"exactly 0.01 ETH", net({"10000000000000000", 18, "ETH"}), true},
      {"0.01 ETH less one unit", net({"9999999999999999", 18, "ETH"}), false},
      {"0.01 at 6 decimals", net({"10000", 6, "USDC"}), true},
      {"net profit not an integer", net({"abc", 18, "ETH"}), true},
      {"net profit empty", net({"", 18, "ETH"}), true},
      {"net profit with decimals 19", net({"1", 19, "ETH"}), true},
      {"net profit without symbol", net({"1", 18, ""}), true},
      {"net profit of 10^61", net({"1" + std::string(61, '0'), 0, "ETH"}), true},
      {"impact 200",
       [&](ArbitrageOpportunity& o) {
         // The profit is raised first, since the base record would otherwise be refused for its
         // profit and the row would say nothing about impact. The helper returns an edit, which is
         // applied to the record at once.
         net({"20000000000000000", 18, "ETH"})(o);
         impact({"200", 4, "PERCENT"})(o);
       },
       true},
      {"impact 201",
       [&](ArbitrageOpportunity& o) {
         net({"20000000000000000", 18, "ETH"})(o);
         impact({"201", 4, "PERCENT"})(o);
       },
       false},
      {"impact unreadable",
       [&](ArbitrageOpportunity& o) {
         net({"20000000000000000", 18, "ETH"})(o);
         impact({"0.5", 4, "PERCENT"})(o);
       },
       true},
      {"plain 0.01", plain("10000000000000000", 0.01), true},
      {"plain 0.01 less one unit", plain("9999999999999999", 0.01), false},
      {"plain absent", plain(std::nullopt, 0.01), false},
      {"plain impact 0.02", plain("10000000000000000", 0.02), true},
      {"plain impact 0.0201", plain("10000000000000000", 0.0201), false},
      {"plain impact NaN", plain("10000000000000000", kNaN), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row edits a new record, so no edit reaches the next one.
    ArbitrageOpportunity o = GateRecord();
    c.edit(o);
    EXPECT_EQ(calculator_->IsOpportunityProfitable(&o), c.want);
  }

  // Risk and confidence gates on a record that passes the others.
  struct Bound {
    double risk;
    double confidence;
    bool want;
  };
  // Risk must be strictly below 0.8, while a confidence of exactly 0.3 is enough. NaN is refused
  // in both places, unlike a NaN impact above, so rewriting either comparison in its negated form
  // would change the outcome.
  const Bound bounds[] = {{0.8, 0.5, false}, {0.7999, 0.5, true}, {kNaN, 0.5, false},
                          {0, 0.3, true},    {0, 0.2999, false},  {0, kNaN, false},
                          {0, 0, false}};
  for (const Bound& b : bounds) {
    SCOPED_TRACE(testing::Message() << b.risk << " " << b.confidence);
    ArbitrageOpportunity o = GateRecord();
    net({"20000000000000000", 18, "ETH"})(o);
    o.Risk = b.risk;
    o.Confidence = b.confidence;
    EXPECT_EQ(calculator_->IsOpportunityProfitable(&o), b.want);
  }
  EXPECT_FALSE(calculator_->IsOpportunityProfitable(nullptr));
}

// ------------------------------------------------------------------ ranking

std::shared_ptr<ArbitrageOpportunity> Ranked(std::optional<DecimalAmount> figure,
                                             std::optional<std::string> plain) {
  auto o = std::make_shared<ArbitrageOpportunity>();
  // Leaving out the figure means the record has no quantities at all. That differs from a figure
  // with unreadable digits, where quantities exist but cannot be converted, and the ranking tests
  // use both.
  if (figure) {
    o->Quantities = types::OpportunityQuantities{};
    o->Quantities->NetProfit = *figure;
  }
  if (plain) o->NetProfit = std::make_shared<const BigInt>(Int(*plain));
  return o;
}

TEST_F(CalculatorTest, RankingByNetProfit) {
  using List = std::vector<std::shared_ptr<ArbitrageOpportunity>>;
  const auto low = Ranked(DecimalAmount{"5000000000000000", 18, "ETH"}, "5000000000000000");
  const auto high = Ranked(DecimalAmount{"15000000000000000", 18, "ETH"}, "15000000000000000");
  // The list starts in the wrong order, so a sort that did nothing would fail.
  List list = {low, high};
  calculator_->SortOpportunitiesByProfitability(list);
  EXPECT_EQ(list, (List{high, low}));

  // 1.5 with 6 decimals beats 1.0 with 18, though its plain integer is far smaller.
  const auto sixDecimals = Ranked(DecimalAmount{"1500000", 6, "USDC"}, "1500000");
  const auto eighteen =
      Ranked(DecimalAmount{"1000000000000000000", 18, "ETH"}, "1000000000000000000");
  list = {eighteen, sixDecimals};
  calculator_->SortOpportunitiesByProfitability(list);
  EXPECT_EQ(list, (List{sixDecimals, eighteen}));

  // Unreadable figures (and records without figures) rank by the plain integers; an absent
  // integer or an absent record ranks last.
  const auto unreadable = Ranked(DecimalAmount{"n/a", 18, "ETH"}, "7");
  const auto noFigures = Ranked(std::nullopt, "9");
  const auto nothing = Ranked(std::nullopt, std::nullopt);
  // The plain integers 9 and 7 decide the first two places. The null record and the one without an
  // integer count as equal, so they keep their input order, null first.
  list = {nullptr, unreadable, nothing, noFigures};
  calculator_->SortOpportunitiesByProfitability(list);
  EXPECT_EQ(list, (List{noFigures, unreadable, nullptr, nothing}));  // equal ones keep order

  List empty;
  calculator_->SortOpportunitiesByProfitability(empty);
  EXPECT_TRUE(empty.empty());
  List one = {low};
  calculator_->SortOpportunitiesByProfitability(one);
  EXPECT_EQ(one, List{low});

  // Equal figures keep their order.
  const auto twin = Ranked(DecimalAmount{"5000000000000000", 18, "ETH"}, "1");
  // The twin has the same figure as low but a plain integer of 1. It stays behind low because it
  // came later; the plain integers are not used to break a tie between readable figures.
  list = {low, high, twin};
  calculator_->SortOpportunitiesByProfitability(list);
  EXPECT_EQ(list, (List{high, low, twin}));
}

// Records whose ranking is no consistent order: a cycle through decimal and plain comparisons
// (a > b by figures, b > c and c > a by plain integers), rounding when decimals differ, and
// malformed figures of every kind. The sort must end with a permutation of its input; the
// sanitizer build checks that it never leaves the list.
TEST_F(CalculatorTest, RankingSurvivesAnInconsistentOrder) {
  using List = std::vector<std::shared_ptr<ArbitrageOpportunity>>;
  // Traced: a beats b by figures, 5 to 3. c has no readable figure, so b beats c by 9 to 4 and c
  // beats a by 4 to 1, which closes the circle.
  const auto a = Ranked(DecimalAmount{"5", 0, "ETH"}, "1");
  const auto b = Ranked(DecimalAmount{"3", 0, "ETH"}, "9");
  const auto c = Ranked(DecimalAmount{"", 0, "ETH"}, "4");
  List cycle = {a, b, c};
  calculator_->SortOpportunitiesByProfitability(cycle);
  // No order of these three is right, so only the content is checked. Handing such a comparison to
  // std::sort would be undefined behaviour, as it demands a strict weak ordering; a change of the
  // sorting method has to keep this case in mind.
  EXPECT_TRUE(std::is_permutation(cycle.begin(), cycle.end(), List{a, b, c}.begin()));

  testing_support::SeededRng random(20240611);
  // Close values with different decimals, such as 1.4, 1 and 1.5, provoke the rounding, and "+10"
  // with 1 decimal equals 1. The value 10^60 can be held at 0 decimals but not at 18, while 10^61
  // cannot be held at all.
  const DecimalAmount figures[] = {
      {"14", 1, "ETH"},   {"1", 0, "ETH"},
      {"15", 1, "ETH"},   {"-3", 18, "ETH"},
      {"abc", 18, "ETH"}, {"", 18, "ETH"},
      {"7", 19, "ETH"},   {"7", 18, ""},
      {"999", 2, "USDC"}, {"1" + std::string(61, '0'), 0, "ETH"},
      {"+10", 1, "ETH"},  {"1" + std::string(60, '0'), 0, "ETH"},
      {"5", 3, "WBTC"},   {" 5", 3, "WBTC"},
  };
  const char* plains[] = {"0", "1", "-1", "14", "1000000000000000000", "-99"};
  List records;
  for (int i = 0; i < 600; ++i) {
    // One draw supplies every choice for a record, with separate shifts of the same number for the
    // figure and the plain integer, so each record uses up exactly one random value.
    const std::uint64_t pick = random();
    std::optional<DecimalAmount> figure;
    // About one record in five has no figure; further down about one in seven lacks the plain
    // integer and about one in 53 is null.
    if (pick % 5 != 0) figure = figures[(pick >> 8) % std::size(figures)];
    std::optional<std::string> plain;
    if ((pick >> 16) % 7 != 0) plain = plains[(pick >> 24) % std::size(plains)];
    records.push_back(pick % 53 == 0 ? nullptr : Ranked(figure, plain));
  }
  // The lists are growing prefixes of the same records. Several lengths are tried because sorting
  // routines often treat short ranges differently from long ones.
  for (std::size_t size : {2U, 3U, 17U, 64U, 600U}) {
    SCOPED_TRACE(size);
    List list(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(size));
    const List original = list;
    calculator_->SortOpportunitiesByProfitability(list);
    // The copy holds the same shared pointers, so records are compared by identity: losing one or
    // listing one twice fails even when two records have equal content.
    EXPECT_TRUE(std::is_permutation(list.begin(), list.end(), original.begin()));
  }
}

}  // namespace
}  // namespace arbmath::math
