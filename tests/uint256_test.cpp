/*
 * Checks the conversions between Uint256 and BigInt, and from big-endian bytes, against GMP as the
 * reference. Table cases probe the edges of the range and the exact error messages; seeded random
 * cases then compare wrapping arithmetic and byte decoding with mpz results. Inputs reach Uint256
 * as a Result, so a test asserts success before it dereferences one.
 */
#include "internal/platform/uint256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/bigint_reference.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::platform {
namespace {

using boost::multiprecision::literals::operator""_cppui256;  // NOLINT(misc-unused-using-decls)
using testing::Pow2;

// Evaluated while compiling, so Uint256Pow2 and the operators used here must stay constexpr. An
// exponent of 256 is accepted and wraps to zero.
static_assert(Uint256Pow2(0) == 1);
static_assert(Uint256Pow2(96) == 0x1000000000000000000000000_cppui256);
static_assert(Uint256Pow2(96) * Uint256Pow2(96) == Uint256Pow2(192));
static_assert(Uint256Pow2(255) * 2 == 0);  // wraps modulo 2^256
static_assert(Uint256Pow2(256) == 0);
static_assert(~Uint256(0) + 1 == 0);

// Floor division makes the remainder match unsigned wrap-around for negative input too: -1 becomes
// 2^256-1, the value 0 - 1 has in Uint256.
BigInt Mod2To256(const BigInt& n) {
  BigInt r;
  mpz_fdiv_r_2exp(r.get_mpz_t(), n.get_mpz_t(), 256);  // never negative
  return r;
}

TEST(Uint256Test, BoundaryValuesConvertBothWaysOrFail) {
  const BigInt limit = Pow2(256);
  const BigInt words[] = {0,         1,         Pow2(63),  Pow2(64) - 1, Pow2(64), Pow2(128),
                          Pow2(192), Pow2(255), limit - 1, limit,        Pow2(300)};
  for (const BigInt& word : words) {
    // The BigInt(...) wrappers are needed because GMP's arithmetic operators return expression
    // types, and a braced list in a range-for needs one common type. The word 2^256-1 gives both
    // the last value that fits and, one higher, the first that overflows.
    for (const BigInt& n : {BigInt(word - 1), word, BigInt(word + 1), BigInt(-word)}) {
      SCOPED_TRACE(ToString(n));
      const Result<Uint256> converted = Uint256FromBigInt(n);
      if (n < 0) {
        ASSERT_FALSE(converted);
        EXPECT_EQ(converted.error().Message(),
                  "negative value " + ToString(n) + " does not fit an unsigned 256-bit integer");
      } else if (n >= limit) {
        ASSERT_FALSE(converted);
        EXPECT_EQ(converted.error().Message(), "value " + ToString(n) + " overflows 256 bits");
      } else {
        ASSERT_TRUE(converted);
        EXPECT_EQ(ToBigInt(*converted), n);
        EXPECT_EQ(converted->str(), ToString(n));  // Boost's own decimal text agrees
      }
    }
  }
  EXPECT_EQ(ToBigInt(Uint256Pow2(96)), BigInt("79228162514264337593543950336"));
  EXPECT_EQ(ToBigInt(~Uint256(0)), limit - 1);
}

// Wrapping 256-bit arithmetic on converted values matches mpz modulo 2^256, so both
// conversions keep every bit.
TEST(Uint256Test, MatchesMpzModulo2To256) {
  testing_support::SeededRng rng(256);
  const auto randomBigInt = [&]() {
    const auto bits = std::uniform_int_distribution<unsigned long>(0, 300)(rng);
    BigInt n;
    // Whole 64-bit words are drawn, then the surplus is shifted off. For bits = 100 two words give
    // 128 bits and the shift is 128 - 100 = 28; for bits = 0 the loop does not run, the shift is 0
    // and n stays 0.
    for (unsigned long have = 0; have < bits; have += 64) n = (n << 64) + FromUint64(rng());
    n >>= (((bits + 63) / 64) * 64 - bits);
    return n;
  };
  for (int i = 0; i < 2000; ++i) {
    const BigInt a = randomBigInt();
    const BigInt b = randomBigInt();
    SCOPED_TRACE(ToString(a) + " " + ToString(b));
    const Result<Uint256> ua = Uint256FromBigInt(Mod2To256(a));
    const Result<Uint256> ub = Uint256FromBigInt(Mod2To256(b));
    ASSERT_TRUE(ua && ub);
    // The unreduced draw may have up to 300 bits, so this covers success and overflow alike.
    EXPECT_EQ(Uint256FromBigInt(a).has_value(), a < Pow2(256));
    EXPECT_EQ(ToBigInt(*ua + *ub), Mod2To256(a + b));
    EXPECT_EQ(ToBigInt(*ua - *ub), Mod2To256(a - b));
    EXPECT_EQ(ToBigInt(*ua * *ub), Mod2To256(a * b));
    // The shift applies to the reduced value, since bits above 256 are already gone: a = 2^256
    // gives 0, while Mod2To256(a >> 7) would give 2^249.
    EXPECT_EQ(ToBigInt(*ua >> 7), Mod2To256(a) >> 7);
  }
}

TEST(Uint256Test, FromBigEndianBytes) {
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    std::string_view want;  // decimal value, or the error message
    bool ok;
  };
  std::vector<std::uint8_t> allOnes(32, 0xFF);
  std::vector<std::uint8_t> paddedOnes(allOnes);
  paddedOnes.insert(paddedOnes.begin(), 0x00);
  std::vector<std::uint8_t> tooBig(33, 0x00);
  tooBig.front() = 0x01;
  const Case cases[] = {
      {"no bytes", {}, "0", true},
      {"one byte", {0x2A}, "42", true},
      {"sample square-root price",
       {0x06, 0x40, 0x84, 0x4A, 0x0E, 0x81, 0x4F, 0x96, 0x19, 0xC1, 0x9C, 0x08},
       "1934906029863411021827382280",
       true},
      {"32 bytes of ones", allOnes,
       "115792089237316195423570985008687907853269984665640564039457584007913129639935", true},
      {"leading zero byte ignored", paddedOnes,
       "115792089237316195423570985008687907853269984665640564039457584007913129639935", true},
      {"40 zero bytes", std::vector<std::uint8_t>(40, 0), "0", true},
      {"2^256", tooBig, "big-endian value of 33 bytes overflows 256 bits", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Uint256> got = Uint256FromBytes(c.bytes);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(c.ok ? ToString(ToBigInt(*got)) : got.error().Message(), c.want);
  }

  testing_support::SeededRng rng(32);
  for (int i = 0; i < 500; ++i) {
    // Lengths cycle through 0 to 32 bytes, so the value fits by construction. With no bytes,
    // mpz_import leaves zero, the same as the "no bytes" case.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(i % 33));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    BigInt want;
    // Order 1 puts the most significant byte first; the words are one byte wide with no unused
    // bits.
    mpz_import(want.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
    const Result<Uint256> got = Uint256FromBytes(bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(ToBigInt(*got), want);
  }
}

}  // namespace
}  // namespace arbmath::platform
