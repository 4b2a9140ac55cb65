// A market file as the scanner reads it: the input is its text, JSON lines of tokens and pools.
// A text that reads as a market of at least one token is scanned from its first token (and its
// second, when it has one) over cycles of up to three pools, on one thread and without gas;
// every opportunity must re-price exactly (fuzz/scan_fuzz_checks.hpp). Then each of its first
// pools is updated to the state it has, which must change nothing. A violation is printed and
// traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/scan_fuzz_checks.hpp"

namespace {

using arbmath::arbitrage::Market;
using arbmath::arbitrage::Scanner;

constexpr const char* kTarget = "fuzz_market_lines";
// Inputs beyond this are a few dozen pools already: larger ones only make each case slower.
constexpr std::size_t kMaxInput = 16384;
constexpr std::size_t kSelfUpdates = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto market = Market::FromJsonLines(text);
  if (!market || market->Tokens().empty()) return 0;
  arbmath::arbitrage::ScanOptions options;
  for (std::size_t k = 0; k < std::min<std::size_t>(2, market->Tokens().size()); ++k) {
    options.bases.push_back(market->Tokens()[k].address.Hex());
  }
  options.threads = 1;
  // A market may be refused here too (a pool whose spot price cannot be read).
  auto scanner = Scanner::Make(*market, options);
  if (!scanner) return 0;
  const auto found = scanner->Scan();
  if (!found) return 0;
  arbmath::fuzz::CheckOpportunities(kTarget, *market, *found);
  for (std::size_t i = 0; i < std::min(kSelfUpdates, market->Pools().size()); ++i) {
    const auto update = scanner->Update(market->Pools()[i]);
    if (!update) continue;
    if (!update->appeared.empty() || !update->changed.empty() || !update->vanished.empty()) {
      arbmath::fuzz::FailFuzzCase(kTarget, "a pool updated to its own state changed cycles");
    }
  }
  return 0;
}
