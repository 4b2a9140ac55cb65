#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::Error;
using platform::Result;

namespace detail {

/// An integer that reads its limbs from an array inside it, so that it needs no storage of
/// its own. The limbs are given to the integer with mpz_roinit_n: such an integer owns no
/// storage, GMP never writes through it and clearing it frees nothing (GMP 6.2 on: before, an
/// integer allocated on initialisation and freed on clearing whatever it held). A copy takes
/// the limbs and points its integer at its own array; copying never allocates or throws.
template <std::size_t N>
class InlineLimbsInt {
 public:
  static_assert(__GNU_MP_RELEASE >= 60200, "an integer over borrowed limbs needs GMP 6.2");

  /// Zero.
  InlineLimbsInt() = default;
  /// A copy of v. Precondition: |v| has at most N limbs.
  explicit InlineLimbsInt(mpz_srcptr v) noexcept {
    std::copy_n(mpz_limbs_read(v), mpz_size(v), limbs_.begin());
    Set(SignedSize(v));
  }
  InlineLimbsInt(const InlineLimbsInt& other) noexcept : limbs_(other.limbs_) {
    Set(SignedSize(other.value_.get_mpz_t()));
  }
  // Also the move: there is nothing to steal.
  InlineLimbsInt& operator=(const InlineLimbsInt& other) noexcept {
    limbs_ = other.limbs_;
    Set(SignedSize(other.value_.get_mpz_t()));
    return *this;
  }
  ~InlineLimbsInt() = default;

  /// The limbs to write, least significant first; Set then gives the value its size.
  [[nodiscard]] mp_limb_t* Limbs() noexcept { return limbs_.data(); }
  /// The value of the first |signedSize| limbs, negative for a negative size.
  void Set(mp_size_t signedSize) noexcept {
    mpz_roinit_n(value_.get_mpz_t(), limbs_.data(), signedSize);
  }
  [[nodiscard]] const BigInt& Value() const noexcept { return value_; }

 private:
  static mp_size_t SignedSize(mpz_srcptr v) noexcept {
    const auto size = static_cast<mp_size_t>(mpz_size(v));
    return mpz_sgn(v) < 0 ? -size : size;
  }

  std::array<mp_limb_t, N> limbs_{};
  BigInt value_;
};

/// An amount's magnitude is at most 10^60 < 2^200: four limbs.
inline constexpr std::size_t kAmountLimbs = 4;

}  // namespace detail

/// A token amount: an exact integer of base units, the token's number of decimal places
/// (0 to 18) and its symbol (never empty). Made only through NewUniversalDecimal,
/// NewInlineUniversalDecimal and the converter, and never changed afterwards. An amount from
/// NewUniversalDecimal keeps its integer in a shared object that its copies and the records
/// refer to; one from NewInlineUniversalDecimal, a sum, difference or percentage keeps its
/// limbs inside itself, so that making one allocates nothing.
class UniversalDecimal {
 public:
  /// The amount in base units (the amount times 10^Decimals()).
  [[nodiscard]] const BigInt& Value() const noexcept { return shared_ ? *shared_ : own_.Value(); }
  /// The integer behind Value() as a shared object, for records that refer to it: the
  /// amount's own when it has one (the same object for every copy), else a new copy.
  [[nodiscard]] std::shared_ptr<const BigInt> ValuePtr() const;
  [[nodiscard]] std::uint8_t Decimals() const noexcept { return decimals_; }
  [[nodiscard]] const std::string& Symbol() const noexcept { return symbol_; }

  /// The amount as ToHumanReadable writes it, a blank and the symbol ("1 ETH").
  [[nodiscard]] std::string String() const;

  [[nodiscard]] bool IsZero() const noexcept { return sgn(Value()) == 0; }
  [[nodiscard]] bool IsPositive() const noexcept { return sgn(Value()) > 0; }
  [[nodiscard]] bool IsNegative() const noexcept { return sgn(Value()) < 0; }

  /// What only the converter can make: the key to the constructor below.
  class Key {
    friend class DecimalConverter;
    Key() = default;
  };
  /// Zero with its limbs inside the amount: a result of the converter, made in place in its
  /// Result (whose constructor needs a public one), which then writes the limbs.
  UniversalDecimal(Key /*unused*/, std::uint8_t decimals, std::string_view symbol)
      : decimals_(decimals), symbol_(symbol) {}

 private:
  using OwnLimbs = detail::InlineLimbsInt<detail::kAmountLimbs>;

  friend Result<UniversalDecimal> NewUniversalDecimal(const BigInt* value, std::uint8_t decimals,
                                                      std::string_view symbol);
  friend Result<UniversalDecimal> NewUniversalDecimal(BigInt&& value, std::uint8_t decimals,
                                                      std::string_view symbol);
  friend Result<UniversalDecimal> NewInlineUniversalDecimal(const BigInt& value,
                                                            std::uint8_t decimals,
                                                            std::string_view symbol);
  friend class DecimalConverter;
  // The checks of NewUniversalDecimal, then one allocation for the integer and its limbs.
  static Result<UniversalDecimal> MakeShared(const BigInt& value, std::uint8_t decimals,
                                             std::string_view symbol);
  // The checks of NewUniversalDecimal, then the value in the amount's own limbs.
  static Result<UniversalDecimal> MakeOwn(const BigInt& value, std::uint8_t decimals,
                                          std::string_view symbol);
  UniversalDecimal(std::shared_ptr<const BigInt> value, std::uint8_t decimals, std::string symbol)
      : shared_(std::move(value)), decimals_(decimals), symbol_(std::move(symbol)) {}
  UniversalDecimal(const OwnLimbs& value, std::uint8_t decimals, std::string symbol)
      : own_(value), decimals_(decimals), symbol_(std::move(symbol)) {}

  std::shared_ptr<const BigInt> shared_;  // absent when the value is in own_
  OwnLimbs own_;
  std::uint8_t decimals_;
  std::string symbol_;
};

/// Largest magnitude of any amount: 10^60.
[[nodiscard]] const BigInt& MaxAmountMagnitude();

/// Makes an amount from a copy of `value` (absent counts as zero). Checks, in this order:
/// decimals above 18 ("decimal places cannot exceed 18, got %d for token %s"), an empty
/// symbol ("symbol cannot be empty"), a magnitude above 10^60 ("value %s exceeds maximum
/// safe value for token %s"). Never throws except std::bad_alloc.
[[nodiscard]] Result<UniversalDecimal> NewUniversalDecimal(const BigInt* value,
                                                           std::uint8_t decimals,
                                                           std::string_view symbol);
[[nodiscard]] inline Result<UniversalDecimal> NewUniversalDecimal(const BigInt& value,
                                                                  std::uint8_t decimals,
                                                                  std::string_view symbol) {
  return NewUniversalDecimal(&value, decimals, symbol);
}
/// NewUniversalDecimal of a value the caller no longer needs.
[[nodiscard]] Result<UniversalDecimal> NewUniversalDecimal(BigInt&& value, std::uint8_t decimals,
                                                           std::string_view symbol);
/// NewUniversalDecimal (the same checks and errors) with the integer kept inside the amount,
/// as a sum's is: making one allocates nothing for the value, and ValuePtr copies it. For
/// amounts that are weighed and dropped rather than shared with records.
[[nodiscard]] Result<UniversalDecimal> NewInlineUniversalDecimal(const BigInt& value,
                                                                 std::uint8_t decimals,
                                                                 std::string_view symbol);

/// A shared copy of `value`, as records hold their integers: in one allocation (the control
/// block, the integer and its limbs) when the value is of an amount's size, else in two.
[[nodiscard]] std::shared_ptr<const BigInt> ShareInteger(const BigInt& value);

/// The Euclidean quotient of numerator·10^6 by total (≠ 0): a percentage with four decimals.
[[nodiscard]] BigInt PercentageOf(const BigInt& numerator, const BigInt& total);
/// PercentageOf through GMP alone, at every size: the reference of its fixed-width path.
[[nodiscard]] BigInt PercentageOfGmp(const BigInt& numerator, const BigInt& total);

/// Reads, writes, rescales and combines amounts. Holds no state of its own (the powers of
/// ten come from one process-wide table that never changes): every operation is const, and
/// one converter may serve any number of threads at once.
class DecimalConverter {
 public:
  DecimalConverter() = default;

  /// Reads an amount from text. Text without a point is an integer (optional sign and
  /// digits, after trimming white space) that counts whole tokens when below 1000 (or
  /// exactly 1000 with a text shorter than `decimals`) and base units otherwise; text with
  /// a point is whole tokens and a fraction. Errors: "invalid number format: %s for token
  /// %s", "invalid decimal format: %s for token %s", "decimal part %s has %d digits, but
  /// token %s only supports %d decimals", "invalid integer part: %s for token %s", "invalid
  /// decimal part: %s for token %s", then those of NewUniversalDecimal.
  [[nodiscard]] Result<UniversalDecimal> FromString(std::string_view valueStr,
                                                    std::uint8_t decimals,
                                                    std::string_view symbol) const;

  /// The amount as text without its symbol: whole tokens and a fraction without trailing
  /// zeros ("0.05"), a negative amount as its floor and a non-negative fraction ("-1.999995"),
  /// and the plain base units when their text has at least `Decimals` characters. Never
  /// fails.
  [[nodiscard]] std::string ToHumanReadable(const UniversalDecimal& ud) const;

  /// The same quantity with `toDecimals` decimals and the symbol `toSymbol`; dropped places
  /// are rounded to nearest, halves toward positive infinity.
  [[nodiscard]] Result<UniversalDecimal> ConvertTo(const UniversalDecimal& from,
                                                   std::uint8_t toDecimals,
                                                   std::string_view toSymbol) const;

  /// a × b with `resultDecimals` decimals (rounded rescale). Fails with "values too large
  /// for safe multiplication: %s * %s" when a value is above 10^30 (signed comparison).
  [[nodiscard]] Result<UniversalDecimal> Multiply(const UniversalDecimal& a,
                                                  const UniversalDecimal& b,
                                                  std::uint8_t resultDecimals,
                                                  std::string_view resultSymbol) const;

  /// a + b; both must have the same decimals ("cannot add tokens with different decimals:
  /// %s(%d) + %s(%d)") and values up to 10^59 ("values too large for safe addition: %s +
  /// %s", signed comparison). The symbol is a's when equal, else "a+b".
  [[nodiscard]] Result<UniversalDecimal> Add(const UniversalDecimal& a,
                                             const UniversalDecimal& b) const;

  /// a − b; both must have the same decimals ("cannot subtract tokens with different
  /// decimals: %s(%d) - %s(%d)"). The symbol is a's when equal, else "a-b".
  [[nodiscard]] Result<UniversalDecimal> Subtract(const UniversalDecimal& a,
                                                  const UniversalDecimal& b) const;

  /// -1, 0 or +1 as a is less than, equal to or greater than b, after rescaling b to a's
  /// decimals ("cannot compare tokens with different decimals: %w"). Symbols are ignored.
  [[nodiscard]] Result<int> Compare(const UniversalDecimal& a, const UniversalDecimal& b) const;

  /// How many percent `value` is of `total`, with 4 decimals and symbol "PERCENT" (10000
  /// is 1 %), by Euclidean division. Errors: "cannot calculate percentage with zero total",
  /// "error converting decimals for percentage: %w".
  [[nodiscard]] Result<UniversalDecimal> CalculatePercentage(const UniversalDecimal& value,
                                                             const UniversalDecimal& total) const;

 private:
  // a + b, or a − b when `subtract`, of operands below 2^128 (see Add), and a percentage below
  // 2^128 from its two limbs: made in place, with one return each so that nothing is moved.
  static Result<UniversalDecimal> SmallSum(const UniversalDecimal& a, const UniversalDecimal& b,
                                           bool subtract);
  static Result<UniversalDecimal> SmallPercentage(mp_limb_t low, mp_limb_t high);
  Result<UniversalDecimal> fromDecimalString(std::string_view valueStr, std::uint8_t decimals,
                                             std::string_view symbol) const;
};

/// A new converter, shared by its holders (on any threads).
[[nodiscard]] std::shared_ptr<DecimalConverter> NewDecimalConverter();

}  // namespace arbmath::math
