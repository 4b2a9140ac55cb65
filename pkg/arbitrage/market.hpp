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
//   {"pool": {"address": "0x…", "family": "stable_swap", "tokens": ["0x…", "0x…"],
//             "balances": ["…", "…"], "rates": ["…", "…"], "amp": "…", "fee": "…",
//             "variant": "precise"}}
// 256-bit quantities are decimal text (liquidityNet signed), the small integers JSON
// integers; addresses are read without regard to case; extra keys are errors.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/arbitrage/market_pool.hpp"

namespace arbmath::arbitrage {

/// One line of a market file.
using MarketEntry = std::variant<Token, MarketPool>;

/// Reads one line. Errors name the field ("field \"reserve0\": …"); no line number.
[[nodiscard]] Result<MarketEntry> ParseMarketLine(std::string_view line);

class Market {
 public:
  /// Checks and builds a market: every pool names declared tokens, a pool's tokens differ,
  /// token and pool addresses are unique. Errors name the offending address.
  [[nodiscard]] static Result<Market> Make(std::vector<Token> tokens,
                                           std::vector<MarketPool> pools);

  /// Reads a whole file of lines; an error names its line ("line 7: field \"fee\": …").
  [[nodiscard]] static Result<Market> FromJsonLines(std::string_view text);

  [[nodiscard]] std::span<const Token> Tokens() const noexcept;
  [[nodiscard]] std::span<const MarketPool> Pools() const noexcept;

  [[nodiscard]] std::optional<std::size_t> FindToken(const Address& address) const noexcept;
  /// A token by address, or by symbol when exactly one token has it.
  [[nodiscard]] Result<std::size_t> FindToken(std::string_view symbolOrAddress) const;
  [[nodiscard]] std::optional<std::size_t> FindPool(const Address& address) const noexcept;

  /// The market with `pool` replacing the pool of the same address, or added when new.
  /// Errors: the pool changes an existing pool's family or tokens; it names undeclared tokens.
  [[nodiscard]] Result<Market> WithPool(MarketPool pool) const;

 private:
  struct State;
  explicit Market(std::shared_ptr<const State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace arbmath::arbitrage
