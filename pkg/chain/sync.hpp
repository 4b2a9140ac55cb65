#pragma once

// A market read from a node: the pools of the given factories (found from their creation
// events) and of a list of pools, with their tokens and every initialized tick, all read at
// one block so that the snapshot is consistent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/arbitrage/market.hpp"
#include "pkg/chain/rpc_client.hpp"

namespace arbmath::chain {

/// The block a market was read at, as the market file's optional first line carries it:
/// {"chain": {"chainId": N, "block": N, "hash": "0x…"}}.
using arbitrage::ChainHeader;

/// A factory whose pools the sync discovers from block `fromBlock` on.
struct SyncSource {
  arbitrage::PoolFamily family = arbitrage::PoolFamily::kConstantProduct;
  types::Address factory;
  std::uint64_t fromBlock = 0;
};

/// "constant_product=0x…[@FROM_BLOCK]" or "concentrated=0x…[@FROM_BLOCK]". Errors:
/// "source must be FAMILY=ADDRESS[@FROM_BLOCK]: TEXT", "unknown source kind: KIND (expected
/// constant_product or concentrated)", "invalid address: TEXT", "invalid block: TEXT".
[[nodiscard]] Result<SyncSource> ParseSyncSource(std::string_view text);

/// A pool named directly: "FAMILY=0x…", as the lines of a --pools file.
struct PoolRef {
  arbitrage::PoolFamily family = arbitrage::PoolFamily::kConstantProduct;
  types::Address address;
};
[[nodiscard]] Result<PoolRef> ParsePoolRef(std::string_view text);

/// The pool a factory's creation log names. Errors: "log without data", the ABI reader's.
[[nodiscard]] Result<types::Address> CreatedPool(arbitrage::PoolFamily family, const Json& log);

/// Where a sync is and how far it has to go.
struct SyncProgress {
  std::string_view stage;  // "logs", "pools", "tokens and tick words", "ticks"
  std::size_t done = 0;
  std::size_t total = 0;
};

struct SyncOptions {
  std::vector<SyncSource> sources;
  std::vector<PoolRef> pools;
  /// The block to read at; the latest when absent.
  std::optional<std::uint64_t> block;
  /// The widest block range of one log query; a node's "too many results" halves it.
  std::uint64_t logRange = 1'000'000;
  std::function<void(const SyncProgress&)> progress;
};

struct SyncSummary {
  std::size_t pools = 0;
  std::size_t tokens = 0;
  std::size_t ticks = 0;
  std::size_t calls = 0;
  std::size_t logQueries = 0;
  /// Pools left out, each with a warning that says why.
  std::size_t skippedPools = 0;
  std::vector<PoolRef> leftOut;
  std::vector<std::string> warnings;
};

struct SyncResult {
  ChainHeader chain;
  /// The market file: the chain line, then tokens, then pools.
  std::string jsonLines;
  arbitrage::Market market;
  SyncSummary summary;
};

/// Reads the market at one block. Errors name what and where ("eth_getLogs of
/// constant_product=0x…: …", "block N is not there yet (the node is at H)", "block N changed
/// while it was read: …"); a pool or token that cannot be read is left out with a warning.
[[nodiscard]] Result<SyncResult> Sync(const RpcClient& client, const SyncOptions& options);

/// Writes `text` to a temporary file beside `path`, then renames it over `path`, so that a
/// reader sees the old file or the new one, never a part. Errors: "cannot write PATH: REASON".
[[nodiscard]] platform::Result<void> WriteFileAtomically(const std::string& path,
                                                         std::string_view text);

}  // namespace arbmath::chain
