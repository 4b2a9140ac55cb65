/*
 * Does integer arithmetic on token amounts, each held as base units with a decimal count and a
 * symbol. Text and integers enter through FromString and the constructor functions, which bound
 * decimals and magnitude; each operation then takes checked amounts and returns a new one or an
 * error. Operands below 2^128 and percentages that fit 256 bits take short paths on fixed-size
 * limbs, while the rest go through general code. The only shared state is a few constant bounds,
 * built on first use.
 */
#include "pkg/math/decimal_handler.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/text.hpp"

namespace arbmath::math {

using platform::Errorf;
using platform::ParseBigInt;
using platform::ToString;

namespace {

// Also keeps the sum of two decimal counts at 36 or less, which Multiply stores in eight bits.
constexpr std::uint8_t kMaxDecimals = 18;
constexpr std::uint8_t kPercentDecimals = 4;
constexpr std::int64_t kWholeTokenLimit = 1000;
// A percentage with four decimals: the ratio times 100 · 10^4.
constexpr unsigned long kPercentScale = 1000000;
constexpr std::string_view kPercentSymbol = "PERCENT";

// Two operands at this bound add up to 2·10^59, still under the 10^60 that a new amount may reach.
const BigInt& MaxAdditionOperand() {
  static const BigInt kBound = platform::Pow10(59);
  return kBound;
}

// The square of this bound is 10^60, exactly the largest magnitude a new amount may have.
const BigInt& MaxMultiplicationOperand() {
  static const BigInt kBound = platform::Pow10(30);
  return kBound;
}

// -1, 0 or +1 from a comparison result of any magnitude.
int Sign3(int c) noexcept {
  return (c > 0) - (c < 0);
}

// x · 10^places.
BigInt ScaleUp(const BigInt& x, std::uint8_t places) {
  // Pow10Ref returns a reference and is handed this integer as storage, so it must live as long as
  // the reference is used.
  BigInt spare;
  return x * platform::Pow10Ref(places, spare);
}

// x with `places` decimal places dropped: nearest, halves toward positive infinity.
BigInt RoundedRescale(const BigInt& x, std::uint8_t places) {
  BigInt spare;
  const BigInt& factor = platform::Pow10Ref(places, spare);
  // Half the factor is added and the quotient is rounded down, also below zero. With one place
  // dropped, 15 becomes 20 / 10 = 2, −15 becomes −10 / 10 = −1, and −16 becomes −11 / 10, rounded
  // down to −2.
  const BigInt halfScaling = factor / 2;
  return platform::EuclidDiv(x + halfScaling, factor);
}

// The text that ToHumanReadable documents; a free function so that String() needs no converter.
std::string HumanReadable(const UniversalDecimal& ud) {
  const BigInt& value = ud.Value();
  if (sgn(value) == 0) return "0";
  if (ud.Decimals() == 0) return ToString(value);

  BigInt spare;
  const BigInt& factor = platform::Pow10Ref(ud.Decimals(), spare);
  // Euclidean division keeps the remainder at zero or more, so a negative amount shows as a lower
  // integer plus a fraction: −5000 at six decimals splits into −1 and 995000 and prints as -1.995,
  // which fromDecimalString reads back as −5000.
  const BigInt integerPart = platform::EuclidDiv(value, factor);
  const BigInt remainder = value - integerPart * factor;
  if (sgn(remainder) == 0) return ToString(integerPart);

  std::string valueText = ToString(value);
  if (valueText.size() >= ud.Decimals()) return valueText;

  std::string decimalStr = ToString(remainder);
  // The remainder is below 10^decimals, so its digits never outnumber the decimals and the padding
  // count can't wrap. At six decimals a value of 1500 is padded to 001500, trimmed to 0015 and
  // printed as 0.0015.
  decimalStr.insert(0, ud.Decimals() - decimalStr.size(), '0');
  decimalStr.erase(decimalStr.find_last_not_of('0') + 1);
  return fmt::format("{}.{}", ToString(integerPart), decimalStr);
}

// |z| when it has at most two limbs.
platform::detail::UInt128 Magnitude128(mpz_srcptr z) noexcept {
  // Limbs run from the least significant up, without the sign. Zero has no limbs, so each read is
  // guarded by the size. A third limb would be ignored, so callers must test the size first.
  const mp_limb_t* limbs = mpz_limbs_read(z);
  const std::size_t size = mpz_size(z);
  const platform::detail::UInt128 low = size > 0 ? limbs[0] : 0;
  const platform::detail::UInt128 high = size > 1 ? limbs[1] : 0;
  return (high << 64) | low;
}

// x + y of signed magnitudes of at most two limbs, in 128-bit arithmetic:
// the common amounts, which GMP's general steps would cost several times over. Writes three
// limbs.
mp_size_t SignedSum128(mpz_srcptr x, bool xNegative, mpz_srcptr y, bool yNegative,
                       mp_limb_t* out) noexcept {
  const platform::detail::UInt128 u = Magnitude128(x);
  const platform::detail::UInt128 v = Magnitude128(y);
  platform::detail::UInt128 magnitude = 0;
  bool negative = xNegative;
  out[2] = 0;
  if (xNegative == yNegative) {
    magnitude = u + v;
    // The 128-bit sum wraps at 2^128. A result smaller than an operand shows that it did, and the
    // lost bit becomes the third limb.
    out[2] = static_cast<mp_limb_t>(magnitude < u);
  } else if (u >= v) {
    magnitude = u - v;
  } else {
    // Taking the smaller magnitude from the larger keeps the unsigned difference from wrapping;
    // the result has the sign of the larger.
    magnitude = v - u;
    negative = yNegative;
  }
  out[0] = static_cast<mp_limb_t>(magnitude);
  out[1] = static_cast<mp_limb_t>(magnitude >> 64);
  // GMP sizes leave out zero limbs at the top, so these are trimmed. Equal amounts of opposite
  // sign trim down to size 0, which carries no sign.
  mp_size_t size = 3;
  while (size > 0 && out[size - 1] == 0) --size;
  return negative ? -size : size;
}

// a + b, or a − b when `subtract`, written to `out` (room for one limb more than the longer
// operand); returns the signed size of the result. The steps of GMP's signed sum without its
// reallocation, so that the sum of two amounts lands on the stack.
mp_size_t SignedSum(const BigInt& a, const BigInt& b, bool subtract, mp_limb_t* out) noexcept {
  mpz_srcptr x = a.get_mpz_t();
  mpz_srcptr y = b.get_mpz_t();
  bool xNegative = mpz_sgn(x) < 0;
  // a − b is a + (−b), so subtraction only flips the second sign. A zero b then counts as
  // negative, without effect, because its magnitude adds nothing.
  bool yNegative = (mpz_sgn(y) < 0) != subtract;
  auto xSize = static_cast<mp_size_t>(mpz_size(x));
  auto ySize = static_cast<mp_size_t>(mpz_size(y));
  // x is the operand of the larger magnitude.
  if (xSize < ySize ||
      (xSize == ySize && mpn_cmp(mpz_limbs_read(x), mpz_limbs_read(y), xSize) < 0)) {
    // Sign and size travel with the operand. mpn_add needs the longer operand first, and mpn_sub
    // needs the larger value first or it would end with a borrow.
    std::swap(x, y);
    std::swap(xNegative, yNegative);
    std::swap(xSize, ySize);
  }
  if (xSize == 0) return 0;
  mp_size_t size = 0;
  if (xNegative == yNegative) {
    // The carry goes into the extra limb and counts towards the size only when it is set.
    out[xSize] = mpn_add(out, mpz_limbs_read(x), xSize, mpz_limbs_read(y), ySize);
    size = xSize + static_cast<mp_size_t>(out[xSize] != 0);
  } else {
    mpn_sub(out, mpz_limbs_read(x), xSize, mpz_limbs_read(y), ySize);
    size = xSize;
    while (size > 0 && out[size - 1] == 0) --size;
  }
  return xNegative ? -size : size;
}

// numerator·10^6 / total when both are non-negative, total is not zero and the product fits
// 256 bits (a numerator below 2^236); the floor of the non-negative quotient is the
// Euclidean one.
std::optional<platform::U256> PercentageIfFits(const BigInt& numerator, const BigInt& total) {
  // Operands below 2^64, the common case: one hardware division of the 84-bit product.
  if (sgn(numerator) >= 0 && sgn(total) > 0 && mpz_size(numerator.get_mpz_t()) <= 1 &&
      mpz_size(total.get_mpz_t()) == 1) {
    const platform::detail::UInt128 product =
        platform::detail::UInt128{mpz_get_ui(numerator.get_mpz_t())} * kPercentScale;
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const std::uint64_t divisor = mpz_get_ui(total.get_mpz_t());
    // The quotient fits 64 bits just when the high half is below the divisor. A large ratio, such
    // as 2^63 over 1, goes on to the 256-bit path.
    if (high < divisor) {
      return platform::U256(
          platform::detail::Div128By64(high, static_cast<std::uint64_t>(product), divisor)
              .quotient);
    }
  }
  // 236 bits for the numerator leave 20 for the factor 10^6, so the product can't pass 256.
  const auto n = platform::U256IfFits(numerator, 236);
  const auto d = platform::U256IfFits(total);
  if (!n || !d || d->IsZero()) return std::nullopt;
  return (*n * kPercentScale) / *d;
}

// "a" when both symbols are equal, else "a<sep>b", written to `spare`.
std::string_view CombinedSymbol(const UniversalDecimal& a, const UniversalDecimal& b, char sep,
                                std::string& spare) {
  // The view points into the first amount or into spare, so both must live until the symbol is
  // copied. ETH and USDC joined by a plus sign give ETH+USDC.
  if (a.Symbol() == b.Symbol()) return a.Symbol();
  spare = fmt::format("{}{}{}", a.Symbol(), sep, b.Symbol());
  return spare;
}

}  // namespace

// The bound is inclusive: CheckNewDecimal rejects only magnitudes above 10^60.
const BigInt& MaxAmountMagnitude() {
  static const BigInt kBound = platform::Pow10(60);
  return kBound;
}

namespace {

// Tests decimals, then symbol, then magnitude, so input that breaks several rules reports the
// first. A null value skips the magnitude test.
Result<void> CheckNewDecimal(const BigInt* value, std::uint8_t decimals, std::string_view symbol) {
  if (decimals > kMaxDecimals) {
    return Errorf("decimal places cannot exceed 18, got {} for token {}", decimals, symbol);
  }
  if (symbol.empty()) return Error("symbol cannot be empty");
  // Compared in place: |value| would be a fresh integer.
  if (value != nullptr && mpz_cmpabs(value->get_mpz_t(), MaxAmountMagnitude().get_mpz_t()) > 0) {
    return Errorf("value {} exceeds maximum safe value for token {}", ToString(*value), symbol);
  }
  return {};
}

using OwnLimbs = detail::InlineLimbsInt<detail::kAmountLimbs>;

// v in one allocation: the control block, the integer and its limbs.
std::shared_ptr<const BigInt> SharedAmount(const BigInt& v) {
  auto holder = std::make_shared<const OwnLimbs>(v.get_mpz_t());
  // The returned pointer aims at the integer inside the holder but owns the holder, so one
  // reference count keeps both alive. The address is taken before the holder pointer is moved
  // from; the object itself stays in place.
  const BigInt* value = &holder->Value();
  return {std::move(holder), value};
}

// Whether a + b and a − b take the 128-bit path: both operands below 2^128. Such operands pass
// the addition's bound (2^128 < 10^59) and their sum, below 2^129, is a valid amount: nothing
// is left to check.
bool BothBelow2To128(const BigInt& a, const BigInt& b) noexcept {
  return mpz_size(a.get_mpz_t()) <= 2 && mpz_size(b.get_mpz_t()) <= 2;
}

}  // namespace

Result<UniversalDecimal> UniversalDecimal::MakeShared(const BigInt& value, std::uint8_t decimals,
                                                      std::string_view symbol) {
  // The check comes first, since its bound is what lets the value fit the holder's fixed number of
  // limbs.
  if (auto ok = CheckNewDecimal(&value, decimals, symbol); !ok) return ok.error();
  return UniversalDecimal(SharedAmount(value), decimals, std::string(symbol));
}

Result<UniversalDecimal> UniversalDecimal::MakeOwn(const BigInt& value, std::uint8_t decimals,
                                                   std::string_view symbol) {
  if (auto ok = CheckNewDecimal(&value, decimals, symbol); !ok) return ok.error();
  return UniversalDecimal(OwnLimbs(value.get_mpz_t()), decimals, std::string(symbol));
}

std::shared_ptr<const BigInt> UniversalDecimal::ValuePtr() const {
  // An amount that keeps its integer inline copies it into a new holder on each call, so two calls
  // give different pointers to equal values. A shared amount hands out its one pointer.
  return shared_ ? shared_ : SharedAmount(own_.Value());
}

Result<UniversalDecimal> NewUniversalDecimal(const BigInt* value, std::uint8_t decimals,
                                             std::string_view symbol) {
  // Null stands for zero; decimals and symbol are still checked.
  if (value == nullptr) return UniversalDecimal::MakeShared(BigInt(), decimals, symbol);
  return UniversalDecimal::MakeShared(*value, decimals, symbol);
}

Result<UniversalDecimal> NewUniversalDecimal(BigInt&& value, std::uint8_t decimals,
                                             std::string_view symbol) {
  // From here the argument is a const reference, so its limbs are copied and its storage is not
  // taken over.
  return UniversalDecimal::MakeShared(value, decimals, symbol);
}

Result<UniversalDecimal> NewInlineUniversalDecimal(const BigInt& value, std::uint8_t decimals,
                                                   std::string_view symbol) {
  return UniversalDecimal::MakeOwn(value, decimals, symbol);
}

std::shared_ptr<const BigInt> ShareInteger(const BigInt& value) {
  // No amount bound applies here, so an integer too long for the fixed limbs gets an ordinary
  // holder.
  if (mpz_size(value.get_mpz_t()) <= detail::kAmountLimbs) return SharedAmount(value);
  return std::make_shared<const BigInt>(value);
}

std::string UniversalDecimal::String() const {
  return fmt::format("{} {}", HumanReadable(*this), symbol_);
}

std::shared_ptr<DecimalConverter> NewDecimalConverter() {
  return std::make_shared<DecimalConverter>();
}

Result<UniversalDecimal> DecimalConverter::FromString(std::string_view valueStr,
                                                      std::uint8_t decimals,
                                                      std::string_view symbol) const {
  if (valueStr.empty() || valueStr == "0") return NewUniversalDecimal(nullptr, decimals, symbol);
  const std::string_view text = platform::TrimSpace(valueStr);
  if (text.find('.') != std::string_view::npos) {
    return fromDecimalString(text, decimals, symbol);
  }
  const std::optional<BigInt> integer = ParseBigInt(text);
  if (!integer) return Errorf("invalid number format: {} for token {}", text, symbol);

  // Small counts are whole tokens ("5" is five tokens); long or large ones are base units.
  const std::int64_t valueInt = platform::Low64Signed(*integer);
  // At 18 decimals, 999 and 1000 are whole tokens and 1001 is 1001 base units. At four decimals,
  // 1000 has as many digits as the token has decimals and so counts as base units. At zero
  // decimals the choice makes no difference, since scaling multiplies by 1.
  bool wholeTokens = false;
  if (valueInt < kWholeTokenLimit) {
    wholeTokens = true;
  } else if (decimals > 0 && text.size() >= decimals) {
    wholeTokens = false;
  } else {
    wholeTokens = valueInt == kWholeTokenLimit;
  }
  if (!wholeTokens) return NewUniversalDecimal(*integer, decimals, symbol);
  return NewUniversalDecimal(ScaleUp(*integer, decimals), decimals, symbol);
}

Result<UniversalDecimal> DecimalConverter::fromDecimalString(std::string_view valueStr,
                                                             std::uint8_t decimals,
                                                             std::string_view symbol) const {
  const std::size_t point = valueStr.find('.');
  if (valueStr.find('.', point + 1) != std::string_view::npos) {
    return Errorf("invalid decimal format: {} for token {}", valueStr, symbol);
  }
  // Either side of the point may be empty and then counts as zero, so ".5" and "5." are both
  // accepted.
  const std::string_view integerPart = valueStr.substr(0, point);
  const std::string_view decimalPart = valueStr.substr(point + 1);
  // Extra digits are refused, not rounded, even when they are zeros: 1.50 fails for a token with
  // one decimal.
  if (decimalPart.size() > decimals) {
    return Errorf("decimal part {} has {} digits, but token {} only supports {} decimals",
                  decimalPart, decimalPart.size(), symbol, decimals);
  }

  BigInt integerValue;
  if (!integerPart.empty() && integerPart != "0") {
    const std::optional<BigInt> parsed = ParseBigInt(integerPart);
    if (!parsed) return Errorf("invalid integer part: {} for token {}", integerPart, symbol);
    integerValue = *parsed;
  }

  BigInt fractionValue;
  if (!decimalPart.empty() && decimalPart != "0") {
    // A fraction is digits only: a sign there ("1.-5") would silently subtract.
    const bool hasSign = decimalPart.front() == '+' || decimalPart.front() == '-';
    std::string paddedDecimal(decimalPart);
    // Zeros on the right give the digits their place value: at six decimals the 5 of 1.5 becomes
    // 500000, and the sum below is 1500000.
    paddedDecimal.resize(decimals, '0');
    const std::optional<BigInt> parsed = hasSign ? std::nullopt : ParseBigInt(paddedDecimal);
    if (!parsed) return Errorf("invalid decimal part: {} for token {}", decimalPart, symbol);
    fractionValue = *parsed;
  }

  // The fraction is always added: "-1.5" is -1 + 0.5, the form ToHumanReadable writes.
  return NewUniversalDecimal(ScaleUp(integerValue, decimals) + fractionValue, decimals, symbol);
}

std::string DecimalConverter::ToHumanReadable(const UniversalDecimal& ud) const {
  return HumanReadable(ud);
}

Result<UniversalDecimal> DecimalConverter::ConvertTo(const UniversalDecimal& from,
                                                     std::uint8_t toDecimals,
                                                     std::string_view toSymbol) const {
  // Conversion changes the scale and the label only; no price enters it.
  if (toDecimals == from.Decimals()) return NewUniversalDecimal(from.Value(), toDecimals, toSymbol);
  if (toDecimals > from.Decimals()) {
    const auto decimalDiff = static_cast<std::uint8_t>(toDecimals - from.Decimals());
    return NewUniversalDecimal(ScaleUp(from.Value(), decimalDiff), toDecimals, toSymbol);
  }
  const auto decimalDiff = static_cast<std::uint8_t>(from.Decimals() - toDecimals);
  // Digits are lost here: 1234567 at six decimals becomes 123 at two, while 1235000 rounds up to
  // 124.
  return NewUniversalDecimal(RoundedRescale(from.Value(), decimalDiff), toDecimals, toSymbol);
}

Result<UniversalDecimal> DecimalConverter::Multiply(const UniversalDecimal& a,
                                                    const UniversalDecimal& b,
                                                    std::uint8_t resultDecimals,
                                                    std::string_view resultSymbol) const {
  if (a.Value() > MaxMultiplicationOperand() || b.Value() > MaxMultiplicationOperand()) {
    return Errorf("values too large for safe multiplication: {} * {}", a.Symbol(), b.Symbol());
  }
  const BigInt product = a.Value() * b.Value();
  // A product carries the decimals of both factors: 1.5 as 15 times 2.5 as 25 is 375 with two
  // decimals, and one result decimal rounds it to 38, or 3.8.
  const auto totalInputDecimals = static_cast<std::uint8_t>(a.Decimals() + b.Decimals());
  if (resultDecimals > totalInputDecimals) {
    const auto up = static_cast<std::uint8_t>(resultDecimals - totalInputDecimals);
    return NewUniversalDecimal(ScaleUp(product, up), resultDecimals, resultSymbol);
  }
  if (resultDecimals == totalInputDecimals) {
    return NewUniversalDecimal(product, resultDecimals, resultSymbol);
  }
  const auto down = static_cast<std::uint8_t>(totalInputDecimals - resultDecimals);
  return NewUniversalDecimal(RoundedRescale(product, down), resultDecimals, resultSymbol);
}

// Builds the amount in place and writes the sum straight into its limbs, past the constructor
// checks. This holds only for operands below 2^128 with equal decimals, which Add and Subtract
// test before calling.
Result<UniversalDecimal> DecimalConverter::SmallSum(const UniversalDecimal& a,
                                                    const UniversalDecimal& b, bool subtract) {
  mpz_srcptr x = a.Value().get_mpz_t();
  mpz_srcptr y = b.Value().get_mpz_t();
  std::string spare;
  Result<UniversalDecimal> sum(std::in_place, UniversalDecimal::Key(), a.Decimals(),
                               CombinedSymbol(a, b, subtract ? '-' : '+', spare));
  OwnLimbs& limbs = sum->own_;
  // The amount needs room for three limbs, as SignedSum128 writes all three even for a small sum.
  limbs.Set(SignedSum128(x, mpz_sgn(x) < 0, y, (mpz_sgn(y) < 0) != subtract, limbs.Limbs()));
  return sum;
}

// Takes the two limbs of a quotient that the caller has found to be below 2^128, so no magnitude
// check is made.
Result<UniversalDecimal> DecimalConverter::SmallPercentage(mp_limb_t low, mp_limb_t high) {
  Result<UniversalDecimal> percentage(std::in_place, UniversalDecimal::Key(), kPercentDecimals,
                                      kPercentSymbol);
  OwnLimbs& limbs = percentage->own_;
  limbs.Limbs()[0] = low;
  limbs.Limbs()[1] = high;
  limbs.Set(2);
  return percentage;
}

Result<UniversalDecimal> DecimalConverter::Add(const UniversalDecimal& a,
                                               const UniversalDecimal& b) const {
  // Integers at different scales can't be added: 1 at six decimals and 1 at 18 are different
  // amounts.
  if (a.Decimals() != b.Decimals()) {
    return Errorf("cannot add tokens with different decimals: {}({}) + {}({})", a.Symbol(),
                  a.Decimals(), b.Symbol(), b.Decimals());
  }
  if (BothBelow2To128(a.Value(), b.Value())) return SmallSum(a, b, false);
  if (a.Value() > MaxAdditionOperand() || b.Value() > MaxAdditionOperand()) {
    return Errorf("values too large for safe addition: {} + {}", a.Symbol(), b.Symbol());
  }
  // The extra limb leaves room for a carry, as the sum is checked only once it is formed.
  detail::InlineLimbsInt<detail::kAmountLimbs + 1> sum;
  sum.Set(SignedSum(a.Value(), b.Value(), false, sum.Limbs()));
  std::string spare;
  return UniversalDecimal::MakeOwn(sum.Value(), a.Decimals(), CombinedSymbol(a, b, '+', spare));
}

Result<UniversalDecimal> DecimalConverter::Subtract(const UniversalDecimal& a,
                                                    const UniversalDecimal& b) const {
  if (a.Decimals() != b.Decimals()) {
    return Errorf("cannot subtract tokens with different decimals: {}({}) - {}({})", a.Symbol(),
                  a.Decimals(), b.Symbol(), b.Decimals());
  }
  if (BothBelow2To128(a.Value(), b.Value())) return SmallSum(a, b, true);
  // No operand bound is needed: each magnitude is at most 10^60, so the difference fits the wider
  // buffer, and MakeOwn refuses a result past the limit, such as 10^60 − (−10^60).
  detail::InlineLimbsInt<detail::kAmountLimbs + 1> difference;
  difference.Set(SignedSum(a.Value(), b.Value(), true, difference.Limbs()));
  std::string spare;
  return UniversalDecimal::MakeOwn(difference.Value(), a.Decimals(),
                                   CombinedSymbol(a, b, '-', spare));
}

Result<int> DecimalConverter::Compare(const UniversalDecimal& a, const UniversalDecimal& b) const {
  if (a.Decimals() == b.Decimals()) return Sign3(cmp(a.Value(), b.Value()));
  // b takes the scale of a, so argument order matters when decimals differ: 1.2 against 1.24
  // compares 12 with 12 and gives 0, while 1.24 against 1.2 compares 124 with 120 and gives 1.
  // Scaling b up can also pass 10^60, which is returned as an error.
  const Result<UniversalDecimal> rescaled = ConvertTo(b, a.Decimals(), b.Symbol());
  if (!rescaled) {
    return Error::Wrap("cannot compare tokens with different decimals", rescaled.error());
  }
  return Sign3(cmp(a.Value(), rescaled->Value()));
}

Result<UniversalDecimal> DecimalConverter::CalculatePercentage(
    const UniversalDecimal& value, const UniversalDecimal& total) const {
  // This must come before the division, as the general path divides by the total without a test.
  if (total.IsZero()) return Error("cannot calculate percentage with zero total");
  // Same decimals need no rescale (and no copy): the hot path of the evaluation.
  std::optional<Result<UniversalDecimal>> rescaled;
  if (value.Decimals() != total.Decimals()) {
    rescaled = ConvertTo(value, total.Decimals(), value.Symbol());
    if (!*rescaled) {
      return Error::Wrap("error converting decimals for percentage", rescaled->error());
    }
  }
  // This may refer into rescaled, which is declared outside the branch so that it lives until the
  // quotient is formed.
  const BigInt& numerator = rescaled ? (*rescaled)->Value() : value.Value();
  // 15 over 100 gives 150000, which is 15 percent at four decimals; 1 over 3 gives 333333, cut off
  // and not rounded.
  if (const auto quotient = PercentageIfFits(numerator, total.Value())) {
    // Below 2^128 is below 10^60: nothing to check.
    if ((quotient->limb[2] | quotient->limb[3]) == 0) {
      return SmallPercentage(quotient->limb[0], quotient->limb[1]);
    }
    // The magnitude check is needed here: 10^60 over a total of 1 gives 10^66, which MakeOwn
    // refuses.
    return UniversalDecimal::MakeOwn(platform::ToBigInt(*quotient), kPercentDecimals,
                                     kPercentSymbol);
  }
  // Amounts stay below 2^200 and so fit the 256-bit path by size; a negative operand is what leads
  // here.
  return UniversalDecimal::MakeOwn(PercentageOfGmp(numerator, total.Value()), kPercentDecimals,
                                   kPercentSymbol);
}

BigInt PercentageOf(const BigInt& numerator, const BigInt& total) {
  if (const auto quotient = PercentageIfFits(numerator, total))
    return platform::ToBigInt(*quotient);
  return PercentageOfGmp(numerator, total);
}

BigInt PercentageOfGmp(const BigInt& numerator, const BigInt& total) {
  // Euclidean division rounds a negative ratio down: −1 over 3 gives −333334, or −33.3334 percent.
  // The caller has to rule out a total of zero.
  return platform::EuclidDiv(numerator * kPercentScale, total);
}

}  // namespace arbmath::math
