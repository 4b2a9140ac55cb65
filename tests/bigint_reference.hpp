#pragma once

// Integer arithmetic by GMP alone: the independent route the tests check the library's own
// arithmetic against.

#include "internal/platform/bigint.hpp"

namespace arbmath::testing {

using platform::BigInt;

/// 2^k.
inline BigInt Pow2(unsigned long k) {
  BigInt r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
  return r;
}

/// floor(√n), n ≥ 0.
inline BigInt FloorSqrt(const BigInt& n) {
  BigInt r;
  mpz_sqrt(r.get_mpz_t(), n.get_mpz_t());
  return r;
}

/// floor(a ÷ b), b ≠ 0.
inline BigInt FloorDivRef(const BigInt& a, const BigInt& b) {
  BigInt q;
  mpz_fdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

}  // namespace arbmath::testing
