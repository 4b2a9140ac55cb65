// Update lines as `arbmath scan --updates` reads them, applied to the example market
// (examples/market.jsonl): the input is the text of the lines. Each line that reads as a pool
// is applied; every opportunity an update reports must re-price exactly on the market after it
// (fuzz/scan_fuzz_checks.hpp), and what appears, changes and vanishes, applied to the first
// scan's answer, must give what a new scanner of the final market finds. A violation is
// printed and traps.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "fuzz/scan_fuzz_checks.hpp"

namespace {

using arbmath::arbitrage::Market;
using arbmath::arbitrage::MarketPool;
using arbmath::arbitrage::Opportunity;
using arbmath::arbitrage::Scanner;
using arbmath::fuzz::FailFuzzCase;
using arbmath::platform::BigInt;

constexpr const char* kTarget = "fuzz_update_lines";
constexpr std::size_t kMaxInput = 16384;

const Market& ExampleMarket() {
  static const Market kMarket = [] {
    std::ifstream file(ARBMATH_EXAMPLES_DIR "/market.jsonl");
    std::stringstream text;
    text << file.rdbuf();
    auto read = Market::FromJsonLines(text.str());
    if (!read) FailFuzzCase(kTarget, "the example market: " + read.error().Message());
    return *std::move(read);
  }();
  return kMarket;
}

// Gas priced, and USDC's native price given rather than read from a pool that updates move.
arbmath::arbitrage::ScanOptions Options() {
  arbmath::arbitrage::ScanOptions options;
  options.bases = {"WETH", "USDC"};
  options.gas.gasPriceGwei = "20";
  options.gas.nativePrice = {{"USDC", "2000"}};
  options.threads = 1;
  return options;
}

// The opportunities by id: their input, output and net profit.
using Figures = std::tuple<arbmath::platform::U256, arbmath::platform::U256, BigInt>;
using Live = std::map<std::string, Figures>;

Figures FiguresOf(const Opportunity& o) {
  return {o.result.amountIn, o.result.amountOut, *o.record.NetProfit};
}

Live LiveOf(const char* what, const Market& market, const std::vector<Opportunity>& found) {
  arbmath::fuzz::CheckOpportunities(kTarget, market, found);
  Live live;
  for (const Opportunity& o : found) {
    if (!live.emplace(o.record.ID, FiguresOf(o)).second) {
      FailFuzzCase(kTarget, std::string(what) + " lists " + o.record.ID + " twice");
    }
  }
  return live;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  auto scanner = Scanner::Make(ExampleMarket(), Options());
  if (!scanner) FailFuzzCase(kTarget, "scanner: " + scanner.error().Message());
  // The first scan is the same for every input.
  static const Live kFirst = [&scanner] {
    const auto first = scanner->Scan();
    if (!first) FailFuzzCase(kTarget, "the first scan: " + first.error().Message());
    return LiveOf("the first scan", ExampleMarket(), *first);
  }();
  Live live = kFirst;
  bool applied = false;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const auto entry = arbmath::arbitrage::ParseMarketLine(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto* pool = entry ? std::get_if<MarketPool>(&*entry) : nullptr;
    if (pool == nullptr) continue;
    const auto update = scanner->Update(*pool);
    if (!update) continue;
    applied = true;
    const Market& market = scanner->CurrentMarket();
    arbmath::fuzz::CheckOpportunities(kTarget, market, update->appeared);
    arbmath::fuzz::CheckOpportunities(kTarget, market, update->changed);
    for (const Opportunity& o : update->appeared) {
      if (!live.emplace(o.record.ID, FiguresOf(o)).second) {
        FailFuzzCase(kTarget, o.record.ID + " appeared while live");
      }
    }
    for (const Opportunity& o : update->changed) {
      const auto it = live.find(o.record.ID);
      if (it == live.end()) FailFuzzCase(kTarget, o.record.ID + " changed but was not live");
      if (it->second == FiguresOf(o)) FailFuzzCase(kTarget, o.record.ID + " changed nothing");
      it->second = FiguresOf(o);
    }
    for (const std::string& id : update->vanished) {
      if (live.erase(id) != 1) FailFuzzCase(kTarget, id + " vanished but was not live");
    }
  }
  if (!applied) return 0;
  const auto fresh = Scanner::Make(scanner->CurrentMarket(), Options());
  if (!fresh) FailFuzzCase(kTarget, "a new scanner: " + fresh.error().Message());
  const auto again = fresh->Scan();
  if (!again) return 0;
  if (LiveOf("a new scan", scanner->CurrentMarket(), *again) != live) {
    FailFuzzCase(kTarget, "the updates' account differs from a new scan of the market");
  }
  return 0;
}
