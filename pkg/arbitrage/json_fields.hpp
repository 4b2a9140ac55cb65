#pragma once

// Readers of the JSON values of market files, each failing with the message a field error
// carries ("field \"reserve0\": expected decimal text"). None throws except std::bad_alloc.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/types/address.hpp"

namespace arbmath::arbitrage::json {

using Json = nlohmann::json;
using platform::Result;

/// "field \"NAME\": " and the inner error.
[[nodiscard]] platform::Error FieldError(std::string_view field, const platform::Error& inner);

/// An address as text, read by types::ReadAddress. Error: "expected an address as text".
[[nodiscard]] Result<types::Address> AddressFromJson(const Json& value);

/// Decimal text of a 256-bit quantity. Error: "expected decimal text", U256FromDecimal's.
[[nodiscard]] Result<platform::U256> U256FromJson(const Json& value);

/// Signed decimal text. Error: "expected decimal text", Int256FromDecimal's.
[[nodiscard]] Result<pools::Int256> Int256FromJson(const Json& value);

/// A JSON integer from `least` to `most`. Error: "expected an integer from L to M".
template <class Int>
[[nodiscard]] Result<Int> IntegerFromJson(const Json& value, Int least, Int most) {
  const bool isInteger = value.is_number_integer();
  if (isInteger && value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(most) &&
        (least <= 0 || v >= static_cast<std::uint64_t>(least))) {
      return static_cast<Int>(v);
    }
  } else if (isInteger) {
    const auto v = value.get<std::int64_t>();
    if (v >= static_cast<std::int64_t>(least) && v <= static_cast<std::int64_t>(most)) {
      return static_cast<Int>(v);
    }
  }
  return platform::Errorf("expected an integer from {} to {}", least, most);
}

/// A JSON integer of the range of Int.
template <class Int>
[[nodiscard]] Result<Int> IntegerFromJson(const Json& value) {
  return IntegerFromJson<Int>(value, std::numeric_limits<Int>::min(),
                              std::numeric_limits<Int>::max());
}

/// An array, each element read by `read`. Errors: "expected an array"; "element K: " and the
/// element's error.
template <class T, class Read>
[[nodiscard]] Result<std::vector<T>> ArrayFromJson(const Json& value, Read read) {
  if (!value.is_array()) return platform::Error("expected an array");
  std::vector<T> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    Result<T> item = read(value[i]);
    if (!item) return platform::Error::Wrap(fmt::format("element {}", i), item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

/// The fields of one object: each read once, the rest reported as unexpected.
class Fields {
 public:
  /// Borrows `object`, which must outlive the Fields.
  explicit Fields(const Json& object) : object_(object) {}

  /// The field `name` read by `read`. Errors: "field \"NAME\": missing", or the reader's error
  /// in the field's.
  template <class T, class Read>
  [[nodiscard]] Result<T> Get(std::string_view name, Read read) {
    // A std::string key: comparing string_views of which one is a prefix of the other
    // ("tick", "ticks") converts a negative size difference implicitly inside libstdc++.
    const auto it = object_.find(std::string(name));
    if (it == object_.end()) return FieldError(name, platform::Error("missing"));
    ++used_;
    Result<T> value = read(*it);
    if (!value) return FieldError(name, value.error());
    return value;
  }

  /// The first key not among `known`, in the object's (sorted) order, as
  /// "field \"KEY\": unexpected".
  [[nodiscard]] Result<bool> CheckNoOthers(std::initializer_list<std::string_view> known) const;

 private:
  const Json& object_;
  std::size_t used_ = 0;
};

}  // namespace arbmath::arbitrage::json
