#include <algorithm>
#include <deque>
#include <exception>
#include <system_error>
#include <utility>

#include "pkg/arbitrage/detail/scan_state.hpp"

namespace arbmath::arbitrage {

using detail::CycleRecord;
using detail::kGeneralCycleWork;
using detail::kLongPairCycleWork;
using detail::kMaxCoins;
using detail::kParallelUpdateWork;
using detail::LiveFigures;
using detail::SortByRank;

Result<std::optional<Scanner::State::Assessed>> Scanner::State::Assess(
    const Market& onMarket, std::uint32_t cycle, types::ArbitrageOpportunity::Time now) const {
  auto paying = Size(onMarket, cycle);
  if (!paying) return paying.error();
  if (!*paying) return std::optional<Assessed>();
  Assessed assessed;
  assessed.figures =
      LiveFigures{(*paying)->size.amountIn, (*paying)->size.amountOut, (*paying)->net};
  if (options.gate) {
    auto found = Report(**paying, now);
    if (!found) return found.error();
    if (!found->record.Profitable) return std::optional<Assessed>();
    assessed.opportunity = std::move(*found);
  }
  assessed.paying = std::move(**paying);
  return std::optional<Assessed>(std::move(assessed));
}

Result<UpdateResult> Scanner::Update(MarketPool pool) {
  State& s = *state_;
  State::Undo undo;
  try {
    return s.Apply(std::move(pool), undo);
  } catch (const std::exception& e) {
    // Memory ran out, on whichever thread: the update is undone, so that the scanner stays whole.
    if (undo.previous) s.Rollback(std::move(*undo.previous), undo.pool, undo.rates, undo.cycles);
    return platform::Errorf("internal error: {}", e.what());
  }
}

Result<UpdateResult> Scanner::State::Apply(MarketPool pool, Undo& undo) {
  State& s = *this;
  const auto now = std::chrono::system_clock::now();
  const std::optional<std::size_t> existing = s.market.FindPool(pool.address);
  auto next = s.market.WithPool(std::move(pool));
  if (!next) return next.error();

  std::vector<std::uint32_t> touched;
  // Each touched cycle's figures before the update: in `live`, which changes only once every
  // cycle is weighed, or assessed now (in `assessedBefore`, whose elements stay in place);
  // null where the cycle did not pay.
  std::vector<const LiveFigures*> before;
  std::deque<LiveFigures> assessedBefore;
  std::size_t poolIndex = 0;
  undo.cycles = s.cycles.size();
  if (existing) {
    poolIndex = *existing;
    touched = s.cyclesOfPool[poolIndex];
    before.reserve(touched.size());
    for (const std::uint32_t c : touched) {
      if (s.known[c]) {
        const auto it = s.live.find(c);
        before.push_back(it == s.live.end() ? nullptr : &it->second);
        continue;
      }
      // A cycle that could not be sized was left out, as a cycle that did not pay.
      auto assessed = s.Assess(s.market, c, now);
      if (!assessed || !*assessed) {
        before.push_back(nullptr);
        continue;
      }
      before.push_back(&assessedBefore.emplace_back(std::move((*assessed)->figures)));
    }
    const auto rates =
        s.logRates.begin() + static_cast<std::ptrdiff_t>(poolIndex * kMaxCoins * kMaxCoins);
    undo.rates.assign(rates, rates + kMaxCoins * kMaxCoins);
    undo.pool = poolIndex;
    undo.previous = s.market;
    s.market = std::move(*next);
    s.RefreshRates(poolIndex);
  } else {
    poolIndex = s.market.Pools().size();
    undo.pool = poolIndex;
    undo.previous = s.market;
    s.market = std::move(*next);
    s.IndexPool(poolIndex);
    for (std::size_t base = 0; base < s.bases.size(); ++base) {
      s.Enumerate(static_cast<std::uint8_t>(base), static_cast<std::uint32_t>(poolIndex));
    }
    if (auto e = s.TakeCycleOverflow()) {
      s.Rollback(std::move(*undo.previous), undo.pool, undo.rates, undo.cycles);
      return *std::move(e);
    }
    for (auto c = static_cast<std::uint32_t>(undo.cycles); c < s.cycles.size(); ++c) {
      touched.push_back(c);
    }
    before.assign(touched.size(), nullptr);
  }

  // Only the opportunities that appeared or changed are traced and recorded; the rest are
  // kept as figures. Each touched cycle is weighed (its figures, and the record of an
  // opportunity that appeared or changed), then gathered in the cycles' order, so that the
  // answer and the first failure in that order do not depend on the threads. On the update
  // workers where the work is worth it; otherwise each cycle is gathered as soon as weighed.
  // A cycle that cannot be sized is left out as the scan leaves it, a vanished one if it paid.
  enum class Change : std::uint8_t { kNone, kAppeared, kChanged, kVanished };
  struct Weighed {
    std::optional<Error> error;  // of the assessment or of the report: the cycle is left out
    std::optional<LiveFigures> figures;
    Change change = Change::kNone;
    std::optional<Opportunity> opportunity;  // where it appeared or changed
  };
  const auto weigh = [&](std::size_t k, Weighed& w) {
    const LiveFigures* was = before[k];
    auto assessed = s.Assess(s.market, touched[k], now);
    if (!assessed || !*assessed) {
      if (!assessed) w.error = assessed.error();
      if (was) w.change = Change::kVanished;
      return;
    }
    State::Assessed& is = **assessed;
    const bool moved =
        was && (was->amountIn != is.figures.amountIn || was->amountOut != is.figures.amountOut ||
                was->netProfit != is.figures.netProfit);
    w.figures = std::move(is.figures);
    if (was && !moved) return;
    w.change = was ? Change::kChanged : Change::kAppeared;
    if (is.opportunity) {
      w.opportunity = std::move(is.opportunity);
      return;
    }
    auto found = s.Report(is.paying, now);
    if (!found) {
      w.error = found.error();
      w.figures.reset();
      w.change = was ? Change::kVanished : Change::kNone;
      return;
    }
    w.opportunity.emplace(std::move(*found));
  };
  UpdateResult changes;
  std::vector<std::optional<LiveFigures>> after;
  after.reserve(touched.size());
  const auto gather = [&](std::size_t k, Weighed& w) {
    if (w.error) {
      ++changes.unsized.failedCycles;
      if (!changes.unsized.firstFailure) changes.unsized.firstFailure = std::move(w.error);
    }
    after.push_back(std::move(w.figures));
    if (w.change == Change::kVanished) changes.vanished.push_back(s.CycleId(touched[k]));
    if (w.opportunity) {
      auto& list = w.change == Change::kChanged ? changes.changed : changes.appeared;
      list.push_back(std::move(*w.opportunity));
    }
  };
  if (platform::WorkerPool* workers = s.UpdateWorkers(touched)) {
    std::vector<Weighed> weighed(touched.size());
    workers->Run(touched.size(), [&](std::size_t k) { weigh(k, weighed[k]); });
    for (std::size_t k = 0; k < touched.size(); ++k) gather(k, weighed[k]);
  } else {
    for (std::size_t k = 0; k < touched.size(); ++k) {
      Weighed w;
      weigh(k, w);
      gather(k, w);
    }
  }

  s.known.resize(s.cycles.size(), false);
  for (std::size_t k = 0; k < touched.size(); ++k) {
    s.known[touched[k]] = true;
    if (after[k]) {
      s.live.insert_or_assign(touched[k], std::move(*after[k]));
    } else {
      s.live.erase(touched[k]);
    }
  }
  SortByRank(changes.appeared);
  SortByRank(changes.changed);
  std::sort(changes.vanished.begin(), changes.vanished.end());
  return changes;
}

platform::WorkerPool* Scanner::State::UpdateWorkers(std::span<const std::uint32_t> touched) {
  const PoolList pools = market.Pools();
  std::size_t work = 0;
  for (const std::uint32_t cycle : touched) {
    const CycleRecord& c = cycles[cycle];
    const bool pairs = std::all_of(c.pools.begin(), c.pools.begin() + c.hops, [&](std::uint32_t p) {
      return pools[p].Family() == PoolFamily::kConstantProduct;
    });
    work += !pairs ? kGeneralCycleWork : c.hops > 2 ? kLongPairCycleWork : 1;
  }
  const std::size_t threads = Threads();
  if (work < kParallelUpdateWork || threads < 2) return nullptr;
  // In a child forked after they started, the workers were not copied: the pool is left
  // behind, never run nor joined, and the child starts its own.
  if (updateWorkers && !updateWorkers->InThisProcess()) {
    [[maybe_unused]] platform::WorkerPool* abandoned = updateWorkers.release();
  }
  if (!updateWorkers) {
    try {
      updateWorkers = std::make_unique<platform::WorkerPool>(threads - 1);
    } catch (const std::system_error&) {
      // The system refused threads: one serves, with the same answer.
      return nullptr;
    }
  }
  return updateWorkers.get();
}

}  // namespace arbmath::arbitrage
