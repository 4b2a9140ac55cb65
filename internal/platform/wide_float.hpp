#pragma once

#include <mpfr.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/platform/bigint.hpp"

namespace arbmath::platform {

/// A binary floating-point value with an unbounded exponent whose mantissa precision (in
/// bits) belongs to the value. Every rounding is to nearest, ties to even.
///
/// Precision rules, visible at every call:
///  - FromInt(n) is exact at max(64, bit length of |n|); FromDouble(d) is exact at 53.
///  - A static operation (Add, Sub, Mul, Quo, Sqrt) makes a fresh value at the larger of
///    its operands' precisions.
///  - An ...Assign operation stores into *this and keeps this value's precision.
///
/// The exponent range is MPFR's widest (about ±2^62) on every thread that makes a value, so
/// that no operation of the library's sizes overflows to infinity or underflows to zero.
///
/// RAII over mpfr_t; copyable and movable. A mantissa of up to 256 bits lives in the value
/// itself, so that such a value costs no allocation; a wider one lives on the heap. Never
/// throws except std::bad_alloc.
class WideFloat {
 public:
  /// Zero at 64 bits.
  WideFloat();
  WideFloat(const WideFloat& other);
  /// Leaves `other` as zero at 64 bits. Allocates nothing.
  WideFloat(WideFloat&& other) noexcept;
  WideFloat& operator=(const WideFloat& other);  // takes other's precision
  /// Swaps: `other` is left valid with an unspecified value.
  WideFloat& operator=(WideFloat&& other) noexcept;
  ~WideFloat();

  /// The exact value of n at precision max(64, bit length of |n|).
  [[nodiscard]] static WideFloat FromInt(const BigInt& n);
  /// The exact value of d at precision 53.
  [[nodiscard]] static WideFloat FromDouble(double d);
  /// `value` rounded to nearest (ties to even) at `precision` bits (clamped to MPFR's range).
  [[nodiscard]] static WideFloat FromIntAtPrecision(const BigInt& value, mpfr_prec_t precision);
  /// The unsigned integer of `limbs` (least significant first) times 2^exp2, rounded to
  /// nearest (ties to even) at `precision` bits. Reads the limbs in place: the value's own
  /// storage is the one allocation.
  [[nodiscard]] static WideFloat FromLimbsTimesPow2(std::span<const std::uint64_t> limbs, long exp2,
                                                    mpfr_prec_t precision);

  /// a + b into a fresh value at max(prec(a), prec(b)), rounded to nearest, ties to even.
  [[nodiscard]] static WideFloat Add(const WideFloat& a, const WideFloat& b);
  /// a − b into a fresh value at max(prec(a), prec(b)), rounded to nearest, ties to even.
  [[nodiscard]] static WideFloat Sub(const WideFloat& a, const WideFloat& b);
  /// a × b into a fresh value at max(prec(a), prec(b)), rounded to nearest, ties to even.
  [[nodiscard]] static WideFloat Mul(const WideFloat& a, const WideFloat& b);
  /// a ÷ b into a fresh value at max(prec(a), prec(b)), rounded to nearest, ties to even.
  [[nodiscard]] static WideFloat Quo(const WideFloat& a, const WideFloat& b);
  /// √a into a fresh value at prec(a), rounded to nearest, ties to even (NaN for a < 0).
  [[nodiscard]] static WideFloat Sqrt(const WideFloat& a);

  /// *this += b, keeping prec(*this).
  void AddAssign(const WideFloat& b);
  /// *this −= b, keeping prec(*this).
  void SubAssign(const WideFloat& b);
  /// *this ×= b, keeping prec(*this).
  void MulAssign(const WideFloat& b);
  /// *this ÷= b, keeping prec(*this).
  void QuoAssign(const WideFloat& b);
  /// *this = √*this, keeping prec(*this).
  void SqrtAssign();
  /// *this = |*this| (exact).
  void AbsAssign();

  [[nodiscard]] mpfr_prec_t Precision() const noexcept;
  /// -1, 0 or +1 (0 for NaN too).
  [[nodiscard]] int Sign() const noexcept;
  /// e such that 2^(e-1) <= |*this| < 2^e for a finite value other than zero; nullopt for
  /// zero, NaN and the infinities.
  [[nodiscard]] std::optional<long> Exponent() const noexcept;
  [[nodiscard]] bool IsNaN() const noexcept;
  /// Exact comparison: negative, zero or positive as a <, =, > b; 0 when either is NaN.
  [[nodiscard]] static int Compare(const WideFloat& a, const WideFloat& b) noexcept;
  friend bool operator==(const WideFloat& a, const WideFloat& b) noexcept {
    return !a.IsNaN() && !b.IsNaN() && Compare(a, b) == 0;
  }
  friend bool operator<(const WideFloat& a, const WideFloat& b) noexcept {
    return mpfr_less_p(a.f_, b.f_) != 0;
  }

  /// Nearest double, ties to even (±inf beyond the double range, NaN for NaN).
  [[nodiscard]] double ToDouble() const noexcept;
  /// Truncated toward zero; 0 for NaN and infinities.
  [[nodiscard]] BigInt ToBigInt() const;

  /// Rounded to 10 significant digits (to nearest, ties to even), trailing zeros dropped:
  /// "2000", "1", "0.0005964315224", "-12.5", "1.593091911e-58", "1.5e+10". Exponent form
  /// (sign and at least two digits) when the first digit's decimal exponent is below -4 or
  /// at least 10, like printf's "%.10g". Zeros of either sign are "0"; NaN is "nan" and the
  /// infinities "inf" and "-inf".
  [[nodiscard]] std::string Text10() const;
  /// The exact value as hexadecimal floating-point text ("0x1.f4p+10", "0x0p+0",
  /// "-0x1p-192"; "nan", "inf", "-inf").
  [[nodiscard]] std::string HexText() const;
  /// Reads the forms that HexText() writes, rounded to nearest (ties to even) at `precision`
  /// bits (clamped to MPFR's range): exact whenever the text's mantissa fits. nullopt for any
  /// other text (blanks, a missing "0x" or exponent, trailing characters) and for a finite
  /// text whose exponent lies beyond even the widest range.
  [[nodiscard]] static std::optional<WideFloat> FromHexText(const std::string& text,
                                                            mpfr_prec_t precision);

  [[nodiscard]] mpfr_srcptr get() const noexcept { return f_; }

 private:
  // The widest precision whose mantissa the value holds in place.
  static constexpr mpfr_prec_t kInlinePrecision = 256;

  explicit WideFloat(mpfr_prec_t precision);
  // Fresh storage for `precision` bits (clamped to MPFR's range), holding NaN; the old
  // storage must have been released.
  void Init(mpfr_prec_t precision);
  void Release() noexcept;
  [[nodiscard]] bool IsInline() const noexcept { return mpfr_get_prec(f_) <= kInlinePrecision; }

  std::array<mp_limb_t, kInlinePrecision / 64> limbs_;
  mpfr_t f_;
};

/// `f` truncated toward zero; 0 for NaN and infinities: WideFloat::ToBigInt on any float,
/// with the result's limbs as its one allocation.
[[nodiscard]] BigInt TruncatedInt(mpfr_srcptr f);

/// Gives the calling thread MPFR's widest exponent range, the range of every WideFloat.
void WidenExponentRange() noexcept;

/// A float of at most kMaxPrecision bits whose mantissa lives in the object itself: the
/// scratch value of a hot path, which allocates nothing. Its operations are MPFR's on get(),
/// rounded to nearest (ties to even) in the exponent range of WideFloat, so a step done on
/// it gives the bits the same step gives on a WideFloat of its precision. Neither copyable
/// nor movable: MPFR points into it.
class InlineFloat {
 public:
  static constexpr mpfr_prec_t kMaxPrecision = 512;

  /// Zero at `precision` bits. Precondition: MPFR_PREC_MIN <= precision <= kMaxPrecision.
  explicit InlineFloat(mpfr_prec_t precision) noexcept;
  InlineFloat(const InlineFloat&) = delete;
  InlineFloat& operator=(const InlineFloat&) = delete;

  [[nodiscard]] mpfr_ptr get() noexcept { return f_; }
  [[nodiscard]] mpfr_srcptr get() const noexcept { return f_; }

 private:
  std::array<mp_limb_t, kMaxPrecision / 64> limbs_;
  mpfr_t f_;
};

}  // namespace arbmath::platform
