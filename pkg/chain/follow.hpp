#pragma once

// A market kept at the chain's head: each new block's logs applied to the pools they change,
// as the contracts change their own state, and the blocks a reorganisation took back undone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/chain/sync.hpp"
#include "pkg/pools/int256.hpp"

namespace arbmath::chain {

/// How many recent blocks keep the pool states they replaced: a reorganisation this deep or
/// less is undone from memory; a deeper one reads the market again.
inline constexpr std::size_t kFollowDepth = 64;

/// One step of a follower: the state moved to `chain` (a block applied, or blocks undone when
/// `rolledBack`), with the market lines that changed: tokens first, then pools.
struct FollowStep {
  ChainHeader chain;
  bool rolledBack = false;
  std::vector<std::string> tokenLines;
  std::vector<std::string> poolLines;
  std::vector<std::string> warnings;
};

class Follower {
 public:
  /// A follower from a market file (Sync's, or one a follower wrote): its chain line names the
  /// block it holds. `options` gives the factories whose new pools are added. Errors: "the
  /// market has no chain line", "the market is of chain A, the node's is B", the lines' own.
  [[nodiscard]] static Result<Follower> Make(const RpcClient& client, SyncOptions options,
                                             std::string_view marketJsonLines,
                                             const std::vector<PoolRef>& leftOut = {});

  /// Moves one step toward the head: the next block applied, or the held tip undone when the
  /// chain no longer holds it. Nothing when the tip is the head. Errors leave the state as it
  /// was.
  [[nodiscard]] Result<std::optional<FollowStep>> Step();

  /// The block held.
  [[nodiscard]] const ChainHeader& Chain() const noexcept { return chain_; }
  /// The market file of the state held: chain line, tokens, pools.
  [[nodiscard]] std::string MarketJsonLines() const;

  /// A pool's state: the pool line's object without its ticks, and its ticks by index.
  struct Tick {
    pools::Int256 net;
    platform::U256 gross;
  };
  struct Pool {
    Json fields;
    std::map<std::int32_t, Tick> ticks;
  };

 private:
  struct Undo {
    ChainHeader chain;  // the block this record's changes made
    std::vector<std::pair<std::string, std::optional<Pool>>> replaced;
  };

  Follower(const RpcClient& client, SyncOptions options)
      : client_(&client), options_(std::move(options)) {}
  Result<void> Load(std::string_view marketJsonLines);
  Result<FollowStep> Apply(const ChainHeader& next);
  Result<std::map<std::string, arbitrage::PoolFamily>> OurPools(
      const std::set<std::string>& unknown, const ChainHeader& at);
  FollowStep RollBack();
  Result<FollowStep> Reread(const ChainHeader& lost);
  [[nodiscard]] std::string PoolLine(const std::string& key) const;

  const RpcClient* client_;
  SyncOptions options_;
  ChainHeader chain_;
  std::map<std::string, std::string> tokens_;  // address -> token line
  std::map<std::string, Pool> pools_;
  std::map<std::string, arbitrage::PoolFamily> leftOut_;
  std::set<std::string> foreign_;  // pools of factories not followed
  std::deque<Undo> history_;
};

}  // namespace arbmath::chain
