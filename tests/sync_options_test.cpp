/*
 * Parses option texts in process, without a node. Valid texts come first and have their fields
 * checked; then a table gives each malformed text to both ParseSyncSource and ParsePoolRef and
 * compares the exact messages, which differ where only a source may carry a start block.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/chain/sync.hpp"

namespace arbmath::chain {
namespace {

TEST(SyncOptionsTest, SourcesAndPoolsAreReadStrictly) {
  const std::string factory = "0x1F98431c8aD98523631AE4a59f267346ea31F984";
  const auto source = ParseSyncSource("concentrated=" + factory + "@12369621");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->family, arbitrage::PoolFamily::kConcentrated);
  // The mixed-case input comes back from Hex in lower case.
  EXPECT_EQ(source->factory.Hex(), "0x1f98431c8ad98523631ae4a59f267346ea31f984");
  EXPECT_EQ(source->fromBlock, 12369621U);
  // Without an @ part the start block is 0.
  EXPECT_EQ(ParseSyncSource("constant_product=" + factory)->fromBlock, 0U);
  const auto pool = ParsePoolRef("constant_product=" + factory);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->family, arbitrage::PoolFamily::kConstantProduct);

  struct Case {
    std::string text;
    std::string sourceError;
    std::string poolError;
  };
  // A pool has no block part, so the text after = is read whole as the address: "@-1" is a bad
  // block for a source but part of a bad address for a pool.
  const Case cases[] = {
      {factory, "source must be FAMILY=ADDRESS[@FROM_BLOCK]: " + factory,
       "pool must be FAMILY=ADDRESS: " + factory},
      {"stable_swap=" + factory,
       "unknown source kind: stable_swap (expected constant_product or concentrated)",
       "unknown source kind: stable_swap (expected constant_product or concentrated)"},
      {"concentrated=0x1234", "invalid address: 0x1234", "invalid address: 0x1234"},
      {"concentrated=" + factory + "@", "invalid block: ", "invalid address: " + factory + "@"},
      {"concentrated=" + factory + "@-1", "invalid block: -1",
       "invalid address: " + factory + "@-1"},
      {"concentrated=" + factory + "@1x", "invalid block: 1x",
       "invalid address: " + factory + "@1x"},
      {"concentrated=0xZZ98431c8aD98523631AE4a59f267346ea31F984",
       "invalid address: 0xZZ98431c8aD98523631AE4a59f267346ea31F984",
       "invalid address: 0xZZ98431c8aD98523631AE4a59f267346ea31F984"},
  };
  // Each row must be rejected by both parsers, since error() is read from both results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSyncSource(c.text).error().Message(), c.sourceError);
    EXPECT_EQ(ParsePoolRef(c.text).error().Message(), c.poolError);
  }
}

}  // namespace
}  // namespace arbmath::chain
