/*
 * Registers the scan subcommand and carries it out: it builds a market from a file, a node or
 * both, sizes the market's cycles, prints the paying ones and then applies pool changes line by
 * line. Option texts are turned into library options first, each token name being checked against
 * the market while the command still holds it. The market then moves into one Scanner, which the
 * scan, the updates and the printing share from there on. Results go to standard output, as a
 * table or as JSON lines, while the notes and the progress line written here go to standard error.
 */
#include "tools/arbmath/scan_command.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "internal/platform/gmp_memory.hpp"
#include "internal/platform/text.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/scan.hpp"
#include "tools/arbmath/input_limits.hpp"
#include "tools/arbmath/json_codec.hpp"

namespace arbmath::cli {

namespace {

using arbitrage::Market;
using arbitrage::Opportunity;
using arbitrage::Scanner;

// ------------------------------------------------------------------ input

[[noreturn]] void LineTooLong(std::string_view option, const std::string& file,
                              std::size_t number) {
  UsageError(fmt::format("{} {}: line {}: line longer than {} bytes", option, file, number,
                         kMaxLineBytes));
}

// Checks one line of a JSON-lines file against the limits of one eval line.
void CheckLine(std::string_view option, const std::string& file, std::size_t number,
               std::string_view line) {
  // The length comes first, so an overlong line is refused without being scanned. ScanJson checks
  // limits only; malformed JSON passes here and is left to the market's own parser.
  if (line.size() > kMaxLineBytes) LineTooLong(option, file, number);
  if (const auto error = ScanJson(line).error) {
    UsageError(fmt::format("{} {}: line {}: {}", option, file, number, *error));
  }
}

// Makes two passes over the same text: the loop holds every line to the eval limits, so that a
// broken limit is reported with its line number, and only then does FromJsonLines build the market
// from the whole text.
Market ReadMarket(const std::string& file) {
  const auto text = ReadFileText(file, kMaxMarketFileBytes);
  if (!text) UsageError(fmt::format("--market {}: {}", file, text.error().Message()));
  std::string_view rest = *text;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    // A last line without a line break makes find return npos, which min turns into the rest of
    // the text.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    CheckLine("--market", file, number, rest.substr(0, end));
    // Dropping more than the view holds is undefined, hence the min. For "a\nb" the first turn
    // drops 2 characters and leaves "b"; the second finds end = 1 and drops 1, not 2. A text that
    // ends in a line break gives no extra empty line.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  auto market = Market::FromJsonLines(*text);
  if (!market) UsageError(fmt::format("--market {}: {}", file, market.error().Message()));
  return *std::move(market);
}

// Reads the lines of an update file as they come, so that a pipe can feed blocks as they
// arrive ("-" is standard input).
class LineReader {
 public:
  // Made before the scan, so that a file that cannot be read is reported before the scan's
  // work and output rather than after them.
  explicit LineReader(std::string file) : file_(std::move(file)), in_(nullptr, &Close) {
    // Standard input is not ours to close, so its handle gets the deleter that does nothing. The
    // dash is dealt with before stat, which would look for a file of that name.
    if (file_ == "-") {
      in_ = {stdin, &KeepOpen};
      return;
    }
    // A directory opens, and fails only at its first read.
    struct stat status {};
    // These checks need no open file, so they also cover a named pipe, whose opening is put off.
    if (::stat(file_.c_str(), &status) != 0 || S_ISDIR(status.st_mode) ||
        ::access(file_.c_str(), R_OK) != 0) {
      CannotRead();
    }
    // Opening a named pipe waits for its writer, which may be waiting for the scan's output:
    // it is opened at its first read.
    if (!S_ISFIFO(status.st_mode)) Open();
  }

  // The next line without its line break; nullopt at the end. A line beyond the limit is
  // refused as soon as it passes it.
  std::optional<std::string> Next(std::size_t number) {
    // The handle is still null here only for a named pipe at its first read; the constructor has
    // opened everything else.
    if (!in_) Open();
    std::string line;
    for (int c; (c = std::getc(in_.get())) != EOF;) {
      if (c == '\n') return line;
      // The line break is tested before this, so a line of exactly kMaxLineBytes passes and the
      // next byte refuses it. The buffer never grows beyond the limit, even when the input has no
      // line breaks at all.
      if (line.size() == kMaxLineBytes) LineTooLong("--updates", file_, number);
      line.push_back(static_cast<char>(c));
    }
    // getc returns EOF for a failed read as well as for the end. Without this test a read error
    // would pass for the end of the updates, or a cut line for a whole one.
    if (std::ferror(in_.get()) != 0) CannotRead();
    // An empty line inside the file has returned from the loop as an empty string, so nothing read
    // at this point means the end. A last line without a line break is still returned, and the
    // call after it gives nullopt.
    if (line.empty()) return std::nullopt;
    return line;
  }

  [[nodiscard]] const std::string& File() const noexcept { return file_; }

 private:
  static int KeepOpen(std::FILE* /*file*/) { return 0; }
  static int Close(std::FILE* file) { return std::fclose(file); }

  // Replaces a null handle, so nothing is closed by the reset; the deleter in place is still
  // Close, since only standard input swaps it.
  void Open() {
    in_.reset(std::fopen(file_.c_str(), "rb"));
    if (!in_) CannotRead();
  }
  [[noreturn]] void CannotRead() const {
    UsageError(fmt::format("--updates {}: cannot read the file", file_));
  }

  std::string file_;
  // The deleter is a function pointer chosen at run time, so that standard input and an opened
  // file fit the same member. Null means not opened yet.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in_;
};

// "NAME=VALUE" split at its first "=".
std::pair<std::string, std::string> Assignment(std::string_view option, const std::string& text,
                                               std::string_view form) {
  // Both sides must be non-empty: "=5" and "WETH=" are refused, while "A=B=C" splits into "A" and
  // "B=C", leaving the value for the caller to judge.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    UsageError(fmt::format("{} {}: expected {}", option, text, form));
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// The symbols a user can pick from, the first few of a large market.
std::string KnownTokens(const Market& market) {
  // With 12 tokens the list shows ten symbols and then " and 2 more". The views point into the
  // market's own symbols and are joined into a new string before the function returns.
  constexpr std::size_t kShown = 10;
  const std::span<const arbitrage::Token> tokens = market.Tokens();
  std::vector<std::string_view> symbols;
  for (const arbitrage::Token& t : tokens.first(std::min(tokens.size(), kShown))) {
    symbols.push_back(t.symbol);
  }
  std::string known = fmt::format("{}", fmt::join(symbols, ", "));
  if (tokens.size() > kShown) known += fmt::format(" and {} more", tokens.size() - kShown);
  return known;
}

// A token option names a token of the market, by address or by symbol.
void RequireToken(const Market& market, std::string_view option, const std::string& token) {
  // Returns only when the token is found; otherwise the command ends with a usage error. Callers
  // therefore go on to use the text as a known token without testing it again.
  const auto found = market.FindToken(std::string_view(token));
  if (found) return;
  const std::string message = fmt::format("{} {}: {}", option, token, found.error().Message());
  // A symbol that names several tokens is found, only not alone: the list would not help.
  const bool named = std::any_of(market.Tokens().begin(), market.Tokens().end(),
                                 [&](const arbitrage::Token& t) { return t.symbol == token; });
  if (named || market.Tokens().empty()) UsageError(message);
  UsageError(fmt::format("{}; known tokens: {}", message, KnownTokens(market)));
}

// Turns the gas options into the library's settings. What is not given keeps the value of a
// default GasSettings, and the gas price is passed on as text, so no digit is lost to a double.
arbitrage::GasSettings GasOf(const ScanCommandOptions& o, const Market& market) {
  arbitrage::GasSettings gas;
  gas.gasPriceGwei = o.gasPrice;
  if (o.native) {
    RequireToken(market, "--native", *o.native);
    gas.native = *o.native;
  }
  for (const std::string& text : o.nativePrices) {
    auto [base, value] = Assignment("--native-price", text, "BASE=VALUE");
    RequireToken(market, "--native-price", base);
    // emplace keeps the first entry and reports the clash, so a repeated base becomes an error
    // instead of a price that is quietly ignored. Keys are compared as typed.
    if (!gas.nativePrice.emplace(base, value).second) {
      UsageError(fmt::format("--native-price {}: a second price for {}", text, base));
    }
  }
  // One flag for each family. The units array already holds figures before any option is read, so
  // its contents could not tell a repeated family from a first one.
  std::array<bool, arbitrage::kPoolFamilyCount> given{};
  for (const std::string& text : o.gasUnits) {
    const auto [name, units] = Assignment("--gas-units", text, "FAMILY=N");
    const auto family = arbitrage::FindFamily(name);
    if (!family) {
      UsageError(fmt::format(
          "--gas-units {}: unknown family {} (expected constant_product, concentrated or "
          "stable_swap)",
          text, name));
    }
    // exchange sets the flag and returns its earlier value: false the first time a family is
    // named, true for a repeat.
    if (std::exchange(given[static_cast<std::size_t>(*family)], true)) {
      UsageError(fmt::format("--gas-units {}: a second figure for {}", text, name));
    }
    const auto count = ParseUint64Text(units);
    if (!count) UsageError(fmt::format("--gas-units {}: {}", text, count.error().Message()));
    gas.units[static_cast<std::size_t>(*family)] = *count;
  }
  return gas;
}

// Whether the decimal text is zero: the library then counts no gas.
bool IsZeroText(std::string_view text) {
  // Looks for any character other than a zero or a point: "0" and "0.00" have none and count as
  // zero, "0.5" stops at the 5. It does not check that the text is a number; Scan asks only after
  // the scanner has been made with the same text.
  return text.find_first_not_of("0.") == std::string_view::npos;
}

// Checks every option that names a token against the market, then hands both market and options to
// the library, whose own refusal is reported as a usage error too.
Scanner MakeScanner(const ScanCommandOptions& o, Market market) {
  arbitrage::ScanOptions options;
  for (const std::string& base : o.bases) RequireToken(market, "--base", base);
  options.bases = o.bases;
  options.maxHops = o.maxHops;
  options.gas = GasOf(o, market);
  options.threads = o.threads;
  options.gate = o.gate;
  options.maxCycles = o.maxCycles;
  options.top = o.top;
  for (const std::string& text : o.minProfits) {
    auto [base, amount] = Assignment("--min-profit", text, "BASE=AMOUNT");
    RequireToken(market, "--min-profit", base);
    if (!options.minProfit.emplace(base, amount).second) {
      UsageError(fmt::format("--min-profit {}: a second amount for {}", text, base));
    }
  }
  // The market is moved from here, so each RequireToken call and GasOf must come before this line.
  // Later code reaches it through the scanner's CurrentMarket.
  auto scanner = Scanner::Make(std::move(market), std::move(options));
  if (!scanner) UsageError(scanner.error().Message());
  return *std::move(scanner);
}

// The note on the cycles a scan or an update left out, after `where` (empty or "... : ").
void ReportUnsized(const arbitrage::ScanStats& stats, std::string_view where) {
  // The first failure serves as the test because the note quotes its message.
  if (!stats.firstFailure) return;
  fmt::print(stderr, "arbmath: {}{} cycles could not be sized and are left out; the first: {}\n",
             where, stats.failedCycles, stats.firstFailure->Message());
}

// The scan, with a progress line on a terminal once it has run for a second: cycles done of
// the total, their rate and the time left at that rate. The summary after it on a terminal, or
// when the answer was narrowed (--top, --min-profit).
std::vector<Opportunity> RunScan(const Scanner& scanner, const ScanCommandOptions& o) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  arbitrage::ScanStats stats;
  std::atomic<std::size_t> cyclesDone{0};
  // The task writes to stats and cyclesDone by reference. The future is declared after both, so on
  // an early exit it is destroyed first and its destructor waits for the task while they still
  // exist. The async policy matters as well: a deferred task would never report ready to the loop
  // below.
  auto done = std::async(std::launch::async, [&scanner, &stats, &cyclesDone] {
    return scanner.Scan(stats, &cyclesDone);
  });
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const std::size_t total = scanner.CycleCount();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  bool shown = false;
  // Wakes at once when the scan ends and otherwise once a second. A scan that takes less than a
  // second shows no progress, and without a terminal the loop only waits.
  while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    if (!terminal) continue;
    const double elapsed = seconds();
    const auto cycles = static_cast<double>(cyclesDone.load());
    // With 250 of 1000 cycles done after 5 seconds the rate is 50 a second and 750 / 50 = 15
    // seconds are left. Before the first cycle is counted the rate is 0, and the time left is
    // shown as 0 rather than divided by it.
    const double rate = cycles / elapsed;
    const double left = rate > 0 ? (static_cast<double>(total) - cycles) / rate : 0;
    // The carriage return goes back to the start of the line and the closing escape sequence
    // erases what a longer earlier text left behind. No line break is written, hence the flush.
    fmt::print(stderr, "\rscanning: {} of {} cycles, {:.0f} a second, {:.0f} s left\x1b[K",
               cyclesDone.load(), total, rate, left);
    std::fflush(stderr);
    shown = true;
  }
  // Wipes the progress line, so that the notes that follow start on a clean line.
  if (shown) fmt::print(stderr, "\r\x1b[K");
  // get waits for the task's end and passes on any exception it threw. stats is plain data that
  // the task fills, so it may be read only after this line; during the scan only the atomic
  // counter is.
  auto found = Must(done.get());
  ReportUnsized(stats, "");
  if (terminal || o.top || !o.minProfits.empty()) {
    fmt::print(stderr, "scanned {} cycles: {} sized, {} paying, {} reported, in {:.2f} s\n", total,
               stats.sizedCycles, stats.payingCycles, stats.reportedCycles, seconds());
  }
  return found;
}

// ------------------------------------------------------------------ output

// Base units as whole tokens: the digits with the point `decimals` from the right, trailing
// zeros of the fraction dropped.
std::string WholeTokens(const BigInt& units, unsigned decimals) {
  // The digits are taken without the sign, so that the padding and the cut below count digits
  // only. For -1500 units at 6 decimals, "1500" is padded to "0001500", cut into "0" and "001500",
  // trimmed to "0.0015" and given its sign back: "-0.0015".
  std::string digits = platform::ToString(abs(units));
  // Leaves at least one digit before the point, which also keeps the substr positions below from
  // wrapping under zero.
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - decimals);
  std::string fraction = digits.substr(digits.size() - decimals);
  // For a fraction of zeros only, find_last_not_of gives npos, and npos + 1 is 0, so the whole
  // fraction goes: 1000000 units at 6 decimals print as "1".
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) text += "." + fraction;
  return units < 0 ? "-" + text : text;
}

// A figure the record leaves absent shows as "-", which keeps it apart from a true zero.
std::string Figure(const std::shared_ptr<const BigInt>& units, const arbitrage::Token& base) {
  if (!units) return "-";
  return WholeTokens(*units, base.decimals);
}

// The index is not checked: it must come from an opportunity or a price of this same market. The
// reference points into the market's tokens and must not outlive them.
const arbitrage::Token& TokenAt(const Market& market, std::size_t index) {
  return market.Tokens()[index];
}

// The token symbols along the cycle: "WETH > USDC > WETH".
std::string Route(const Market& market, const Opportunity& opportunity) {
  // The tokens list holds the output of each hop, not the starting token, so the base is put in
  // front; a cycle of two hops gives three symbols.
  std::string route = TokenAt(market, opportunity.base).symbol;
  for (const std::size_t token : opportunity.tokens) route += " > " + TokenAt(market, token).symbol;
  return route;
}

using Row = std::vector<std::string>;

// The lines of a table: columns aligned, figures (all but the last three columns) to the right.
std::vector<std::string> TableLines(const std::vector<Row>& rows) {
  // Needs at least one row, and no row longer than the first, whose length sets the number of
  // columns. The callers' first row is the header.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
  }
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The last column is not padded, so lines carry no trailing spaces. Of the nine columns, k =
      // 0 to 5 satisfy k + 3 < 9 and align right, 6 and 7 align left, and 8 is written as it is.
      if (k + 1 == row.size()) {
        line += row[k];
      } else if (k + 3 < row.size()) {
        line += fmt::format("{:>{}}  ", row[k], widths[k]);
      } else {
        line += fmt::format("{:<{}}  ", row[k], widths[k]);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The order and number of these titles must match the cells that Line returns; nothing but
// position ties them together.
Row Header(std::string_view first) {
  return {std::string(first),
          "net profit",
          "gross profit",
          "gas cost",
          "amount in",
          "roi %",
          "base",
          "cycle",
          "pools"};
}

std::string PoolList(const Opportunity& opportunity) {
  std::vector<std::string> pools;
  for (const arbitrage::HopView& hop : opportunity.hops) pools.push_back(hop.pool->address.Hex());
  return fmt::format("{}", fmt::join(pools, " "));
}

// The amounts are all counted in the base token, so one set of decimals serves the four figures.
Row Line(const Market& market, std::string first, const Opportunity& opportunity) {
  const types::ArbitrageOpportunity& record = opportunity.record;
  const arbitrage::Token& base = TokenAt(market, opportunity.base);
  return {std::move(first),
          Figure(record.NetProfit, base),
          Figure(record.Profit, base),
          Figure(record.GasCost, base),
          Figure(record.AmountIn, base),
          fmt::format("{:.4f}", record.ROI),
          base.symbol,
          Route(market, opportunity),
          PoolList(opportunity)};
}

// The hops under a row: the amounts in whole tokens, the fee and the marginal price in whole
// output tokens per whole input token before and after the swap.
void PrintHops(const Market& market, const Opportunity& opportunity) {
  // The hops, their traces and the tokens are parallel lists: entry k of each belongs to the same
  // swap.
  for (std::size_t k = 0; k < opportunity.hops.size(); ++k) {
    const arbitrage::HopTrace& trace = opportunity.result.hops[k];
    // A hop takes in what the one before it gave out; the first takes the base token.
    const std::size_t in = k == 0 ? opportunity.base : opportunity.tokens[k - 1];
    const arbitrage::Token& tokenIn = TokenAt(market, in);
    const arbitrage::Token& tokenOut = TokenAt(market, opportunity.tokens[k]);
    // feeToken is a side of the swap, not a market index: 0 stands for the input token, any other
    // value for the output token. The fee must be scaled by that token's decimals.
    const arbitrage::Token& feeToken = trace.feeToken == 0 ? tokenIn : tokenOut;
    // The traces price base units in base units. From an 18-decimal token into a 6-decimal one the
    // factor is 10^12, so a price of 3e-9 reads as 3000 whole output tokens for one whole input
    // token.
    const double scale = std::pow(10.0, static_cast<int>(tokenIn.decimals) - tokenOut.decimals);
    fmt::print("   hop {}: {} {} > {} {}, fee {} {}, price {:.6g} > {:.6g} {}/{}\n", k + 1,
               WholeTokens(platform::ToBigInt(trace.amountIn), tokenIn.decimals), tokenIn.symbol,
               WholeTokens(platform::ToBigInt(trace.amountOut), tokenOut.decimals), tokenOut.symbol,
               WholeTokens(platform::ToBigInt(trace.fee), feeToken.decimals), feeToken.symbol,
               trace.priceBefore * scale, trace.priceAfter * scale, tokenOut.symbol,
               tokenIn.symbol);
  }
}

// A table of opportunities, each row followed by its hops with --explain.
void PrintOpportunities(const Market& market, std::string_view firstLabel,
                        const std::vector<std::pair<std::string, const Opportunity*>>& rows,
                        bool explain) {
  std::vector<Row> table{Header(firstLabel)};
  for (const auto& [first, opportunity] : rows) table.push_back(Line(market, first, *opportunity));
  const std::vector<std::string> lines = TableLines(table);
  fmt::print("{}\n", lines.front());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    fmt::print("{}\n", lines[k + 1]);
    if (explain) PrintHops(market, *rows[k].second);
  }
}

// The explain member is added after the record's own keys and, as Json keeps key order, is written
// last.
Json RecordJson(const Opportunity& opportunity, bool explain) {
  Json record = EncodeOpportunity(opportunity.record);
  if (explain) record["explain"] = EncodeHopTraces(opportunity.hops, opportunity.result);
  return record;
}

void PrintScan(const Market& market, const std::vector<Opportunity>& found,
               const ScanCommandOptions& o) {
  // An empty result prints nothing at all in JSON form, so a reader never meets a line that is not
  // a record.
  if (o.json) {
    for (const Opportunity& opportunity : found) {
      fmt::print("{}\n", DumpLine(RecordJson(opportunity, o.explain)));
    }
    return;
  }
  if (found.empty()) {
    fmt::print("no profitable cycle\n");
    return;
  }
  std::vector<std::pair<std::string, const Opportunity*>> rows;
  for (std::size_t k = 0; k < found.size(); ++k)
    rows.emplace_back(fmt::format("{}", k + 1), &found[k]);
  PrintOpportunities(market, "#", rows, o.explain);
}

void PrintUpdate(const Market& market, const arbitrage::Address& pool,
                 const arbitrage::UpdateResult& update, const ScanCommandOptions& o) {
  // Each applied pool line gets exactly one JSON line, even when all three lists are empty, so a
  // reader can match answers to the updates it sent.
  if (o.json) {
    Json appeared = Json::array();
    for (const Opportunity& opportunity : update.appeared) {
      appeared.push_back(RecordJson(opportunity, o.explain));
    }
    Json changed = Json::array();
    for (const Opportunity& opportunity : update.changed) {
      changed.push_back(RecordJson(opportunity, o.explain));
    }
    fmt::print("{}\n", DumpLine(Json{{"update", pool.Hex()},
                                     {"appeared", std::move(appeared)},
                                     {"changed", std::move(changed)},
                                     {"vanished", update.vanished}}));
    return;
  }
  fmt::print("update {}: {} appeared, {} changed, {} vanished\n", pool.Hex(),
             update.appeared.size(), update.changed.size(), update.vanished.size());
  // The rows point into the update's own lists, which the caller keeps until printing is done.
  std::vector<std::pair<std::string, const Opportunity*>> rows;
  for (const Opportunity& opportunity : update.appeared)
    rows.emplace_back("appeared", &opportunity);
  for (const Opportunity& opportunity : update.changed) rows.emplace_back("changed", &opportunity);
  // An update that only removes opportunities, or changes nothing, prints no table header.
  if (!rows.empty()) PrintOpportunities(market, "", rows, o.explain);
  for (const std::string& id : update.vanished) fmt::print("vanished  {}\n", id);
}

// A follower's marker of the block its next lines belong to, by its first key.
bool IsBlockLine(std::string_view line) {
  // Looks at the text alone, without parsing: { "block": 7} counts as a marker, while a line with
  // "block" after another key does not and goes on to the pool parser.
  std::string_view rest = platform::TrimSpace(line);
  if (!rest.starts_with('{')) return false;
  return platform::TrimSpace(rest.substr(1)).starts_with("\"block\"");
}

void ApplyUpdates(Scanner& scanner, LineReader& reader, const ScanCommandOptions& o) {
  const std::string& file = reader.File();
  for (std::size_t number = 1;; ++number) {
    const auto line = reader.Next(number);
    if (!line) return;
    // Blank lines and block markers are passed over but still counted, so the line numbers in
    // messages match the file.
    if (platform::TrimSpace(*line).empty() || IsBlockLine(*line)) continue;
    // Main installs a memory reserve for GMP; it is restored before each pool line, so that one
    // update does not start with what an earlier one left of it.
    platform::RestoreGmpReserve();
    CheckLine("--updates", file, number, *line);
    // UsageError does not return, so neither does this. The code below relies on that when it
    // reads entry, pool and update straight after their checks.
    const auto where = [&](std::string_view message) {
      UsageError(fmt::format("--updates {}: line {}: {}", file, number, message));
    };
    auto entry = arbitrage::ParseMarketLine(*line);
    if (!entry) where(entry.error().Message());
    auto* pool = std::get_if<arbitrage::MarketPool>(&*entry);
    if (pool == nullptr) where("expected a pool; tokens are declared in the market file");
    // Copied before the pool is moved into the scanner, because the printed answer still names it.
    const arbitrage::Address address = pool->address;
    const auto update = scanner.Update(std::move(*pool));
    if (!update) where(update.error().Message());
    ReportUnsized(update->unsized, fmt::format("--updates {}: line {}: ", file, number));
    // The market is asked for after the update, so the rows and hops are printed against the state
    // the update left.
    PrintUpdate(scanner.CurrentMarket(), address, *update, o);
    // Each answer is out as soon as its block is.
    std::fflush(stdout);
  }
}

// The price of the native token that each base's gas is counted at, and where it comes from.
void ReportNativePrices(const Scanner& scanner) {
  const Market& market = scanner.CurrentMarket();
  const std::optional<std::size_t> native = scanner.NativeToken();
  for (const arbitrage::BaseNativePrice& entry : scanner.NativePrices()) {
    const arbitrage::Token& base = TokenAt(market, entry.base);
    // A base without a price, or a scan without a native token, has nothing to report and is
    // skipped.
    if (!native || !entry.price) continue;
    if (entry.base == *native) {
      fmt::print(stderr, "gas in {}: paid in {} itself\n", base.symbol, base.symbol);
      continue;
    }
    // An entry that carries a pool index took its price from that pool; one without it is reported
    // as given.
    const std::string source =
        entry.pool ? fmt::format("spot price of pool {}", market.Pools()[*entry.pool].address.Hex())
                   : std::string("given");
    // The price is held as a fraction. Dividing it as doubles is for this note only, which shows
    // ten significant digits.
    fmt::print(
        stderr, "gas in {}: 1 {} = {:.10g} {} ({})\n", base.symbol, TokenAt(market, *native).symbol,
        platform::ToDouble(entry.price->numerator) / platform::ToDouble(entry.price->denominator),
        base.symbol, source);
  }
}

// The file's market, the node's, or the node's with the file's pools and tokens beside it.
Market MarketOf(const ScanCommandOptions& o) {
  // Without a node the file is required. With one the file is optional, and its market is combined
  // with the synced one.
  if (o.node.rpc.empty()) {
    if (o.market.empty()) UsageError("give --market FILE, or --rpc URL with --source or --pools");
    return ReadMarket(o.market);
  }
  Market synced = SyncMarket(o.node);
  if (o.market.empty()) return synced;
  return Must(CombineMarkets(synced, ReadMarket(o.market)));
}

// The order matters: the update file is checked first, then the market is built, and the notes on
// gas come before the scan, which may run long.
int Scan(const ScanCommandOptions& o) {
  std::optional<LineReader> updates;
  if (o.updates) updates.emplace(*o.updates);
  Scanner scanner = MakeScanner(o, MarketOf(o));
  if (IsZeroText(o.gasPrice)) {
    fmt::print(stderr, "gas price 0: net profit counts no gas cost (set one with --gas-price)\n");
  } else {
    ReportNativePrices(scanner);
  }
  // RunScan finishes before anything is printed. Its vector is a temporary that lasts until
  // PrintScan returns, which keeps the table's pointers into it valid.
  PrintScan(scanner.CurrentMarket(), RunScan(scanner, o), o);
  // A program that reads the scan before it sends updates must not wait on our buffer.
  std::fflush(stdout);
  if (updates) ApplyUpdates(scanner, *updates, o);
  return kExitOk;
}

}  // namespace

// The options are bound to the fields of o by reference, so o must outlive the parse and the
// action that later reads it.
void AddScanCommand(CLI::App& app, ScanCommandOptions& o, Action& action) {
  CLI::App* scan = app.add_subcommand(
      "scan", "The profitable arbitrage cycles of a market, sized exactly, best first");
  scan->footer(
      "--market FILE holds one JSON object a line: tokens {\"token\": {address, symbol,\n"
      "decimals}} and pools {\"pool\": {...}} of the families constant_product, concentrated\n"
      "and stable_swap. Every cycle of 2 to --max-hops pools from a base token back to it is\n"
      "sized for the input that earns the most; a cycle is printed when its net profit (gross\n"
      "profit less gas, in the base token) is positive. --updates FILE (\"-\" for standard\n"
      "input) then applies pool lines one by one and prints what each one changes.");
  scan->add_option("--market", o.market, "JSON-lines file of the market's tokens and pools");
  AddNodeOptions(*scan, o.node);
  // The delimiter splits "WETH,USDC" into two bases.
  scan->add_option("--base", o.bases, "base tokens, by symbol or address, separated by commas")
      ->delimiter(',')
      ->required();
  // The transform runs before the range check, so Range sees the text that DecimalInteger has
  // accepted.
  scan->add_option("--max-hops", o.maxHops, "most pools in a cycle, 2 to 4")
      ->transform(DecimalInteger())
      ->check(CLI::Range(2U, 4U))
      ->capture_default_str();
  scan->add_option("--gas-price", o.gasPrice,
                   "gas price in gwei, exact decimal text; 0 counts no gas cost")
      ->capture_default_str();
  scan->add_option("--native", o.native,
                   "the wrapped native token, by symbol or address (default: the token WETH)");
  scan->add_option("--native-price", o.nativePrices,
                   "BASE=VALUE: whole BASE tokens for one whole native token (default: the spot "
                   "price of the deepest pool between them)");
  scan->add_option("--gas-units", o.gasUnits,
                   "FAMILY=N: gas units of one swap of the family (defaults: constant_product "
                   "100000, concentrated 150000, stable_swap 200000)");
  scan->add_option(
          "--threads", o.threads,
          "worker threads of the scan and the updates; 0 uses every core this process may run on")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, kMaxThreads))
      ->capture_default_str();
  scan->add_option("--max-cycles", o.maxCycles,
                   "most cycles to index, counted before they are kept (about 40 bytes each); "
                   "0 for no limit")
      ->transform(DecimalInteger())
      ->capture_default_str();
  scan->add_option("--top", o.top,
                   "report only the N best opportunities of the scan, holding no more records "
                   "than that")
      ->transform(DecimalInteger());
  // Only collected here; MakeScanner splits each text, checks its token and refuses a second
  // amount for the same base.
  scan->add_option("--min-profit", o.minProfits,
                   "BASE=AMOUNT: the least net profit to report in BASE, an integer of base units "
                   "or a decimal text of whole tokens (repeatable)");
  scan->add_option("--updates", o.updates, "JSON-lines file of pool changes, applied in order");
  scan->add_flag("--gate", o.gate, "report only what the profitability gate accepts");
  scan->add_flag("--json", o.json, "one opportunity record a line instead of a table");
  scan->add_flag("--explain", o.explain, "show every hop: tokens, amounts, fee, prices");
  // Parsing only stores the action; the scan runs when the caller invokes it. Both action and o
  // are held by reference and must still exist then.
  scan->callback([&] { action = [&o](EvalContext& /*context*/) { return Scan(o); }; });
}

}  // namespace arbmath::cli
