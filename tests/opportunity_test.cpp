/*
 * Checks that an arbitrage record and its decimal amounts pass through JSON, as a value and as
 * text, without losing a bit, and that malformed input comes back as an error result with an exact
 * message. FullRecord supplies the sample: the round trip compares it whole, the form test pins
 * how its fields are spelled, and the malformed cases replace one member of its text at a time.
 * The equality test matters to the others, since the round trips rely on the record's own
 * comparison to notice a loss.
 */
#include "pkg/types/opportunity.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace arbmath::types {
namespace {

using nlohmann::json;

// The parse result is dereferenced unchecked, so digits must be a valid decimal integer. Each call
// allocates a new object, so two records built through here never share their integers.
std::shared_ptr<const BigInt> Int(std::string_view digits) {
  return std::make_shared<const BigInt>(*platform::ParseBigInt(digits));
}

// Comparing whole sets of names catches an extra key as well as a missing one, whatever order the
// object holds them in.
std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// A record with every field set to something that a careless form would lose: negative and
// huge integers, an absent one, NaN with a payload, -0, infinity, sub-second times.
ArbitrageOpportunity FullRecord() {
  ArbitrageOpportunity o;
  o.ID = "opp-1";
  o.Path = {"0xpool", "0xother"};
  o.Pools = {"0xpool", "0xother"};
  o.AmountIn = Int("1000000000000000");
  o.Profit = Int("0");
  // Minus 10^23 lies outside the signed 64-bit range, so it survives only if it travels as text
  // and a big integer.
  o.NetProfit = Int("-100000000000000000000000");
  o.GasEstimate = Int("1000000000000000000000000000000000000000000000000000000000000");
  // Absent here while Profit above is zero, so one trip shows that the two stay distinct.
  o.GasCost = nullptr;
  o.EstimatedProfit = Int("0");
  o.RequiredAmount = Int("1000000000000000");
  o.ROI = -10000000000.0;
  o.Protocol = "multi";
  o.ExecutionTime = 1000;
  // Needs all 17 significant digits: rounded to 16 it would read back as 0.2, which is another
  // double.
  o.Confidence = 0.19999999999999998;
  o.PriceImpact = -0.0;
  o.MaxSlippage = std::numeric_limits<double>::infinity();
  o.TokenIn = ParseAddress("0xdac17f958d2ee523a2206206994597c13d831ec7");
  // ParseAddress takes short text and pads it on the left to 20 bytes, while the JSON reader
  // demands all 40 digits.
  o.TokenOut = ParseAddress("0x1");
  o.Timestamp = 1700000000;
  // About 1.7 * 10^18 is above 2^53, so a detour through a double would lose the last digits, and
  // coarser clock units would drop the final 789 nanoseconds.
  o.DetectedAt = ArbitrageOpportunity::Time(std::chrono::nanoseconds(1700000000123456789));
  o.ExpiresAt = o.DetectedAt + std::chrono::seconds(300);
  // The magnitude of this value does not fit in a signed 64-bit integer, so reading the digits
  // first and negating afterwards would overflow.
  o.Urgency = std::numeric_limits<std::int64_t>::min();
  o.Risk = std::bit_cast<double>(std::uint64_t{0xfff8000000000123});  // a negative NaN
  o.Profitable = true;
  // The entries are positional. The fourth comes out as net_profit and the sixth as
  // profit_percentage, so reordering the struct's members would shift these values.
  o.Quantities = OpportunityQuantities{{"1000000000000000", 18, "TOKEN0"},
                                       {"1000000000000000", 18, "TOKEN0"},
                                       {"0", 18, "ETH"},
                                       {"-100000000000000000000000", 18, "ETH"},
                                       {"100000000000000000000000", 18, "ETH"},
                                       {"-100000000000000", 4, "PERCENT"},
                                       {"0", 4, "COMPOUND-ONE"}};
  return o;
}

TEST(OpportunityJsonTest, DecimalAmountAndQuantitiesUseExactlyTheirKeys) {
  const DecimalAmount amount{"-7", 18, "ETH"};
  const json j = ToJson(amount);
  EXPECT_EQ(Keys(j), (std::set<std::string>{"value", "decimals", "symbol"}));
  // The library's default object keeps its keys sorted, hence decimals, symbol, value. The
  // decimals are a JSON number, while the value stays text.
  EXPECT_EQ(j.dump(), R"({"decimals":18,"symbol":"ETH","value":"-7"})");

  const json q = ToJson(*FullRecord().Quantities);
  EXPECT_EQ(Keys(q), (std::set<std::string>{"amount_in", "amount_out", "gross_profit", "net_profit",
                                            "gas_cost", "profit_percentage", "price_impact"}));
  EXPECT_EQ(q["profit_percentage"]["value"], "-100000000000000");
  EXPECT_EQ(q["net_profit"]["value"], "-100000000000000000000000");
}

TEST(OpportunityJsonTest, RecordReadsBackEqualThroughValueAndText) {
  const ArbitrageOpportunity original = FullRecord();
  const auto fromValue = ArbitrageOpportunityFromJson(ToJson(original));
  ASSERT_TRUE(fromValue) << fromValue.error().Message();
  // Risk is a NaN, which is unequal to itself under the built-in comparison, so this can pass only
  // because the record compares its doubles in another way.
  EXPECT_EQ(*fromValue, original);

  const auto text = ToJsonText(original);
  ASSERT_TRUE(text) << text.error().Message();
  const auto fromText = ArbitrageOpportunityFromJsonText(*text);
  ASSERT_TRUE(fromText) << fromText.error().Message();
  EXPECT_EQ(*fromText, original);
  // Looks at the raw bits so that sign and payload are proved without leaning on the record's
  // equality. The sign of zero below is checked apart for the same reason.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fromText->Risk), std::uint64_t{0xfff8000000000123});
  EXPECT_TRUE(std::signbit(fromText->PriceImpact));

  ArbitrageOpportunity empty;  // every reference absent, every number zero
  const auto emptyBack = ArbitrageOpportunityFromJsonText(*ToJsonText(empty));
  ASSERT_TRUE(emptyBack) << emptyBack.error().Message();
  EXPECT_EQ(*emptyBack, empty);
  EXPECT_FALSE(emptyBack->Quantities.has_value());
  EXPECT_EQ(emptyBack->NetProfit, nullptr);

  const auto amount = DecimalAmountFromJsonText(*ToJsonText(DecimalAmount{"", 19, ""}));
  ASSERT_TRUE(amount) << amount.error().Message();
  EXPECT_EQ(*amount, (DecimalAmount{"", 19, ""}));
}

TEST(OpportunityJsonTest, DocumentedFormOfTheOtherFields) {
  const json j = ToJson(FullRecord());
  EXPECT_EQ(j["net_profit"], "-100000000000000000000000");
  EXPECT_TRUE(j["gas_cost"].is_null());
  // Doubles are written as text, which leaves room for -0, inf and NaN, none of which a JSON
  // number could carry faithfully.
  EXPECT_EQ(j["roi"], "-10000000000");
  EXPECT_EQ(j["confidence"], "0.19999999999999998");
  EXPECT_EQ(j["price_impact"], "-0");
  EXPECT_EQ(j["max_slippage"], "inf");
  EXPECT_EQ(j["risk"], "nan:0xfff8000000000123");
  EXPECT_EQ(j["token_out"], "0x0000000000000000000000000000000000000001");
  // Times are plain integer nanoseconds since 1970. The 300 seconds added in FullRecord show up
  // below as 1700000000 becoming 1700000300, with the fraction unchanged.
  EXPECT_EQ(j["detected_at"], 1700000000123456789);
  EXPECT_EQ(j["expires_at"], 1700000300123456789);
  EXPECT_EQ(j["urgency"], std::numeric_limits<std::int64_t>::min());
  ArbitrageOpportunity nan;
  nan.Risk = std::numeric_limits<double>::quiet_NaN();
  // The default quiet NaN is written as the bare word; the bits are spelled out for one such as
  // 0xfff8000000000123.
  EXPECT_EQ(ToJson(nan)["risk"], "nan");
  EXPECT_TRUE(ToJson(nan)["quantities"].is_null());
}

// A NaN's payload is read back only from its sixteen hexadecimal digits; any other byte there,
// a sign, a blank or one beyond ASCII, refuses the text rather than reaching the digit parser.
TEST(OpportunityJsonTest, NanPayloadTakesOnlyHexadecimalDigits) {
  ASSERT_TRUE(DoubleFromText("nan:0x7ff8000000000123"));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*DoubleFromText("nan:0x7FF8000000000123")),
            0x7ff8000000000123U);
  // The first text holds the bytes C2 98 as octal escapes, which end after three digits, whereas a
  // hexadecimal escape would swallow the zeros that follow. The last text has sixteen good digits,
  // but its exponent bits are zero, so it is a tiny ordinary number and not a NaN.
  for (const std::string_view text :
       {"nan:0x7ff\302\23000000000123", "nan:0x+7ff800000000123", "nan:0x 7ff800000000123",
        "nan:0x7ff80000000001g3", "nan:0x0000000000000001"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 22U);  // the payload's length: the digits are what refuses it
    EXPECT_FALSE(DoubleFromText(text));
  }
}

TEST(OpportunityJsonTest, MalformedJsonGivesAnErrorNamingTheKey) {
  const std::string good = *ToJsonText(FullRecord());
  // Replaces the member `key` of the good record (or removes it when `value` is empty).
  auto with = [&](std::string_view key, std::string_view value) {
    // Parsed afresh on each call, so a case differs from the good record in one member only.
    json j = json::parse(good);
    if (value.empty()) {
      j.erase(std::string(key));
    } else {
      // The replacement is JSON source, so a string needs its own quotes: "\"12.5\"" gives text,
      // while "12" gives a number.
      j[std::string(key)] = json::parse(value);
    }
    return j.dump();
  };
  struct Case {
    // Owned, because with() returns a temporary string; the expected messages are literals and can
    // be views.
    std::string text;
    std::string_view err;  // the whole message, or its start when it ends in "..."
  };
  // Several cases sit just outside a limit: 9223372036854775808 is one above the largest signed
  // 64-bit value, and "1e999" is refused rather than rounded to infinity, although "inf" itself is
  // readable. The last one shows each level of nesting putting its key in front of the message.
  const Case cases[] = {
      {"", "invalid json: [json.exception.parse_error.101] ..."},
      {"{\"id\": ", "invalid json: [json.exception.parse_error.101] ..."},
      {"[1, 2]", "opportunity must be a json object"},
      {with("id", ""), "missing key \"id\""},
      {with("id", "7"), "key \"id\": expected a string"},
      {with("path", "[\"a\", 1]"), "key \"path\": expected an array of strings"},
      {with("net_profit", "\"12.5\""),
       "key \"net_profit\": expected null or an integer as decimal text"},
      {with("net_profit", "\" 1\""),
       "key \"net_profit\": expected null or an integer as decimal text"},
      {with("net_profit", "12"), "key \"net_profit\": expected null or an integer as decimal text"},
      {with("roi", "0.5"), "key \"roi\": expected a number as text"},
      {with("roi", "\"abc\""), R"(key "roi": expected a number as text, got "abc")"},
      {with("roi", "\"1e999\""), R"(key "roi": expected a number as text, got "1e999")"},
      {with("roi", "\"+1\""), R"(key "roi": expected a number as text, got "+1")"},
      {with("risk", "\"nan:0x0000000000000001\""),
       R"(key "risk": expected a number as text, got "nan:0x0000000000000001")"},
      {with("execution_time", "1.5"),
       "key \"execution_time\": expected an integer from -9223372036854775808 to "
       "9223372036854775807"},
      {with("urgency", "9223372036854775808"),
       "key \"urgency\": expected an integer from -9223372036854775808 to 9223372036854775807"},
      {with("token_in", "\"0x1\""),
       R"(key "token_in": expected 0x and 40 hexadecimal digits, got "0x1")"},
      {with("token_out", "\"0x000000000000000000000000000000000000000g\""),
       R"(key "token_out": expected 0x and 40 hexadecimal digits, got )"
       R"("0x000000000000000000000000000000000000000g")"},
      {with("token_in", "1"), R"(key "token_in": expected an address as text)"},
      {with("detected_at", "\"now\""),
       "key \"detected_at\": expected integer nanoseconds since 1970-01-01"},
      {with("profitable", "1"), "key \"profitable\": expected true or false"},
      {with("quantities", "[]"), "key \"quantities\": quantities must be a json object"},
      {with("quantities", R"({"amount_in": {}})"),
       R"(key "quantities": key "amount_in": missing key "value")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ArbitrageOpportunityFromJsonText(c.text);
    ASSERT_FALSE(got);
    if (c.err.ends_with("...")) {
      // Only the start is compared, without the three dots, since what follows the exception's id
      // is the JSON library's own wording.
      EXPECT_TRUE(got.error().Message().starts_with(c.err.substr(0, c.err.size() - 3)))
          << got.error().Message();
    } else {
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(OpportunityJsonTest, MalformedDecimalAmounts) {
  struct Case {
    std::string_view text;
    std::string_view err;
  };
  // 256 and -1 are the nearest integers outside the range 0 to 255. 18.0 is refused although its
  // value is whole, because JSON reads it as a floating-point number.
  const Case cases[] = {
      {R"({"value": "1", "decimals": 256, "symbol": "ETH"})",
       "key \"decimals\": expected an integer from 0 to 255"},
      {R"({"value": "1", "decimals": -1, "symbol": "ETH"})",
       "key \"decimals\": expected an integer from 0 to 255"},
      {R"({"value": "1", "decimals": 18.0, "symbol": "ETH"})",
       "key \"decimals\": expected an integer from 0 to 255"},
      {R"({"value": 1, "decimals": 18, "symbol": "ETH"})", "key \"value\": expected a string"},
      {R"({"value": "1", "decimals": 18})", "missing key \"symbol\""},
      {R"("1 ETH")", "decimal amount must be a json object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = DecimalAmountFromJsonText(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
  // A malformed member is reported within its parent's key.
  const auto quantities = OpportunityQuantitiesFromJson(json{{"amount_in", 1}});
  ASSERT_FALSE(quantities);
  EXPECT_EQ(quantities.error().Message(),
            "key \"amount_in\": decimal amount must be a json object");
  // The outer error keeps the inner one intact, so a caller can still reach the message without
  // the key in front.
  ASSERT_NE(quantities.error().Unwrap(), nullptr);
  EXPECT_EQ(quantities.error().Unwrap()->Message(), "decimal amount must be a json object");
}

TEST(OpportunityJsonTest, TextThatIsNotUtf8CannotBeWritten) {
  ArbitrageOpportunity o;
  // The byte 0xff occurs nowhere in UTF-8, and 0xc3 further down is a lead byte without its
  // continuation. The JSON library throws on such text by default, but the caller must receive an
  // error result.
  o.ID = "\xff";
  const auto text = ToJsonText(o);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Message().starts_with("cannot write json: ")) << text.error().Message();
  const auto amount = ToJsonText(DecimalAmount{"1", 18, "\xc3"});
  ASSERT_FALSE(amount);
}

TEST(OpportunityEqualityTest, ComparesContent) {
  const ArbitrageOpportunity a = FullRecord();
  ArbitrageOpportunity b = FullRecord();  // other integer objects, same values
  EXPECT_EQ(a, b);
  b.GasCost = Int("0");
  EXPECT_NE(a, b);  // absent differs from zero
  // b is rebuilt before each change, so every inequality rests on a single difference.
  b = FullRecord();
  b.PriceImpact = 0.0;
  EXPECT_NE(a, b);  // 0 differs from -0
  b = FullRecord();
  b.Quantities->NetProfit.Symbol = "WETH";
  EXPECT_NE(a, b);
  b = FullRecord();
  // One nanosecond is enough to differ, so times are not compared at a coarser unit.
  b.ExpiresAt += std::chrono::nanoseconds(1);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace arbmath::types
