#include "internal/platform/fixed_uint.hpp"

#include <algorithm>

namespace arbmath::platform {

namespace {

// The limbs of a value, least significant first, and how a BigInt takes them with one
// allocation of their count: none for zero, GMP's set from a single limb, or its
// init-and-set from a read-only view of the limbs (a write into a fresh integer would take
// the resizing route first).
template <std::size_t N>
class Limbs {
 public:
  explicit Limbs(const std::array<std::uint64_t, N>& limbs) noexcept
      : limbs_(limbs), size_(detail::UsedLimbs(limbs)) {}

  template <class Make>
  auto Into(Make make) {
    if (size_ == 0) return make();
    if (size_ == 1) return make(static_cast<unsigned long>(limbs_[0]));
    __mpz_struct view{};
    return make(mpz_roinit_n(&view, limbs_.data(), static_cast<mp_size_t>(size_)));
  }

 private:
  std::array<std::uint64_t, N> limbs_;
  std::size_t size_;
};

Limbs<2> LimbsOf(U128 x) noexcept {
  return Limbs<2>({static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64)});
}

Limbs<4> LimbsOf(const U256& x) noexcept {
  return Limbs<4>(x.limb);
}

template <std::size_t N>
BigInt ToBigIntOf(Limbs<N> limbs) {
  return limbs.Into([](auto... value) { return BigInt(value...); });
}

template <std::size_t N>
Result<BigInt> ToBigIntResultOf(Limbs<N> limbs) {
  return limbs.Into([](auto... value) { return Result<BigInt>(std::in_place, value...); });
}

}  // namespace

BigInt ToBigInt(U128 x) {
  return ToBigIntOf(LimbsOf(x));
}

BigInt ToBigInt(const U256& x) {
  return ToBigIntOf(LimbsOf(x));
}

Result<BigInt> ToBigIntResult(U128 x) {
  return ToBigIntResultOf(LimbsOf(x));
}

Result<BigInt> ToBigIntResult(const U256& x) {
  return ToBigIntResultOf(LimbsOf(x));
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
