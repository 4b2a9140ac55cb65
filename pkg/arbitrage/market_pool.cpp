#include "pkg/arbitrage/market_pool.hpp"

#include <fmt/format.h>

namespace arbmath::arbitrage {

const char* FamilyName(PoolFamily family) noexcept {
  switch (family) {
    case PoolFamily::kConstantProduct:
      return "constant_product";
    case PoolFamily::kConcentrated:
      return "concentrated";
    case PoolFamily::kStableSwap:
      return "stable_swap";
  }
  return "unknown";
}

std::size_t MarketPool::StateTokenCount() const noexcept {
  if (const auto* stable = std::get_if<pools::StableSwapPool>(&state)) return stable->Coins();
  return 2;
}

Result<bool> CheckTokenCount(const MarketPool& pool) {
  if (pool.tokens.size() == pool.StateTokenCount()) return true;
  return platform::Errorf("pool {}: {} tokens for a {} pool of {}", pool.address.Hex(),
                          pool.tokens.size(), FamilyName(pool.Family()), pool.StateTokenCount());
}

}  // namespace arbmath::arbitrage
