// A market file as the scanner reads it: the input is its text, JSON lines of tokens and pools.
// Each line reads as nlohmann's parser reads it, unless it repeats a key, which that parser
// would let pass (internal/platform/unique_keys_json.hpp). A text that reads as a market of at
// least one token is scanned from its first token (and its second, when it has one) over cycles of
// up to three pools, on one thread and without gas; every opportunity must re-price exactly
// (fuzz/scan_fuzz_checks.hpp). Then each of its first pools is updated to the state it has, which
// must change nothing. A violation is printed and traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/scan_fuzz_checks.hpp"
#include "internal/platform/unique_keys_json.hpp"

namespace {

using arbmath::arbitrage::Market;
using arbmath::arbitrage::Scanner;

constexpr const char* kTarget = "fuzz_market_lines";
// Inputs beyond this are a few dozen pools already: larger ones only make each case slower.
constexpr std::size_t kMaxInput = 16384;
constexpr std::size_t kSelfUpdates = 8;

// The line read without regard to repeated keys and with it: the same value or the same
// exception, unless a key repeats.
void CheckLineParse(std::string_view line) {
  using Json = nlohmann::json;
  std::optional<std::string> plain;
  std::optional<std::string> unique;
  std::string plainError = "none";
  std::string uniqueError = "none";
  try {
    plain = Json::parse(line).dump();
  } catch (const Json::exception& e) {
    plainError = e.what();
  }
  try {
    auto parsed = arbmath::platform::ParseJsonUniqueKeys<Json>(line);
    // A repeat ends the parse where it is, whatever follows.
    if (!parsed) return;
    unique = parsed->dump();
  } catch (const Json::exception& e) {
    uniqueError = e.what();
  }
  if (plain != unique || plainError != uniqueError) {
    arbmath::fuzz::FailFuzzCase(kTarget, "the parsers differ: " + plainError + " / " + uniqueError);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    CheckLineParse(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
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
