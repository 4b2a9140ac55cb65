#pragma once

// The JSON form of a pool as a market-file line holds it (the value of its "pool" key), read
// and written through the family table: the market file, the eval ops and the Python package
// share it.

#include <nlohmann/json.hpp>

#include "pkg/arbitrage/market_pool.hpp"

namespace arbmath::arbitrage {

/// Reads a pool object {"address", "family", and the family's keys}: see market.hpp for the
/// forms. Errors name the field ("field \"reserve0\": …"); a state the family's model refuses is
/// "pool 0x…: " and the model's error; extra keys are errors. Never throws except
/// std::bad_alloc.
[[nodiscard]] Result<MarketPool> PoolFromJson(const nlohmann::json& object);

/// The object that PoolFromJson reads back to `pool`, every key given (ticks included) in the
/// order of market.hpp, 256-bit quantities as decimal text and addresses in lower case.
/// Errors: those of CheckTokenCount.
[[nodiscard]] Result<nlohmann::ordered_json> PoolToJson(const MarketPool& pool);

}  // namespace arbmath::arbitrage
