/*
 * Joins error messages into shared, immutable chains, and aborts the process when a Result is read
 * as the alternative it lacks.
 */
#include "internal/platform/result.hpp"

namespace arbmath::platform {

Error Error::Wrap(std::string_view context, Error inner) {
  // Reads inner's message before the move below takes it away.
  Error outer(fmt::format("{}: {}", context, inner.message_));
  outer.inner_ = std::make_shared<const Error>(std::move(inner));
  return outer;
}

namespace detail {
void BadResultAccess(const char* what) noexcept {
  std::fputs("arbmath: bad Result access: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}
}  // namespace detail

}  // namespace arbmath::platform
