// Runs the built `arbmath` tool as a user would: fixed command lines and standard input in,
// exact standard output, standard error and exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "tests/tool_runner.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace {

namespace cli = arbmath::cli;
namespace platform = arbmath::platform;
using platform::BigInt;

using arbmath::cli::testing::ExpectCommands;
using arbmath::cli::testing::Lines;
using arbmath::cli::testing::Outcome;
using arbmath::cli::testing::RunTool;

// One eval call and its exact answer.
struct EvalCase {
  // One line of input without its newline. A newline inside it would make two calls and shift the
  // answers that follow.
  std::string call;
  // The whole answer line, compared byte for byte, so key order and spacing count.
  std::string answer;
};

// Sends every call of `cases` in one stream and checks each answer in order.
void ExpectEvalAnswers(const std::vector<EvalCase>& cases) {
  std::string input;
  // Every case gets its own newline, so an empty call becomes an empty line, which must be
  // answered too.
  for (const auto& c : cases) input += c.call + "\n";
  // One process answers all the cases: a call that ended the stream or spoiled later ones would
  // show in the answers after it.
  const Outcome outcome = RunTool({"eval"}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  const auto answers = Lines(outcome.out);
  // The loop below indexes answers by case, so the counts must agree first. A failed assertion
  // leaves this helper only; the calling test runs on.
  ASSERT_EQ(answers.size(), cases.size()) << outcome.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call);
    EXPECT_EQ(answers[i], cases[i].answer);
  }
}

// Writes an amount in the key order the tool prints. Value and symbol are pasted without escaping,
// so they must hold nothing that JSON would escape. The value is in base units: 1.5 with 18
// decimals is written 1500000000000000000.
std::string Amount(std::string_view value, int decimals, std::string_view symbol) {
  return std::string(R"({"value":")") + std::string(value) + R"(","decimals":)" +
         std::to_string(decimals) + R"(,"symbol":")" + std::string(symbol) + R"("})";
}

// The result is pasted as raw JSON, so a text brings its own quotes, as in Ok(R"("0.05")"), while
// true or an object goes in bare.
std::string Ok(std::string_view result) {
  return std::string(R"({"ok":true,"result":)") + std::string(result) + "}";
}

// The message lands between quotes unescaped: a quote inside it must already be written as \" by
// the caller, just as the tool prints it.
std::string Fail(std::string_view message) {
  return std::string(R"({"ok":false,"error":")") + std::string(message) + R"("})";
}

// One ETH in base units, spelled as an argument. The tests splice it into calls between raw string
// pieces.
constexpr const char* kEth18 = R"({"value":"1000000000000000000","decimals":18,"symbol":"ETH"})";

// ------------------------------------------------------------------ eval

TEST(ArbmathEvalTest, DecimalOpsGiveTheLibraryResultsAndMessages) {
  // Both are amounts with 18 decimals like kEth18; the second differs in its symbol only, to show
  // that adding or subtracting unlike symbols joins them as "ETH+USDC" or "ETH-USDC" instead of
  // failing.
  const std::string two = Amount("2000000000000000000", 18, "ETH");
  const std::string usdc = Amount("1000000000000000000", 18, "USDC");
  // Some results need their arithmetic. FromString scales a bare 5 to whole tokens but keeps 1001
  // as base units. ConvertTo drops two places from -250 and cuts -2.5 toward zero to -2. Multiply
  // turns 3 * 20 with 9 decimals into 60 * 10^9 with 18. Compare finds 1 equal to 1.4 but less
  // than 1.5, as if the finer amount were rounded to the coarser scale. One third of -100 percent,
  // -333333.3 in units of 0.0001, is rounded down to -333334.
  ExpectEvalAnswers({
      {R"({"op":"NewUniversalDecimal","args":{"value":"-42","decimals":6,"symbol":"USDC"}})",
       Ok(Amount("-42", 6, "USDC"))},
      {R"({"op":"NewUniversalDecimal","args":{"value":null,"decimals":18,"symbol":"ETH"}})",
       Ok(Amount("0", 18, "ETH"))},
      {R"({"op":"NewUniversalDecimal","args":{"decimals":19,"symbol":""}})",
       Fail("decimal places cannot exceed 18, got 19 for token ")},
      {R"({"op":"NewUniversalDecimal","args":{"value":"1000000000000000000000000000000000000000000000000000000000001","decimals":0,"symbol":"X"}})",
       Fail("value 1000000000000000000000000000000000000000000000000000000000001 exceeds maximum "
            "safe value for token X")},
      {R"({"op":"FromString","args":{"valueStr":"1.5","decimals":18,"symbol":"ETH"}})",
       Ok(Amount("1500000000000000000", 18, "ETH"))},
      {R"({"op":"FromString","args":{"valueStr":"5","decimals":18,"symbol":"ETH"}})",
       Ok(Amount("5000000000000000000", 18, "ETH"))},
      {R"({"op":"FromString","args":{"valueStr":"1001","decimals":18,"symbol":"ETH"}})",
       Ok(Amount("1001", 18, "ETH"))},
      {R"({"op":"FromString","args":{"valueStr":"1.2.3","decimals":18,"symbol":"ETH"}})",
       Fail("invalid decimal format: 1.2.3 for token ETH")},
      {R"({"op":"FromString","args":{"valueStr":"1.0","decimals":0,"symbol":"ETH"}})",
       Fail("decimal part 0 has 1 digits, but token ETH only supports 0 decimals")},
      {R"({"op":"FromString","args":{"valueStr":"0x10","decimals":18,"symbol":"ETH"}})",
       Fail("invalid number format: 0x10 for token ETH")},
      {R"({"op":"ToHumanReadable","args":{"ud":{"value":"50000000000000000","decimals":18,"symbol":"ETH"}}})",
       Ok(R"("0.05")")},
      {R"({"op":"ToHumanReadable","args":{"ud":{"value":"-5","decimals":6,"symbol":"USDC"}}})",
       Ok(R"("-1.999995")")},
      {std::string(R"({"op":"String","args":{"ud":)") + kEth18 + "}}", Ok(R"("1 ETH")")},
      {R"({"op":"ConvertTo","args":{"from":{"value":"-250","decimals":3,"symbol":"A"},"toDecimals":1,"toSymbol":"B"}})",
       Ok(Amount("-2", 1, "B"))},
      {R"({"op":"ConvertTo","args":{"from":{"value":"1","decimals":3,"symbol":"A"},"toDecimals":19,"toSymbol":"B"}})",
       Fail("decimal places cannot exceed 18, got 19 for token B")},
      {R"({"op":"Multiply","args":{"a":{"value":"3","decimals":0,"symbol":"GAS"},"b":{"value":"20","decimals":9,"symbol":"GWEI"},"resultDecimals":18,"resultSymbol":"ETH"}})",
       Ok(Amount("60000000000", 18, "ETH"))},
      {R"({"op":"Multiply","args":{"a":{"value":"1000000000000000000000000000001","decimals":0,"symbol":"GAS"},"b":{"value":"1","decimals":0,"symbol":"GWEI"},"resultDecimals":0,"resultSymbol":"ETH"}})",
       Fail("values too large for safe multiplication: GAS * GWEI")},
      {std::string(R"({"op":"Add","args":{"a":)") + kEth18 + R"(,"b":)" + two + "}}",
       Ok(Amount("3000000000000000000", 18, "ETH"))},
      {std::string(R"({"op":"Add","args":{"a":)") + kEth18 + R"(,"b":)" + usdc + "}}",
       Ok(Amount("2000000000000000000", 18, "ETH+USDC"))},
      {std::string(R"({"op":"Add","args":{"a":)") + kEth18 +
           R"(,"b":{"value":"1","decimals":6,"symbol":"USDC"}}})",
       Fail("cannot add tokens with different decimals: ETH(18) + USDC(6)")},
      {std::string(R"({"op":"Subtract","args":{"a":)") + kEth18 + R"(,"b":)" + usdc + "}}",
       Ok(Amount("0", 18, "ETH-USDC"))},
      {R"({"op":"Compare","args":{"a":{"value":"1","decimals":0,"symbol":"A"},"b":{"value":"14","decimals":1,"symbol":"B"}}})",
       Ok("0")},
      {R"({"op":"Compare","args":{"a":{"value":"1","decimals":0,"symbol":"A"},"b":{"value":"15","decimals":1,"symbol":"B"}}})",
       Ok("-1")},
      {R"({"op":"CalculatePercentage","args":{"value":{"value":"-1","decimals":0,"symbol":"A"},"total":{"value":"3","decimals":0,"symbol":"A"}}})",
       Ok(Amount("-333334", 4, "PERCENT"))},
      {R"({"op":"CalculatePercentage","args":{"value":{"value":"0","decimals":0,"symbol":"A"},"total":{"value":"0","decimals":0,"symbol":"A"}}})",
       Fail("cannot calculate percentage with zero total")},
      {R"({"op":"IsNegative","args":{"ud":{"value":"-1","decimals":0,"symbol":"A"}}})", Ok("true")},
  });
}

TEST(ArbmathEvalTest, BadCallsGetAnErrorAndTheStreamGoesOn) {
  // The valid call is repeated after a malformed line and again near the end, which proves that an
  // error leaves nothing behind in the stream.
  const std::string add =
      std::string(R"({"op":"Add","args":{"a":)") + kEth18 + R"(,"b":)" + kEth18 + "}}";
  // Adding kEth18 to itself gives 2 * 10^18 base units under the same symbol.
  const std::string sum = Ok(Amount("2000000000000000000", 18, "ETH"));
  // Where both arguments are bad, as with "b":{}, the answer names a, so a is read first. The call
  // with an id is made by dropping the opening brace of add with substr(1) and writing the id in
  // front. An id that could be read is echoed between ok and the result or error, in its own JSON
  // form. A carriage return before the newline is accepted.
  ExpectEvalAnswers({
      {"", Fail("empty line")},
      {"{x", Fail("malformed JSON: parse error at line 1, column 2: syntax error while parsing "
                  "object key - invalid literal; last read: '{x'; expected string literal")},
      {add, sum},
      {"[1,2]", Fail(R"(a call must be a JSON object {\"op\": NAME, \"args\": {...}})")},
      {R"({"args":{}})", Fail("missing op")},
      {R"({"op":7})", Fail("op must be a text")},
      {R"({"op":"Add","args":[]})", Fail("args must be a JSON object")},
      {R"({"op":"Add","arg":{}})", Fail("unknown key arg in call")},
      {R"({"op":"add","args":{}})", Fail("unknown op add")},
      {R"({"op":"Add","args":{"a":{"value":"1","decimals":0,"symbol":"A"}}})",
       Fail("missing argument b")},
      {R"({"op":"Add","args":{"a":null,"b":null}})", Fail("argument a: must not be null")},
      {R"({"op":"Add","args":{"a":1,"b":2}})",
       Fail(
           R"(argument a: expected an amount {\"value\": TEXT, \"decimals\": N, \"symbol\": TEXT})")},
      {R"({"op":"Add","args":{"a":{"value":1,"decimals":0,"symbol":"A"},"b":{}}})",
       Fail("argument a: value: expected an integer as decimal text")},
      {R"({"op":"Add","args":{"a":{"value":"1.5","decimals":0,"symbol":"A"},"b":{}}})",
       Fail("argument a: value: expected an integer as decimal text")},
      {R"({"op":"Add","args":{"a":{"value":"1","decimals":-1,"symbol":"A"},"b":{}}})",
       Fail("argument a: decimals: expected a number from 0 to 255")},
      {R"({"op":"Add","args":{"a":{"value":"1","decimals":0},"b":{}}})",
       Fail(R"(argument a: an amount needs \"value\", \"decimals\" and \"symbol\")")},
      {R"({"op":"Add","args":{"a":{"value":"1","decimals":0,"symbol":""},"b":{}}})",
       Fail("argument a: symbol cannot be empty")},
      {R"({"op":"FromString","args":{"valueStr":"1","decimals":2.5,"symbol":"A"}})",
       Fail("argument decimals: expected a number from 0 to 255")},
      {R"({"op":"FromString","args":{"valueStr":"1","decimals":256,"symbol":"A"}})",
       Fail("argument decimals: expected a number from 0 to 255")},
      {R"({"op":"FromString","args":{"valueStr":1,"decimals":2,"symbol":"A"}})",
       Fail("argument valueStr: expected a text")},
      {R"({"op":"FromString","args":{"valueStr":"1","decimals":2,"symbol":"A","x":0}})",
       Fail("unknown argument x for FromString")},
      // Bytes beyond ASCII where digits belong.
      {R"({"op":"SafeUint64ToInt64","args":{"value":"00\u2028123"}})",
       Fail("argument value: expected an integer from 0 to 18446744073709551615 as decimal "
            "text")},
      {R"({"op":"WillSwapMovePrice","args":{"amountIn":"1","reserveIn":"1","reserveOut":"1","threshold":"0.1\u00e9"}})",
       Fail(
           R"(argument threshold: expected a double as decimal text, \"inf\", \"-inf\" or \"nan\")")},
      {R"({"id":"q1","op":"nope"})", R"({"ok":false,"id":"q1","error":"unknown op nope"})"},
      {std::string(R"({"id":[1,{"k":null}],)") + add.substr(1),
       R"({"ok":true,"id":[1,{"k":null}],"result":)" + Amount("2000000000000000000", 18, "ETH") +
           "}"},
      // A repeated key would leave one of its values unread: the call is refused, naming it.
      {R"({"op":"Add","op":"Sub","args":{}})", Fail(R"(duplicate key \"op\")")},
      {R"({"id":1,"id":2,"op":"Add"})", R"({"ok":false,"id":2,"error":"duplicate key \"id\""})"},
      {R"({"op":"Add","args":{"a":{"value":"1","value":"2","decimals":0,"symbol":"A"}}})",
       Fail(R"(duplicate key \"value\")")},
      {add + "\r", sum},
      {add, sum},
  });
}

// Each line below is answered in its turn, so the order of the pushes must match the order of the
// expected texts.
TEST(ArbmathEvalTest, HostileInputNeverStopsTheStream) {
  std::string input;
  input += std::string(200000, '[') + std::string(200000, ']') + "\n";  // deep nesting
  // Nothing closes these braces, yet the answer is about depth: the limit of 64 is met long before
  // the end of the line could show a syntax error.
  input += std::string(100000, '{') + "\n";                             // deep and unclosed
  input += "\xff\xfe\x80 not UTF-8\n";
  input +=
      std::string(R"({"op":"String","args":{"ud":{"value":"1","decimals":0,"symbol":"\u0000"}}})") +
      "\n";
  // The length is given because a plain C string would stop at the NUL. The 13 bytes are six
  // before it, the NUL as byte 7, and six after it, which is the position the message reports.
  input += std::string("{\"op\":\0\"Add\"}", 13) + "\n";  // a NUL byte
  // A million digits is valid JSON on a line within the limit, so it is the limit of 4096 bytes on
  // a text argument that refuses it, before any number is made from it.
  input += R"({"op":"FromString","args":{"valueStr":")" + std::string(1000000, '9') +
           R"(","decimals":0,"symbol":"A"}})" + "\n";
  // 5 * 2^20 = 5242880 bytes, beyond the 4194304 a line may have. The rest of the long line must
  // be skipped, or its tail would be answered as a further line and the count below would be off.
  input += std::string(std::size_t{5} << 20, 'x') + "\n";  // longer than a line may be
  // The last line ends with the input instead of a newline and must still be answered.
  input += R"({"op":"IsZero","args":{"ud":{"value":"0","decimals":0,"symbol":"A"}}})";  // no final
                                                                                        // newline
  const Outcome outcome = RunTool({"eval"}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  const auto answers = Lines(outcome.out);
  // Eight lines went in, so eight answers come out. This also keeps the index into wants within
  // its bounds.
  ASSERT_EQ(answers.size(), 8U);
  // The third text stops before the end of its message, where the JSON library's own wording of
  // the bad byte begins.
  const std::string_view wants[] = {
      R"({"ok":false,"error":"JSON nested deeper than 64 levels"})",
      R"({"ok":false,"error":"JSON nested deeper than 64 levels"})",
      R"({"ok":false,"error":"malformed JSON: parse error at line 1, column 1)",
      R"({"ok":true,"result":"1 \u0000"})",
      R"({"ok":false,"error":"malformed JSON: NUL byte at byte 7"})",
      R"({"ok":false,"error":"argument valueStr: text longer than 4096 bytes"})",
      R"({"ok":false,"error":"line longer than 4194304 bytes"})",
      R"({"ok":true,"result":true})",
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    // Only the beginning is compared, as long as the expected text, so that the cut-off text can
    // match.
    EXPECT_EQ(answers[i].substr(0, wants[i].size()), wants[i]);
  }
}

// Each line a hostile caller might send, with its exact answer, all in one stream: every
// line is answered and the stream goes on. CTest bounds the whole run (a runaway line would
// take minutes); the limits keep each line far below a second.
TEST(ArbmathHostileTest, EveryLineGetsItsAnswerWithinTheLimits) {
  const auto repeat = [](std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  // Builds an object of n members with distinct keys k0, k1 and so on, so that a refusal comes
  // from the width and not from a repeated key. For n = 2 it gives {"k0":0,"k1":0}.
  const auto members = [](std::size_t n) {
    std::string object = "{";
    // The comma goes before every member except the first, where i is 0.
    for (std::size_t i = 0; i < n; ++i) object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return object + "}";
  };
  // The cheapest valid call: no arguments and a fixed answer, 2^96. It serves as the carrier for
  // bad ids and extra keys and as the proof that the stream still works.
  const std::string q96 = R"({"op":"GetCachedQ96"})";
  const std::string q96Answer = Ok(R"("79228162514264337593543950336")");
  // The precision is pasted as a bare JSON number and the hex as a text, which is how the tool
  // expects a wide float.
  const auto sqrtPrice = [](std::string_view op, std::string_view prec, std::string_view hex) {
    return std::string(R"({"op":")") + std::string(op) + R"(","args":{"price":{"prec":)" +
           std::string(prec) + R"(,"hex":")" + std::string(hex) + R"("}}})";
  };
  // The threshold is pasted raw, so the caller chooses between a JSON number, moves("1e-400"), and
  // a text with its own quotes. Both forms must be read alike.
  const auto moves = [](std::string_view threshold) {
    return std::string(
               R"({"op":"WillSwapMovePrice","args":{"amountIn":"1","reserveIn":"10","reserveOut":"10","threshold":)") +
           std::string(threshold) + "}}";
  };
  // Paying 1 into reserves of 10 and 10 buys 0 after rounding down, so the price falls to 10/11
  // and the impact is 1/11 = 0.0909. That exceeds the tiny thresholds used below, whether they
  // round to zero or to the smallest double.
  const std::string movesAnswer = Ok(R"({"movesPrice":true,"impact":"0.09090909090909091"})");
  // One digit more than the 1024 an integer argument may have.
  const std::string digits(1025, '9');
  // Pads the call with spaces before its closing brace to exactly kMaxLineBytes: size - 1 bytes of
  // the call, kMaxLineBytes - size spaces and the brace. It must pass, and one more space must
  // not.
  const std::string exactLine =
      q96.substr(0, q96.size() - 1) + std::string(cli::kMaxLineBytes - q96.size(), ' ') + "}";
  // kMaxListElements objects with a comma each and one more without: one element over the limit.
  // The empty objects are never judged as records, because the length is refused first.
  std::string records = "[" + repeat("{},", cli::kMaxListElements) + "{}]";
  // The exponent bound fits a mantissa taken from 0.5 up to 1. There 2^65536 has exponent 65537
  // and is refused, 2^-65537 has -65536 and passes, and 2^-65538 has -65537 and is refused. For
  // 2^65534 the answer is the root times 2^96: 2^(32767 + 96), which is the shift (65534 + 192) /
  // 2. A tiny price gives a root below 1, cut to 0. In the call with a NUL, the valid object takes
  // 21 bytes, so the NUL is byte 22.
  const std::vector<EvalCase> cases = {
      // Nesting: refused before any value is built, wherever it is.
      {R"({"op":"GetCachedQ96","id":)" + std::string(60000, '[') + std::string(60000, ']') + "}",
       Fail("JSON nested deeper than 64 levels")},
      {R"({"zz":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"yy":1})",
       Fail("JSON nested deeper than 64 levels")},
      {R"({"op":"GetCachedQ96","id":3,"args":)" + std::string(65, '[') + std::string(65, ']') + "}",
       R"({"ok":false,"id":3,"error":"JSON nested deeper than 64 levels"})"},
      // Width: members of one object, values of one line.
      {R"({"op":"GetCachedQ96","zz":)" + members(257) + "}",
       Fail("JSON object with more than 256 members")},
      {R"({"op":"GetCachedQ96","zz":)" + members(200000) + "}",
       Fail("JSON object with more than 256 members")},
      {R"({"op":"GetCachedQ96","id":[)" + repeat("0,", 100000) + "0]}",
       Fail("JSON with more than 100000 values")},
      // Sizes of arguments.
      {sqrtPrice("PriceToSqrtPriceX96Cached", "2", "0x1p+1073741000"),
       Fail("argument price: hex: binary exponent beyond 65536 in magnitude")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p+0173741823"),
       Fail("argument price: hex: binary exponent beyond 65536 in magnitude")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p+65536"),
       Fail("argument price: hex: binary exponent beyond 65536 in magnitude")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p-65538"),
       Fail("argument price: hex: binary exponent beyond 65536 in magnitude")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p-65537"), Ok(R"("0")")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p+99999999999999999999"),
       Fail("argument price: hex: expected a hexadecimal floating-point text such as 0x1.f4p+10")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "65537", "0x1p+0"),
       Fail("argument price: prec: expected a number from 1 to 65536")},
      {sqrtPrice("PriceToSqrtPriceX96Cached", "53", "0x1p+65534"),
       Ok('"' + platform::ToString(BigInt(1) << (65534 + 192) / 2) + '"')},
      {sqrtPrice("PriceToSqrtPriceX96Optimized", "53", "0x1p+320"),
       Fail("square-root price overflows 256 bits")},
      {R"({"op":"CurveMath.CalculateAmountOut","args":{"amountIn":"1","balance0":")" + digits +
           R"(","balance1":"1","fee":0}})",
       Fail("argument balance0: integer of more than 1024 digits")},
      {R"({"op":"SortOpportunitiesByProfitability","args":{"opportunities":)" + records + "}}",
       Fail("argument opportunities: list of more than 1000 elements")},
      {R"({"op":"FromString","args":{"valueStr":")" + std::string(4097, '1') +
           R"(","decimals":0,"symbol":"A"}})",
       Fail("argument valueStr: text longer than 4096 bytes")},
      // Numbers beyond the double range, in the id or anywhere else; the id when it is readable.
      {R"({"op":"GetCachedQ96","id":1e400})", Fail("number 1e400: double out of range")},
      {R"({"op":"GetCachedQ96","id":1,"args":{"junk":1e999}})",
       R"({"ok":false,"id":1,"error":"number 1e999: double out of range"})"},
      // The id comes back as its exact bytes.
      {R"({"op":"GetCachedQ96","id":12345678901234567890123})",
       R"({"ok":true,"id":12345678901234567890123,"result":"79228162514264337593543950336"})"},
      {R"({"id" : 1E2 ,"op":"GetCachedQ96"})",
       R"({"ok":true,"id":1E2,"result":"79228162514264337593543950336"})"},
      {R"({"id":"\u0041","op":"nope"})", R"({"ok":false,"id":"\u0041","error":"unknown op nope"})"},
      // A NUL byte ends nothing: the line is refused.
      {std::string("{\"op\":\"GetCachedQ96\"}\0{garbage", 30),
       Fail("malformed JSON: NUL byte at byte 22")},
      // Doubles: one rule for text and numbers, to nearest; only an overflow is refused.
      {moves(R"("1e-400")"), movesAnswer},
      {moves("1e-400"), movesAnswer},
      {moves(R"("4.9e-324")"), movesAnswer},
      {moves(R"("1e400")"), Fail("argument threshold: double out of range")},
      // The line limit is exact.
      {exactLine, q96Answer},
      {exactLine + " ", Fail("line longer than 4194304 bytes")},
      {q96, q96Answer},
  };
  // The list ends with a plain valid call, so its answer shows that the stream outlived the lines
  // before it.
  ExpectEvalAnswers(cases);
}

TEST(ArbmathHostileTest, CommandLinesReadDecimalAndReportEveryFailure) {
  // A complete quote without a fee, so the cases below can append one option to it and change
  // nothing else.
  const std::vector<std::string> v2 = {"quote",        "uniswap_v2", "--amount-in",   "100000",
                                       "--reserve-in", "1000000",    "--reserve-out", "1000000"};
  // Copies the shared command line before appending, so the cases do not affect one another.
  const auto with = [&v2](std::initializer_list<std::string> more) {
    std::vector<std::string> args = v2;
    args.insert(args.end(), more);
    return args;
  };
  // The two quotes serve as references: the zero-padded fees below are checked against them and
  // not against fixed figures.
  const std::string fee30 = RunTool(with({"--fee", "30"})).out;
  const std::string fee10 = RunTool(with({"--fee", "10"})).out;
  // If both fees gave the same output, the comparisons below would pass however the number was
  // read.
  ASSERT_NE(fee30, fee10);
  // Read as octal, 0030 would be 24 and 010 would be 8. Both must count as decimal 30 and 10.
  EXPECT_EQ(RunTool(with({"--fee", "0030"})).out, fee30);
  EXPECT_EQ(RunTool(with({"--fee", "010"})).out, fee10);
  const std::string more = "Run with --help for more information.\n";
  // A row is the arguments, the exit status, standard output and standard error. Status 2 marks a
  // command line the tool could not use, and its message is followed by the help hint. The
  // successful row reads --decimals 010 as ten: 1.5 * 10^10 = 15000000000. Octal 8 would give
  // 150000000.
  ExpectCommands({
      {with({"--fee", "0x10"}), 2, "", "--fee: 0x10: expected a decimal integer\n" + more},
      {{"amount", "read", "1.5", "--decimals", "010", "--json"},
       0,
       R"({"value":"15000000000","decimals":10,"symbol":"TOKEN"})"
       "\n",
       ""},
      {{"quote", "oneinch", "--amount-in", "1", "--path", "."},
       2,
       "",
       "--path .: cannot read the file\n" + more},
      {{"q96", "sqrt-price", "0x1p+1073741700", "--optimized"},
       2,
       "",
       "P 0x1p+1073741700: hex: binary exponent beyond 65536 in magnitude\n" + more},
  });
  // Linux's /dev/full refuses each write for lack of space. The quote itself is valid, so the
  // status 1 and the message come from the failed output alone: a lost result must not pass for
  // success.
  const Outcome full = RunTool(v2, {}, "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "arbmath: cannot write the output: No space left on device\n");
}

// Arguments of a swap as eval texts: amountIn, then two pool integers under their names.
std::string SwapArgs(std::string_view amountIn, std::string_view first, std::string_view firstName,
                     std::string_view second, std::string_view secondName) {
  // Gives the members without the braces around them, so a caller can append more, such as
  // ,"fee":3000, before CallOp closes the object. The amounts are written as texts because they
  // can exceed what a JSON number carries exactly.
  return std::string(R"("amountIn":")") + std::string(amountIn) + R"(",")" +
         std::string(firstName) + R"(":")" + std::string(first) + R"(",")" +
         std::string(secondName) + R"(":")" + std::string(second) + R"(")";
}

// Adds the braces around args, which must therefore be bare members. An empty text gives an empty
// args object.
std::string CallOp(std::string_view op, std::string_view args) {
  return std::string(R"({"op":")") + std::string(op) + R"(","args":{)" + std::string(args) + "}}";
}

constexpr std::string_view kTenth = "100000000000000000";       // 10^17
constexpr std::string_view kOne = "1000000000000000000";        // 10^18
constexpr std::string_view kHundred = "100000000000000000000";  // 10^20
// 2 * 10^21, that is 2000 tokens of 18 decimals, against kOne on the other side of the pool.
constexpr std::string_view kTwoThousand = "2000000000000000000000";
// 2^96, which is 1 as a square-root price with 96 fractional bits.
constexpr std::string_view kQ96 = "79228162514264337593543950336";

TEST(ArbmathEvalTest, PoolOpsGiveTheLibraryFiguresAndMessages) {
  // Pays a tenth of the input reserve into a pool of 1 against 100. The fee is left out because
  // the calls differ in it, and the price impact takes none.
  const std::string v2 = SwapArgs(kTenth, kOne, "reserveIn", kHundred, "reserveOut");
  const std::string wide = SwapArgs(kTenth, kOne, "reserveIn", kTwoThousand, "reserveOut");
  const std::string balanced = SwapArgs(kTenth, kOne, "reserveIn", kOne, "reserveOut");
  // At square-root price 1 with liquidity 10^18, an input of 10^17 moves the square root to 1.1,
  // so the impact is 1.1^2 - 1 = 0.21.
  const std::string v3 = SwapArgs(kTenth, kQ96, "sqrtPriceX96", kOne, "liquidity");
  // The first hop names its fee. The second runs the pool backwards and leaves the fee out, so a
  // two-hop path also exercises the default.
  const std::string hop1 = std::string(R"({"protocol":"uniswap_v2","reserveIn":")") +
                           std::string(kOne) + R"(","reserveOut":")" + std::string(kHundred) +
                           R"(","fee":3000})";
  const std::string hop2 = std::string(R"({"protocol":"uniswap_v2","reserveIn":")") +
                           std::string(kHundred) + R"(","reserveOut":")" + std::string(kOne) +
                           R"("})";
  // Ends right after the key, so each case below supplies the list, or something that is no list.
  const std::string path = std::string(R"("amountIn":")") + std::string(kTenth) + R"(","path":)";
  // The first quote keeps 7000 of 10000 parts: 0.07 * 100 / 1.07 = 6.542. Fee 0 gives the same
  // figure, so it stands for the default of 3000. The pool then holds 1.1 and 93.458, and the
  // price is down by 1 - 0.93458 / 1.1 = 0.1504. The V3 fee counts in millionths instead: 3000
  // takes 0.3 percent, and the default for Kyber 0.1 percent. An aggregator path feeds each output
  // into the next hop: 6.542 becomes 4.579 / 104.579 = 0.04379. An empty path returns the input
  // unchanged.
  ExpectEvalAnswers({
      {CallOp("UniswapV2Math.CalculateAmountOut", v2 + R"(,"fee":3000)"),
       Ok(R"("6542056074766355140")")},
      {CallOp("UniswapV2Math.CalculateAmountOut", v2 + R"(,"fee":0)"),
       Ok(R"("6542056074766355140")")},
      {CallOp("UniswapV2Math.CalculateAmountOut",
              SwapArgs("0", kOne, "reserveIn", "-5", "reserveOut") + R"(,"fee":3000)"),
       Fail("invalid amounts: amountIn=0, reserveIn=1000000000000000000, reserveOut=-5")},
      {CallOp("UniswapV2Math.CalculateAmountOut", v2), Fail("missing argument fee")},
      {CallOp("UniswapV2Math.CalculateAmountOut", v2 + R"(,"fee":4294967296)"),
       Fail("argument fee: expected a number from 0 to 4294967295")},
      {CallOp("UniswapV2Math.CalculatePriceImpact", v2), Ok(R"("0.1503823279524214")")},
      {CallOp("UniswapV2Math.CalculatePriceImpact",
              std::string(R"("amountIn":null,"reserveIn":"0","reserveOut":"1")")),
       Fail("nil pointer encountered")},
      {CallOp("UniswapV2Math.CalculatePriceImpact",
              std::string(R"("amountIn":"0","reserveIn":"1","reserveOut":"1")")),
       Fail("invalid amounts")},
      {CallOp("UniswapV2Math.CalculateSlippage", R"("expectedOut":"100","actualOut":"90")"),
       Ok(R"("0.1")")},
      // A double beyond the double range comes back in the records' spelling.
      {CallOp("UniswapV2Math.CalculateSlippage",
              R"("expectedOut":"1","actualOut":"1)" + std::string(400, '0') + '"'),
       Ok(R"("inf")")},
      {CallOp("UniswapV3Math.CalculateAmountOut", v3 + R"(,"fee":3000)"),
       Ok(R"("99699999999999999")")},
      {CallOp("KyberMath.CalculateAmountOut", v3 + R"(,"fee":0)"), Ok(R"("99899999999999999")")},
      {CallOp("UniswapV3Math.CalculatePriceImpact", v3), Ok(R"("0.21")")},
      {CallOp("KyberMath.CalculatePriceImpact", v3), Ok(R"("0.21")")},
      {CallOp("UniswapV3Math.CalculateAmountOut",
              SwapArgs(kTenth, kQ96, "sqrtPriceX96", "0", "liquidity") + R"(,"fee":3000)"),
       Fail("invalid parameters")},
      // At least 0.095 of a coin for 0.1 paid into a balanced pool, with the default fee.
      {CallOp("CurveMath.CalculateAmountOut",
              SwapArgs(kTenth, kOne, "balance0", kOne, "balance1") + R"(,"fee":0)"),
       Ok(R"("99909796859367415")")},
      {CallOp("BalancerMath.CalculatePriceImpact", balanced), Ok(R"("0.16597164303586323")")},
      {CallOp("CurveMath.CalculatePriceImpact",
              SwapArgs(kTenth, kOne, "balance0", "0", "balance1")),
       Fail("invalid amounts")},
      {CallOp("BalancerMath.CalculateAmountOut", balanced + R"(,"fee":1000)"),
       Ok(R"("82568807339449543")")},
      {CallOp("ConstantSumMath.CalculateAmountOut", balanced + R"(,"fee":30)"),
       Ok(R"("99700000000000000")")},
      {CallOp("ConstantSumMath.CalculatePriceImpact", balanced), Ok(R"("0")")},
      {CallOp("AlgebraV1Math.CalculatePriceImpactAlgebra", wide), Ok(R"("0.16977999169779992")")},
      {CallOp("AlgebraV1Math.CalculatePriceImpactAlgebra",
              R"("amountIn":"1","reserveIn":null,"reserveOut":"1")"),
       Fail("argument reserveIn: must not be null")},
      {CallOp("IntegralMath.CalculateAmountOutIntegral", wide + R"(,"baseFee":100)"),
       Ok(R"("180163785259326660600")")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + "[" + hop1 + "]"),
       Ok(R"("6542056074766355140")")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + "[" + hop1 + "," + hop2 + "]"),
       Ok(R"("43789097408400357")")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + "[]"), Ok(R"("100000000000000000")")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch",
              path + R"([{"protocol":"uniswap_v3","sqrtPriceX96":"1","liquidity":"0"}])"),
       Fail("invalid parameters")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + R"([{"protocol":"sushiswap"}])"),
       Fail("unsupported protocol: sushiswap")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + R"([{"protocol":"curve","A":"5"}])"),
       Fail("unknown argument path[0].A")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + R"([{"protocol":"curve","fee":-1}])"),
       Fail("argument path[0].fee: expected a number from 0 to 4294967295")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + "[7]"),
       Fail("argument path[0]: expected a JSON object")},
      {CallOp("OneInchMath.CalculateAmountOutOneInch", path + "{}"),
       Fail("argument path: expected a list")},
  });
}

TEST(ArbmathEvalTest, MovementAndImpactOpsGiveTheLibraryFigures) {
  // Pays in as much as the pool holds: 0.7 counts after the fee and buys 0.7 / 1.7 of the other
  // side. The price keeps (1 - 0.41176) / 2 = 0.29412 of its value, so the impact is 0.70588.
  const std::string swap = SwapArgs(kOne, kOne, "reserveIn", kTwoThousand, "reserveOut");
  // A hundredth of the reserve, whose impact of 0.0168 stays below the threshold 0.1.
  const std::string small =
      SwapArgs("10000000000000000", kOne, "reserveIn", kTwoThousand, "reserveOut");
  const std::string impact = SwapArgs(kTenth, kOne, "reserveIn", kTwoThousand, "reserveOut");
  // A pool of 1 against 2000, shared by the liquidity calls. Their amounts are changes to these
  // reserves, and a negative one takes liquidity out.
  const std::string reserves = std::string(R"("reserve0":")") + std::string(kOne) +
                               R"(","reserve1":")" + std::string(kTwoThousand) + R"(")";
  // A threshold equal to the impact counts as a move, nan never does and -inf does. The spelling
  // is strict: "NaN" and "nan" are read, "Nan" is not. Adding 0.1 and 200 grows both sides by a
  // tenth, so the price stays. Taking out half of reserve0 doubles the ratio from 2000 to 4000, an
  // impact of 1, and taking out all of it is refused. PriceImpactCalculator treats a pool figure
  // that is absent as null and fails only when the protocol needs it.
  ExpectEvalAnswers({
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"0.01")"),
       Ok(R"({"movesPrice":true,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", small + R"(,"threshold":0.1)"),
       Ok(R"({"movesPrice":false,"impact":"0.016783505560089278"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"NaN")"),
       Ok(R"({"movesPrice":false,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"0.7058823529411765")"),
       Ok(R"({"movesPrice":true,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"nan")"),
       Ok(R"({"movesPrice":false,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"nan:0x7ff8000000000123")"),
       Ok(R"({"movesPrice":false,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"-inf")"),
       Ok(R"({"movesPrice":true,"impact":"0.7058823529411765"})")},
      {CallOp("WillSwapMovePrice", swap + R"(,"threshold":"Nan")"),
       Fail(
           R"(argument threshold: expected a double as decimal text, \"inf\", \"-inf\" or \"nan\")")},
      {CallOp("WillSwapMovePrice",
              SwapArgs("0", kOne, "reserveIn", kOne, "reserveOut") + R"(,"threshold":"0.01")"),
       Fail("invalid parameters")},
      {CallOp("WillLiquidityMovePrice",
              R"("amount0":"100000000000000000","amount1":"200000000000000000000",)" + reserves +
                  R"(,"threshold":"0.01")"),
       Ok(R"({"movesPrice":false,"impact":"0"})")},
      {CallOp("WillLiquidityMovePrice", R"("amount0":"-500000000000000000","amount1":"0",)" +
                                            reserves + R"(,"threshold":"0.01")"),
       Ok(R"({"movesPrice":true,"impact":"1"})")},
      {CallOp("WillLiquidityMovePrice", R"("amount0":"-1000000000000000000","amount1":"0",)" +
                                            reserves + R"(,"threshold":"0.01")"),
       Fail("liquidity change would result in negative reserves")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact",
              R"("protocol":"uniswap_v2",)" + impact + R"(,"sqrtPriceX96":null)"),
       Ok(R"("0.1503823279524214")")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact", R"("protocol":"oneinch",)" + impact),
       Ok(R"("0.1503823279524214")")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact", R"("protocol":"integral",)" + impact),
       Ok(R"("0.1728017205724212")")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact",
              R"("protocol":"camelot_v3","amountIn":"1")"),
       Fail("nil pointer encountered")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact", R"("protocol":"Uniswap_v2")"),
       Fail("unsupported protocol: Uniswap_v2")},
      {CallOp("PriceImpactCalculator.CalculatePriceImpact", R"("protocol":"")"),
       Fail("unsupported protocol: ")},
      {CallOp("PriceImpactCalculator.CalculatePriceMovementThreshold",
              R"("protocol":"sushiswap",)" + impact + R"(,"threshold":"0.01")"),
       Ok(R"({"movesPrice":true,"impact":"0.1503823279524214"})")},
  });
}

// ------------------------------------------------------------ arbitrage

using nlohmann::ordered_json;

// The pool of the worked evaluation: "0xpool" between "0x0"/TOKEN0 and "0x1"/TOKEN1.
ordered_json Pool(std::string_view address, std::string_view token0, std::string_view token1) {
  // A braced list whose items are pairs starting with a text becomes a JSON object. The symbols
  // stay TOKEN0 and TOKEN1 whatever the addresses are, so in Pool("0xb", "0x1", "0x0") the token
  // at 0x1 carries the symbol TOKEN0.
  return {{"address", address},
          {"exchangeType", "uniswap_v2"},
          {"token0", {{"address", token0}, {"symbol", "TOKEN0"}, {"decimals", 18}}},
          {"token1", {{"address", token1}, {"symbol", "TOKEN1"}, {"decimals", 18}}}};
}

// The route looks for tokens by address: a pool of 0x7 and 0x8 is reported not to hold TOKEN0,
// although its own first token has that symbol.
ordered_json Token(std::string_view address, std::string_view symbol) {
  return {{"address", address}, {"symbol", symbol}, {"decimals", 18}};
}

// Does as a JSON value what Amount does as text, for calls that are built as objects and dumped.
ordered_json AmountJson(std::string_view value, int decimals, std::string_view symbol) {
  return {{"value", value}, {"decimals", decimals}, {"symbol", symbol}};
}

// A CalculateArbitrageOpportunity call: 0.001 TOKEN0 through `path`, gas price 1 GWEI.
ordered_json Evaluation(ordered_json path, ordered_json estimator,
                        std::string_view input = "1000000000000000") {
  // The input is in base units: 10^15 with 18 decimals is 0.001. The estimator is passed through
  // as it is, so a case can leave out the price or give a wrong number of gas figures.
  return {{"op", "CalculateArbitrageOpportunity"},
          {"args",
           {{"path", std::move(path)},
            {"inputAmount", AmountJson(input, 18, "TOKEN0")},
            {"inputToken", Token("0x0", "TOKEN0")},
            {"outputToken", Token("0x1", "TOKEN1")},
            {"estimator", std::move(estimator)}}}};
}

ordered_json GasPrice() {
  // 10^9 base units with 9 decimals is the amount 1 GWEI.
  return AmountJson("1000000000", 9, "GWEI");
}

// Runs one eval call; the answer parsed.
ordered_json EvalOne(const ordered_json& call) {
  // dump() without an indent writes a single line, as eval needs. Characters such as newlines
  // inside texts come out escaped.
  const Outcome outcome = RunTool({"eval"}, call.dump() + "\n");
  EXPECT_EQ(outcome.status, 0);
  // Output that is not one JSON value makes parse throw, which fails the test.
  return ordered_json::parse(outcome.out);
}

// The answer without the three readings of the clock, after checking them: the expiry is
// 300 seconds after the detection, and the timestamp is the detection's whole second (or the
// one before, when the second turned between the readings).
ordered_json WithoutClock(ordered_json answer) {
  // A reference, so the erasures below change the answer that is returned. Should the call have
  // failed, there is no result here and the reads below throw.
  auto& record = answer["result"];
  const auto detected = record["detected_at"].get<std::int64_t>();
  const auto expires = record["expires_at"].get<std::int64_t>();
  const auto timestamp = record["timestamp"].get<std::int64_t>();
  // The detection and expiry are counted in nanoseconds, the timestamp in seconds.
  constexpr std::int64_t kSecond = 1000000000;
  EXPECT_GE(expires - detected, 300 * kSecond);
  // The clock is read anew for the expiry, so a little more than 300 seconds may lie between the
  // two. A full second more would mean a wrong lifetime.
  EXPECT_LT(expires - detected, 301 * kSecond);
  // Integer division gives the detection's whole second. The difference is 1 when the timestamp
  // was read just before the second turned, and otherwise 0.
  EXPECT_LE(detected / kSecond - timestamp, 1);
  EXPECT_GE(detected / kSecond - timestamp, 0);
  // These values change with every run. Without them the rest of the record can be compared
  // exactly, and erasing keeps the order of the other keys.
  record.erase("detected_at");
  record.erase("expires_at");
  record.erase("timestamp");
  return answer;
}

TEST(ArbmathEvalTest, EvaluatesTheWorkedOpportunityFieldByField) {
  // One pool that holds both tokens and a single swap of 100000 gas. The estimator gives no flash
  // gas.
  const ordered_json answer =
      WithoutClock(EvalOne(Evaluation(ordered_json::array({Pool("0xpool", "0x0", "0x1")}),
                                      {{"price", GasPrice()}, {"swapGas", {"100000"}}})));
  // The output equals the input, so the gross profit is 0 and the net profit is the gas alone. Gas
  // is 100000 * 10^9 = 10^14 with 9 decimals, or 10^23 with 18. Against an input of 10^15 that is
  // -10^8 times, or -10^10 percent: the roi. With 4 decimals the percentage is stored as -10^14.
  // The short token addresses come back padded to 20 bytes.
  const ordered_json want = ordered_json::parse(R"({"ok":true,"result":{
      "amount_in":"1000000000000000","confidence":"0.19999999999999998",
      "estimated_profit":"0","execution_time":1000,"gas_cost":null,
      "gas_estimate":"100000000000000000000000","id":"","max_slippage":"0.01",
      "net_profit":"-100000000000000000000000","path":["0xpool"],"pools":["0xpool"],
      "price_impact":"0","profit":"0","profitable":false,"protocol":"multi",
      "quantities":{
        "amount_in":{"decimals":18,"symbol":"TOKEN0","value":"1000000000000000"},
        "amount_out":{"decimals":18,"symbol":"TOKEN0","value":"1000000000000000"},
        "gas_cost":{"decimals":18,"symbol":"ETH","value":"100000000000000000000000"},
        "gross_profit":{"decimals":18,"symbol":"ETH","value":"0"},
        "net_profit":{"decimals":18,"symbol":"ETH","value":"-100000000000000000000000"},
        "price_impact":{"decimals":4,"symbol":"COMPOUND-ONE","value":"0"},
        "profit_percentage":{"decimals":4,"symbol":"PERCENT","value":"-100000000000000"}},
      "required_amount":"1000000000000000","risk":"0.95","roi":"-10000000000",
      "token_in":"0x0000000000000000000000000000000000000000",
      "token_out":"0x0000000000000000000000000000000000000001","urgency":0}})");
  // ordered_json compares objects member by member in order, so a change in the order of the
  // printed keys fails here too.
  EXPECT_EQ(answer, want) << answer.dump();
}

TEST(ArbmathEvalTest, EvaluationGasComesFromTheCallsEstimator) {
  // The second pool lists its tokens the other way round, so the path goes from 0x0 to 0x1 and
  // back.
  const ordered_json two =
      ordered_json::array({Pool("0xa", "0x0", "0x1"), Pool("0xb", "0x1", "0x0")});
  // Two swaps of 100000 and a flash swap of 50000 at 1 GWEI (10^9 with 9 decimals).
  const ordered_json withFlash = WithoutClock(EvalOne(Evaluation(
      two, {{"price", GasPrice()}, {"swapGas", {"100000", "100000"}}, {"flashGas", "50000"}})));
  // 250000 gas at 10^9 is 2.5 * 10^14 with 9 decimals, and moving to 18 decimals multiplies it by
  // 10^9.
  EXPECT_EQ(withFlash["result"]["gas_estimate"], "250000000000000000000000");
  // An estimator that cannot tell the flash swap: the swaps alone.
  const ordered_json withoutFlash = WithoutClock(EvalOne(
      Evaluation(two, {{"price", GasPrice()}, {"swapGas", {"100000"}}, {"flashGas", nullptr}})));
  // A single swapGas figure applies to every pool of the path: 2 * 100000, with nothing added for
  // the flash swap.
  EXPECT_EQ(withoutFlash["result"]["gas_estimate"], "200000000000000000000000");
}

TEST(ArbmathEvalTest, EvaluationErrorsAreTheLibrarysWrappedMessages) {
  // The one-pool path that works in the test above. The cases below each spoil one part of the
  // call, so the message has a single cause.
  const ordered_json one = ordered_json::array({Pool("0xpool", "0x0", "0x1")});
  // A complete estimator, used where the path or the amount is the part at fault.
  const ordered_json gas = {{"price", GasPrice()}, {"swapGas", {"100000"}}};
  struct Case {
    // Kept as a JSON value and dumped below, which guarantees that every call is one well-formed
    // line.
    ordered_json call;
    std::string error;
  };
  // The prefixes tell the stage that failed: the route, then the gas cost, then the profits. In
  // the path of two pools the first one turns TOKEN0 into TOKEN1, so it is TOKEN1 that the second
  // is said to lack. Messages starting with "argument", "missing" or "unknown" come from reading
  // the call and carry no stage.
  const Case cases[] = {
      {Evaluation(ordered_json::array(), gas), "empty arbitrage path"},
      {Evaluation(ordered_json::array({Pool("0xpool", "0x7", "0x8")}), gas),
       "error calculating execution route: token TOKEN0 not found in pool 0xpool"},
      {Evaluation(ordered_json::array({Pool("0xa", "0x0", "0x1"), Pool("0xb", "0x7", "0x8")}), gas),
       "error calculating execution route: token TOKEN1 not found in pool 0xb"},
      {Evaluation(one, {{"price", GasPrice()}, {"swapGas", {nullptr}}}),
       "error calculating execution route: error estimating gas for pool 0xpool: no swap gas "
       "figure"},
      {Evaluation(one, {{"swapGas", {"100000"}}}),
       "error calculating gas cost: error getting gas price: no gas price"},
      {Evaluation(one, {{"price", AmountJson("1000000000000000000000000000001", 9, "GWEI")},
                        {"swapGas", {"100000"}}}),
       "error calculating gas cost: values too large for safe multiplication: GAS * GWEI"},
      {Evaluation(one, gas, "0"),
       "error calculating profits: error calculating profit percentage: cannot calculate "
       "percentage with zero total"},
      {Evaluation(one, {{"price", GasPrice()}, {"swapGas", {"1", "2"}}}),
       "argument estimator.swapGas: expected one figure for every pool or one per pool (1), got "
       "2"},
      {Evaluation(one, {{"price", GasPrice()}, {"swapGas", {"-1"}}}),
       "argument estimator.swapGas[0]: expected an integer from 0 to 18446744073709551615 as "
       "decimal text"},
      {Evaluation(ordered_json::array({{{"address", "0xpool"}}}), gas),
       "missing argument path[0].exchangeType"},
      {Evaluation(one, {{"price", GasPrice()}, {"swapGas", {"1"}}, {"gasLimit", "1"}}),
       "unknown argument estimator.gasLimit"},
  };
  std::string input;
  for (const auto& c : cases) input += c.call.dump() + "\n";
  const Outcome outcome = RunTool({"eval"}, input);
  EXPECT_EQ(outcome.status, 0);
  const auto answers = Lines(outcome.out);
  // The loop indexes cases by answer, so the counts must match before it starts.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].error);
    // The keys are written in the order the tool prints, because the comparison is between texts.
    const ordered_json want = {{"ok", false}, {"error", cases[i].error}};
    EXPECT_EQ(answers[i], want.dump());
  }
}

TEST(ArbmathEvalTest, JudgesAndRanksRecordsWithMissingFields) {
  // The object is left open on purpose: record() adds the net profit, the figure that varies, and
  // closes it. The price impact is 100 with 4 decimals, that is 0.01.
  const std::string quantities =
      R"("quantities":{"amount_in":)" + Amount("1", 18, "ETH") + R"(,"amount_out":)" +
      Amount("1", 18, "ETH") + R"(,"gross_profit":)" + Amount("1", 18, "ETH") + R"(,"gas_cost":)" +
      Amount("1", 18, "ETH") + R"(,"profit_percentage":)" + Amount("1", 4, "PERCENT") +
      R"(,"price_impact":)" + Amount("100", 4, "PERCENT");
  // Writes the same net profit twice, as the plain field and among the quantities, so the two
  // never disagree. The final braces close the quantities and then the record.
  const auto record = [&](std::string_view netProfit) {
    return std::string(R"({"net_profit":")") + std::string(netProfit) +
           R"(","price_impact":"0.01","confidence":"0.5",)" + quantities + R"(,"net_profit":)" +
           Amount(netProfit, 18, "ETH") + "}}";
  };
  // The judging ops take one argument called record. It is pasted raw, so null, a list or an
  // incomplete object can be sent as well.
  const auto call = [](std::string_view op, std::string_view recordJson) {
    return std::string(R"({"op":")") + std::string(op) + R"(","args":{"record":)" +
           std::string(recordJson) + "}}";
  };
  // The smaller profit comes first and a null stands in the middle, so an op that returned its
  // input unchanged would fail.
  const std::string sorted =
      R"({"op":"SortOpportunitiesByProfitability","args":{"opportunities":[)" +
      record("5000000000000000") + ",null," + record("15000000000000000") + "]}}";
  const Outcome ranking = RunTool({"eval"}, sorted + "\n");
  const auto ranked = ordered_json::parse(ranking.out)["result"];
  // The null keeps its place in the count and is moved behind the records.
  ASSERT_EQ(ranked.size(), 3U) << ranking.out;
  EXPECT_EQ(ranked[0]["net_profit"], "15000000000000000");
  EXPECT_EQ(ranked[1]["net_profit"], "5000000000000000");
  EXPECT_TRUE(ranked[2].is_null());

  // The profit gate is inclusive at 10^16 base units: 10000000000000000 passes and
  // 9999999999999999 does not. A confidence of 0.3 passes as well, while a risk of nan fails. A
  // null record is answered with false, but a missing one is an error. For the integer op, 2^63 -
  // 1 passes, 2^63 is refused by the library, and 2^64 already by the reading of the argument.
  ExpectEvalAnswers({
      {call("IsOpportunityProfitable", record("9000000000000000")), Ok("false")},
      {call("checkProfitThreshold", record("9000000000000000")), Ok("false")},
      {call("IsOpportunityProfitable", record("20000000000000000")), Ok("true")},
      {call("IsOpportunityProfitable", "null"), Ok("false")},
      // Without quantities the plain fields decide.
      {call("IsOpportunityProfitable", R"({"net_profit":"10000000000000000","confidence":"0.3"})"),
       Ok("true")},
      {call("checkProfitThreshold", R"({"net_profit":"9999999999999999"})"), Ok("false")},
      {call("checkProfitThreshold", "{}"), Ok("false")},
      {call("checkPriceImpactThreshold", R"({"price_impact":"0.0201"})"), Ok("false")},
      {call("checkRiskLevel", R"({"risk":"0.8"})"), Ok("false")},
      {call("checkRiskLevel", R"({"risk":"nan"})"), Ok("false")},
      {call("checkConfidenceThreshold", R"({"confidence":"0.3"})"), Ok("true")},
      {call("IsOpportunityProfitable", R"({"netProfit":"1"})"),
       Fail(R"(argument record: unknown key \"netProfit\")")},
      {call("IsOpportunityProfitable", R"({"confidence":0.5})"),
       Fail(R"(argument record: key \"confidence\": expected a number as text)")},
      {call("IsOpportunityProfitable", "[]"),
       Fail("argument record: expected an opportunity record (a JSON object)")},
      {R"({"op":"IsOpportunityProfitable","args":{}})", Fail("missing argument record")},
      {R"({"op":"SafeUint64ToInt64","args":{"value":"9223372036854775807"}})",
       Ok(R"("9223372036854775807")")},
      {R"({"op":"SafeUint64ToInt64","args":{"value":"9223372036854775808"}})",
       Fail("value 9223372036854775808 exceeds maximum int64 value 9223372036854775807")},
      {R"({"op":"SafeUint64ToInt64","args":{"value":"18446744073709551616"}})",
       Fail("argument value: expected an integer from 0 to 18446744073709551615 as decimal "
            "text")},
  });
}

TEST(ArbmathEvalTest, Q96ConversionsCarryExactWideFloats) {
  // Used below as an expected answer and then as an argument, which shows that a printed result
  // can be sent back as it is.
  const std::string one = R"({"prec":97,"hex":"0x1p+0","text10":"1"})";
  // The precision is the bit length of the square-root price, but at least 64: 2^96 has 97 bits, 1
  // gets 64. Squaring and dividing by 2^192 makes the input 1 the price 2^-192. The other way,
  // 0x1.f4p+10 is 1.953125 * 1024 = 2000, whose root 44.72 times 2^96 is the 31-digit answer. The
  // double just below 2^320 still fits in 256 bits.
  ExpectEvalAnswers({
      {R"({"op":"SqrtPriceX96ToPriceCached","args":{"sqrtPriceX96":"0"}})",
       Ok(R"({"prec":64,"hex":"0x0p+0","text10":"0"})")},
      {R"({"op":"SqrtPriceX96ToPriceCached","args":{"sqrtPriceX96":"79228162514264337593543950336"}})",
       Ok(one)},
      {R"({"op":"SqrtPriceX96ToPriceCached","args":{"sqrtPriceX96":"1"}})",
       Ok(R"({"prec":64,"hex":"0x1p-192","text10":"1.593091911e-58"})")},
      {R"({"op":"SqrtPriceX96ToPriceOptimized","args":{"sqrtPriceX96":"1934906029863411021827382280"}})",
       Ok(R"({"prec":91,"hex":"0x1.38b3af108e26248f493bd54p-11","text10":"0.0005964315224"})")},
      {R"({"op":"SqrtPriceX96ToPriceOptimized","args":{"sqrtPriceX96":"-1"}})",
       Fail("argument sqrtPriceX96: negative value -1 does not fit an unsigned 256-bit integer")},
      {R"({"op":"PriceToSqrtPriceX96Cached","args":{"price":{"prec":53,"hex":"0x0p+0"}}})",
       Ok(R"("0")")},
      // A result fed back as an argument: its text10 is ignored.
      {R"({"op":"PriceToSqrtPriceX96Cached","args":{"price":)" + one + "}}",
       Ok(R"("79228162514264337593543950336")")},
      {R"({"op":"PriceToSqrtPriceX96Optimized","args":{"price":{"prec":53,"hex":"0x1.f4p+10"}}})",
       Ok(R"("3543191142285914205922034323214")")},
      // 2^320 has the square-root price 2^256, one bit too wide for the 256-bit result.
      {R"({"op":"PriceToSqrtPriceX96Optimized","args":{"price":{"prec":53,"hex":"0x1p+320"}}})",
       Fail("square-root price overflows 256 bits")},
      {R"({"op":"PriceToSqrtPriceX96Optimized","args":{"price":{"prec":53,"hex":"0x1.fffffffffffffp+319"}}})",
       Ok(R"("115792089237316188995818807972726627279460027055995118144585144647650547597312")")},
      {R"({"op":"PriceToSqrtPriceX96Cached","args":{"price":{"hex":"0x1p+0"}}})",
       Fail(R"(argument price: expected a wide float {\"prec\": BITS, \"hex\": TEXT})")},
      {R"({"op":"PriceToSqrtPriceX96Cached","args":{"price":{"prec":0,"hex":"0x1p+0"}}})",
       Fail("argument price: prec: expected a number from 1 to 65536")},
      {R"({"op":"PriceToSqrtPriceX96Cached","args":{"price":{"prec":53,"hex":"2000"}}})",
       Fail("argument price: hex: expected a hexadecimal floating-point text such as 0x1.f4p+10")},
      {R"({"op":"GetCachedQ192"})",
       Ok(R"("6277101735386680763835789423207666416102355444464034512896")")},
  });
}

TEST(ArbmathEvalTest, ListsEveryOpWithItsArguments) {
  const Outcome outcome = RunTool({"eval", "--list"});
  EXPECT_EQ(outcome.status, 0);
  const auto lines = Lines(outcome.out);
  // front() on an empty list would be undefined, so an empty listing must stop the test here.
  ASSERT_FALSE(lines.empty());
  // Only the first line is fixed: new ops can be added after it without touching this test.
  EXPECT_EQ(lines.front(), "NewUniversalDecimal(value, decimals, symbol)");
}

// ------------------------------------------------------------------ amount

TEST(ArbmathAmountTest, ReadsWritesAndCombinesAmounts) {
  // Amounts are read with their token's decimals: 1.5 and 0.25 with 6 decimals add up to 1750000.
  // Converting -150 from 3 decimals to 1 cuts -1.5 toward zero to -1. Comparing 1 with 15 at one
  // decimal is 1 against 1.5. Half of 1.0 is 50 percent, stored with 4 decimals as 500000. Without
  // --symbol the amount is called TOKEN.
  ExpectCommands({
      {{"amount", "read", "1.5", "--decimals", "18", "--symbol", "ETH"},
       0,
       "text      1500000000000000000 ETH\nvalue     1500000000000000000\ndecimals  18\n",
       ""},
      {{"amount", "read", "5", "--decimals", "18", "--symbol", "ETH", "--json"},
       0,
       Amount("5000000000000000000", 18, "ETH") + "\n",
       ""},
      {{"amount", "write", "50000000000000000", "--decimals", "18", "--symbol", "ETH"},
       0,
       "text      0.05 ETH\nvalue     50000000000000000\ndecimals  18\n",
       ""},
      {{"amount", "convert", "-150", "--decimals", "3", "--to-decimals", "1", "--json"},
       0,
       Amount("-1", 1, "TOKEN") + "\n",
       ""},
      {{"amount", "add", "1.5", "0.25", "--decimals", "6", "--symbol", "USDC", "--json"},
       0,
       Amount("1750000", 6, "USDC") + "\n",
       ""},
      {{"amount", "subtract", "1", "3", "--decimals", "0", "--symbol", "A", "--b-symbol", "B",
        "--json"},
       0,
       Amount("-2", 0, "A-B") + "\n",
       ""},
      {{"amount", "multiply", "3", "20", "--decimals", "0", "--symbol", "GAS", "--b-decimals", "9",
        "--b-symbol", "GWEI", "--result-decimals", "18", "--result-symbol", "ETH", "--json"},
       0,
       Amount("60000000000", 18, "ETH") + "\n",
       ""},
      {{"amount", "compare", "1", "15", "--decimals", "0", "--b-decimals", "1"},
       0,
       "compare  -1\n",
       ""},
      {{"amount", "percentage", "0.5", "1.0", "--decimals", "18", "--json"},
       0,
       Amount("500000", 4, "PERCENT") + "\n",
       ""},
  });
}

TEST(ArbmathAmountTest, LibraryErrorsExitOneWithTheExactMessage) {
  // Status 1 means that the command line was understood and the library refused the figures. Its
  // message stands alone, with no help hint. Nineteen decimals are such a case: the option takes 0
  // to 255, and the limit of 18 is the library's.
  ExpectCommands({
      {{"amount", "read", "1.2.3", "--decimals", "18", "--symbol", "ETH"},
       1,
       "",
       "invalid decimal format: 1.2.3 for token ETH\n"},
      {{"amount", "write", "7", "--decimals", "19", "--symbol", "ETH"},
       1,
       "",
       "decimal places cannot exceed 18, got 19 for token ETH\n"},
      {{"amount", "add", "1", "1", "--decimals", "18", "--symbol", "ETH", "--b-decimals", "6",
        "--b-symbol", "USDC"},
       1,
       "",
       "cannot add tokens with different decimals: ETH(18) + USDC(6)\n"},
      {{"amount", "percentage", "1", "0", "--decimals", "0"},
       1,
       "",
       "cannot calculate percentage with zero total\n"},
  });
}

TEST(ArbmathAmountTest, UsageErrorsExitTwo) {
  // Ends the message of every usage error, which tells it from a library error besides the status
  // 2.
  const std::string more = "Run with --help for more information.\n";
  // The first row has no arguments at all. The value 256 is one past the range of --decimals and
  // is stopped there, before the library could judge it. An exponent such as 1e5 is no form of
  // amount.
  ExpectCommands({
      {{}, 2, "", "A subcommand is required\n" + more},
      {{"amount"}, 2, "", "A subcommand is required\n" + more},
      {{"nope"}, 2, "", "The following argument was not expected: nope\n" + more},
      {{"amount", "add", "1", "--decimals", "0"}, 2, "", "B is required\n" + more},
      {{"amount", "add", "1", "2"}, 2, "", "--decimals is required\n" + more},
      {{"amount", "add", "1", "2", "--decimals", "256"},
       2,
       "",
       "--decimals: Value 256 not in range 0 to 255\n" + more},
      {{"amount", "add", "1e5", "2", "--decimals", "0"},
       2,
       "",
       "A 1e5: expected an integer of base units or a decimal text such as 1.5\n" + more},
  });
}

TEST(ArbmathQuoteTest, QuotesEveryFamily) {
  const std::string path = ::testing::TempDir() + "arbmath_quote_path.json";
  // The stream is a temporary: it is closed, and the file complete, at the end of this statement,
  // before the tool opens it. The second hop has no fee and so takes the default.
  std::ofstream(path) << R"([{"protocol":"uniswap_v2","reserveIn":"1000000000000000000",)"
                         R"("reserveOut":"100000000000000000000","fee":3000},)"
                         R"({"protocol":"uniswap_v2","reserveIn":"100000000000000000000",)"
                         R"("reserveOut":"1000000000000000000"}])";
  const std::string badPath = ::testing::TempDir() + "arbmath_quote_bad_path.json";
  // The fee is a text where a number belongs, so the file can be read but its first hop is
  // refused.
  std::ofstream(badPath) << R"([{"protocol":"uniswap_v2","fee":"3000"}])";
  const std::string more = "Run with --help for more information.\n";
  // Options only. The subcommand, the protocol and whatever a case adds go in front of them.
  const std::vector<std::string> v2 = {"--amount-in",   "100000000000000000",
                                       "--reserve-in",  "1000000000000000000",
                                       "--reserve-out", "100000000000000000000"};
  // Takes head by value and returns it extended, so the shared options stay as they are.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The figures are those of the eval calls for the same pools, which ties the two ways into the
  // tool together. Amounts such as 0.1 with --decimals 18 must give the same quote as
  // 100000000000000000. A fee of 20000 is well-formed but above the whole of 10000, so the library
  // refuses it with status 1. A misspelled protocol, a missing reserve or an option that does not
  // suit the protocol is a usage error with status 2.
  ExpectCommands({
      {with({"quote", "uniswap_v2", "--fee", "3000"}, v2), 0,
       "amount out    6542056074766355140\nprice impact  0.1503823279524214\n", ""},
      {{"quote", "sushiswap", "--amount-in", "0.1", "--reserve-in", "1.0", "--reserve-out", "100.0",
        "--decimals", "18", "--json"},
       0,
       R"({"amountOut":"6542056074766355140","priceImpact":"0.1503823279524214"})"
       "\n",
       ""},
      {{"quote", "uniswap_v3", "--amount-in", "100000000000000000", "--sqrt-price-x96",
        "79228162514264337593543950336", "--liquidity", "1000000000000000000"},
       0,
       "amount out    99699999999999999\nprice impact  0.21\n",
       ""},
      {{"quote", "kyber_classic", "--amount-in", "100000000000000000", "--sqrt-price-x96",
        "79228162514264337593543950336", "--liquidity", "1000000000000000000", "--json"},
       0,
       R"({"amountOut":"99899999999999999","priceImpact":"0.21"})"
       "\n",
       ""},
      {{"quote", "algebra_v1", "--amount-in", "100000000000000000", "--reserve-in",
        "1000000000000000000", "--reserve-out", "2000000000000000000000", "--json"},
       0,
       R"({"amountOut":"173515981735159817351","priceImpact":"0.16977999169779992"})"
       "\n",
       ""},
      {with({"quote", "oneinch", "--json"}, v2), 0,
       R"({"amountOut":"6542056074766355140","priceImpact":"0.1503823279524214"})"
       "\n",
       ""},
      {{"quote", "oneinch", "--amount-in", "100000000000000000", "--path", path},
       0,
       "amount out  43789097408400357\n",
       ""},
      {with({"quote", "Uniswap_v2"}, v2), 2, "",
       "unsupported protocol: Uniswap_v2 (expected one of uniswap_v2, sushiswap, uniswap_v3, "
       "camelot_v3, kyber_elastic, kyber_classic, curve, balancer, constant_sum, algebra_v1, "
       "integral, oneinch)\n" +
           more},
      {{"quote", "uniswap_v2", "--amount-in", "0", "--reserve-in", "1", "--reserve-out", "5"},
       1,
       "",
       "invalid amounts: amountIn=0, reserveIn=1, reserveOut=5\n"},
      {with({"quote", "uniswap_v2", "--fee", "20000"}, v2), 1, "", "fee 20000 exceeds 10000\n"},
      {{"quote", "uniswap_v3", "--amount-in", "1", "--sqrt-price-x96", "1", "--liquidity", "5"},
       1,
       "",
       "price too small for reliable calculation\n"},
      {{"quote", "oneinch", "--amount-in", "1", "--path", badPath},
       2,
       "",
       "argument path[0].fee: expected a number from 0 to 4294967295\n" + more},
      {{"quote", "uniswap_v2", "--amount-in", "1", "--reserve-in", "1"},
       2,
       "",
       "uniswap_v2 needs --reserve-in and --reserve-out\n" + more},
      {{"quote", "curve", "--amount-in", "1.5", "--reserve-in", "1", "--reserve-out", "5"},
       2,
       "",
       "--amount-in 1.5: a decimal text needs the token's decimals (--decimals)\n" + more},
      {with({"quote", "uniswap_v2", "--path", path}, v2), 2, "",
       "--path quotes an aggregator path: use it with the protocol oneinch\n" + more},
      {with({"quote", "uniswap_v2", "--fee", "-1"}, v2), 2, "",
       "--fee: -1: expected a decimal integer\n" + more},
      {{"quote", "uniswap_v2", "--reserve-in", "1", "--reserve-out", "5"},
       2,
       "",
       "--amount-in is required\n" + more},
      // A mistyped option is named, though a required one is missing too.
      {{"quote", "uniswap_v2", "--amount", "5", "--reserve-in", "1", "--reserve-out", "5"},
       2,
       "",
       "The following arguments were not expected: --amount 5\n" + more},
      {with({"quote", "uniswap_v2", "--fee", "3", "--fees", "4"}, v2), 2, "",
       "The following arguments were not expected: --fees 4\n" + more},
  });
}

TEST(ArbmathMovesTest, TellsWhetherThePriceMoves) {
  const std::string more = "Run with --help for more information.\n";
  // Without --protocol a swap is judged as constant-product. A negative change can follow
  // --amount0 as its own argument or be joined to it with an equals sign. For integral the impact
  // 0.1728 is below 0.2, hence "no". A reserve of 0 is refused by the library with status 1,
  // whereas a threshold that is no number is a usage error.
  ExpectCommands({
      {{"moves", "swap", "--amount-in", "1000000000000000000", "--reserve-in",
        "1000000000000000000", "--reserve-out", "2000000000000000000000", "--threshold", "0.01"},
       0,
       "moves price  yes\nimpact       0.7058823529411765\n",
       ""},
      {{"moves", "swap", "--amount-in", "10000000000000000", "--reserve-in", "1000000000000000000",
        "--reserve-out", "2000000000000000000000", "--threshold", "0.1", "--json"},
       0,
       R"({"movesPrice":false,"impact":"0.016783505560089278"})"
       "\n",
       ""},
      {{"moves", "swap", "--protocol", "integral", "--amount-in", "0.1", "--reserve-in", "1.0",
        "--reserve-out", "2000.0", "--decimals", "18", "--threshold", "0.2"},
       0,
       "moves price  no\nimpact       0.1728017205724212\n",
       ""},
      {{"moves", "liquidity", "--amount0", "-500000000000000000", "--amount1", "0", "--reserve0",
        "1000000000000000000", "--reserve1", "2000000000000000000000", "--threshold", "0.01"},
       0,
       "moves price  yes\nimpact       1\n",
       ""},
      {{"moves", "liquidity", "--amount0", "0.1", "--amount1", "200.0", "--reserve0", "1.0",
        "--reserve1", "2000.0", "--decimals0", "18", "--decimals1", "18", "--threshold", "0.01",
        "--json"},
       0,
       R"({"movesPrice":false,"impact":"0"})"
       "\n",
       ""},
      {{"moves", "liquidity", "--amount0=-2", "--amount1", "0", "--reserve0", "1", "--reserve1",
        "0", "--threshold", "0.01"},
       1,
       "",
       "invalid reserves\n"},
      {{"moves", "swap", "--amount-in", "1", "--reserve-in", "1", "--reserve-out", "1",
        "--threshold", "much"},
       2,
       "",
       R"(argument threshold: expected a double as decimal text, "inf", "-inf" or "nan")"
       "\n" +
           more},
      {{"moves", "swap", "--amount-in", "1", "--threshold", "0.1"},
       2,
       "",
       "a constant-product swap needs --reserve-in and --reserve-out\n" + more},
      {{"moves", "swap", "--protocol", "uniswapv2", "--amount-in", "1", "--reserve-in", "10",
        "--reserve-out", "10", "--threshold", "0.1"},
       2,
       "",
       "unsupported protocol: uniswapv2 (expected one of uniswap_v2, sushiswap, uniswap_v3, "
       "camelot_v3, kyber_elastic, kyber_classic, curve, balancer, constant_sum, algebra_v1, "
       "integral, oneinch)\n" +
           more},
  });
}

TEST(ArbmathEvaluateTest, PrintsTheRecordAndTheVerdict) {
  const std::string pools = ::testing::TempDir() + "arbmath_evaluate_pools.json";
  // The file holds a list of pools, here a single one, and is closed at the end of this statement,
  // before the tool runs.
  std::ofstream(pools) << ordered_json::array({Pool("0xpool", "0x0", "0x1")}).dump();
  // The cases below change values by their position: 2 is the pool file, 4 the amount, 6 the input
  // token, 10 the gas price and 12 the swap gas. Inserting an option in the middle would shift
  // them.
  const std::vector<std::string> args = {
      "evaluate",    "--pools", pools,         "--amount-in", "0.001",      "--token-in", "0x0",
      "--token-out", "0x1",     "--gas-price", "1.0",         "--swap-gas", "100000"};
  const Outcome text = RunTool(args);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  auto lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 15U) << text.out;
  // The two readings of the clock, then the rest exactly.
  EXPECT_EQ(lines[12].substr(0, 16), "detected at     ");
  EXPECT_EQ(lines[13].substr(0, 16), "expires at      ");
  // Removes the two clock lines, so that the last line, the verdict, moves up to follow the
  // execution time.
  lines.erase(lines.begin() + 12, lines.begin() + 14);
  // 100000 gas at 1 gwei is 10^14 wei, or 0.0001 ETH. Set against the 0.001 paid in, that is a
  // tenth, so the profit and the roi read -10.
  const std::vector<std::string> want = {
      "path            0xpool",
      "amount in       0.001 TOKEN0",
      "amount out      0.001 TOKEN0",
      "gross profit    0 ETH",
      "gas cost        0.0001 ETH",
      "net profit      -1.9999 ETH",
      "profit          -10 PERCENT",
      "price impact    0 COMPOUND-ONE",
      "roi             -10",
      "risk            0.95",
      "confidence      0.19999999999999998",
      "execution time  1000",
      "profitable      no (fails the profit gate)",
  };
  EXPECT_EQ(lines, want);

  // The same evaluation as JSON: only the form of the output changes. Appending at the end keeps
  // the positions used below.
  auto withJson = args;
  withJson.emplace_back("--json");
  const Outcome json = RunTool(withJson);
  EXPECT_EQ(json.status, 0);
  const auto verdict = ordered_json::parse(json.out);
  EXPECT_EQ(verdict["profitable"], false);
  // The JSON names the failed gate in a field of its own, the one that the text shows in brackets.
  EXPECT_EQ(verdict["failedGate"], "profit");
  // 1 gwei is 10^9 wei a gas unit: 10^14 wei for 100000 units.
  EXPECT_EQ(verdict["opportunity"]["net_profit"], "-100000000000000");
  // The order of the keys matters in this comparison too: decimals, symbol, value, as the record
  // prints them.
  EXPECT_EQ(verdict["opportunity"]["quantities"]["gas_cost"],
            ordered_json({{"decimals", 18}, {"symbol", "ETH"}, {"value", "100000000000000"}}));
  // Gwei as exact decimal text: the same price however it is written.
  for (const char* same : {"1", "1.000000000", "01"}) {
    SCOPED_TRACE(same);
    auto priced = withJson;
    // Position 10 is the value of --gas-price.
    priced[10] = same;
    const Outcome outcome = RunTool(priced);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ordered_json::parse(outcome.out)["opportunity"]["quantities"]["gas_cost"]["value"],
              "100000000000000");
  }

  const std::string more = "Run with --help for more information.\n";
  // Copies the arguments and replaces one value by position, so each row below is the working
  // command with a single fault.
  const auto with = [&args](std::size_t at, std::string value) {
    auto changed = args;
    changed[at] = std::move(value);
    return changed;
  };
  // An amount of 0 can be read, so it reaches the library, which cannot take a percentage of it:
  // status 1. The other rows fail while the command line or the pool file is read. Nine decimal
  // places of gwei reach down to one wei, so the tenth in 0.0000000001 is refused and not rounded
  // away. The gas price takes digits with an optional point only: no sign, no exponent, and no
  // point without digits after it.
  ExpectCommands({
      {with(4, "0"), 1, "",
       "error calculating profits: error calculating profit percentage: cannot calculate "
       "percentage with zero total\n"},
      {with(6, "0x5"), 2, "", "--token-in 0x5: no pool in " + pools + " holds this token\n" + more},
      {with(2, "/nonexistent.json"), 2, "",
       "--pools /nonexistent.json: cannot read the file\n" + more},
      {with(12, "lots"), 2, "",
       "argument estimator.swapGas[0]: expected an integer from 0 to 18446744073709551615 as "
       "decimal text\n" +
           more},
      {with(10, "0.0000000001"), 2, "",
       "--gas-price 0.0000000001: more than 9 decimal places, finer than one wei\n" + more},
      {with(10, "-1"), 2, "",
       "--gas-price -1: expected gwei as decimal digits with an optional point\n" + more},
      {with(10, "1e3"), 2, "",
       "--gas-price 1e3: expected gwei as decimal digits with an optional point\n" + more},
      {with(10, "1."), 2, "",
       "--gas-price 1.: expected gwei as decimal digits with an optional point\n" + more},
  });
}

TEST(ArbmathQ96Test, ConvertsBothWays) {
  const std::string more = "Run with --help for more information.\n";
  // The price 2000 gives the same root whether it is written in decimal or as 0x1.f4p+10, and
  // whether the optimized path is used or not. --prec is refused for a decimal price, since only
  // the hexadecimal form lets the caller choose the precision. The argument -5 is taken as a
  // number and not as an option, so the message can say that a square-root price is not negative.
  // --optimized does not change that check.
  ExpectCommands({
      {{"q96", "price", "1934906029863411021827382280"},
       0,
       "price      0.0005964315224\nhex        0x1.38b3af108e26248f493bd54p-11\nprecision  91 "
       "bits\n",
       ""},
      {{"q96", "price", "79228162514264337593543950336", "--optimized", "--json"},
       0,
       R"({"prec":97,"hex":"0x1p+0","text10":"1"})"
       "\n",
       ""},
      {{"q96", "sqrt-price", "2000"}, 0, "sqrt price X96  3543191142285914205922034323214\n", ""},
      {{"q96", "sqrt-price", "0x1.f4p+10", "--prec", "200", "--optimized", "--json"},
       0,
       R"({"sqrtPriceX96":"3543191142285914205922034323214"})"
       "\n",
       ""},
      {{"q96", "sqrt-price", "1e400"}, 2, "", "P 1e400: double out of range\n" + more},
      {{"q96", "sqrt-price", "2", "--prec", "80"},
       2,
       "",
       "--prec applies to hexadecimal prices only\n" + more},
      {{"q96", "price", "1.5"}, 2, "", "S 1.5: expected an integer\n" + more},
      {{"q96", "price", "-5"}, 2, "", "S -5: a square-root price is not negative\n" + more},
      {{"q96", "price", "-5", "--optimized"},
       2,
       "",
       "S -5: a square-root price is not negative\n" + more},
  });
}

TEST(ArbmathHelpTest, EverySubcommandHasHelp) {
  // The empty entry is the tool itself. A new subcommand has to be added here by hand to be
  // covered.
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"eval"},
      {"amount"},
      {"amount", "read"},
      {"amount", "write"},
      {"amount", "convert"},
      {"amount", "add"},
      {"amount", "subtract"},
      {"amount", "multiply"},
      {"amount", "compare"},
      {"amount", "percentage"},
      {"evaluate"},
      {"quote"},
      {"moves"},
      {"moves", "swap"},
      {"moves", "liquidity"},
      {"q96"},
      {"q96", "price"},
      {"q96", "sqrt-price"},
  };
  // Taken by value, because --help is appended to it and the list is const.
  for (auto args : commands) {
    args.emplace_back("--help");
    // The joined words name the failing command, since the assertions are the same for every
    // entry.
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const Outcome outcome = RunTool(args);
    // Many of these commands have required options that are missing here. Help must still succeed,
    // and print to standard output with nothing on standard error.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Usage: "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(ArbmathHelpTest, VersionIsTheProjects) {
  // The version macro is joined to the texts around it by the compiler, so it must expand to a
  // string literal. The test and the tool have to be built with the same value.
  ExpectCommands({{{"--version"}, 0, "arbmath " ARBMATH_VERSION "\n", ""}});
}

}  // namespace
