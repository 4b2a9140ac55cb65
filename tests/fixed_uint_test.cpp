#include "internal/platform/fixed_uint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/differential_testing.hpp"

namespace arbmath::platform {
namespace {

using testing::DiffCount;
using testing::DiffSeed;
using testing::OperandSource;
using testing::Pow2Ref;
using testing::Ref;

// Draws per differential test in CI; ARBMATH_DIFF_COUNT=1000000 for the full run.
constexpr long kCiCount = 100'000;

constexpr U256 kOne = 1;
constexpr U256 kMax = U256::Max();

// Arithmetic is usable in constant expressions.
static_assert(kMax + 1 == 0);
static_assert(U256(0) - 1 == kMax);
static_assert((kOne << 255) * 2 == 0);
static_assert((kOne << 256) == 0 && (kMax >> 256) == 0);
static_assert((kOne << 128) / (kOne << 64) == (kOne << 64));
static_assert(BitLength(U256{}) == 0 && BitLength(kMax) == 256 && BitLength(kOne << 160) == 161);
static_assert(MulDiv(kMax, kMax, kMax) == kMax);
static_assert(!MulDiv(kMax, 2, 1) && !MulDiv(1, 1, 0));
static_assert(!CheckedAdd(kMax, 1) && !CheckedSub(0, 1) && !CheckedMul(kOne << 128, kOne << 128));
static_assert(*CheckedMul(kOne << 127, kOne << 128) == (kOne << 255));

// U256 from a GMP value in [0, 2^256), without the layer's own conversion.
U256 FromRef(const mpz_class& n) {
  U256 x;
  mpz_export(x.limb.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, n.get_mpz_t());
  return x;
}

mpz_class Mod256(const mpz_class& n) {
  mpz_class r;
  mpz_fdiv_r_2exp(r.get_mpz_t(), n.get_mpz_t(), 256);
  return r;
}

// The optional's value as GMP text, or "none": optional results compare in one assertion.
std::string Text(const std::optional<U256>& x) {
  return x ? Ref(*x).get_str() : "none";
}
std::string Text(const std::optional<mpz_class>& x) {
  return x ? x->get_str() : "none";
}
std::optional<mpz_class> Fits(const mpz_class& n) {
  if (n < 0 || n >= Pow2Ref(256)) return std::nullopt;
  return n;
}

std::string Operands(const U256& a, const U256& b) {
  return "a=" + Ref(a).get_str() + " b=" + Ref(b).get_str();
}

TEST(FixedUintTest, MulDivCasesWorkedByHand) {
  const U256 half = kOne << 255;
  struct Case {
    const char* name;
    U256 a, b, c;
    std::optional<U256> floor, ceil;
  };
  const Case cases[] = {
      {"small exact", 6, 7, 3, 14, 14},
      {"small with remainder", 7, 7, 3, 16, 17},
      {"zero divisor", 1, 1, 0, std::nullopt, std::nullopt},
      {"zero product", 0, kMax, 5, 0, 0},
      {"full product over the maximum", kMax, kMax, kMax, kMax, kMax},
      {"quotient just over 256 bits", kMax, 2, 1, std::nullopt, std::nullopt},
      {"quotient exactly 2^256", half, 2, 1, std::nullopt, std::nullopt},
      // (2^256-2)(2^255+1) = (2^256-1)2^255 + 2^255 - 2: the floor is the maximum and the
      // ceiling does not fit.
      {"rounding up overflows", kMax - 1, half + 1, half, kMax, std::nullopt},
      {"wide product back to a factor", kMax - 1, kOne << 200, kOne << 200, kMax - 1, kMax - 1},
      {"Q96 square", kOne << 96, kOne << 96, kOne << 96, kOne << 96, kOne << 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(MulDiv(c.a, c.b, c.c)), Text(c.floor));
    EXPECT_EQ(Text(MulDivRoundingUp(c.a, c.b, c.c)), Text(c.ceil));
  }
}

// +, -, *, the bitwise operators, comparison, the checked forms, the full product and the bit
// length against GMP on the same operands.
TEST(FixedUintTest, RingAndCheckedOperationsMatchGmp) {
  const std::uint64_t seed = DiffSeed(20261216);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  const mpz_class limit = Pow2Ref(256);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U256 a = src.Any();
    const U256 b = src.Below(8) == 0 ? a : src.Any();
    const mpz_class ra = Ref(a);
    const mpz_class rb = Ref(b);
    ASSERT_EQ(Ref(a + b), Mod256(ra + rb)) << Operands(a, b);
    ASSERT_EQ(Ref(a - b), Mod256(ra - rb)) << Operands(a, b);
    ASSERT_EQ(Ref(a * b), Mod256(ra * rb)) << Operands(a, b);
    ASSERT_EQ(Ref(a & b), mpz_class(ra & rb)) << Operands(a, b);
    ASSERT_EQ(Ref(a | b), mpz_class(ra | rb)) << Operands(a, b);
    ASSERT_EQ(Ref(a ^ b), mpz_class(ra ^ rb)) << Operands(a, b);
    ASSERT_EQ(Ref(~a), mpz_class(limit - 1 - ra)) << Operands(a, b);
    ASSERT_EQ(a == b, ra == rb) << Operands(a, b);
    ASSERT_EQ(a < b, ra < rb) << Operands(a, b);
    ASSERT_EQ(a > b, ra > rb) << Operands(a, b);
    ASSERT_EQ(Text(CheckedAdd(a, b)), Text(Fits(ra + rb))) << Operands(a, b);
    ASSERT_EQ(Text(CheckedSub(a, b)), Text(Fits(ra - rb))) << Operands(a, b);
    ASSERT_EQ(Text(CheckedMul(a, b)), Text(Fits(ra * rb))) << Operands(a, b);
    const U512 wide = MulFull(a, b);
    mpz_class product;
    mpz_import(product.get_mpz_t(), wide.limb.size(), -1, sizeof(std::uint64_t), 0, 0,
               wide.limb.data());
    ASSERT_EQ(product, mpz_class(ra * rb)) << Operands(a, b);
    ASSERT_EQ(BitLength(a), ra == 0 ? 0 : mpz_sizeinbase(ra.get_mpz_t(), 2)) << Operands(a, b);
  }
}

TEST(FixedUintTest, ShiftsMatchGmp) {
  const std::uint64_t seed = DiffSeed(20261217);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U256 a = src.Any();
    const auto shift = static_cast<unsigned>(src.Below(300));
    const mpz_class ra = Ref(a);
    ASSERT_EQ(Ref(a << shift), Mod256(ra << shift)) << Ref(a) << " by " << shift;
    ASSERT_EQ(Ref(a >> shift), mpz_class(ra >> shift)) << Ref(a) << " by " << shift;
  }
}

// The divisor is drawn like the dividend, and also near it and near its square root, so that
// every normalisation and every correction of Knuth's quotient digit estimate is reached.
TEST(FixedUintTest, DivisionMatchesGmp) {
  const std::uint64_t seed = DiffSeed(20261218);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U256 a = src.Any();
    U256 b;
    switch (src.Below(4)) {
      case 0:
        b = a - src.Below(3) + 1;
        break;
      case 1:
        b = (a >> static_cast<unsigned>(src.Below(256))) + src.Below(3);
        break;
      default:
        b = src.Any();
        break;
    }
    const mpz_class ra = Ref(a);
    const mpz_class rb = Ref(b);
    const std::optional<mpz_class> wantCeil =
        rb == 0 ? std::nullopt : std::optional<mpz_class>(mpz_class(ra / rb + (ra % rb != 0)));
    ASSERT_EQ(Text(DivRoundingUp(a, b)), Text(wantCeil)) << Operands(a, b);
    if (rb == 0) continue;
    const DivModResult d = DivMod(a, b);
    ASSERT_EQ(Ref(d.quotient), mpz_class(ra / rb)) << Operands(a, b);
    ASSERT_EQ(Ref(d.remainder), mpz_class(ra % rb)) << Operands(a, b);
    ASSERT_EQ(a / b, d.quotient) << Operands(a, b);
    ASSERT_EQ(a % b, d.remainder) << Operands(a, b);
    // The in-line division by one limb, on the low limb of the same divisor.
    const std::uint64_t limb = b.limb[0] != 0 ? b.limb[0] : 1;
    const DivModResult byLimb = DivModByLimb(a, limb);
    ASSERT_EQ(Ref(byLimb.quotient), mpz_class(ra / Ref(U256(limb)))) << Operands(a, limb);
    ASSERT_EQ(Ref(byLimb.remainder), mpz_class(ra % Ref(U256(limb)))) << Operands(a, limb);
  }
}

// Divisors around the high half of the product put the quotient at the edge of 256 bits: the
// rare 512/256 division and its failure both run often.
TEST(FixedUintTest, MulDivMatchesGmp) {
  const std::uint64_t seed = DiffSeed(20261219);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U256 a = src.Any();
    const U256 b = src.Any();
    const mpz_class product = Ref(a) * Ref(b);
    U256 c;
    switch (src.Below(5)) {
      case 0:
        c = FromRef(product >> 256) + src.Below(4) - 1;
        break;
      case 1:
        c = src.Below(8);
        break;
      case 2:
        c = a - src.Below(3) + 1;
        break;
      default:
        c = src.Any();
        break;
    }
    const mpz_class rc = Ref(c);
    std::optional<mpz_class> floor;
    std::optional<mpz_class> ceil;
    if (rc != 0) {
      mpz_class q;
      mpz_class r;
      mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), product.get_mpz_t(), rc.get_mpz_t());
      floor = Fits(q);
      ceil = Fits(q + (r != 0));
    }
    const std::string ctx = Operands(a, b) + " c=" + rc.get_str();
    ASSERT_EQ(Text(MulDiv(a, b, c)), Text(floor)) << ctx;
    ASSERT_EQ(Text(MulDivRoundingUp(a, b, c)), Text(ceil)) << ctx;
  }
}

// The narrow shortcuts and where they hand over to the general code: a one-digit quotient by
// a 65- to 128-bit divisor (quotients around 2^64), MulDiv of two 64-bit factors by divisors
// around the product's high limb and above 2^64, and products of factors around 2^128.
TEST(FixedUintTest, NarrowPathsMatchGmpWhereTheyHandOver) {
  const std::uint64_t seed = DiffSeed(20261220);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  const mpz_class two64 = Pow2Ref(64);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    // a = q·b + r with b of exactly 65..128 bits and q near 2^64, any r below b.
    const auto bits = static_cast<unsigned>(65 + src.Below(64));
    const U256 b = (src.Any() >> (256 - bits)) | (kOne << (bits - 1));
    const mpz_class rb = Ref(b);
    mpz_class q = src.Below(2) == 0 ? mpz_class(two64 + src.Below(5) - 2) : Ref(src.Any() >> 192);
    mpz_class r = Ref(src.Any()) % rb;
    if (src.Below(4) == 0) r = rb - 1;
    const mpz_class ra = q * rb + r;
    const U256 a = FromRef(ra);
    const DivModResult d = DivMod(a, b);
    ASSERT_EQ(Ref(d.quotient), q) << Operands(a, b);
    ASSERT_EQ(Ref(d.remainder), r) << Operands(a, b);

    // MulDiv of 64-bit factors: the divisor near the product's high limb, or wider than 64 bits.
    const U256 x = src.Any() >> 192;
    const U256 y = src.Any() >> 192;
    const mpz_class product = Ref(x) * Ref(y);
    U256 c = FromRef(product >> 64) + src.Below(4) - 1;
    if (src.Below(3) == 0) c = b;
    if (!c.IsZero()) {
      const mpz_class rc = Ref(c);
      const std::string ctx = Operands(x, y) + " c=" + rc.get_str();
      ASSERT_EQ(Text(MulDiv(x, y, c)), mpz_class(product / rc).get_str()) << ctx;
      ASSERT_EQ(Text(MulDivRoundingUp(x, y, c)),
                mpz_class(product / rc + (product % rc != 0)).get_str())
          << ctx;
    }

    // Factors of 127 to 129 bits: the four-product multiplication and the general one.
    const U256 u = src.Any() >> static_cast<unsigned>(127 + src.Below(3));
    const U256 v = src.Any() >> static_cast<unsigned>(127 + src.Below(3));
    ASSERT_EQ(Ref(u * v), Mod256(Ref(u) * Ref(v))) << Operands(u, v);
  }
}

mpz_class Ref512(const U512& x) {
  mpz_class r;
  mpz_import(r.get_mpz_t(), x.limb.size(), -1, sizeof(std::uint64_t), 0, 0, x.limb.data());
  return r;
}

// The 512-bit forms: a product plus a 256-bit value, their order, and their division by a
// 256-bit divisor near the high half, where the quotient stops fitting.
TEST(FixedUintTest, WideNumeratorMatchesGmp) {
  const std::uint64_t seed = DiffSeed(20261221);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  const mpz_class limit = Pow2Ref(512);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U512 p = MulFull(src.Any(), src.Any());
    const U256 addend = src.Any();
    const U512 a = p + addend;
    const mpz_class ra = Ref512(a);
    ASSERT_EQ(ra, mpz_class((Ref512(p) + Ref(addend)) % limit))
        << Ref512(p) << " + " << Ref(addend);
    const U512 other = src.Below(4) == 0 ? a : MulFull(src.Any(), src.Any());
    ASSERT_EQ(a < other, ra < Ref512(other)) << ra << " vs " << Ref512(other);
    ASSERT_EQ(a == other, ra == Ref512(other)) << ra << " vs " << Ref512(other);
    const U256 b = src.Below(3) == 0 ? FromRef(ra >> 256) + src.Below(4) - 1 : src.Any();
    const mpz_class rb = Ref(b);
    const std::optional<DivModResult> d = DivModU512(a, b);
    const std::string ctx = "a=" + ra.get_str() + " b=" + rb.get_str();
    if (rb == 0 || ra / rb >= Pow2Ref(256)) {
      ASSERT_FALSE(d) << ctx;
      continue;
    }
    ASSERT_TRUE(d) << ctx;
    ASSERT_EQ(Ref(d->quotient), mpz_class(ra / rb)) << ctx;
    ASSERT_EQ(Ref(d->remainder), mpz_class(ra % rb)) << ctx;
  }
}

// The 128-bit register forms: a = q·b + r built from a quotient of up to 128 bits and any
// remainder below b, with divisors of every width (the top bit set among them) and quotients
// at both ends, through MulFull128 for the product.
TEST(FixedUintTest, RegisterDivisionMatchesGmp) {
  const std::uint64_t seed = DiffSeed(20261222);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  const mpz_class two128 = Pow2Ref(128);
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const auto bits = static_cast<unsigned>(1 + src.Below(128));
    U128 b = ToU128(src.Any() >> (256 - bits)) | (U128{1} << (bits - 1));
    if (src.Below(8) == 0) b = U128{1} << 64;
    const U128 q = src.Below(4) == 0 ? ~U128{0} - src.Below(2)
                                     : ToU128(src.Any() >> static_cast<unsigned>(src.Below(256)));
    const U128 r = src.Below(4) == 0 ? b - 1 : ToU128(src.Any()) % b;
    const U128Pair product = MulFull128(q, b);
    const mpz_class rq = Ref(FromU128(q));
    const mpz_class rb = Ref(FromU128(b));
    const mpz_class want = rq * rb;
    ASSERT_EQ(Ref(FromU128(product.high)) * two128 + Ref(FromU128(product.low)), want)
        << "q=" << rq << " b=" << rb;
    // a = q·b + r, carried into the high half.
    const U128 low = product.low + r;
    const U128Pair a{product.high + (low < r ? 1 : 0), low};
    const DivMod128Result d = DivMod128(a, b);
    const std::string ctx =
        "a=" + mpz_class(want + Ref(FromU128(r))).get_str() + " b=" + rb.get_str();
    ASSERT_EQ(Ref(FromU128(d.quotient)), rq) << ctx;
    ASSERT_EQ(Ref(FromU128(d.remainder)), Ref(FromU128(r))) << ctx;
  }
}

// MulDiv of factors and divisors below 2^128, which takes the register forms while the
// quotient fits 128 bits: divisors around the product's high half (where it hands over to
// the general division), exact divisors, and factors around 2^64 and 2^128.
TEST(FixedUintTest, RegisterMulDivMatchesGmp) {
  const std::uint64_t seed = DiffSeed(20261223);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  const auto factor = [&src]() -> U256 {
    if (src.Below(3) == 0) return (kOne << (src.Below(2) == 0 ? 64 : 128)) - src.Below(3);
    return src.Any() >> static_cast<unsigned>(128 + src.Below(128));
  };
  for (long n = DiffCount(kCiCount); n > 0; --n) {
    const U256 a = factor();
    const U256 b = factor();
    const mpz_class product = Ref(a) * Ref(b);
    U256 c;
    switch (src.Below(4)) {
      case 0:
        c = FromRef(product >> 128) + src.Below(4) - 1;
        break;
      case 1:
        c = src.Below(2) == 0 ? a : b;
        break;
      default:
        c = factor();
        break;
    }
    if (c.IsZero() || !FitsU128(c)) continue;
    const mpz_class rc = Ref(c);
    const std::string ctx = Operands(a, b) + " c=" + rc.get_str();
    ASSERT_EQ(Text(MulDiv(a, b, c)), Text(Fits(product / rc))) << ctx;
    ASSERT_EQ(Text(MulDivRoundingUp(a, b, c)), Text(Fits(product / rc + (product % rc != 0))))
        << ctx;
  }
}

// The 128-bit conversions from and to GMP values, at and beyond their limits.
TEST(FixedUintTest, RegisterConversions) {
  const std::uint64_t seed = DiffSeed(20261224);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  for (long n = DiffCount(kCiCount) / 4; n > 0; --n) {
    const auto maxBits = static_cast<unsigned>(1 + src.Below(128));
    const mpz_class ra = Ref(src.Any() >> static_cast<unsigned>(src.Below(2) == 0 ? 126 : 0));
    const mpz_class value = src.Below(8) == 0 ? mpz_class(-ra) : ra;
    const std::optional<U128> x = U128IfFits(value, maxBits);
    const bool fits = value >= 0 && value < Pow2Ref(maxBits);
    ASSERT_EQ(x.has_value(), fits) << value << " in " << maxBits << " bits";
    if (x) {
      ASSERT_EQ(Ref(FromU128(*x)), value);
      ASSERT_EQ(ToBigInt(*x), value);
      ASSERT_EQ(ToBigIntResult(*x).value(), value);
    }
  }
}

TEST(FixedUintTest, ConversionsRoundTrip) {
  const std::uint64_t seed = DiffSeed(20261220);
  SCOPED_TRACE("seed " + std::to_string(seed));
  OperandSource src(seed);
  for (long n = DiffCount(kCiCount) / 4; n > 0; --n) {
    const U256 a = src.Any();
    const mpz_class ra = Ref(a);
    ASSERT_EQ(ToBigInt(a), ra);
    ASSERT_EQ(ToBigIntResult(a).value(), ra);
    const std::string text = ToDecimalString(a);
    ASSERT_EQ(text, ra.get_str());
    const Result<U256> back = U256FromDecimal("00" + text);
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_EQ(*back, a) << text;
    const Result<U256> fromBig = U256FromBigInt(ra);
    ASSERT_TRUE(fromBig) << text;
    ASSERT_EQ(*fromBig, a) << text;
  }
}

TEST(FixedUintTest, ConversionErrors) {
  const std::string max = Ref(kMax).get_str();
  const std::string limit = Pow2Ref(256).get_str();
  struct Case {
    std::string text;
    std::string want;  // decimal value, or the error message
  };
  const Case cases[] = {
      {"0", "0"},
      {"000", "0"},
      {max, max},
      {"0" + max, max},
      {limit, "value " + limit + " overflows 256 bits"},
      {max + "0", "value " + max + "0 overflows 256 bits"},
      {"", "invalid unsigned decimal \"\""},
      {"-1", "invalid unsigned decimal \"-1\""},
      {"+1", "invalid unsigned decimal \"+1\""},
      {" 1", "invalid unsigned decimal \" 1\""},
      {"1e3", "invalid unsigned decimal \"1e3\""},
      {"0x10", "invalid unsigned decimal \"0x10\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<U256> got = U256FromDecimal(c.text);
    EXPECT_EQ(got ? ToDecimalString(*got) : got.error().Message(), c.want);
  }
  const Result<U256> tooBig = U256FromBigInt(Pow2Ref(256));
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().Message(), "value " + limit + " overflows 256 bits");
  const Result<U256> negative = U256FromBigInt(-1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(),
            "negative value -1 does not fit an unsigned 256-bit integer");
}

}  // namespace
}  // namespace arbmath::platform
