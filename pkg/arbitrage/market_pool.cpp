#include "pkg/arbitrage/market_pool.hpp"

#include <fmt/format.h>

namespace arbmath::arbitrage {

const char* FamilyName(PoolFamily family) noexcept {
  // The names are literals, so their views end in a NUL.
  return RowOf(family).name.data();
}

std::size_t MarketPool::StateTokenCount() const noexcept {
  return pools::VisitModel(state, []<class Model>(Model /*model*/, const auto& pool) {
    return Model::TokenCount(pool);
  });
}

Result<bool> CheckTokenCount(const MarketPool& pool) {
  if (pool.tokens.size() == pool.StateTokenCount()) return true;
  return platform::Errorf("pool {}: {} tokens for a {} pool of {}", pool.address.Hex(),
                          pool.tokens.size(), FamilyName(pool.Family()), pool.StateTokenCount());
}

}  // namespace arbmath::arbitrage
