/*
 * Readers for single JSON values and the closing check for leftover keys. Each reader tests the
 * JSON type first and then hands the text to a parser that returns a Result, so wrong types and
 * bad text both come back as errors.
 */
#include "pkg/arbitrage/json_fields.hpp"

#include <algorithm>

namespace arbmath::arbitrage::json {

using platform::Error;

Error FieldError(std::string_view field, const Error& inner) {
  return Error::Wrap(fmt::format("field \"{}\"", field), inner);
}

Result<types::Address> AddressFromJson(const Json& value) {
  if (!value.is_string()) return Error("expected an address as text");
  return types::ReadAddress(value.get_ref<const std::string&>());
}

Result<platform::U256> U256FromJson(const Json& value) {
  if (!value.is_string()) return Error("expected decimal text");
  return platform::U256FromDecimal(value.get_ref<const std::string&>());
}

Result<pools::Int256> Int256FromJson(const Json& value) {
  if (!value.is_string()) return Error("expected decimal text");
  return pools::Int256FromDecimal(value.get_ref<const std::string&>());
}

Result<bool> Fields::CheckNoOthers(std::initializer_list<std::string_view> known) const {
  // Get counts each field it finds, so equal counts mean no key is left over. This holds only
  // while callers Get a name at most once and list that name in `known`.
  if (used_ == object_.size()) return true;
  for (const auto& [key, value] : object_.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return FieldError(key, Error("unexpected"));
    }
  }
  return true;
}

}  // namespace arbmath::arbitrage::json
