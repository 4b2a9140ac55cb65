#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/result.hpp"

namespace arbmath::types {

/// A 20-byte account address. The default address is twenty zero bytes.
class Address {
 public:
  static constexpr std::size_t kLength = 20;
  using ByteArray = std::array<std::uint8_t, kLength>;

  constexpr Address() noexcept = default;
  constexpr explicit Address(const ByteArray& bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] constexpr const ByteArray& Bytes() const noexcept { return bytes_; }
  /// "0x" followed by 40 lower-case hexadecimal digits.
  [[nodiscard]] std::string Hex() const;
  /// Appends Hex() to `text`, without a string of its own: for texts that name many addresses.
  void AppendHex(std::string& text) const;

  friend constexpr bool operator==(const Address&, const Address&) noexcept = default;

 private:
  ByteArray bytes_{};
};

/// Reads an address from hexadecimal text. Never fails: a leading "0x" or "0X" is dropped,
/// an odd number of digits gets a "0" in front, bytes are decoded from the left until the
/// first pair holding a non-hexadecimal character (the bytes before it stay), and the
/// decoded bytes are placed right-aligned, keeping the last 20 when there are more. "0x1"
/// gives nineteen zero bytes and then 1; the empty text gives the zero address.
/// Does not throw, does not allocate.
[[nodiscard]] Address ParseAddress(std::string_view text) noexcept;

/// Reads the full form only: "0x" (or "0X") and 40 hexadecimal digits in either case, the one
/// form that reads back to itself. Error: `expected 0x and 40 hexadecimal digits, got "TEXT"`.
[[nodiscard]] platform::Result<Address> ReadAddress(std::string_view text);

}  // namespace arbmath::types
