#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "harness/groups.hpp"
#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/generated_market_bench.hpp"
#include "pkg/arbitrage/scan.hpp"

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

// One SizeCycle per iteration: the search alone, as a scan runs it on every candidate.
void RunSize(selfcheck::B& b, std::span<const HopView> hops) {
  const auto check = SizeCycle(hops);
  if (!check || !check->has_value()) b.Fatal("the benchmark cycle does not pay");
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) benchmark::DoNotOptimize(SizeCycle(hops));
}

}  // namespace

void BenchmarkOptimizeCycle(selfcheck::B& b) {
  // The reference check figure: (50e18, 110e18) at 30 bps, then (100e18, 50e18) at 25 bps.
  const MarketPool first = ConstantProduct(1, U256(50) * kE18, U256(110) * kE18, 30, b);
  const MarketPool second = ConstantProduct(2, U256(100) * kE18, U256(50) * kE18, 25, b);
  const std::array<HopView, 2> twoHop = {HopView{&first, 0, 1}, HopView{&second, 0, 1}};
  b.Run("ConstantProductTwoHop", [&](selfcheck::B& sb) { RunOptimize(sb, twoHop); });
  b.Run("ConstantProductTwoHopSizeOnly", [&](selfcheck::B& sb) { RunSize(sb, twoHop); });

  // WETH through USDC and back (18 and 6 decimals): the first pair's output steps are some
  // 5·10^8 inputs wide, so the best input starts a step far from the peak.
  const MarketPool cheapWeth = ConstantProduct(4, U256(800) * kE18, U256(1'624'000'000'000), 5, b);
  const MarketPool dearWeth = ConstantProduct(5, U256(1000) * kE18, U256(2'000'000'000'000), 30, b);
  const std::array<HopView, 2> wideSteps = {HopView{&cheapWeth, 0, 1}, HopView{&dearWeth, 1, 0}};
  b.Run("ConstantProductTwoHopWideStepsSizeOnly",
        [&](selfcheck::B& sb) { RunSize(sb, wideSteps); });

  // The three-hop cycle of the update benchmark: its best input lies 20 793 inputs above the
  // peak, where the floors of the first two hops both fall near zero.
  const MarketPool small = ConstantProduct(6, U256(1000) * kE18, U256(1030) * kE18, 30, b);
  const MarketPool deepA =
      ConstantProduct(7, U256(1'000'000) * kE18, U256(1'000'000) * kE18, 30, b);
  const MarketPool deepB =
      ConstantProduct(8, U256(1'000'000) * kE18, U256(1'000'000) * kE18, 30, b);
  const std::array<HopView, 3> farBest = {HopView{&small, 0, 1}, HopView{&deepA, 0, 1},
                                          HopView{&deepB, 0, 1}};
  b.Run("ConstantProductThreeHopFarBestSizeOnly", [&](selfcheck::B& sb) { RunSize(sb, farBest); });

  // A stable-swap hop turns on the general search: 1,000,000 coins a side, A = 200.
  const std::array<U256, 2> balances = {U256(1'000'000) * kE18, U256(1'000'000) * kE18};
  const std::array<U256, 2> rates = {kE18, kE18};
  const auto stable = pools::StableSwapPool::Make(balances, rates, std::uint64_t{200} * 100,
                                                  4'000'000, pools::StableSwapVariant::kPrecise);
  if (!stable) b.Fatal(stable.error().Message());
  const MarketPool stablePool{Address{}, {}, *stable};
  const MarketPool dear = ConstantProduct(3, U256(1'020'000) * kE18, U256(1'000'000) * kE18, 30, b);
  const std::array<HopView, 2> mixed = {HopView{&stablePool, 0, 1}, HopView{&dear, 1, 0}};
  b.Run("StableSwapThenConstantProduct", [&](selfcheck::B& sb) { RunOptimize(sb, mixed); });
}

namespace {

// A scanner over a generated market: its three bases, cycles of up to three hops,
// gas at 20 gwei.
Scanner GeneratedScanner(selfcheck::B& b, const GeneratedMarket& generated) {
  auto market = Market::Make(generated.tokens, generated.pools);
  if (!market) b.Fatal(market.error().Message());
  ScanOptions options;
  options.bases = generated.bases;
  options.gas.gasPriceGwei = "20";
  auto scanner = Scanner::Make(*market, options);
  if (!scanner) b.Fatal(scanner.error().Message());
  return *std::move(scanner);
}

// A market of mainnet size: 15 000 tokens and 80 000 pools, some 16 million cycles.
GeneratedMarketSpec MainnetSized() {
  GeneratedMarketSpec spec;
  spec.tokens = 15'000;
  spec.pools = 80'000;
  return spec;
}

// One whole scan per iteration of the market generated from `spec`.
void RunScan(selfcheck::B& b, const GeneratedMarketSpec& spec) {
  const Scanner scanner = GeneratedScanner(b, GenerateMarket(spec));
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    auto found = scanner.Scan();
    if (!found) b.Fatal(found.error().Message());
    benchmark::DoNotOptimize(found);
  }
}

Token BenchToken(std::uint8_t kind, std::uint32_t index) {
  Address::ByteArray bytes{};
  bytes[0] = kind;
  bytes[18] = static_cast<std::uint8_t>(index >> 8);
  bytes[19] = static_cast<std::uint8_t>(index);
  return Token{Address(bytes), fmt::format("K{}{}", kind, index), 18};
}

MarketPool Pair(std::uint32_t index, const Token& a, const Token& b, PoolFamily family,
                std::uint64_t reserveA, std::uint64_t reserveB, selfcheck::B& bench) {
  const Address address = BenchToken(0xee, index).address;
  const U256 r0 = U256(reserveA) * kE18;
  const U256 r1 = U256(reserveB) * kE18;
  if (family == PoolFamily::kStableSwap) {
    const std::array<U256, 2> balances = {r0, r1};
    const std::array<U256, 2> rates = {kE18, kE18};
    auto pool = pools::StableSwapPool::Make(balances, rates, std::uint64_t{100} * 100, 4'000'000,
                                            pools::StableSwapVariant::kPrecise);
    if (!pool) bench.Fatal(pool.error().Message());
    return MarketPool{address, {a.address, b.address}, *pool};
  }
  if (family == PoolFamily::kConcentrated) {
    // Price 1, liquidity 10^6 whole tokens between ticks -600 and 600 and a wider range.
    const pools::Int256 inner = pools::Int256::FromMagnitude(U256(reserveA) * kE18, false);
    const pools::Int256 outer = pools::Int256::FromMagnitude(U256(reserveA / 2) * kE18, false);
    auto pool = pools::ConcentratedPool::Make(
        U256(1) << 96, 0, (U256(reserveA) + U256(reserveA / 2)) * kE18, 3000, 60,
        {{-600, inner}, {600, inner.Negated()}, {-6000, outer}, {6000, outer.Negated()}});
    if (!pool) bench.Fatal(pool.error().Message());
    return MarketPool{address, {a.address, b.address}, *pool};
  }
  auto pool = pools::ConstantProductPool::Make(r0, r1, 30);
  if (!pool) bench.Fatal(pool.error().Message());
  return MarketPool{address, {a.address, b.address}, *pool};
}

enum class Spokes : std::uint8_t {
  kAlike,   // every spoke pool holds 10^6 of each token: 50 copies of one cycle
  kDirect,  // two-hop cycles: B→X and back through 50 other B–X pools
  kVaried,  // reserves spread over ±5 % from spoke to spoke, as in a market
};

// Updates of one pool B–X through which run exactly 100 cycles, B→X→Yk→B and back for k < 50
// (or two-hop cycles, see Spokes): each iteration flips it between a fair and a 3 % mispriced
// state, so that half its cycles appear or vanish. The X–Yk and Yk–B pools are of `middle`
// and `last` families.
void RunUpdate(selfcheck::B& b, PoolFamily middle, PoolFamily last,
               Spokes spokes = Spokes::kAlike) {
  constexpr std::uint32_t kSpokes = 50;
  const bool direct = spokes == Spokes::kDirect;
  // Whole tokens of a spoke pool's reserve: 10^6, or spread over 950 000 … 1 049 000.
  const auto reserve = [spokes](std::uint32_t k, std::uint32_t salt) -> std::uint64_t {
    if (spokes != Spokes::kVaried) return 1'000'000;
    return 950'000 + (std::uint64_t{k} * 7'919 + std::uint64_t{salt} * 104'729) % 100'000;
  };
  const Token base = BenchToken(0x10, 0);
  const Token x = BenchToken(0x20, 0);
  std::vector<Token> tokens = {base, x};
  std::vector<MarketPool> pools = {Pair(0, base, x, PoolFamily::kConstantProduct, 1000, 1000, b)};
  for (std::uint32_t k = 0; k < kSpokes; ++k) {
    if (direct) {
      pools.push_back(Pair(1 + k, base, x, middle, 1'000'000, 1'000'000, b));
      continue;
    }
    tokens.push_back(BenchToken(0x30, k));
    pools.push_back(Pair(1 + 2 * k, x, tokens.back(), middle, reserve(k, 0), reserve(k, 1), b));
    pools.push_back(Pair(2 + 2 * k, tokens.back(), base, last, reserve(k, 2), reserve(k, 3), b));
  }
  auto market = Market::Make(tokens, pools);
  if (!market) b.Fatal(market.error().Message());
  ScanOptions options;
  options.bases = {base.symbol};
  auto scanner = Scanner::Make(*market, options);
  if (!scanner) b.Fatal(scanner.error().Message());
  const std::array<MarketPool, 2> states = {
      Pair(0, base, x, PoolFamily::kConstantProduct, 1000, 1030, b), pools.front()};
  // Once through both states, so that every cycle's figures are known before timing.
  for (const MarketPool& state : states) {
    auto warm = scanner->Update(state);
    if (!warm) b.Fatal(warm.error().Message());
  }
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    auto changes = scanner->Update(states[static_cast<std::size_t>(i % 2)]);
    if (!changes) b.Fatal(changes.error().Message());
    benchmark::DoNotOptimize(changes);
  }
}

// Updates of a mainnet-sized market: each iteration gives one of 200 constant-product pools,
// spread over the market, its own state again, which re-evaluates every cycle through it.
void RunMainnetReplace(selfcheck::B& b) {
  const GeneratedMarket generated = GenerateMarket(MainnetSized());
  Scanner scanner = GeneratedScanner(b, generated);
  std::vector<MarketPool> states;
  for (std::size_t i = 0; i < generated.pools.size() && states.size() < 200; i += 97) {
    if (generated.pools[i].Family() == PoolFamily::kConstantProduct) {
      states.push_back(generated.pools[i]);
    }
  }
  b.ResetTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) {
    auto changes = scanner.Update(states[static_cast<std::size_t>(i) % states.size()]);
    if (!changes) b.Fatal(changes.error().Message());
    benchmark::DoNotOptimize(changes);
  }
}

}  // namespace

void BenchmarkScanMarket(selfcheck::B& b) {
  b.Run("Quiet", [](selfcheck::B& sb) { RunScan(sb, GeneratedMarketSpec{}); });
  b.Run("ThreePlanted", [](selfcheck::B& sb) {
    GeneratedMarketSpec spec;
    spec.planted = 3;
    RunScan(sb, spec);
  });
  b.Run("MainnetSized", [](selfcheck::B& sb) { RunScan(sb, MainnetSized()); });
}

void BenchmarkUpdatePool(selfcheck::B& b) {
  b.Run("ConstantProduct", [](selfcheck::B& sb) {
    RunUpdate(sb, PoolFamily::kConstantProduct, PoolFamily::kConstantProduct);
  });
  b.Run("ConstantProductVaried", [](selfcheck::B& sb) {
    RunUpdate(sb, PoolFamily::kConstantProduct, PoolFamily::kConstantProduct, Spokes::kVaried);
  });
  b.Run("ConstantProductTwoHop", [](selfcheck::B& sb) {
    RunUpdate(sb, PoolFamily::kConstantProduct, PoolFamily::kConstantProduct, Spokes::kDirect);
  });
  b.Run("Mixed", [](selfcheck::B& sb) {
    RunUpdate(sb, PoolFamily::kConcentrated, PoolFamily::kStableSwap);
  });
  b.Run("MainnetSizedReplace", RunMainnetReplace);
}

}  // namespace arbmath::arbitrage
