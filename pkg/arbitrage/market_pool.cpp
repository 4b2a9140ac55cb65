/*
 * Maps a pool family to a static string literal, which callers never free.
 */
#include "pkg/arbitrage/market_pool.hpp"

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
  // Reached when Family() casts a valueless variant's index, giving 255.
  return "unknown";
}

}  // namespace arbmath::arbitrage
