#include "internal/platform/wide_float.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "internal/platform/binary_float.hpp"

namespace arbmath::platform {

namespace {

constexpr mpfr_prec_t kDefaultPrecision = 64;
constexpr int kTextDigits = 10;

mpfr_prec_t ClampPrecision(mpfr_prec_t precision) noexcept {
  return std::clamp<mpfr_prec_t>(precision, MPFR_PREC_MIN, MPFR_PREC_MAX);
}

struct MpfrStrFree {
  void operator()(char* s) const noexcept { mpfr_free_str(s); }
};
using MpfrStr = std::unique_ptr<char, MpfrStrFree>;

bool IsHexDigit(char c) noexcept {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDecDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The forms HexText writes: [-]0x<hex>[.<hex>]p(+|-)<dec>, and nan, inf, -inf. MPFR's own
// reader also takes blanks, other prefixes and missing exponents; those never reach it.
bool IsHexFloatText(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text == "inf") return true;
  if (text.size() < 2 || text.substr(0, 2) != "0x") return false;
  text.remove_prefix(2);
  std::size_t i = 0;
  const auto digitsWhile = [&](auto pred) {
    const std::size_t start = i;
    while (i < text.size() && pred(text[i])) ++i;
    return i - start;
  };
  if (digitsWhile(IsHexDigit) == 0) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digitsWhile(IsHexDigit) == 0) return false;
  }
  if (i >= text.size() || text[i] != 'p') return false;
  ++i;
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
  ++i;
  if (digitsWhile(IsDecDigit) == 0) return false;
  return i == text.size();
}

// The fixed-width steps below take regular values of at most kFixedPrecision bits whose
// exponents lie within ±kFixedExponent, so far inside the widest range (about ±2^62) that no
// step of two of them leaves it; they round as MPFR does, and MPFR takes every other value.
constexpr mpfr_prec_t kFixedPrecision = kMaxRoundedQuotientBits;
constexpr mpfr_exp_t kFixedExponent = mpfr_exp_t{1} << 60;

// ±mantissa·2^exponent with a mantissa of exactly prec bits.
struct SignedFloat {
  BinaryFloat magnitude;
  bool negative = false;
};

std::optional<SignedFloat> FixedOperand(mpfr_srcptr f) noexcept {
  const mpfr_prec_t precision = mpfr_get_prec(f);
  if (precision > kFixedPrecision || mpfr_regular_p(f) == 0) return std::nullopt;
  const mpfr_exp_t exponent = mpfr_get_exp(f);
  if (exponent > kFixedExponent || exponent < -kFixedExponent) return std::nullopt;
  // f = 0.m × 2^exponent, m in one or two limbs with its top bit set.
  const auto* m = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(f));
  const U128 top = precision > 64 ? (U128{m[1]} << 64) | m[0] : U128{m[0]} << 64;
  return SignedFloat{{top >> (128 - precision), exponent - precision}, mpfr_signbit(f) != 0};
}

// f = ±value for a mantissa > 0 of at most prec(f) ≤ 128 bits, written into f's own limbs.
void StoreFixed(mpfr_ptr f, BinaryFloat value, bool negative) noexcept {
  const mpfr_prec_t precision = mpfr_get_prec(f);
  const unsigned bits = BitLength(value.mantissa);
  const U128 top = value.mantissa << (128 - bits);
  auto* m = static_cast<mp_limb_t*>(mpfr_custom_get_significand(f));
  if (precision > 64) {
    m[0] = static_cast<mp_limb_t>(top);
    m[1] = static_cast<mp_limb_t>(top >> 64);
  } else {
    m[0] = static_cast<mp_limb_t>(top >> 64);
  }
  mpfr_custom_init_set(f, negative ? -MPFR_REGULAR_KIND : MPFR_REGULAR_KIND,
                       value.exponent + static_cast<long>(bits), precision, m);
}

// result = a ÷ b rounded at prec(result) by one integer division, for fixed-width operands no
// wider than the result; false, leaving result alone, for others.
bool FixedQuotient(mpfr_ptr result, mpfr_srcptr a, mpfr_srcptr b) noexcept {
  const mpfr_prec_t precision = mpfr_get_prec(result);
  if (precision > kFixedPrecision || mpfr_get_prec(a) > precision || mpfr_get_prec(b) > precision) {
    return false;
  }
  const auto x = FixedOperand(a);
  const auto y = FixedOperand(b);
  if (!x || !y) return false;
  BinaryFloat q = RoundedQuotient(x->magnitude.mantissa, y->magnitude.mantissa,
                                  static_cast<unsigned>(precision));
  q.exponent += x->magnitude.exponent - y->magnitude.exponent;
  StoreFixed(result, q, x->negative != y->negative);
  return true;
}

// result = a + b, or a − b when `subtract`, rounded at prec(result): the exact sum on the finer
// exponent, rounded once, for fixed-width operands whose sum fits 128 bits there; false,
// leaving result alone, for others.
bool FixedSum(mpfr_ptr result, mpfr_srcptr a, mpfr_srcptr b, bool subtract) noexcept {
  const mpfr_prec_t precision = mpfr_get_prec(result);
  if (precision > kFixedPrecision) return false;
  const auto x = FixedOperand(a);
  const auto y = FixedOperand(b);
  if (!x || !y) return false;
  const auto aligned = Align(x->magnitude, y->magnitude, 127);
  if (!aligned) return false;
  const auto bits = static_cast<unsigned>(precision);
  const bool yNegative = y->negative != subtract;
  if (x->negative == yNegative) {
    StoreFixed(result, RoundToBits(aligned->a + aligned->b, aligned->exponent, bits), x->negative);
    return true;
  }
  if (aligned->a == aligned->b) {
    // An exact cancellation is +0 when rounding to nearest.
    mpfr_set_zero(result, 1);
    return true;
  }
  const bool xLarger = aligned->a > aligned->b;
  const U128 difference = xLarger ? aligned->a - aligned->b : aligned->b - aligned->a;
  StoreFixed(result, RoundToBits(difference, aligned->exponent, bits),
             xLarger ? x->negative : yNegative);
  return true;
}

// The integer of `limbs` (least significant first) times 2^exp2 rounded at `precision` bits
// from its top 128 bits, the bits below them only telling whether it lies above those: a zero
// mantissa for zero. nullopt for a precision beyond the fixed-width steps, or a value whose
// exponent lies beyond theirs.
std::optional<BinaryFloat> FixedFromLimbs(std::span<const std::uint64_t> limbs, long exp2,
                                          mpfr_prec_t precision) noexcept {
  if (precision > kFixedPrecision || exp2 > kFixedExponent || exp2 < -kFixedExponent ||
      limbs.size() > 1024) {
    return std::nullopt;
  }
  std::size_t top = limbs.size();
  while (top > 0 && limbs[top - 1] == 0) --top;
  if (top == 0) return BinaryFloat{};
  const auto bits = static_cast<unsigned>(precision);
  if (top <= 2) {
    const U128 value = (top == 2 ? U128{limbs[1]} << 64 : 0) | limbs[0];
    return RoundToBits(value, exp2, bits);
  }
  // The top 128 bits, from the top three limbs shifted left by the top one's leading zeros;
  // the bit passed up from the third, x >> (64 − s), is taken in two steps so that s = 0 passes
  // none.
  const auto s = static_cast<unsigned>(std::countl_zero(limbs[top - 1]));
  const std::uint64_t third = limbs[top - 3];
  const U128 high = (U128{limbs[top - 1]} << 64) | limbs[top - 2];
  const U128 window = (high << s) | (third >> (63 - s) >> 1);
  bool below = (third << s) != 0;
  for (std::size_t i = 0; i + 3 < top && !below; ++i) below = limbs[i] != 0;
  const long exponent = exp2 + 64 * static_cast<long>(top - 2) - static_cast<long>(s);
  return RoundToBits(window, exponent, bits, below);
}

void Quotient(mpfr_ptr result, mpfr_srcptr a, mpfr_srcptr b) noexcept {
  if (!FixedQuotient(result, a, b)) mpfr_div(result, a, b, MPFR_RNDN);
}

void Sum(mpfr_ptr result, mpfr_srcptr a, mpfr_srcptr b) noexcept {
  if (!FixedSum(result, a, b, false)) mpfr_add(result, a, b, MPFR_RNDN);
}

void Difference(mpfr_ptr result, mpfr_srcptr a, mpfr_srcptr b) noexcept {
  if (!FixedSum(result, a, b, true)) mpfr_sub(result, a, b, MPFR_RNDN);
}

}  // namespace

// MPFR keeps its exponent range per thread, and its default (about ±2^30) lets a product
// such as price × 2^192 overflow for prices the library otherwise handles exactly. Every
// value is made through the constructors of WideFloat and InlineFloat, so widening there
// covers every thread that computes with them.
void WidenExponentRange() noexcept {
  thread_local const bool kWidened = [] {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    return true;
  }();
  (void)kWidened;
}

InlineFloat::InlineFloat(mpfr_prec_t precision) noexcept {
  WidenExponentRange();
  mpfr_custom_init(limbs_.data(), precision);
  mpfr_custom_init_set(f_, MPFR_ZERO_KIND, 0, precision, limbs_.data());
}

WideFloat::WideFloat() : WideFloat(kDefaultPrecision) {
  mpfr_set_zero(f_, 1);
}

WideFloat::WideFloat(mpfr_prec_t precision) {
  WidenExponentRange();
  Init(precision);
}

void WideFloat::Init(mpfr_prec_t precision) {
  precision = ClampPrecision(precision);
  if (precision > kInlinePrecision) {
    mpfr_init2(f_, precision);
    return;
  }
  mpfr_custom_init(limbs_.data(), precision);
  mpfr_custom_init_set(f_, MPFR_NAN_KIND, 0, precision, limbs_.data());
}

void WideFloat::Release() noexcept {
  if (!IsInline()) mpfr_clear(f_);
}

WideFloat::WideFloat(const WideFloat& other) : WideFloat(mpfr_get_prec(other.f_)) {
  mpfr_set(f_, other.f_, MPFR_RNDN);  // same precision: exact
}

// An inline mantissa is copied, a heap one taken over; the moved-from value is zero at 64
// bits, like a default-made one.
WideFloat::WideFloat(WideFloat&& other) noexcept {
  WidenExponentRange();
  if (other.IsInline()) {
    Init(mpfr_get_prec(other.f_));
    mpfr_set(f_, other.f_, MPFR_RNDN);  // same precision: exact
  } else {
    f_[0] = other.f_[0];
  }
  other.Init(kDefaultPrecision);
  mpfr_set_zero(other.f_, 1);
}

WideFloat& WideFloat::operator=(const WideFloat& other) {
  if (this != &other) {
    const mpfr_prec_t precision = mpfr_get_prec(other.f_);
    if (!IsInline() && precision > kInlinePrecision) {
      mpfr_set_prec(f_, precision);
    } else {
      Release();
      Init(precision);
    }
    mpfr_set(f_, other.f_, MPFR_RNDN);
  }
  return *this;
}

WideFloat& WideFloat::operator=(WideFloat&& other) noexcept {
  if (this == &other) return *this;
  if (!IsInline() && !other.IsInline()) {
    mpfr_swap(f_, other.f_);
    return *this;
  }
  Release();
  if (other.IsInline()) {
    Init(mpfr_get_prec(other.f_));
    mpfr_set(f_, other.f_, MPFR_RNDN);  // same precision: exact
    return *this;
  }
  f_[0] = other.f_[0];
  other.Init(kDefaultPrecision);
  return *this;
}

WideFloat::~WideFloat() {
  Release();
}

WideFloat WideFloat::FromInt(const BigInt& n) {
  mpz_srcptr z = n.get_mpz_t();
  // Up to 128 bits the limbs are shifted to the top of the mantissa by hand.
  const bool narrow = mpz_size(z) <= 2;
  const U128 magnitude = narrow ? (U128{mpz_getlimbn(z, 1)} << 64) | mpz_getlimbn(z, 0) : 0;
  const auto bits = static_cast<mpfr_prec_t>(narrow ? BitLength(magnitude) : mpz_sizeinbase(z, 2));
  WideFloat result(std::max(kDefaultPrecision, bits));
  if (!narrow) {
    mpfr_set_z(result.f_, z, MPFR_RNDN);  // exact: the precision holds every bit
  } else if (magnitude == 0) {
    mpfr_set_zero(result.f_, 1);
  } else {
    StoreFixed(result.f_, {magnitude, 0}, mpz_sgn(z) < 0);
  }
  return result;
}

WideFloat WideFloat::FromDouble(double d) {
  WideFloat result(53);
  mpfr_set_d(result.f_, d, MPFR_RNDN);  // exact
  return result;
}

WideFloat WideFloat::FromIntAtPrecision(const BigInt& value, mpfr_prec_t precision) {
  WideFloat result(precision);
  mpfr_set_z(result.f_, value.get_mpz_t(), MPFR_RNDN);
  return result;
}

WideFloat WideFloat::FromLimbsTimesPow2(std::span<const std::uint64_t> limbs, long exp2,
                                        mpfr_prec_t precision) {
  static_assert(sizeof(mp_limb_t) == sizeof(std::uint64_t), "64-bit limbs are assumed");
  WideFloat result(precision);
  if (const auto rounded = FixedFromLimbs(limbs, exp2, precision)) {
    if (rounded->mantissa == 0) {
      mpfr_set_zero(result.f_, 1);
    } else {
      StoreFixed(result.f_, *rounded, false);
    }
    return result;
  }
  mpz_t alias;  // read-only: never cleared
  mpz_roinit_n(alias, reinterpret_cast<const mp_limb_t*>(limbs.data()),
               static_cast<mp_size_t>(limbs.size()));
  mpfr_set_z_2exp(result.f_, alias, exp2, MPFR_RNDN);
  return result;
}

namespace {
mpfr_prec_t MaxPrecision(const WideFloat& a, const WideFloat& b) noexcept {
  return std::max(a.Precision(), b.Precision());
}
}  // namespace

WideFloat WideFloat::Add(const WideFloat& a, const WideFloat& b) {
  WideFloat result(MaxPrecision(a, b));
  Sum(result.f_, a.f_, b.f_);
  return result;
}

WideFloat WideFloat::Sub(const WideFloat& a, const WideFloat& b) {
  WideFloat result(MaxPrecision(a, b));
  Difference(result.f_, a.f_, b.f_);
  return result;
}

WideFloat WideFloat::Mul(const WideFloat& a, const WideFloat& b) {
  WideFloat result(MaxPrecision(a, b));
  mpfr_mul(result.f_, a.f_, b.f_, MPFR_RNDN);
  return result;
}

WideFloat WideFloat::Quo(const WideFloat& a, const WideFloat& b) {
  WideFloat result(MaxPrecision(a, b));
  Quotient(result.f_, a.f_, b.f_);
  return result;
}

WideFloat WideFloat::Sqrt(const WideFloat& a) {
  WideFloat result(a.Precision());
  mpfr_sqrt(result.f_, a.f_, MPFR_RNDN);
  return result;
}

// MPFR rounds once to the target's precision even when the target is also an operand.
void WideFloat::AddAssign(const WideFloat& b) {
  Sum(f_, f_, b.f_);
}
void WideFloat::SubAssign(const WideFloat& b) {
  Difference(f_, f_, b.f_);
}
void WideFloat::MulAssign(const WideFloat& b) {
  mpfr_mul(f_, f_, b.f_, MPFR_RNDN);
}
void WideFloat::QuoAssign(const WideFloat& b) {
  Quotient(f_, f_, b.f_);
}
void WideFloat::SqrtAssign() {
  mpfr_sqrt(f_, f_, MPFR_RNDN);
}
void WideFloat::AbsAssign() {
  mpfr_abs(f_, f_, MPFR_RNDN);
}

mpfr_prec_t WideFloat::Precision() const noexcept {
  return mpfr_get_prec(f_);
}

std::optional<long> WideFloat::Exponent() const noexcept {
  if (mpfr_regular_p(f_) == 0) return std::nullopt;
  return mpfr_get_exp(f_);
}

int WideFloat::Sign() const noexcept {
  if (mpfr_nan_p(f_) != 0) return 0;
  const int s = mpfr_sgn(f_);
  if (s == 0) return 0;
  return s > 0 ? 1 : -1;
}

bool WideFloat::IsNaN() const noexcept {
  return mpfr_nan_p(f_) != 0;
}

int WideFloat::Compare(const WideFloat& a, const WideFloat& b) noexcept {
  if (a.IsNaN() || b.IsNaN()) return 0;
  return mpfr_cmp(a.f_, b.f_);
}

double WideFloat::ToDouble() const noexcept {
  if (const auto x = FixedOperand(f_)) {
    const BinaryFloat rounded = RoundToBits(x->magnitude.mantissa, x->magnitude.exponent, 53);
    if (const auto d = ExactNormalDouble(rounded)) return x->negative ? -*d : *d;
  }
  return mpfr_get_d(f_, MPFR_RNDN);
}

BigInt WideFloat::ToBigInt() const {
  BigInt result;  // zero, also the answer for NaN and the infinities
  if (mpfr_number_p(f_) != 0) mpfr_get_z(result.get_mpz_t(), f_, MPFR_RNDZ);
  return result;
}

BigInt TruncatedInt(mpfr_srcptr f) {
  BigInt result;  // zero, also the answer for NaN, the infinities and |f| < 1
  if (mpfr_regular_p(f) == 0 || mpfr_get_exp(f) <= 0) return result;
  // |f| = 0.m × 2^exp with the n limbs of m aligned to the top: the integer part is m shifted
  // by exp − 64·n bits, written straight into the result's limbs (MPFR's own conversion
  // makes a temporary integer first).
  const auto limbs = static_cast<mp_size_t>((mpfr_get_prec(f) + 63) / 64);
  const auto* m = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(f));
  const long shift = mpfr_get_exp(f) - 64 * static_cast<long>(limbs);
  mpz_ptr z = result.get_mpz_t();
  if (shift >= 0) {
    const mp_size_t low = shift / 64;
    const mp_size_t size = low + limbs + 1;
    mp_limb_t* out = mpz_limbs_write(z, size);
    std::fill_n(out, low, mp_limb_t{0});
    const auto bits = static_cast<unsigned>(shift % 64);
    if (bits == 0) {
      std::copy_n(m, limbs, out + low);
      out[size - 1] = 0;
    } else {
      out[size - 1] = mpn_lshift(out + low, m, limbs, bits);
    }
    mpz_limbs_finish(z, size);
  } else {
    const mp_size_t dropped = (-shift) / 64;
    const mp_size_t size = limbs - dropped;
    mp_limb_t* out = mpz_limbs_write(z, size);
    const auto bits = static_cast<unsigned>((-shift) % 64);
    if (bits == 0) {
      std::copy_n(m + dropped, size, out);
    } else {
      mpn_rshift(out, m + dropped, size, bits);
    }
    mpz_limbs_finish(z, size);
  }
  if (mpfr_signbit(f) != 0) mpz_neg(z, z);
  return result;
}

std::string WideFloat::Text10() const {
  if (mpfr_nan_p(f_) != 0) return "nan";
  if (mpfr_inf_p(f_) != 0) return mpfr_sgn(f_) < 0 ? "-inf" : "inf";
  if (mpfr_zero_p(f_) != 0) return "0";

  // digits = d1 d2 ... d10, value ≈ 0.d1d2...d10 × 10^pointExp, correctly rounded (ties to even).
  mpfr_exp_t pointExp = 0;
  const MpfrStr raw(mpfr_get_str(nullptr, &pointExp, 10, kTextDigits, f_, MPFR_RNDN));
  std::string_view digits(raw.get());
  std::string out;
  if (digits.front() == '-') {
    out.push_back('-');
    digits.remove_prefix(1);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
  const long exponent = static_cast<long>(pointExp) - 1;  // of the first digit

  if (exponent < -4 || exponent >= kTextDigits) {
    out.push_back(digits.front());
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    const unsigned long magnitude =
        exponent < 0 ? static_cast<unsigned long>(-exponent) : static_cast<unsigned long>(exponent);
    out.append(fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', magnitude));
  } else if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out.append(digits);
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits.substr(0, intDigits));
      out.push_back('.');
      out.append(digits.substr(intDigits));
    }
  }
  return out;
}

std::string WideFloat::HexText() const {
  if (mpfr_nan_p(f_) != 0) return "nan";
  if (mpfr_inf_p(f_) != 0) return mpfr_sgn(f_) < 0 ? "-inf" : "inf";
  std::string out = mpfr_signbit(f_) != 0 ? "-0x" : "0x";
  if (mpfr_zero_p(f_) != 0) return out + "0p+0";
  // |value| = mantissa × 2^exp2 exactly; written normalised as 0x1.<hex>p<exp> (MPFR's own
  // "%Ra" picks the leading digit differently).
  BigInt mantissa;
  const mpfr_exp_t exp2 = mpfr_get_z_2exp(mantissa.get_mpz_t(), f_);
  mantissa = abs(mantissa);
  const mp_bitcnt_t trailingZeros = mpz_scan1(mantissa.get_mpz_t(), 0);
  mantissa >>= trailingZeros;
  const std::size_t bits = mpz_sizeinbase(mantissa.get_mpz_t(), 2);
  const long exponent =
      static_cast<long>(exp2) + static_cast<long>(trailingZeros) + static_cast<long>(bits) - 1;
  out.push_back('1');
  const std::size_t fractionBits = bits - 1;
  if (fractionBits > 0) {
    const std::size_t hexDigits = (fractionBits + 3) / 4;
    BigInt fraction = mantissa - (BigInt(1) << static_cast<mp_bitcnt_t>(fractionBits));
    fraction <<= static_cast<mp_bitcnt_t>(hexDigits * 4 - fractionBits);
    const std::string digits = fraction.get_str(16);
    out.push_back('.');
    out.append(hexDigits - digits.size(), '0');
    out.append(digits);
  }
  out.append(fmt::format(
      "p{}{}", exponent < 0 ? '-' : '+',
      exponent < 0 ? -static_cast<long long>(exponent) : static_cast<long long>(exponent)));
  return out;
}

std::optional<WideFloat> WideFloat::FromHexText(const std::string& text, mpfr_prec_t precision) {
  WideFloat result(precision);
  if (text == "nan") {
    mpfr_set_nan(result.f_);
    return result;
  }
  if (!IsHexFloatText(text)) return std::nullopt;
  char* end = nullptr;
  mpfr_strtofr(result.f_, text.c_str(), &end, 0, MPFR_RNDN);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // An exponent beyond the range reads as infinity: refuse it rather than change the value.
  if (mpfr_inf_p(result.f_) != 0 && text.find("inf") == std::string::npos) return std::nullopt;
  return result;
}

}  // namespace arbmath::platform
