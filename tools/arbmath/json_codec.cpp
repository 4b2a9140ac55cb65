/*
 * Converts between JSON values and the library's types in both directions, and holds what it reads
 * to the tool's limits. Raw text is read in two passes: a byte scan checks nesting, value and
 * member counts and picks out the text of a call's id, and the parser builds a tree only if that
 * scan found no error. The decoders then turn parts of the tree into typed values, mostly through
 * text parsers that can also be called directly. Failures that these checks find come back as
 * error results. Nothing is kept between calls except constants built once.
 */
#include "tools/arbmath/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "internal/platform/unique_keys_json.hpp"

namespace arbmath::cli {

using platform::Error;

namespace {

constexpr const char* kExpectedDouble =
    R"(expected a double as decimal text, "inf", "-inf" or "nan")";

}  // namespace

Json EncodeInteger(const BigInt& x) {
  return platform::ToString(x);
}

// Text rather than a JSON number, because a reader that stores numbers as doubles is exact only up
// to 2^53: 9007199254740993 would come back as 9007199254740992.
Json EncodeInt64(std::int64_t x) {
  return fmt::format("{}", x);
}

std::string DoubleText(double d) {
  return types::DoubleToText(d);
}

// Written as text because JSON numbers have no form for infinities or NaN. DecodeDouble takes this
// text as well as plain JSON numbers.
Json EncodeDouble(double d) {
  return DoubleText(d);
}

// The integer is written unscaled, next to the decimals that scale it. These are the three members
// that DecodeAmount requires.
Json EncodeAmount(const math::UniversalDecimal& amount) {
  return Json{{"value", platform::ToString(amount.Value())},
              {"decimals", amount.Decimals()},
              {"symbol", amount.Symbol()}};
}

// DecodeWideFloat reads back "prec" and "hex" only; "text10" is output for the reader and has no
// effect on input.
Json EncodeWideFloat(const platform::WideFloat& value) {
  return Json{{"prec", value.Precision()}, {"hex", value.HexText()}, {"text10", value.Text10()}};
}

Json EncodeOpportunity(const types::ArbitrageOpportunity& record) {
  return Json(types::ToJson(record));
}

// An indent of -1 keeps the whole value on one line. The replace handler substitutes bytes that
// are not valid UTF-8; the default handler would throw on them.
std::string DumpLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Special spellings are settled first, then a character filter, then from_chars, which must
// consume the whole text. Empty text fails in from_chars, and so does a leading plus as in "+1.5",
// although the filter lets '+' through for exponents such as "1e+5".
Result<double> ParseDoubleText(std::string_view text) {
  // The spellings of earlier versions are still read.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf" || text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf" || text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text.starts_with("nan")) {
    if (const auto nan = types::DoubleFromText(text)) return *nan;
  }
  // Only the characters of decimal text reach from_chars, whatever bytes the caller sent.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    // from_chars by itself also reads words such as "infinity"; the filter refuses them, so the
    // spellings tested above are the only ones for non-finite values. A text starting with "nan"
    // that DoubleFromText did not take ends here too.
    return Error(kExpectedDouble);
  }
  double d = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, d);
  // An out-of-range result is let through for the step below. The end test refuses trailing
  // characters: "1.5.2" stops after "1.5".
  if ((ec != std::errc() && ec != std::errc::result_out_of_range) || ptr != end) {
    return Error(kExpectedDouble);
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives no value out of range. strtod rounds to nearest as a JSON number is
    // read: an underflow to zero or a subnormal, an overflow to infinity, which is refused.
    d = std::strtod(std::string(text).c_str(), nullptr);
    // "1e400" becomes infinity and is refused, while "1e-400" becomes 0 and is returned. Infinity
    // is thus accepted only when it is spelled out.
    if (std::isinf(d)) return Error("double out of range");
  }
  return d;
}

// Digits only, so signs and spaces are refused. Empty text passes the filter but fails in
// from_chars. A value beyond 64 bits fails by its error code, and a smaller one above `max` by the
// comparison.
Result<std::uint64_t> ParseUnsignedText(std::string_view text, std::uint64_t max) {
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    return platform::Errorf("expected an integer from 0 to {}", max);
  }
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v > max) {
    return platform::Errorf("expected an integer from 0 to {}", max);
  }
  return v;
}

Result<BigInt> ParseIntegerText(std::string_view text) {
  const bool hasSign = !text.empty() && (text.front() == '-' || text.front() == '+');
  // The length is tested before the conversion, so an over-long text costs no big-integer work. A
  // sign is not counted, but leading zeros are.
  if (text.size() - (hasSign ? 1 : 0) > kMaxIntegerDigits) {
    return platform::Errorf("integer of more than {} digits", kMaxIntegerDigits);
  }
  if (auto x = platform::ParseBigInt(text)) return *std::move(x);
  return Error("expected an integer as decimal text");
}

Result<BigInt> DecodeInteger(const Json& value) {
  // Integers travel as text so that no JSON reader rounds them to a double on the way.
  if (value.is_string()) return ParseIntegerText(value.get_ref<const std::string&>());
  return Error("expected an integer as decimal text");
}

Result<std::uint64_t> ParseUint64Text(std::string_view text) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (!text.empty() && text.front() != '+') {
    if (auto v = ParseUnsignedText(text, kMax)) return *v;
  }
  // One message covers all failures, and unlike that of ParseUnsignedText it tells the caller that
  // the integer must be sent as text.
  return platform::Errorf("expected an integer from 0 to {} as decimal text", kMax);
}

Result<std::uint64_t> DecodeUint64(const Json& value) {
  if (value.is_string()) return ParseUint64Text(value.get_ref<const std::string&>());
  // A value that is not text is handed on as empty text, which that parser refuses, so both cases
  // give the same message.
  return ParseUint64Text("");
}

Result<double> DecodeDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseDoubleText(value.get_ref<const std::string&>());
  return Error(kExpectedDouble);
}

// Takes JSON numbers, not text. A number written with a fraction or exponent, such as 6.0, is held
// as a float and refused even when its value is whole.
Result<std::uint64_t> DecodeUnsigned(const Json& value, std::uint64_t max) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return value.get<std::uint64_t>();
  }
  // Covers non-negative values held as signed integers. Unsigned ones that failed the first test
  // get here too and fail again: with a `max` of 255, 300 passes the sign test but not the bound.
  // The sign test must come before the cast, which would turn -1 into a huge unsigned number.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return platform::Errorf("expected a number from 0 to {}", max);
}

Result<std::string> CheckText(std::string_view text) {
  // The limit counts bytes, so a text of multi-byte characters reaches it with fewer characters.
  if (text.size() > kMaxTextBytes) {
    return platform::Errorf("text longer than {} bytes", kMaxTextBytes);
  }
  return std::string(text);
}

Result<std::string> DecodeText(const Json& value) {
  if (!value.is_string()) return Error("expected a text");
  return CheckText(value.get_ref<const std::string&>());
}

Result<bool> DecodeBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return Error("expected true or false");
}

// All three members must be present, and other members are ignored. Each decoding error is wrapped
// with its member's name, so the caller can tell which one failed.
Result<math::UniversalDecimal> DecodeAmount(const Json& value) {
  if (!value.is_object()) {
    return Error(R"(expected an amount {"value": TEXT, "decimals": N, "symbol": TEXT})");
  }
  // Gives a pointer into `value`, or null when the key is absent, so the three members can be
  // checked together before any is decoded.
  const auto field = [&value](const char* key) -> const Json* {
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const Json* v = field("value");
  const Json* d = field("decimals");
  const Json* s = field("symbol");
  if (v == nullptr || d == nullptr || s == nullptr) {
    return Error(R"(an amount needs "value", "decimals" and "symbol")");
  }
  auto integer = DecodeInteger(*v);
  if (!integer) return Error::Wrap("value", integer.error());
  auto decimals = DecodeUnsigned(*d, std::numeric_limits<std::uint8_t>::max());
  if (!decimals) return Error::Wrap("decimals", decimals.error());
  auto symbol = DecodeText(*s);
  if (!symbol) return Error::Wrap("symbol", symbol.error());
  // The cast loses nothing, since `decimals` was bounded by the largest uint8 value, 255.
  return math::NewUniversalDecimal(*integer, static_cast<std::uint8_t>(*decimals), *symbol);
}

Result<platform::WideFloat> ParseHexWideFloat(std::string_view hex, mpfr_prec_t prec) {
  auto parsed = platform::WideFloat::FromHexText(std::string(hex), prec);
  if (!parsed) return Error("hex: expected a hexadecimal floating-point text such as 0x1.f4p+10");
  // The precision bounds the mantissa but not the exponent: a short text such as 0x1p+1000000
  // needs few bits yet names an enormous number. When Exponent() gives no value, there is nothing
  // to compare and the check is passed over.
  if (const auto e = parsed->Exponent(); e && (*e > kMaxWideExponent || *e < -kMaxWideExponent)) {
    return platform::Errorf("hex: binary exponent beyond {} in magnitude", kMaxWideExponent);
  }
  return *std::move(parsed);
}

Result<platform::WideFloat> DecodeWideFloat(const Json& value) {
  // For a value that is not an object, end() stands for "not found", so wrong types and absent
  // members share one error.
  const auto prec = value.is_object() ? value.find("prec") : value.end();
  const auto hex = value.is_object() ? value.find("hex") : value.end();
  if (prec == value.end() || hex == value.end()) {
    return Error(R"(expected a wide float {"prec": BITS, "hex": TEXT})");
  }
  // The precision is checked before the hex text is parsed, because the parse is carried out at
  // that precision.
  auto bits = DecodeUnsigned(*prec, static_cast<std::uint64_t>(kMaxWidePrecision));
  if (!bits || *bits < MPFR_PREC_MIN) {
    return platform::Errorf("prec: expected a number from {} to {}", MPFR_PREC_MIN,
                            kMaxWidePrecision);
  }
  if (!hex->is_string()) return ParseHexWideFloat("", static_cast<mpfr_prec_t>(*bits));
  return ParseHexWideFloat(hex->get_ref<const std::string&>(), static_cast<mpfr_prec_t>(*bits));
}

namespace {

// The length of the longest text in `value`, nested ones included.
std::size_t LongestText(const Json& value) {
  // Recurses through lists and objects and measures values only; the keys of nested objects are
  // not counted.
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t longest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) longest = std::max(longest, LongestText(element));
  }
  return longest;
}

}  // namespace

Result<types::ArbitrageOpportunity> DecodeOpportunity(const Json& value) {
  if (!value.is_object()) return Error("expected an opportunity record (a JSON object)");
  // The default record serves as the list of known keys and as the source of defaults. It is built
  // once, and each call works on its own copy.
  static const nlohmann::json kEmptyRecord = types::ToJson(types::ArbitrageOpportunity{});
  nlohmann::json record = kEmptyRecord;
  for (const auto& item : value.items()) {
    // Each given key replaces its default whole, so a nested object is not merged with the default
    // one. Keys left out keep their defaults; a key without a slot is an error.
    const auto slot = record.find(item.key());
    if (slot == record.end()) return platform::Errorf("unknown key \"{}\"", item.key());
    if (LongestText(item.value()) > kMaxTextBytes) {
      return platform::Errorf("key \"{}\": text longer than {} bytes", item.key(), kMaxTextBytes);
    }
    *slot = nlohmann::json(item.value());
  }
  return types::ArbitrageOpportunityFromJson(record);
}

namespace {

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsJsonSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsJsonSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the raw text of a key (with its quotes) is "id", escapes read as the parser would.
bool IsIdKey(std::string_view rawKey) {
  if (rawKey == R"("id")") return true;
  if (rawKey.find('\\') == std::string_view::npos) return false;
  const Json key = Json::parse(rawKey, nullptr, /*allow_exceptions=*/false);
  return key.is_string() && key.get_ref<const std::string&>() == "id";
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest says where
// and what.
std::string_view WithoutExceptionTag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) return what.substr(end + 2);
  }
  return what;
}

}  // namespace

namespace {

// Walks the bytes once, tracking strings so that brackets and commas inside them do not count. It
// does not validate the JSON: a ']' closes a '{' here, and the parser refuses that later. With
// `findId` false no id is ever recorded, which is why the call on the id's own text below goes
// just one level deep.
JsonScan Scan(std::string_view text, bool findId) {
  JsonScan scan;
  static const std::string kTooDeep =
      fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
  static const std::string kTooMany = fmt::format("JSON with more than {} values", kMaxJsonValues);
  static const std::string kTooWide =
      fmt::format("JSON object with more than {} members", kMaxObjectMembers);
  const auto fail = [&scan](const std::string& message) {
    // Keeps the first error and lets the walk go on, so that an id placed after the offending part
    // can still be found and echoed with the error.
    if (!scan.error) scan.error = message;
  };
  // Per open container up to the depth limit: whether it is an object, and its members.
  struct Open {
    bool object;
    std::size_t members;
  };
  std::vector<Open> open;
  std::size_t values = 1;  // the top-level one; then one more per container and separator
  std::size_t depth = 0;   // keeps counting past the limit, to find the top level again
  bool inString = false;
  bool escaped = false;
  // The member of the top-level object being read: its key and where its value starts.
  std::size_t keyStart = 0;
  std::string_view key;
  // npos means that no value is being read at the top level. This tells keys from values: in
  // {"id": "a"} the string "a" opens after the colon has set this, so it does not overwrite `key`.
  std::size_t valueStart = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested ahead of the string handling, so a NUL inside a string is reported too. The position
    // is counted from 1.
    if (c == '\0' && !scan.error)
      scan.error = fmt::format("malformed JSON: NUL byte at byte {}", i + 1);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (findId && depth == 1 && open.front().object && valueStart == std::string_view::npos) {
          key = text.substr(keyStart, i + 1 - keyStart);
        }
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        if (findId && depth == 1 && open.front().object && valueStart == std::string_view::npos) {
          keyStart = i;
        }
        break;
      case '{':
      case '[':
        ++depth;
        // For [1,2] the count is 1 at the start, 2 at the bracket and 3 at the comma: the list and
        // its two elements. An empty list counts as 2.
        if (++values > kMaxJsonValues) {
          fail(kTooMany);
        }
        if (depth > kMaxJsonDepth) {
          fail(kTooDeep);
        } else {
          open.push_back({c == '{', 0});
        }
        break;
      case ':':
        if (findId && depth == 1 && open.front().object) valueStart = i + 1;
        break;
      case ',':
        if (++values > kMaxJsonValues) {
          fail(kTooMany);
        }
        [[fallthrough]];
      case '}':
      case ']':
        // A comma or closing bracket at the top level ends the current member. The id is therefore
        // known once its separator is reached, even if the rest of the line is malformed: {"id":
        // 7, "op" gives 7.
        if (depth == 1 && valueStart != std::string_view::npos) {
          if (IsIdKey(key)) scan.id = std::string(Trimmed(text.substr(valueStart, i - valueStart)));
          valueStart = std::string_view::npos;
          key = {};
        }
        // Members are counted at their ends: three members have two commas and one closing brace.
        // An empty object counts as one. Levels beyond the depth limit have no entry in `open`, so
        // they are not counted.
        if (depth >= 1 && depth <= kMaxJsonDepth && open.back().object &&
            ++open.back().members > kMaxObjectMembers) {
          fail(kTooWide);
        }
        // The depth test ignores a stray closing bracket, which would otherwise wrap the unsigned
        // depth around. Popping only within the limit mirrors the push, so `open` matches `depth`
        // again once the walk comes back up.
        if (c != ',' && depth > 0) {
          if (depth <= kMaxJsonDepth) open.pop_back();
          --depth;
        }
        break;
      default:
        break;
    }
  }
  // The id's own value must be within the limits, and valid JSON, before anyone echoes it.
  if (scan.id && (Scan(*scan.id, false).error || !Json::accept(*scan.id))) scan.id.reset();
  // Line breaks in valid JSON can only be white space between tokens (a text must escape
  // them): dropping them keeps the value and keeps its echo on one answer line.
  if (scan.id) std::erase_if(*scan.id, [](char c) { return c == '\n' || c == '\r'; });
  return scan;
}

}  // namespace

JsonScan ScanJson(std::string_view text) {
  return Scan(text, true);
}

platform::Result<Json> ParseJson(std::string_view text) {
  return ParseJson(text, Scan(text, false));
}

// `scan` must come from the same `text`. Its error is returned before the parser runs, so input
// beyond the limits never becomes a tree in memory.
platform::Result<Json> ParseJson(std::string_view text, const JsonScan& scan) {
  if (scan.error) return Error(*scan.error);
  try {
    return platform::ParseJsonUniqueKeys<Json>(text);
  } catch (const Json::out_of_range& e) {
    // The one range error of the parser: a number beyond the double range. Its message
    // quotes the number: "number overflow parsing '1e400'".
    const std::string_view what = WithoutExceptionTag(e.what());
    // The outermost pair of quotes encloses the number. If the message has no such pair, the
    // general malformed-JSON error is given instead.
    const auto open = what.find('\'');
    const auto close = what.rfind('\'');
    if (open != std::string_view::npos && close > open) {
      return platform::Errorf("number {}: double out of range",
                              what.substr(open + 1, close - open - 1));
    }
    return platform::Errorf("malformed JSON: {}", what);
  } catch (const Json::exception& e) {
    return platform::Errorf("malformed JSON: {}", WithoutExceptionTag(e.what()));
  }
}

}  // namespace arbmath::cli
