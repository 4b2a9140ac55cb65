#pragma once

#include <compare>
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

/// A token amount: an exact integer of base units, the token's number of decimal places
/// (0 to 18) and its symbol (never empty). Made only through NewUniversalDecimal and never
/// changed afterwards; copies share the same integer object, which nothing changes.
class UniversalDecimal {
 public:
  /// The amount in base units (the amount times 10^Decimals()).
  [[nodiscard]] const BigInt& Value() const noexcept { return *value_; }
  /// The shared integer object behind Value(), for records that refer to it.
  [[nodiscard]] const std::shared_ptr<const BigInt>& ValuePtr() const noexcept { return value_; }
  [[nodiscard]] std::uint8_t Decimals() const noexcept { return decimals_; }
  [[nodiscard]] const std::string& Symbol() const noexcept { return symbol_; }

  /// The amount as ToHumanReadable writes it, a blank and the symbol ("1 ETH").
  [[nodiscard]] std::string String() const;

  [[nodiscard]] bool IsZero() const noexcept { return sgn(*value_) == 0; }
  [[nodiscard]] bool IsPositive() const noexcept { return sgn(*value_) > 0; }
  [[nodiscard]] bool IsNegative() const noexcept { return sgn(*value_) < 0; }

 private:
  friend Result<UniversalDecimal> NewUniversalDecimal(const BigInt* value, std::uint8_t decimals,
                                                      std::string_view symbol);
  friend Result<UniversalDecimal> NewUniversalDecimal(BigInt&& value, std::uint8_t decimals,
                                                      std::string_view symbol);
  friend class DecimalConverter;
  // The checks of NewUniversalDecimal, then one allocation for the integer and its limbs.
  static Result<UniversalDecimal> Make(const BigInt& value, std::uint8_t decimals,
                                       std::string symbol);
  UniversalDecimal(std::shared_ptr<const BigInt> value, std::uint8_t decimals, std::string symbol)
      : value_(std::move(value)), decimals_(decimals), symbol_(std::move(symbol)) {}

  std::shared_ptr<const BigInt> value_;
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
  Result<UniversalDecimal> fromDecimalString(std::string_view valueStr, std::uint8_t decimals,
                                             std::string_view symbol) const;
};

/// A new converter, shared by its holders (on any threads).
[[nodiscard]] std::shared_ptr<DecimalConverter> NewDecimalConverter();

}  // namespace arbmath::math
