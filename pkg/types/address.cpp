#include "pkg/types/address.hpp"

#include <algorithm>
#include <array>
#include <string_view>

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
  // Spelled into a buffer of its own from a copy of the bytes, then appended at once (stores
  // through a string's characters may alias the bytes, which would then be reloaded for every
  // digit), and each digit worked out rather than looked up, which the compiler vectorizes:
  // records spell out every address they name.
  const ByteArray bytes = bytes_;
  const auto digit = [](unsigned nibble) {
    return static_cast<char>(nibble + (nibble < 10 ? '0' : 'a' - 10));
  };
  std::array<char, 2 + 2 * kLength> digits{};
  digits[0] = '0';
  digits[1] = 'x';
  for (std::size_t i = 0; i < kLength; ++i) {
    digits[2 + 2 * i] = digit(bytes[i] >> 4U);
    digits[3 + 2 * i] = digit(bytes[i] & 0x0FU);
  }
  text.append(digits.data(), digits.size());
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

platform::Result<Address> ReadAddress(std::string_view text) {
  const bool wellFormed =
      text.size() == 2 + 2 * Address::kLength && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X') &&
      std::all_of(text.begin() + 2, text.end(), [](char c) { return HexDigit(c) >= 0; });
  if (!wellFormed) {
    return platform::Errorf("expected 0x and 40 hexadecimal digits, got \"{}\"", text);
  }
  return ParseAddress(text);
}

}  // namespace arbmath::types
