#include "pkg/chain/sync.hpp"

#include <gtest/gtest.h>

#include "pkg/chain/events.hpp"
#include "tests/chain/local_chain.hpp"

namespace arbmath::chain::testing {
namespace {

TEST(LocalChainTest, FactoriesEmitTheTopicsTheSyncReads) {
  Deployment& d = SharedDeployment();
  const Address a = DeployToken(d.chain, "AAA", 18);
  const Address b = DeployToken(d.chain, "BBB", 6);
  const Address owner = d.chain.Accounts().front();
  const Receipt pair = d.chain.Send(
      {owner, d.pairFactory,
       EncodeCall("createPair(address,address)", {AbiValue::Address(a), AbiValue::Address(b)})});
  const Receipt pool = d.chain.Send(
      {owner, d.poolFactory,
       EncodeCall("createPool(address,address,uint24)",
                  {AbiValue::Address(a), AbiValue::Address(b), AbiValue::Uint(U256(3000))})});
  ASSERT_TRUE(pair.success);
  ASSERT_TRUE(pool.success);
  ASSERT_EQ(pair.logs.size(), 1U);
  EXPECT_EQ(pair.logs[0]["topics"][0], kPairCreatedTopic);
  ASSERT_EQ(pool.logs.size(), 1U);
  EXPECT_EQ(pool.logs[0]["topics"][0], kPoolCreatedTopic);
}

}  // namespace
}  // namespace arbmath::chain::testing
