/*
 * Turns opportunity records into JSON and back, and compares them by content. Writing builds a
 * json value with ToJson and prints it through DumpJson, where a failure becomes an error value.
 * Reading parses the text inside Guarded, then hands the members one after another to ReadInto,
 * which finds the key, calls a small typed reader and stores the result only on success. Errors
 * gather key names on their way out, so the message gives the path to the bad value. DoubleToText
 * and DoubleFromText are a pair that keeps the bit pattern, the same notion of sameness that
 * operator== uses. No call keeps state for the next.
 */
#include "pkg/types/opportunity.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

namespace arbmath::types {

using nlohmann::json;
using platform::Error;
using platform::Errorf;

namespace {

// Both directions share this pattern: DoubleToText shortens exactly these bits to "nan" and
// DoubleFromText restores them. A NaN that differs in a single bit, the sign included, takes the
// long hexadecimal form instead.
constexpr std::uint64_t kDefaultNaNBits = 0x7ff8000000000000;
// DoubleToText writes lower-case digits; upper-case ones are accepted on reading as well.
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// ------------------------------------------------------------------ writing

json IntegerToJson(const std::shared_ptr<const BigInt>& value) {
  // Becomes JSON null, which ReadInteger turns back into an empty pointer.
  if (!value) return nullptr;
  // Text rather than a JSON number, since a BigInt can exceed the 64 bits a json integer holds.
  return platform::ToString(*value);
}

// Counts from the clock's epoch whatever the clock's own tick is; ReadTime is the inverse.
std::int64_t TimeToNanoseconds(ArbitrageOpportunity::Time time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// ------------------------------------------------------------------ reading

// Context of a malformed member: `key "name": ` before the reason.
Error AtKey(std::string_view key, Error inner) {
  // Each nesting level wraps once, so a bad "decimals" under "gas_cost" in the quantities is
  // reported as quantities, then gas_cost, then decimals.
  return Error::Wrap(fmt::format("key \"{}\"", key), std::move(inner));
}

// Returns a pointer into `object`, valid only while that object lives and is unchanged. A key that
// is present with the value null counts as found; whether null is acceptable is left to the reader
// of that member.
Result<const json*> Member(const json& object, std::string_view key) {
  // Looked up as std::string: the heterogeneous lookup compares through std::string_view,
  // whose comparison converts a wrapped length difference (reported by the sanitizer build).
  const auto it = object.find(std::string(key));
  if (it == object.end()) return Errorf("missing key \"{}\"", key);
  return &*it;
}

// Needed before any Member call: json::find gives end() on an array or a text, so without this
// check the wrong type would be reported as a missing key.
Result<void> RequireObject(const json& value, std::string_view what) {
  if (!value.is_object()) return Errorf("{} must be a json object", what);
  return {};
}

Result<std::string> ReadString(const json& value) {
  if (!value.is_string()) return Error("expected a string");
  return value.get_ref<const std::string&>();
}

Result<std::int64_t> ReadInt64(const json& value) {
  // nlohmann counts unsigned values as integers too, and its parser stores 5 as unsigned and -5 as
  // signed. The signed branch therefore has to exclude the unsigned ones; a value written as 1.0
  // is a float and fails both branches.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // 9223372036854775807 passes; one more falls through to the error instead of wrapping to a
    // negative number in the cast.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return Error("expected an integer from -9223372036854775808 to 9223372036854775807");
}

Result<std::uint8_t> ReadUint8(const json& value) {
  if (value.is_number_integer()) {
    // Compared in the type the value is stored in: a signed -1 read as unsigned would turn into a
    // huge number, and a large unsigned one read as signed could turn negative. So 255 fits, while
    // 256 and -1 do not.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= 255
                          : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
    // The value is known to be 0 to 255 here, so reading it as unsigned is right for both storage
    // types.
    if (fits) return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  }
  return Error("expected an integer from 0 to 255");
}

// Strict about the type: 0, 1 and "true" are refused.
Result<bool> ReadBool(const json& value) {
  if (!value.is_boolean()) return Error("expected true or false");
  return value.get<bool>();
}

Result<std::shared_ptr<const BigInt>> ReadInteger(const json& value) {
  // An absent integer is a successful read of an empty pointer, not an error.
  if (value.is_null()) return std::shared_ptr<const BigInt>();
  if (value.is_string()) {
    // Text that does not parse falls through to the same error as a wrong type; a bare JSON number
    // such as 5 is refused too.
    auto parsed = platform::ParseBigInt(value.get_ref<const std::string&>());
    if (parsed) return std::make_shared<const BigInt>(std::move(*parsed));
  }
  return Error("expected null or an integer as decimal text");
}

Result<double> ReadDouble(const json& value) {
  // Mirrors ToJson, which writes doubles as text: "0.95" is read, the JSON number 0.95 is refused.
  if (!value.is_string()) return Error("expected a number as text");
  const auto& text = value.get_ref<const std::string&>();
  if (auto parsed = DoubleFromText(text)) return *parsed;
  return Errorf("expected a number as text, got \"{}\"", text);
}

Result<Address> AddressFromJson(const json& value) {
  if (!value.is_string()) return Error("expected an address as text");
  return ReadAddress(value.get_ref<const std::string&>());
}

Result<ArbitrageOpportunity::Time> ReadTime(const json& value) {
  const auto nanoseconds = ReadInt64(value);
  // Replaces the range message of ReadInt64 with one that names the unit.
  if (!nanoseconds) return Error("expected integer nanoseconds since 1970-01-01");
  const std::chrono::nanoseconds since(*nanoseconds);
  // On a clock whose tick is coarser than a nanosecond the cast truncates towards zero.
  return ArbitrageOpportunity::Time(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// An empty array gives an empty vector; one item that is not a string fails the whole list.
Result<std::vector<std::string>> ReadStrings(const json& value) {
  if (!value.is_array()) return Error("expected an array of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    if (!item.is_string()) return Error("expected an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Reads `object[key]` with `read` into `*out`; a missing or malformed member names the key.
template <class T, class Read>
Result<void> ReadInto(const json& object, std::string_view key, Read read, T* out) {
  // Every early return below leaves `*out` as it was.
  const auto member = Member(object, key);
  if (!member) return member.error();
  // The first star unwraps the Result, the second follows the pointer into the object.
  auto value = read(**member);
  if (!value) return AtKey(key, value.error());
  *out = std::move(*value);
  return {};
}

Result<std::optional<OpportunityQuantities>> ReadOptionalQuantities(const json& value) {
  // Null is a successful read of "no quantities"; a missing key has already failed in Member
  // before this reader runs.
  if (value.is_null()) return std::optional<OpportunityQuantities>();
  auto quantities = OpportunityQuantitiesFromJson(value);
  if (!quantities) return quantities.error();
  return std::optional<OpportunityQuantities>(std::move(*quantities));
}

// Runs a reader, turning a library exception into an error value.
template <class Fn>
auto Guarded(Fn fn) -> decltype(fn()) {
  // Only nlohmann's exceptions are turned into errors; others, such as std::bad_alloc, pass
  // through. The return type of `fn` must be constructible from an Error for the catch branch to
  // compile.
  try {
    return fn();
  } catch (const json::exception& e) {
    return Errorf("invalid json: {}", e.what());
  }
}

template <class T, class FromJson>
Result<T> FromJsonText(std::string_view text, FromJson fromJson) {
  // The parse has to happen inside the lambda, or its exception would escape Guarded. An Error
  // returned by `fromJson` passes through unchanged, without the "invalid json" prefix.
  return Guarded([&]() -> Result<T> { return fromJson(json::parse(text)); });
}

Result<std::string> DumpJson(const json& value) {
  // dump() throws on text that is not valid UTF-8, since its default handling is strict.
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return Errorf("cannot write json: {}", e.what());
  }
}

bool SameInteger(const std::shared_ptr<const BigInt>& a, const std::shared_ptr<const BigInt>& b) {
  // Two absent integers are equal and one absent is not; past this line both pointers can be
  // dereferenced.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// With a plain == on doubles, a record holding a NaN would not even equal itself.
bool SameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

// Written out by hand because the defaulted form would compare the shared pointers and not the
// integers behind them. A field added to the record must be added here too, or two records that
// differ in it compare equal.
bool operator==(const ArbitrageOpportunity& a, const ArbitrageOpportunity& b) noexcept {
  return a.ID == b.ID && a.Path == b.Path && a.Pools == b.Pools &&
         SameInteger(a.AmountIn, b.AmountIn) && SameInteger(a.Profit, b.Profit) &&
         SameInteger(a.NetProfit, b.NetProfit) && SameInteger(a.GasEstimate, b.GasEstimate) &&
         SameInteger(a.GasCost, b.GasCost) && SameInteger(a.EstimatedProfit, b.EstimatedProfit) &&
         SameInteger(a.RequiredAmount, b.RequiredAmount) && SameDouble(a.ROI, b.ROI) &&
         a.Protocol == b.Protocol && a.ExecutionTime == b.ExecutionTime &&
         SameDouble(a.Confidence, b.Confidence) && SameDouble(a.PriceImpact, b.PriceImpact) &&
         SameDouble(a.MaxSlippage, b.MaxSlippage) && a.TokenIn == b.TokenIn &&
         a.TokenOut == b.TokenOut && a.Timestamp == b.Timestamp && a.DetectedAt == b.DetectedAt &&
         a.ExpiresAt == b.ExpiresAt && a.Urgency == b.Urgency && SameDouble(a.Risk, b.Risk) &&
         a.Profitable == b.Profitable && a.Quantities == b.Quantities;
}

json ToJson(const DecimalAmount& amount) {
  // `Decimals` is a std::uint8_t, which nlohmann writes as a number and not as a character.
  return json{{"value", amount.Value}, {"decimals", amount.Decimals}, {"symbol", amount.Symbol}};
}

// The keys must match the table in OpportunityQuantitiesFromJson, which requires each of them.
json ToJson(const OpportunityQuantities& quantities) {
  return json{{"amount_in", ToJson(quantities.AmountIn)},
              {"amount_out", ToJson(quantities.AmountOut)},
              {"gross_profit", ToJson(quantities.GrossProfit)},
              {"net_profit", ToJson(quantities.NetProfit)},
              {"gas_cost", ToJson(quantities.GasCost)},
              {"profit_percentage", ToJson(quantities.ProfitPercent)},
              {"price_impact", ToJson(quantities.PriceImpact)}};
}

// The keys and forms must match the steps in ArbitrageOpportunityFromJson. The order here does not
// show in the text, because a default nlohmann object sorts its keys.
json ToJson(const ArbitrageOpportunity& o) {
  return json{
      {"id", o.ID},
      {"path", o.Path},
      {"pools", o.Pools},
      {"amount_in", IntegerToJson(o.AmountIn)},
      {"profit", IntegerToJson(o.Profit)},
      {"net_profit", IntegerToJson(o.NetProfit)},
      {"gas_estimate", IntegerToJson(o.GasEstimate)},
      {"gas_cost", IntegerToJson(o.GasCost)},
      {"estimated_profit", IntegerToJson(o.EstimatedProfit)},
      {"required_amount", IntegerToJson(o.RequiredAmount)},
      {"roi", DoubleToText(o.ROI)},
      {"protocol", o.Protocol},
      {"execution_time", o.ExecutionTime},
      {"confidence", DoubleToText(o.Confidence)},
      {"price_impact", DoubleToText(o.PriceImpact)},
      {"max_slippage", DoubleToText(o.MaxSlippage)},
      {"token_in", o.TokenIn.Hex()},
      {"token_out", o.TokenOut.Hex()},
      {"timestamp", o.Timestamp},
      {"detected_at", TimeToNanoseconds(o.DetectedAt)},
      {"expires_at", TimeToNanoseconds(o.ExpiresAt)},
      {"urgency", o.Urgency},
      {"risk", DoubleToText(o.Risk)},
      {"profitable", o.Profitable},
      {"quantities", o.Quantities ? ToJson(*o.Quantities) : json(nullptr)},
  };
}

Result<DecimalAmount> DecimalAmountFromJson(const json& value) {
  return Guarded([&]() -> Result<DecimalAmount> {
    if (auto ok = RequireObject(value, "decimal amount"); !ok) return ok.error();
    DecimalAmount out;
    if (auto read = ReadInto(value, "value", ReadString, &out.Value); !read) return read.error();
    if (auto read = ReadInto(value, "decimals", ReadUint8, &out.Decimals); !read) {
      return read.error();
    }
    if (auto read = ReadInto(value, "symbol", ReadString, &out.Symbol); !read) {
      return read.error();
    }
    return out;
  });
}

Result<OpportunityQuantities> OpportunityQuantitiesFromJson(const json& value) {
  return Guarded([&]() -> Result<OpportunityQuantities> {
    if (auto ok = RequireObject(value, "quantities"); !ok) return ok.error();
    OpportunityQuantities out;
    // Pairs each key with its destination in `out`. The size must equal the number of rows: a
    // larger one would leave a null destination for ReadInto to write through.
    const std::array<std::pair<std::string_view, DecimalAmount*>, 7> fields = {{
        {"amount_in", &out.AmountIn},
        {"amount_out", &out.AmountOut},
        {"gross_profit", &out.GrossProfit},
        {"net_profit", &out.NetProfit},
        {"gas_cost", &out.GasCost},
        {"profit_percentage", &out.ProfitPercent},
        {"price_impact", &out.PriceImpact},
    }};
    for (const auto& field : fields) {
      auto read = ReadInto(value, field.first, DecimalAmountFromJson, field.second);
      if (!read) return read.error();
    }
    return out;
  });
}

Result<ArbitrageOpportunity> ArbitrageOpportunityFromJson(const json& value) {
  return Guarded([&]() -> Result<ArbitrageOpportunity> {
    if (auto ok = RequireObject(value, "opportunity"); !ok) return ok.error();
    // Each step below captures this record by reference and fills one field; after a failure the
    // half-filled record is dropped and only the error leaves.
    ArbitrageOpportunity o;
    const json& v = value;
    // Read in field order; the first malformed member ends the read.
    const std::array<std::function<Result<void>()>, 25> steps = {
        [&] { return ReadInto(v, "id", ReadString, &o.ID); },
        [&] { return ReadInto(v, "path", ReadStrings, &o.Path); },
        [&] { return ReadInto(v, "pools", ReadStrings, &o.Pools); },
        [&] { return ReadInto(v, "amount_in", ReadInteger, &o.AmountIn); },
        [&] { return ReadInto(v, "profit", ReadInteger, &o.Profit); },
        [&] { return ReadInto(v, "net_profit", ReadInteger, &o.NetProfit); },
        [&] { return ReadInto(v, "gas_estimate", ReadInteger, &o.GasEstimate); },
        [&] { return ReadInto(v, "gas_cost", ReadInteger, &o.GasCost); },
        [&] { return ReadInto(v, "estimated_profit", ReadInteger, &o.EstimatedProfit); },
        [&] { return ReadInto(v, "required_amount", ReadInteger, &o.RequiredAmount); },
        [&] { return ReadInto(v, "roi", ReadDouble, &o.ROI); },
        [&] { return ReadInto(v, "protocol", ReadString, &o.Protocol); },
        [&] { return ReadInto(v, "execution_time", ReadInt64, &o.ExecutionTime); },
        [&] { return ReadInto(v, "confidence", ReadDouble, &o.Confidence); },
        [&] { return ReadInto(v, "price_impact", ReadDouble, &o.PriceImpact); },
        [&] { return ReadInto(v, "max_slippage", ReadDouble, &o.MaxSlippage); },
        [&] { return ReadInto(v, "token_in", AddressFromJson, &o.TokenIn); },
        [&] { return ReadInto(v, "token_out", AddressFromJson, &o.TokenOut); },
        [&] { return ReadInto(v, "timestamp", ReadInt64, &o.Timestamp); },
        [&] { return ReadInto(v, "detected_at", ReadTime, &o.DetectedAt); },
        [&] { return ReadInto(v, "expires_at", ReadTime, &o.ExpiresAt); },
        [&] { return ReadInto(v, "urgency", ReadInt64, &o.Urgency); },
        [&] { return ReadInto(v, "risk", ReadDouble, &o.Risk); },
        [&] { return ReadInto(v, "profitable", ReadBool, &o.Profitable); },
        [&] { return ReadInto(v, "quantities", ReadOptionalQuantities, &o.Quantities); },
    };
    // The array's size must match its rows here as well: a surplus entry would be an empty
    // std::function, whose call throws an exception that Guarded does not catch.
    for (const auto& step : steps) {
      if (auto read = step(); !read) return read.error();
    }
    return o;
  });
}

Result<std::string> ToJsonText(const DecimalAmount& amount) {
  return DumpJson(ToJson(amount));
}
Result<std::string> ToJsonText(const OpportunityQuantities& quantities) {
  return DumpJson(ToJson(quantities));
}
Result<std::string> ToJsonText(const ArbitrageOpportunity& opportunity) {
  return DumpJson(ToJson(opportunity));
}

Result<DecimalAmount> DecimalAmountFromJsonText(std::string_view text) {
  return FromJsonText<DecimalAmount>(text, DecimalAmountFromJson);
}
Result<OpportunityQuantities> OpportunityQuantitiesFromJsonText(std::string_view text) {
  return FromJsonText<OpportunityQuantities>(text, OpportunityQuantitiesFromJson);
}
Result<ArbitrageOpportunity> ArbitrageOpportunityFromJsonText(std::string_view text) {
  return FromJsonText<ArbitrageOpportunity>(text, ArbitrageOpportunityFromJson);
}

std::string DoubleToText(double value) {
  // NaNs are handled apart because formatting one as a number would lose its payload bits.
  if (std::isnan(value)) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (bits == kDefaultNaNBits) return "nan";
    // Padded to 16 digits because DoubleFromText insists on that length: the bits
    // 0x7ff8000000000001 become "nan:0x7ff8000000000001".
    return fmt::format("nan:0x{:016x}", bits);
  }
  return fmt::format("{}", value);  // shortest text that reads back to the same double
}

std::optional<double> DoubleFromText(std::string_view text) {
  // Answered before from_chars, which would read the word too but without promising these exact
  // bits.
  if (text == "nan") return std::bit_cast<double>(kDefaultNaNBits);
  const char* end = text.data() + text.size();
  // 6 is the length of the prefix and 16 that of the digits. With another length, as in
  // "nan:0x12", the text goes on to the decimal path, where from_chars stops at the colon and the
  // result is nullopt.
  if (text.starts_with("nan:0x") && text.size() == 6 + 16) {
    // Only hexadecimal digits reach from_chars, whatever bytes the caller sent.
    if (text.find_first_not_of(kHexDigits, 6) != std::string_view::npos) {
      return std::nullopt;
    }
    std::uint64_t bits = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + 6, end, bits, 16);
    const auto nan = std::bit_cast<double>(bits);
    // The digits must spell a NaN: 3ff0000000000000 is the pattern of 1.0 and is refused, so an
    // ordinary number cannot come in by this form.
    if (ec == std::errc() && ptr == end && std::isnan(nan)) return nan;
    return std::nullopt;
  }
  double parsed = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  // The whole text must be consumed, so "1.5x" fails; so do an empty text, a leading space or plus
  // sign, and "1e999", which is out of range.
  if (ec == std::errc() && ptr == end) return parsed;
  return std::nullopt;
}

}  // namespace arbmath::types
