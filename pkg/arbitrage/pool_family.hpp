#pragma once

// The family table: one row a pool family, from which the engine takes everything it knows of
// a family besides its model (pools::PoolModelOf, which also says how many tokens a state
// trades): its enumerator, its name in market files, the default gas units of a swap, the JSON
// codec of its state and its source on the chain. The variant of states lists the families in the
// order of PoolFamily; a family missing a row, or a row missing an entry, does not compile.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/result.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/pool_model.hpp"
#include "pkg/pools/stable_swap.hpp"
#include "pkg/types/address.hpp"

namespace arbmath::arbitrage {

using platform::Result;

namespace json {
class Fields;
}

enum class PoolFamily : std::uint8_t { kConstantProduct, kConcentrated, kStableSwap };

/// A family without a source on the chain yet: the slot that a reader of its state at a block
/// and an applier of its events fill.
struct NoChainSource {};

/// What a family's JSON reader gives: the pool's tokens in its own order and its state.
template <class Pool>
struct PoolParts {
  std::vector<types::Address> tokens;
  Pool state;
};

/// A family's row: a specialisation with the members that FamilyRowOf names.
template <class Pool>
struct FamilyOf;

/// A row: kFamily, kName (the market files' "family"), kDefaultGasUnits, ChainSource, and the codec
/// of the family's keys of a market-file pool object (all but "address" and "family"): FromJson,
/// whose state errors are wrapped in "pool 0x…: ", and ToJson, which writes what FromJson reads
/// back.
template <class Pool>
concept FamilyRowOf = pools::PoolModel<Pool> &&
    requires(json::Fields& fields, const types::Address& address,
             std::span<const types::Address> tokens, const Pool& state,
             nlohmann::ordered_json& object) {
  { FamilyOf<Pool>::kFamily } -> std::convertible_to<PoolFamily>;
  { FamilyOf<Pool>::kName } -> std::convertible_to<std::string_view>;
  { FamilyOf<Pool>::kDefaultGasUnits } -> std::same_as<const std::uint64_t&>;
  typename FamilyOf<Pool>::ChainSource;
  { FamilyOf<Pool>::FromJson(fields, address) } -> std::same_as<Result<PoolParts<Pool>>>;
  { FamilyOf<Pool>::ToJson(tokens, state, object) } -> std::same_as<void>;
};

template <>
struct FamilyOf<pools::ConstantProductPool> {
  static constexpr PoolFamily kFamily = PoolFamily::kConstantProduct;
  static constexpr std::string_view kName = "constant_product";
  static constexpr std::uint64_t kDefaultGasUnits = 100000;
  using ChainSource = NoChainSource;
  /// "token0", "token1", "reserve0", "reserve1", "feeBps".
  static Result<PoolParts<pools::ConstantProductPool>> FromJson(json::Fields& fields,
                                                                const types::Address& address);
  static void ToJson(std::span<const types::Address> tokens,
                     const pools::ConstantProductPool& state, nlohmann::ordered_json& object);
};

template <>
struct FamilyOf<pools::ConcentratedPool> {
  static constexpr PoolFamily kFamily = PoolFamily::kConcentrated;
  static constexpr std::string_view kName = "concentrated";
  static constexpr std::uint64_t kDefaultGasUnits = 150000;
  using ChainSource = NoChainSource;
  /// "token0", "token1", "fee", "tickSpacing", "sqrtPriceX96", "tick", "liquidity", "ticks"
  /// (a list of {"tick", "liquidityNet"}).
  static Result<PoolParts<pools::ConcentratedPool>> FromJson(json::Fields& fields,
                                                             const types::Address& address);
  static void ToJson(std::span<const types::Address> tokens, const pools::ConcentratedPool& state,
                     nlohmann::ordered_json& object);
};

template <>
struct FamilyOf<pools::StableSwapPool> {
  static constexpr PoolFamily kFamily = PoolFamily::kStableSwap;
  static constexpr std::string_view kName = "stable_swap";
  static constexpr std::uint64_t kDefaultGasUnits = 200000;
  using ChainSource = NoChainSource;
  /// "tokens", "balances", "rates", "amp", "fee", "variant" ("precise" or "legacy").
  static Result<PoolParts<pools::StableSwapPool>> FromJson(json::Fields& fields,
                                                           const types::Address& address);
  static void ToJson(std::span<const types::Address> tokens, const pools::StableSwapPool& state,
                     nlohmann::ordered_json& object);
};

/// A pool's exact state: one alternative a family, in the order of PoolFamily.
using PoolState =
    std::variant<pools::ConstantProductPool, pools::ConcentratedPool, pools::StableSwapPool>;

inline constexpr std::size_t kPoolFamilyCount = std::variant_size_v<PoolState>;

/// The family of alternative K of PoolState.
template <std::size_t K>
using FamilyStateAt = std::variant_alternative_t<K, PoolState>;

/// A row's constants, for code that picks a family at run time.
struct FamilyRow {
  PoolFamily family;
  std::string_view name;
  std::uint64_t defaultGasUnits;
};

namespace detail {

template <std::size_t... K>
constexpr std::array<FamilyRow, sizeof...(K)> FamilyRows(std::index_sequence<K...> /*unused*/) {
  static_assert((FamilyRowOf<FamilyStateAt<K>> && ...), "every family needs a complete row");
  return {FamilyRow{FamilyOf<FamilyStateAt<K>>::kFamily, FamilyOf<FamilyStateAt<K>>::kName,
                    FamilyOf<FamilyStateAt<K>>::kDefaultGasUnits}...};
}

}  // namespace detail

/// The table, in the order of PoolState and PoolFamily.
inline constexpr std::array<FamilyRow, kPoolFamilyCount> kFamilies =
    detail::FamilyRows(std::make_index_sequence<kPoolFamilyCount>{});

namespace detail {

constexpr bool RowsInVariantOrder() {
  for (std::size_t k = 0; k < kFamilies.size(); ++k) {
    if (kFamilies[k].family != static_cast<PoolFamily>(k)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::RowsInVariantOrder(),
              "PoolFamily and PoolState must list the families in one order");

/// A family's row.
[[nodiscard]] constexpr const FamilyRow& RowOf(PoolFamily family) noexcept {
  return kFamilies[static_cast<std::size_t>(family)];
}

/// The family of a name in market files; nullopt for any other name.
[[nodiscard]] constexpr std::optional<PoolFamily> FindFamily(std::string_view name) noexcept {
  for (const FamilyRow& row : kFamilies) {
    if (row.name == name) return row.family;
  }
  return std::nullopt;
}

/// The default gas units of a swap by family, in the order of PoolFamily.
[[nodiscard]] constexpr std::array<std::uint64_t, kPoolFamilyCount> DefaultGasUnits() noexcept {
  std::array<std::uint64_t, kPoolFamilyCount> units{};
  for (std::size_t k = 0; k < units.size(); ++k) units[k] = kFamilies[k].defaultGasUnits;
  return units;
}

}  // namespace arbmath::arbitrage
