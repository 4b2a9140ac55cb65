// The concentrated row's JSON codec.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/platform/fixed_uint.hpp"
#include "pkg/arbitrage/json_fields.hpp"
#include "pkg/arbitrage/pool_family.hpp"

namespace arbmath::arbitrage {

using pools::ConcentratedPool;

namespace {

Result<pools::TickLiquidity> TickFromJson(const json::Json& object) {
  if (!object.is_object()) return platform::Error("expected an object");
  json::Fields fields(object);
  auto tick = fields.Get<std::int32_t>(
      "tick", [](const json::Json& v) { return json::IntegerFromJson<std::int32_t>(v); });
  if (!tick) return tick.error();
  auto liquidityNet = fields.Get<pools::Int256>("liquidityNet", json::Int256FromJson);
  // The value read here is checked and then dropped: TickLiquidity is built from the tick and the
  // net alone, so an object that is read and written back loses its liquidityGross.
  if (!liquidityNet) return liquidityNet.error();
  // The sync writes it for a follower of mints and burns; quotes need only the net.
  if (object.contains("liquidityGross")) {
    auto gross = fields.Get<platform::U256>("liquidityGross",
                                            [](const json::Json& v) -> Result<platform::U256> {
                                              auto value = json::U256FromJson(v);
                                              // The parse result is tested first, so a failed
                                              // parse keeps its own error and is never
                                              // dereferenced. The explicit bound is needed because
                                              // U256 holds values wider than the 128 bits allowed
                                              // here.
                                              if (value && !platform::FitsU128(*value))
                                                return platform::Error("exceeds 128 bits");
                                              return value;
                                            });
    if (!gross) return gross.error();
  }
  // liquidityGross is listed even when absent: the list names the keys that are permitted, not
  // those required. A key outside it, such as a misspelled one, is an error instead of being
  // ignored.
  if (auto others = fields.CheckNoOthers({"tick", "liquidityNet", "liquidityGross"}); !others) {
    return others.error();
  }
  return pools::TickLiquidity{*tick, *liquidityNet};
}

}  // namespace

// Reads the fields one by one and returns the first error met, so that a pool with several bad
// fields reports only one. ConcentratedPool::Make then judges the values together.
Result<PoolParts<ConcentratedPool>> FamilyOf<ConcentratedPool>::FromJson(
    json::Fields& fields, const types::Address& address) {
  auto token0 = fields.Get<types::Address>("token0", json::AddressFromJson);
  if (!token0) return token0.error();
  auto token1 = fields.Get<types::Address>("token1", json::AddressFromJson);
  if (!token1) return token1.error();
  auto fee = fields.Get<std::uint32_t>(
      "fee", [](const json::Json& v) { return json::IntegerFromJson<std::uint32_t>(v); });
  if (!fee) return fee.error();
  auto tickSpacing = fields.Get<std::int32_t>(
      "tickSpacing", [](const json::Json& v) { return json::IntegerFromJson<std::int32_t>(v); });
  if (!tickSpacing) return tickSpacing.error();
  auto sqrtPrice = fields.Get<platform::U256>("sqrtPriceX96", json::U256FromJson);
  if (!sqrtPrice) return sqrtPrice.error();
  auto tick = fields.Get<std::int32_t>(
      "tick", [](const json::Json& v) { return json::IntegerFromJson<std::int32_t>(v); });
  if (!tick) return tick.error();
  auto liquidity = fields.Get<platform::U256>("liquidity", json::U256FromJson);
  if (!liquidity) return liquidity.error();
  auto ticks = fields.Get<std::vector<pools::TickLiquidity>>("ticks", [](const json::Json& v) {
    return json::ArrayFromJson<pools::TickLiquidity>(v, TickFromJson);
  });
  if (!ticks) return ticks.error();
  // address and family are not read here, but they must be listed or an object carrying them would
  // be refused. A new field needs a Get above, a name in this list and a line in ToJson.
  if (auto others =
          fields.CheckNoOthers({"address", "family", "token0", "token1", "fee", "tickSpacing",
                                "sqrtPriceX96", "tick", "liquidity", "ticks"});
      !others) {
    return others.error();
  }
  auto state =
      ConcentratedPool::Make(*sqrtPrice, *tick, *liquidity, *fee, *tickSpacing, std::move(*ticks));
  // Only errors from building the state get the pool's address here; the field errors above are
  // returned as they came.
  if (!state) return platform::Error::Wrap(fmt::format("pool {}", address.Hex()), state.error());
  return PoolParts<ConcentratedPool>{{*token0, *token1}, std::move(*state)};
}

// Writes the keys that FromJson reads, except address and family, which are left to the caller.
// The span must hold at least two tokens, in the pool's own order. An ordered_json keeps insertion
// order, so the order of these assignments is the order of the keys.
void FamilyOf<ConcentratedPool>::ToJson(std::span<const types::Address> tokens,
                                        const ConcentratedPool& state,
                                        nlohmann::ordered_json& object) {
  object["token0"] = tokens[0].Hex();
  object["token1"] = tokens[1].Hex();
  object["fee"] = state.Fee();
  object["tickSpacing"] = state.TickSpacing();
  // Wide integers go out as decimal strings because a JSON number cannot carry them exactly: at
  // price 1 this field is 2^96, beyond 64-bit integers.
  object["sqrtPriceX96"] = platform::ToDecimalString(state.SqrtPriceX96());
  object["tick"] = state.Tick();
  object["liquidity"] = platform::ToDecimalString(state.Liquidity());
  // Made an array explicitly: a default-constructed value is null, and a pool without ticks would
  // then be written as null instead of an empty list.
  nlohmann::ordered_json ticks = nlohmann::ordered_json::array();
  for (const pools::TickLiquidity& tick : state.Ticks()) {
    // Each inner pair starts with a string, so the library builds an object from the list, not an
    // array of arrays.
    ticks.push_back(
        {{"tick", tick.tick}, {"liquidityNet", pools::ToDecimalString(tick.liquidityNet)}});
  }
  object["ticks"] = std::move(ticks);
}

}  // namespace arbmath::arbitrage
