#include "pkg/types/address.hpp"

#include <algorithm>

namespace arbmath::types {

namespace {

// The value of one hexadecimal digit, or -1.
constexpr int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Address::Hex() const {
  std::string text;
  AppendHex(text);
  return text;
}

void Address::AppendHex(std::string& text) const {
  constexpr std::string_view kDigits = "0123456789abcdef";
  // Sized once and written in place: records spell out every address they name.
  const std::size_t at = text.size();
  text.resize(at + 2 + 2 * kLength);
  char* out = text.data() + at;
  out[0] = '0';
  out[1] = 'x';
  for (std::size_t i = 0; i < kLength; ++i) {
    out[2 + 2 * i] = kDigits[bytes_[i] >> 4U];
    out[3 + 2 * i] = kDigits[bytes_[i] & 0x0FU];
  }
}

Address ParseAddress(std::string_view text) noexcept {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Decode into a ring of the last 20 bytes seen; an odd count reads a virtual '0' first.
  Address::ByteArray last{};
  std::size_t count = 0;
  const bool odd = text.size() % 2 == 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    int high = 0;
    int low = 0;
    if (odd && pos == 0) {
      low = HexDigit(text[0]);
      pos = 1;
    } else {
      high = HexDigit(text[pos]);
      low = HexDigit(text[pos + 1]);
      pos += 2;
    }
    if (high < 0 || low < 0) break;
    last[count % Address::kLength] = static_cast<std::uint8_t>((high << 4) | low);
    ++count;
  }
  // Right-align: the newest byte goes last.
  Address::ByteArray out{};
  const std::size_t kept = std::min(count, Address::kLength);
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t index = count - kept + i;  // position in the decoded sequence
    out[Address::kLength - kept + i] = last[index % Address::kLength];
  }
  return Address(out);
}

}  // namespace arbmath::types
