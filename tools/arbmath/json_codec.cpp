#include "tools/arbmath/json_codec.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace arbmath::cli {

using platform::Error;

Json EncodeInteger(const BigInt& x) {
  return platform::ToString(x);
}

Json EncodeInt64(std::int64_t x) {
  return fmt::format("{}", x);
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // fmt's default form of a double is the shortest text that reads back to it.
  return fmt::format("{}", d);
}

Json EncodeDouble(double d) {
  return DoubleText(d);
}

Json EncodeAmount(const math::UniversalDecimal& amount) {
  return Json{{"value", platform::ToString(amount.Value())},
              {"decimals", amount.Decimals()},
              {"symbol", amount.Symbol()}};
}

Json EncodeWideFloat(const platform::WideFloat& value) {
  return Json{{"prec", value.Precision()}, {"hex", value.HexText()}, {"text10", value.Text10()}};
}

Json EncodeOpportunity(const types::ArbitrageOpportunity& record) {
  return Json(types::ToJson(record));
}

std::string DumpLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<double> ParseDoubleText(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  // Only the characters of decimal text reach from_chars, whatever bytes the caller sent.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return Error(R"(expected a double as decimal text, "NaN", "+Inf" or "-Inf")");
  }
  double d = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, d);
  if (ec == std::errc::result_out_of_range) return Error("double out of range");
  if (ec != std::errc() || ptr != end) {
    return Error(R"(expected a double as decimal text, "NaN", "+Inf" or "-Inf")");
  }
  return d;
}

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

Result<BigInt> DecodeInteger(const Json& value) {
  if (value.is_string()) {
    if (auto x = platform::ParseBigInt(value.get_ref<const std::string&>())) return *std::move(x);
  }
  // Integers travel as text so that no JSON reader rounds them to a double on the way.
  return Error("expected an integer as decimal text");
}

Result<std::uint64_t> DecodeUint64(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!text.empty() && text.front() != '+') {
      if (auto v = ParseUnsignedText(text, kMax)) return *v;
    }
  }
  return platform::Errorf("expected an integer from 0 to {} as decimal text", kMax);
}

Result<double> DecodeDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseDoubleText(value.get_ref<const std::string&>());
  return Error(R"(expected a double as decimal text, "NaN", "+Inf" or "-Inf")");
}

Result<std::uint64_t> DecodeUnsigned(const Json& value, std::uint64_t max) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return platform::Errorf("expected a number from 0 to {}", max);
}

Result<std::string> DecodeText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return Error("expected a text");
}

Result<math::UniversalDecimal> DecodeAmount(const Json& value) {
  if (!value.is_object()) {
    return Error(R"(expected an amount {"value": TEXT, "decimals": N, "symbol": TEXT})");
  }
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
  return math::NewUniversalDecimal(*integer, static_cast<std::uint8_t>(*decimals), *symbol);
}

Result<platform::WideFloat> DecodeWideFloat(const Json& value) {
  const auto prec = value.is_object() ? value.find("prec") : value.end();
  const auto hex = value.is_object() ? value.find("hex") : value.end();
  if (prec == value.end() || hex == value.end()) {
    return Error(R"(expected a wide float {"prec": BITS, "hex": TEXT})");
  }
  auto bits = DecodeUnsigned(*prec, static_cast<std::uint64_t>(kMaxWidePrecision));
  if (!bits || *bits < MPFR_PREC_MIN) {
    return platform::Errorf("prec: expected a number from {} to {}", MPFR_PREC_MIN,
                            kMaxWidePrecision);
  }
  if (hex->is_string()) {
    auto parsed = platform::WideFloat::FromHexText(hex->get_ref<const std::string&>(),
                                                   static_cast<mpfr_prec_t>(*bits));
    if (parsed) return *std::move(parsed);
  }
  return Error("hex: expected a hexadecimal floating-point text such as 0x1.f4p+10");
}

Result<types::ArbitrageOpportunity> DecodeOpportunity(const Json& value) {
  if (!value.is_object()) return Error("expected an opportunity record (a JSON object)");
  static const nlohmann::json kEmptyRecord = types::ToJson(types::ArbitrageOpportunity{});
  nlohmann::json record = kEmptyRecord;
  for (const auto& item : value.items()) {
    const auto slot = record.find(item.key());
    if (slot == record.end()) return platform::Errorf("unknown key \"{}\"", item.key());
    *slot = nlohmann::json(item.value());
  }
  return types::ArbitrageOpportunityFromJson(record);
}

}  // namespace arbmath::cli
