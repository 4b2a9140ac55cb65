#pragma once

// The pools of a market as the arbitrage engine sees them: an address, the tokens it trades
// and the exact state of one of the three pool models. Values only; a hop names one pool of a
// market and the positions of its input and output tokens in that pool's token list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pkg/arbitrage/pool_family.hpp"
#include "pkg/types/address.hpp"

namespace arbmath::arbitrage {

using platform::Result;
using platform::U256;
using types::Address;

/// The family's name in market files ("constant_product", "concentrated", "stable_swap").
[[nodiscard]] const char* FamilyName(PoolFamily family) noexcept;

/// A token of the market: its address, symbol and number of decimals.
struct Token {
  Address address;
  std::string symbol;
  std::uint8_t decimals = 0;
};

/// One pool: its address, its tokens in the pool's own order (as many as its state trades) and
/// its exact state.
struct MarketPool {
  using State = PoolState;

  Address address;
  std::vector<Address> tokens;
  State state;

  [[nodiscard]] PoolFamily Family() const noexcept {
    return static_cast<PoolFamily>(state.index());
  }
  /// The number of tokens the state trades (its model's TokenCount).
  [[nodiscard]] std::size_t StateTokenCount() const noexcept;
};

/// Whether the pool lists as many tokens as its state trades. Error: "pool ADDRESS: N tokens
/// for a FAMILY pool of M".
[[nodiscard]] Result<bool> CheckTokenCount(const MarketPool& pool);

/// The most hops a cycle has: scans, sizing and the eval ops take cycles of 2 to this many.
inline constexpr std::size_t kMaxCycleHops = 4;

/// One swap through a pool: token `in` of the pool's list for token `out`.
struct HopView {
  const MarketPool* pool = nullptr;
  std::uint8_t in = 0;
  std::uint8_t out = 1;
};

}  // namespace arbmath::arbitrage
