// The speed of following: blocks of 200 logs (swaps on pairs and concentrated pools, mints into
// the pools) applied by a follower, beside the node's own time for the same head and log
// queries sent by the client alone (the follower's other time is its own). Prints the median of
// each over the blocks. Usage: chain_follow_bench [BLOCKS]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "pkg/chain/events.hpp"
#include "pkg/chain/follow.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"

namespace arbmath::chain::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Converting to a double count of milliseconds keeps the fraction: 1,500,000 ns gives 1.5, where
// an integer millisecond count would give 1.
double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the values by copy, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: of 10 samples, index 5 is the sixth smallest. The vector must
// not be empty, since index 0 would then be out of range.
double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

int Run(int blocks) {
  Deployment& d = SharedDeployment();
  std::mt19937_64 rng(200);
  std::vector<Address> tokens;
  tokens.reserve(6);
  for (int i = 0; i < 6; ++i) tokens.push_back(FundedToken(d, fmt::format("B{}", i), 18));
  const U256 e18(1'000'000'000'000'000'000ULL);
  std::vector<Address> pairs;
  std::vector<Address> pools;
  // The tokens form a ring, each joined to the next and the sixth to the first, so the six pairs
  // and six pools each have a different couple of tokens.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Address& a = tokens[i];
    const Address& b = tokens[(i + 1) % tokens.size()];
    pairs.push_back(CreatePair(d, a, b, e18 * U256(1000), e18 * U256(1000)));
    // Tick 0 is a price of one to one. The mint below spans almost the whole tick range, at
    // multiples of 60 (887220 = 14787 * 60), so swaps have liquidity far from the start price.
    pools.push_back(CreatePool(d, a, b, 3000, *pools::GetSqrtRatioAtTick(0)));
    (void)d.chain.Send(PoolMintTx(d, pools.back(), -887220, 887220, e18));
  }
  SyncOptions options;
  for (const Address& pair : pairs)
    options.pools.push_back({arbitrage::PoolFamily::kConstantProduct, pair});
  for (const Address& pool : pools)
    options.pools.push_back({arbitrage::PoolFamily::kConcentrated, pool});
  // The snapshot is read after all setup, so the timed steps cover only the blocks sent in the
  // loop below.
  auto snapshot = Sync(d.chain.Client(), options);
  if (!snapshot) return 1;
  auto follower = Follower::Make(d.chain.Client(), options, snapshot->jsonLines);
  if (!follower) return 1;
  std::vector<double> steps;
  std::vector<double> node;
  std::size_t logs = 0;
  for (int block = 0; block < blocks; ++block) {
    std::vector<Tx> txs;
    for (int n = 0; n < 200; ++n) {
      const Address& from =
          d.chain.Accounts()[static_cast<std::size_t>(n) % d.chain.Accounts().size()];
      // Over 200 transactions the remainders give 67 pair swaps, 67 pool swaps and 66 mints.
      if (n % 3 == 0) {
        txs.push_back(
            {from, d.caller,
             EncodeCall(
                 "pairSwap(address,bool,uint256,uint256)",
                 {AbiValue::Address(pairs[rng() % pairs.size()]), AbiValue::Bool((rng() & 1U) != 0),
                  AbiValue::Uint(U256(1'000'000'000'000'000ULL)), AbiValue::Uint(U256(1000))})});
      } else if (n % 3 == 1) {
        // Drawn once because the direction and the price limit must agree.
        const bool zeroForOne = (rng() & 1U) != 0;
        txs.push_back(
            {from, d.caller,
             EncodeCall("poolSwap(address,bool,int256,uint160)",
                        {AbiValue::Address(pools[rng() % pools.size()]), AbiValue::Bool(zeroForOne),
                         AbiValue::Uint(U256(1 + rng() % 1000) * U256(1'000'000'000ULL)),
                         AbiValue::Uint(pools::ExtremeSqrtPriceLimit(zeroForOne))})});
      } else {
        // The draw of 0 to 99 is made signed before the negative factor. It gives a lower tick
        // from -60 to -6000 in multiples of 60, and the mirrored upper tick keeps tick 0 inside
        // the range.
        const std::int32_t lower = static_cast<std::int32_t>(rng() % 100) * -60 - 60;
        Tx tx = PoolMintTx(d, pools[rng() % pools.size()], lower, -lower, e18 >> 10U);
        tx.from = from;
        txs.push_back(tx);
      }
    }
    (void)d.chain.SendAll(txs);
    // Every block the transactions filled.
    while (follower->Chain().block < d.chain.BlockNumber()) {
      const Clock::time_point start = Clock::now();
      auto step = follower->Step();
      const Clock::duration stepTime = Clock::now() - start;
      if (!step || !*step) return 1;
      const Clock::time_point direct = Clock::now();
      Json topics = Json::array();
      for (const std::string_view topic : {kSyncTopic, kSwapTopic, kMintTopic, kBurnTopic,
                                           kInitializeTopic, kPairCreatedTopic, kPoolCreatedTopic})
        topics.push_back(std::string(topic));
      // The inner array lists alternatives for a log's first topic, so one query matches any of
      // the seven events. The block hash ties it to the block just applied.
      const Json filter = {{"blockHash", (*step)->chain.hash}, {"topics", Json::array({topics})}};
      auto head = d.chain.Client().Call("eth_getBlockByNumber", Json::array({"latest", false}));
      auto found = d.chain.Client().Call("eth_getLogs", Json::array({filter}));
      const Clock::duration nodeTime = Clock::now() - direct;
      if (!head || !found) return 1;
      // Logs are counted from the node's direct answer, not from the follower's step.
      logs += found->size();
      steps.push_back(Milliseconds(stepTime));
      node.push_back(Milliseconds(nodeTime));
    }
  }
  fmt::print(
      "{} blocks, {} logs: step median {:.2f} ms; the node's block and log answers alone "
      "{:.2f} ms\n",
      steps.size(), logs, Median(steps), Median(node));
  return 0;
}

}  // namespace
}  // namespace arbmath::chain::testing

int main(int argc, char** argv) {
  // Text that is no number parses as 0 and is raised to 1, so at least one round runs. The clamp
  // comes before the narrowing to int.
  const long blocks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
  return arbmath::chain::testing::Run(static_cast<int>(std::clamp(blocks, 1L, 1000L)));
}
