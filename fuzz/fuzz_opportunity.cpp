// Opportunity records from arbitrary bytes through the JSON form, the profitability gate and
// the ranking. The whole input is first read as JSON text (it must give a record or an error
// with a message). It is then read as a list of records: one byte for the count (0 to 15),
// then per record a flags byte (bit 0 absent record, bit 1 with quantities, bit 2 with a plain
// net profit), the decimal net profit and price impact (each a length byte and that many bytes
// of value text, a decimals byte, a length byte and the symbol), the plain net profit (8
// bytes), and Risk, Confidence and PriceImpact (8 bytes each, as double bit patterns, so NaN
// and infinities occur). Missing bytes read as zero. Every record must read back equal from
// its JSON text, the gate must answer, and the ranking must leave a permutation of the list.
// A violation is printed and aborts.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pool_fuzz_input.hpp"
#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/types/opportunity.hpp"

namespace {

using arbmath::types::ArbitrageOpportunity;
using arbmath::types::DecimalAmount;

class Reader : public arbmath::fuzz::PoolFuzzInput {
 public:
  using PoolFuzzInput::PoolFuzzInput;

  std::uint64_t Word() { return Bytes(8); }

  std::string Text() {
    const std::size_t length = Byte();
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(Byte()));
    return text;
  }

  DecimalAmount Amount() {
    DecimalAmount amount;
    amount.Value = Text();
    amount.Decimals = Byte();
    amount.Symbol = Text();
    return amount;
  }
};

[[noreturn]] void Fail(const char* what) {
  (void)std::fprintf(stderr, "fuzz_opportunity: %s\n", what);
  std::abort();
}

std::shared_ptr<ArbitrageOpportunity> ReadRecord(Reader& in) {
  const std::uint8_t flags = in.Byte();
  auto record = std::make_shared<ArbitrageOpportunity>();
  const DecimalAmount netProfit = in.Amount();
  const DecimalAmount priceImpact = in.Amount();
  if ((flags & 2U) != 0) {
    record->Quantities = arbmath::types::OpportunityQuantities{};
    record->Quantities->NetProfit = netProfit;
    record->Quantities->PriceImpact = priceImpact;
  }
  const auto plain = static_cast<std::int64_t>(in.Word());
  if ((flags & 4U) != 0)
    record->NetProfit =
        std::make_shared<const arbmath::math::BigInt>(arbmath::platform::FromInt64(plain));
  record->Risk = std::bit_cast<double>(in.Word());
  record->Confidence = std::bit_cast<double>(in.Word());
  record->PriceImpact = std::bit_cast<double>(in.Word());
  if ((flags & 1U) != 0) return nullptr;
  return record;
}

void CheckRoundTrip(const ArbitrageOpportunity& record) {
  const auto text = arbmath::types::ToJsonText(record);
  if (!text) {
    if (text.error().Message().empty()) Fail("json write error without a message");
    return;  // a text field that is not UTF-8
  }
  const auto back = arbmath::types::ArbitrageOpportunityFromJsonText(*text);
  if (!back) Fail(back.error().Message().c_str());
  if (!(*back == record)) Fail("record changed through its json text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = arbmath::types::ArbitrageOpportunityFromJsonText(text);
  if (!parsed && parsed.error().Message().empty()) Fail("json read error without a message");

  static const auto kCalculator = arbmath::math::NewArbitrageCalculator(nullptr);
  Reader in(data, size);
  const std::size_t count = in.Byte() % 16U;
  std::vector<std::shared_ptr<ArbitrageOpportunity>> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(ReadRecord(in));

  for (const auto& record : list) {
    (void)kCalculator->IsOpportunityProfitable(record.get());
    if (record) CheckRoundTrip(*record);
  }
  const auto original = list;
  kCalculator->SortOpportunitiesByProfitability(list);
  if (!std::is_permutation(list.begin(), list.end(), original.begin(), original.end())) {
    Fail("ranking lost or duplicated a record");
  }
  return 0;
}
