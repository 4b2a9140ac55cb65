/*
 * Times four pieces of the concentrated-liquidity code against a GMP form of the same work: tick
 * to price, price to tick, a single swap step and a whole swap. Inputs are fixed or come from a
 * fixed seed, so two runs measure the same values. Conversions to GMP happen outside the timed
 * loops, and results go through DoNotOptimize so that the compiler cannot drop the calls. The swap
 * benchmarks first build a pool and confirm the number of ticks crossed before timing.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "harness/groups.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"
#include "tests/concentrated_reference.hpp"

namespace arbmath::pools {

namespace {

namespace ref = testing::reference;

// The loops index with i % kInputs, so the vectors they read must hold at least this many entries.
constexpr std::size_t kInputs = 1024;

// The upper bound is kMaxTick − 1 because RandomPrices also needs the ratio of t + 1.
std::vector<std::int32_t> RandomTicks() {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int32_t> tick(kMinTick, kMaxTick - 1);
  std::vector<std::int32_t> ticks(kInputs);
  for (auto& t : ticks) t = tick(rng);
  return ticks;
}

// Prices inside the ratios of random ticks.
std::vector<U256> RandomPrices() {
  std::vector<U256> prices;
  std::uint64_t salt = 1;
  for (const std::int32_t t : RandomTicks()) {
    const U256 low = detail::SqrtRatioAtTick(t);
    const U256 high = detail::SqrtRatioAtTick(t + 1);
    // An integer generator that wraps modulo 2^64. Its high bits choose a divisor from 2 to 8, so
    // the price lies at most halfway from low to high and t stays its tick.
    salt = salt * 6364136223846793005ULL + 1442695040888963407ULL;
    prices.push_back(low + (high - low) / U256((salt >> 40) % 7 + 2));
  }
  return prices;
}

// The GMP form of the tick search: the same estimate, settled on GMP ratios.
int GmpTickAt(const ref::Z& p) {
  // GMP splits p into a mantissa in [0.5, 1) and a power of two, so log2(p) needs no wide float.
  // Less the 96 fraction bits and divided by half of log2(1.0001), it estimates the tick. For p =
  // 2^96 the parts are 0.5 and 97, giving −1 + 97 − 96 = 0 and so tick 0.
  long exponent = 0;
  const double mantissa = mpz_get_d_2exp(&exponent, p.get_mpz_t());
  const double estimate =
      (std::log2(mantissa) + static_cast<double>(exponent) - 96.0) * (2.0 / 1.4426229109455450e-4);
  int tick = static_cast<int>(std::floor(estimate));
  // The double estimate may be off by a tick or so near a boundary. The two loops after the clamp
  // settle it on exact ratios: the result is the greatest tick whose ratio is not above p, within
  // the clamped range.
  tick = std::max(ref::kMinTick, std::min(tick, ref::kMaxTick - 1));
  while (tick > ref::kMinTick && ref::Ratio(tick) > p) --tick;
  while (tick < ref::kMaxTick - 1 && ref::Ratio(tick + 1) <= p) ++tick;
  return tick;
}

// A positive remaining is an exact input, a negative one an exact output.
struct StepInput {
  U256 current, target, liquidity;
  Int256 remaining;
  std::uint32_t fee;
};

// A pool around price 1 with spacing 10: full-range liquidity and, when `crossings` > 0,
// that many positions ending at −10, −20, ... so that a swap down crosses each of them.
ConcentratedPool MakeBenchPool(selfcheck::B& b, std::int32_t tick, int crossings) {
  // A position adds its liquidity at the lower tick and takes it away at the upper one, hence the
  // opposite signs. Both ends must be multiples of the spacing, 10.
  std::vector<TickLiquidity> ticks = {
      {-887270, Int256{U256(2000000000000000000ULL)}},
      {887270, Int256::FromMagnitude(U256(2000000000000000000ULL), true)}};
  U256 liquidity = U256(2000000000000000000ULL);
  for (int k = 1; k <= crossings; ++k) {
    // A position [−10k, 10k + 10]: crossing −10k downward removes it.
    const U256 l = U256(100000000000000000ULL) * U256(static_cast<std::uint64_t>(k));
    ticks.push_back({-10 * k, Int256{l}});
    ticks.push_back({10 * k + 10, Int256::FromMagnitude(l, true)});
    // The active liquidity counts all of these positions, which holds only if `tick` lies in [−10,
    // 20) when there are crossings. With ten of them it is 2e18 + 1e17 × (1 + … + 10) = 7.5e18.
    liquidity = liquidity + l;
  }
  // The small offset puts the start just above the tick's own ratio, not on the boundary.
  const U256 price = detail::SqrtRatioAtTick(tick) + U256(12345);
  auto pool = ConcentratedPool::Make(price, tick, liquidity, 3000, 10, std::move(ticks));
  if (!pool) b.Fatal(pool.error().Message());
  return *pool;
}

// Copies the state field by field, so both forms swap on the same pool.
ref::Pool GmpPool(const ConcentratedPool& pool) {
  ref::Pool r;
  r.price = platform::ToBigInt(pool.SqrtPriceX96());
  r.tick = pool.Tick();
  r.liquidity = platform::ToBigInt(pool.Liquidity());
  r.fee = pool.Fee();
  r.spacing = pool.TickSpacing();
  for (const TickLiquidity& t : pool.Ticks()) r.ticks[t.tick] = ToBigInt(t.liquidityNet);
  return r;
}

// Sub-benchmarks `name` (the library) and `name`Gmp (the GMP form) of one swap down. The GMP
// form reads tick ratios from a table after the first call, which only flatters it.
void BenchSwap(selfcheck::B& b, const std::string& name, std::int32_t tick, int crossings,
               const Int256& amount) {
  const ConcentratedPool pool = MakeBenchPool(b, tick, crossings);
  const U256 limit = ExtremeSqrtPriceLimit(true);
  // A run on the wrong path would still give a plausible time, so the crossing count is checked
  // once before anything is measured.
  const auto check = Swap(pool, true, amount, limit);
  if (!check || check->ticksCrossed != static_cast<std::uint32_t>(crossings)) {
    b.Fatal("benchmark swap crosses other ticks");
  }
  b.Run(name, [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      // Swap leaves `pool` unchanged and returns the new state, so every iteration repeats the
      // same work.
      benchmark::DoNotOptimize(Swap(pool, true, amount, limit));
    }
  });
  const ref::Pool gmpPool = GmpPool(pool);
  const ref::Z gmpAmount = ToBigInt(amount);
  const ref::Z gmpLimit = platform::ToBigInt(limit);
  b.Run(name + "Gmp", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(ref::Swap(gmpPool, true, gmpAmount, gmpLimit));
    }
  });
}

}  // namespace

void BenchmarkGetSqrtRatioAtTick(selfcheck::B& b) {
  const std::vector<std::int32_t> ticks = RandomTicks();
  b.Run("Fixed", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(GetSqrtRatioAtTick(ticks[static_cast<std::size_t>(i) % kInputs]));
    }
  });
  b.Run("Gmp", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(ref::Ratio(ticks[static_cast<std::size_t>(i) % kInputs]));
    }
  });
}

void BenchmarkGetTickAtSqrtRatio(selfcheck::B& b) {
  const std::vector<U256> prices = RandomPrices();
  b.Run("Fixed", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(GetTickAtSqrtRatio(prices[static_cast<std::size_t>(i) % kInputs]));
    }
  });
  std::vector<ref::Z> gmpPrices;
  gmpPrices.reserve(prices.size());
  for (const U256& p : prices) gmpPrices.push_back(platform::ToBigInt(p));
  b.Run("Gmp", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(GmpTickAt(gmpPrices[static_cast<std::size_t>(i) % kInputs]));
    }
  });
}

void BenchmarkComputeSwapStep(selfcheck::B& b) {
  // Steps that stop short of their target and ones that reach it, in both directions.
  const U256 q96 = U256(1) << 96;
  const U256 l = U256(2000000000000000000ULL);
  const U256 up = detail::SqrtRatioAtTick(100);
  const U256 down = detail::SqrtRatioAtTick(-100);
  // From price 1, reaching tick ±100 at this liquidity moves about 1e16 of either token. The first
  // and third steps, with 1e15, therefore stop short, and the second and fourth, with 1e18, reach
  // the target. The first two are exact inputs, the last two exact outputs.
  const std::array<StepInput, 4> steps = {{
      {q96, up, l, Int256{U256(1000000000000000ULL)}, 3000},
      {q96, down, l, Int256{U256(1000000000000000000ULL)}, 3000},
      {q96, down, l, Int256::FromMagnitude(U256(1000000000000000ULL), true), 500},
      {q96, up, l, Int256::FromMagnitude(U256(1000000000000000000ULL), true), 500},
  }};
  b.Run("Fixed", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      const StepInput& s = steps[static_cast<std::size_t>(i) % steps.size()];
      benchmark::DoNotOptimize(
          ComputeSwapStep(s.current, s.target, s.liquidity, s.remaining, s.fee));
    }
  });
  struct GmpStep {
    ref::Z current, target, liquidity, remaining;
    unsigned long fee;
  };
  std::vector<GmpStep> gmpSteps;
  gmpSteps.reserve(steps.size());
  for (const StepInput& s : steps) {
    gmpSteps.push_back({platform::ToBigInt(s.current), platform::ToBigInt(s.target),
                        platform::ToBigInt(s.liquidity), ToBigInt(s.remaining), s.fee});
  }
  b.Run("Gmp", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      const GmpStep& s = gmpSteps[static_cast<std::size_t>(i) % gmpSteps.size()];
      benchmark::DoNotOptimize(ref::SwapStep(s.current, s.target, s.liquidity, s.remaining, s.fee));
    }
  });
}

// In OneRange, tick 1000 is compressed tick 100, inside the word 0 to 255, and the input moves the
// price only about ten ticks. TenTicks starts at 5, so its first step ends at tick 0, a word
// boundary without liquidity that does not count as crossed; the ten positions then end at −10 to
// −100.
void BenchmarkConcentratedSwap(selfcheck::B& b) {
  // Mid-word, a small exact input: one step, then the tick of the new price.
  BenchSwap(b, "OneRange", 1000, 0, Int256{U256(1000000000000000ULL)});
  // Enough to pass −100 and stop before the word's end at −2560.
  BenchSwap(b, "TenTicks", 5, 10, Int256{U256(200000000000000000ULL)});
}

}  // namespace arbmath::pools
