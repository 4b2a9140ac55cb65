#pragma once

// `arbmath scan`: the profitable cycles of a market file, best first, and then what each pool
// change of an update file makes appear, change or vanish.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/arbitrage/scan.hpp"
#include "tools/arbmath/command_support.hpp"
#include "tools/arbmath/sync_command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace arbmath::cli {

struct ScanCommandOptions {
  std::string market;
  NodeSource node;  // --rpc and what to read from the node
  std::vector<std::string> bases;
  std::uint32_t maxHops = 3;
  std::string gasPrice = "0";
  std::optional<std::string> native;
  std::vector<std::string> nativePrices;  // BASE=VALUE
  std::vector<std::string> gasUnits;      // FAMILY=N
  std::uint32_t threads = 0;
  std::size_t maxCycles = arbitrage::kDefaultMaxCycles;
  std::optional<std::size_t> top;
  std::vector<std::string> minProfits;  // BASE=AMOUNT
  std::optional<std::string> updates;
  bool gate = false;
  bool json = false;
  bool explain = false;
};

/// Adds the subcommand to `app`; choosing it sets `action`.
void AddScanCommand(CLI::App& app, ScanCommandOptions& o, Action& action);

}  // namespace arbmath::cli
