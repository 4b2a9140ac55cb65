#pragma once

// JSON text read as nlohmann's parser reads it, except that a key repeated within one object
// is an error: the parser would keep one of the values silently, and a reader that meant the
// other would get a wrong answer and no word of it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/result.hpp"

namespace arbmath::platform {

namespace detail {

// Builds the value as nlohmann's own DOM parser does, with the public interface, except that a
// key already in its object stops the parse: the insertion that finds it tells, and nothing
// is copied to keep the keys apart.
template <class BasicJson>
class UniqueKeysBuilder {
 public:
  using Integer = typename BasicJson::number_integer_t;
  using Unsigned = typename BasicJson::number_unsigned_t;
  using Float = typename BasicJson::number_float_t;
  using String = typename BasicJson::string_t;
  using Binary = typename BasicJson::binary_t;
  using Object = typename BasicJson::object_t;

  explicit UniqueKeysBuilder(BasicJson& result) : root_(result) {}

  // The parser calls these by their names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(Integer value) { return Put(value) != nullptr; }
  bool number_unsigned(Unsigned value) { return Put(value) != nullptr; }
  bool number_float(Float value, const String& /*text*/) { return Put(value) != nullptr; }
  bool string(String& value) { return Put(std::move(value)) != nullptr; }
  bool binary(Binary& value) { return Put(BasicJson::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t /*size*/) {
    open_.push_back(Put(BasicJson::value_t::object));
    return true;
  }
  bool key(String& name) {
    auto [member, added] = open_.back()->template get_ref<Object&>().emplace(name, BasicJson());
    if (!added) {
      duplicate_ = name;
      return false;
    }
    member_ = &member->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open_.push_back(Put(BasicJson::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    throw error;
  }
  // NOLINTEND(readability-identifier-naming)

  [[nodiscard]] const std::optional<String>& Duplicate() const noexcept { return duplicate_; }

 private:
  // Where a value goes: the root, the end of the open array, or the member of the last key.
  // The containers open are the last element of theirs, so their addresses hold.
  template <class Value>
  BasicJson* Put(Value&& value) {
    if (open_.empty()) {
      root_ = BasicJson(std::forward<Value>(value));
      return &root_;
    }
    BasicJson& container = *open_.back();
    if (container.is_array()) {
      container.push_back(BasicJson(std::forward<Value>(value)));
      return &container.back();
    }
    *member_ = BasicJson(std::forward<Value>(value));
    return member_;
  }

  BasicJson& root_;
  std::vector<BasicJson*> open_;
  BasicJson* member_ = nullptr;
  std::optional<String> duplicate_;
};

}  // namespace detail

/// `text` parsed by BasicJson's own parser, whose exceptions (malformed text, a number out of
/// range) it lets through, or the error "duplicate key \"K\"" (K as JSON text) for the first key
/// that an object repeats.
template <class BasicJson>
[[nodiscard]] Result<BasicJson> ParseJsonUniqueKeys(std::string_view text) {
  BasicJson result;
  detail::UniqueKeysBuilder<BasicJson> builder(result);
  if (!BasicJson::sax_parse(text, &builder) && builder.Duplicate()) {
    return Error("duplicate key " + BasicJson(*builder.Duplicate()).dump());
  }
  return result;
}

}  // namespace arbmath::platform
