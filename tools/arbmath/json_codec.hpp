#pragma once

// The JSON forms of the library's values, the same in arguments and results:
//
//   integer (big, 64-bit)  decimal text ("6542056074766355140"); null for absent
//   double                 the shortest text that reads back to the same double
//                          ("0.1503823279524214"), "inf", "-inf", "nan", "nan:0x…" (the
//                          records' form, which reads back bit for bit; "NaN", "+Inf" and
//                          "-Inf" are read too)
//   fee, decimals          JSON number
//   amount                 {"value": TEXT, "decimals": N, "symbol": TEXT}
//   wide float             {"prec": BITS, "hex": TEXT, "text10": TEXT}
//
// Decoders never throw: they return the value or an Error whose message says what was
// expected, without naming the argument (the caller adds that).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "internal/platform/wide_float.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/types/opportunity.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::cli {

// Objects keep the order of their keys, so that results read in the order documented above.
using Json = nlohmann::ordered_json;
using platform::BigInt;
using platform::Result;

// ------------------------------------------------------------------ results

[[nodiscard]] Json EncodeInteger(const BigInt& x);
[[nodiscard]] Json EncodeInt64(std::int64_t x);

/// The records' text of `d`: the shortest decimal text that reads back to it ("0.1",
/// "1e-58", "-0"), "inf", "-inf", "nan" or "nan:0x" and the bits.
[[nodiscard]] std::string DoubleText(double d);
[[nodiscard]] Json EncodeDouble(double d);

[[nodiscard]] Json EncodeAmount(const math::UniversalDecimal& amount);

/// {"prec": BITS, "hex": exact hexadecimal text, "text10": 10 significant digits}.
[[nodiscard]] Json EncodeWideFloat(const platform::WideFloat& value);

/// The opportunity record in the library's own JSON form.
[[nodiscard]] Json EncodeOpportunity(const types::ArbitrageOpportunity& record);

/// One line of JSON that never throws: invalid UTF-8 (which can reach us only through
/// texts taken from the command line) is replaced by U+FFFD.
[[nodiscard]] std::string DumpLine(const Json& value);

// ------------------------------------------------------------------ reading

/// What a scan of JSON text finds before any value is built.
struct JsonScan {
  /// The first limit the text breaks (nesting, members of an object, a NUL byte), if any.
  std::optional<std::string> error;
  /// The exact bytes of the value of the top-level member "id", when the text is an object
  /// that has one (the last one, when the parser will refuse the line for repeating it) and that
  /// value is valid JSON within the limits; line breaks between its tokens are dropped.
  std::optional<std::string> id;
};

/// One linear pass over `text` that checks the limits above without building values; it
/// reads malformed text too, leaving its faults to the parser. Never throws except
/// std::bad_alloc.
[[nodiscard]] JsonScan ScanJson(std::string_view text);

/// Scans and then parses `text`. Errors: the limit the text breaks,
/// "malformed JSON: ..." with the parser's account of where and what, "number X: double
/// out of range" for a number beyond the double range, or "duplicate key \"K\"" for the
/// first key that an object repeats. Never throws except std::bad_alloc.
[[nodiscard]] platform::Result<Json> ParseJson(std::string_view text);
/// ParseJson of text whose scan the caller has made already.
[[nodiscard]] platform::Result<Json> ParseJson(std::string_view text, const JsonScan& scan);

// ---------------------------------------------------------------- arguments

/// A JSON string of strict decimal integer text.
[[nodiscard]] Result<BigInt> DecodeInteger(const Json& value);
/// A JSON string of the shortest-text form above or any other decimal text
/// ("0.01", "1e-3"), or a JSON number; the text is read with correct rounding.
[[nodiscard]] Result<double> DecodeDouble(const Json& value);
/// A JSON string of decimal digits from 0 to 2^64 − 1.
[[nodiscard]] Result<std::uint64_t> DecodeUint64(const Json& value);
/// A JSON integer number from 0 to `max`.
[[nodiscard]] Result<std::uint64_t> DecodeUnsigned(const Json& value, std::uint64_t max);
[[nodiscard]] Result<std::string> DecodeText(const Json& value);
[[nodiscard]] Result<bool> DecodeBool(const Json& value);
/// {"value", "decimals", "symbol"} made into an amount by NewUniversalDecimal, whose
/// messages are kept.
[[nodiscard]] Result<math::UniversalDecimal> DecodeAmount(const Json& value);

/// {"prec", "hex"} made into the exact value of `hex` at `prec` bits ("text10", the form
/// results carry, may be present and is ignored).
[[nodiscard]] Result<platform::WideFloat> DecodeWideFloat(const Json& value);

/// An opportunity record in the library's JSON form. Keys may be left out: they take the
/// values of a record that sets nothing (integers and quantities absent, numbers 0, texts
/// and lists empty), as a record built by other code may leave them. Unknown keys are
/// errors, so that a misspelt key is not silently left at its default.
[[nodiscard]] Result<types::ArbitrageOpportunity> DecodeOpportunity(const Json& value);

/// Reads a JSON string of decimal text as a double, with correct rounding; the non-finite
/// texts of DoubleText, and "NaN", "+Inf" and "-Inf", too. Shared by the eval decoders and the
/// command line.
[[nodiscard]] Result<double> ParseDoubleText(std::string_view text);
/// Reads decimal digits into an unsigned integer no larger than `max`.
[[nodiscard]] Result<std::uint64_t> ParseUnsignedText(std::string_view text, std::uint64_t max);
/// Reads strict decimal integer text of at most kMaxIntegerDigits digits (the sign aside).
/// Shared by DecodeInteger and the command line.
[[nodiscard]] Result<BigInt> ParseIntegerText(std::string_view text);
/// Reads decimal digits from 0 to 2^64 − 1 (no sign). Shared by DecodeUint64 and the command
/// line.
[[nodiscard]] Result<std::uint64_t> ParseUint64Text(std::string_view text);
/// The exact value of hexadecimal floating-point text at `prec` bits, its binary exponent
/// within kMaxWideExponent; messages start with "hex: ". Shared by DecodeWideFloat and the
/// command line.
[[nodiscard]] Result<platform::WideFloat> ParseHexWideFloat(std::string_view hex, mpfr_prec_t prec);
/// `text` itself when it is at most kMaxTextBytes long. Shared by DecodeText and the command
/// line.
[[nodiscard]] Result<std::string> CheckText(std::string_view text);

}  // namespace arbmath::cli
