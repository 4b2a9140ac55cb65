#pragma once

// Helpers shared by the differential tests of the fixed-width layer and the pool models:
// the run size and seed, and operands drawn toward boundaries.

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "internal/platform/fixed_uint.hpp"

namespace arbmath::testing {

using platform::U256;

/// Cases per differential run: ARBMATH_DIFF_COUNT when set to a positive integer, else
/// `fallback` (the CI size).
inline long DiffCount(long fallback) {
  const char* text = std::getenv("ARBMATH_DIFF_COUNT");
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return (end != text && *end == '\0' && n > 0) ? n : fallback;
}

/// The seed of a differential run: ARBMATH_DIFF_SEED when set, else `fallback`.
inline std::uint64_t DiffSeed(std::uint64_t fallback) {
  const char* text = std::getenv("ARBMATH_DIFF_SEED");
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  return (end != text && *end == '\0') ? n : fallback;
}

/// The value of `x` built with GMP arithmetic alone (no code of the layer under test).
inline mpz_class Ref(const U256& x) {
  mpz_class r;
  for (std::size_t i = 4; i-- > 0;) {
    r <<= 64;
    r += mpz_class(static_cast<unsigned long>(x.limb[i]));
  }
  return r;
}

inline mpz_class Pow2Ref(unsigned long k) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
  return r;
}

/// Draws 256-bit operands weighted toward boundaries: the interesting words (powers of two
/// and ten and their neighbours), limbs that are all zeros or all ones, and values of a
/// random bit length.
class OperandSource {
 public:
  explicit OperandSource(std::uint64_t seed) : rng_(seed) {}

  std::mt19937_64& Rng() { return rng_; }
  std::uint64_t Below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }

  /// One of the boundary words, nudged by -2..+2 (wrapping).
  U256 Boundary() {
    static const std::array<U256, 17> kWords = [] {
      const U256 one = 1;
      const U256 e18 = 1'000'000'000'000'000'000ULL;
      const U256 e36 = e18 * e18;
      const U256 e59 = e36 * e18 * 100'000;
      return std::array<U256, 17>{0,          1,          2,          one << 63,  one << 64,
                                  one << 128, one << 160, one << 192, one << 255, U256::Max(),
                                  e18,        e18 * 10,   e36,        e36 * 100,  e59,
                                  e59 * 10,   e59 * e18};  // 10^18, 10^19, 10^36, 10^38, 10^59,
                                                           // 10^60, 10^77
    }();
    const U256 word = kWords[Below(kWords.size())];
    const std::uint64_t nudge = Below(5);
    return word + nudge - 2;
  }

  /// Random limbs, each all zeros, all ones, small or random.
  U256 Limbs() {
    U256 x;
    for (std::uint64_t& l : x.limb) {
      switch (Below(4)) {
        case 0:
          l = 0;
          break;
        case 1:
          l = ~std::uint64_t{0};
          break;
        case 2:
          l = Below(16);
          break;
        default:
          l = rng_();
          break;
      }
    }
    return x;
  }

  /// Uniform random bits below a random bit length 0..256.
  U256 Sized() {
    const auto bits = static_cast<unsigned>(Below(257));
    U256 x = U256::FromLimbs(rng_(), rng_(), rng_(), rng_());
    return bits == 0 ? U256{} : x >> (256 - bits);
  }

  /// Any of the above.
  U256 Any() {
    switch (Below(3)) {
      case 0:
        return Boundary();
      case 1:
        return Limbs();
      default:
        return Sized();
    }
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace arbmath::testing
