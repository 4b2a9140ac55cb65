// FromString on arbitrary bytes: the first byte picks the decimals (0 to 255, so invalid
// counts are reached too), the rest is the text. Every input must give a value or an error;
// a value must satisfy the amount invariants and must survive ToHumanReadable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/math/decimal_handler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t decimals = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  arbmath::math::DecimalConverter dc;
  const auto amount = dc.FromString(text, decimals, "FUZZ");
  if (!amount) {
    if (amount.error().Message().empty()) std::abort();
    return 0;
  }
  if (amount->Decimals() != decimals || decimals > 18) std::abort();
  if (abs(amount->Value()) > arbmath::math::MaxAmountMagnitude()) std::abort();
  if (dc.ToHumanReadable(*amount).empty()) std::abort();
  return 0;
}
