#pragma once

#include <string_view>

namespace arbmath::platform {

/// `text` without leading and trailing white space: ASCII blanks, tabs and line breaks and
/// the Unicode space characters in UTF-8 (U+0085, U+00A0, U+1680, U+2000 to U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000). Other bytes, valid UTF-8 or not, are kept.
[[nodiscard]] std::string_view TrimSpace(std::string_view text) noexcept;

}  // namespace arbmath::platform
