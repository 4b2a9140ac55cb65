#pragma once

// A market snapshot: tokens and pools, read from JSON lines or built in C++. Immutable once
// built: copies share one state, and any number of threads may read one market at once.
//
// The file holds one object per line (blank lines are skipped):
//   {"token": {"address": "0x…", "symbol": "WETH", "decimals": 18}}
//   {"pool": {"address": "0x…", "family": "constant_product", "token0": "0x…", "token1": "0x…",
//             "reserve0": "…", "reserve1": "…", "feeBps": 30}}
//   {"pool": {"address": "0x…", "family": "concentrated", "token0": "0x…", "token1": "0x…",
//             "fee": 3000, "tickSpacing": 60, "sqrtPriceX96": "…", "tick": -1,
//             "liquidity": "…", "ticks": [{"tick": -60, "liquidityNet": "…"}]}}
//   (a tick may also carry "liquidityGross", unsigned decimal text of at most 128 bits)
//   {"pool": {"address": "0x…", "family": "stable_swap", "tokens": ["0x…", "0x…"],
//             "balances": ["…", "…"], "rates": ["…", "…"], "amp": "…", "fee": "…",
//             "variant": "precise"}}
// 256-bit quantities are decimal text (liquidityNet signed), the small integers JSON
// integers; addresses are read without regard to case; extra keys and repeated keys are errors.
// A file read from a node may start with the block it was read at:
//   {"chain": {"chainId": 1, "block": 19000000, "hash": "0x…"}}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/arbitrage/market_pool.hpp"

namespace arbmath::arbitrage {

/// Hashes an address by all its bytes: most addresses are uniform, but vanity addresses and
/// made-up ones share long runs of bytes, and hashing a prefix alone would put them all in
/// one bucket.
struct AddressHash {
  [[nodiscard]] std::size_t operator()(const Address& address) const noexcept;
};

/// One line of a market file.
using MarketEntry = std::variant<Token, MarketPool>;

/// The block a market was read at: the chain's id, the block's number and its hash ("0x" and
/// 64 lower-case hexadecimal digits).
struct ChainHeader {
  std::uint64_t chainId = 0;
  std::uint64_t block = 0;
  std::string hash;

  friend bool operator==(const ChainHeader&, const ChainHeader&) = default;
};

/// Reads a chain line, {"chain": {"chainId": N, "block": N, "hash": "0x…"}}. Errors name the
/// field as ParseMarketLine does; the hash must be 32 bytes of hexadecimal digits.
[[nodiscard]] Result<ChainHeader> ParseChainLine(std::string_view line);
/// Whether a line is meant as a chain line: an object whose first key is "chain", well formed
/// or not.
[[nodiscard]] bool IsChainLine(std::string_view line);

/// Reads one line. Errors name the field ("field \"reserve0\": …"); no line number.
[[nodiscard]] Result<MarketEntry> ParseMarketLine(std::string_view line);

/// The pools of a market by index, in the order they were given (new pools last). A view into
/// its market: valid while a copy of that market lives.
class PoolList {
 public:
  /// The blocks the pools are kept in, each shared by every market that has not changed it.
  using Leaf = std::vector<MarketPool>;
  using Branch = std::vector<std::shared_ptr<const Leaf>>;
  using Branches = std::vector<std::shared_ptr<const Branch>>;

  /// Pools are kept in leaves of kLeafSize, and leaves in branches of kBranchSize, so that
  /// replacing one pool copies one leaf of pools, one branch of pointers and the list of
  /// branches (a pointer per 1 024 pools), whatever the size of the market.
  static constexpr std::size_t kLeafSize = 16;
  static constexpr std::size_t kBranchSize = 64;
  static constexpr std::size_t kPoolsPerBranch = kLeafSize * kBranchSize;

  class Iterator {
   public:
    using value_type = MarketPool;
    using difference_type = std::ptrdiff_t;
    using reference = const MarketPool&;
    using pointer = const MarketPool*;
    using iterator_category = std::forward_iterator_tag;

    Iterator() = default;
    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    friend class PoolList;
    Iterator(const PoolList* list, std::size_t index) : list_(list), index_(index) {}
    const PoolList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  PoolList() = default;
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const MarketPool& operator[](std::size_t i) const noexcept {
    const Branch& branch = *(*branches_)[i / kPoolsPerBranch];
    return (*branch[i / kLeafSize % kBranchSize])[i % kLeafSize];
  }
  [[nodiscard]] Iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] Iterator end() const noexcept { return {this, size_}; }

 private:
  friend class Market;
  PoolList(const Branches* branches, std::size_t size) : branches_(branches), size_(size) {}
  const Branches* branches_ = nullptr;
  std::size_t size_ = 0;
};

class Market {
 public:
  /// Checks and builds a market: every pool names as many tokens as its state trades, all
  /// declared and all different; token and pool addresses are unique; no symbol holds a
  /// control character. Errors name the offending address.
  [[nodiscard]] static Result<Market> Make(std::vector<Token> tokens,
                                           std::vector<MarketPool> pools);

  /// Reads a whole file of lines; an error names its line ("line 7: field \"fee\": …"). Its
  /// first line may be a chain line (ParseChainLine), and only its first.
  [[nodiscard]] static Result<Market> FromJsonLines(std::string_view text);

  /// The block the market was read at, when its file said.
  [[nodiscard]] const std::optional<ChainHeader>& Chain() const noexcept;

  [[nodiscard]] std::span<const Token> Tokens() const noexcept;
  [[nodiscard]] PoolList Pools() const noexcept;

  [[nodiscard]] std::optional<std::size_t> FindToken(const Address& address) const noexcept;
  /// A token by address, or by symbol when exactly one token has it.
  [[nodiscard]] Result<std::size_t> FindToken(std::string_view symbolOrAddress) const;
  [[nodiscard]] std::optional<std::size_t> FindPool(const Address& address) const noexcept;

  /// The market with `pool` replacing the pool of the same address (same index), or added
  /// last when new. Shares everything else with this market: replacing or adding a pool copies
  /// a leaf of pools and the pointers above it (see PoolList), adding one also a shard of the
  /// address index and the list of its shards. Errors: the pool changes an existing
  /// pool's family or tokens; it names undeclared tokens, one token twice, or not as many as
  /// its state trades.
  [[nodiscard]] Result<Market> WithPool(MarketPool pool) const;

 private:
  struct State;
  // `origin` names where entry `index` of the tokens or the pools came from ("line 7").
  [[nodiscard]] static Result<Market> Build(
      std::vector<Token> tokens, std::vector<MarketPool> pools,
      const std::function<std::string(bool isPool, std::size_t index)>* origin);
  explicit Market(std::shared_ptr<const State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace arbmath::arbitrage
