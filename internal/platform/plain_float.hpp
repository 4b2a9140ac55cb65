#pragma once

#include <mpfr.h>

#include <algorithm>

#include "internal/platform/bigint.hpp"
#include "internal/platform/wide_float.hpp"

namespace arbmath::platform {

/// An mpfr_t of a fixed precision, cleared when it goes out of scope: MPFR's own arithmetic
/// and nothing else, for the general paths that stand as references beside the fixed-width
/// steps of WideFloat and the fast paths. Its operations are MPFR's calls on get(), rounded as
/// the caller asks; in the exponent range of WideFloat, which making one gives the calling
/// thread. Neither copyable nor movable: MPFR points into it. Never throws except
/// std::bad_alloc.
class PlainFloat {
 public:
  /// NaN at `precision` bits. Precondition: MPFR_PREC_MIN <= precision <= MPFR_PREC_MAX.
  explicit PlainFloat(mpfr_prec_t precision) {
    WidenExponentRange();
    mpfr_init2(f_, precision);
  }
  /// The exact value of n at max(64, bit length of |n|) bits: WideFloat::FromInt's value and
  /// precision.
  explicit PlainFloat(const BigInt& n) : PlainFloat(IntPrecision(n)) {
    mpfr_set_z(f_, n.get_mpz_t(), MPFR_RNDN);  // exact: the precision holds every bit
  }
  PlainFloat(const PlainFloat&) = delete;
  PlainFloat& operator=(const PlainFloat&) = delete;
  PlainFloat(PlainFloat&&) = delete;
  PlainFloat& operator=(PlainFloat&&) = delete;
  ~PlainFloat() { mpfr_clear(f_); }

  /// max(64, bit length of |n|): the precision that holds n exactly.
  [[nodiscard]] static mpfr_prec_t IntPrecision(const BigInt& n) noexcept {
    return std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(mpz_sizeinbase(n.get_mpz_t(), 2)));
  }

  [[nodiscard]] mpfr_prec_t Precision() const noexcept { return mpfr_get_prec(f_); }
  [[nodiscard]] mpfr_ptr get() noexcept { return f_; }
  [[nodiscard]] mpfr_srcptr get() const noexcept { return f_; }

  /// Truncated toward zero; 0 for NaN and the infinities (WideFloat::ToBigInt's rule).
  [[nodiscard]] BigInt ToBigInt() const {
    BigInt result;
    if (mpfr_number_p(f_) != 0) mpfr_get_z(result.get_mpz_t(), f_, MPFR_RNDZ);
    return result;
  }

 private:
  mpfr_t f_;
};

}  // namespace arbmath::platform
