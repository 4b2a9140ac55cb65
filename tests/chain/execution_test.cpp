// The opportunities the scanner reports are what the chain pays: mispricings planted by real
// swaps, the market synced, and every opportunity of its scan executed through the executor
// contract at the block it was found in, each from the same state (a node snapshot).

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "pkg/arbitrage/scan.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"

namespace arbmath::chain::testing {
namespace {

using arbitrage::PoolFamily;

// The executor's hop kinds, by family.
std::uint64_t HopKind(PoolFamily family) {
  return family == PoolFamily::kConstantProduct ? 0 : 1;
}

Bytes ExecuteCall(const arbitrage::Opportunity& o) {
  std::vector<AbiValue> hops;
  for (std::size_t i = 0; i < o.hops.size(); ++i) {
    const arbitrage::HopView& hop = o.hops[i];
    hops.push_back(AbiValue::Tuple(
        {AbiValue::Uint(U256(HopKind(hop.pool->Family()))), AbiValue::Address(hop.pool->address),
         AbiValue::Bool(hop.in == 0), AbiValue::Address(hop.pool->tokens[hop.in]),
         AbiValue::Uint(o.result.hops[i].amountOut)}));
  }
  return EncodeCall("execute(uint256,(uint8,address,bool,address,uint256)[])",
                    {AbiValue::Uint(o.result.amountIn), AbiValue::Array(std::move(hops))});
}

U256 BalanceOf(const LocalChain& chain, const Address& token, const Address& owner) {
  const auto data = chain.Call(token, EncodeCall("balanceOf(address)", {AbiValue::Address(owner)}));
  return *AbiReader(*data).Word(0);
}

TEST(ExecutionTest, ExecutedOpportunitiesPayTheirGrossProfitToTheUnit) {
  Deployment& d = SharedDeployment();
  const Address base = FundedToken(d, "EXB", 18);
  const Address mid = FundedToken(d, "EXM", 18);
  const Address other = FundedToken(d, "EXO", 6);
  const U256 e18(1'000'000'000'000'000'000ULL);
  const U256 e6(1'000'000);
  const Address p1 = CreatePair(d, base, mid, e18 * U256(1000), e18 * U256(2000));
  const Address p2 = CreatePair(d, mid, other, e18 * U256(2000), e6 * U256(4000));
  const Address p3 = CreatePair(d, base, other, e18 * U256(1000), e6 * U256(4000));
  // A concentrated pool beside the pair base/mid, at the same price, with liquidity around it.
  const bool baseFirst = base.Bytes() < mid.Bytes();
  const std::int32_t tick = baseFirst ? 6931 : -6932;  // price 2 (or 1/2) of token1 in token0
  const Address pool = CreatePool(d, base, mid, 3000, *pools::GetSqrtRatioAtTick(tick));
  ASSERT_TRUE(d.chain
                  .Send(PoolMintTx(d, pool, (tick / 60 - 100) * 60, (tick / 60 + 100) * 60,
                                   e18 * U256(10000)))
                  .success);
  ASSERT_TRUE(d.chain
                  .Send(PoolMintTx(d, pool, (tick / 60 - 20) * 60, (tick / 60 + 20) * 60,
                                   e18 * U256(50000)))
                  .success);
  // The plants: real swaps that move one pair's price and the pool's away from the others.
  const Address trader = d.chain.Accounts()[3];
  const Receipt moved1 = d.chain.Send(
      {trader, d.caller,
       EncodeCall("pairSwap(address,bool,uint256,uint256)",
                  {AbiValue::Address(p1), AbiValue::Bool(baseFirst),
                   AbiValue::Uint(e18 * U256(100)), AbiValue::Uint(e18 * U256(150))})});
  ASSERT_TRUE(moved1.success);
  const Receipt moved2 =
      d.chain.Send({trader, d.caller,
                    EncodeCall("poolSwap(address,bool,int256,uint160)",
                               {AbiValue::Address(pool), AbiValue::Bool(!baseFirst),
                                AbiValue::Uint(e18 * U256(300)),
                                AbiValue::Uint(pools::ExtremeSqrtPriceLimit(!baseFirst))})});
  ASSERT_TRUE(moved2.success);

  const arbitrage::Market market = SyncPools(d, {{PoolFamily::kConstantProduct, p1},
                                                 {PoolFamily::kConstantProduct, p2},
                                                 {PoolFamily::kConstantProduct, p3},
                                                 {PoolFamily::kConcentrated, pool}});
  arbitrage::ScanOptions options;
  options.bases = {base.Hex()};
  options.maxHops = 3;
  auto scanner = arbitrage::Scanner::Make(market, options);
  ASSERT_TRUE(scanner) << scanner.error().Message();
  auto found = scanner->Scan();
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_GE(found->size(), 2U);
  bool concentratedHop = false;
  for (const arbitrage::Opportunity& o : *found) {
    SCOPED_TRACE(o.record.ID);
    for (const arbitrage::HopView& hop : o.hops)
      concentratedHop |= hop.pool->Family() == PoolFamily::kConcentrated;
    const Json snapshot = *d.chain.Client().Call("evm_snapshot");
    const U256 before = BalanceOf(d.chain, base, d.executor);
    const Receipt executed = d.chain.Send({trader, d.executor, ExecuteCall(o)});
    const U256 after = BalanceOf(d.chain, base, d.executor);
    ASSERT_TRUE(d.chain.Client().Call("evm_revert", Json::array({snapshot})));
    ASSERT_TRUE(executed.success);
    EXPECT_EQ(platform::ToBigInt(after - before), o.result.GrossProfit());
    EXPECT_EQ(platform::ToBigInt(after - before), *o.record.Profit);
    // The gas each execution used, beside the record's estimate.
    std::cout << fmt::format("gas {} hops {}: used {} (executor included), estimate {}\n",
                             o.record.ID, o.hops.size(), executed.gasUsed,
                             o.record.GasEstimate->get_str());
  }
  EXPECT_TRUE(concentratedHop);
}

}  // namespace
}  // namespace arbmath::chain::testing
