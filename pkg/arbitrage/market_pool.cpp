#include "pkg/arbitrage/market_pool.hpp"

#include <fmt/format.h>

namespace arbmath::arbitrage {

const char* FamilyName(PoolFamily family) noexcept {
  // The names are literals, so their views end in a NUL.
  return RowOf(family).name.data();
}

std::optional<platform::Error> CheckTokenCount(const MarketPool& pool) {
  const FamilyRow& row = RowOf(pool.Family());
  const std::size_t count = pool.tokens.size();
  if (count < row.tokenCount.least || count > row.tokenCount.most) {
    const std::string allowed =
        row.tokenCount.least == row.tokenCount.most
            ? fmt::format("{}", row.tokenCount.least)
            : fmt::format("{} to {}", row.tokenCount.least, row.tokenCount.most);
    return platform::Errorf("pool {}: a {} pool trades {} tokens, got {}", pool.address.Hex(),
                            row.name, allowed, count);
  }
  const std::size_t held = pools::VisitModel(
      pool.state,
      [&]<class Model>(Model /*model*/, const auto& state) { return Model::TokenCount(state); });
  if (count != held) {
    return platform::Errorf("pool {}: {} tokens for a state of {}", pool.address.Hex(), count,
                            held);
  }
  return std::nullopt;
}

}  // namespace arbmath::arbitrage
