// The constant-product row's JSON codec.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/platform/fixed_uint.hpp"
#include "pkg/arbitrage/json_fields.hpp"
#include "pkg/arbitrage/pool_family.hpp"

namespace arbmath::arbitrage {

using pools::ConstantProductPool;

// Reads the fields in a fixed order and returns the first error met. The reserves follow the
// tokens: reserve0 is the pool's holding of token0, and swapping one pair without the other would
// invert the price.
Result<PoolParts<ConstantProductPool>> FamilyOf<ConstantProductPool>::FromJson(
    json::Fields& fields, const types::Address& address) {
  auto token0 = fields.Get<types::Address>("token0", json::AddressFromJson);
  if (!token0) return token0.error();
  auto token1 = fields.Get<types::Address>("token1", json::AddressFromJson);
  if (!token1) return token1.error();
  auto reserve0 = fields.Get<platform::U256>("reserve0", json::U256FromJson);
  if (!reserve0) return reserve0.error();
  auto reserve1 = fields.Get<platform::U256>("reserve1", json::U256FromJson);
  if (!reserve1) return reserve1.error();
  auto feeBps = fields.Get<std::uint32_t>(
      "feeBps", [](const json::Json& v) { return json::IntegerFromJson<std::uint32_t>(v); });
  if (!feeBps) return feeBps.error();
  // address and family are allowed though not read here; without them in the list, an object
  // carrying them would be refused.
  if (auto others = fields.CheckNoOthers(
          {"address", "family", "token0", "token1", "reserve0", "reserve1", "feeBps"});
      !others) {
    return others.error();
  }
  auto state = ConstantProductPool::Make(*reserve0, *reserve1, *feeBps);
  // Make judges the values as a whole, and its error gains the pool's address, which the field
  // errors above do not get here.
  if (!state) return platform::Error::Wrap(fmt::format("pool {}", address.Hex()), state.error());
  return PoolParts<ConstantProductPool>{{*token0, *token1}, *state};
}

// Needs at least two tokens, in the order of the reserves.
void FamilyOf<ConstantProductPool>::ToJson(std::span<const types::Address> tokens,
                                           const ConstantProductPool& state,
                                           nlohmann::ordered_json& object) {
  object["token0"] = tokens[0].Hex();
  object["token1"] = tokens[1].Hex();
  // Decimal strings keep all digits: a reserve of 50e18 already exceeds a 64-bit integer.
  object["reserve0"] = platform::ToDecimalString(state.Reserve0());
  object["reserve1"] = platform::ToDecimalString(state.Reserve1());
  object["feeBps"] = state.FeeBps();
}

}  // namespace arbmath::arbitrage
