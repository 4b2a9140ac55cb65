#pragma once

// `arbmath sync`: the pools of factories and of a list read from a node at one block, written
// as a market file; and the same read for `arbmath scan --rpc`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/arbitrage/market.hpp"
#include "tools/arbmath/command_support.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace arbmath::cli {

/// What to read from a node: the options `sync` and `scan --rpc` share.
struct NodeSource {
  std::string rpc;
  std::vector<std::string> sources;  // FAMILY=0x…[@FROM_BLOCK]
  std::optional<std::string> pools;  // a file of FAMILY=0x… lines
  std::string block = "latest";
  std::size_t batch = 100;
};

struct SyncCommandOptions {
  NodeSource node;
  std::string out;
  bool follow = false;
  std::optional<std::string> resume;
  std::optional<std::uint64_t> blocks;
  std::optional<std::uint64_t> until;
  std::uint64_t checkpointEvery = 0;
  std::uint64_t pollMs = 200;
};

/// Adds the subcommand to `app`; choosing it sets `action`.
void AddSyncCommand(CLI::App& app, SyncCommandOptions& o, Action& action);

/// Adds --rpc, --source, --pools, --block and --batch to a command.
void AddNodeOptions(CLI::App& command, NodeSource& node);

/// The market the node holds, read with progress and a summary on standard error; a usage
/// error ends the command on bad options, a library error when the node fails.
[[nodiscard]] arbitrage::Market SyncMarket(const NodeSource& node,
                                           std::string* jsonLines = nullptr);

/// The node's market with the file's tokens and pools that the node's lacks: a pool in both is
/// the node's. Errors as Market::Make.
[[nodiscard]] Result<arbitrage::Market> CombineMarkets(const arbitrage::Market& node,
                                                       const arbitrage::Market& file);

}  // namespace arbmath::cli
