#include "pkg/arbitrage/scan.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "pkg/arbitrage/detail/scan_state.hpp"

namespace arbmath::arbitrage {

using detail::BaseInfo;
using detail::CycleRecord;
using detail::kChunk;
using detail::kLogMargin;
using detail::kMaxBases;
using detail::kMaxCoins;
using detail::kMaxHops;
using detail::SortByRank;
using platform::Errorf;

Result<Scanner> Scanner::Make(Market market, ScanOptions options) {
  if (options.maxHops < 2 || options.maxHops > kMaxHops) {
    return Errorf("max hops must be between 2 and {}, got {}", kMaxHops, options.maxHops);
  }
  if (options.bases.empty()) return Error("no base token");
  if (options.bases.size() > kMaxBases) {
    return Errorf("at most {} base tokens, got {}", kMaxBases, options.bases.size());
  }
  auto state = std::make_shared<State>(std::move(market));
  state->options = options;
  const Market& m = state->market;

  auto gas = state->ReadGas();
  if (!gas) return gas.error();

  for (const std::string& name : options.bases) {
    auto token = m.FindToken(name);
    if (!token) return Error::Wrap("base", token.error());
    for (const BaseInfo& earlier : state->bases) {
      if (earlier.token == *token) return Errorf("base {} given twice", name);
    }
    state->bases.push_back(BaseInfo{*token, 0, 1});
  }

  state->adjacency.resize(m.Tokens().size());
  for (std::size_t pool = 0; pool < m.Pools().size(); ++pool) {
    state->IndexPool(pool);
  }

  if (auto e = state->PriceGas(*gas)) return *e;
  if (auto e = state->ReadMinProfits()) return *e;

  // Set before the walk, which reads the hop limit from it.
  state->options = std::move(options);
  for (std::size_t base = 0; base < state->bases.size(); ++base) {
    state->Enumerate(static_cast<std::uint8_t>(base), std::nullopt);
  }
  if (auto e = state->TakeCycleOverflow()) return *e;
  state->known.assign(state->cycles.size(), false);
  Scanner scanner;
  scanner.state_ = std::move(state);
  return scanner;
}

// Sizing a cycle sits beside the scan's loop over the cycles, which most leave at the first test
// of their summed log rates: a call into another file for each cost the scan some 7 %.
namespace {

// Cycles this thread's scans sized: counted where they pass the test of their rates, which a
// quiet scan's cycles rarely do, so that the test's path carries no counter.
thread_local std::size_t tSizedCycles = 0;

}  // namespace

Result<std::optional<Scanner::State::Paying>> Scanner::State::Size(const Market& onMarket,
                                                                   std::uint32_t cycle) const {
  const CycleRecord& c = cycles[cycle];
  double logSum = 0;
  for (std::size_t k = 0; k < c.hops; ++k) {
    logSum += logRates[c.pools[k] * kMaxCoins * kMaxCoins + c.In(k) * kMaxCoins + c.Out(k)];
  }
  if (logSum < -kLogMargin) return std::optional<Paying>();
  ++tSizedCycles;

  Paying paying;
  paying.cycle = cycle;
  paying.hopCount = std::min<std::size_t>(c.hops, kMaxHops);
  const PoolList pools = onMarket.Pools();
  for (std::size_t k = 0; k < paying.hopCount; ++k) {
    paying.hops[k] = HopView{&pools[c.pools[k]], c.In(k), c.Out(k)};
  }
  // Only a gross profit above the gas pays: the sizing stops once it proves none does.
  paying.gas = Gas(bases[c.base], paying.Hops());
  OptimizeLimits limits;
  const auto gasCost = platform::U256FromBigInt(paying.gas.cost);
  if (!gasCost) return std::optional<Paying>();
  limits.minProfit = *gasCost;
  // The sizing tests the exact product of the rates first.
  const auto sized = SizeCycle(paying.Hops(), limits);
  if (!sized) return sized.error();
  if (!*sized) return std::optional<Paying>();
  paying.size = **sized;
  paying.net = platform::ToBigInt(paying.size.amountOut) -
               platform::ToBigInt(paying.size.amountIn) - paying.gas.cost;
  if (paying.net < bases[c.base].minProfit) return std::optional<Paying>();
  return std::optional<Paying>(std::move(paying));
}

Result<std::optional<Opportunity>> Scanner::State::Evaluate(
    const Market& onMarket, std::uint32_t cycle, types::ArbitrageOpportunity::Time now) const {
  const auto paying = Size(onMarket, cycle);
  if (!paying) return paying.error();
  if (!*paying) return std::optional<Opportunity>();
  // Only the cycles that pay are traced and recorded.
  auto found = Report(**paying, now);
  if (!found) return found.error();
  if (options.gate && !found->record.Profitable) return std::optional<Opportunity>();
  return std::optional<Opportunity>(std::move(*found));
}

Result<std::vector<Opportunity>> Scanner::Scan() const {
  ScanStats stats;
  return Scan(stats);
}

Result<std::vector<Opportunity>> Scanner::Scan(ScanStats& stats,
                                               std::atomic<std::size_t>* cyclesDone) const {
  const State& s = *state_;
  const auto now = std::chrono::system_clock::now();
  const std::size_t cycleCount = s.cycles.size();
  const std::size_t chunks = (cycleCount + kChunk - 1) / kChunk;
  const std::size_t threads = std::max<std::size_t>(1, std::min(s.Threads(), chunks));

  const std::optional<std::size_t> top = s.options.top;
  // Without a top, each chunk's finds; with one, only the best so far, a heap with the last
  // in rank order first, that each chunk's finds enter once it is done.
  std::vector<std::vector<Opportunity>> found(top ? 0 : chunks);
  std::vector<Opportunity> best;
  // The failure of the lowest cycle is kept, so that the error does not depend on timing.
  std::mutex mutex;
  ScanStats counts;
  std::optional<std::pair<std::uint32_t, Error>> failure;
  const auto keep = [&](std::vector<Opportunity>& part) {
    for (Opportunity& o : part) {
      if (best.size() < *top) {
        best.push_back(std::move(o));
        std::push_heap(best.begin(), best.end(), detail::RanksBefore);
      } else if (!best.empty() && detail::RanksBefore(o, best.front())) {
        std::pop_heap(best.begin(), best.end(), detail::RanksBefore);
        best.back() = std::move(o);
        std::push_heap(best.begin(), best.end(), detail::RanksBefore);
      }
    }
  };
  const auto work = [&](std::size_t chunk) {
    std::vector<Opportunity> local;
    std::vector<Opportunity>& part = top ? local : found[chunk];
    const std::size_t sizedBefore = tSizedCycles;
    const std::size_t last = std::min(cycleCount, (chunk + 1) * kChunk);
    for (std::size_t c = chunk * kChunk; c < last; ++c) {
      auto result = s.Evaluate(s.market, static_cast<std::uint32_t>(c), now);
      if (!result) {
        const std::lock_guard lock(mutex);
        ++counts.failedCycles;
        if (!failure || failure->first > c) {
          failure.emplace(static_cast<std::uint32_t>(c), result.error());
        }
        continue;
      }
      if (*result) part.push_back(std::move(**result));
    }
    if (cyclesDone != nullptr) cyclesDone->fetch_add(last - chunk * kChunk);
    const std::lock_guard lock(mutex);
    counts.sizedCycles += tSizedCycles - sizedBefore;
    counts.payingCycles += part.size();
    if (top) keep(part);
  };
  // Workers of this scan's own: scans of one scanner may run at once, and a pool runs one
  // round at a time.
  std::optional<platform::WorkerPool> workers;
  try {
    workers.emplace(threads - 1);
  } catch (const std::system_error& e) {
    return Errorf("cannot start {} scan threads: {}", threads - 1, e.what());
  }
  try {
    workers->Run(chunks, work);
  } catch (const std::exception& e) {
    // Memory ran out, on whichever thread: the answer would miss cycles, so there is none.
    return Errorf("internal error: {}", e.what());
  }
  if (failure) counts.firstFailure = std::move(failure->second);

  std::vector<Opportunity> all = std::move(best);
  for (std::vector<Opportunity>& part : found) {
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  SortByRank(all);
  counts.reportedCycles = all.size();
  stats = std::move(counts);
  return all;
}

const Market& Scanner::CurrentMarket() const noexcept {
  return state_->market;
}

CycleGas Scanner::GasOf(std::size_t base, std::span<const HopView> hops) const {
  return state_->Gas(state_->bases[base], hops);
}

std::optional<std::size_t> Scanner::NativeToken() const noexcept {
  return state_->native;
}

std::span<const BaseNativePrice> Scanner::NativePrices() const noexcept {
  return state_->nativePrices;
}

std::size_t Scanner::CycleCount() const noexcept {
  return state_->cycles.size();
}

}  // namespace arbmath::arbitrage
