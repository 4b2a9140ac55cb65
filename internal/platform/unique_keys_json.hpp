#pragma once

// JSON text read as nlohmann's parser reads it, except that a key repeated within one object
// is an error: the parser would keep one of the values silently, and a reader that meant the
// other would get a wrong answer and no word of it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/result.hpp"

namespace arbmath::platform {

namespace detail {

// The DOM parser's events, with the keys of every open object remembered.
template <class BasicJson>
class UniqueKeysSax {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<BasicJson>;
  using Integer = typename BasicJson::number_integer_t;
  using Unsigned = typename BasicJson::number_unsigned_t;
  using Float = typename BasicJson::number_float_t;
  using String = typename BasicJson::string_t;
  using Binary = typename BasicJson::binary_t;

  explicit UniqueKeysSax(BasicJson& result) : dom_(result) {}

  // The parser calls these by their names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Integer value) { return dom_.number_integer(value); }
  bool number_unsigned(Unsigned value) { return dom_.number_unsigned(value); }
  bool number_float(Float value, const String& text) { return dom_.number_float(value, text); }
  bool string(String& value) { return dom_.string(value); }
  bool binary(Binary& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    open_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(String& name) {
    if (!open_.back().insert(name).second) {
      duplicate_ = name;
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }
  // NOLINTEND(readability-identifier-naming)

  [[nodiscard]] const std::optional<std::string>& Duplicate() const noexcept { return duplicate_; }

 private:
  Dom dom_;
  // A set per open object: an object of many members is checked in O(n log n), not O(n^2).
  std::vector<std::set<std::string, std::less<>>> open_;
  std::optional<std::string> duplicate_;
};

}  // namespace detail

/// `text` parsed by BasicJson's own parser, whose exceptions (malformed text, a number out of
/// range) it lets through, or the error "duplicate key \"K\"" (K as JSON text) for the first key
/// that an object repeats.
template <class BasicJson>
[[nodiscard]] Result<BasicJson> ParseJsonUniqueKeys(std::string_view text) {
  BasicJson result;
  detail::UniqueKeysSax<BasicJson> sax(result);
  if (!BasicJson::sax_parse(text, &sax) && sax.Duplicate()) {
    return Error("duplicate key " + BasicJson(*sax.Duplicate()).dump());
  }
  return result;
}

}  // namespace arbmath::platform
