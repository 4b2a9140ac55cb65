#include "internal/platform/text.hpp"

#include <array>

namespace arbmath::platform {

namespace {

// UTF-8 encodings of the non-ASCII white space characters.
constexpr std::array<std::string_view, 19> kUnicodeSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool IsAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white space character that `text` starts (or, with `atEnd`, ends) with; 0
// when it does not.
std::size_t SpaceLength(std::string_view text, bool atEnd) noexcept {
  if (text.empty()) return 0;
  if (IsAsciiSpace(atEnd ? text.back() : text.front())) return 1;
  auto matches = [&](std::string_view space) {
    return atEnd ? text.ends_with(space) : text.starts_with(space);
  };
  for (std::string_view space : kUnicodeSpaces) {
    if (matches(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) noexcept {
  while (const std::size_t n = SpaceLength(text, false)) text.remove_prefix(n);
  while (const std::size_t n = SpaceLength(text, true)) text.remove_suffix(n);
  return text;
}

}  // namespace arbmath::platform
