// The speed of a sync from scratch: a local chain of 2 000 pairs and 300 concentrated pools
// (10 to 200 initialized ticks each), read whole by the sync, beside the floor of the same calls
// in the same batches and concurrency sent by the client alone (requests built beforehand,
// answers not decoded). Prints wall time, HTTP requests and bytes of each, and the fewest
// requests the batch limit allows.
// The chain is built once and kept as the node's state dump (ARBMATH_BENCH_STATE, default
// chain-bench-state.json in the working folder); later runs load it.
// Usage: chain_sync_bench [RUNS]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "pkg/chain/events.hpp"
#include "pkg/chain/sync.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"

namespace arbmath::chain::testing {
namespace {

// 80 tokens form 80 · 79 / 2 = 3 160 couples, enough for the 2 300 that pairs and pools take
// together. Raising either count past that total would index beyond the list.
constexpr int kPairs = 2000;
constexpr int kPools = 300;
constexpr int kTokens = 80;

void Build(Deployment& d) {
  // The fixed seed makes a rebuild with the same standard library draw the same couples, reserves,
  // prices and position counts.
  std::mt19937_64 rng(2000);
  std::vector<Address> tokens;
  tokens.reserve(kTokens);
  for (int i = 0; i < kTokens; ++i) tokens.push_back(FundedToken(d, fmt::format("T{}", i), 18));
  const U256 e18(1'000'000'000'000'000'000ULL);
  // Listing only i < j gives each couple once, so after the shuffle no pair is asked of the
  // factory twice.
  std::vector<std::pair<int, int>> couples;
  for (int i = 0; i < kTokens; ++i) {
    for (int j = i + 1; j < kTokens; ++j) couples.emplace_back(i, j);
  }
  std::shuffle(couples.begin(), couples.end(), rng);
  for (int p = 0; p < kPairs; ++p) {
    const auto [i, j] = couples[static_cast<std::size_t>(p)];
    (void)CreatePair(d, tokens[static_cast<std::size_t>(i)], tokens[static_cast<std::size_t>(j)],
                     e18 * U256(1 + rng() % 1000), e18 * U256(1 + rng() % 1000));
  }
  std::vector<Tx> mints;
  for (int p = 0; p < kPools; ++p) {
    // Pools take the couples after those used by the pairs, positions 2 000 to 2 299 of the
    // shuffled list.
    const auto [i, j] = couples[static_cast<std::size_t>(kPairs) + static_cast<std::size_t>(p)];
    const Address pool = CreatePool(
        d, tokens[static_cast<std::size_t>(i)], tokens[static_cast<std::size_t>(j)], 3000,
        *pools::GetSqrtRatioAtTick(std::uniform_int_distribution<int>(-5000, 5000)(rng)));
    // Positions of distinct ends: 10 to 200 initialized ticks.
    const int positions = std::uniform_int_distribution<int>(5, 100)(rng);
    // The ends move out by 120 ticks a step: k = 0 spans -18060 to 18060, k = 1 spans -18180 to
    // 18180. No two positions share an end, so each adds two initialized ticks, and all of them
    // cover the starting price, which lies within 5 000 ticks of zero.
    for (int k = 0; k < positions; ++k) {
      mints.push_back(PoolMintTx(d, pool, (-300 - 2 * k - 1) * 60, (300 + 2 * k + 1) * 60, e18));
    }
  }
  // Sent in slices of 2 000 to bound each batch; the last one takes what is left.
  for (std::size_t first = 0; first < mints.size(); first += 2000) {
    const std::vector<Tx> some(
        mints.begin() + static_cast<std::ptrdiff_t>(first),
        mints.begin() + static_cast<std::ptrdiff_t>(std::min(first + 2000, mints.size())));
    (void)d.chain.SendAll(some);
  }
}

// The sync's calls, rebuilt from the market it read, in its three rounds.
std::vector<std::vector<RpcRequest>> SameCalls(const SyncResult& synced) {
  // Naming the block by its hash makes these calls read the very state the sync read.
  const Json tag = {{"blockHash", synced.chain.hash}};
  const auto call = [&](const Address& to, std::string_view signature,
                        const std::vector<AbiValue>& args = {}) {
    return RpcRequest{
        "eth_call",
        Json::array({{{"to", to.Hex()}, {"data", ToHex(EncodeCall(signature, args))}}, tag})};
  };
  // Round 0 reads the pools, round 1 the tick bitmaps and token metadata, round 2 the ticks. A
  // reader starting from nothing needs the earlier answers to form the later calls; here the
  // finished market supplies them in one pass.
  std::vector<std::vector<RpcRequest>> rounds(3);
  for (const arbitrage::MarketPool& pool : synced.market.Pools()) {
    rounds[0].push_back(call(pool.address, "token0()"));
    rounds[0].push_back(call(pool.address, "token1()"));
    if (pool.Family() == arbitrage::PoolFamily::kConstantProduct) {
      rounds[0].push_back(call(pool.address, "getReserves()"));
      continue;
    }
    for (const char* signature : {"slot0()", "liquidity()", "fee()", "tickSpacing()"})
      rounds[0].push_back(call(pool.address, signature));
    const auto& state = std::get<pools::ConcentratedPool>(pool.state);
    const std::int32_t spacing = state.TickSpacing();
    // C++ division truncates towards zero, but bitmap words count downwards below it. For tick
    // -887272 and spacing 60 this gives -14788, then word -58, where plain division would stop at
    // -57 and miss the lowest word.
    const auto floorDiv = [](std::int32_t a, std::int32_t b) {
      return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
    };
    for (std::int32_t w = floorDiv(floorDiv(pools::kMinTick, spacing), 256);
         w <= floorDiv(floorDiv(pools::kMaxTick, spacing), 256); ++w) {
      rounds[1].push_back(
          call(pool.address, "tickBitmap(int16)", {AbiValue::Int(std::int64_t{w})}));
    }
    for (const pools::TickLiquidity& t : state.Ticks())
      rounds[2].push_back(
          call(pool.address, "ticks(int24)", {AbiValue::Int(std::int64_t{t.tick})}));
  }
  // Metadata is asked once per token, however many pools hold it.
  for (const arbitrage::Token& token : synced.market.Tokens()) {
    rounds[1].push_back(call(token.address, "decimals()"));
    rounds[1].push_back(call(token.address, "symbol()"));
  }
  return rounds;
}

int Main(int runs) {
  const std::string state = std::getenv("ARBMATH_BENCH_STATE") != nullptr
                                ? std::getenv("ARBMATH_BENCH_STATE")
                                : "chain-bench-state.json";
  // The deployment runs even when a saved state is loaded, because the factory addresses come from
  // it. They match the saved ones since a contract's address follows from its sender and nonce;
  // changing the deployment order makes an old state file unusable.
  Deployment& d = SharedDeployment();
  const RpcClient& node = d.chain.Client();
  if (std::filesystem::exists(state)) {
    std::ifstream in(state);
    std::stringstream text;
    text << in.rdbuf();
    if (auto loaded = node.Call("anvil_loadState", Json::array({text.str()})); !loaded) {
      fmt::print("cannot load {}: {}\n", state, loaded.error().Message());
      return 1;
    }
  } else {
    const auto start = std::chrono::steady_clock::now();
    Build(d);
    const auto dump = node.Call("anvil_dumpState");
    if (!dump) {
      fmt::print("cannot dump the state: {}\n", dump.error().Message());
      return 1;
    }
    // The dump is one string and is stored untouched, in the form anvil_loadState takes back.
    std::ofstream(state) << dump->get<std::string>();
    fmt::print("built the chain in {:.1f} s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  SyncOptions options;
  options.sources = {{arbitrage::PoolFamily::kConstantProduct, d.pairFactory, 0},
                     {arbitrage::PoolFamily::kConcentrated, d.poolFactory, 0}};
  for (int run = 0; run < runs; ++run) {
    // A new client for each run keeps its counters to that run, and making it before the clock
    // starts keeps its setup out of the time.
    const auto client = RpcClient::Make(d.chain.Url());
    const auto start = std::chrono::steady_clock::now();
    const auto synced = Sync(*client, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!synced) {
      fmt::print("sync failed: {}\n", synced.error().Message());
      return 1;
    }
    const RpcStats stats = client->Stats();
    const std::size_t batch = client->Options().batchLimit;
    // Rounds the calls up to whole batches and adds one request per log query. With a limit of 1
    // 000, 2 001 calls need (2001 + 999) / 1000 = 3. Splits between rounds are ignored, so a real
    // sync may need more.
    const std::size_t fewest =
        (synced->summary.calls + batch - 1) / batch + synced->summary.logQueries;
    fmt::print(
        "sync: {} pools, {} ticks: {:.3f} s, {} calls, {} requests (fewest {}), {} bytes sent, {} "
        "received\n",
        synced->summary.pools, synced->summary.ticks, seconds, synced->summary.calls,
        stats.httpRequests, fewest, stats.bytesSent, stats.bytesReceived);
    const auto floorClient = RpcClient::Make(d.chain.Url());
    const auto rounds = SameCalls(*synced);
    const auto floorStart = std::chrono::steady_clock::now();
    // Counts the eth_calls alone; the log queries show up in the request count instead.
    std::size_t calls = 0;
    for (const SyncSource& source : options.sources) {
      (void)floorClient->Call(
          "eth_getLogs",
          Json::array(
              {{{"address", source.factory.Hex()},
                {"fromBlock", "0x0"},
                {"toBlock", QuantityToHex(U256(synced->chain.block))},
                {"topics", Json::array({source.family == arbitrage::PoolFamily::kConstantProduct
                                            ? kPairCreatedTopic
                                            : kPoolCreatedTopic})}}}));
    }
    // Rounds go one after another, as in a sync, where a round waits for the answers before it.
    // The answers are dropped, so the time is that of the transport and the node.
    for (const auto& round : rounds) {
      calls += round.size();
      (void)floorClient->Batch(round);
    }
    const double floorSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floorStart).count();
    const RpcStats floorStats = floorClient->Stats();
    fmt::print(
        "floor: {:.3f} s, {} calls, {} requests, {} bytes sent, {} received; sync / floor {:.2f}\n",
        floorSeconds, calls, floorStats.httpRequests, floorStats.bytesSent,
        floorStats.bytesReceived, seconds / floorSeconds);
  }
  return 0;
}

}  // namespace
}  // namespace arbmath::chain::testing

int main(int argc, char** argv) {
  // Text that is no number parses as 0 and is raised to 1 run, and 500 is cut to 100. Clamping
  // while the value is still a long keeps the cast to int in range.
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3;
  return arbmath::chain::testing::Main(static_cast<int>(std::clamp(runs, 1L, 100L)));
}
