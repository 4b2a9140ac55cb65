// One converter, one pricing engine and one arbitrage calculator, used from many threads at
// once, must answer exactly as they do on one thread. A process of its own, so that the
// threads also race for the first use of the shared table of powers of ten.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_pricing.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/pools/stable_swap.hpp"

namespace arbmath::math {
namespace {

using platform::ToString;

std::string Text(const Result<UniversalDecimal>& r) {
  return r ? r->String() + "/" + ToString(r->Value()) : "error: " + r.error().Message();
}

std::string Text(const Result<int>& r) {
  return r ? std::to_string(*r) : "error: " + r.error().Message();
}

UniversalDecimal Amount(std::string_view digits, std::uint8_t decimals, std::string_view symbol) {
  return *NewUniversalDecimal(*platform::ParseBigInt(digits), decimals, symbol);
}

std::shared_ptr<const UniversalDecimal> Shared(std::string_view digits, std::uint8_t decimals,
                                               std::string_view symbol) {
  return std::make_shared<const UniversalDecimal>(Amount(digits, decimals, symbol));
}

// One pool of every exchange type the engine knows: WETH (18 decimals) against USDC (6).
std::vector<std::shared_ptr<const PoolData>> Pools() {
  std::vector<std::shared_ptr<const PoolData>> pools;
  for (const std::string_view exchange : {"uniswap_v2", "sushiswap", "traderjoe", "balancer"}) {
    auto pool = std::make_shared<PoolData>();
    pool->Address = "0x" + std::string(exchange);
    pool->ExchangeType = exchange;
    pool->Token0 = {"0xweth", "WETH", 18};
    pool->Token1 = {"0xusdc", "USDC", 6};
    pool->Reserve0 = Shared("1000000000000000000000", 18, "WETH");
    pool->Reserve1 = Shared("2000000000000", 6, "USDC");
    pool->Fee = Shared("3", 3, "FEE");
    if (exchange == "balancer") pool->Weights = {Shared("5", 1, "W"), Shared("5", 1, "W")};
    pools.push_back(std::move(pool));
  }
  for (const std::string_view exchange : {"uniswap_v3", "camelot", "ramses"}) {
    auto pool = std::make_shared<PoolData>();
    pool->Address = "0x" + std::string(exchange);
    pool->ExchangeType = exchange;
    pool->Token0 = {"0xweth", "WETH", 18};
    pool->Token1 = {"0xusdc", "USDC", 6};
    // sqrt(2000 · 10^6 / 10^18) · 2^96
    pool->SqrtPriceX96 = std::make_shared<const BigInt>("3543191142285914205922034");
    pool->Liquidity = std::make_shared<const BigInt>("1000000000000000000");
    pool->Fee = Shared("3000", 6, "FEE");
    pools.push_back(std::move(pool));
  }
  auto curve = std::make_shared<PoolData>();
  curve->Address = "0xcurve";
  curve->ExchangeType = "curve";
  curve->Token0 = {"0xdai", "DAI", 18};
  curve->Token1 = {"0xusdt", "USDT", 18};
  curve->Reserve0 = Shared("1000000000000000000000000", 18, "DAI");
  curve->Reserve1 = Shared("1100000000000000000000000", 18, "USDT");
  curve->A = std::make_shared<const BigInt>(100);
  curve->Fee = Shared("400", 6, "FEE");
  pools.push_back(std::move(curve));
  return pools;
}

// Answers from constants only, so that any number of threads may share it.
class ConstantEstimator final : public GasEstimator {
 public:
  explicit ConstantEstimator(std::uint64_t swapGas) : swapGas_(swapGas) {}
  Result<std::uint64_t> EstimateFlashSwapGas(PoolPath /*route*/) override {
    return std::uint64_t{50000};
  }
  Result<std::uint64_t> EstimateSwapGas(const ExchangeType& /*exchange*/,
                                        const std::shared_ptr<const PoolData>& /*pool*/) override {
    return swapGas_;
  }
  Result<UniversalDecimal> GetCurrentGasPrice() override {
    return Amount("25000000000", 9, "GWEI");
  }

 private:
  std::uint64_t swapGas_;
};

// The shared objects under test.
struct Core {
  const DecimalConverter converter{};
  const std::shared_ptr<const ExchangePricingEngine> engine = NewExchangePricingEngine();
  const std::shared_ptr<const ArbitrageCalculator> calculator =
      NewArbitrageCalculator(std::make_shared<ConstantEstimator>(120000));
  const std::vector<std::shared_ptr<const PoolData>> pools = Pools();
};

// Every answer of the shared objects for one round of work, as text. Time stamps of records
// are left out: they differ from call to call by design.
std::vector<std::string> Answers(const Core& core) {
  std::vector<std::string> out;
  const DecimalConverter& dc = core.converter;

  // Amounts at every decimal count, and counts beyond what an amount may have.
  for (std::uint8_t decimals = 0; decimals <= 20; ++decimals) {
    const auto read = dc.FromString("123.45", decimals, "TOK");
    out.push_back(Text(read));
    const auto whole = dc.FromString("7", decimals, "TOK");
    out.push_back(Text(whole));
    if (!whole) continue;
    out.push_back(dc.ToHumanReadable(*whole));
    for (const std::uint8_t to : {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{18}}) {
      out.push_back(Text(dc.ConvertTo(*whole, to, "TO")));
    }
  }
  const UniversalDecimal eth = Amount("1500000000000000001", 18, "ETH");
  const UniversalDecimal usdc = Amount("2500000001", 6, "USDC");
  for (const std::uint8_t resultDecimals :
       {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{18}, std::uint8_t{30}}) {
    out.push_back(Text(dc.Multiply(eth, eth, resultDecimals, "P")));
    out.push_back(Text(dc.Multiply(eth, usdc, resultDecimals, "P")));
  }
  out.push_back(Text(dc.Add(eth, eth)));
  out.push_back(Text(dc.Subtract(usdc, usdc)));
  out.push_back(Text(dc.Compare(eth, usdc)));
  out.push_back(Text(dc.Compare(usdc, eth)));
  out.push_back(Text(dc.CalculatePercentage(usdc, eth)));

  // Every pricer through the one engine, both directions.
  const UniversalDecimal oneWeth = Amount("1000000000000000000", 18, "WETH");
  const UniversalDecimal someUsdc = Amount("1000000000", 6, "USDC");
  const UniversalDecimal oneDai = Amount("1000000000000000000", 18, "DAI");
  for (const auto& pool : core.pools) {
    const std::shared_ptr<const ExchangePricer> pricer = core.engine->Pricer(pool->ExchangeType);
    const bool stable = pool->ExchangeType == "curve";
    const UniversalDecimal& in = stable ? oneDai : oneWeth;
    out.push_back(Text(core.engine->CalculateSpotPrice(*pool)));
    out.push_back(Text(pricer->CalculateAmountOut(in, *pool)));
    out.push_back(Text(pricer->CalculateAmountIn(stable ? oneDai : someUsdc, *pool)));
    out.push_back(Text(pricer->CalculatePriceImpact(in, *pool)));
    out.push_back(Text(pricer->GetMinimumLiquidity(*pool)));
  }

  // Evaluations with the calculator's shared estimator and with one of their own.
  const ArbitrageCalculator& calc = *core.calculator;
  const TokenInfo weth{"0xweth", "WETH", 18};
  std::vector<std::shared_ptr<types::ArbitrageOpportunity>> records;
  for (std::size_t hops = 1; hops <= 3; ++hops) {
    const PoolPath path(core.pools.data(), hops);
    ConstantEstimator own(100000 * hops);
    const std::array<GasEstimator*, 2> estimators{nullptr, &own};  // the shared one, then its own
    for (GasEstimator* estimator : estimators) {
      const auto record =
          estimator == nullptr
              ? calc.CalculateArbitrageOpportunity(path, oneWeth, weth, weth)
              : calc.CalculateArbitrageOpportunity(path, oneWeth, weth, weth, *estimator);
      if (!record) {
        out.push_back("error: " + record.error().Message());
        continue;
      }
      out.push_back(ToString(*record->NetProfit) + " " + ToString(*record->GasEstimate) + " " +
                    std::to_string(record->ROI) + " " + std::to_string(record->Confidence) + " " +
                    std::to_string(record->Risk) + " " +
                    std::to_string(calc.IsOpportunityProfitable(&*record)));
      records.push_back(std::make_shared<types::ArbitrageOpportunity>(*record));
    }
  }
  calc.SortOpportunitiesByProfitability(records);
  for (const auto& record : records) out.push_back(ToString(*record->NetProfit));
  return out;
}

TEST(SharedCoreRaceTest, ManyThreadsAnswerAsOneDoes) {
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kRounds = 3;
  const Core core;

  std::latch start(static_cast<std::ptrdiff_t>(kThreads));
  std::vector<std::vector<std::string>> seen(kThreads * kRounds);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (std::size_t round = 0; round < kRounds; ++round) {
        seen[i * kRounds + round] = Answers(core);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> alone = Answers(core);
  ASSERT_GT(alone.size(), 100U);
  for (std::size_t run = 0; run < seen.size(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(seen[run], alone);
  }
}

// Copies of amounts of both kinds, made from many threads at once: a copy reads its source
// and writes only itself.
TEST(SharedCoreRaceTest, CopiesOfOneAmountOnManyThreads) {
  constexpr std::size_t kThreads = 8;
  constexpr int kCopies = 1000;
  DecimalConverter dc;
  const UniversalDecimal shared = Amount("1500000000000000001", 18, "ETH");
  const auto own = dc.Add(shared, shared);
  ASSERT_TRUE(own) << own.error().Message();

  const std::string ownText = own->String();
  const std::string sharedText = shared.String();

  std::latch start(static_cast<std::ptrdiff_t>(kThreads));
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int k = 0; k < kCopies; ++k) {
        UniversalDecimal a = *own;
        wrong[i] += static_cast<int>(a.String() != ownText);
        a = shared;
        wrong[i] += static_cast<int>(a.String() != sharedText);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ownText, "3000000000000000002 ETH");
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Calls `ask(pool, i)` on `threads` threads at once, i = 0, 1, …: on a copy of `shared` for
// even i (copies share the state's memo) and on `shared` itself for odd i.
template <class Pool, class Ask>
void AskFromManyThreads(const Pool& shared, std::size_t threads, const Ask& ask) {
  std::latch start(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      const Pool copy = shared;  // NOLINT(performance-unnecessary-copy-*)
      const Pool& pool = i % 2 == 0 ? copy : shared;
      start.arrive_and_wait();
      ask(pool, i);
    });
  }
  for (std::thread& t : workers) t.join();
}

// A stable-swap state works out each largest input once, on first use, for all its copies:
// copies of one state asked from many threads at once, each in its own order, answer as
// states made apart, one for each question.
TEST(SharedCoreRaceTest, LargestInputsOfOneStableSwapStateOnManyThreads) {
  constexpr std::size_t kThreads = 8;
  using platform::U256;
  const U256 e18(1'000'000'000'000'000'000ULL);
  // The third coin has 6 decimals: its inputs overflow the scaled balances sooner.
  const std::array<U256, 3> balances = {U256(5'000'000) * e18, U256(4'000'000) * e18,
                                        U256(6'000'000'000'000ULL)};
  const std::array<U256, 3> rates = {e18, e18, e18 * U256(1'000'000'000'000ULL)};
  const auto make = [&] {
    return pools::StableSwapPool::Make(balances, rates, U256(200), U256(4'000'000),
                                       pools::StableSwapVariant::kPrecise);
  };
  const auto show = [](const pools::StableSwapPool& pool, std::size_t slot) {
    const auto max = pool.GetMaxAmountIn(slot / 3, slot % 3);
    return max ? platform::ToDecimalString(*max) : max.error().Message();
  };
  std::vector<std::string> want(9);
  for (std::size_t slot = 0; slot < want.size(); ++slot) want[slot] = show(*make(), slot);
  EXPECT_NE(want[1], want[7]);

  const auto shared = make();
  ASSERT_TRUE(shared);
  std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(9));
  AskFromManyThreads(*shared, kThreads, [&](const pools::StableSwapPool& pool, std::size_t i) {
    for (std::size_t k = 0; k < 9; ++k) seen[i][(i + k) % 9] = show(pool, (i + k) % 9);
  });
  for (std::size_t i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], want) << "thread " << i;
}

// The same for a concentrated pool's largest inputs, one a direction.
TEST(SharedCoreRaceTest, LargestInputsOfOneConcentratedStateOnManyThreads) {
  constexpr std::size_t kThreads = 8;
  using platform::U256;
  const U256 q96 = U256(1) << 96;
  const pools::Int256 liquidity{U256(1'000'000'000'000'000'000ULL)};
  const auto make = [&] {
    return pools::ConcentratedPool::Make(q96, 0, U256(1'000'000'000'000'000'000ULL), 3000, 60,
                                         {{-600, liquidity}, {1200, liquidity.Negated()}});
  };
  const auto show = [](const pools::ConcentratedPool& pool, bool zeroForOne) {
    const auto max = pool.ExtremeMaxInput(zeroForOne);
    return max ? platform::ToDecimalString(max->amountIn) + " " +
                     platform::ToDecimalString(max->amountOut)
               : max.error().Message();
  };
  const std::array<std::string, 2> want = {show(*make(), false), show(*make(), true)};
  EXPECT_NE(want[0], want[1]);

  const auto shared = make();
  ASSERT_TRUE(shared) << shared.error().Message();
  std::vector<std::array<std::string, 2>> seen(kThreads);
  AskFromManyThreads(*shared, kThreads, [&](const pools::ConcentratedPool& pool, std::size_t i) {
    for (std::size_t k = 0; k < 2; ++k) seen[i][(i + k) % 2] = show(pool, (i + k) % 2 == 1);
  });
  for (std::size_t i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], want) << "thread " << i;
}

}  // namespace
}  // namespace arbmath::math
