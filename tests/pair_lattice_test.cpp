#include "pkg/arbitrage/detail/pair_lattice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/differential_testing.hpp"
#include "tests/seeded_rng.hpp"

namespace arbmath::arbitrage {
namespace {

using platform::BigInt;
using platform::U128;
using pools::constant_product::DirectedPair;

// The cycle's output for x, or 0 where a pair would not take its amount.
U128 CycleOut(const std::vector<DirectedPair>& pairs, U128 x) {
  for (const DirectedPair& pair : pairs) {
    if (x > pair.MaxIn()) return 0;
    x = pair.AmountOut(x);
  }
  return x;
}

// Every input of a window that earns a level must be among the lattice's candidates. Random
// cycles of three and four pairs priced apart by a few percent, reserves from 10^6 to 10^30
// units of value, over tokens of 18 decimals and, every other round, of 6 and 18 (a hop from
// 18 to 6 decimals folds 10^12 units into one, and the search may give up on those, leaving
// them to the walk); windows of 2 001 inputs around the real peak (the composed hops'
// (isqrt(K·M) − M) / N); levels at the window's best profit and below. Checked against a
// plain evaluation of every input of the window.
TEST(PairLatticeTest, CandidatesCoverEveryInputThatEarnsTheLevel) {
  testing_support::SeededRng rng(20261218);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  const auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  constexpr std::int64_t kHalf = 1000;
  int searched = 0;
  int gaveUp = 0;
  int alikeSearched = 0;
  int alikeGaveUp = 0;
  std::int64_t tightCandidates = 0;
  std::int64_t tightWindows = 0;
  const long rounds = testing::DiffCount(150);
  for (long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t hopCount = draw(3, 4);
    std::vector<int> decimals;
    const bool alike = round % 2 == 0;
    for (std::size_t k = 0; k < hopCount; ++k) {
      decimals.push_back(alike || draw(0, 1) == 0 ? 18 : 6);
    }
    decimals.push_back(decimals.front());
    std::vector<DirectedPair> pairs;
    BigInt k = 1;
    BigInt m = 1;
    BigInt n = 0;
    const double log10Value = uniform(6, 26);
    for (std::size_t h = 0; h < hopCount; ++h) {
      const double log10In = log10Value + decimals[h] - 18 + uniform(0, 4);
      const double log10Out =
          log10In + decimals[h + 1] - decimals[h] + std::log10(1 + uniform(-0.01, 0.04));
      const BigInt in = std::max(BigInt(std::pow(10.0, log10In)), BigInt(1000));
      const BigInt out = std::max(BigInt(std::pow(10.0, log10Out)), BigInt(1000));
      const auto fee = static_cast<std::uint32_t>(draw(0, 30));
      pairs.emplace_back(*platform::U256FromBigInt(in), *platform::U256FromBigInt(out), fee);
      const BigInt kept = 10000 - fee;
      n = in * 10000 * n + kept * k;
      k = kept * out * k;
      m = in * 10000 * m;
    }
    if (k <= m) continue;
    const BigInt peak = (BigInt(sqrt(k * m)) - m) / n;
    if (peak <= kHalf || peak > BigInt(1) << 100) continue;
    const U128 x0 = platform::ToU128(*platform::U256FromBigInt(peak));
    std::vector<std::pair<std::int64_t, U128>> profits;  // the window's paying inputs
    U128 best = 0;
    for (std::int64_t d = -kHalf; d <= kHalf; ++d) {
      const U128 x = d < 0 ? x0 - static_cast<U128>(-d) : x0 + static_cast<U128>(d);
      const U128 out = CycleOut(pairs, x);
      if (out <= x) continue;
      profits.emplace_back(d, out - x);
      best = std::max(best, out - x);
    }
    if (best == 0) continue;
    for (const U128 below : {U128{0}, U128{1}, U128{7}}) {
      if (best <= below) continue;
      const U128 level = best - below;
      SCOPED_TRACE("level best - " + std::to_string(static_cast<int>(below)));
      TangentLattice lattice;
      ASSERT_TRUE(lattice.Reset(pairs, x0, level));
      std::uint32_t budget = 1000000;
      std::vector<OffsetRun> runs;
      ++searched;
      alikeSearched += alike ? 1 : 0;
      if (!lattice.Widen(kHalf) || !lattice.Candidates(-kHalf, kHalf, budget, runs)) {
        ++gaveUp;
        alikeGaveUp += alike ? 1 : 0;
        continue;
      }
      std::set<std::int64_t> candidates;
      for (const OffsetRun& run : runs) {
        ASSERT_GT(run.step, 0);
        for (std::int64_t i = 0; i < run.count; ++i) candidates.insert(run.first + i * run.step);
      }
      for (const auto& [d, profit] : profits) {
        if (profit >= level) {
          EXPECT_TRUE(candidates.contains(d)) << "offset " << d;
        }
      }
      if (below == 0) {
        tightCandidates += static_cast<std::int64_t>(candidates.size());
        ++tightWindows;
      }
    }
  }
  std::printf(
      "searched %d, gave up %d (of 18 decimals: %d, %d), %.1f candidates a window at "
      "the best\n",
      searched, gaveUp, alikeSearched, alikeGaveUp,
      tightWindows == 0 ? 0.0
                        : static_cast<double>(tightCandidates) / static_cast<double>(tightWindows));
  // The draws must exercise the lattice, which seldom gives up on windows this narrow of
  // alike tokens, and its candidates at the best profit are a small share of the window.
  EXPECT_GT(alikeSearched, rounds / 4);
  EXPECT_LT(alikeGaveUp, alikeSearched / 20);
  EXPECT_LT(gaveUp, searched / 2);
  EXPECT_LT(tightCandidates, tightWindows * (2 * kHalf + 1) / 4);
}

}  // namespace
}  // namespace arbmath::arbitrage
