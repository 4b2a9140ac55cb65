// The sync through a misbehaving server beside the real node: each fault ends in a split
// range, a bounded retry or a clear error, never a wrong market or a half-written file.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pkg/chain/follow.hpp"
#include "pkg/chain/sync.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/chain/local_chain.hpp"
#include "tests/fault_server.hpp"
#include "tests/tool_runner.hpp"

namespace arbmath::chain::testing {
namespace {

// Passes every call of a batch to the node, except those `fault` answers itself (an error
// object) or whole requests `reply` answers.
struct Proxy {
  // The default answers nothing, so a fresh Proxy is transparent until a test sets one of its
  // functions. A returned object becomes the "error" of that one call, and the rest of the batch
  // still gets the node's answers.
  std::function<std::optional<Json>(const Json& call)> fault = [](const Json&) {
    return std::nullopt;
  };
  // Asked before anything else in the handler: when it returns a Reply, the node is not called and
  // neither `fault` nor `edit` runs for that request. An empty optional lets the batch go through.
  std::function<std::optional<Reply>(const Json& batch)> reply = [](const Json&) {
    return std::nullopt;
  };
  // Changes an answer the node gave.
  std::function<void(const Json& call, Json& result)> edit = [](const Json&, Json&) {};
};

// The handler keeps `node` by reference, so the client must outlive the server that uses it. It
// shares ownership of `proxy` and reads its functions afresh on each request, which lets a test
// change the behaviour of a server that is already running.
FaultServer::Handler Forward(const RpcClient& node, const std::shared_ptr<Proxy>& proxy) {
  return [&node, proxy](const std::string& body) {
    const Json batch = Json::parse(body);
    if (auto whole = proxy->reply(batch)) return *whole;
    std::vector<RpcRequest> requests;
    for (const Json& call : batch)
      requests.push_back({call["method"].get<std::string>(), call["params"]});
    // The whole batch goes to the node, including calls that `fault` will answer below, whose node
    // results are then dropped. That keeps `answers[i]` in step with `batch[i]`, which the loop
    // relies on.
    const auto answers = node.Batch(requests);
    Json out = Json::array();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Each item carries the id of the incoming call, not one from the request made to the node,
      // so that the client under test can match the answer to its own call.
      Json item = {{"jsonrpc", "2.0"}, {"id", batch[i]["id"]}};
      if (auto error = proxy->fault(batch[i])) {
        item["error"] = *error;
      } else if (answers[i]) {
        item["result"] = *answers[i];
        // Runs only for calls the node answered and `fault` let through, and works on the copy
        // placed in the outgoing item.
        proxy->edit(batch[i], item["result"]);
      } else {
        // A real node error is passed on with its message, but its code is always given as -32000.
        item["error"] = {{"code", -32000}, {"message", answers[i].error().Message()}};
      }
      out.push_back(item);
    }
    return Reply{200, out.dump(), {}, Reply::How::kWhole};
  };
}

// A market of a few pairs and pools made in separate blocks, so that log ranges split.
const SyncOptions& FactoryMarket() {
  // Built on first use and kept for the process, so the tests here share one set of pools. The
  // tests call this before they read the block number; the other way round, that number could lie
  // before the pools were created.
  static const SyncOptions kOptions = [] {
    Deployment& d = SharedDeployment();
    const Address a = FundedToken(d, "FA", 18);
    const Address b = FundedToken(d, "FB", 18);
    const Address c = FundedToken(d, "FC", 18);
    const U256 amount(1'000'000'000'000'000'000ULL);
    (void)CreatePair(d, a, b, amount, amount);
    (void)CreatePair(d, b, c, amount, amount);
    (void)CreatePair(d, a, c, amount, amount);
    // Two fee tiers give two pools for the same tokens, making five with the three pairs above.
    // The range -6000 to 6000 fits both: it is a multiple of the tick spacing 10 used with fee 500
    // and of 60 used with fee 3000, and it contains the starting tick 100.
    for (const std::uint32_t fee : {500U, 3000U}) {
      const Address pool = CreatePool(d, a, b, fee, *pools::GetSqrtRatioAtTick(100));
      (void)d.chain.Send(PoolMintTx(d, pool, -6000, 6000, amount));
    }
    SyncOptions o;
    o.sources = {{arbitrage::PoolFamily::kConstantProduct, d.pairFactory, 0},
                 {arbitrage::PoolFamily::kConcentrated, d.poolFactory, 0}};
    return o;
  }();
  return kOptions;
}

// Three attempts is the number that the "(after 3 tries)" texts below expect, so the two must
// change together. The 5 ms backoff keeps the cases that use up their retries short.
RpcOptions Quick() {
  RpcOptions options;
  options.maxAttempts = 3;
  options.backoff = std::chrono::milliseconds(5);
  options.timeout = std::chrono::seconds(5);
  return options;
}

TEST(FaultTest, TooManyResultsSplitsTheRangeAndReadsTheSameMarket) {
  const SyncOptions& options = FactoryMarket();
  Deployment& d = SharedDeployment();
  SyncOptions atBlock = options;
  // Both ways of reading are pinned to one block, since the outputs are compared as exact text and
  // a later block could differ.
  atBlock.block = d.chain.BlockNumber();
  const auto direct = Sync(d.chain.Client(), atBlock);
  ASSERT_TRUE(direct) << direct.error().Message();

  auto proxy = std::make_shared<Proxy>();
  proxy->fault = [](const Json& call) -> std::optional<Json> {
    if (call["method"] != "eth_getLogs") return std::nullopt;
    const Json& filter = call["params"][0];
    const U256 from = *QuantityFromHex(filter["fromBlock"].get<std::string>());
    // Both ends of a log range are inclusive: 0 to 7 is eight blocks and passes (7 - 0 = 7), while
    // 0 to 8 is nine and is refused (8 - 0 = 8).
    const U256 to = *QuantityFromHex(filter["toBlock"].get<std::string>());
    // The limit of a hosted node, met by any range of more than 8 blocks here.
    if (to - from >= U256(8))
      return Json{{"code", -32005}, {"message", "query returned more than 10000 results"}};
    return std::nullopt;
  };
  const FaultServer server(Forward(d.chain.Client(), proxy));
  const auto client = RpcClient::Make(server.Url(), Quick());
  auto split = Sync(*client, atBlock);
  ASSERT_TRUE(split) << split.error().Message();
  EXPECT_EQ(split->jsonLines, direct->jsonLines);
  // Shows that the refusals really happened: without more queries than the direct run, equal
  // markets would say nothing about splitting.
  EXPECT_GT(split->summary.logQueries, direct->summary.logQueries);
  EXPECT_GE(split->summary.pools, 5U);

  // A node that takes no {"blockHash": …} gets the block's number, and reads the same.
  auto byNumber = std::make_shared<Proxy>();
  // Only the object form of the block parameter is refused. The same call repeated with the number
  // as a string reaches the node, so the sync can finish only by changing form.
  byNumber->fault = [](const Json& call) -> std::optional<Json> {
    if (call["method"] != "eth_call" || !call["params"][1].is_object()) return std::nullopt;
    return Json{{"code", -32602}, {"message", "invalid block tag"}};
  };
  const FaultServer numbers(Forward(d.chain.Client(), byNumber));
  auto pinned = Sync(*RpcClient::Make(numbers.Url(), Quick()), atBlock);
  ASSERT_TRUE(pinned) << pinned.error().Message();
  EXPECT_EQ(pinned->jsonLines, direct->jsonLines);
}

TEST(FaultTest, NodeFaultsEndInClearErrors) {
  const SyncOptions& options = FactoryMarket();
  Deployment& d = SharedDeployment();
  // The head and its hash are read once and written into the expected messages. This holds because
  // the cases below only read: a transaction sent between them would move the head.
  const std::uint64_t head = d.chain.BlockNumber();
  const std::string hash = (*d.chain.Client().Call(
      "eth_getBlockByNumber", Json::array({QuantityToHex(U256(head)), false})))["hash"];
  struct Case {
    const char* name;
    std::function<void(Proxy&)> setUp;
    std::optional<std::uint64_t> block;
    std::string error;  // {} stands for the server's URL
  };
  const Case cases[] = {
      {"block not there yet", [](Proxy&) {}, head + 1000,
       fmt::format("block {} is not there yet (the node is at {})", head + 1000, head)},
      {"not a node",
       [](Proxy& p) {
         // Every request gets HTTP 200 with a body that is not JSON, so the failure shows at the
         // sync's first call, named in the expected text as eth_chainId.
         p.reply = [](const Json&) {
           return Reply{200, "<html>hello</html>", {}, Reply::How::kWhole};
         };
       },
       std::nullopt, "eth_chainId: malformed JSON in the answer from {} (after 3 tries)"},
      {"calls fail with 500",
       [](Proxy& p) {
         p.reply = [](const Json& batch) -> std::optional<Reply> {
           // The method of the first call decides for the whole batch. Chain id, headers and logs
           // still come from the node, so the sync gets as far as reading contract state before it
           // fails.
           if (batch[0]["method"] != "eth_call") return std::nullopt;
           return Reply{500, "down", {}, Reply::How::kWhole};
         };
       },
       std::nullopt, "eth_call: HTTP 500 from {} (after 3 tries)"},
      {"logs refused",
       [](Proxy& p) {
         p.fault = [](const Json& call) -> std::optional<Json> {
           // Unlike the "too many results" error of the test above, this one must neither split
           // the range nor be retried: the expected text names the whole range from 0 to the head
           // and has no count of tries.
           if (call["method"] != "eth_getLogs") return std::nullopt;
           return Json{{"code", -32602}, {"message", "invalid params"}};
         };
       },
       std::nullopt,
       fmt::format("logs of constant_product={} in blocks 0 to {}: eth_getLogs: node error -32602: "
                   "invalid params",
                   d.pairFactory.Hex(), head)},
      {"reorg while reading",
       [](Proxy& p) {
         // The check at the end, a call of its own, sees another block under the number.
         p.reply = [](const Json& batch) -> std::optional<Reply> {
           if (batch.size() != 1 || batch[0]["method"] != "eth_getBlockByNumber")
             return std::nullopt;
           // A well-formed 32-byte hash, 64 hex digits after the prefix, so the case ends in the
           // hash comparison and not in a parsing error.
           const Json other = "0x" + std::string(64, 'e');
           return Reply{200,
                        Json::array({{{"jsonrpc", "2.0"},
                                      {"id", 0},
                                      {"result", {{"number", "0x1"}, {"hash", other}}}}})
                            .dump(),
                        {},
                        Reply::How::kWhole};
         };
       },
       std::nullopt,
       fmt::format("block {} changed while it was read: its hash is no longer {}", head, hash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = std::make_shared<Proxy>();
    c.setUp(*proxy);
    const FaultServer server(Forward(d.chain.Client(), proxy));
    SyncOptions o = options;
    o.block = c.block;
    const auto synced = Sync(*RpcClient::Make(server.Url(), Quick()), o);
    ASSERT_FALSE(synced);
    // The expected text is used as a format string here. Entries already built with fmt::format
    // have no braces left and come out unchanged; the others get this case's server URL. A literal
    // brace in a new entry would have to be escaped.
    EXPECT_EQ(synced.error().Message(), fmt::format(fmt::runtime(c.error), server.Url()));
  }
}

// The tool: a sync that fails leaves the old file whole; one that succeeds replaces it with a
// market that scan reads, as does scan --rpc straight from the node.
TEST(FaultTest, SyncWritesWholeFilesOrNone) {
  const SyncOptions& options = FactoryMarket();
  Deployment& d = SharedDeployment();
  std::vector<std::string> sources;
  for (const SyncSource& s : options.sources) {
    sources.emplace_back("--source");
    sources.push_back(fmt::format("{}={}@0", arbitrage::FamilyName(s.family), s.factory.Hex()));
  }
  const cli::testing::TempFile out;
  out.Write("old market\n");
  auto proxy = std::make_shared<Proxy>();
  proxy->reply = [](const Json& batch) -> std::optional<Reply> {
    // Only eth_call batches of ten or more are cut short; smaller ones and other methods pass, so
    // the failure comes after part of the work has succeeded.
    if (batch[0]["method"] != "eth_call" || batch.size() < 10) return std::nullopt;
    return Reply{200, "", {}, Reply::How::kTruncated};
  };
  {
    const FaultServer server(Forward(d.chain.Client(), proxy));
    std::vector<std::string> args = {"sync", "--rpc", server.Url(), "--out", out.Path()};
    args.insert(args.end(), sources.begin(), sources.end());
    const auto failed = cli::testing::RunTool(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("eth_call: Transferred a partial file from " + server.Url()),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(out.Read(), "old market\n");
  }
  std::vector<std::string> args = {"sync", "--rpc", d.chain.Url(), "--out", out.Path()};
  args.insert(args.end(), sources.begin(), sources.end());
  const auto synced = cli::testing::RunTool(args);
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_TRUE(synced.err.starts_with("synced ")) << synced.err;
  const auto market = arbitrage::Market::FromJsonLines(out.Read());
  ASSERT_TRUE(market) << market.error().Message();
  ASSERT_TRUE(market->Chain());
  const std::string base = "FA";
  const auto fromFile =
      cli::testing::RunTool({"scan", "--market", out.Path(), "--base", base, "--json"});
  // The scan from the node is pinned to the block recorded in the file, so both scans see the same
  // state even if the chain has moved on.
  std::vector<std::string> rpcArgs = {
      "scan",   "--rpc", d.chain.Url(), "--block", std::to_string(market->Chain()->block),
      "--base", base,    "--json"};
  rpcArgs.insert(rpcArgs.end(), sources.begin(), sources.end());
  const auto fromNode = cli::testing::RunTool(rpcArgs);
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_EQ(fromNode.status, 0) << fromNode.err;
  // The same records, but for the times they were found at.
  const auto records = [](const std::string& text) {
    std::vector<Json> lines;
    for (const std::string& line : cli::testing::Lines(text)) {
      Json record = Json::parse(line);
      for (const char* key : {"detected_at", "expires_at", "timestamp"}) record.erase(key);
      lines.push_back(record);
    }
    return lines;
  };
  // Guards the comparison below, which two empty scans would also pass.
  EXPECT_FALSE(records(fromFile.out).empty());
  EXPECT_EQ(records(fromNode.out), records(fromFile.out));

  // Pools named in a file of their own, comments and blank lines aside; a bad line is a usage
  // error that names the file and the line, and writes nothing.
  const cli::testing::TempFile pools;
  const cli::testing::TempFile named;
  const arbitrage::MarketPool& first = market->Pools()[0];
  const std::string ref =
      fmt::format("{}={}", arbitrage::FamilyName(first.Family()), first.address.Hex());
  pools.Write("# one pool\n\n" + ref + "\n");
  const auto one = cli::testing::RunTool(
      {"sync", "--rpc", d.chain.Url(), "--pools", pools.Path(), "--out", named.Path()});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(arbitrage::Market::FromJsonLines(named.Read())->Pools().size(), 1U);
  pools.Write(ref + "\nbad\n");
  const auto bad = cli::testing::RunTool(
      {"sync", "--rpc", d.chain.Url(), "--pools", pools.Path(), "--out", named.Path()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with(
      fmt::format("--pools {}: line 2: pool must be FAMILY=ADDRESS: bad", pools.Path())))
      << bad.err;
}

// Lets two markets be compared without regard to the order of their pools. Repeated lines are
// kept, so a pool listed twice still shows as a difference.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::ranges::sort(lines);
  return lines;
}

// A follower through the proxy, from the factories' market at the current block.
struct ProxiedFollower {
  explicit ProxiedFollower(const std::shared_ptr<Proxy>& proxy)
      : server(Forward(SharedDeployment().chain.Client(), proxy)),
        client(*RpcClient::Make(server.Url(), Quick())) {
    // The first sync already goes through the proxy, so a fault set before construction would hit
    // it. The test below installs its functions afterwards.
    auto snapshot = Sync(client, FactoryMarket());
    EXPECT_TRUE(snapshot) << snapshot.error().Message();
    follower.emplace(
        *Follower::Make(client, FactoryMarket(), snapshot->jsonLines, snapshot->summary.leftOut));
  }
  // The market the node holds at the follower's block, read directly.
  [[nodiscard]] std::string Fresh() const {
    SyncOptions options = FactoryMarket();
    // Pinned to the follower's own block rather than the head, so the comparison is fair even when
    // the follower is behind.
    options.block = follower->Chain().block;
    return Sync(SharedDeployment().chain.Client(), options)->jsonLines;
  }
  // The order of these members matters: the client is built from the server's URL and the follower
  // from the client, and destruction runs the other way, with the server last.
  FaultServer server;
  RpcClient client;
  std::optional<Follower> follower;
};

// Pair swaps in each of `blocks` blocks.
void Swaps(Deployment& d, std::size_t blocks) {
  const std::vector<Address> pairs = [&] {
    const auto synced = Sync(d.chain.Client(), FactoryMarket());
    EXPECT_TRUE(synced) << synced.error().Message();
    std::vector<Address> found;
    for (const auto& pool : synced->market.Pools()) {
      if (std::holds_alternative<pools::ConstantProductPool>(pool.state))
        found.push_back(pool.address);
    }
    return found;
  }();
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<Tx> txs;
    txs.reserve(pairs.size());
    for (const Address& pool : pairs) {
      // The direction alternates from block to block. The output asked for is tiny: against the
      // 10^18 reserves these pairs start with, an input of 10^15 would buy nearly 10^15, so asking
      // for 1000 units passes the pair's check with wide room as prices shift.
      txs.push_back({d.chain.Accounts()[b % 3], d.caller,
                     EncodeCall("pairSwap(address,bool,uint256,uint256)",
                                {AbiValue::Address(pool), AbiValue::Bool(b % 2 == 0),
                                 AbiValue::Uint(U256(1'000'000'000'000'000ULL)),
                                 AbiValue::Uint(U256(1000))})});
    }
    for (const Receipt& r : d.chain.SendAll(txs)) EXPECT_TRUE(r.success);
  }
}

// Logs flagged removed (which the local node never sends) are not applied; a failing log
// query fails the step and loses no block: the next step applies it.
TEST(FaultTest, FollowerSkipsRemovedLogsAndLosesNoBlockToAFault) {
  Deployment& d = SharedDeployment();
  auto proxy = std::make_shared<Proxy>();
  ProxiedFollower followed(proxy);
  proxy->edit = [](const Json& call, Json& result) {
    if (call["method"] != "eth_getLogs" || !result.is_array() || result.empty()) return;
    // The first log again, taken back by a reorganisation, with other figures.
    Json removed = result[0];
    removed["removed"] = true;
    // 126 + 2 + 62 + 2 = 192 hex digits, or three 32-byte words holding 0, 1 and 1.
    removed["data"] = "0x" + std::string(126, '0') + "01" + std::string(62, '0') + "01";
    result.push_back(removed);
  };
  Swaps(d, 2);
  // A step that succeeds with a false value means there is nothing new to apply, which ends the
  // loop; an error ends the test instead.
  for (;;) {
    auto step = followed.follower->Step();
    ASSERT_TRUE(step) << step.error().Message();
    if (!*step) break;
  }
  EXPECT_EQ(followed.follower->Chain().block, d.chain.BlockNumber());
  EXPECT_EQ(SortedLines(followed.follower->MarketJsonLines()), SortedLines(followed.Fresh()));

  const ChainHeader before = followed.follower->Chain();
  proxy->fault = [](const Json& call) -> std::optional<Json> {
    if (call["method"] != "eth_getLogs") return std::nullopt;
    return Json{{"code", -32000}, {"message", "logs not available yet"}};
  };
  Swaps(d, 1);
  auto failed = followed.follower->Step();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("logs not available yet"), std::string::npos)
      << failed.error().Message();
  // The failed step must leave the position untouched, since the next step continues from it. Had
  // it moved on, the block's swaps would be skipped for good.
  EXPECT_EQ(followed.follower->Chain(), before);
  // The running server picks this up through the shared Proxy. `edit` is still set, so the step
  // below must also ignore a removed log while it catches up.
  proxy->fault = [](const Json&) { return std::nullopt; };
  auto applied = followed.follower->Step();
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(followed.follower->Chain().block, d.chain.BlockNumber());
  EXPECT_EQ(SortedLines(followed.follower->MarketJsonLines()), SortedLines(followed.Fresh()));
}

}  // namespace
}  // namespace arbmath::chain::testing
