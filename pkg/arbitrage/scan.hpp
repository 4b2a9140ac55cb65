#pragma once

// Scanning a market for arbitrage: every simple cycle of 2 to 4 hops from a base token back to
// it, each pool used at most once, sized exactly, gas netted out, reported as opportunity
// records. A Scanner is built once per market (it holds the cycle index); Scan is const and
// may run on many threads; Update changes the scanner and must not overlap another call.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/pool_family.hpp"
#include "pkg/types/opportunity.hpp"

namespace arbmath::arbitrage {

/// Gas units of one swap by family, unless overridden.
inline constexpr std::array<std::uint64_t, kPoolFamilyCount> kDefaultGasUnits = DefaultGasUnits();

struct GasSettings {
  std::array<std::uint64_t, kPoolFamilyCount> units = kDefaultGasUnits;
  /// Exact decimal text, gwei per gas unit; "0" means no gas cost.
  std::string gasPriceGwei = "0";
  /// The wrapped native token, by address or symbol; empty: the token whose symbol is WETH.
  std::string native;
  /// Whole base tokens per whole native token, by base token (address or symbol), exact
  /// decimal text. A base without one uses the spot price of the pool between it and the
  /// native token with the largest native reserve; the native token itself is 1.
  std::map<std::string, std::string> nativePrice;
};

/// The most cycles a scanner indexes unless told otherwise: some 40 bytes each with their
/// lists by pool, about 2 GB, room to spare on a machine of 16 GB or more.
inline constexpr std::size_t kDefaultMaxCycles = 50'000'000;

struct ScanOptions {
  /// The base tokens, by address or symbol.
  std::vector<std::string> bases;
  std::uint32_t maxHops = 3;  // 2 to 4
  GasSettings gas;
  /// Threads of a scan, and of an update that is worth spreading; 0 = every core the process
  /// may run on (its affinity mask, read once per process).
  std::uint32_t threads = 0;
  /// Report only what the existing profitability gate accepts.
  bool gate = false;
  /// Report only the best `top` opportunities of a scan: a scan then holds no more records
  /// than that (and a chunk of cycles per thread). Absent: every one. Updates report all.
  std::optional<std::size_t> top;
  /// The least net profit to report, by base token (address or symbol): an integer of base
  /// units ("2500") or a decimal text of whole tokens ("0.0025"). Absent: any positive one.
  std::map<std::string, std::string> minProfit;
  /// The most cycles the index may hold, counted before they are kept: a market (or a new
  /// pool) that has more is refused with their count. 0: no limit.
  std::size_t maxCycles = kDefaultMaxCycles;
};

/// A found opportunity: the record and the hop-by-hop trace behind it.
/// Opportunities and their hops refer to the pools of the market they were found in: they stay
/// valid while a copy of that market (or the scanner, until its next update) lives.
struct Opportunity {
  types::ArbitrageOpportunity record;
  std::size_t base = 0;             // token index
  std::vector<HopView> hops;        // into the scanner's current market
  std::vector<std::size_t> tokens;  // token index after each hop
  CycleResult result;
};

/// The value of one whole native token in whole base tokens, as a base got it for gas.
struct BaseNativePrice {
  std::size_t base = 0;  // token index
  /// Absent when no price was given and no pool pairs the base with the native token (gas
  /// price 0 only: otherwise that is an error).
  std::optional<Ratio> price;
  /// The pool whose spot price it is; absent when the price was given or the base is native.
  std::optional<std::size_t> pool;
};

/// The gas of one cycle as the scan nets it: the units of its hops by family and their cost
/// in the base token's base units, rounded up.
struct CycleGas {
  BigInt units;
  BigInt cost;
};

/// What a scan did: cycles sized (their rates' product above 1), paying (net profit positive
/// and at least the least asked, through the gate when asked), reported; and those it could
/// not size.
struct ScanStats {
  std::size_t sizedCycles = 0;
  std::size_t payingCycles = 0;
  std::size_t reportedCycles = 0;
  std::size_t failedCycles = 0;
  std::optional<platform::Error> firstFailure;
};

/// What an update changed: opportunities that appeared, changed figures, or vanished (ids),
/// and the cycles through the pool that could not be sized on its new state, left out as a
/// scan leaves them (one that paid before has vanished).
struct UpdateResult {
  std::vector<Opportunity> appeared;
  std::vector<Opportunity> changed;
  std::vector<std::string> vanished;
  ScanStats unsized;
};

class Scanner {
 public:
  /// Indexes every cycle through the bases. Errors: unknown base or native token, bad gas
  /// settings, maxHops outside 2..4, more cycles than ScanOptions::maxCycles.
  [[nodiscard]] static Result<Scanner> Make(Market market, ScanOptions options);

  /// Every opportunity with positive net profit, best first (net profit descending, then base
  /// address, then pool addresses). The same on any number of threads. A cycle is sized only
  /// when the product of its hops' marginal rates exceeds 1 (summed logs first, then exact).
  /// A cycle whose sizing fails (a pool model's arithmetic refuses its state) is left out of
  /// the answer, not the whole scan: `stats` counts those cycles and keeps the error of the
  /// first in cycle order. Errors: "internal error" when memory runs out (on any thread), and
  /// the system's refusal of the threads.
  [[nodiscard]] Result<std::vector<Opportunity>> Scan() const;
  /// `cyclesDone`, when given, counts the cycles done as the scan goes (for a progress line).
  [[nodiscard]] Result<std::vector<Opportunity>> Scan(
      ScanStats& stats, std::atomic<std::size_t>* cyclesDone = nullptr) const;

  /// Applies a new state of one pool and re-evaluates only the cycles through it (a new pool:
  /// the cycles it closes, found by a walk from each base that enters only the tokens from
  /// which a cycle can still pass through it). Figures before the update are
  /// those of the last update that touched a cycle, else evaluated on the market as it was.
  /// A cycle that cannot be sized is left out, not the update (UpdateResult::unsized), so
  /// that an update of that pool which makes it quotable again brings its cycles back.
  /// Errors: those of Market::WithPool, a new pool that would take the index beyond
  /// ScanOptions::maxCycles, and "internal error" when memory runs out; the scanner is then
  /// unchanged.
  /// Where the cycles are many or slow to size (those through other families than constant
  /// product), they are spread over worker threads (ScanOptions::threads), kept for the next
  /// updates; the answer is the same on any number of threads. A child process forked after
  /// that may go on updating: it starts workers of its own.
  [[nodiscard]] Result<UpdateResult> Update(MarketPool pool);

  [[nodiscard]] const Market& CurrentMarket() const noexcept;
  /// The token index of the wrapped native token; absent when gas is free and none is named.
  [[nodiscard]] std::optional<std::size_t> NativeToken() const noexcept;
  /// One entry per base, in the order of ScanOptions::bases.
  [[nodiscard]] std::span<const BaseNativePrice> NativePrices() const noexcept;
  [[nodiscard]] std::size_t CycleCount() const noexcept;
  /// The gas of a cycle from the base `base` (an index into ScanOptions::bases) through
  /// `hops`, as Scan counts it, whether the cycle pays or not.
  [[nodiscard]] CycleGas GasOf(std::size_t base, std::span<const HopView> hops) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace arbmath::arbitrage
