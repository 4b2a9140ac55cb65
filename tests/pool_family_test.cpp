/*
 * Checks the table of pool families, the JSON form of pools and the rule that a pool lists as many
 * tokens as its state holds. Names and families must map to each other both ways, and a sample of
 * each family must read and write back unchanged. The token rule is then tried at every entry
 * point in turn: the direct check, building a market, updating one, writing JSON and quoting. All
 * of them must give the same message.
 */
#include "pkg/arbitrage/pool_family.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/market_pool.hpp"
#include "pkg/arbitrage/pool_json.hpp"
#include "pkg/arbitrage/pool_quote.hpp"

namespace arbmath::arbitrage {
namespace {

using Json = nlohmann::json;

TEST(PoolFamilyTest, EveryRowNamesItsFamily) {
  for (std::size_t k = 0; k < kPoolFamilyCount; ++k) {
    const FamilyRow& row = kFamilies[k];
    SCOPED_TRACE(row.name);
    // Together with the next check this makes name and family inverse to each other; two rows
    // sharing a name would fail for at least one of them.
    EXPECT_EQ(FindFamily(row.name), row.family);
    EXPECT_EQ(std::string(FamilyName(row.family)), row.name);
    EXPECT_GT(row.defaultGasUnits, 0U);
  }
  EXPECT_EQ(FindFamily("weighted"), std::nullopt);
}

// A pool of every family, as the example market holds them: read and written back, the same
// object, every key given.
TEST(PoolFamilyTest, PoolObjectsReadBackToThemselves) {
  const char* const objects[] = {
      R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "1000000000000000000000", "reserve1": "2000000000000", "feeBps": 30})",
      R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "family": "concentrated", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "fee": 500, "tickSpacing": 10, "sqrtPriceX96": "3569666164060017804872670", "tick": -200163, "liquidity": "60000000000000000", "ticks": [{"tick": -201000, "liquidityNet": "40000000000000000"}, {"tick": -200200, "liquidityNet": "20000000000000000"}, {"tick": -200100, "liquidityNet": "-20000000000000000"}, {"tick": -199000, "liquidityNet": "-40000000000000000"}]})",
      R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3", "family": "stable_swap", "tokens": ["0x2222222222222222222222222222222222222222", "0x3333333333333333333333333333333333333333"], "balances": ["1000000000000", "1010000000000000000000000"], "rates": ["1000000000000000000000000000000", "1000000000000000000"], "amp": "20000", "fee": "4000000", "variant": "precise"})",
  };
  // Indexed by the family's numeric value, so the families must be numbered from 0 up to
  // kPoolFamilyCount - 1.
  std::vector<bool> seen(kPoolFamilyCount);
  for (const char* text : objects) {
    SCOPED_TRACE(text);
    // Json sorts its keys on parsing, so the order compared below comes from the writer and cannot
    // be carried over from the text.
    const Result<MarketPool> pool = PoolFromJson(Json::parse(text));
    ASSERT_TRUE(pool) << pool.error().Message();
    // Ordered: the keys come back in the market file's order too.
    const Result<nlohmann::ordered_json> written = PoolToJson(*pool);
    ASSERT_TRUE(written) << written.error().Message();
    EXPECT_EQ(*written, nlohmann::ordered_json::parse(text));
    seen[static_cast<std::size_t>(pool->Family())] = true;
  }
  // A family added to the table without a sample object above fails here.
  EXPECT_EQ(seen, std::vector<bool>(kPoolFamilyCount, true));
}

TEST(PoolFamilyTest, TokenCountsFollowTheState) {
  const types::Address a = types::ParseAddress("0xa1");
  const types::Address b = types::ParseAddress("0xb1");
  const types::Address c = types::ParseAddress("0xc1");
  const auto pair = pools::ConstantProductPool::Make(1000, 2000, 30);
  const std::vector<platform::U256> two = {1000, 1000};
  const std::vector<platform::U256> rates = {1, 1};
  const auto stable =
      pools::StableSwapPool::Make(two, rates, 100, 0, pools::StableSwapVariant::kPrecise);
  // Both results are dereferenced in the cases below, so a failed Make has to stop the test first.
  ASSERT_TRUE(pair && stable);
  struct Case {
    MarketPool pool;
    std::string want;  // empty: accepted
  };
  // Each state is valid for two tokens and only the list beside it varies: two for the accepted
  // pool, then three, then one.
  const Case cases[] = {
      {{a, {b, c}, *pair}, ""},
      {{a, {b, c, a}, *pair},
       "pool 0x00000000000000000000000000000000000000a1: 3 tokens for a constant_product pool "
       "of 2"},
      {{a, {b}, *stable},
       "pool 0x00000000000000000000000000000000000000a1: 1 tokens for a stable_swap pool of 2"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.want);
    const Result<bool> counted = CheckTokenCount(row.pool);
    // Success is mapped to the empty string, so one comparison covers accepted and refused pools
    // alike.
    EXPECT_EQ(counted ? "" : counted.error().Message(), row.want);
    // A market refuses such a pool as it is built and as it is updated.
    const std::vector<Token> tokens = {{a, "A", 18}, {b, "B", 18}, {c, "C", 18}};
    // All three tokens are registered, so no pool here names an unknown token and the count is the
    // only ground for refusal.
    const Result<Market> built = Market::Make(tokens, {row.pool});
    EXPECT_EQ(built ? "" : built.error().Message(), row.want);
    // Starts from a market with no pools, so the refusal comes from the update itself and not from
    // Make.
    const Result<Market> updated = Market::Make(tokens, {})->WithPool(row.pool);
    EXPECT_EQ(updated ? "" : updated.error().Message(), row.want);
    // Nor is it written, or quoted.
    const Result<nlohmann::ordered_json> written = PoolToJson(row.pool);
    EXPECT_EQ(written ? "" : written.error().Message(), row.want);
    // The one-token pool does not hold c, yet the count error is expected, so the count must be
    // checked before the tokens are looked up.
    const Result<pools::Quote> most = MaxAmountIn(row.pool, b, c);
    EXPECT_EQ(most ? "" : most.error().Message(), row.want);
  }
}

}  // namespace
}  // namespace arbmath::arbitrage
