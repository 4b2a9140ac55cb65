// The stable-swap row's JSON codec.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/platform/fixed_uint.hpp"
#include "pkg/arbitrage/json_fields.hpp"
#include "pkg/arbitrage/pool_family.hpp"

namespace arbmath::arbitrage {

using pools::StableSwapPool;

namespace {

// A value that is not text, such as a number, compares unequal to both names and so ends in the
// error below rather than in an exception.
Result<pools::StableSwapVariant> VariantFromJson(const json::Json& value) {
  if (value == "precise") return pools::StableSwapVariant::kPrecise;
  if (value == "legacy") return pools::StableSwapVariant::kLegacy;
  return platform::Error(R"(expected "precise" or "legacy")");
}

// Amounts go out as decimal text because a JSON number cannot be relied on to carry 256 bits
// exactly.
nlohmann::ordered_json DecimalList(std::span<const platform::U256> values) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const platform::U256& value : values) list.push_back(platform::ToDecimalString(value));
  return list;
}

}  // namespace

Result<PoolParts<StableSwapPool>> FamilyOf<StableSwapPool>::FromJson(
    json::Fields& fields, const types::Address& address) {
  auto tokens = fields.Get<std::vector<types::Address>>("tokens", [](const json::Json& v) {
    return json::ArrayFromJson<types::Address>(v, json::AddressFromJson);
  });
  if (!tokens) return tokens.error();
  // Holds `tokens` by reference and reads its size, so it may run only after the check above has
  // shown that the tokens were read. Three balances for two tokens give "3 entries for 2 tokens";
  // a list that fails to parse keeps its own error.
  const auto sameCount = [&](const json::Json& v) -> Result<std::vector<platform::U256>> {
    auto values = json::ArrayFromJson<platform::U256>(v, json::U256FromJson);
    if (values && values->size() != tokens->size()) {
      return platform::Errorf("{} entries for {} tokens", values->size(), tokens->size());
    }
    return values;
  };
  auto balances = fields.Get<std::vector<platform::U256>>("balances", sameCount);
  if (!balances) return balances.error();
  auto rates = fields.Get<std::vector<platform::U256>>("rates", sameCount);
  if (!rates) return rates.error();
  auto amp = fields.Get<platform::U256>("amp", json::U256FromJson);
  if (!amp) return amp.error();
  auto fee = fields.Get<platform::U256>("fee", json::U256FromJson);
  if (!fee) return fee.error();
  auto variant = fields.Get<pools::StableSwapVariant>("variant", VariantFromJson);
  if (!variant) return variant.error();
  // "address" and "family" are not read here, so they have to be listed for the check to accept
  // them. A field added to this codec must be added here as well.
  if (auto others = fields.CheckNoOthers(
          {"address", "family", "tokens", "balances", "rates", "amp", "fee", "variant"});
      !others) {
    return others.error();
  }
  // The fields are well-formed by now; whether they make a pool together is for Make to say, and
  // its error gets the pool's address in front.
  auto state = StableSwapPool::Make(*balances, *rates, *amp, *fee, *variant);
  if (!state) return platform::Error::Wrap(fmt::format("pool {}", address.Hex()), state.error());
  return PoolParts<StableSwapPool>{std::move(*tokens), *state};
}

void FamilyOf<StableSwapPool>::ToJson(std::span<const types::Address> tokens,
                                      const StableSwapPool& state, nlohmann::ordered_json& object) {
  // The object keeps the order of insertion, so the order of these assignments is the order of the
  // fields in the text.
  nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
  for (const types::Address& token : tokens) addresses.push_back(token.Hex());
  object["tokens"] = std::move(addresses);
  object["balances"] = DecimalList(state.Balances());
  object["rates"] = DecimalList(state.Rates());
  object["amp"] = platform::ToDecimalString(state.Amp());
  object["fee"] = platform::ToDecimalString(state.Fee());
  object["variant"] = pools::VariantName(state.Variant());
}

}  // namespace arbmath::arbitrage
