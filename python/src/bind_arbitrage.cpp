// The arbitrage engine: markets from a file or from Python objects, scans, the sizing of one
// cycle, and updates. Results are converted to Python values as they leave, so that nothing
// handed to Python points into a market.
#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/pool_json.hpp"
#include "pkg/arbitrage/pool_quote.hpp"
#include "pkg/arbitrage/scan.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::python {
namespace {

using namespace py::literals;
using arbitrage::CycleResult;
using arbitrage::HopTrace;
using arbitrage::HopView;
using arbitrage::Market;
using arbitrage::MarketPool;
using arbitrage::Scanner;
using arbitrage::Token;
using types::Address;
using ReleaseGil = py::call_guard<py::gil_scoped_release>;

// The one way addresses given as text enter these bindings; a malformed text raises the error of
// ReadAddress through Take.
Address AddressFromText(const std::string& text) {
  return Take(types::ReadAddress(text));
}

// One hop as Python sees it: the pool's address and the positions of the tokens in and out in
// the pool's token list.
using Hop = std::tuple<std::string, std::uint8_t, std::uint8_t>;

/// An opportunity of a scan, detached from its market.
struct PyOpportunity {
  // Holds values only, no pointer to a pool, so it stays usable after the market or scanner it
  // came from is gone.
  types::ArbitrageOpportunity record;
  std::size_t base = 0;
  // The two positions in a hop count within that pool's own token list, unlike `base` and
  // `tokens`, which are token indices of the market.
  std::vector<Hop> hops;
  std::vector<std::size_t> tokens;
  CycleResult result;
};

/// What an update changed, detached from the scanner's market.
struct PyUpdateResult {
  // Full opportunities in both lists, converted by Detach; those that vanished are given by id
  // alone.
  std::vector<PyOpportunity> appeared;
  std::vector<PyOpportunity> changed;
  std::vector<std::string> vanished;
  // The cycles through the pool that could not be sized, left out, and the first one's error.
  std::size_t unsizedCycles = 0;
  // Empty when every cycle through the pool could be sized; set from the error that the scanner
  // kept first.
  std::optional<std::string> firstFailure;
};

std::vector<Hop> HopsOf(std::span<const HopView> hops) {
  std::vector<Hop> result;
  result.reserve(hops.size());
  // Reads through `hop.pool`, so the market that owns the pools must still be alive here.
  for (const HopView& hop : hops) result.emplace_back(hop.pool->address.Hex(), hop.in, hop.out);
  return result;
}

// Replaces the hop views, which point at pools, by addresses in text. Call it while the scanner
// that produced the opportunities still exists and before its next update. The order of the input
// is kept.
std::vector<PyOpportunity> Detach(std::vector<arbitrage::Opportunity>&& opportunities) {
  std::vector<PyOpportunity> result;
  result.reserve(opportunities.size());
  for (arbitrage::Opportunity& o : opportunities) {
    // The record, token list and sized cycle are moved out, so the source elements are spent
    // afterwards; the hops have to be copied since their form changes.
    result.push_back(PyOpportunity{std::move(o.record), o.base, HopsOf(o.hops), std::move(o.tokens),
                                   std::move(o.result)});
  }
  return result;
}

// Hops given as (pool address, token in, token out), the tokens by address or symbol, checked
// as the eval op checks a cycle: each hop takes the token the one before gave, no pool comes
// twice, and the last hop gives the first one's input back.
std::vector<HopView> HopsFromPython(
    const Market& market,
    const std::vector<std::tuple<std::string, std::string, std::string>>& hops) {
  // Checked first, so the loop runs at most four times, its search for repeated pools stays tiny,
  // and front() and back() after it always have an element.
  if (hops.size() < 2 || hops.size() > 4) {
    throw LibraryError(fmt::format("expected 2 to 4 pools, got {}", hops.size()));
  }
  std::vector<HopView> result;
  result.reserve(hops.size());
  for (const auto& hop : hops) {
    // Named copies, not structured bindings: a lambda below captures the pool's text.
    const std::string& poolText = std::get<0>(hop);
    const std::string& inText = std::get<1>(hop);
    const std::string& outText = std::get<2>(hop);
    // A malformed address raises in AddressFromText; a well-formed one that no pool has gives an
    // empty optional and the error below.
    const std::optional<std::size_t> index = market.FindPool(AddressFromText(poolText));
    if (!index) throw LibraryError("unknown pool " + poolText);
    // A reference into the market's own storage. Its address goes into the HopView, so the
    // returned views must not outlive `market`.
    const MarketPool& pool = market.Pools()[*index];
    auto position = [&](const std::string& token) {
      // Resolves the symbol or address in the whole market first, so an unknown or ambiguous token
      // is reported as such, not as one this pool does not trade.
      const Address address = market.Tokens()[Take(market.FindToken(token))].address;
      const auto found = std::find(pool.tokens.begin(), pool.tokens.end(), address);
      if (found == pool.tokens.end()) {
        throw LibraryError(fmt::format("pool {} does not trade {}", poolText, token));
      }
      // The distance from the start of the list is the position: for a pool of tokens A, B, C the
      // token C gives 2.
      return static_cast<std::uint8_t>(found - pool.tokens.begin());
    };
    const std::uint8_t in = position(inText);
    const std::uint8_t out = position(outText);
    // Messages from here on use the address as the library writes it, while the earlier ones
    // repeat the caller's text.
    const std::string name = pool.address.Hex();
    // Comparing pointers is enough, because each pool found in the market is one object there.
    for (const HopView& earlier : result) {
      if (earlier.pool == &pool) throw LibraryError(fmt::format("pool {} used twice", name));
    }
    // Two different texts, say a symbol and the address of the same token, can resolve to one
    // position, so positions are compared and not texts.
    if (in == out) {
      throw LibraryError(fmt::format("pool {} does not swap {} for {}", name, pool.tokens[in].Hex(),
                                     pool.tokens[out].Hex()));
    }
    // The first hop has nothing before it; its input becomes the base that the check after the
    // loop compares with.
    if (!result.empty()) {
      const Address& previous = result.back().pool->tokens[result.back().out];
      // Separates two mistakes: this pool does not hold the token at all, or it holds it but the
      // hop names another one as its input.
      if (std::find(pool.tokens.begin(), pool.tokens.end(), previous) == pool.tokens.end()) {
        throw LibraryError(fmt::format("pool {} does not trade {}", name, previous.Hex()));
      }
      // Compared by address because positions belong to one pool: the same token may be at 1 in
      // the previous pool and at 0 in this one.
      if (pool.tokens[in] != previous) {
        throw LibraryError(
            fmt::format("pool {} swaps from {}, not from {}, the hop before's output", name,
                        pool.tokens[in].Hex(), previous.Hex()));
      }
    }
    result.push_back(HopView{&pool, in, out});
  }
  // Example: (P, A, B), (Q, B, A) starts and ends at A and passes; with (Q, B, C) as the second
  // hop the end is C and the cycle is refused.
  const Address& base = result.front().pool->tokens[result.front().in];
  const Address& end = result.back().pool->tokens[result.back().out];
  if (end != base) {
    throw LibraryError(
        fmt::format("the cycle ends at {}, not at its base {}", end.Hex(), base.Hex()));
  }
  return result;
}

// The Python classes of the families' states, in the table's order.
template <std::size_t... K>
std::vector<py::type> StateClasses(std::index_sequence<K...> /*unused*/) {
  // type::of throws for a class pybind11 does not know yet. BindValues calls this while the module
  // is being set up, so the state classes must be bound before BindArbitrage runs.
  return {py::type::of<arbitrage::FamilyStateAt<K>>()...};
}

// Converts to the state type of family K and builds exactly that alternative of the variant by
// index. Call it only for an object already known to be of that class.
template <std::size_t K>
MarketPool::State CastState(py::handle state) {
  return MarketPool::State(std::in_place_index<K>, state.cast<arbitrage::FamilyStateAt<K>>());
}

// The pool models have no empty state, so the state is matched by type rather than by
// pybind11's variant conversion, which needs one.
template <std::size_t... K>
MarketPool::State StateFromPython(py::handle state, std::index_sequence<K...> /*unused*/) {
  using Cast = MarketPool::State (*)(py::handle);
  // One function per family, so that the index found at run time can select a conversion that is
  // fixed at compile time. Entry k here and `classes[k]` belong to the same family, since both
  // expand the same K.
  constexpr std::array<Cast, sizeof...(K)> kCasts = {&CastState<K>...};
  const std::vector<py::type> classes = StateClasses(std::index_sequence<K...>{});
  std::string names;
  for (std::size_t k = 0; k < classes.size(); ++k) {
    // isinstance also accepts Python subclasses of a state class. The first match in the table's
    // order wins.
    if (py::isinstance(state, classes[k])) return kCasts[k](state);
    // Builds the list for the error while searching: with three classes it reads "A, B or C". It
    // is complete only if the loop ends without a match, the one case that uses it.
    names += (k == 0 ? "" : k + 1 == classes.size() ? " or " : ", ");
    names += py::str(classes[k].attr("__name__")).cast<std::string>();
  }
  throw py::type_error("state must be a " + names);
}

// Supplies the indices 0 to kPoolFamilyCount - 1, so a family added to the table is covered here
// without a change.
MarketPool::State StateFromPython(py::handle state) {
  return StateFromPython(state, std::make_index_sequence<arbitrage::kPoolFamilyCount>{});
}

// A token line gets the message the tool gives it in an updates file.
Result<MarketPool> PoolFromJson(const std::string& line) {
  // The line may declare a pool or a token. This returns a Result instead of throwing, and touches
  // no Python object, which lets from_json bind it with the GIL released.
  Result<arbitrage::MarketEntry> entry = arbitrage::ParseMarketLine(line);
  if (!entry) return entry.error();
  // Null when the line held a token: valid in a market file, but not a pool.
  auto* pool = std::get_if<MarketPool>(&*entry);
  if (pool == nullptr)
    return platform::Error("expected a pool; tokens are declared in the market file");
  return std::move(*pool);
}

// A swap's figure and the pool after it, as Python gets them.
std::tuple<U256, MarketPool> SwapToPython(Result<arbitrage::PoolSwap>&& swap, bool exactInput) {
  // A failed swap raises here, before any figure is read.
  arbitrage::PoolSwap done = Take(std::move(swap));
  // Gives back the side the caller did not fix: the output for an exact input, the input for an
  // exact output. The pool after the swap is a new object; the one asked stays as it was.
  return {exactInput ? done.amountOut : done.amountIn, std::move(done.after)};
}

// An exact fraction as decimal text: n / (2^a 5^b) is n · 10^k / (2^a 5^b) with k = max(a, b),
// written with k decimal places. Other denominators have no finite decimal text.
std::string FractionText(py::handle fraction) {
  // fractions.Fraction keeps itself in lowest terms with a positive denominator, so the loops
  // below end and the sign sits in the numerator.
  const BigInt numerator = BigIntFromPython(fraction.attr("numerator"));
  const BigInt denominator = BigIntFromPython(fraction.attr("denominator"));
  BigInt rest = denominator;
  unsigned twos = 0;
  unsigned fives = 0;
  // Strips the factors 2 and then 5 and counts them. 40 gives three twos and one five and leaves
  // 1; 12 gives two twos and leaves 3.
  for (; mpz_divisible_ui_p(rest.get_mpz_t(), 2) != 0; ++twos) rest /= 2;
  for (; mpz_divisible_ui_p(rest.get_mpz_t(), 5) != 0; ++fives) rest /= 5;
  // Whatever remains is a prime factor other than 2 and 5, as in 1/3. It is refused rather than
  // rounded, because the price has to stay exact.
  if (rest != 1) {
    throw LibraryError(fmt::format("gas price: {}/{} has no exact decimal text",
                                   platform::ToString(numerator), platform::ToString(denominator)));
  }
  const unsigned places = std::max(twos, fives);
  // The division leaves no remainder, because 10^places contains every 2 and 5 of the denominator.
  // For 3/40 there are 3 places and 3 · 1000 / 40 = 75.
  const BigInt scaled = numerator * platform::Pow10(places) / denominator;
  std::string digits = platform::ToString(abs(scaled));
  // Pads so that one digit stays in front of the point: "75" with 3 places becomes "0075", and the
  // next line makes that "0.075". The sign is kept out of `digits` so that it does not count as a
  // digit.
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - places, ".");
  return scaled < 0 ? "-" + digits : digits;
}

// A gas price in gwei as the scanner takes it, exact decimal text, from any exact Python number.
std::string GasPriceText(py::handle price) {
  // Text goes through unparsed; Options bounds its length and the scanner judges its content.
  if (py::isinstance<py::str>(price)) return price.cast<std::string>();
  // Must come before the int test: in Python bool is a subclass of int, so True would otherwise
  // pass as a price of 1.
  if (py::isinstance<py::bool_>(price)) throw py::type_error("gas_price_gwei must be a number");
  if (py::isinstance<py::int_>(price)) return platform::ToString(BigIntFromPython(price));
  const py::module_ decimal = py::module_::import("decimal");
  if (py::isinstance(price, decimal.attr("Decimal"))) {
    // Its exponent first: 1E+100000000 would be written out in a hundred million digits.
    const bool finite = price.attr("is_finite")().cast<bool>();
    // adjusted() is the exponent of the leading digit, so it tells the rough length before
    // anything is written. The absolute value also catches tiny numbers such as 1E-100000000,
    // which would be as long behind the point.
    if (finite && abs(BigIntFromPython(price.attr("adjusted")())) > cli::kMaxTextBytes) {
      throw LibraryError(
          fmt::format("gas_price_gwei: text longer than {} bytes", cli::kMaxTextBytes));
    }
    // Positional notation: "1E+3" is "1000"; NaN and infinities stay words the scanner refuses.
    return py::str(py::module_::import("builtins").attr("format")(price, "f")).cast<std::string>();
  }
  if (py::isinstance(price, py::module_::import("fractions").attr("Fraction"))) {
    return FractionText(price);
  }
  // A float ends up here on purpose of the rule in the message: most decimal prices have no exact
  // binary double, so 0.1 must be given as text or as a Decimal.
  throw py::type_error(fmt::format(
      "gas_price_gwei must be exact: str, int, decimal.Decimal or fractions.Fraction, not {}",
      py::str(price.get_type().attr("__name__")).cast<std::string>()));
}

// Turns the Python arguments into scanner options and refuses out-of-range ones before any scanner
// is built. It reads Python objects, so the GIL must be held; MakeScanner releases it only
// afterwards.
arbitrage::ScanOptions Options(std::vector<std::string> bases, std::uint32_t maxHops,
                               const py::handle& gasPriceGwei, std::optional<std::string> native,
                               std::map<std::string, std::string> nativePrice,
                               std::uint32_t threads, bool gate, std::size_t maxCycles,
                               std::optional<std::size_t> top,
                               std::map<std::string, std::string> minProfit) {
  // The tool's bound: far more threads than that the system may refuse, and a refusal there
  // would end the interpreter.
  if (threads > cli::kMaxThreads) {
    throw LibraryError(fmt::format("threads: expected a number from 0 to {}", cli::kMaxThreads));
  }
  // The tool's bound on a text: these become GMP integers.
  const auto bounded = [](std::string_view name, const std::string& text) {
    // The size is compared in bytes, and a text of exactly the limit still passes.
    if (text.size() > cli::kMaxTextBytes) {
      throw LibraryError(fmt::format("{}: text longer than {} bytes", name, cli::kMaxTextBytes));
    }
  };
  std::string gasPriceText = GasPriceText(gasPriceGwei);
  // Measured after the conversion, so a Python int or Fraction with too many digits is caught as
  // well as a long text.
  bounded("gas_price_gwei", gasPriceText);
  // Only the amounts are bounded here, not the base names used as keys.
  for (const auto& [base, price] : nativePrice) bounded("native_price", price);
  for (const auto& [base, amount] : minProfit) bounded("min_profit", amount);
  arbitrage::ScanOptions options;
  options.bases = std::move(bases);
  options.maxHops = maxHops;
  options.gas.gasPriceGwei = std::move(gasPriceText);
  options.gas.native = std::move(native).value_or("");
  options.gas.nativePrice = std::move(nativePrice);
  options.threads = threads;
  options.gate = gate;
  options.maxCycles = maxCycles;
  options.top = top;
  options.minProfit = std::move(minProfit);
  return options;
}

Scanner MakeScanner(const Market& market, arbitrage::ScanOptions options) {
  // The release lasts only as long as the inner lambda. The GIL is held again when Take unwraps
  // the result, and other Python threads can run while the cycle index is built.
  Result<Scanner> scanner = [&] {
    py::gil_scoped_release release;
    return Scanner::Make(market, std::move(options));
  }();
  return Take(std::move(scanner));
}

// The opportunities returned still hold views of pools, so callers must convert them while
// `scanner` is alive, as Scan and ScanCompact do.
std::vector<arbitrage::Opportunity> Found(const Scanner& scanner) {
  Result<std::vector<arbitrage::Opportunity>> found = [&] {
    py::gil_scoped_release release;
    return scanner.Scan();
  }();
  return Take(std::move(found));
}

std::vector<PyOpportunity> Scan(const Scanner& scanner) {
  return Detach(Found(scanner));
}

// An opportunity in the few fields that many snapshots' worth can carry: a plain tuple, which
// is made and pickled in a small part of the time of a record or its dict.
using CompactOpportunity = std::tuple<std::string, std::optional<BigInt>, std::optional<BigInt>,
                                      std::optional<BigInt>, std::optional<BigInt>>;

// Skips Detach: the few fields kept are taken straight from the records, so no hop list is built
// only to be thrown away. The order is that of the scan.
std::vector<CompactOpportunity> ScanCompact(const Scanner& scanner) {
  std::vector<arbitrage::Opportunity> found = Found(scanner);
  std::vector<CompactOpportunity> result;
  result.reserve(found.size());
  for (arbitrage::Opportunity& o : found) {
    const types::ArbitrageOpportunity& r = o.record;
    // Moves the id out while `r` still refers to the same record; that is fine because the other
    // arguments read different fields. The integers are optional, so an absent one can leave as
    // None.
    result.emplace_back(std::move(o.record.ID), Optional(r.AmountIn), Optional(r.Profit),
                        Optional(r.GasCost), Optional(r.NetProfit));
  }
  return result;
}

// A scan of `market` with a scanner made for it alone, answered in the form of `Report`.
template <auto Report>
auto ScanMarket(const Market& market, std::vector<std::string> bases, std::uint32_t maxHops,
                const py::object& gasPriceGwei, std::optional<std::string> native,
                std::map<std::string, std::string> nativePrice, std::uint32_t threads, bool gate,
                std::size_t maxCycles, std::optional<std::size_t> top,
                std::map<std::string, std::string> minProfit) {
  // The temporary scanner lives until the end of this full expression, so `Report` has finished
  // converting before the scanner is destroyed. A Report that returned views into it would leave
  // them dangling.
  return Report(MakeScanner(market, Options(std::move(bases), maxHops, gasPriceGwei,
                                            std::move(native), std::move(nativePrice), threads,
                                            gate, maxCycles, top, std::move(minProfit))));
}

// Registers the value classes that the Market and Scanner bindings take and return. It runs before
// BindMarket so that the signatures there show Python names instead of C++ ones.
void BindValues(py::module_& m) {
  py::class_<Token>(m, "Token", "A token of a market: address, symbol and decimals.")
      .def(py::init([](const std::string& address, std::string symbol, std::uint8_t decimals) {
             return Token{AddressFromText(address), std::move(symbol), decimals};
           }),
           "address"_a, "symbol"_a, "decimals"_a)
      .def_property_readonly("address", [](const Token& t) { return t.address.Hex(); })
      .def_readonly("symbol", &Token::symbol)
      .def_readonly("decimals", &Token::decimals)
      .def("__repr__", [](const Token& t) {
        // The symbol goes through Python's own repr, so quotes and control characters in it come
        // out escaped. The result reads like the constructor call.
        return "Token('" + t.address.Hex() + "', " + std::string(py::repr(py::str(t.symbol))) +
               ", " + std::to_string(t.decimals) + ")";
      });
  py::class_<MarketPool>(m, "MarketPool", R"doc(
A pool of a market: its address, its tokens in the pool's own order and its exact state (an
arbmath.pools.ConstantProductPool, ConcentratedPool or StableSwapPool).)doc")
      .def(
          py::init([](const std::string& address, const std::vector<std::string>& tokens,
                      py::handle state) {
            std::vector<Address> addresses;
            addresses.reserve(tokens.size());
            // One malformed address refuses the whole pool. The order given is kept, since hops
            // and states refer to tokens by position.
            for (const std::string& token : tokens) addresses.push_back(AddressFromText(token));
            MarketPool pool{AddressFromText(address), std::move(addresses), StateFromPython(state)};
            // Runs on the finished pool because the number of tokens has to fit the state it
            // carries; a mismatch raises before Python sees the object.
            Take(arbitrage::CheckTokenCount(pool));
            return pool;
          }),
          "address"_a, "tokens"_a, "state"_a)
      .def_property_readonly("address", [](const MarketPool& p) { return p.address.Hex(); })
      .def_property_readonly("tokens",
                             [](const MarketPool& p) {
                               std::vector<std::string> tokens;
                               for (const Address& a : p.tokens) tokens.push_back(a.Hex());
                               return tokens;
                             })
      .def_property_readonly("family",
                             [](const MarketPool& p) { return arbitrage::FamilyName(p.Family()); })
      .def_property_readonly("state",
                             [](const MarketPool& p) {
                               // Visits the active alternative and copies it into a Python object
                               // of that family's class, since py::cast copies an lvalue. Python
                               // therefore holds its own state, not a part of this pool.
                               return std::visit([](const auto& state) { return py::cast(state); },
                                                 p.state);
                             })
      .def_static("from_json", &PoolFromJson, "line"_a, ReleaseGil(), R"doc(
A pool from one line of a market or updates file, {"pool": {...}}, as Scanner.update takes it.)doc")
      .def(
          "to_json",
          [](const MarketPool& p) {
            // A braced list of pairs that start with a text is an object to nlohmann, here with
            // the single key "pool". dump() without an indent keeps it on one line, as a
            // JSON-lines file needs.
            return nlohmann::ordered_json{{"pool", Take(arbitrage::PoolToJson(p))}}.dump();
          },
          "The pool as one line of a market file, {\"pool\": {...}}, every key given.")
      .def(
          "quote_exact_input",
          [](const MarketPool& p, const std::string& tokenIn, const std::string& tokenOut,
             const U256& amountIn) {
            // `true` selects the amount out for the tuple; the bindings of the exact-output quote
            // pass false to get the amount in.
            return SwapToPython(arbitrage::SwapExactInput(p, AddressFromText(tokenIn),
                                                          AddressFromText(tokenOut), amountIn),
                                true);
          },
          "token_in"_a, "token_out"_a, "amount_in"_a,
          "(amount out, pool after) of a swap of exactly amount_in (base units, fee included).")
      .def(
          "quote_exact_output",
          [](const MarketPool& p, const std::string& tokenIn, const std::string& tokenOut,
             const U256& amountOut) {
            return SwapToPython(arbitrage::SwapExactOutput(p, AddressFromText(tokenIn),
                                                           AddressFromText(tokenOut), amountOut),
                                false);
          },
          "token_in"_a, "token_out"_a, "amount_out"_a,
          "(amount in, pool after) of a swap of the least input that pays amount_out.")
      .def(
          "marginal_rate",
          [](const MarketPool& p, const std::string& tokenIn, const std::string& tokenOut) {
            const pools::BigRational rate = Take(
                arbitrage::MarginalRate(p, AddressFromText(tokenIn), AddressFromText(tokenOut)));
            // Handed over as numerator and denominator, so the rate reaches Python without
            // rounding.
            return FractionToPython(rate.numerator, rate.denominator);
          },
          "token_in"_a, "token_out"_a,
          "The rate of the first unit in, fee included, base units out per base unit in.")
      .def(
          "max_amount_in",
          [](const MarketPool& p, const std::string& tokenIn, const std::string& tokenOut) {
            return arbitrage::MaxAmountIn(p, AddressFromText(tokenIn), AddressFromText(tokenOut));
          },
          "token_in"_a, "token_out"_a,
          "The largest input the pool takes that still changes its output, and that output.");
  // Built once while the module is set up: family name to state class, in the table's order. It
  // needs the state classes registered already, see StateClasses.
  m.attr("FAMILIES") = [] {
    py::dict families;
    const std::vector<py::type> classes =
        StateClasses(std::make_index_sequence<arbitrage::kPoolFamilyCount>{});
    for (std::size_t k = 0; k < classes.size(); ++k) {
      families[py::str(std::string(arbitrage::kFamilies[k].name))] = classes[k];
    }
    return families;
  }();

  py::class_<HopTrace>(m, "HopTrace", "One hop of a sized cycle.")
      .def_readonly("amount_in", &HopTrace::amountIn)
      .def_readonly("amount_out", &HopTrace::amountOut)
      .def_readonly("fee", &HopTrace::fee)
      .def_readonly("fee_token", &HopTrace::feeToken, "0: the hop's input token, 1: its output")
      .def_readonly("price_before", &HopTrace::priceBefore)
      .def_readonly("price_after", &HopTrace::priceAfter);
  // Bound after HopTrace, whose objects make up its `hops`. gross_profit is computed by a method
  // at each read, while the others are stored fields.
  py::class_<CycleResult>(m, "CycleResult", "A sized cycle: the input, the output and each hop.")
      .def_readonly("amount_in", &CycleResult::amountIn)
      .def_readonly("amount_out", &CycleResult::amountOut)
      .def_readonly("hops", &CycleResult::hops)
      .def_readonly("search_complete", &CycleResult::searchComplete)
      .def_property_readonly("gross_profit", &CycleResult::GrossProfit);
  // The fields are read-only. `hops` and `tokens` are converted to a new list at each read, so
  // changing that list in Python does not change the opportunity.
  py::class_<PyOpportunity>(m, "Opportunity", R"doc(
A found opportunity: the record, the base token's index, the hops as (pool address, position
of the token in, position of the token out), the token index after each hop and the sized cycle.)doc")
      .def_readonly("record", &PyOpportunity::record)
      .def_readonly("base", &PyOpportunity::base)
      .def_readonly("hops", &PyOpportunity::hops)
      .def_readonly("tokens", &PyOpportunity::tokens)
      .def_readonly("result", &PyOpportunity::result)
      .def(
          "to_dict",
          [](const PyOpportunity& o) {
            // Goes through the JSON text, so the dict has the forms of the file format: big
            // integers and doubles are str, absent values None. A text field that is not valid
            // UTF-8 raises instead.
            return py::module_::import("json").attr("loads")(Take(types::ToJsonText(o.record)));
          },
          "The record's JSON form as a dict.");
  py::class_<PyUpdateResult>(m, "UpdateResult",
                             "What an update changed: opportunities and the ids that vanished.")
      .def_readonly("appeared", &PyUpdateResult::appeared)
      .def_readonly("changed", &PyUpdateResult::changed)
      .def_readonly("vanished", &PyUpdateResult::vanished)
      .def_readonly("unsized_cycles", &PyUpdateResult::unsizedCycles,
                    "Cycles through the pool that could not be sized on its new state, left out "
                    "as a scan leaves them.")
      .def_readonly("first_failure", &PyUpdateResult::firstFailure,
                    "The error of the first of those cycles, or None.");
}

// Shared by Market.scan and Scanner.scan. For a Scanner the parameters described are those of its
// constructor; its scan takes none.
constexpr const char* kScanDoc = R"doc(
Every opportunity with positive net profit, best first, over the simple cycles of 2 to
max_hops hops from each base token (address or symbol) back to it. gas_price_gwei is gwei
per gas unit, exact: a decimal text, an int, a decimal.Decimal or a fractions.Fraction; native names the wrapped native token (default: the token WETH); native_price
maps a base to whole base tokens per whole native token (default: a pool's spot price);
threads 0 uses every core the process may run on; gate keeps only what the profitability
gate accepts; max_cycles bounds the cycle index, counted before it is kept (a market with more
cycles is refused with their count; 0: no limit); top keeps only the best N, holding no more
records than that; min_profit maps a base to the least net profit reported, an integer of base
units or a decimal text of whole tokens.)doc";

// Shared in the same way by both scan_compact methods; the fields listed must follow the order of
// CompactOpportunity.
constexpr const char* kScanCompactDoc =
    "The opportunities of scan() in the same order, each as a tuple (id, amount_in, profit, "
    "gas_cost, net_profit) of the record's fields: made and pickled in a small part of the time "
    "of the records.";

// Registers Market, then Scanner, whose constructor takes one. The keyword defaults of scan,
// scan_compact and the Scanner constructor are written out separately and have to be changed
// together.
void BindMarket(py::module_& m) {
  m.attr("MAX_MARKET_FILE_BYTES") = cli::kMaxMarketFileBytes;
  py::class_<Market>(m, "Market", R"doc(
A market snapshot: tokens and pools. Immutable; update() returns a new market that shares
everything but the changed pool.)doc")
      .def(py::init([](std::vector<Token> tokens, std::vector<MarketPool> pools) {
             // pybind11 has already converted both lists to C++ vectors at this point, so the
             // lambda works without the GIL and without touching Python objects.
             Result<Market> market = [&] {
               py::gil_scoped_release release;
               return Market::Make(std::move(tokens), std::move(pools));
             }();
             return Take(std::move(market));
           }),
           "tokens"_a, "pools"_a)
      .def_static(
          "from_json_lines",
          [](const std::string& text) {
            // `text` is a C++ copy held for the length of the call, so parsing can go on while
            // other Python threads run.
            Result<Market> market = [&] {
              py::gil_scoped_release release;
              return Market::FromJsonLines(text);
            }();
            return Take(std::move(market));
          },
          "text"_a, "Reads a market from its JSON-lines text.")
      .def_property_readonly("tokens",
                             [](const Market& market) {
                               // Copies the tokens into a vector of their own, so the Python list
                               // does not point into the market. Each read of the property copies
                               // again; keep the list when looping over it.
                               return std::vector<Token>(market.Tokens().begin(),
                                                         market.Tokens().end());
                             })
      .def_property_readonly("pools",
                             [](const Market& market) {
                               return std::vector<MarketPool>(market.Pools().begin(),
                                                              market.Pools().end());
                             })
      .def(
          "find_token",
          [](const Market& market, const std::string& token) {
            return Take(market.FindToken(token));
          },
          "token"_a, "The index of a token by address, or by symbol when only one has it.")
      .def(
          "find_pool",
          [](const Market& market, const std::string& address) {
            // None when no pool has the address, whereas a malformed address raises.
            return market.FindPool(AddressFromText(address));
          },
          "address"_a)
      .def("update", &Market::WithPool, "pool"_a,
           "The market with `pool` replacing the pool of its address (or added last).")
      .def("scan", &ScanMarket<&Scan>, "bases"_a, "max_hops"_a = 3, "gas_price_gwei"_a = "0",
           "native"_a = py::none(), "native_price"_a = std::map<std::string, std::string>(),
           "threads"_a = 0, "gate"_a = false, "max_cycles"_a = arbitrage::kDefaultMaxCycles,
           "top"_a = py::none(), "min_profit"_a = std::map<std::string, std::string>(), kScanDoc)
      .def("scan_compact", &ScanMarket<&ScanCompact>, "bases"_a, "max_hops"_a = 3,
           "gas_price_gwei"_a = "0", "native"_a = py::none(),
           "native_price"_a = std::map<std::string, std::string>(), "threads"_a = 0,
           "gate"_a = false, "max_cycles"_a = arbitrage::kDefaultMaxCycles, "top"_a = py::none(),
           "min_profit"_a = std::map<std::string, std::string>(), kScanCompactDoc)
      .def(
          "optimize_cycle",
          [](const Market& market,
             const std::vector<std::tuple<std::string, std::string, std::string>>& hops,
             std::uint32_t maxEvaluations) {
            // The views point at pools inside `market`. The caller's reference to the Market
            // object keeps them valid while the GIL is released below.
            const std::vector<HopView> views = HopsFromPython(market, hops);
            Result<std::optional<CycleResult>> sized = [&] {
              py::gil_scoped_release release;
              return arbitrage::OptimizeCycle(views, arbitrage::OptimizeLimits{maxEvaluations});
            }();
            // Two layers come out of here: an error raises, while a success may still be empty,
            // which Python sees as None.
            return Take(std::move(sized));
          },
          "hops"_a, "max_evaluations"_a = 4096,
          "The input that maximizes output minus input over a cycle of hops (pool address, token "
          "in, token out), with its trace; None when no input earns a profit.");

  // The options are fixed at construction, so scan() and update() answer for the same bases, gas
  // price and limits throughout the scanner's life.
  py::class_<Scanner>(m, "Scanner", R"doc(
A market's cycle index for repeated scans and incremental updates: update() applies a pool's new
state and re-evaluates only the cycles through it.)doc")
      .def(py::init([](const Market& market, std::vector<std::string> bases, std::uint32_t maxHops,
                       const py::object& gasPriceGwei, std::optional<std::string> native,
                       std::map<std::string, std::string> nativePrice, std::uint32_t threads,
                       bool gate, std::size_t maxCycles, std::optional<std::size_t> top,
                       std::map<std::string, std::string> minProfit) {
             // The same path through Options as Market.scan, so both refuse the same arguments
             // with the same messages.
             return MakeScanner(market, Options(std::move(bases), maxHops, gasPriceGwei,
                                                std::move(native), std::move(nativePrice), threads,
                                                gate, maxCycles, top, std::move(minProfit)));
           }),
           "market"_a, "bases"_a, "max_hops"_a = 3, "gas_price_gwei"_a = "0",
           "native"_a = py::none(), "native_price"_a = std::map<std::string, std::string>(),
           "threads"_a = 0, "gate"_a = false, "max_cycles"_a = arbitrage::kDefaultMaxCycles,
           "top"_a = py::none(), "min_profit"_a = std::map<std::string, std::string>())
      .def("scan", &Scan, kScanDoc)
      .def("scan_compact", &ScanCompact, kScanCompactDoc)
      .def(
          "update",
          [](Scanner& scanner, MarketPool pool) -> Result<PyUpdateResult> {
            // The whole lambda runs without the GIL, so it must not create or read Python objects.
            // The Result is returned as it is, and pybind11 converts it after the guard has ended
            // and the GIL is held again.
            Result<arbitrage::UpdateResult> update = scanner.Update(std::move(pool));
            if (!update) return update.error();
            // A reference into `update`, which stays valid below because only the other members
            // are moved from.
            const auto& failure = update->unsized.firstFailure;
            // Detached before returning, while the pools the hop views point at are still those of
            // the scanner's current market; a later update may replace them.
            return PyUpdateResult{Detach(std::move(update->appeared)),
                                  Detach(std::move(update->changed)), std::move(update->vanished),
                                  update->unsized.failedCycles,
                                  failure ? std::optional(failure->Message()) : std::nullopt};
          },
          "pool"_a, ReleaseGil(),
          "Applies a pool's new state; the scanner is unchanged on an error. Cycles that are many "
          "or slow to size are spread over the scanner's threads (kept for the next updates; a "
          "forked child starts its own); the answer does not depend on them.")
      .def_property_readonly("market", &Scanner::CurrentMarket)
      .def_property_readonly("cycle_count", &Scanner::CycleCount);
}

}  // namespace

// The order matters: BindMarket's classes use Token, MarketPool, CycleResult and the opportunity
// classes that BindValues registers.
void BindArbitrage(py::module_& m) {
  BindValues(m);
  BindMarket(m);
}

}  // namespace arbmath::python
