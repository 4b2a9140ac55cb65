/*
 * Pins down WideFloat's contract: the precision a result gets, a single rounding to nearest with
 * ties to even, exact comparison, copy and move semantics, and conversions to double, BigInt and
 * text. Tables hold hand-worked edge cases, while seeded random loops compare against raw MPFR,
 * printf or a round trip. Operations that return a new value and their in-place forms are tested
 * apart, because they choose the result's precision differently.
 */
#include "internal/platform/wide_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "tests/bigint_reference.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::platform {
namespace {

using testing::Pow2;

// An mpfr_t the test owns, for reference results computed outside WideFloat.
struct Mpfr {
  // The precision can be replaced later with mpfr_set_prec; until a value is set, f holds NaN.
  explicit Mpfr(mpfr_prec_t precision) { mpfr_init2(f, precision); }
  // An mpfr_t points to its limbs, so a memberwise copy would make two destructors clear the same
  // memory.
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  ~Mpfr() { mpfr_clear(f); }
  mpfr_t f;
};

std::string Hex(mpfr_srcptr x) {
  char* raw = nullptr;
  // MPFR allocates the text, so it has to go back through mpfr_free_str; the std::string takes its
  // copy first.
  mpfr_asprintf(&raw, "%Ra", x);
  std::string s(raw);
  mpfr_free_str(raw);
  return s;
}

// FromInt uses the integer's bit length but at least 64 bits. Operations that return a new value
// take the wider operand's precision, in-place ones keep the target's, and copy assignment adopts
// the source's.
TEST(WideFloatTest, PrecisionOfEachKindOfResult) {
  const WideFloat small = WideFloat::FromInt(5);                      // 64
  const WideFloat wide = WideFloat::FromInt(-Pow2(100));              // 101
  const WideFloat fromDouble = WideFloat::FromDouble(0.1);            // 53
  const WideFloat at7 = WideFloat::FromIntAtPrecision(BigInt(1), 7);  // 7
  struct Case {
    std::string_view name;
    WideFloat value;
    mpfr_prec_t want;
  };
  // Taking the target by value keeps the shared constants above unchanged for the later table
  // rows.
  const auto inPlace = [](WideFloat target, auto op) {
    op(target);
    return target;
  };
  const Case cases[] = {
      {"FromInt(0)", WideFloat::FromInt(0), 64},
      {"FromInt(2^64-1)", WideFloat::FromInt(Pow2(64) - 1), 64},
      {"FromInt(2^64)", WideFloat::FromInt(Pow2(64)), 65},
      {"FromInt(-2^100)", wide, 101},
      {"FromDouble", fromDouble, 53},
      {"FromIntAtPrecision", at7, 7},
      {"default", WideFloat(), 64},
      {"Add 64+101", WideFloat::Add(small, wide), 101},
      {"Sub 53-64", WideFloat::Sub(fromDouble, small), 64},
      {"Mul 7*53", WideFloat::Mul(at7, fromDouble), 53},
      {"Quo 101/7", WideFloat::Quo(wide, at7), 101},
      {"Sqrt 53", WideFloat::Sqrt(fromDouble), 53},
      {"AddAssign keeps 7", inPlace(at7, [&](WideFloat& x) { x.AddAssign(wide); }), 7},
      {"SubAssign keeps 53", inPlace(fromDouble, [&](WideFloat& x) { x.SubAssign(wide); }), 53},
      {"MulAssign keeps 64", inPlace(small, [&](WideFloat& x) { x.MulAssign(wide); }), 64},
      {"QuoAssign keeps 101", inPlace(wide, [&](WideFloat& x) { x.QuoAssign(at7); }), 101},
      {"SqrtAssign keeps 53", inPlace(fromDouble, [](WideFloat& x) { x.SqrtAssign(); }), 53},
      {"copy assignment takes the source's", inPlace(small, [&](WideFloat& x) { x = wide; }), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.Precision(), c.want);
  }
  // The in-place operation above rounded 1 - 2^100 to 7 bits.
  EXPECT_EQ(cases[12].value.ToBigInt(), -Pow2(100));
}

// The exact result of each case lies halfway between two neighbours at the result's
// precision; the one with the even last mantissa bit wins. (A quotient or square root of
// exact operands is never such a midpoint, so only these operations can tie.)
TEST(WideFloatTest, TiesGoToEven) {
  // Between 2^64 and 2^65 a 64-bit mantissa steps by 2. So 2^64+1 lies between mantissas 2^63 and
  // 2^63+1 and goes down to the even one, while 2^64+3 lies between 2^63+1 and 2^63+2 and goes up.
  const BigInt p64 = Pow2(64);
  const WideFloat half = WideFloat::FromDouble(0.5);
  const WideFloat a = WideFloat::FromInt(Pow2(32) + 1);
  const WideFloat b = WideFloat::FromInt(Pow2(32) + 3);
  // The addend 2^64 has 65 bits, so Add would return 1 + 2^64 exactly. Keeping the target's 64
  // bits is what creates the tie.
  const auto inPlace = [](WideFloat target, const WideFloat& addend) {
    target.AddAssign(addend);
    return target;
  };
  struct Case {
    std::string_view name;
    WideFloat got;
    BigInt want;
  };
  const Case cases[] = {
      {"FromIntAtPrecision 2^64+1 -> down", WideFloat::FromIntAtPrecision(p64 + 1, 64), p64},
      {"FromIntAtPrecision 2^64+3 -> up", WideFloat::FromIntAtPrecision(p64 + 3, 64), p64 + 4},
      {"Add (2^64-1)+0.5 -> up", WideFloat::Add(WideFloat::FromInt(p64 - 1), half), p64},
      {"Add (2^64-2)+0.5 -> down", WideFloat::Add(WideFloat::FromInt(p64 - 2), half), p64 - 2},
      {"Sub (2^64+1)-0.5 -> down", WideFloat::Sub(WideFloat::FromInt(p64 + 1), half), p64},
      {"Sub (2^64+4)-0.5 -> up", WideFloat::Sub(WideFloat::FromInt(p64 + 4), half), p64 + 4},
      {"Mul (2^32+1)^2 -> down", WideFloat::Mul(a, a), p64 + Pow2(33)},
      {"Mul (2^32+1)(2^32+3) -> up", WideFloat::Mul(a, b), p64 + Pow2(34) + 4},
      {"AddAssign 1+2^64 -> down", inPlace(WideFloat::FromInt(1), WideFloat::FromInt(p64)), p64},
      {"AddAssign 3+2^64 -> up", inPlace(WideFloat::FromInt(3), WideFloat::FromInt(p64)), p64 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.ToBigInt(), c.want);
  }
}

// Every arithmetic result equals the exact result (MPFR at 4096 bits, where these operands
// add and multiply exactly) rounded once to the expected precision.
TEST(WideFloatTest, MatchesHighPrecisionReferenceRoundedOnce) {
  testing_support::SeededRng rng(20240917);
  // Drawn unsigned: libstdc++ wraps negative bounds internally, which the sanitizer flags.
  const auto uniform = [&](long lo, long hi) {
    const auto span = static_cast<unsigned long>(hi - lo);
    return lo + static_cast<long>(std::uniform_int_distribution<unsigned long>(0, span)(rng));
  };
  // Builds a nonzero operand of random sign: an integer of at most 300 bits, rounded to a
  // precision of 2 to 300 bits, then scaled by a power of two between 2^-200 and 2^200. The
  // in-place scaling keeps the chosen precision even though the scale may be wider.
  const auto randomOperand = [&]() {
    const auto bits = static_cast<unsigned long>(uniform(1, 300));
    BigInt n;
    for (unsigned long have = 0; have < bits; have += 64) n = (n << 64) + FromUint64(rng());
    n >>= (((bits + 63) / 64) * 64 - bits);
    // The drawn bits can all be zero, and the operand may serve as a divisor.
    if (n == 0) n = 1;
    if (uniform(0, 1) == 1) n = -n;
    WideFloat x = WideFloat::FromIntAtPrecision(n, uniform(2, 300));
    const long shift = uniform(-200, 200);
    const WideFloat scale = WideFloat::FromInt(Pow2(static_cast<unsigned long>(std::abs(shift))));
    if (shift < 0) {
      x.QuoAssign(scale);  // exact: a power of two
    } else {
      x.MulAssign(scale);
    }
    return x;
  };
  enum Op { kAdd, kSub, kMul, kQuo, kSqrt };
  const auto reference = [](Op op, const WideFloat& x, const WideFloat& y, mpfr_prec_t prec,
                            Mpfr& out) {
    // Quotients and roots get rounded here as well. With operands of at most 300 bits, an inexact
    // one cannot come close enough to a midpoint of the target precision for rounding at 4096 bits
    // to change the final result.
    Mpfr exact(4096);
    switch (op) {
      case kAdd:
        mpfr_add(exact.f, x.get(), y.get(), MPFR_RNDN);
        break;
      case kSub:
        mpfr_sub(exact.f, x.get(), y.get(), MPFR_RNDN);
        break;
      case kMul:
        mpfr_mul(exact.f, x.get(), y.get(), MPFR_RNDN);
        break;
      case kQuo:
        mpfr_div(exact.f, x.get(), y.get(), MPFR_RNDN);
        break;
      case kSqrt:
        mpfr_sqrt(exact.f, x.get(), MPFR_RNDN);
        break;
    }
    // Setting the precision discards the old value, so it must come before mpfr_set, which then
    // does the rounding under test.
    mpfr_set_prec(out.f, prec);
    mpfr_set(out.f, exact.f, MPFR_RNDN);
  };
  const auto fresh = [](Op op, const WideFloat& x, const WideFloat& y) {
    switch (op) {
      case kAdd:
        return WideFloat::Add(x, y);
      case kSub:
        return WideFloat::Sub(x, y);
      case kMul:
        return WideFloat::Mul(x, y);
      case kQuo:
        return WideFloat::Quo(x, y);
      case kSqrt:
        return WideFloat::Sqrt(x);
    }
    // Reached only for a value outside the enumerators, which each return above.
    return WideFloat();
  };
  // Works on a copy of x, because the caller still needs the original operand for the reference.
  const auto inPlace = [](Op op, WideFloat x, const WideFloat& y) {
    switch (op) {
      case kAdd:
        x.AddAssign(y);
        break;
      case kSub:
        x.SubAssign(y);
        break;
      case kMul:
        x.MulAssign(y);
        break;
      case kQuo:
        x.QuoAssign(y);
        break;
      case kSqrt:
        x.SqrtAssign();
        break;
    }
    return x;
  };
  // The 2 bits are just a start; reference sets the needed precision before it stores a value.
  Mpfr want(2);
  for (int i = 0; i < 3000; ++i) {
    // Relies on the enumerators running from 0 to 4, which gives 600 rounds per operation.
    const auto op = static_cast<Op>(i % 5);
    WideFloat x = randomOperand();
    const WideFloat y = randomOperand();
    // The root of a negative operand would be NaN, and mpfr_equal_p is false whenever NaN is
    // involved.
    if (op == kSqrt) x.AbsAssign();
    SCOPED_TRACE(::testing::Message()
                 << "op " << op << " x=" << x.HexText() << " y=" << y.HexText());
    const mpfr_prec_t freshPrec =
        op == kSqrt ? x.Precision() : std::max(x.Precision(), y.Precision());
    const WideFloat gotFresh = fresh(op, x, y);
    reference(op, x, y, freshPrec, want);
    ASSERT_EQ(gotFresh.Precision(), freshPrec);
    // mpfr_equal_p compares values and ignores precision, hence the separate precision check
    // before it.
    ASSERT_TRUE(mpfr_equal_p(gotFresh.get(), want.f))
        << gotFresh.HexText() << " vs " << Hex(want.f);
    const WideFloat gotInPlace = inPlace(op, x, y);
    // The reference is recomputed at x's own precision. With x at 10 bits and y at 200, the fresh
    // result has 200 bits and this one 10.
    reference(op, x, y, x.Precision(), want);
    ASSERT_EQ(gotInPlace.Precision(), x.Precision());
    ASSERT_TRUE(mpfr_equal_p(gotInPlace.get(), want.f))
        << gotInPlace.HexText() << " vs " << Hex(want.f);
  }
}

TEST(WideFloatTest, ToDoubleRoundsToNearestEven) {
  const BigInt p53 = Pow2(53);
  const BigInt p1024 = Pow2(1024);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view name;
    WideFloat value;
    double want;
  };
  // The subnormal rows test rounding where doubles are spaced 2^-1074 apart. 2^-1075 is half a
  // step and goes to the even multiple 0; 3*2^-1075 is one and a half steps and goes to two steps,
  // 2^-1073.
  const Case cases[] = {
      {"2^53+1 -> down", WideFloat::FromInt(p53 + 1), 9007199254740992.0},
      {"2^53+3 -> up", WideFloat::FromInt(p53 + 3), 9007199254740996.0},
      {"-(2^53+3) -> up in magnitude", WideFloat::FromInt(-(p53 + 3)), -9007199254740996.0},
      {"2^53+1+2^-1 -> above the midpoint",
       WideFloat::Add(WideFloat::FromInt(p53 + 1), WideFloat::FromDouble(0.5)), 9007199254740994.0},
      {"2^-192", WideFloat::Quo(WideFloat::FromInt(1), WideFloat::FromInt(Pow2(192))),
       std::ldexp(1.0, -192)},
      // Halfway between the largest double (odd mantissa) and 2^1024: rounds up, to inf.
      {"DBL_MAX + half ulp", WideFloat::FromInt(p1024 - Pow2(970)), inf},
      {"just below that", WideFloat::FromInt(p1024 - Pow2(970) - 1),
       std::numeric_limits<double>::max()},
      {"2^-1075 ties to 0", WideFloat::Quo(WideFloat::FromInt(1), WideFloat::FromInt(Pow2(1075))),
       0.0},
      {"3*2^-1075 ties to 2^-1073",
       WideFloat::Quo(WideFloat::FromInt(3), WideFloat::FromInt(Pow2(1075))),
       std::ldexp(1.0, -1073)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ToDouble(), c.want);
  }
  // Kept out of the table because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(WideFloat::Sqrt(WideFloat::FromInt(-1)).ToDouble()));
}

TEST(WideFloatTest, ToBigIntTruncatesTowardZero) {
  const WideFloat nan = WideFloat::Sqrt(WideFloat::FromInt(-4));
  ASSERT_TRUE(nan.IsNaN());
  struct Case {
    std::string_view name;
    WideFloat value;
    BigInt want;
  };
  // The 300-bit operand keeps the fraction in the sum. FromInt(2^200) would have 201 bits, so
  // adding 0.75 would round to 2^200 + 1 before truncation could be tested. NaN and the infinities
  // give 0, so a caller that must tell them from a real zero has to check first.
  const Case cases[] = {
      {"2.5", WideFloat::FromDouble(2.5), 2},
      {"-2.5", WideFloat::FromDouble(-2.5), -2},
      {"-0.999", WideFloat::FromDouble(-0.999), 0},
      {"-0", WideFloat::FromDouble(-0.0), 0},
      {"2^200 + 0.75",
       WideFloat::Add(WideFloat::FromIntAtPrecision(Pow2(200), 300), WideFloat::FromDouble(0.75)),
       Pow2(200)},
      {"-(2^200 + 0.75)",
       WideFloat::Sub(WideFloat::FromDouble(-0.75), WideFloat::FromIntAtPrecision(Pow2(200), 300)),
       -Pow2(200)},
      {"NaN", nan, 0},
      {"+inf", WideFloat::FromDouble(std::numeric_limits<double>::infinity()), 0},
      {"-inf", WideFloat::FromDouble(-std::numeric_limits<double>::infinity()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ToBigInt(), c.want);
  }
}

TEST(WideFloatTest, ComparisonIsExact) {
  // This value needs 65 bits. Rounding it to the 53 bits of the double before comparing would make
  // the two equal.
  const WideFloat above = WideFloat::FromInt(Pow2(64) + 1);
  const WideFloat asDouble = WideFloat::FromDouble(18446744073709551616.0);  // 2^64
  EXPECT_GT(WideFloat::Compare(above, asDouble), 0);
  EXPECT_LT(WideFloat::Compare(asDouble, above), 0);
  EXPECT_TRUE(asDouble < above);
  EXPECT_FALSE(above == asDouble);
  EXPECT_TRUE(WideFloat::FromInt(Pow2(64)) == asDouble);  // equal values, other precisions
  const WideFloat nan = WideFloat::Sqrt(WideFloat::FromInt(-1));
  // Compare returns 0 for NaN as it does for equal values, so a zero from it does not prove
  // equality; operator== and operator< both answer false.
  EXPECT_EQ(WideFloat::Compare(nan, asDouble), 0);
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < asDouble);
  EXPECT_EQ(nan.Sign(), 0);
  EXPECT_EQ(WideFloat::FromInt(-3).Sign(), -1);
  EXPECT_EQ(WideFloat::FromInt(0).Sign(), 0);
  EXPECT_EQ(WideFloat::FromDouble(1e-300).Sign(), 1);
}

TEST(WideFloatTest, CopyAndMove) {
  // 2^100 + 1 uses the full 101 bits, so a copy that lost even one bit of precision would round to
  // 2^100 and fail the comparison.
  const WideFloat source = WideFloat::FromInt(Pow2(100) + 1);
  WideFloat copy(source);
  EXPECT_EQ(copy.Precision(), 101);
  EXPECT_TRUE(copy == source);
  WideFloat moved(std::move(copy));
  EXPECT_TRUE(moved == source);
  // The moved-from state is documented: zero at 64 bits.
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(copy.Precision(), 64);
  EXPECT_EQ(copy.Sign(), 0);
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  WideFloat target = WideFloat::FromDouble(1.5);
  target = std::move(moved);
  EXPECT_TRUE(target == source);
  EXPECT_EQ(target.Precision(), 101);
}

// Mantissas of up to 256 bits live in the value, wider ones on the heap: every copy and move
// between the two kinds keeps the value and precision (asan checks the storage).
TEST(WideFloatTest, CopyAndMoveAcrossStorageWidths) {
  // The nine pairs cover both directions between the storage kinds as well as the same kind on
  // both sides, with 256 as the last width held in the value.
  for (const unsigned long fromBits : {100UL, 256UL, 300UL}) {
    for (const unsigned long toBits : {60UL, 256UL, 400UL}) {
      SCOPED_TRACE(std::to_string(fromBits) + " bits onto " + std::to_string(toBits));
      // The high bit and the low 3 make the integer exactly fromBits wide, so losing either end of
      // the mantissa shows up as a different value.
      const WideFloat source = WideFloat::FromInt(Pow2(fromBits - 1) + 3);
      const WideFloat other = WideFloat::FromInt(Pow2(toBits - 1) + 5);
      const auto expectSource = [&](const WideFloat& x) {
        EXPECT_TRUE(x == source);
        EXPECT_EQ(x.Precision(), static_cast<mpfr_prec_t>(fromBits));
      };
      WideFloat copied = other;
      copied = source;
      expectSource(copied);
      WideFloat movedInto = other;
      WideFloat donor = source;
      movedInto = std::move(donor);
      expectSource(movedInto);
      // Moves on from an object that has itself just received its value by move, so storage taken
      // over once must be transferable again.
      WideFloat constructed(std::move(movedInto));
      expectSource(constructed);
      // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
      EXPECT_EQ(movedInto.Precision(), 64);
      EXPECT_EQ(movedInto.Sign(), 0);
      // A moved-from value stays usable, whatever its storage was.
      donor = other;
      EXPECT_TRUE(donor == other);
      // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
      WideFloat& alias = constructed;
      constructed = alias;
      expectSource(constructed);
      // Writes to the mantissa after the self-assignment. The product needs about twice the bits
      // and is rounded back to fromBits.
      constructed.MulAssign(source);
      EXPECT_EQ(constructed.Precision(), static_cast<mpfr_prec_t>(fromBits));
    }
  }
}

TEST(WideFloatTest, Text10Forms) {
  // Gives the table values that a double literal cannot state exactly, such as 19999999999/2 with
  // its tie at the tenth digit, or powers of two far below 1.
  const auto quo = [](const BigInt& a, const BigInt& b) {
    return WideFloat::Quo(WideFloat::FromInt(a), WideFloat::FromInt(b));
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view name;
    WideFloat value;
    std::string_view want;
  };
  // The text has at most ten significant digits. 12345678905 is 1.234567890|5, where the even 0
  // stays and is then dropped as a trailing zero; 12345678915 is 1.234567891|5 and goes up to 2.
  // The notation is chosen after rounding: 9999999999.5 carries to 10^10 and so takes the exponent
  // form.
  const Case cases[] = {
      {"2^-192", quo(1, Pow2(192)), "1.593091911e-58"},
      {"2000", WideFloat::FromDouble(2000), "2000"},
      {"1", WideFloat::FromInt(1), "1"},
      {"0", WideFloat::FromInt(0), "0"},
      {"-0", WideFloat::FromDouble(-0.0), "0"},
      {"small plain", WideFloat::FromDouble(0.0005964315224), "0.0005964315224"},
      {"negative", WideFloat::FromDouble(-12.5), "-12.5"},
      {"negative exponent form", quo(-1, Pow2(192)), "-1.593091911e-58"},
      {"10 integer digits", WideFloat::FromInt(9999999999), "9999999999"},
      {"10^10 switches to exponent form", WideFloat::FromInt(10000000000), "1e+10"},
      {"2^64", WideFloat::FromInt(Pow2(64)), "1.844674407e+19"},
      {"10^-4 stays plain", WideFloat::FromDouble(0.0001), "0.0001"},
      {"below 10^-4 switches", WideFloat::FromDouble(0.00009), "9e-05"},
      {"three exponent digits", WideFloat::FromInt(Pow2(400)), "2.582249878e+120"},
      {"tie rounds to even digit (down)", WideFloat::FromInt(12345678905), "1.23456789e+10"},
      {"tie rounds to even digit (up)", WideFloat::FromInt(12345678915), "1.234567892e+10"},
      {"carry into a new digit", WideFloat::FromInt(99999999995), "1e+11"},
      {"carry across the switch", quo(19999999999, 2), "1e+10"},
      {"fraction tie down", WideFloat::FromDouble(1234567.8125), "1234567.812"},
      {"fraction tie up", WideFloat::FromDouble(1234567.6875), "1234567.688"},
      {"trailing zeros dropped", WideFloat::FromDouble(1.5), "1.5"},
      {"integer trailing zeros kept", WideFloat::FromInt(1000), "1000"},
      {"nan", WideFloat::Sqrt(WideFloat::FromInt(-1)), "nan"},
      {"inf", WideFloat::FromDouble(inf), "inf"},
      {"-inf", WideFloat::FromDouble(-inf), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.Text10(), c.want);
  }
}

// glibc's "%.10g" is exact and rounds ties to even: an independent reference for doubles.
TEST(WideFloatTest, Text10MatchesPrintfOnDoubles) {
  testing_support::SeededRng rng(7);
  std::uniform_int_distribution<int> exponent(0, 1074 + 1023);  // unsigned-safe, shifted below
  for (int i = 0; i < 20000; ++i) {
    double d =
        std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(rng), exponent(rng) - 1074);
    // For very large d the product overflows and leaves infinity, which both sides write as "inf".
    // Very small d becomes zero and is skipped below.
    if (i % 3 == 0) d = std::round(d * 1e6) / 1e6;  // short decimals, near ties
    if (i % 2 == 0) d = -d;
    if (d == 0.0) continue;  // printf writes -0 as "-0", Text10 as "0"
    char want[64];
    (void)std::snprintf(want, sizeof want, "%.10g", d);
    SCOPED_TRACE(want);
    ASSERT_EQ(WideFloat::FromDouble(d).Text10(), want);
  }
}

TEST(WideFloatTest, HexTextIsExactAndReadsBack) {
  struct Case {
    std::string_view name;
    WideFloat value;
    std::string_view want;
  };
  // The sign of zero survives here, whereas Text10 writes -0 as "0". In 2000 = 1.953125 * 2^10 the
  // fraction 0.953125 is 244/256, hence f4; the exponent after p is a decimal power of two.
  const Case cases[] = {
      {"2000", WideFloat::FromInt(2000), "0x1.f4p+10"},
      {"0", WideFloat::FromInt(0), "0x0p+0"},
      {"-1.5", WideFloat::FromDouble(-1.5), "-0x1.8p+0"},
      {"-0", WideFloat::FromDouble(-0.0), "-0x0p+0"},
      {"0.1", WideFloat::FromDouble(0.1), "0x1.999999999999ap-4"},
      {"2^-192", WideFloat::Quo(WideFloat::FromInt(1), WideFloat::FromInt(Pow2(192))), "0x1p-192"},
      {"2^64+1", WideFloat::FromInt(Pow2(64) + 1), "0x1.0000000000000001p+64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.HexText(), c.want);
  }

  testing_support::SeededRng rng(99);
  for (int i = 0; i < 500; ++i) {
    // The integer below has up to 448 bits, more than the largest precision drawn, so rounding
    // usually fills the mantissa.
    const auto prec = std::uniform_int_distribution<long>(2, 400)(rng);
    BigInt n = FromUint64(rng());
    for (int k = 0; k < 6; ++k) n = (n << 64) + FromUint64(rng());
    // Dividing by 2^i moves the exponent without changing the mantissa. The quotient takes the
    // wider operand's precision, at least 64 bits from the divisor, so reading back must use
    // x.Precision() rather than prec.
    const WideFloat x = WideFloat::Quo(WideFloat::FromIntAtPrecision(i % 2 == 0 ? n : -n, prec),
                                       WideFloat::FromInt(Pow2(static_cast<unsigned long>(i))));
    const std::string text = x.HexText();
    SCOPED_TRACE(text);
    const auto back = WideFloat::FromHexText(text, x.Precision());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Precision(), x.Precision());
    EXPECT_TRUE(mpfr_equal_p(back->get(), x.get()));
  }
  // Fewer bits than the text holds: rounded to nearest, ties to even (0x1.8p+1 = 3 -> 4).
  const auto rounded = WideFloat::FromHexText("0x1.8p+1", 1);
  ASSERT_TRUE(rounded.has_value());
  EXPECT_EQ(rounded->ToBigInt(), 4);
  const auto nan = WideFloat::FromHexText("nan", 64);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(nan->IsNaN());
  const auto negInf = WideFloat::FromHexText("-inf", 64);
  ASSERT_TRUE(negInf.has_value());
  EXPECT_EQ(negInf->ToDouble(), -std::numeric_limits<double>::infinity());
}

TEST(WideFloatTest, FromHexTextRejectsOtherText) {
  // The reader wants the form HexText writes: lowercase, a signed exponent, digits after a point,
  // and nothing before or after. "0x1p1" fails for its missing exponent sign, "0x1.p+0" for the
  // empty fraction.
  const std::string_view rejected[] = {
      "",        " 0x1p+0", "0x1p+0 ",  "0x1",      "1p+0",    "0x1.p+0", "0x.8p+0",
      "0xg1p+0", "0x1p",    "0x1p+",    "0x1p1",    "+0x1p+0", "0X1p+0",  "0x1P+0",
      "1.5",     "NaN",     "infinity", "--0x1p+0", "0x1p+0x", "nan ",    "@nan@",
  };
  for (const std::string_view text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(WideFloat::FromHexText(std::string(text), 64).has_value());
  }
  // The explicit length 11 keeps the NUL and the four characters after it. A reader that stopped
  // at the NUL would see the valid text "0x1p+0" and accept it.
  const std::string withNul("0x1p+0\0junk", 11);
  EXPECT_FALSE(WideFloat::FromHexText(withNul, 64).has_value());
}

}  // namespace
}  // namespace arbmath::platform
