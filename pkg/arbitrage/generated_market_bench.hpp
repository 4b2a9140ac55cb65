#pragma once

// A synthetic market for the scan's tests and benchmarks, the same for the same seed: token
// degrees follow a power law (a few hubs hold most pools), every pool is priced at one set of
// true prices up to a small noise that no cycle's fees let pay, and a few planted
// constant-product pools between a base and another token are mispriced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/arbitrage/market_pool.hpp"

namespace arbmath::arbitrage {

struct GeneratedMarketSpec {
  std::uint64_t seed = 1;
  std::size_t tokens = 4000;  // at least 3: the first three are the bases
  std::size_t pools = 20000;
  /// Shares of concentrated-liquidity and stable-swap pools; the rest are constant product.
  double concentratedShare = 0.25;
  double stableShare = 0.05;
  /// Planted mispriced pools, added after the others, and how far their price is off.
  std::size_t planted = 0;
  double mispricing = 0.03;
};

struct GeneratedMarket {
  std::vector<Token> tokens;
  std::vector<MarketPool> pools;
  /// The symbols of the three hub tokens, the bases of a scan.
  std::vector<std::string> bases;
  /// Indices of the planted pools in `pools`; the pool after each is a fair pool of the same
  /// two tokens in the same order.
  std::vector<std::size_t> planted;
};

[[nodiscard]] GeneratedMarket GenerateMarket(const GeneratedMarketSpec& spec);

/// A copy of constant-product pool `pool` priced at the other pools' price again: its reserve1
/// set so that reserve1 / reserve0 matches `reference`, a fairly priced pool of the same tokens
/// in the same order.
[[nodiscard]] MarketPool RepricedLike(const MarketPool& pool, const MarketPool& reference);

}  // namespace arbmath::arbitrage
