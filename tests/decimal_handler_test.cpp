/*
 * Pins down, case by case, how token amounts are built, read from text, written as text, rescaled,
 * combined and compared. Most tests are tables: each row holds inputs and either the expected
 * digits or the exact error message, so the wording of errors and the order of checks are part of
 * what is tested. Two helpers turn digit strings into integers and amounts, and results are
 * compared as decimal text because many values exceed 64 bits. One test checks rounding against
 * exact rationals, and the last ones check that copies, moves and shared integers stay independent
 * of their source.
 */
#include "pkg/math/decimal_handler.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tests/seeded_rng.hpp"

namespace arbmath::math {
namespace {

using platform::ToString;

// Dereferences the parse result without testing it, so the text must be a well-formed integer;
// cases with malformed text go through the converter instead.
BigInt Big(std::string_view text) {
  return *platform::ParseBigInt(text);
}

// Precondition: the value lies within ±10^60, decimals is at most 18 and the symbol is not empty,
// because the result is dereferenced unchecked. Cases that expect a refusal call the maker
// directly.
UniversalDecimal Amount(std::string_view value, std::uint8_t decimals, std::string_view symbol) {
  return *NewUniversalDecimal(Big(value), decimals, symbol);
}

// The messages of a wrapped error chain, outermost first.
std::vector<std::string> Chain(const Error& error) {
  std::vector<std::string> messages;
  // Each Unwrap steps one cause inward and a null pointer ends the walk, so an error without a
  // cause gives a single message.
  for (const Error* e = &error; e != nullptr; e = e->Unwrap()) messages.push_back(e->Message());
  return messages;
}

// 10^60 is the largest magnitude an amount accepts, and the next constant, 10^60 + 1, is the
// smallest one refused. Together they show that the bound is inclusive, and the table below
// repeats both with a minus sign.
const std::string kTenTo60 = "1" + std::string(60, '0');
const std::string kTenTo60Plus1 = "1" + std::string(59, '0') + "1";

TEST(NewUniversalDecimalTest, BoundsAndOrderOfChecks) {
  struct Case {
    std::string value;  // empty: absent
    std::uint8_t decimals;
    std::string_view symbol;
    std::string want;  // value digits, or the error
    bool ok;
  };
  // Rows that break two rules at once fix the order of the checks. 19 decimals with an empty
  // symbol reports the decimals, and 10^60 + 1 with an empty symbol reports the symbol, so the
  // order is decimals, symbol, value.
  const Case cases[] = {
      {kTenTo60, 18, "ETH", kTenTo60, true},
      {"-" + kTenTo60, 18, "ETH", "-" + kTenTo60, true},
      {kTenTo60Plus1, 18, "ETH",
       "value " + kTenTo60Plus1 + " exceeds maximum safe value for token ETH", false},
      {"-" + kTenTo60Plus1, 18, "ETH",
       "value -" + kTenTo60Plus1 + " exceeds maximum safe value for token ETH", false},
      {"1", 18, "ETH", "1", true},
      {"1", 19, "ETH", "decimal places cannot exceed 18, got 19 for token ETH", false},
      {"1", 19, "", "decimal places cannot exceed 18, got 19 for token ", false},
      {"1", 18, "", "symbol cannot be empty", false},
      {kTenTo60Plus1, 18, "", "symbol cannot be empty", false},
      {"", 6, "USDC", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + "/" + std::to_string(c.decimals) + "/" + std::string(c.symbol));
    const BigInt value = c.value.empty() ? BigInt(0) : Big(c.value);
    // The shared and the inline maker check alike; the inline one takes zero for absent.
    for (const bool inlineValue : {false, true}) {
      // The shared maker takes a pointer and gets null for an absent value, while the inline maker
      // takes a reference and gets the zero prepared above. Both must then yield the same digits
      // "0".
      const auto got = inlineValue ? NewInlineUniversalDecimal(value, c.decimals, c.symbol)
                                   : NewUniversalDecimal(c.value.empty() ? nullptr : &value,
                                                         c.decimals, c.symbol);
      if (c.ok) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(ToString(got->Value()), c.want);
        EXPECT_EQ(ToString(*got->ValuePtr()), c.want);
        EXPECT_EQ(got->Decimals(), c.decimals);
        EXPECT_EQ(got->Symbol(), c.symbol);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), c.want);
      }
    }
  }
}

// The source integer changes from 5 to 7 after the amount is made. An amount that held a reference
// to the caller's integer would read 7 here.
TEST(NewUniversalDecimalTest, KeepsAPrivateCopy) {
  BigInt value = 5;
  const auto amount = NewUniversalDecimal(value, 0, "X");
  value = 7;
  EXPECT_EQ(amount->Value(), 5);
}

struct ReadCase {
  std::string text;
  std::uint8_t decimals;
  std::string want;  // value digits, or the error message
  bool ok;
};

// An ASSERT failure returns from this helper, so the first row with the wrong outcome ends the
// table, while a wrong value or message is recorded and the loop goes on. The symbol is fixed to
// TKN, which is why the expected messages name it.
void ExpectReads(const std::vector<ReadCase>& cases) {
  DecimalConverter dc;
  for (const ReadCase& c : cases) {
    // std::to_string prints the 8-bit count as a number; streaming it directly would print a
    // character.
    SCOPED_TRACE("\"" + c.text + "\" with " + std::to_string(c.decimals) + " decimals");
    const auto got = dc.FromString(c.text, c.decimals, "TKN");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ToString(got->Value()), c.want);
    } else {
      ASSERT_FALSE(got) << ToString(got->Value());
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(FromStringTest, WholeTokensOrBaseUnits) {
  const std::string e18(18, '0');
  // The rows fit one rule, applied to the integer read as a signed 64-bit number. Below 1000 it
  // counts whole tokens and is multiplied by 10^decimals, above 1000 it is kept as base units, and
  // at exactly 1000 it is scaled when the text is shorter than the decimals count. So "1000" has 4
  // characters and is scaled at 18 decimals but kept at 4, and "1001" is kept at 18.
  ExpectReads({
      {"5", 18, "5" + e18, true},
      {"999", 18, "999" + e18, true},
      {"1000", 18, "1000" + e18, true},  // exactly 1000 with a short text: whole tokens
      {"1001", 18, "1001", true},
      {"1" + e18, 18, "1" + e18, true},    // 19 characters: base units
      {"-5000", 18, "-5000" + e18, true},  // negative: whole tokens
      {"1000000", 6, "1000000", true},     // 7 characters >= 6 decimals: base units (one token)
      {"1000", 4, "1000", true},           // 4 characters >= 4 decimals: base units
      {"1000", 0, "1000", true},
      {"0", 18, "0", true},
      {"", 18, "0", true},
      {"0000", 18, "0", true},
      {"+7", 2, "700", true},
      // 2^64 reads as 0 in 64 bits, so it counts whole tokens.
      {"18446744073709551616", 18, "18446744073709551616" + e18, true},
      // 2^63 reads as the most negative int64: whole tokens too.
      {"9223372036854775808", 18, "9223372036854775808" + e18, true},
  });
}

TEST(FromStringTest, TrimsWhiteSpaceAndRejectsOtherForms) {
  // Trimming comes before parsing and the message quotes the trimmed text, hence the two blanks
  // after the colon for a text of blanks. Such a text is an error, although the empty text in the
  // test above reads as 0. The row with an embedded NUL gives its length of 3, since a plain
  // literal would end at the NUL, and splits the literal so that the 2 is not taken into the octal
  // escape.
  ExpectReads({
      {" 42 ", 18, "42000000000000000000", true},
      {"\u00A042\t", 0, "42", true},
      {"   ", 18, "invalid number format:  for token TKN", false},
      {"0x10", 18, "invalid number format: 0x10 for token TKN", false},
      {"1e5", 18, "invalid number format: 1e5 for token TKN", false},
      {"1_000_000", 18, "invalid number format: 1_000_000 for token TKN", false},
      {"4 2", 18, "invalid number format: 4 2 for token TKN", false},
      {"--1", 18, "invalid number format: --1 for token TKN", false},
      {"+", 18, "invalid number format: + for token TKN", false},
      {std::string("1\0"
                   "2",
                   3),
       18,
       "invalid number format: " +
           std::string("1\0"
                       "2",
                       3) +
           " for token TKN",
       false},
      {"\xff\xfe", 18, "invalid number format: \xff\xfe for token TKN", false},
      // Malformed text is reported before a bad decimals count.
      {"abc", 19, "invalid number format: abc for token TKN", false},
      {"5", 19, "decimal places cannot exceed 18, got 19 for token TKN", false},
  });
}

TEST(FromStringTest, DecimalTexts) {
  const std::string e17(17, '0');
  // The integer part is scaled by 10^decimals, the fraction is filled with zeros on the right up
  // to the decimals count, and the two are added. The fraction is added even when the integer part
  // is negative: "-1.5" at 6 decimals is -1000000 + 500000 = -500000. In "-0.5" the integer part
  // is just 0, so the result is +500000. Digits in the fraction are counted even if they are
  // zeros, so "1.0" is refused at 0 decimals.
  ExpectReads({
      {"1.5", 18, "15" + e17, true},
      {".5", 18, "5" + e17, true},
      {"1.", 18, "1" + std::string(18, '0'), true},
      {"." + std::string(17, '0') + "1", 18, "1", true},
      {"0.0", 18, "0", true},
      {"1.2.3", 18, "invalid decimal format: 1.2.3 for token TKN", false},
      {".", 18, "0", true},
      {"1.0", 0, "decimal part 0 has 1 digits, but token TKN only supports 0 decimals", false},
      {"-1.5", 6, "-500000", true},  // -1 + 0.5: the form ToHumanReadable writes
      {"-0.5", 6, "500000", true},
      {"x.5", 6, "invalid integer part: x for token TKN", false},
      {"-.5", 6, "invalid integer part: - for token TKN", false},
      {"1.5x", 6, "invalid decimal part: 5x for token TKN", false},
      {"1. 5", 6, "invalid decimal part:  5 for token TKN", false},
      // A sign in the fraction would silently subtract; it is rejected.
      {"1.-5", 6, "invalid decimal part: -5 for token TKN", false},
      {"1.+5", 6, "invalid decimal part: +5 for token TKN", false},
      {"1.5", 19, "decimal places cannot exceed 18, got 19 for token TKN", false},
      {"1.55", 1, "decimal part 55 has 2 digits, but token TKN only supports 1 decimals", false},
      {"1.5", 20, "decimal places cannot exceed 18, got 20 for token TKN", false},
  });
}

TEST(FromStringTest, MillionDigitsGiveTheBoundError) {
  DecimalConverter dc;
  const std::string digits(1000000, '9');
  // Compared without printing: a failure message a megabyte long helps nobody.
  const auto got = dc.FromString(digits, 18, "ETH");
  ASSERT_FALSE(got);
  // Whether it counts whole tokens follows from its low 64 bits, like any integer text.
  const bool wholeTokens = platform::Low64Signed(Big(digits)) < 1000;
  const std::string value = wholeTokens ? digits + std::string(18, '0') : digits;
  EXPECT_TRUE(got.error().Message() ==
              "value " + value + " exceeds maximum safe value for token ETH");
  // Here the length of the fraction decides: a million digits do not fit 18 decimals, so the digit
  // count is reported and no bound error appears.
  const auto fraction = dc.FromString("1." + digits, 18, "ETH");
  ASSERT_FALSE(fraction);
  EXPECT_TRUE(fraction.error().Message() ==
              "decimal part " + digits +
                  " has 1000000 digits, but token ETH only supports 18 decimals");
}

TEST(ToHumanReadableTest, WritesFloorAndFraction) {
  struct Case {
    std::string value;
    std::uint8_t decimals;
    std::string want;
  };
  const std::string e17(17, '0');
  // The rows fit three steps. An exact multiple of 10^decimals is written as the quotient.
  // Otherwise, a text at least as long as the decimals count is written unchanged, with a minus
  // sign counted as a character. Anything shorter becomes floor and fraction without trailing
  // zeros. For -5 at 6 decimals the floor is -1 and the remainder 999995, which gives "-1.999995".
  const Case cases[] = {
      {"1" + std::string(18, '0'), 18, "1"},
      {"1" + std::string(21, '0'), 18, "1000"},
      {"-2" + std::string(18, '0'), 18, "-2"},
      {"5" + std::string(16, '0'), 18, "0.05"},
      {"1", 18, "0." + e17 + "1"},
      {"15" + e17, 18, "15" + e17},  // 18 characters: plain base units
      {"5" + e17, 18, "5" + e17},
      {"-5", 6, "-1.999995"},
      {"1234", 0, "1234"},
      {"0", 0, "0"},
      {"0", 18, "0"},
      {"150", 2, "150"},
      {"-150", 3, "-150"},  // 4 characters with the sign
      {"-5", 3, "-1.995"},
  };
  DecimalConverter dc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dc.ToHumanReadable(Amount(c.value, c.decimals, "T")), c.want);
  }
}

TEST(ToHumanReadableTest, StringAndReadingBack) {
  EXPECT_EQ(Amount("1000000000000000000", 18, "ETH").String(), "1 ETH");
  EXPECT_EQ(Amount("50000000000000000", 18, "ETH").String(), "0.05 ETH");

  struct Case {
    std::string value;
    std::uint8_t decimals;
    std::string back;
  };
  // Writing and reading are not exact inverses. "-1.999995" reads back as -1000000 + 999995 = -5,
  // but 150 at 2 decimals is written as the plain base units "150", and the reader takes a number
  // below 1000 for whole tokens and returns 15000.
  const Case cases[] = {
      {"1000000000000000000", 18, "1000000000000000000"},
      {"1000000", 6, "1000000"},
      {"100000000", 8, "100000000"},
      {"1000000000000000000000", 18, "1000000000000000000000"},
      {"-5", 6, "-5"},
      {"150", 2, "15000"},  // written "150", read back as whole tokens
  };
  DecimalConverter dc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const UniversalDecimal amount = Amount(c.value, c.decimals, "T");
    const auto back = dc.FromString(dc.ToHumanReadable(amount), c.decimals, "T");
    ASSERT_TRUE(back);
    EXPECT_EQ(ToString(back->Value()), c.back);
  }
}

TEST(ConvertToTest, RoundsHalvesTowardPositiveInfinity) {
  struct Case {
    std::string value;
    std::uint8_t from;
    std::uint8_t to;
    std::string want;
  };
  // Going from 3 to 1 decimals divides by 100. 150 is 1.5 and becomes 2, while -150 is -1.5 and
  // becomes -1, so a half always moves up instead of away from zero. -160 is -1.6, no half, and
  // goes to the nearer -2. Going from 6 to 18 multiplies by 10^12 and needs no rounding.
  const Case cases[] = {
      {"150", 3, 1, "2"},
      {"250", 3, 1, "3"},
      {"149", 3, 1, "1"},
      {"-150", 3, 1, "-1"},
      {"-250", 3, 1, "-2"},
      {"-160", 3, 1, "-2"},
      {"1", 6, 18, "1000000000000"},
      {"42", 6, 6, "42"},
  };
  DecimalConverter dc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = dc.ConvertTo(Amount(c.value, c.from, "A"), c.to, "B");
    ASSERT_TRUE(got);
    EXPECT_EQ(ToString(got->Value()), c.want);
    EXPECT_EQ(got->Decimals(), c.to);
    EXPECT_EQ(got->Symbol(), "B");
  }
  const auto tooMany = dc.ConvertTo(Amount("1", 0, "A"), 19, "B");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Message(), "decimal places cannot exceed 18, got 19 for token B");
  const auto noSymbol = dc.ConvertTo(Amount("1", 0, "A"), 2, "");
  ASSERT_FALSE(noSymbol);
  EXPECT_EQ(noSymbol.error().Message(), "symbol cannot be empty");
}

// The rounded rescale against exact rationals: round(x / 10^k) with halves going up is
// floor(x / 10^k + 1/2).
TEST(ConvertToTest, MatchesRationalReference) {
  // The fixed seed gives the same 2000 triples on each run, so a reported mismatch can be
  // reproduced.
  testing_support::SeededRng rng(20261215);
  DecimalConverter dc;
  for (int i = 0; i < 2000; ++i) {
    const auto raw = static_cast<std::int64_t>(rng());
    const auto from = static_cast<std::uint8_t>(rng() % 19);
    // Drawing from 0 to from keeps the target no finer than the source, so each round divides by
    // 10^0 up to 10^18 and the power's exponent is never negative.
    const auto to = static_cast<std::uint8_t>(rng() % (from + 1));
    const BigInt value = platform::FromInt64(raw);
    const mpq_class exact(value, BigInt(platform::Pow10(from - to)));
    const mpq_class shifted = exact + mpq_class(1, 2);
    BigInt want;
    // The quotient must be rounded toward negative infinity. For -16 over 10 the shifted value is
    // -1.1, whose floor is the correct -2; truncation would give -1.
    mpz_fdiv_q(want.get_mpz_t(), shifted.get_num_mpz_t(), shifted.get_den_mpz_t());
    const auto got = dc.ConvertTo(*NewUniversalDecimal(value, from, "A"), to, "A");
    ASSERT_TRUE(got);
    // The decimals are widened to int for the message, because an 8-bit value would be streamed as
    // a character.
    ASSERT_EQ(got->Value(), want) << raw << " from " << int{from} << " to " << int{to};
  }
}

TEST(ArithmeticTest, MultiplyRescalesAndBounds) {
  const std::string tenTo30 = "1" + std::string(30, '0');
  struct Case {
    std::string a;
    std::uint8_t aDecimals;
    std::string b;
    std::uint8_t bDecimals;
    std::uint8_t resultDecimals;
    std::string want;  // digits or error
    bool ok;
  };
  // The raw product carries the decimals of both operands and is then rescaled: 3 × 20 with 0 + 9
  // decimals is 60, and reaching 18 decimals multiplies by 10^9. Two limits apply. An operand
  // above 10^30 is refused on either side, but that test is signed, so -10^40 passes. The result
  // is then held to 10^60, which is why -10^40 × -10^21 = 10^61 fails under the result's symbol R.
  const Case cases[] = {
      {"1", 18, "500000000000000000", 18, 18, "1", true},   // exact half rounds up
      {"-1", 18, "500000000000000000", 18, 18, "0", true},  // -0.5 rounds up to 0
      {"-3", 18, "500000000000000000", 18, 18, "-1", true},
      {"3", 0, "20", 9, 18, "60000000000", true},  // gas × price in GWEI into ETH
      {tenTo30, 0, "1", 0, 0, tenTo30, true},
      {"1" + std::string(29, '0') + "1", 0, "1", 0, 0,
       "values too large for safe multiplication: A * B", false},
      {"1", 0, "1" + std::string(29, '0') + "1", 0, 0,
       "values too large for safe multiplication: A * B", false},
      {"-1" + std::string(40, '0'), 0, "1", 0, 0, "-1" + std::string(40, '0'), true},
      {"-1" + std::string(40, '0'), 0, "-1" + std::string(21, '0'), 0, 0,
       "value 1" + std::string(61, '0') + " exceeds maximum safe value for token R", false},
  };
  DecimalConverter dc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " * " + c.b);
    const auto got = dc.Multiply(Amount(c.a, c.aDecimals, "A"), Amount(c.b, c.bDecimals, "B"),
                                 c.resultDecimals, "R");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ToString(got->Value()), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(ArithmeticTest, MultiplyBeyondEighteenDecimalsCachesThePower) {
  DecimalConverter dc;
  const UniversalDecimal a = Amount("1500000000000000000", 18, "A");  // 1.5
  const UniversalDecimal b = Amount("2500000000000000000", 18, "B");  // 2.5
  // The exact product is 3.75 × 10^36 with 36 decimals, so the division is by 10^36, twice the
  // exponent that a single amount's decimals can need. 3.75 rounds to 4.
  const auto product = dc.Multiply(a, b, 0, "R");                     // 3.75 drops 36 places
  ASSERT_TRUE(product);
  EXPECT_EQ(product->Value(), 4);
  // The power 10^36 comes from the shared table; a second product gives the same.
  EXPECT_EQ(dc.Multiply(a, b, 0, "R")->Value(), 4);
}

TEST(ArithmeticTest, AddAndSubtract) {
  const std::string e18(18, '0');
  const std::string tenTo59 = "1" + std::string(59, '0');
  DecimalConverter dc;
  const auto sum = dc.Add(Amount("1" + e18, 18, "ETH"), Amount("2" + e18, 18, "ETH"));
  EXPECT_EQ(ToString(sum->Value()), "3" + e18);
  EXPECT_EQ(sum->Symbol(), "ETH");
  // Equal symbols are kept once and different ones are joined with the operator. The comparison is
  // case-sensitive, so ETH and eth count as different.
  EXPECT_EQ(dc.Add(Amount("1", 18, "ETH"), Amount("2", 18, "USDC"))->Symbol(), "ETH+USDC");
  EXPECT_EQ(dc.Add(Amount("1", 18, "ETH"), Amount("2", 18, "eth"))->Symbol(), "ETH+eth");
  const auto difference = dc.Subtract(Amount("2" + e18, 18, "ETH"), Amount("1" + e18, 18, "ETH"));
  EXPECT_EQ(ToString(difference->Value()), "1" + e18);
  EXPECT_EQ(dc.Subtract(Amount("1", 18, "ETH"), Amount("2", 18, "USDC"))->Symbol(), "ETH-USDC");
  // 10^59 is the largest operand Add accepts, and the error table below shows 10^59 + 1 being
  // refused.
  EXPECT_EQ(ToString(dc.Add(Amount(tenTo59, 0, "A"), Amount(tenTo59, 0, "A"))->Value()),
            "2" + std::string(59, '0'));
  // The operand bound is signed: a large negative operand passes it.
  EXPECT_TRUE(dc.Add(Amount("-" + tenTo59 + "0", 0, "A"), Amount("1", 0, "A")));

  struct Case {
    Result<UniversalDecimal> got;
    std::string want;
  };
  // The calls run while the array is built, and each row keeps its result for the loop below. Add
  // refuses 10^59 + 1 although the sum would fit within 10^60. Subtract lets 10^60 through as an
  // operand and fails on the difference, 10^60 - (-10^60) = 2 × 10^60.
  const Case errors[] = {
      {dc.Add(Amount("1", 18, "ETH"), Amount("1", 6, "USDC")),
       "cannot add tokens with different decimals: ETH(18) + USDC(6)"},
      // Different decimals are reported before a too large operand.
      {dc.Add(Amount(tenTo59 + "0", 18, "ETH"), Amount("1", 6, "USDC")),
       "cannot add tokens with different decimals: ETH(18) + USDC(6)"},
      {dc.Add(Amount("1" + std::string(58, '0') + "1", 0, "A"), Amount("1", 0, "B")),
       "values too large for safe addition: A + B"},
      {dc.Subtract(Amount("1", 18, "ETH"), Amount("1", 6, "USDC")),
       "cannot subtract tokens with different decimals: ETH(18) - USDC(6)"},
      {dc.Subtract(Amount(kTenTo60, 0, "A"), Amount("-" + kTenTo60, 0, "A")),
       "value 2" + std::string(60, '0') + " exceeds maximum safe value for token A"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.want);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
}

TEST(ArithmeticTest, CompareRescalesTheSecondOperand) {
  DecimalConverter dc;
  EXPECT_EQ(*dc.Compare(Amount("7", 2, "A"), Amount("7", 2, "B")), 0);
  // The second operand is rounded to the decimals of the first before comparing: 1.4 becomes 1 and
  // is equal, 1.5 becomes 2 and is larger. The order of the operands therefore matters, since with
  // 14 first the 1 would become 10 and the answer would be 1.
  EXPECT_EQ(*dc.Compare(Amount("1", 0, "A"), Amount("14", 1, "A")), 0);
  EXPECT_EQ(*dc.Compare(Amount("1", 0, "A"), Amount("15", 1, "A")), -1);
  EXPECT_EQ(*dc.Compare(Amount("100", 0, "A"), Amount("-5", 0, "A")), 1);
  EXPECT_EQ(*dc.Compare(Amount("-" + kTenTo60, 0, "A"), Amount(kTenTo60, 0, "A")), -1);
  // Rescaling 10^60 from 0 to 1 decimals breaks the bound; the failure is wrapped.
  const auto failed = dc.Compare(Amount("1", 1, "A"), Amount(kTenTo60, 0, "B"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(Chain(failed.error()),
            (std::vector<std::string>{
                "cannot compare tokens with different decimals: value 1" + std::string(61, '0') +
                    " exceeds maximum safe value for token B",
                "value 1" + std::string(61, '0') + " exceeds maximum safe value for token B"}));
}

TEST(ArithmeticTest, PercentageUsesEuclideanDivision) {
  struct Case {
    std::string value;
    std::uint8_t valueDecimals;
    std::string total;
    std::uint8_t totalDecimals;
    std::string want;
  };
  // The result is value × 10^6 ÷ total, a percentage with 4 decimals: 10^16 of 10^18 gives 10000,
  // or 1.0000 percent. The division leaves a remainder that is never negative. -1000000 ÷ 3 gives
  // -333334 with remainder 2, and 1000000 ÷ -3 gives -333333 with remainder 1.
  const Case cases[] = {
      {"10000000000000000", 18, "1000000000000000000", 18, "10000"},
      {"500000000000000000", 18, "1000000000000000000", 18, "500000"},
      {"1000000000000000", 18, "1000000000000000000", 18, "1000"},
      {"-1", 0, "3", 0, "-333334"},                         // floor
      {"1", 0, "-3", 0, "-333333"},                         // ceiling for a negative total
      {"1000000", 6, "2000000000000000000", 18, "500000"},  // value scaled to 18 decimals
  };
  DecimalConverter dc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " of " + c.total);
    const auto got = dc.CalculatePercentage(Amount(c.value, c.valueDecimals, "V"),
                                            Amount(c.total, c.totalDecimals, "T"));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToString(got->Value()), c.want);
    EXPECT_EQ(got->Decimals(), 4);
    EXPECT_EQ(got->Symbol(), "PERCENT");
  }

  const auto zero = dc.CalculatePercentage(Amount("0", 0, "V"), Amount("0", 0, "T"));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "cannot calculate percentage with zero total");
  // A zero total is reported before a failed rescale.
  const auto zeroFirst = dc.CalculatePercentage(Amount(kTenTo60, 0, "V"), Amount("0", 1, "T"));
  EXPECT_EQ(zeroFirst.error().Message(), "cannot calculate percentage with zero total");
  const auto rescale = dc.CalculatePercentage(Amount(kTenTo60, 0, "V"), Amount("1", 1, "T"));
  ASSERT_FALSE(rescale);
  EXPECT_EQ(Chain(rescale.error()),
            (std::vector<std::string>{
                "error converting decimals for percentage: value 1" + std::string(61, '0') +
                    " exceeds maximum safe value for token V",
                "value 1" + std::string(61, '0') + " exceeds maximum safe value for token V"}));
}

TEST(ArithmeticTest, SignPredicatesAndImmutability) {
  DecimalConverter dc;
  const UniversalDecimal a = Amount("-3", 0, "A");
  EXPECT_TRUE(a.IsNegative());
  EXPECT_FALSE(a.IsPositive());
  EXPECT_FALSE(a.IsZero());
  EXPECT_TRUE(Amount("0", 0, "A").IsZero());
  const UniversalDecimal b = Amount("5", 0, "A");
  (void)dc.Add(a, b);
  (void)dc.Multiply(a, b, 2, "R");
  // The sum and product above are thrown away; what counts is that computing them left both
  // operands as they were.
  EXPECT_EQ(a.Value(), -3);
  EXPECT_EQ(b.Value(), 5);
}

// Amounts of both kinds, from NewUniversalDecimal (an integer shared by the copies) and from
// the converter's arithmetic (the limbs inside the amount), at the sizes where a copy that kept
// pointing at its source's limbs, or kept stale ones, would show.
TEST(UniversalDecimalCopyTest, CopiesAndMovesKeepTheirOwnValue) {
  const std::string values[] = {
      "0",
      "1",
      "-1",
      "18446744073709551616",                      // 2^64: two limbs
      "-340282366920938463463374607431768211455",  // -(2^128 - 1)
      kTenTo60,                                    // four limbs, the largest amount
      "-" + kTenTo60,
  };
  DecimalConverter dc;
  // Same decimals and symbol as the amounts under test, so subtracting it changes neither; a
  // different symbol would give a joined one. Subtract is used because Add refuses operands above
  // 10^59, which would rule out 10^60.
  const UniversalDecimal zero = Amount("0", 0, "A");
  // Differs from every tested amount in value, decimals and symbol, so anything left over from it
  // after an assignment shows up in one of the checks.
  const UniversalDecimal other = Amount("-" + std::string(59, '9'), 18, "A-SYMBOL-BEYOND-SSO");
  for (const std::string& value : values) {
    const UniversalDecimal shared = Amount(value, 0, "A");
    const auto own = dc.Subtract(shared, zero);
    ASSERT_TRUE(own) << own.error().Message();
    for (const UniversalDecimal* source : {&shared, &*own}) {
      SCOPED_TRACE(value + (source == &shared ? " (shared)" : " (own limbs)"));
      const auto expectSource = [&](const UniversalDecimal& ud) {
        EXPECT_EQ(ToString(ud.Value()), value);
        EXPECT_EQ(ud.Decimals(), 0);
        EXPECT_EQ(ud.Symbol(), "A");
        EXPECT_EQ(ud.IsNegative(), value.front() == '-');
      };

      // A copy of a copy outlives both, and overwriting its source leaves it alone.
      std::optional<UniversalDecimal> first(*source);
      UniversalDecimal copy(*first);
      *first = other;
      expectSource(copy);
      first.reset();
      expectSource(copy);

      UniversalDecimal assigned = other;
      assigned = copy;
      expectSource(assigned);
      const UniversalDecimal& alias = assigned;
      // Self-assignment, which must leave the amount whole; an assignment that cleared its target
      // before reading the source would lose the value here.
      assigned = alias;
      expectSource(assigned);

      UniversalDecimal moved(std::move(assigned));
      expectSource(moved);
      // A moved-from amount can be given a new value.
      assigned = *source;
      expectSource(assigned);
      // Move assignment goes onto an amount that already holds a value and a long symbol, unlike
      // the move construction above, so the old contents have to be replaced.
      UniversalDecimal target = other;
      target = std::move(moved);
      expectSource(target);
    }
  }
}

TEST(UniversalDecimalCopyTest, ValuePtr) {
  DecimalConverter dc;
  const UniversalDecimal shared = Amount("123456789012345678901234567890", 18, "ETH");
  const UniversalDecimal copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
  // For an amount with a shared integer, Value and ValuePtr lead to the same object, and the copy
  // below holds the same pointer instead of a second integer.
  EXPECT_EQ(shared.ValuePtr().get(), &shared.Value());
  EXPECT_EQ(copy.ValuePtr(), shared.ValuePtr());

  // A sum has no shared integer: each call gives an equal one that outlives the amount.
  std::shared_ptr<const BigInt> sumValue;
  {
    const auto sum = dc.Add(shared, copy);
    ASSERT_TRUE(sum) << sum.error().Message();
    // The pointer is taken inside the block and read after it, when the sum is gone. If it pointed
    // into the sum, the read at the end would touch a destroyed object, which is why the addresses
    // are also required to differ.
    sumValue = sum->ValuePtr();
    ASSERT_NE(sumValue, nullptr);
    EXPECT_NE(sumValue.get(), &sum->Value());
  }
  EXPECT_EQ(ToString(*sumValue), "246913578024691357802469135780");
}

// Of an amount's size (four limbs) or wider, negative or not: a copy the source no longer
// touches.
TEST(ShareIntegerTest, CopiesIntegersOfAnySize) {
  // The last two texts need more than four 64-bit limbs: 78 nines take 260 bits, and -10^200 takes
  // 665.
  for (const std::string& text : {std::string("0"), std::string("-7"), "-" + kTenTo60,
                                  std::string(78, '9'), "-1" + std::string(200, '0')}) {
    SCOPED_TRACE(text);
    BigInt value = Big(text);
    const std::shared_ptr<const BigInt> shared = ShareInteger(value);
    // Changes the source in place after sharing. -7 becomes -6, for example, while the shared
    // integer must still read -7.
    value += 1;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ToString(*shared), text);
  }
}

}  // namespace
}  // namespace arbmath::math
