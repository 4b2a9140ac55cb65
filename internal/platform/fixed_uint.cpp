#include "internal/platform/fixed_uint.hpp"

#include <algorithm>

namespace arbmath::platform {

BigInt ToBigInt(U128 x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  // Zero keeps no limb; one limb is set as GMP allocates it, without the resizing route of
  // a write.
  if (x == 0) return BigInt();
  if (high == 0) return BigInt(static_cast<unsigned long>(x));
  BigInt result;
  mp_limb_t* limbs = mpz_limbs_write(result.get_mpz_t(), 2);
  limbs[0] = static_cast<std::uint64_t>(x);
  limbs[1] = high;
  mpz_limbs_finish(result.get_mpz_t(), 2);
  return result;
}

BigInt ToBigInt(const U256& x) {
  if (FitsU128(x)) return ToBigInt(ToU128(x));
  BigInt result;
  const std::size_t size = detail::UsedLimbs(x.limb);
  // Written in place: one allocation, for the limbs of the result.
  mp_limb_t* limbs = mpz_limbs_write(result.get_mpz_t(), static_cast<mp_size_t>(size));
  std::copy_n(x.limb.data(), size, limbs);
  mpz_limbs_finish(result.get_mpz_t(), static_cast<mp_size_t>(size));
  return result;
}

Result<U256> U256FromBigInt(const BigInt& n) {
  if (sgn(n) < 0) {
    return Errorf("negative value {} does not fit an unsigned 256-bit integer", ToString(n));
  }
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > 256) {
    return Errorf("value {} overflows 256 bits", ToString(n));
  }
  U256 result;
  // Least significant limb first; at most four limbs after the check above, none for zero.
  mpz_export(result.limb.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, n.get_mpz_t());
  return result;
}

std::string ToDecimalString(const U256& x) {
  // Peel off 19 digits at a time: 10^19 is the largest power of ten below 2^64.
  constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ULL;
  std::string digits;
  U256 rest = x;
  do {
    const DivModResult d = DivMod(rest, kChunk);
    std::uint64_t low = d.remainder.limb[0];
    rest = d.quotient;
    for (int k = 0; k < 19 && (low != 0 || !rest.IsZero()); ++k) {
      digits.push_back(static_cast<char>('0' + low % 10));
      low /= 10;
    }
  } while (!rest.IsZero());
  if (digits.empty()) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Result<U256> U256FromDecimal(std::string_view text) {
  const bool allDigits =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (text.empty() || !allDigits) return Errorf("invalid unsigned decimal \"{}\"", text);
  U256 value;
  for (const char c : text) {
    const std::optional<U256> times10 = CheckedMul(value, 10);
    const std::optional<U256> next =
        times10 ? CheckedAdd(*times10, static_cast<std::uint64_t>(c - '0')) : std::nullopt;
    if (!next) return Errorf("value {} overflows 256 bits", text);
    value = *next;
  }
  return value;
}

}  // namespace arbmath::platform
