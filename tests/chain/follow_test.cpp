/*
 * Checks that a follower applying a chain's logs block by block holds the same market as one read
 * afresh from the node. A seeded generator fills blocks on a local chain with swaps, mints and
 * burns, while helpers start a follower from a snapshot, step it to the head and compare its pool
 * lines with a new sync at the same block. The tests cover plain following, resuming from saved
 * text, refusal of another chain's text, the command line tool and reorgs of several depths. They
 * share one deployment, so the chain keeps growing from test to test, and each history has to
 * create its own pools before its options are taken.
 */
#include "pkg/chain/follow.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"
#include "tests/seeded_rng.hpp"
#include "tests/tool_runner.hpp"

namespace arbmath::chain::testing {
namespace {

using arbitrage::PoolFamily;

// Keeps only the lines that describe a pool, as a set, so two markets compare equal whatever order
// their pools are written in.
std::set<std::string> PoolLines(std::string_view text) {
  std::set<std::string> lines;
  for (std::string_view rest = text; !rest.empty();) {
    // A last line without a newline ends at the end of the text. Both this bound and the one on
    // the removed prefix are needed for the loop to finish there.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (rest.starts_with("{\"pool\"")) lines.emplace(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return lines;
}

// A history of swaps, mints and burns on a few pools of both families, with new pools (and
// new tokens) now and then, many transactions a block.
class History {
 public:
  // The tokens must come first, because pairs and pools choose theirs modulo the number of tokens.
  explicit History(Deployment& d, std::uint64_t seed) : d_(d), rng_(seed) {
    for (int i = 0; i < 3; ++i) NewTokens();
    NewPair();
    NewPool(3000, 60);
  }

  void NewTokens() { tokens_.push_back(FundedToken(d_, fmt::format("F{}", tokens_.size()), 18)); }

  // Walks the tokens in a ring: with three tokens the first pair joins 0 and 1, the second 1 and
  // 2. Each reserve is 1 to 1000 whole tokens of 18 decimals.
  void NewPair() {
    const std::size_t i = pairs_.size() % tokens_.size();
    const std::size_t j = (i + 1) % tokens_.size();
    pairs_.push_back(CreatePair(d_, tokens_[i], tokens_[j],
                                U256(1'000'000'000'000'000'000ULL) * U256(1 + rng_() % 1000),
                                U256(1'000'000'000'000'000'000ULL) * U256(1 + rng_() % 1000)));
  }

  // The spacing must be the one the factory ties to the fee, as 60 goes with 3000 and 200 with
  // 10000, because all later ticks are multiples of it. Tokens are taken two apart, so the first
  // pool joins 0 and 2 while the first pair joins 0 and 1.
  void NewPool(std::uint32_t fee, std::int32_t spacing) {
    const std::size_t i = pools_.size() % tokens_.size();
    const std::size_t j = (i + 2) % tokens_.size();
    const std::int32_t tick = std::uniform_int_distribution<std::int32_t>(-3000, 3000)(rng_);
    pools_.push_back({CreatePool(d_, tokens_[i], tokens_[j], fee, *pools::GetSqrtRatioAtTick(tick)),
                      spacing,
                      {},
                      {}});
    // A wide position, so that no swap runs the price to an end.
    const std::int32_t lower = pools::kMinTick / spacing * spacing;
    // Integer division drops the remainder toward zero, so both bounds stay within the limits:
    // with spacing 60, a limit of 887272 becomes 887220. The position is not entered in the pool's
    // list, so no later burn can remove it.
    const std::int32_t upper = pools::kMaxTick / spacing * spacing;
    ASSERT_TRUE(d_.chain
                    .Send(PoolMintTx(d_, pools_.back().address, lower, upper,
                                     U256(1'000'000'000'000'000'000ULL)))
                    .success);
  }

  // One block of `count` transactions.
  void Block(int count) {
    std::vector<Tx> txs;
    const auto& accounts = d_.chain.Accounts();
    for (int n = 0; n < count; ++n) {
      const Address& from = accounts[rng_() % accounts.size()];
      Pool& pool = pools_[rng_() % pools_.size()];
      const std::uint64_t action = rng_() % 4;
      // A burn drawn for a pool with no recorded position becomes a mint instead.
      if (action == 0 || (action == 1 && pool.positions.empty())) {
        // The half width is at least 1, so the lower tick is always below the upper. With center
        // -60, half 20 and spacing 60 the range is -4800 to -2400.
        const std::int32_t center = std::uniform_int_distribution<std::int32_t>(-60, 60)(rng_);
        const std::int32_t half = std::uniform_int_distribution<std::int32_t>(1, 20)(rng_);
        const U256 liquidity = U256(1 + rng_() % 1'000'000) * U256(1'000'000'000'000ULL);
        const std::int32_t lower = (center - half) * pool.spacing;
        const std::int32_t upper = (center + half) * pool.spacing;
        // Held apart until the block is sent, so that a burn drawn later in the same batch cannot
        // pick a position whose mint is not yet on the chain.
        pool.minted.emplace_back(lower, upper, liquidity);
        Tx tx = PoolMintTx(d_, pool.address, lower, upper, liquidity);
        tx.from = from;
        txs.push_back(tx);
      } else if (action == 1) {
        // Half of a position, or all of it (which clears its ticks unless another shares them).
        const std::size_t k = rng_() % pool.positions.size();
        auto& [lower, upper, liquidity] = pool.positions[k];
        const bool whole = (rng_() & 1U) != 0;
        const U256 amount = whole ? liquidity : liquidity >> 1U;
        txs.push_back(
            {from, d_.caller,
             EncodeCall("poolBurn(address,int24,int24,uint128)",
                        {AbiValue::Address(pool.address), AbiValue::Int(std::int64_t{lower}),
                         AbiValue::Int(std::int64_t{upper}), AbiValue::Uint(amount)})});
        // The record is reduced before anything is sent, so several burns of one position in a
        // batch never add up to more than it holds. The erase must come last, since it ends the
        // life of the element that the names above refer to.
        liquidity = liquidity - amount;
        if (whole) pool.positions.erase(pool.positions.begin() + static_cast<std::ptrdiff_t>(k));
      } else if (action == 2) {
        const bool zeroForOne = (rng_() & 1U) != 0;
        txs.push_back(
            {from, d_.caller,
             EncodeCall("poolSwap(address,bool,int256,uint160)",
                        {AbiValue::Address(pool.address), AbiValue::Bool(zeroForOne),
                         AbiValue::Uint(U256(1 + rng_() % 1'000'000) * U256(1'000'000'000ULL)),
                         AbiValue::Uint(pools::ExtremeSqrtPriceLimit(zeroForOne))})});
      } else {
        const Address& pair = pairs_[rng_() % pairs_.size()];
        txs.push_back({from, d_.caller,
                       EncodeCall("pairSwap(address,bool,uint256,uint256)",
                                  {AbiValue::Address(pair), AbiValue::Bool((rng_() & 1U) != 0),
                                   AbiValue::Uint(U256(1'000'000'000'000'000ULL)),
                                   AbiValue::Uint(U256(1000))})});
      }
    }
    // The recorded positions are right only if every mint and burn took effect, so each receipt
    // must report success.
    for (const Receipt& r : d_.chain.SendAll(txs)) EXPECT_TRUE(r.success);
    for (Pool& pool : pools_) {
      pool.positions.insert(pool.positions.end(), pool.minted.begin(), pool.minted.end());
      pool.minted.clear();
    }
  }

  // Pairs come before concentrated pools. The reorg test relies on this order when it takes the
  // last entry for a pool swap.
  [[nodiscard]] std::vector<PoolRef> Pools() const {
    std::vector<PoolRef> refs;
    for (const Address& pair : pairs_) refs.push_back({PoolFamily::kConstantProduct, pair});
    for (const Pool& pool : pools_) refs.push_back({PoolFamily::kConcentrated, pool.address});
    return refs;
  }

 private:
  struct Pool {
    Address address;
    std::int32_t spacing = 0;
    // Lower tick, upper tick and the liquidity still left to burn.
    std::vector<std::tuple<std::int32_t, std::int32_t, U256>> positions;
    std::vector<std::tuple<std::int32_t, std::int32_t, U256>> minted;
  };
  Deployment& d_;
  testing_support::SeededRng rng_;
  std::vector<Address> tokens_;
  std::vector<Address> pairs_;
  std::vector<Pool> pools_;
};

// The market of the history's pools, and of the pools the factories create from now on.
SyncOptions OptionsFrom(const Deployment& d, const History& history) {
  SyncOptions options;
  // Starting the factories one block past the head keeps out pools that earlier tests made on the
  // shared chain. This history's pools are listed by address instead, and only pools created later
  // have to be found through logs.
  const std::uint64_t next = d.chain.BlockNumber() + 1;
  options.sources = {{PoolFamily::kConstantProduct, d.pairFactory, next},
                     {PoolFamily::kConcentrated, d.poolFactory, next}};
  options.pools = history.Pools();
  return options;
}

// The state read afresh at the follower's block: pool by pool, tick by tick, the same.
void ExpectFreshState(const Deployment& d, SyncOptions options, const Follower& follower) {
  // The options are a copy, so pinning the block here does not change the caller's. Without the
  // pin the node would be read at its head, which can be ahead of a follower that is still
  // catching up.
  options.block = follower.Chain().block;
  auto fresh = Sync(d.chain.Client(), options);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->chain, follower.Chain());
  EXPECT_EQ(PoolLines(follower.MarketJsonLines()), PoolLines(fresh->jsonLines));
}

// The follower gets the same options as the snapshot, and also the pools the snapshot left out.
// The checks are EXPECT because ASSERT needs a function that returns void.
Follower Start(const Deployment& d, const SyncOptions& options) {
  auto snapshot = Sync(d.chain.Client(), options);
  EXPECT_TRUE(snapshot) << snapshot.error().Message();
  auto follower =
      Follower::Make(d.chain.Client(), options, snapshot->jsonLines, snapshot->summary.leftOut);
  EXPECT_TRUE(follower) << follower.error().Message();
  return *std::move(follower);
}

// Steps to the head; each applied block's state is checked against the node's.
std::size_t CatchUp(const Deployment& d, const SyncOptions& options, Follower& follower,
                    bool check) {
  std::size_t steps = 0;
  for (;;) {
    auto step = follower.Step();
    EXPECT_TRUE(step) << step.error().Message();
    // A step has three outcomes: an error, which is reported and ends the loop, an empty result
    // once nothing is left to apply, or a step taken. The returned count includes steps that
    // rolled a block back, though these are not compared with the node.
    if (!step || !*step) return steps;
    ++steps;
    if (check && !(*step)->rolledBack) ExpectFreshState(d, options, follower);
  }
}

// The options are fixed before the first round, so the pair of round 4 and the pool of round 9 are
// not among the listed addresses. The four pools expected at the end are the two present at the
// start and these two.
TEST(FollowTest, FollowedStateIsTheNodesAfterEveryBlock) {
  Deployment& d = SharedDeployment();
  History history(d, 41);
  const SyncOptions options = OptionsFrom(d, history);
  Follower follower = Start(d, options);
  for (int round = 0; round < 24; ++round) {
    if (round == 3) history.NewTokens();
    if (round == 4) history.NewPair();
    if (round == 9) history.NewPool(10000, 200);
    history.Block(30);
    EXPECT_GT(CatchUp(d, options, follower, true), 0U);
  }
  EXPECT_EQ(follower.Chain().block, d.chain.BlockNumber());
  // The new pools came in through the factories' logs.
  EXPECT_EQ(PoolLines(follower.MarketJsonLines()).size(), 4U);
}

TEST(FollowTest, ResumingFromACheckpointEndsWhereARunWithoutOneEnds) {
  Deployment& d = SharedDeployment();
  History history(d, 43);
  const SyncOptions options = OptionsFrom(d, history);
  // This follower stays at its starting block until the end and then applies all six rounds in one
  // run, as the reference for the resumed one.
  Follower straight = Start(d, options);
  Follower first = Start(d, options);
  for (int round = 0; round < 3; ++round) history.Block(20);
  (void)CatchUp(d, options, first, false);
  const std::string checkpoint = first.MarketJsonLines();
  for (int round = 0; round < 3; ++round) history.Block(20);
  auto resumed = Follower::Make(d.chain.Client(), options, checkpoint);
  ASSERT_TRUE(resumed) << resumed.error().Message();
  (void)CatchUp(d, options, *resumed, false);
  (void)CatchUp(d, options, straight, false);
  EXPECT_EQ(resumed->Chain(), straight.Chain());
  // Compares the whole text, so line order and the lines that are not pools must match too, which
  // is stricter than the set of pool lines.
  EXPECT_EQ(resumed->MarketJsonLines(), straight.MarketJsonLines());
  ExpectFreshState(d, options, *resumed);

  // A checkpoint whose block the chain took back: read again at the head, with a warning.
  const std::string taken = resumed->MarketJsonLines();
  // Replaces the last two blocks with empty ones at the same heights, so the block named in the
  // saved text is no longer on the chain.
  ASSERT_TRUE(d.chain.Client().Call("anvil_reorg", Json::array({2, Json::array()})));
  auto orphan = Follower::Make(d.chain.Client(), options, taken);
  ASSERT_TRUE(orphan) << orphan.error().Message();
  auto step = orphan->Step();
  // A single step has to do the whole recovery: it reports a rollback, carries a warning and ends
  // at the head.
  ASSERT_TRUE(step && *step);
  EXPECT_TRUE((*step)->rolledBack);
  EXPECT_FALSE((*step)->warnings.empty());
  EXPECT_EQ(orphan->Chain().block, d.chain.BlockNumber());
  ExpectFreshState(d, options, *orphan);
}

TEST(FollowTest, CheckpointOfAnotherChainIsRefused) {
  Deployment& d = SharedDeployment();
  History history(d, 47);
  const SyncOptions options = OptionsFrom(d, history);
  std::string text = Start(d, options).MarketJsonLines();
  const std::string id = fmt::format("\"chainId\":{}", Start(d, options).Chain().chainId);
  // If the id were not found in the text, replace would throw on the position, so the test cannot
  // go on with an unchanged checkpoint.
  text.replace(text.find(id), id.size(), "\"chainId\":999999");
  auto refused = Follower::Make(d.chain.Client(), options, text);
  ASSERT_FALSE(refused);
  // The message has to name the foreign chain, so a refusal for some other reason, such as
  // unreadable text, does not pass.
  EXPECT_NE(refused.error().Message().find("the market is of chain 999999"), std::string::npos)
      << refused.error().Message();
}

// Unlike the set of pool lines, this keeps every line and any duplicates, and only the order is
// ignored.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = cli::testing::Lines(text);
  std::ranges::sort(lines);
  return lines;
}

// The tool follows from a past block for a given number of blocks, one marker line each, and
// leaves the market file of its last block.
TEST(FollowTest, ToolFollowsForItsBlocksAndLeavesItsLastBlocksMarket) {
  Deployment& d = SharedDeployment();
  History history(d, 59);
  const std::uint64_t from = d.chain.BlockNumber();
  // Four rounds give the tool more blocks past its start than the three it is told to follow, so
  // it has to stop by its own count.
  for (int round = 0; round < 4; ++round) history.Block(10);
  const cli::testing::TempFile market;
  std::vector<std::string> args = {"sync",
                                   "--rpc",
                                   d.chain.Url(),
                                   "--block",
                                   std::to_string(from),
                                   "--follow",
                                   "--blocks",
                                   "3",
                                   "--checkpoint-every",
                                   "2",
                                   "--out",
                                   market.Path()};
  // The factories from before the history's pools were made.
  const std::uint64_t made = from - 8;
  for (const std::string& source :
       {fmt::format("constant_product={}@{}", d.pairFactory.Hex(), made),
        fmt::format("concentrated={}@{}", d.poolFactory.Hex(), made)}) {
    args.emplace_back("--source");
    args.push_back(source);
  }
  const auto ran = cli::testing::RunTool(args);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::size_t markers = 0;
  for (const std::string& line : cli::testing::Lines(ran.out))
    markers += line.starts_with("{\"block\"") ? 1U : 0U;
  EXPECT_EQ(markers, 3U);
  std::ifstream in(market.Path());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SyncOptions fresh;
  fresh.sources = {{PoolFamily::kConstantProduct, d.pairFactory, made},
                   {PoolFamily::kConcentrated, d.poolFactory, made}};
  // The tool ran for 3 blocks with a checkpoint every 2, so a file left from the periodic
  // checkpoint would show from + 2. Comparing at from + 3 shows that the last block was written as
  // well.
  fresh.block = from + 3;
  auto synced = Sync(d.chain.Client(), fresh);
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ(PoolLines(written).size(), 2U);
  EXPECT_EQ(SortedLines(written), SortedLines(synced->jsonLines));
}

// Builds the transaction object for the node's reorg call, with gas as a hex quantity. The
// recipient is dereferenced, so it must be set.
Json TxJson(const Tx& tx) {
  return {{"from", tx.from.Hex()},
          {"to", tx.to->Hex()},
          {"data", ToHex(tx.data)},
          {"gas", QuantityToHex(U256(tx.gas))}};
}

// anvil_reorg replaces the last blocks at the same heights: a follower polling meanwhile sees
// the head's hash change, not its number; one polling later sees a block whose parent it does
// not hold. Either undoes down to the branch point, or past the kept depth reads all again.
TEST(FollowTest, ReorgEndsInTheNewBranchsState) {
  Deployment& d = SharedDeployment();
  struct Case {
    std::uint64_t depth;
    bool blockAfter;
  };
  for (const Case c :
       {Case{1, false}, Case{4, false}, Case{3, true}, Case{kFollowDepth + 2, false}}) {
    SCOPED_TRACE(fmt::format("depth {}, a block after: {}", c.depth, c.blockAfter));
    // A history of its own: the reorg takes back the positions the last one minted.
    History history(d, 53 + c.depth);
    const SyncOptions options = OptionsFrom(d, history);
    Follower follower = Start(d, options);
    // The deep case mines empty blocks, exactly as many as it takes back, so the branch point is
    // the block the follower started from. The other cases fill one round more than their depth,
    // which keeps the branch point above that start.
    if (c.depth > kFollowDepth) {
      ASSERT_TRUE(d.chain.Client().Call("anvil_mine", Json::array({QuantityToHex(U256(c.depth))})));
    } else {
      for (std::uint64_t round = 0; round < c.depth + 1; ++round) history.Block(10);
    }
    (void)CatchUp(d, options, follower, false);
    // The new branch: a swap on the last pool, in its first block.
    const PoolRef pool = history.Pools().back();
    const Tx swap{d.chain.Accounts()[1], d.caller,
                  EncodeCall("poolSwap(address,bool,int256,uint160)",
                             {AbiValue::Address(pool.address), AbiValue::Bool(true),
                              AbiValue::Uint(U256(1'000'000'000'000'000ULL)),
                              AbiValue::Uint(pools::ExtremeSqrtPriceLimit(true))})};
    const std::uint64_t head = d.chain.BlockNumber();
    // Each entry pairs a transaction with the index of the new block that holds it, and 0 is the
    // first. The swap makes the new branch's state differ from the old one's.
    auto reorged = d.chain.Client().Call(
        "anvil_reorg", Json::array({c.depth, Json::array({Json::array({TxJson(swap), 0})})}));
    ASSERT_TRUE(reorged) << reorged.error().Message();
    // The height must not have moved, so that without a block after it only the changed hash can
    // reveal the reorg.
    ASSERT_EQ(d.chain.BlockNumber(), head);
    if (c.blockAfter) history.Block(5);
    std::size_t undone = 0;
    std::size_t warnings = 0;
    for (;;) {
      auto step = follower.Step();
      ASSERT_TRUE(step) << step.error().Message();
      if (!*step) break;
      if ((*step)->rolledBack) ++undone;
      warnings += (*step)->warnings.size();
    }
    // Within the kept depth, each replaced block is undone in a step of its own, so depth 4 gives
    // 4. Past it, the kept blocks are undone and one more step reads everything again: if the kept
    // depth were 10, a reorg of 12 would give 11. Only that last case may warn.
    EXPECT_EQ(undone, c.depth > kFollowDepth ? kFollowDepth + 1 : c.depth);
    EXPECT_EQ(warnings > 0, c.depth > kFollowDepth);
    ExpectFreshState(d, options, follower);
  }
}

}  // namespace
}  // namespace arbmath::chain::testing
