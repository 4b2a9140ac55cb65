#pragma once

// Opportunity records and their JSON form.
//
// JSON form. A DecimalAmount is {"value": text, "decimals": integer, "symbol": text} and
// OpportunityQuantities has the keys "amount_in", "amount_out", "gross_profit",
// "net_profit", "gas_cost", "profit_percentage" and "price_impact". An
// ArbitrageOpportunity uses the snake_case names of its fields as keys ("id", "path",
// "pools", "amount_in", "profit", "net_profit", "gas_estimate", "gas_cost",
// "estimated_profit", "required_amount", "roi", "protocol", "execution_time",
// "confidence", "price_impact", "max_slippage", "token_in", "token_out", "timestamp",
// "detected_at", "expires_at", "urgency", "risk", "profitable", "quantities") with these
// forms:
//   - integers: decimal text ("-100000000000000000000000"), null when absent;
//   - doubles: text, so that NaN and infinities fit and every value reads back bit for bit:
//     the shortest text that reads back to the same double ("0.95", "-10000000000", "inf",
//     "-inf", "-0"), "nan" for the default quiet NaN and "nan:0x" with the 16 hexadecimal
//     digits of the bit pattern for any other NaN;
//   - addresses: "0x" and 40 lower-case hexadecimal digits;
//   - points in time: integer nanoseconds since 1970-01-01 00:00:00 UTC;
//   - 64-bit and 8-bit integers: JSON integers; the quantities: an object, null when absent.
// Reading requires every key, ignores unknown ones and reports the first malformed value by
// its key path ("key \"quantities\": key \"net_profit\": missing key \"value\"").

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/types/address.hpp"

namespace arbmath::types {

using platform::BigInt;
using platform::Result;

/// An amount kept as text, so that it survives any transport exactly: the base units as
/// signed decimal digits, the number of decimal places and the symbol. Nothing is checked
/// here; a record built elsewhere may hold any text and any count.
struct DecimalAmount {
  std::string Value;
  std::uint8_t Decimals = 0;
  std::string Symbol;

  friend bool operator==(const DecimalAmount&, const DecimalAmount&) = default;
};

/// The seven money figures of an opportunity, each with its decimals and symbol.
struct OpportunityQuantities {
  DecimalAmount AmountIn;
  DecimalAmount AmountOut;
  DecimalAmount GrossProfit;
  DecimalAmount NetProfit;
  DecimalAmount GasCost;
  DecimalAmount ProfitPercent;  // JSON key "profit_percentage"
  DecimalAmount PriceImpact;

  friend bool operator==(const OpportunityQuantities&, const OpportunityQuantities&) = default;
};

/// An evaluated arbitrage opportunity. Integer fields refer to shared, never-changed integers
/// and may be absent (nullptr); records built by other code may leave any of them absent.
struct ArbitrageOpportunity {
  using Time = std::chrono::system_clock::time_point;

  std::string ID;
  std::vector<std::string> Path;
  std::vector<std::string> Pools;
  std::shared_ptr<const BigInt> AmountIn;
  std::shared_ptr<const BigInt> Profit;
  std::shared_ptr<const BigInt> NetProfit;
  std::shared_ptr<const BigInt> GasEstimate;
  std::shared_ptr<const BigInt> GasCost;
  std::shared_ptr<const BigInt> EstimatedProfit;
  std::shared_ptr<const BigInt> RequiredAmount;
  double ROI = 0;
  std::string Protocol;
  std::int64_t ExecutionTime = 0;
  double Confidence = 0;
  double PriceImpact = 0;
  double MaxSlippage = 0;
  Address TokenIn;
  Address TokenOut;
  std::int64_t Timestamp = 0;  // whole seconds since 1970-01-01 00:00:00 UTC
  Time DetectedAt{};
  Time ExpiresAt{};
  std::int64_t Urgency = 0;
  double Risk = 0;
  bool Profitable = false;
  std::optional<OpportunityQuantities> Quantities;
};

/// Equality of content: integers by value (absent equals only absent), doubles by bit
/// pattern (so a NaN equals the same NaN and 0 differs from -0), everything else by value.
[[nodiscard]] bool operator==(const ArbitrageOpportunity& a,
                              const ArbitrageOpportunity& b) noexcept;

/// A double as the records write it: the shortest text that reads back to the same double,
/// "inf" and "-inf", "nan" for the default quiet NaN and "nan:0x" with the 16 hexadecimal
/// digits of the bits for any other NaN. Never throws except std::bad_alloc.
[[nodiscard]] std::string DoubleToText(double value);
/// Reads what DoubleToText writes back to the same bits (and other decimal texts, to nearest);
/// nullopt for anything else. Never throws.
[[nodiscard]] std::optional<double> DoubleFromText(std::string_view text);

/// The JSON values of the records (see the form above). Never throw except std::bad_alloc.
[[nodiscard]] nlohmann::json ToJson(const DecimalAmount& amount);
[[nodiscard]] nlohmann::json ToJson(const OpportunityQuantities& quantities);
[[nodiscard]] nlohmann::json ToJson(const ArbitrageOpportunity& opportunity);

/// Reads the records back from JSON values; a malformed value gives an error naming its key.
/// Never throw except std::bad_alloc.
[[nodiscard]] Result<DecimalAmount> DecimalAmountFromJson(const nlohmann::json& value);
[[nodiscard]] Result<OpportunityQuantities> OpportunityQuantitiesFromJson(
    const nlohmann::json& value);
[[nodiscard]] Result<ArbitrageOpportunity> ArbitrageOpportunityFromJson(
    const nlohmann::json& value);

/// JSON text of the records. JSON text is Unicode, so a text field that is not valid UTF-8
/// fails with "cannot write json: " and the reason, rather than being altered.
[[nodiscard]] Result<std::string> ToJsonText(const DecimalAmount& amount);
[[nodiscard]] Result<std::string> ToJsonText(const OpportunityQuantities& quantities);
[[nodiscard]] Result<std::string> ToJsonText(const ArbitrageOpportunity& opportunity);

/// Reads the records from JSON text: "invalid json: " and the reason for text that is not
/// JSON, else the errors of the readers above.
[[nodiscard]] Result<DecimalAmount> DecimalAmountFromJsonText(std::string_view text);
[[nodiscard]] Result<OpportunityQuantities> OpportunityQuantitiesFromJsonText(
    std::string_view text);
[[nodiscard]] Result<ArbitrageOpportunity> ArbitrageOpportunityFromJsonText(std::string_view text);

}  // namespace arbmath::types
