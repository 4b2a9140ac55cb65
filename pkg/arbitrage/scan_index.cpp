#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "pkg/arbitrage/detail/scan_state.hpp"

namespace arbmath::arbitrage {

using detail::CycleRecord;
using detail::Edge;
using detail::kCycleCountReach;
using detail::kFar;
using detail::kMaxCoins;
using detail::kMaxHops;

namespace {

double LogOf(const BigInt& x) {
  long exponent = 0;
  const double mantissa = mpz_get_d_2exp(&exponent, x.get_mpz_t());
  return std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0);
}

}  // namespace

void Scanner::State::IndexPool(std::size_t pool) {
  const MarketPool& p = market.Pools()[pool];
  std::array<std::uint32_t, kMaxCoins> tokens{};
  for (std::size_t i = 0; i < p.tokens.size(); ++i) {
    tokens[i] = static_cast<std::uint32_t>(*market.FindToken(p.tokens[i]));
  }
  poolTokens.push_back(tokens);
  for (std::size_t i = 0; i < p.tokens.size(); ++i) {
    for (std::size_t j = 0; j < p.tokens.size(); ++j) {
      if (i == j) continue;
      adjacency[tokens[i]].push_back(Edge{static_cast<std::uint32_t>(pool), tokens[j],
                                          static_cast<std::uint8_t>(i),
                                          static_cast<std::uint8_t>(j)});
    }
  }
  cyclesOfPool.emplace_back();
  logRates.resize(logRates.size() + kMaxCoins * kMaxCoins, std::nan(""));
  RefreshRates(pool);
}

void Scanner::State::RefreshRates(std::size_t pool) {
  const MarketPool& p = market.Pools()[pool];
  for (std::size_t i = 0; i < p.tokens.size(); ++i) {
    for (std::size_t j = 0; j < p.tokens.size(); ++j) {
      if (i == j) continue;
      const HopView hop{&p, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)};
      const auto rate = HopMarginalPrice(hop);
      double& slot = logRates[pool * kMaxCoins * kMaxCoins + i * kMaxCoins + j];
      // An unknown rate leaves the cycle to the exact test, which reports the failure.
      slot = rate && rate->numerator > 0 ? LogOf(rate->numerator) - LogOf(rate->denominator)
                                         : std::nan("");
    }
  }
}

std::vector<std::uint32_t> Scanner::State::DistancesTo(std::size_t baseToken) const {
  std::vector<std::uint32_t> distance(adjacency.size(), kFar);
  std::vector<std::uint32_t> frontier = {static_cast<std::uint32_t>(baseToken)};
  distance[baseToken] = 0;
  for (std::uint32_t d = 1; d < options.maxHops && !frontier.empty(); ++d) {
    std::vector<std::uint32_t> next;
    for (const std::uint32_t token : frontier) {
      for (const Edge& e : adjacency[token]) {
        if (distance[e.to] != kFar) continue;
        distance[e.to] = d;
        next.push_back(e.to);
      }
    }
    frontier = std::move(next);
  }
  return distance;
}

// Every cycle from bases[base] (only those through `mustUse` when given), appended in walk
// order. A walk goes on to a token only if it can still get back within the hop limit.
void Scanner::State::Enumerate(std::uint8_t base, std::optional<std::uint32_t> mustUse) {
  const auto baseToken = static_cast<std::uint32_t>(bases[base].token);
  const std::vector<std::uint32_t> distance = DistancesTo(baseToken);
  const std::uint32_t maxHops = options.maxHops;
  // With a pool that every cycle must use, the walk enters only tokens from which a path can
  // still run through that pool and back to the base in the hops left: a new pool's cycles
  // cost a walk near it, not one of the whole market. The same cycles, in the same order.
  std::vector<std::uint32_t> mustUseTokens;
  std::vector<std::vector<std::uint32_t>> toMustUse;  // hops from every token to each of them
  if (mustUse) {
    const std::size_t coins = market.Pools()[*mustUse].tokens.size();
    mustUseTokens.assign(poolTokens[*mustUse].begin(),
                         poolTokens[*mustUse].begin() + static_cast<std::ptrdiff_t>(coins));
    for (const std::uint32_t token : mustUseTokens) toMustUse.push_back(DistancesTo(token));
  }
  const auto canStillUse = [&](std::uint32_t token, std::uint32_t hopsLeft) {
    for (std::size_t i = 0; i < mustUseTokens.size(); ++i) {
      for (std::size_t j = 0; j < mustUseTokens.size(); ++j) {
        const std::uint32_t to = toMustUse[i][token];
        const std::uint32_t back = distance[mustUseTokens[j]];
        if (i != j && to != kFar && back != kFar && to + 1 + back <= hopsLeft) return true;
      }
    }
    return false;
  };
  std::array<Edge, kMaxHops> path{};
  std::array<std::uint32_t, kMaxHops + 1> visited{};
  visited[0] = baseToken;

  const auto used = [&](std::uint32_t depth, std::uint32_t pool) {
    for (std::uint32_t k = 0; k < depth; ++k) {
      if (path[k].pool == pool) return true;
    }
    return false;
  };
  const std::size_t limit =
      options.maxCycles != 0 ? options.maxCycles : std::numeric_limits<std::size_t>::max();
  const auto emit = [&](std::uint32_t walked) {
    // The walk stops at the hop limit; the bound, said again, keeps the compiler from seeing
    // a deeper path.
    const std::uint32_t hops = std::min<std::uint32_t>(walked, kMaxHops);
    CycleRecord c;
    c.hops = static_cast<std::uint8_t>(hops);
    c.base = base;
    bool throughMustUse = !mustUse;
    for (std::uint32_t k = 0; k < hops; ++k) {
      c.pools[k] = path[k].pool;
      c.positions =
          static_cast<std::uint16_t>(c.positions | ((path[k].in | (path[k].out << 2U)) << (4 * k)));
      throughMustUse = throughMustUse || path[k].pool == *mustUse;
    }
    if (!throughMustUse) return;
    if (cycles.size() >= limit) {
      ++cyclesOverLimit;
      return;
    }
    const auto id = static_cast<std::uint32_t>(cycles.size());
    cycles.push_back(c);
    for (std::uint32_t k = 0; k < hops; ++k) cyclesOfPool[c.pools[k]].push_back(id);
  };
  const std::size_t countReach = options.maxCycles * kCycleCountReach;
  const auto walk = [&](const auto& self, std::uint32_t token, std::uint32_t depth) -> void {
    if (cyclesOverLimit > countReach) return;
    for (const Edge& e : adjacency[token]) {
      if (used(depth, e.pool)) continue;
      if (e.to == baseToken) {
        if (depth == 0) continue;
        path[depth] = e;
        emit(depth + 1);
        continue;
      }
      const std::uint32_t hopsAfter = depth + 1;
      if (hopsAfter >= maxHops || distance[e.to] > maxHops - hopsAfter) continue;
      if (std::find(visited.begin(), visited.begin() + hopsAfter, e.to) !=
          visited.begin() + hopsAfter) {
        continue;
      }
      if (mustUse && e.pool != *mustUse && !used(depth, *mustUse) &&
          !canStillUse(e.to, maxHops - hopsAfter)) {
        continue;
      }
      path[depth] = e;
      visited[hopsAfter] = e.to;
      self(self, e.to, hopsAfter);
    }
  };
  walk(walk, baseToken, 0);
}

std::optional<Error> Scanner::State::TakeCycleOverflow() {
  if (cyclesOverLimit == 0) return std::nullopt;
  // A walk that stopped counting found at least this many.
  const bool stopped = cyclesOverLimit > options.maxCycles * kCycleCountReach;
  const std::size_t count = cycles.size() + std::exchange(cyclesOverLimit, 0);
  return platform::Errorf(
      "{}{} cycles of up to {} hops from {} base{}, beyond the limit of {}: fewer hops "
      "(--max-hops), fewer bases or fewer parallel pools make fewer; --max-cycles raises the "
      "limit",
      stopped ? "at least " : "", count, options.maxHops, bases.size(),
      bases.size() == 1 ? "" : "s", options.maxCycles);
}

// Undoes an update that ran out of memory: the market, the pool's rates, and for a new pool
// its edges and cycles, as far as they were made (the allocation may have failed anywhere in
// the indexing).
void Scanner::State::Rollback(Market previous, std::size_t pool,
                              const std::vector<double>& previousRates, std::size_t cycleCount) {
  const bool wasNew = pool == previous.Pools().size();
  market = std::move(previous);
  if (!wasNew) {
    std::copy(previousRates.begin(), previousRates.end(),
              logRates.begin() + static_cast<std::ptrdiff_t>(pool * kMaxCoins * kMaxCoins));
    return;
  }
  for (std::size_t c = cycleCount; c < cycles.size(); ++c) {
    for (std::size_t k = 0; k < cycles[c].hops; ++k) {
      auto& list = cyclesOfPool[cycles[c].pools[k]];
      while (!list.empty() && list.back() >= cycleCount) list.pop_back();
    }
  }
  cycles.resize(cycleCount);
  for (auto& edges : adjacency) {
    edges.erase(
        std::remove_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.pool == pool; }),
        edges.end());
  }
  poolTokens.resize(pool);
  cyclesOfPool.resize(pool);
  logRates.resize(pool * kMaxCoins * kMaxCoins);
}

}  // namespace arbmath::arbitrage
