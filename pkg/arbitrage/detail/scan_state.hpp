#pragma once

// The scanner's state, shared by the files of the scan: the cycle index (scan_index.cpp), gas
// pricing (scan_gas.cpp), sizing and records (scan_records.cpp), updates (scan_update.cpp).
// Internal to the library: not installed.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/bigint.hpp"
#include "internal/platform/worker_pool.hpp"
#include "pkg/arbitrage/scan.hpp"
#include "pkg/math/arbitrage_calculator.hpp"

namespace arbmath::arbitrage {

using platform::Error;

namespace detail {

inline constexpr std::uint32_t kMaxHops = kMaxCycleHops;
// The distance to a token that the walk's breadth-first search did not reach.
constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxCoins = pools::kMaxStableSwapCoins;
constexpr std::size_t kMaxBases = 256;
constexpr std::chrono::seconds kOpportunityLifetime{300};
// Cycles whose summed log rates fall below this cannot pay; the margin covers the rounding of
// the logs, so that only the exact test decides the cycles near 1.
constexpr double kLogMargin = 1e-9;
// A walk beyond the cycle limit goes on counting, to name the count, up to this many times the
// limit: a market with far more would keep it walking for long.
constexpr std::size_t kCycleCountReach = 4;
// Cycles handed to a worker at a time.
constexpr std::size_t kChunk = 512;
// The least work, in sizings of a cycle of two pairs (about a microsecond), that an update
// spreads over threads: below it, waking a worker and the threads' contention for the
// allocator cost more than they save (measured).
constexpr std::size_t kParallelUpdateWork = 512;
// Rough costs of sizing a cycle in those units: a longer cycle of pairs may search a lattice,
// and a hop of another family takes the general search, some hundred times slower.
constexpr std::size_t kLongPairCycleWork = 4;
constexpr std::size_t kGeneralCycleWork = 64;

// A cycle: its pools in order and, per hop, the input and output positions in the pool's
// token list (two bits each). 20 bytes, so that millions fit.
struct CycleRecord {
  std::array<std::uint32_t, kMaxHops> pools{};
  std::uint16_t positions = 0;
  std::uint8_t hops = 0;
  std::uint8_t base = 0;  // index into the scanner's bases

  [[nodiscard]] std::uint8_t In(std::size_t hop) const noexcept {
    return static_cast<std::uint8_t>((positions >> (4 * hop)) & 3U);
  }
  [[nodiscard]] std::uint8_t Out(std::size_t hop) const noexcept {
    return static_cast<std::uint8_t>((positions >> (4 * hop + 2)) & 3U);
  }
};

// One direction of a pool in the token graph.
struct Edge {
  std::uint32_t pool = 0;
  std::uint32_t to = 0;
  std::uint8_t in = 0;
  std::uint8_t out = 0;
};

struct BaseInfo {
  std::size_t token = 0;
  // Base units of gas cost per gas unit, exact: numerator / denominator.
  BigInt gasNumerator;
  BigInt gasDenominator = 1;
  // The least net profit reported, in base units.
  BigInt minProfit = 0;
};

// What an update compares: the figures of an opportunity found before (its id, needed only
// when it vanishes, is built then).
struct LiveFigures {
  U256 amountIn;
  U256 amountOut;
  BigInt netProfit;
};

// What the gas pricing reads from the options before the pools are indexed.
struct GasInputs {
  Ratio price;                                // gwei per gas unit
  std::map<std::size_t, Ratio> nativePrices;  // given, by token index
};

/// Exact decimal text without a sign ("12", "0.5") as a fraction.
[[nodiscard]] Result<Ratio> DecimalRatio(std::string_view text);

/// A base-unit amount as an amount of at most 18 decimals (the risk rules' limit), the same
/// number of whole tokens, its magnitude held to the amounts' bound.
[[nodiscard]] math::UniversalDecimal RiskAmount(const BigInt& value, std::uint8_t decimals,
                                                const std::string& symbol);
[[nodiscard]] math::UniversalDecimal RiskAmount(const U256& value, std::uint8_t decimals,
                                                const std::string& symbol);

/// Opportunities in rank order: net profit descending, then base address, then pool
/// addresses, then tokens.
void SortByRank(std::vector<Opportunity>& found);
/// Whether `a` comes before `b` in that order.
[[nodiscard]] bool RanksBefore(const Opportunity& a, const Opportunity& b);

}  // namespace detail

struct Scanner::State {
  Market market;
  ScanOptions options;
  std::vector<detail::BaseInfo> bases;
  std::vector<BaseNativePrice> nativePrices;
  std::optional<std::size_t> native;
  std::shared_ptr<math::ArbitrageCalculator> calculator;

  // The token graph and the cycle index.
  std::vector<std::array<std::uint32_t, detail::kMaxCoins>> poolTokens;
  std::vector<std::vector<detail::Edge>> adjacency;
  std::vector<detail::CycleRecord> cycles;
  std::vector<std::vector<std::uint32_t>> cyclesOfPool;
  // Cycles the walks found beyond options.maxCycles: counted, not kept.
  std::size_t cyclesOverLimit = 0;
  // log of each pool direction's marginal rate, kMaxCoins² a pool; NaN when unknown.
  std::vector<double> logRates;

  // Figures of the cycles an update evaluated: known[c] says whether live holds c's state.
  std::vector<bool> known;
  std::unordered_map<std::uint32_t, detail::LiveFigures> live;
  // The threads updates spread their cycles over, started by the first that needs them.
  std::unique_ptr<platform::WorkerPool> updateWorkers;

  explicit State(Market m) : market(std::move(m)) {}

  // The threads a scan or an update may use; the core count is read once, since reading it
  // costs a system call.
  [[nodiscard]] std::size_t Threads() const {
    static const std::size_t kCores = platform::UsableCores();
    return options.threads != 0 ? options.threads : kCores;
  }
  // The update workers for weighing `touched`, null when one thread serves better.
  platform::WorkerPool* UpdateWorkers(std::span<const std::uint32_t> touched);

  // The gas price and the given native prices, read from the options; then each base's gas
  // price and the risk rules' calculator, once the pools are indexed.
  [[nodiscard]] Result<detail::GasInputs> ReadGas();
  [[nodiscard]] std::optional<Error> PriceGas(const detail::GasInputs& gas);

  // What undoes an update that throws once it has changed the scanner (set from then on).
  struct Undo {
    std::optional<Market> previous;
    std::size_t pool = 0;
    std::vector<double> rates;  // the pool's, when it existed
    std::size_t cycles = 0;
  };
  [[nodiscard]] Result<UpdateResult> Apply(MarketPool pool, Undo& undo);
  void IndexPool(std::size_t pool);
  void Rollback(Market previous, std::size_t pool, const std::vector<double>& previousRates,
                std::size_t cycleCount);
  void RefreshRates(std::size_t pool);
  [[nodiscard]] std::vector<std::uint32_t> DistancesTo(std::size_t baseToken) const;
  void Enumerate(std::uint8_t base, std::optional<std::uint32_t> mustUse);
  // The error of walks that found more cycles than the limit, which it resets; none if they
  // did not.
  [[nodiscard]] std::optional<Error> TakeCycleOverflow();
  // A sized cycle whose net profit is positive, before its trace and record.
  struct Paying {
    std::uint32_t cycle = 0;
    std::array<HopView, detail::kMaxHops> hops{};
    std::size_t hopCount = 0;
    CycleSize size;
    CycleGas gas;
    BigInt net;

    [[nodiscard]] std::span<const HopView> Hops() const noexcept { return {hops.data(), hopCount}; }
  };
  [[nodiscard]] Result<std::optional<Paying>> Size(const Market& market, std::uint32_t cycle) const;
  [[nodiscard]] std::optional<Error> ReadMinProfits();
  [[nodiscard]] Result<Opportunity> Report(const Paying& paying,
                                           types::ArbitrageOpportunity::Time now) const;
  [[nodiscard]] Result<std::optional<Opportunity>> Evaluate(
      const Market& market, std::uint32_t cycle, types::ArbitrageOpportunity::Time now) const;
  // What an update compares of a cycle that is reported, and its opportunity once built (the
  // gate needs the record to tell).
  struct Assessed {
    Paying paying;
    detail::LiveFigures figures;
    std::optional<Opportunity> opportunity;
  };
  [[nodiscard]] Result<std::optional<Assessed>> Assess(const Market& market, std::uint32_t cycle,
                                                       types::ArbitrageOpportunity::Time now) const;
  [[nodiscard]] CycleGas Gas(const detail::BaseInfo& base, std::span<const HopView> hops) const;
  // The base's address and the pools' joined: the record's ID.
  [[nodiscard]] std::string CycleId(std::size_t baseToken, std::span<const HopView> hops) const;
  [[nodiscard]] std::string CycleId(std::uint32_t cycle) const;
  [[nodiscard]] types::ArbitrageOpportunity Record(const Opportunity& found, const BigInt& gasUnits,
                                                   const BigInt& gasCost,
                                                   types::ArbitrageOpportunity::Time now) const;
};

}  // namespace arbmath::arbitrage
