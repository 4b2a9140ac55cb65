#include "internal/platform/bigint.hpp"

#include <mpfr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace arbmath::platform {

static_assert(sizeof(long) == 8, "GMP's long is assumed to be 64 bits (LP64)");

namespace {
bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Decimal digits that always fit one 64-bit limb.
constexpr std::size_t kDigitsOfALimb = std::numeric_limits<std::uint64_t>::digits10;
}  // namespace

std::optional<BigInt> ParseBigInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  BigInt value;
  if (digits.size() <= kDigitsOfALimb) {
    // Most amounts: a limb, without a copy of the text for GMP.
    std::uint64_t magnitude = 0;
    for (const char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    mpz_set_ui(value.get_mpz_t(), magnitude);
  } else {
    // Only checked text reaches GMP: its own parser accepts blanks and other bases.
    const std::string nulTerminated(digits);
    mpz_set_str(value.get_mpz_t(), nulTerminated.c_str(), 10);
  }
  if (text.front() == '-') mpz_neg(value.get_mpz_t(), value.get_mpz_t());
  return value;
}

std::string ToString(const BigInt& x) {
  if (mpz_size(x.get_mpz_t()) <= 1) {
    // A magnitude of one limb, most amounts: written in place, without GMP's own buffer.
    std::array<char, 1 + std::numeric_limits<std::uint64_t>::digits10 + 1> text{};
    char* digits = text.data();
    if (sgn(x) < 0) *digits++ = '-';
    const auto magnitude = static_cast<std::uint64_t>(mpz_getlimbn(x.get_mpz_t(), 0));
    char* end = std::to_chars(digits, text.data() + text.size(), magnitude).ptr;
    return std::string(text.data(), end);
  }
  // Room for the sign and GMP's terminating NUL (a string keeps one past its size), then cut
  // to the digits written: mpz_sizeinbase may count one digit too many.
  std::string text(mpz_sizeinbase(x.get_mpz_t(), 10) + 1, '\0');
  mpz_get_str(text.data(), 10, x.get_mpz_t());
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

std::int64_t Low64Signed(const BigInt& x) noexcept {
  // mpz_getlimbn gives the magnitude's limbs; limb 0 holds its low 64 bits.
  const auto low = static_cast<std::uint64_t>(mpz_getlimbn(x.get_mpz_t(), 0));
  const std::uint64_t signedLow = sgn(x) < 0 ? (~low + 1) : low;
  return static_cast<std::int64_t>(signedLow);
}

double ToDouble(const BigInt& x) {
  if (mpz_size(x.get_mpz_t()) <= 1) {
    // The hardware conversion of a limb rounds to nearest, ties to even, as MPFR does below.
    const auto magnitude =
        static_cast<double>(static_cast<std::uint64_t>(mpz_getlimbn(x.get_mpz_t(), 0)));
    return sgn(x) < 0 ? -magnitude : magnitude;
  }
  mpfr_t f;
  mpfr_init2(f, 53);
  mpfr_set_z(f, x.get_mpz_t(), MPFR_RNDN);
  const double d = mpfr_get_d(f, MPFR_RNDN);
  mpfr_clear(f);
  return d;
}

std::size_t BitLength(const BigInt& x) noexcept {
  return sgn(x) == 0 ? 0 : mpz_sizeinbase(x.get_mpz_t(), 2);
}

BigInt Pow10(unsigned exponent) {
  BigInt result;
  mpz_ui_pow_ui(result.get_mpz_t(), 10, exponent);
  return result;
}

namespace {

using Pow10Table = std::array<BigInt, kMaxTabulatedPow10 + 1>;

const Pow10Table* MakePow10Table() {
  auto* table = new Pow10Table();
  (*table)[0] = 1;
  for (std::size_t i = 1; i < table->size(); ++i) (*table)[i] = (*table)[i - 1] * 10;
  return table;
}

}  // namespace

const BigInt& Pow10Ref(unsigned exponent, BigInt& spare) {
  // The function-local static is the one-time guard; the table is never destroyed, so that
  // threads still working during process exit read valid memory.
  static const Pow10Table* const kTable = MakePow10Table();
  if (exponent <= kMaxTabulatedPow10) return (*kTable)[exponent];
  spare = Pow10(exponent);
  return spare;
}

BigInt EuclidDiv(const BigInt& x, const BigInt& y) {
  BigInt q;
  if (sgn(y) > 0) {
    mpz_fdiv_q(q.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  } else {
    mpz_cdiv_q(q.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  }
  return q;
}

BigInt FloorDiv(const BigInt& x, const BigInt& y) {
  BigInt q;
  mpz_fdiv_q(q.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  return q;
}

}  // namespace arbmath::platform
