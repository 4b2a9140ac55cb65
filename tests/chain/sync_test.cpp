#include "pkg/chain/sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "pkg/chain/events.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"
#include "tests/seeded_rng.hpp"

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

// A market of both families after a history of swaps, mints, burns and new pools by several
// senders, many transactions a block; then read by the sync from the factories and compared
// with what the node says of each pool and token at that block, read afresh.
TEST(SyncTest, SyncedMarketIsTheNodesStateAfterARandomHistory) {
  Deployment& d = SharedDeployment();
  testing_support::SeededRng rng(31);
  const auto& accounts = d.chain.Accounts();
  std::vector<Address> tokens;
  tokens.reserve(6);
  for (int i = 0; i < 6; ++i)
    tokens.push_back(FundedToken(d, fmt::format("H{}", i), static_cast<std::uint8_t>(6 + 2 * i)));
  std::vector<Address> pairs;
  // Each pool with the positions minted into it (lower, upper, liquidity).
  struct Pool {
    Address address;
    std::int32_t spacing;
    std::vector<std::tuple<std::int32_t, std::int32_t, U256>> positions;
    // Minted in the block being built: the order of senders within a block is the node's, so
    // a burn takes only positions of earlier blocks.
    std::vector<std::tuple<std::int32_t, std::int32_t, U256>> minted;
    std::vector<std::tuple<std::int32_t, std::int32_t, U256>> everMinted;
  };
  std::vector<Pool> pools;
  const auto newPair = [&] {
    // A token pair of its own: a factory makes one pool a pair (and fee).
    const std::size_t i = pairs.size() % tokens.size();
    const std::size_t j = (i + 1 + pairs.size() / tokens.size()) % tokens.size();
    pairs.push_back(CreatePair(d, tokens[i], tokens[j],
                               U256(1'000'000'000'000'000'000ULL) * U256(1 + rng() % 1000),
                               U256(1'000'000'000'000ULL) * U256(1 + rng() % 1000)));
  };
  const auto newPool = [&](std::uint32_t fee, std::int32_t spacing) {
    const std::size_t i = pools.size() % tokens.size();
    const std::size_t j = (i + 1 + pools.size() / tokens.size()) % tokens.size();
    const std::int32_t tick = std::uniform_int_distribution<std::int32_t>(-30000, 30000)(rng);
    pools.push_back({CreatePool(d, tokens[i], tokens[j], fee, *pools::GetSqrtRatioAtTick(tick)),
                     spacing,
                     {},
                     {},
                     {}});
    // Liquidity over the whole range, so that no swap of the history runs the price to its end.
    const std::int32_t lower = pools::kMinTick / spacing * spacing;
    const std::int32_t upper = pools::kMaxTick / spacing * spacing;
    const U256 liquidity(1'000'000'000'000'000'000ULL);
    ASSERT_TRUE(d.chain.Send(PoolMintTx(d, pools.back().address, lower, upper, liquidity)).success);
    pools.back().everMinted.emplace_back(lower, upper, liquidity);
  };
  for (int i = 0; i < 4; ++i) newPair();
  newPool(500, 10);
  newPool(3000, 60);
  newPool(10000, 200);

  for (int block = 0; block < 12; ++block) {
    if (block == 6) {
      newPair();
      newPool(3000, 60);
    }
    std::vector<Tx> txs;
    for (int n = 0; n < 40; ++n) {
      const Address& from = accounts[rng() % accounts.size()];
      Pool& pool = pools[rng() % pools.size()];
      const std::uint64_t action = rng() % 4;
      if (action == 0 || (action == 1 && pool.positions.empty())) {
        const std::int32_t center = std::uniform_int_distribution<std::int32_t>(-300, 300)(rng);
        const std::int32_t half = std::uniform_int_distribution<std::int32_t>(1, 60)(rng);
        const U256 liquidity = U256(1 + rng() % 1'000'000) * U256(1'000'000'000'000ULL);
        const std::int32_t lower = (center - half) * pool.spacing;
        const std::int32_t upper = (center + half) * pool.spacing;
        pool.minted.emplace_back(lower, upper, liquidity);
        Tx tx = PoolMintTx(d, pool.address, lower, upper, liquidity);
        tx.from = from;
        txs.push_back(tx);
      } else if (action == 1) {
        // A whole position out, which clears its ticks unless another position shares them.
        const std::size_t k = rng() % pool.positions.size();
        const auto [lower, upper, liquidity] = pool.positions[k];
        pool.positions.erase(pool.positions.begin() + static_cast<std::ptrdiff_t>(k));
        txs.push_back(
            {from, d.caller,
             EncodeCall("poolBurn(address,int24,int24,uint128)",
                        {AbiValue::Address(pool.address), AbiValue::Int(std::int64_t{lower}),
                         AbiValue::Int(std::int64_t{upper}), AbiValue::Uint(liquidity)})});
      } else if (action == 2) {
        const bool zeroForOne = (rng() & 1U) != 0;
        txs.push_back(
            {from, d.caller,
             EncodeCall("poolSwap(address,bool,int256,uint160)",
                        {AbiValue::Address(pool.address), AbiValue::Bool(zeroForOne),
                         AbiValue::Uint(U256(1 + rng() % 1'000'000) * U256(1'000'000'000ULL)),
                         AbiValue::Uint(pools::ExtremeSqrtPriceLimit(zeroForOne))})});
      } else {
        // A pair swap asking for a small output, which the pair grants whatever came before.
        const Address& pair = pairs[rng() % pairs.size()];
        txs.push_back({from, d.caller,
                       EncodeCall("pairSwap(address,bool,uint256,uint256)",
                                  {AbiValue::Address(pair), AbiValue::Bool((rng() & 1U) != 0),
                                   AbiValue::Uint(U256(1'000'000'000'000'000ULL)),
                                   AbiValue::Uint(U256(1000))})});
      }
    }
    for (const Receipt& r : d.chain.SendAll(txs)) EXPECT_TRUE(r.success);
    for (Pool& pool : pools) {
      pool.positions.insert(pool.positions.end(), pool.minted.begin(), pool.minted.end());
      pool.everMinted.insert(pool.everMinted.end(), pool.minted.begin(), pool.minted.end());
      pool.minted.clear();
    }
  }

  SyncOptions options;
  options.sources = {{arbitrage::PoolFamily::kConstantProduct, d.pairFactory, 0},
                     {arbitrage::PoolFamily::kConcentrated, d.poolFactory, 0}};
  auto synced = Sync(d.chain.Client(), options);
  ASSERT_TRUE(synced) << synced.error().Message();
  const arbitrage::Market& market = synced->market;
  const std::string block = QuantityToHex(U256(synced->chain.block));
  EXPECT_EQ(synced->chain.block, d.chain.BlockNumber());
  EXPECT_EQ(market.Chain(), synced->chain);
  // The history left ticks to compare, cleared ones among those it named.
  EXPECT_GT(synced->summary.ticks, 50U);

  for (const Address& pair : pairs) {
    SCOPED_TRACE(pair.Hex());
    const auto at = market.FindPool(pair);
    ASSERT_TRUE(at);
    const auto reserves = d.chain.CallAll({{pair, EncodeCall("getReserves()", {})}}, block);
    const auto& state = std::get<pools::ConstantProductPool>(market.Pools()[*at].state);
    EXPECT_EQ(*AbiReader(*reserves[0]).Word(0), state.Reserve0());
    EXPECT_EQ(*AbiReader(*reserves[0]).Word(1), state.Reserve1());
  }
  for (const Pool& pool : pools) {
    SCOPED_TRACE(pool.address.Hex());
    const auto at = market.FindPool(pool.address);
    ASSERT_TRUE(at);
    const auto& state = std::get<pools::ConcentratedPool>(market.Pools()[*at].state);
    // Every tick a position ever named, asked of the pool itself: those still initialized are
    // the market's ticks, with their net liquidity.
    std::set<std::int32_t> named;
    std::vector<std::pair<Address, Bytes>> calls = {{pool.address, EncodeCall("slot0()", {})},
                                                    {pool.address, EncodeCall("liquidity()", {})}};
    for (const auto& [lower, upper, liquidity] : pool.everMinted) {
      named.insert(lower);
      named.insert(upper);
    }
    for (const std::int32_t tick : named)
      calls.emplace_back(pool.address,
                         EncodeCall("ticks(int24)", {AbiValue::Int(std::int64_t{tick})}));
    const auto answers = d.chain.CallAll(calls, block);
    EXPECT_EQ(*AbiReader(*answers[0]).Word(0), state.SqrtPriceX96());
    EXPECT_EQ(*AbiReader(*answers[0]).Int24(1), state.Tick());
    EXPECT_EQ(*AbiReader(*answers[1]).Word(0), state.Liquidity());
    std::map<std::int32_t, pools::Int256> initialized;
    std::size_t c = 2;
    for (const std::int32_t tick : named) {
      const AbiReader reader(*answers[c++]);
      if (!reader.Word(0)->IsZero()) initialized.emplace(tick, *reader.Int128(1));
    }
    std::map<std::int32_t, pools::Int256> read;
    for (const pools::TickLiquidity& t : state.Ticks()) read.emplace(t.tick, t.liquidityNet);
    EXPECT_EQ(read, initialized);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto at = market.FindToken(tokens[i]);
    ASSERT_TRUE(at);
    EXPECT_EQ(market.Tokens()[*at].symbol, fmt::format("H{}", i));
    EXPECT_EQ(market.Tokens()[*at].decimals, 6 + 2 * i);
  }
  // The file written is the market read.
  const auto reread = arbitrage::Market::FromJsonLines(synced->jsonLines);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Pools().size(), market.Pools().size());
  EXPECT_EQ(reread->Chain(), synced->chain);
}

// Tokens that say little about themselves: a bytes32 symbol is read, a missing symbol falls
// back to the address, and a decimals() that reverts, is missing or exceeds 255 leaves the
// token's pools out with a warning; the rest of the market is read.
TEST(SyncTest, TokensWithoutTheUsualMetadata) {
  Deployment& d = SharedDeployment();
  const Address good = FundedToken(d, "GOOD", 18);
  std::array<std::uint8_t, 32> symbol{};
  symbol[0] = 'B';
  symbol[1] = '3';
  symbol[2] = '2';
  const Address bytes32 =
      d.chain.Deploy("Bytes32SymbolToken", {AbiValue::FixedBytes(symbol), AbiValue::Uint(U256(9))});
  const Address noDecimals = d.chain.Deploy("RevertingDecimalsToken");
  const Address bare = d.chain.Deploy("BareToken");
  const Address wide = d.chain.Deploy("WideDecimalsToken");
  for (const Address& token : {bytes32, noDecimals, bare, wide}) {
    for (const Address& holder : {d.caller, d.executor}) {
      ASSERT_TRUE(d.chain.Send(MintTx(d.chain, token, holder, U256(1) << 200U)).success);
    }
  }
  const U256 amount(1'000'000'000'000'000'000ULL);
  const Address withBytes32 = CreatePair(d, good, bytes32, amount, amount);
  const Address withNoDecimals = CreatePair(d, good, noDecimals, amount, amount);
  const Address withBare = CreatePair(d, good, bare, amount, amount);
  const Address withWide = CreatePair(d, good, wide, amount, amount);
  const Address unknown = types::ParseAddress("0x00000000000000000000000000000000000000e1");

  SyncOptions options;
  options.pools = {{arbitrage::PoolFamily::kConstantProduct, withBytes32},
                   {arbitrage::PoolFamily::kConstantProduct, withNoDecimals},
                   {arbitrage::PoolFamily::kConstantProduct, withBare},
                   {arbitrage::PoolFamily::kConstantProduct, withWide},
                   {arbitrage::PoolFamily::kConcentrated, good},
                   {arbitrage::PoolFamily::kConcentrated, unknown}};
  auto synced = Sync(d.chain.Client(), options);
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ(synced->summary.pools, 1U);
  EXPECT_EQ(synced->summary.skippedPools, 5U);
  const auto& market = synced->market;
  ASSERT_EQ(market.Pools().size(), 1U);
  EXPECT_EQ(market.Pools()[0].address, withBytes32);
  EXPECT_EQ(market.Tokens()[*market.FindToken(bytes32)].symbol, "B32");
  EXPECT_EQ(market.Tokens()[*market.FindToken(bytes32)].decimals, 9);
  const std::vector<std::string> want = {
      fmt::format("pool {} left out: token {}: decimals() failed: eth_call: node error 3: "
                  "execution reverted: no decimals",
                  withNoDecimals.Hex(), noDecimals.Hex()),
      fmt::format("pool {} left out: token {}: decimals() failed: eth_call: node error 3: "
                  "execution reverted",
                  withBare.Hex(), bare.Hex()),
      fmt::format("pool {} left out: token {}: decimals() is 300, above 255", withWide.Hex(),
                  wide.Hex()),
      fmt::format("pool {} left out: token0(): eth_call: node error 3: execution reverted",
                  good.Hex()),
      fmt::format("pool {} left out: token0(): return data too short: 0 bytes, word 0 needs 32",
                  unknown.Hex()),
  };
  EXPECT_EQ(synced->summary.warnings, want);
}

// A source that is no contract is an error; a contract that created no pools (not the factory
// meant) is a warning, and the other sources are read.
TEST(SyncTest, SourcesThatAreNotFactories) {
  Deployment& d = SharedDeployment();
  const Address nothing = types::ParseAddress("0x00000000000000000000000000000000000000e2");
  SyncOptions options;
  options.sources = {{arbitrage::PoolFamily::kConstantProduct, nothing, 0}};
  const auto none = Sync(d.chain.Client(), options);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            fmt::format("constant_product={}: no contract at the address at block {}",
                        nothing.Hex(), d.chain.BlockNumber()));
  options.sources = {{arbitrage::PoolFamily::kConcentrated, d.caller, 0},
                     {arbitrage::PoolFamily::kConstantProduct, d.pairFactory, 0}};
  const auto some = Sync(d.chain.Client(), options);
  ASSERT_TRUE(some) << some.error().Message();
  ASSERT_FALSE(some->summary.warnings.empty());
  EXPECT_EQ(some->summary.warnings.front(),
            fmt::format("source concentrated={}: no pools created from block 0 to {}",
                        d.caller.Hex(), some->chain.block));
  EXPECT_GT(some->summary.pools, 0U);
}

}  // namespace
}  // namespace arbmath::chain::testing
