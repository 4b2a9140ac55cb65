// Sizing cycles of two or three constant-product pairs. Input layout: a byte whose low bit
// picks two or three hops, then per hop two fee bytes (little endian, taken modulo 10000) and
// the two reserves (a length byte, at most 32 used, then big-endian bytes); then inputs to
// compare against, each a length byte and bytes. Missing bytes read as zero. Pairs that fail
// their own checks end the case. Checked: OptimizeCycle answers without an error; a result
// earns a positive profit, its trace chains the hops and matches a plain evaluation; when the
// search completed no compared input earns more, and on reserves below 2^12 the profit equals
// a scan of every input. A violation is printed and traps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/pool_fuzz_input.hpp"
#include "pkg/arbitrage/cycle_optimizer.hpp"

namespace {

using arbmath::arbitrage::CycleResult;
using arbmath::arbitrage::HopView;
using arbmath::arbitrage::MarketPool;
using arbmath::platform::ToDecimalString;
using arbmath::platform::U256;

[[noreturn]] void Fail(const std::string& what) {
  arbmath::fuzz::FailFuzzCase("fuzz_cycle_optimizer", what);
}

// out − in at `amountIn`, or nullopt when a hop fails or the cycle does not gain.
std::optional<U256> Profit(const std::vector<HopView>& hops, const U256& amountIn) {
  U256 amount = amountIn;
  for (const HopView& hop : hops) {
    if (amount.IsZero()) return std::nullopt;
    const auto out = arbmath::arbitrage::HopAmountOut(hop, amount);
    if (!out) return std::nullopt;
    amount = *out;
  }
  if (amount <= amountIn) return std::nullopt;
  return amount - amountIn;
}

void CheckResult(const std::vector<HopView>& hops, const CycleResult& result) {
  if (result.amountOut <= result.amountIn) Fail("a result without profit");
  if (Profit(hops, result.amountIn) != result.amountOut - result.amountIn) {
    Fail("the reported profit differs from a plain evaluation");
  }
  U256 amount = result.amountIn;
  for (const auto& hop : result.hops) {
    if (hop.amountIn != amount) Fail("the trace does not chain");
    amount = hop.amountOut;
  }
  if (amount != result.amountOut) Fail("the trace ends elsewhere");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  arbmath::fuzz::PoolFuzzInput in(data, size);
  const std::size_t hopCount = 2 + (in.Byte() & 1U);
  std::vector<MarketPool> pools;
  bool small = true;
  for (std::size_t k = 0; k < hopCount; ++k) {
    const unsigned fee = (in.Byte() | (unsigned{in.Byte()} << 8)) % 10000U;
    const U256 reserve0 = in.Word();
    const U256 reserve1 = in.Word();
    const auto pool = arbmath::pools::ConstantProductPool::Make(reserve0, reserve1, fee);
    if (!pool) return 0;
    small = small && reserve0 < 4096 && reserve1 < 4096;
    pools.push_back(MarketPool{{}, {}, *pool});
  }
  std::vector<HopView> hops;
  hops.reserve(pools.size());
  for (const MarketPool& pool : pools) hops.push_back({&pool, 0, 1});

  const auto got = arbmath::arbitrage::OptimizeCycle(hops);
  if (!got) Fail("error: " + got.error().Message());
  const U256 best = got->has_value() ? (*got)->amountOut - (*got)->amountIn : U256{};
  if (got->has_value()) CheckResult(hops, **got);
  const bool complete = !got->has_value() || (*got)->searchComplete;
  for (int i = 0; i < 4 && complete; ++i) {
    const U256 x = in.Word();
    const auto profit = Profit(hops, x);
    if (profit && *profit > best) Fail("input " + ToDecimalString(x) + " earns more");
  }
  if (small && complete) {
    for (std::uint64_t x = 1; x < 4096; ++x) {
      const auto profit = Profit(hops, x);
      if (profit && *profit > best) Fail("input " + std::to_string(x) + " earns more");
    }
  }
  return 0;
}
