#include "internal/platform/uint256.hpp"

#include <algorithm>
#include <array>

namespace arbmath::platform {

namespace {

// Four 64-bit words, least significant first. Words are moved with plain shifts and masks:
// Boost's import_bits/export_bits convert between signed and unsigned internally, which the
// sanitizer build rejects.
using Words = std::array<std::uint64_t, 4>;

Uint256 FromWords(const Words& words) noexcept {
  Uint256 result = words[3];
  for (std::size_t i = 3; i-- > 0;) {
    result <<= 64;
    result |= words[i];
  }
  return result;
}

Words ToWords(Uint256 x) noexcept {
  Words words{};
  for (std::uint64_t& word : words) {
    word = static_cast<std::uint64_t>(x & Uint256(~std::uint64_t{0}));
    x >>= 64;
  }
  return words;
}

}  // namespace

Result<Uint256> Uint256FromBytes(std::span<const std::uint8_t> bytes) {
  const auto firstSignificant =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  const std::span<const std::uint8_t> significant(firstSignificant, bytes.end());
  if (significant.size() > 32) {
    return Errorf("big-endian value of {} bytes overflows 256 bits", bytes.size());
  }
  Words words{};
  // The last byte is the least significant: byte i from the end goes to word i / 8.
  for (std::size_t i = 0; i < significant.size(); ++i) {
    const std::uint8_t byte = significant[significant.size() - 1 - i];
    words[i / 8] |= std::uint64_t{byte} << (8 * (i % 8));
  }
  return FromWords(words);
}

BigInt ToBigInt(const Uint256& x) {
  const Words words = ToWords(x);
  BigInt result;
  mpz_import(result.get_mpz_t(), words.size(), -1, sizeof(std::uint64_t), 0, 0, words.data());
  return result;
}

Result<Uint256> Uint256FromBigInt(const BigInt& n) {
  if (sgn(n) < 0) {
    return Errorf("negative value {} does not fit an unsigned 256-bit integer", ToString(n));
  }
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > 256) {
    return Errorf("value {} overflows 256 bits", ToString(n));
  }
  Words words{};
  // Least significant word first; at most four words after the check above, none for zero.
  mpz_export(words.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, n.get_mpz_t());
  return FromWords(words);
}

}  // namespace arbmath::platform
