/*
 * Quotes single hops and sizes whole cycles on top of the pool-specific functions in detail. Each
 * entry point checks its hops before any pool model is asked for a figure. OptimizeCycle runs in
 * two passes: SizeCycle picks a search by pool family and finds the input, then EvaluateCycle
 * replays that input hop by hop to build the trace. Nothing is kept between calls.
 */
#include "pkg/arbitrage/cycle_optimizer.hpp"

#include <algorithm>
#include <utility>

#include "pkg/arbitrage/detail/general_search.hpp"
#include "pkg/arbitrage/detail/hop_models.hpp"
#include "pkg/arbitrage/detail/pair_search.hpp"

namespace arbmath::arbitrage {

using detail::CheckHop;
using detail::InPool;
using detail::LeastAmountIn;
using detail::MarginalRate;
using detail::MaxAmountIn;
using detail::TraceHop;
using detail::WrappedAmountOut;
using platform::Error;
using platform::ToBigInt;

Result<U256> HopAmountOut(const HopView& hop, const U256& amountIn) {
  // CheckHop yields a value only when the hop is unusable, so a true result here is the error.
  if (auto e = CheckHop(hop)) return *e;
  return WrappedAmountOut(hop, amountIn);
}

Result<U256> HopAmountIn(const HopView& hop, const U256& amountOut) {
  if (auto e = CheckHop(hop)) return *e;
  auto in = LeastAmountIn(hop, amountOut);
  // LeastAmountIn's errors do not name the pool, so InPool adds it.
  if (!in) return InPool(hop, in.error());
  return in;
}

Result<U256> HopMaxAmountIn(const HopView& hop) {
  if (auto e = CheckHop(hop)) return *e;
  auto max = MaxAmountIn(hop);
  if (!max) return InPool(hop, max.error());
  return max;
}

Result<Ratio> HopMarginalPrice(const HopView& hop) {
  if (auto e = CheckHop(hop)) return *e;
  const auto rate = MarginalRate(hop);
  if (!rate) return InPool(hop, rate.error());
  return pools::Reduced(*rate);
}

// Multiplies numerators and denominators apart and compares them at the end, so nothing is divided
// or rounded. Rates of 2.1934 and 0.49875 multiply to about 1.094, so that cycle can pay; a
// product of exactly 1 cannot.
Result<bool> CycleCanPay(std::span<const HopView> hops) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    if (auto e = CheckHop(hop)) return *e;
    const auto rate = MarginalRate(hop);
    if (!rate) return InPool(hop, rate.error());
    numerator *= rate->numerator;
    denominator *= rate->denominator;
  }
  return numerator > denominator;
}

BigInt CycleResult::GrossProfit() const {
  // Signed big integers, since EvaluateCycle also accepts losing inputs: 100 in and 97 out gives
  // -3, which unsigned U256 would wrap.
  return ToBigInt(amountOut) - ToBigInt(amountIn);
}

Result<CycleResult> EvaluateCycle(std::span<const HopView> hops, const U256& amountIn) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  // All hops are checked before the first is traced, so an unusable later hop is reported ahead of
  // an earlier hop's quote error.
  for (const HopView& hop : hops) {
    if (auto e = CheckHop(hop)) return *e;
  }
  CycleResult result;
  result.amountIn = amountIn;
  result.hops.reserve(hops.size());
  U256 amount = amountIn;
  for (const HopView& hop : hops) {
    auto trace = TraceHop(hop, amount);
    if (!trace) return trace.error();
    amount = trace->amountOut;
    result.hops.push_back(*trace);
  }
  result.amountOut = amount;
  return result;
}

Result<std::optional<CycleSize>> SizeCycle(std::span<const HopView> hops, OptimizeLimits limits) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  for (const HopView& hop : hops) {
    if (auto e = CheckHop(hop)) return *e;
  }
  // A single hop of another family sends the whole cycle to the general search.
  const bool constantProduct = std::all_of(hops.begin(), hops.end(), [](const HopView& hop) {
    return hop.pool->Family() == PoolFamily::kConstantProduct;
  });
  const auto best =
      constantProduct ? detail::SearchPairCycle(hops, limits) : detail::SearchGeneral(hops, limits);
  if (!best) return best.error();
  // A profit equal to minProfit does not pay: with minProfit 5, 100 in and 105 out gives nullopt,
  // 106 out is kept.
  if (!best->found || best->amountOut - best->amountIn <= limits.minProfit) {
    return std::optional<CycleSize>{};
  }
  return std::optional<CycleSize>(CycleSize{best->amountIn, best->amountOut, best->complete});
}

Result<std::optional<CycleResult>> OptimizeCycle(std::span<const HopView> hops,
                                                 OptimizeLimits limits) {
  const auto size = SizeCycle(hops, limits);
  if (!size) return size.error();
  // An empty size is a valid answer, not an error: the cycle does not pay, and no trace is made.
  if (!*size) return std::optional<CycleResult>{};
  auto result = EvaluateCycle(hops, (*size)->amountIn);
  if (!result) return result.error();
  // EvaluateCycle leaves the flag false, so the search's verdict has to be copied over.
  result->searchComplete = (*size)->searchComplete;
  return std::optional<CycleResult>(std::move(*result));
}

}  // namespace arbmath::arbitrage
