/*
 * Converts a market pool to and from its JSON object, handling the address and family name here
 * and leaving the other keys to the family's row. Reading resolves the name to an enumerator,
 * which indexes a table of function pointers built at compile time. Writing dispatches on the
 * alternative that the pool's state holds, so neither direction lists the families by hand.
 */
#include "pkg/arbitrage/pool_json.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "pkg/arbitrage/json_fields.hpp"

namespace arbmath::arbitrage {

namespace {

using Reader = Result<MarketPool> (*)(json::Fields& fields, const types::Address& address);

// The state is built in alternative K by index, so the enumerator that picks the reader and the
// alternative it fills agree.
template <std::size_t K>
Result<MarketPool> ReadFamily(json::Fields& fields, const types::Address& address) {
  auto parts = FamilyOf<FamilyStateAt<K>>::FromJson(fields, address);
  if (!parts) return parts.error();
  return MarketPool{address, std::move(parts->tokens),
                    PoolState(std::in_place_index<K>, std::move(parts->state))};
}

template <std::size_t... K>
constexpr std::array<Reader, sizeof...(K)> Readers(std::index_sequence<K...> /*unused*/) {
  return {&ReadFamily<K>...};
}

// The readers by family, in the table's order.
constexpr std::array<Reader, kPoolFamilyCount> kReaders =
    Readers(std::make_index_sequence<kPoolFamilyCount>{});

}  // namespace

Result<MarketPool> PoolFromJson(const nlohmann::json& object) {
  if (!object.is_object()) return platform::Error("field \"pool\": expected an object");
  json::Fields fields(object);
  auto address = fields.Get<types::Address>("address", json::AddressFromJson);
  if (!address) return address.error();
  auto family = fields.Get<PoolFamily>("family", [](const json::Json& v) -> Result<PoolFamily> {
    // The type test comes first because get_ref throws on a value that is not a string; a number
    // such as 7 thus ends as "unknown family 7".
    const std::optional<PoolFamily> found =
        v.is_string() ? FindFamily(v.get_ref<const std::string&>()) : std::nullopt;
    if (!found) return platform::Errorf("unknown family {}", v.dump());
    return *found;
  });
  if (!family) return family.error();
  // The index needs no range check: FindFamily returns only enumerators taken from the table's own
  // rows.
  return kReaders[static_cast<std::size_t>(*family)](fields, *address);
}

Result<nlohmann::ordered_json> PoolToJson(const MarketPool& pool) {
  // Checked before any writing, since ToJson returns void and cannot report an error.
  if (auto counted = CheckTokenCount(pool); !counted) return counted.error();
  nlohmann::ordered_json object = {{"address", pool.address.Hex()},
                                   {"family", FamilyName(pool.Family())}};
  std::visit(
      [&](const auto& state) {
        FamilyOf<std::decay_t<decltype(state)>>::ToJson(pool.tokens, state, object);
      },
      pool.state);
  return object;
}

}  // namespace arbmath::arbitrage
