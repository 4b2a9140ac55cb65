#include "pkg/arbitrage/arbitrage_bench.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "pkg/arbitrage/cycle_optimizer.hpp"

namespace arbmath::arbitrage {

namespace {

constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000ULL;

MarketPool ConstantProduct(std::uint8_t address, const U256& reserve0, const U256& reserve1,
                           std::uint32_t feeBps, selfcheck::B& b) {
  const auto pool = pools::ConstantProductPool::Make(reserve0, reserve1, feeBps);
  if (!pool) b.Fatal(pool.error().Message());
  Address::ByteArray bytes{};
  bytes.back() = address;
  return MarketPool{Address(bytes), {}, *pool};
}

// One OptimizeCycle per iteration; the cycle must pay.
void RunOptimize(selfcheck::B& b, std::span<const HopView> hops) {
  const auto check = OptimizeCycle(hops);
  if (!check || !check->has_value()) b.Fatal("the benchmark cycle does not pay");
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) benchmark::DoNotOptimize(OptimizeCycle(hops));
}

}  // namespace

void BenchmarkOptimizeCycle(selfcheck::B& b) {
  // The reference check figure: (50e18, 110e18) at 30 bps, then (100e18, 50e18) at 25 bps.
  const MarketPool first = ConstantProduct(1, U256(50) * kE18, U256(110) * kE18, 30, b);
  const MarketPool second = ConstantProduct(2, U256(100) * kE18, U256(50) * kE18, 25, b);
  const std::array<HopView, 2> twoHop = {HopView{&first, 0, 1}, HopView{&second, 0, 1}};
  b.Run("ConstantProductTwoHop", [&](selfcheck::B& sb) { RunOptimize(sb, twoHop); });

  // A stable-swap hop turns on the general search: 1,000,000 coins a side, A = 200.
  const std::array<U256, 2> balances = {U256(1'000'000) * kE18, U256(1'000'000) * kE18};
  const std::array<U256, 2> rates = {kE18, kE18};
  const auto stable = pools::StableSwapPool::Make(balances, rates, 200 * 100, 4'000'000,
                                                  pools::StableSwapVariant::kPrecise);
  if (!stable) b.Fatal(stable.error().Message());
  const MarketPool stablePool{Address{}, {}, *stable};
  const MarketPool dear = ConstantProduct(3, U256(1'020'000) * kE18, U256(1'000'000) * kE18, 30, b);
  const std::array<HopView, 2> mixed = {HopView{&stablePool, 0, 1}, HopView{&dear, 1, 0}};
  b.Run("StableSwapThenConstantProduct", [&](selfcheck::B& sb) { RunOptimize(sb, mixed); });
}

}  // namespace arbmath::arbitrage
