// The pool models against the deployed bytecode: what the model says a swap moves is what the
// pool moves, to the unit. Swaps are asked of the chain with eth_call through the caller at the
// block the market was read at; some of them are then sent for real, in blocks of many, so that
// the next round starts from a state the swaps themselves made.
// ARBMATH_DIFF_COUNT sets the swaps per family (default 2 000; the long run takes 100 000).

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/detail/directed_pair.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"
#include "tests/differential_testing.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::chain::testing {
namespace {

using arbitrage::PoolFamily;
using pools::Int256;

constexpr long kSwapsPerFamily = 2000;

// The median gas of the swaps sent, each a transaction of its own through the caller (the
// transaction's 21 000 included), for the gas units a family's hop is counted at.
void ReportMedianGas(std::string_view family, std::vector<std::uint64_t> gas) {
  if (gas.empty()) return;
  std::nth_element(gas.begin(), gas.begin() + static_cast<std::ptrdiff_t>(gas.size() / 2),
                   gas.end());
  std::cout << fmt::format("median gas of a {} swap sent through the caller: {} ({} swaps)\n",
                           family, gas[gas.size() / 2], gas.size());
}

void KeepGas(const std::vector<Receipt>& receipts, std::vector<std::uint64_t>& gas) {
  for (const Receipt& r : receipts) {
    if (r.success) gas.push_back(r.gasUsed);
  }
}
constexpr std::size_t kSwapsPerRound = 100;

// A value of up to `digits` decimal digits, log-uniform, at least 1.
U256 RandomAmount(std::mt19937_64& rng, int digits) {
  const int n = std::uniform_int_distribution<int>(1, digits)(rng);
  std::string text(1, static_cast<char>('1' + rng() % 9));
  for (int i = 1; i < n; ++i) text.push_back(static_cast<char>('0' + rng() % 10));
  return *platform::U256FromDecimal(text);
}

const pools::ConcentratedPool& ConcentratedOf(const arbitrage::Market& market,
                                              const Address& pool) {
  return std::get<pools::ConcentratedPool>(market.Pools()[*market.FindPool(pool)].state);
}

const pools::ConstantProductPool& PairOf(const arbitrage::Market& market, const Address& pool) {
  return std::get<pools::ConstantProductPool>(market.Pools()[*market.FindPool(pool)].state);
}

std::string BlockTag(const arbitrage::Market& market) {
  return QuantityToHex(U256(market.Chain()->block));
}

struct PoolSwap {
  bool zeroForOne = false;
  Int256 amountSpecified;
  U256 limit;
};

Bytes PoolSwapCall(const Address& pool, const PoolSwap& s) {
  return EncodeCall("poolSwap(address,bool,int256,uint160)",
                    {AbiValue::Address(pool), AbiValue::Bool(s.zeroForOne),
                     AbiValue::Int(s.amountSpecified), AbiValue::Uint(s.limit)});
}

// Exact input or output, either way, to the extreme limit or one between the price and it.
PoolSwap RandomPoolSwap(std::mt19937_64& rng, const pools::ConcentratedPool& pool) {
  PoolSwap s;
  s.zeroForOne = (rng() & 1U) != 0;
  const U256 amount = RandomAmount(rng, 26);
  s.amountSpecified = Int256::FromMagnitude(amount, (rng() & 1U) != 0);
  s.limit = pools::ExtremeSqrtPriceLimit(s.zeroForOne);
  if ((rng() & 1U) != 0) {
    // A limit some ticks away, which many swaps reach before their amount.
    const std::int32_t away = std::uniform_int_distribution<std::int32_t>(1, 5000)(rng);
    const std::int32_t tick = std::clamp(pool.Tick() + (s.zeroForOne ? -away : away),
                                         pools::kMinTick + 1, pools::kMaxTick - 1);
    const U256 limit = *pools::GetSqrtRatioAtTick(tick);
    if (s.zeroForOne ? limit < pool.SqrtPriceX96() : limit > pool.SqrtPriceX96()) s.limit = limit;
  }
  return s;
}

// A pool with positions of random widths around (and away from) its price, some of them
// leaving empty ranges between.
Address RandomConcentratedPool(Deployment& d, std::mt19937_64& rng, const Address& a,
                               const Address& b) {
  constexpr std::pair<std::uint32_t, std::int32_t> kTiers[] = {{500, 10}, {3000, 60}, {10000, 200}};
  const auto [fee, spacing] = kTiers[rng() % 3];
  const std::int32_t tick = std::uniform_int_distribution<std::int32_t>(-50000, 50000)(rng);
  const Address pool = CreatePool(d, a, b, fee, *pools::GetSqrtRatioAtTick(tick));
  std::vector<Tx> mints;
  const int positions = std::uniform_int_distribution<int>(3, 30)(rng);
  for (int i = 0; i < positions; ++i) {
    const std::int32_t center =
        tick / spacing + std::uniform_int_distribution<std::int32_t>(-200, 200)(rng);
    const std::int32_t half = std::uniform_int_distribution<std::int32_t>(1, 100)(rng);
    const std::int32_t lower = std::max(center - half, pools::kMinTick / spacing) * spacing;
    const std::int32_t upper = std::min(center + half, pools::kMaxTick / spacing) * spacing;
    mints.push_back(PoolMintTx(d, pool, lower, upper, RandomAmount(rng, 22)));
  }
  for (const Receipt& r : d.chain.SendAll(mints)) EXPECT_TRUE(r.success);
  return pool;
}

TEST(DifferentialTest, ConcentratedPoolMovesWhatTheModelSays) {
  Deployment& d = SharedDeployment();
  testing_support::SeededRng rng(arbmath::testing::DiffSeed(29));
  const long total = arbmath::testing::DiffCount(kSwapsPerFamily);
  long done = 0;
  std::vector<std::uint64_t> gas;
  long crossedMany = 0;
  long partial = 0;
  while (done < total) {
    // A fresh pool every few rounds: its own fee tier, price and positions.
    const Address pool =
        RandomConcentratedPool(d, rng, FundedToken(d, "CLA", 18), FundedToken(d, "CLB", 18));
    for (int round = 0; round < 4 && done < total; ++round) {
      const arbitrage::Market market = SyncPools(d, {{PoolFamily::kConcentrated, pool}});
      const pools::ConcentratedPool& model = ConcentratedOf(market, pool);
      std::vector<PoolSwap> swaps;
      std::vector<std::pair<Address, Bytes>> calls;
      for (std::size_t i = 0; i < kSwapsPerRound; ++i) {
        swaps.push_back(RandomPoolSwap(rng, model));
        calls.emplace_back(d.caller, PoolSwapCall(pool, swaps.back()));
      }
      const auto answers = d.chain.CallAll(calls, BlockTag(market));
      std::vector<Tx> sent;
      for (std::size_t i = 0; i < swaps.size(); ++i) {
        const PoolSwap& s = swaps[i];
        SCOPED_TRACE(fmt::format("pool {} swap {}: zeroForOne {} amount {} limit {}", pool.Hex(), i,
                                 s.zeroForOne, pools::ToDecimalString(s.amountSpecified),
                                 platform::ToDecimalString(s.limit)));
        const auto want = pools::Swap(model, s.zeroForOne, s.amountSpecified, s.limit);
        ASSERT_EQ(want.has_value(), answers[i].has_value())
            << (want ? answers[i].error().Message() : want.error().Message());
        if (!want) continue;
        const AbiReader got(*answers[i]);
        EXPECT_EQ(*got.Word(0), want->amount0.bits);
        EXPECT_EQ(*got.Word(1), want->amount1.bits);
        EXPECT_EQ(*got.Word(2), want->after.SqrtPriceX96());
        EXPECT_EQ(*got.Int24(3), want->after.Tick());
        EXPECT_EQ(*got.Word(4), want->after.Liquidity());
        crossedMany += want->ticksCrossed >= 5 ? 1 : 0;
        const Int256 specified =
            s.zeroForOne == !s.amountSpecified.IsNegative() ? want->amount0 : want->amount1;
        partial += specified == s.amountSpecified ? 0 : 1;
        if (i % 10 == 0) sent.push_back({d.chain.Accounts()[i % 10], d.caller, calls[i].second});
      }
      done += static_cast<long>(swaps.size());
      // Some of the swaps for real, many a block, so that the next round starts elsewhere (a
      // later one may fail on the state an earlier one left: its limit passed).
      KeepGas(d.chain.SendAll(sent), gas);
    }
  }
  ReportMedianGas("concentrated", gas);
  // The draws reach what they are meant to: swaps across many ticks and swaps a limit stops.
  EXPECT_GT(crossedMany, total / 50);
  EXPECT_GT(partial, total / 20);
}

Bytes PairSwapCall(const Address& pair, bool zeroForOne, const U256& in, const U256& out) {
  return EncodeCall("pairSwap(address,bool,uint256,uint256)",
                    {AbiValue::Address(pair), AbiValue::Bool(zeroForOne), AbiValue::Uint(in),
                     AbiValue::Uint(out)});
}

// The pair takes outputs and checks its invariant: the model's output for an input passes and
// one unit more fails; the model's least input for an output passes and one unit less fails.
TEST(DifferentialTest, PairAcceptsTheModelsAmountsAndNotOneUnitBeyond) {
  Deployment& d = SharedDeployment();
  testing_support::SeededRng rng(arbmath::testing::DiffSeed(30));
  const long total = arbmath::testing::DiffCount(kSwapsPerFamily);
  long done = 0;
  std::vector<std::uint64_t> gas;
  while (done < total) {
    const Address a = FundedToken(d, "CPA", 18);
    const Address b = FundedToken(d, "CPB", 6);
    const Address pair =
        CreatePair(d, a, b, RandomAmount(rng, 30) + U256(1000), RandomAmount(rng, 30) + U256(1000));
    for (int round = 0; round < 4 && done < total; ++round) {
      const arbitrage::Market market = SyncPools(d, {{PoolFamily::kConstantProduct, pair}});
      const pools::ConstantProductPool& model = PairOf(market, pair);
      // An input, the model's output for it and that output's least input.
      struct Check {
        bool zeroForOne;
        U256 in;
        U256 out;
        U256 least;
      };
      std::vector<Check> checks;
      std::vector<std::pair<Address, Bytes>> calls;
      const auto add = [&](bool zeroForOne, const U256& in) {
        const U256 out = *model.GetAmountOut(zeroForOne, in);
        if (out.IsZero()) return;
        const auto least = pools::constant_product::Directed(model, zeroForOne)
                               .LeastAmountIn(platform::ToU128(out));
        checks.push_back({zeroForOne, in, out, platform::FromU128(*least)});
        const Check& c = checks.back();
        calls.emplace_back(d.caller, PairSwapCall(pair, zeroForOne, c.in, c.out));
        calls.emplace_back(d.caller, PairSwapCall(pair, zeroForOne, c.in, c.out + U256(1)));
        calls.emplace_back(d.caller, PairSwapCall(pair, zeroForOne, c.least, c.out));
        calls.emplace_back(d.caller, PairSwapCall(pair, zeroForOne, c.least - U256(1), c.out));
      };
      for (std::size_t i = 0; i < kSwapsPerRound; ++i) {
        const bool zeroForOne = (rng() & 1U) != 0;
        const auto directed = pools::constant_product::Directed(model, zeroForOne);
        if ((rng() & 1U) != 0) {
          add(zeroForOne, std::min(RandomAmount(rng, 32), platform::FromU128(directed.MaxIn())));
        } else {
          // From an output: its least input.
          const U256 reserveOut = zeroForOne ? model.Reserve1() : model.Reserve0();
          const auto least =
              directed.LeastAmountIn(platform::ToU128(RandomAmount(rng, 32) % reserveOut));
          if (least && *least > 0) add(zeroForOne, platform::FromU128(*least));
        }
      }
      const auto answers = d.chain.CallAll(calls, BlockTag(market));
      std::vector<Tx> sent;
      for (std::size_t i = 0; i < checks.size(); ++i) {
        const Check& c = checks[i];
        SCOPED_TRACE(fmt::format("pair {} zeroForOne {} in {} out {} least {}", pair.Hex(),
                                 c.zeroForOne, platform::ToDecimalString(c.in),
                                 platform::ToDecimalString(c.out),
                                 platform::ToDecimalString(c.least)));
        EXPECT_TRUE(answers[4 * i]) << answers[4 * i].error().Message();
        EXPECT_FALSE(answers[4 * i + 1]) << "one unit more out is accepted";
        EXPECT_TRUE(answers[4 * i + 2]) << answers[4 * i + 2].error().Message();
        EXPECT_FALSE(answers[4 * i + 3]) << "one unit less in is accepted";
        if (i % 10 == 0)
          sent.push_back({d.chain.Accounts()[i % 10], d.caller, calls[4 * i].second});
      }
      done += static_cast<long>(checks.size());
      // Outputs fixed in advance: a later one may fail on the reserves an earlier one left.
      KeepGas(d.chain.SendAll(sent), gas);
    }
  }
  ReportMedianGas("constant_product", gas);
}

}  // namespace
}  // namespace arbmath::chain::testing
