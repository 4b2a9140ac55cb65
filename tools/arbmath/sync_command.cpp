/*
 * Turns command-line options into a read of a node's pools and either hands the resulting market
 * to the caller or writes it to a file. Options become a chain::SyncOptions and an RPC client,
 * SyncReported runs the read with its reporting on standard error, and the text it yields goes to
 * WriteMarket. When following, that text or a resumed file seeds a chain::Follower, whose steps go
 * to standard output while its market goes to the file. Standard output carries only block and
 * change lines, so it can be piped. Bad options end the command through UsageError before the node
 * is read.
 */
#include "tools/arbmath/sync_command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "internal/platform/text.hpp"
#include "pkg/chain/follow.hpp"
#include "pkg/chain/sync.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the sync request from the raw option texts. It relies on UsageError not returning, since
// each parsed value is dereferenced right after its check.
chain::SyncOptions OptionsOf(const NodeSource& node) {
  chain::SyncOptions options;
  for (const std::string& text : node.sources) {
    auto source = chain::ParseSyncSource(text);
    if (!source) UsageError(fmt::format("--source {}: {}", text, source.error().Message()));
    options.sources.push_back(*source);
  }
  if (node.pools) {
    const auto text = ReadFileText(*node.pools, kMaxMarketFileBytes);
    if (!text) UsageError(fmt::format("--pools {}: {}", *node.pools, text.error().Message()));
    std::string_view rest = *text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
      // A last line without a newline makes find return npos, so the end is clamped to the
      // remaining size. For "a\nb" the first pass removes two characters and the second, clamped
      // again below, removes one and ends the loop. Blank and # lines still advance the number, so
      // an error names the line as an editor shows it.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = platform::TrimSpace(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.empty() || line.starts_with('#')) continue;
      auto pool = chain::ParsePoolRef(line);
      if (!pool)
        UsageError(
            fmt::format("--pools {}: line {}: {}", *node.pools, number, pool.error().Message()));
      options.pools.push_back(*pool);
    }
  }
  if (options.sources.empty() && options.pools.empty())
    UsageError("give at least one --source or --pools");
  if (node.block != "latest") {
    std::uint64_t block = 0;
    const auto parsed =
        std::from_chars(node.block.data(), node.block.data() + node.block.size(), block);
    // from_chars stops at the first character that is not a digit and still reports success, so
    // "12x" would pass as 12 without the check that parsing reached the end. For "latest" this
    // whole branch is skipped and options.block keeps its default.
    if (node.block.empty() || parsed.ec != std::errc() ||
        parsed.ptr != node.block.data() + node.block.size()) {
      UsageError(fmt::format("--block must be a block number or latest: {}", node.block));
    }
    options.block = block;
  }
  return options;
}

// A bar with counts and an estimate on a terminal; nothing until the summary otherwise.
class Progress {
 public:
  Progress()
      : terminal_(::isatty(::fileno(stderr)) == 1), start_(Clock::now()), stageStart_(start_) {}

  void Show(const chain::SyncProgress& p) {
    if (!terminal_) return;
    // The stage clock restarts with each new stage, so the estimate rests on the current stage's
    // pace alone; start_ is left untouched because Seconds() measures the whole run.
    if (p.stage != stage_) {
      stage_ = std::string(p.stage);
      stageStart_ = Clock::now();
    }
    constexpr int kWidth = 30;
    // A stage with nothing to do counts as complete, which also avoids dividing by zero.
    const double fraction =
        p.total == 0 ? 1.0 : static_cast<double>(p.done) / static_cast<double>(p.total);
    const int filled = static_cast<int>(fraction * kWidth);
    const double elapsed = std::chrono::duration<double>(Clock::now() - stageStart_).count();
    // Assumes the remaining work goes at the average pace so far: 25 of 100 done after 10 s gives
    // a fraction of 0.25, 7 filled cells and 10 * 0.75 / 0.25 = 30 s left. With nothing done the
    // division would be by zero, so no estimate is shown.
    const std::string eta =
        p.done == 0 || p.done >= p.total
            ? std::string()
            : fmt::format(" ~{:.0f} s left", elapsed * (1.0 - fraction) / fraction);
    // Returns to the line start and erases it before drawing, so each bar replaces the last. No
    // newline is printed, hence the explicit flush.
    fmt::print(stderr, "\r\x1b[K{:<22} [{:<{}}] {}/{}{}", stage_,
               std::string(static_cast<std::size_t>(filled), '#'), kWidth, p.done, p.total, eta);
    std::fflush(stderr);
  }

  void Done() const {
    if (terminal_) fmt::print(stderr, "\r\x1b[K");
  }

  [[nodiscard]] double Seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

 private:
  bool terminal_;
  // Must stay declared before stageStart_, which the constructor initializes from it.
  Clock::time_point start_;
  Clock::time_point stageStart_;
  std::string stage_;
};

chain::RpcClient ClientOf(const NodeSource& node) {
  chain::RpcOptions rpcOptions;
  rpcOptions.batchLimit = node.batch;
  auto client = chain::RpcClient::Make(node.rpc, rpcOptions);
  if (!client) UsageError(fmt::format("--rpc: {}", client.error().Message()));
  return *std::move(client);
}

// A sync with its progress on a terminal, its warnings and its summary on standard error.
chain::SyncResult SyncReported(const chain::RpcClient& client, chain::SyncOptions options) {
  // The callback set below refers to this local object. It goes into options, a by-value copy, so
  // the caller's own options never hold a reference that dangles once this function returns;
  // Follow reuses its options afterwards.
  Progress progress;
  options.progress = [&](const chain::SyncProgress& p) { progress.Show(p); };
  auto synced = chain::Sync(client, options);
  // Clears the bar before the result is examined, so an error or warning starts on an empty line.
  progress.Done();
  chain::SyncResult result = Must(std::move(synced));
  for (const std::string& warning : result.summary.warnings)
    fmt::print(stderr, "warning: {}\n", warning);
  const chain::RpcStats stats = client.Stats();
  const chain::SyncSummary& s = result.summary;
  fmt::print(
      stderr,
      "synced {} pools, {} tokens, {} ticks at block {} ({}) of chain {} in {:.1f} s: {} calls, "
      "{} log queries, {} requests, {} bytes received; {} pools left out\n",
      s.pools, s.tokens, s.ticks, result.chain.block, result.chain.hash, result.chain.chainId,
      progress.Seconds(), s.calls, s.logQueries, stats.httpRequests, stats.bytesReceived,
      s.skippedPools);
  return result;
}

// Reports a failed write and returns an exit code instead of ending the command, so callers can
// pass the result straight on.
int WriteMarket(const std::string& path, std::string_view text) {
  if (auto written = chain::WriteFileAtomically(path, text); !written) {
    fmt::print(stderr, "{}\n", written.error().Message());
    return kExitLibraryError;
  }
  return kExitOk;
}

// The market followed block by block: each step's marker line, then the lines it changed,
// flushed together; the market file rewritten every few blocks and at the end.
int Follow(const SyncCommandOptions& o) {
  const chain::RpcClient client = ClientOf(o.node);
  // Parsed even with --resume, so a resumed run also needs at least one --source or --pools.
  chain::SyncOptions options = OptionsOf(o.node);
  std::string text;
  std::vector<chain::PoolRef> leftOut;
  // Resuming skips the full read: the file's text becomes the starting state and leftOut stays
  // empty. Otherwise the fresh snapshot supplies both.
  if (o.resume) {
    auto file = ReadFileText(*o.resume, kMaxMarketFileBytes);
    if (!file) UsageError(fmt::format("--resume {}: {}", *o.resume, file.error().Message()));
    text = *std::move(file);
  } else {
    chain::SyncResult result = SyncReported(client, options);
    text = std::move(result.jsonLines);
    leftOut = std::move(result.summary.leftOut);
  }
  auto made = chain::Follower::Make(client, options, text, leftOut);
  if (!made) {
    fmt::print(stderr, "{}\n", made.error().Message());
    return kExitLibraryError;
  }
  chain::Follower& follower = *made;
  // Written before the first step, so an output path that cannot be written fails at once, and the
  // file exists even if the stop condition already holds.
  if (int written = WriteMarket(o.out, follower.MarketJsonLines()); written != kExitOk)
    return written;
  std::uint64_t applied = 0;
  std::uint64_t sinceCheckpoint = 0;
  // Either limit ends the loop, and with neither set it runs until a step or a write fails.
  // --blocks 0 stops immediately, as does --until 100 when the starting market is already at block
  // 100.
  const auto done = [&] {
    return (o.blocks && applied >= *o.blocks) || (o.until && follower.Chain().block >= *o.until);
  };
  while (!done()) {
    auto step = follower.Step();
    if (!step) {
      // The market as the follower holds it is still saved, so progress since the last checkpoint
      // can be kept. The result of that write is ignored because the exit code is an error either
      // way.
      fmt::print(stderr, "{}\n", step.error().Message());
      (void)WriteMarket(o.out, follower.MarketJsonLines());
      return kExitLibraryError;
    }
    // A step has three outcomes: an error, handled above, an empty value when there is nothing to
    // apply yet, and a change to print. Only the empty one waits before asking again.
    if (!*step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(o.pollMs));
      continue;
    }
    const chain::FollowStep& s = **step;
    for (const std::string& warning : s.warnings) fmt::print(stderr, "warning: {}\n", warning);
    Json marker = {{"number", s.chain.block}, {"hash", s.chain.hash}};
    if (s.rolledBack) marker["rolledBack"] = true;
    std::string out = Json{{"block", marker}}.dump() + '\n';
    for (const std::string& line : s.tokenLines) out += line + '\n';
    for (const std::string& line : s.poolLines) out += line + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // A rollback does not count towards --blocks: with a limit of 3, two blocks, a rollback and
    // another block make four steps. It does count towards the checkpoint interval below, where 0
    // turns periodic writes off.
    if (!s.rolledBack) ++applied;
    if (o.checkpointEvery != 0 && ++sinceCheckpoint >= o.checkpointEvery) {
      sinceCheckpoint = 0;
      if (int written = WriteMarket(o.out, follower.MarketJsonLines()); written != kExitOk)
        return written;
    }
  }
  return WriteMarket(o.out, follower.MarketJsonLines());
}

}  // namespace

void AddNodeOptions(CLI::App& command, NodeSource& node) {
  command.add_option("--rpc", node.rpc, "the node's JSON-RPC URL (http:// or https://)");
  command.add_option("--source", node.sources,
                     "FAMILY=FACTORY[@FROM_BLOCK]: the pools a factory created (families "
                     "constant_product, concentrated)");
  command.add_option("--pools", node.pools, "file of FAMILY=POOL lines: pools named directly");
  command.add_option("--block", node.block, "the block to read at: a number or latest")
      ->capture_default_str();
  command.add_option("--batch", node.batch, "most calls in one request")
      ->transform(DecimalInteger())
      ->check(CLI::Range(std::size_t{1}, std::size_t{10000}))
      ->capture_default_str();
}

arbitrage::Market SyncMarket(const NodeSource& node, std::string* jsonLines) {
  const chain::RpcClient client = ClientOf(node);
  // Failures end the command inside these calls, so the code below always has a complete result.
  chain::SyncResult result = SyncReported(client, OptionsOf(node));
  if (jsonLines != nullptr) *jsonLines = std::move(result.jsonLines);
  return std::move(result.market);
}

Result<arbitrage::Market> CombineMarkets(const arbitrage::Market& node,
                                         const arbitrage::Market& file) {
  std::vector<arbitrage::Token> tokens(node.Tokens().begin(), node.Tokens().end());
  for (const arbitrage::Token& token : file.Tokens()) {
    // The lookup is against the node's market, not the growing list, so entries repeated within
    // the file are not filtered here and reach Market::Make. With node pools A and B and file
    // pools B and C, the result is A, the node's B, then C.
    if (!node.FindToken(token.address)) tokens.push_back(token);
  }
  std::vector<arbitrage::MarketPool> pools(node.Pools().begin(), node.Pools().end());
  for (const arbitrage::MarketPool& pool : file.Pools()) {
    if (!node.FindPool(pool.address)) pools.push_back(pool);
  }
  return arbitrage::Market::Make(std::move(tokens), std::move(pools));
}

void AddSyncCommand(CLI::App& app, SyncCommandOptions& o, Action& action) {
  CLI::App* sync =
      app.add_subcommand("sync", "Read a market from a node at one block into a market file");
  sync->footer(
      "Every pool the --source factories created (found from their creation events) and every\n"
      "pool of --pools is read at one block, with its tokens and every initialized tick, each\n"
      "call pinned to that block's hash. A pool or token that cannot be read is left out with a\n"
      "warning. The file starts with {\"chain\": {chainId, block, hash}} and is written whole or\n"
      "not at all.\n"
      "--follow then applies each new block's logs and prints {\"block\": {number, hash}} and the\n"
      "pools the block changed (the lines scan --updates reads); a reorganisation undoes the\n"
      "blocks taken back (\"rolledBack\": true) from the states the last 64 blocks replaced.");
  AddNodeOptions(*sync, o.node);
  // --rpc is made required here and not in AddNodeOptions, which other commands share. get_option
  // throws for an unknown name, so this must follow the AddNodeOptions call.
  sync->get_option("--rpc")->required();
  sync->add_option("--out", o.out, "the market file to write")->required();
  sync->add_flag("--follow", o.follow,
                 "after the snapshot, apply every new block's logs and print the pools each "
                 "changed, after a {\"block\": {number, hash}} line");
  sync->add_option("--resume", o.resume, "follow from a market file a follower wrote");
  sync->add_option("--blocks", o.blocks, "stop following after this many blocks")
      ->transform(DecimalInteger());
  sync->add_option("--until", o.until, "stop following at this block")->transform(DecimalInteger());
  sync->add_option("--checkpoint-every", o.checkpointEvery,
                   "rewrite --out every N blocks while following (and always at the end)")
      ->transform(DecimalInteger());
  sync->add_option("--poll-ms", o.pollMs, "milliseconds between polls of the head")
      ->transform(DecimalInteger())
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{60000}))
      ->capture_default_str();
  // Runs during parsing and only stores the action. Both lambdas refer to the caller's options,
  // which must therefore outlive the action's run.
  sync->callback([&] {
    // --resume implies following; without this the one-shot branch below would run and ignore the
    // resumed file.
    if (o.resume) o.follow = true;
    action = [&o](EvalContext& /*context*/) {
      if (o.follow) return Follow(o);
      std::string text;
      (void)SyncMarket(o.node, &text);
      return WriteMarket(o.out, text);
    };
  });
}

}  // namespace arbmath::cli
