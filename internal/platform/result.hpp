#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace arbmath::platform {

/// A failure: its full message and, when it wraps another error, that inner error.
/// Copying is cheap enough for error paths: the inner chain is shared, never copied.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// An error whose message is `context`, ": " and the inner message; `inner` stays
  /// reachable through Unwrap().
  static Error Wrap(std::string_view context, Error inner);

  [[nodiscard]] const std::string& Message() const noexcept { return message_; }
  /// The wrapped error, or nullptr when this error wraps none.
  [[nodiscard]] const Error* Unwrap() const noexcept { return inner_.get(); }

  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.message_ == b.message_;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> inner_;
};

/// An error with an fmt-formatted message.
template <class... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

namespace detail {
[[noreturn]] void BadResultAccess(const char* what) noexcept;
}  // namespace detail

/// Either a value or an Error. The member names mirror std::expected so that this can
/// later become an alias of it. Accessing the value of an error (or the error of a
/// value) is a precondition violation and terminates the process; it never throws.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  using value_type = T;

  // Implicit, like std::expected: `return value;` and `return Error(...);` both read well.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  /// A value made in place from `args`.
  template <class... Args>
  explicit Result(std::in_place_t /*unused*/, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] T& value() & { return *Get(); }
  [[nodiscard]] const T& value() const& { return *Get(); }
  [[nodiscard]] T&& value() && { return std::move(*Get()); }
  T& operator*() & { return *Get(); }
  const T& operator*() const& { return *Get(); }
  T&& operator*() && { return std::move(*Get()); }
  T* operator->() { return Get(); }
  const T* operator->() const { return Get(); }

  [[nodiscard]] const Error& error() const& {
    const Error* e = std::get_if<1>(&state_);
    if (e == nullptr) detail::BadResultAccess("error() of a Result that holds a value");
    return *e;
  }

 private:
  T* Get() {
    T* v = std::get_if<0>(&state_);
    if (v == nullptr) detail::BadResultAccess("value() of a Result that holds an error");
    return v;
  }
  const T* Get() const {
    const T* v = std::get_if<0>(&state_);
    if (v == nullptr) detail::BadResultAccess("value() of a Result that holds an error");
    return v;
  }

  std::variant<T, Error> state_;
};

/// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::make_shared<const Error>(std::move(error))) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] const Error& error() const& {
    if (error_ == nullptr) detail::BadResultAccess("error() of a successful Result<void>");
    return *error_;
  }

 private:
  std::shared_ptr<const Error> error_;
};

}  // namespace arbmath::platform
