#include "internal/platform/uint256.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace arbmath::platform {

namespace {
constexpr std::size_t kWords = 4;  // 64-bit words of a Uint256
}  // namespace

Result<Uint256> Uint256FromBytes(std::span<const std::uint8_t> bytes) {
  const auto firstSignificant =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  const std::span<const std::uint8_t> significant(firstSignificant, bytes.end());
  if (significant.size() > 32) {
    return Errorf("big-endian value of {} bytes overflows 256 bits", bytes.size());
  }
  Uint256 result;
  if (!significant.empty()) {
    boost::multiprecision::import_bits(result, significant.begin(), significant.end(), 8, true);
  }
  return result;
}

BigInt ToBigInt(const Uint256& x) {
  std::array<std::uint64_t, kWords> words{};
  // Most significant word first; only as many words as the value needs (none for zero).
  const auto end = boost::multiprecision::export_bits(x, words.begin(), 64, true);
  const auto count = static_cast<std::size_t>(std::distance(words.begin(), end));
  BigInt result;
  mpz_import(result.get_mpz_t(), count, 1, sizeof(std::uint64_t), 0, 0, words.data());
  return result;
}

Result<Uint256> Uint256FromBigInt(const BigInt& n) {
  if (sgn(n) < 0) {
    return Errorf("negative value {} does not fit an unsigned 256-bit integer", ToString(n));
  }
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > 256) {
    return Errorf("value {} overflows 256 bits", ToString(n));
  }
  std::array<std::uint64_t, kWords> words{};
  std::size_t count = 0;
  // Least significant word first; nothing is written for zero.
  mpz_export(words.data(), &count, -1, sizeof(std::uint64_t), 0, 0, n.get_mpz_t());
  Uint256 result;
  if (count > 0) {
    boost::multiprecision::import_bits(
        result, words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count), 64, false);
  }
  return result;
}

}  // namespace arbmath::platform
