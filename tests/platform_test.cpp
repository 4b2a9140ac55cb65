/*
 * Pins down the basic tools of the platform layer: errors and results, big-integer parsing,
 * division and conversion, trimming of text, and log level names. The tests do not depend on one
 * another. Several walk a table of cases under SCOPED_TRACE, so that a failure names its row.
 * Doubles are compared exactly, without a tolerance, because rounding in the last place is part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/logger/logger.hpp"
#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "internal/platform/text.hpp"

namespace arbmath::platform {
namespace {

// Wrap puts the context and ": " before the message of the wrapped error, so the outermost message
// reads from the widest context to the root cause. Unwrap steps one level inwards and returns null
// at the root, which ends the chain.
TEST(ResultTest, WrapKeepsTheChain) {
  const Error inner("cannot calculate percentage with zero total");
  const Error middle = Error::Wrap("error calculating profit percentage", inner);
  const Error outer = Error::Wrap("error calculating profits", middle);
  EXPECT_EQ(outer.Message(),
            "error calculating profits: error calculating profit percentage: cannot calculate "
            "percentage with zero total");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(outer.Unwrap(), nullptr);
  EXPECT_EQ(outer.Unwrap()->Message(), middle.Message());
  ASSERT_NE(outer.Unwrap()->Unwrap(), nullptr);
  EXPECT_EQ(outer.Unwrap()->Unwrap()->Message(), inner.Message());
  EXPECT_EQ(outer.Unwrap()->Unwrap()->Unwrap(), nullptr);
}

// A Result converts implicitly from a value or an Error. A Result<void> has no value to hold, so
// its default construction means success.
TEST(ResultTest, HoldsValueOrError) {
  const Result<int> ok = 7;
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  const Result<int> failed = Errorf("value {} too large", 7);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "value 7 too large");
  const Result<void> done;
  EXPECT_TRUE(done);
  const Result<void> notDone = Error("pool lacks reserves");
  EXPECT_EQ(notDone.error().Message(), "pool lacks reserves");
}

// The death test runs the statement in a child process and matches its error output. The cast to
// void discards the value that the call would otherwise return.
TEST(ResultDeathTest, ValueOfAnErrorTerminates) {
  const Result<int> failed = Error("boom");
  EXPECT_DEATH((void)failed.value(), "bad Result access");
}

TEST(BigIntTest, ParsesOnlyStrictDecimalText) {
  struct Case {
    std::string_view text;
    const char* want;  // nullptr: rejected
  };
  // Too long for any fixed-width type; it must come back digit for digit.
  const std::string million(1000000, '9');
  // The row with an embedded NUL passes its length of 3, since a view built from the bare literal
  // would end at the NUL and hold the valid "1". Its literal is split because "\02" would be read
  // as a single octal escape.
  const Case cases[] = {
      {"0", "0"},
      {"+42", "42"},
      {"-42", "-42"},
      {"007", "7"},
      {"-0", "0"},
      {"340282366920938463463374607431768211456", "340282366920938463463374607431768211456"},
      {"", nullptr},
      {"+", nullptr},
      {"-", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"1_000", nullptr},
      {"0x10", nullptr},
      {"1e5", nullptr},
      {"--1", nullptr},
      {"+-1", nullptr},
      {"1.0", nullptr},
      {std::string_view("1\0"
                        "2",
                        3),
       nullptr},
      {"\xd9\xa3", nullptr},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseBigInt(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(ToString(*parsed), c.want);
    }
  }
  const auto big = ParseBigInt(million);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(ToString(*big), million);
}

// The value is reduced modulo 2^64 and its low 64 bits are read as signed: 2^63 becomes INT64_MIN,
// and -(2^64 + 1) leaves -1.
TEST(BigIntTest, Low64SignedWrapsLikeTwosComplement) {
  struct Case {
    const char* value;
    std::int64_t want;
  };
  constexpr Case kCases[] = {
      {"0", 0},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MIN},
      {"18446744073709551615", -1},
      {"18446744073709551616", 0},  // 2^64
      {"-18446744073709551617", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Low64Signed(BigInt(c.value)), c.want);
  }
}

TEST(BigIntTest, DivisionAndConversion) {
  EXPECT_EQ(EuclidDiv(-1000000, 3), -333334);  // floor for a positive divisor
  EXPECT_EQ(EuclidDiv(1000000, -3), -333333);  // ceiling for a negative divisor
  EXPECT_EQ(EuclidDiv(-7, -2), 4);             // remainder 1, never negative
  EXPECT_EQ(FloorDiv(7, 2), 3);
  // 2^53 + 1 lies halfway between two doubles: nearest-even gives 2^53 (GMP truncates).
  EXPECT_EQ(ToDouble(BigInt("9007199254740993")), 9007199254740992.0);
  // 2^53 + 3 is a tie as well, between 2^53 + 2 and 2^53 + 4, and here the even neighbour is the
  // upper one. With the row above, this rules out rounding ties in one fixed direction.
  EXPECT_EQ(ToDouble(BigInt("9007199254740995")), 9007199254740996.0);
  EXPECT_EQ(BitLength(0), 0U);
  // The sign does not count: the magnitude 255 fills 8 bits.
  EXPECT_EQ(BitLength(-255), 8U);
  EXPECT_EQ(ToString(Pow10(20)), "100000000000000000000");
}

// A magnitude of one 64-bit limb takes shorter paths than a wider one: both sides of the
// boundary, either sign, read, written and converted alike.
TEST(BigIntTest, OneLimbAndWiderAgree) {
  struct Case {
    const char* text;
    double nearest;
  };
  constexpr Case kCases[] = {
      {"0", 0.0},
      {"-1", -1.0},
      {"9999999999999999999", 1e19},                     // 19 digits, the most parsed in a limb
      {"10000000000000000000", 1e19},                    // 20 digits
      {"18446744073709551615", 18446744073709551616.0},  // 2^64 - 1 rounds up to 2^64
      {"-18446744073709551615", -18446744073709551616.0},
      {"18446744073709551616", 18446744073709551616.0},        // 2^64: two limbs
      {"9223372036854776833", 9223372036854777856.0},          // 2^63 + 1025: above the tie
      {"9223372036854776832", 9223372036854775808.0},          // 2^63 + 1024: tie to even
      {"36893488147419107329", 36893488147419111424.0},        // 2^65 + 4097: MPFR rounds up
      {"-340282366920938463463374607431768211457", -0x1p128},  // -(2^128 + 1)
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseBigInt(c.text);
    ASSERT_TRUE(parsed.has_value());
    // Parsing is compared with BigInt's own reading of the text, then the printed form with the
    // text itself, so an error in ParseBigInt cannot be hidden by a matching one in ToString.
    EXPECT_EQ(*parsed, BigInt(c.text));
    EXPECT_EQ(ToString(*parsed), c.text);
    EXPECT_EQ(ToDouble(*parsed), c.nearest);
  }
  // These two stay out of the table because they do not print as they were written: the sign of
  // zero and leading zeros are dropped. The second has more digits than a limb can hold, yet its
  // value fits in one.
  EXPECT_EQ(ToString(*ParseBigInt("-0")), "0");
  EXPECT_EQ(ToString(*ParseBigInt("+000000000000000000000000042")), "42");
}

// The shared table answers up to its last exponent with one instance per power; beyond it the
// power is computed into the caller's spare, the same value Pow10 gives.
TEST(BigIntTest, SharedPowersOfTen) {
  BigInt spare;
  BigInt expected = 1;
  for (unsigned e = 0; e <= kMaxTabulatedPow10; ++e) {
    SCOPED_TRACE(e);
    const BigInt& power = Pow10Ref(e, spare);
    EXPECT_EQ(power, expected);
    // A tabulated power must not come from the spare; the next check asks again and expects the
    // same address.
    EXPECT_NE(&power, &spare);
    EXPECT_EQ(&Pow10Ref(e, spare), &power);
    expected *= 10;
  }
  // The text has 77 zeros, which fixes the last tabulated exponent at 77.
  EXPECT_EQ(ToString(Pow10Ref(kMaxTabulatedPow10, spare)), "1" + std::string(77, '0'));
  for (const unsigned e : {kMaxTabulatedPow10 + 1, 100U, 255U}) {
    SCOPED_TRACE(e);
    // A fresh spare in each round, so the value found in it must have been written by this call.
    BigInt other;
    EXPECT_EQ(&Pow10Ref(e, other), &other);
    EXPECT_EQ(other, Pow10(e));
  }
}

// Trimming works on whole UTF-8 sequences at both ends and leaves inner space alone; text made
// only of space becomes empty. The lone byte C2 begins the encodings of U+00A0 and U+0085 but is
// neither without its second byte, so it stays.
TEST(TextTest, TrimsAsciiAndUnicodeSpace) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {" 42 ", "42"},
      {"\t\n\v\f\r42\r\n", "42"},
      {"\u00A042\u3000", "42"},
      {"\u2009\u202F\u0085", ""},
      {"   ", ""},
      {"4 2", "4 2"},
      {"\xC2", "\xC2"},          // a truncated sequence is not space
      {"\u200B42", "\u200B42"},  // zero-width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimSpace(c.text), c.want);
  }
}

TEST(LoggerTest, LevelNames) {
  using logger::LogLevel;
  EXPECT_EQ(logger::LogLevelName(LogLevel::kDebug), "DEBUG");
  EXPECT_EQ(logger::LogLevelName(LogLevel::kInfo), "INFO");
  EXPECT_EQ(logger::LogLevelName(LogLevel::kWarn), "WARN");
  EXPECT_EQ(logger::LogLevelName(LogLevel::kError), "ERROR");
  EXPECT_EQ(logger::LogLevelName(LogLevel::kOpportunity), "OPPORTUNITY");
  // A number outside the named levels still gets a printable name.
  EXPECT_EQ(logger::LogLevelName(static_cast<LogLevel>(9)), "UNKNOWN");
}

}  // namespace
}  // namespace arbmath::platform
