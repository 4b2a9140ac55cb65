/*
 * Replays each reported opportunity against the market it is said to come from, carrying a current
 * token address and a running amount from hop to hop. The list check hands its entries one by one
 * to the single check, which keeps no state between them. The first violated property ends the
 * process through FailFuzzCase, so later steps rely on earlier ones having held, as when the
 * matched lengths allow indexing by hop.
 */
#pragma once

// What every opportunity of a scan or an update must satisfy, whatever market it came from:
// its cycle chains from its base back to it through distinct pools of the market, and its
// figures are what executing the swaps in order at its input gives, to the last unit.

#include <cstddef>
#include <string>
#include <vector>

#include "fuzz/pool_fuzz_input.hpp"
#include "internal/platform/bigint.hpp"
#include "internal/platform/uint256.hpp"
#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/scan.hpp"

namespace arbmath::fuzz {

inline void CheckOpportunity(const char* target, const arbitrage::Market& market,
                             const arbitrage::Opportunity& o) {
  const auto fail = [&](const std::string& what) {
    FailFuzzCase(target, o.record.ID + ": " + what);
  };
  if (o.hops.size() < 2 || o.tokens.size() != o.hops.size()) fail("not a cycle of 2 or more");
  if (o.result.hops.size() != o.hops.size()) fail("a trace of another length");
  types::Address at = market.Tokens()[o.base].address;
  platform::U256 amount = o.result.amountIn;
  for (std::size_t k = 0; k < o.hops.size(); ++k) {
    const arbitrage::HopView& hop = o.hops[k];
    const auto index = market.FindPool(hop.pool->address);
    // Compares pool objects by address, not content, so the market passed in must be the very
    // object the hops point into; an equal copy fails.
    if (!index || &market.Pools()[*index] != hop.pool) fail("a hop outside the market");
    for (std::size_t j = 0; j < k; ++j) {
      if (o.hops[j].pool == hop.pool) fail("a pool used twice");
    }
    if (hop.in == hop.out || hop.pool->tokens.at(hop.in) != at) fail("the hops do not chain");
    at = hop.pool->tokens.at(hop.out);
    // Entry k is the token after hop k, so a cycle A to B to A lists B, A.
    if (market.Tokens()[o.tokens[k]].address != at) fail("a token after a hop is not its output");
    const auto out = arbitrage::HopAmountOut(hop, amount);
    if (!out) fail("a hop of the cycle fails: " + out.error().Message());
    // With input 100 and swaps giving 105 then 103, the trace must read 100/105, then 105/103, and
    // the gross profit is 3.
    if (o.result.hops[k].amountIn != amount || o.result.hops[k].amountOut != *out) {
      fail("the trace differs from the swaps executed in order");
    }
    amount = *out;
  }
  if (at != market.Tokens()[o.base].address) fail("the cycle does not end at its base");
  if (amount != o.result.amountOut) fail("the output differs from the swaps executed in order");
  if (o.result.amountOut <= o.result.amountIn) fail("a cycle without gross profit");
  const platform::BigInt in = platform::ToBigInt(o.result.amountIn);
  const platform::BigInt gross = platform::ToBigInt(o.result.amountOut) - in;
  if (!o.record.AmountIn || *o.record.AmountIn != in) fail("the record's input differs");
  if (!o.record.Profit || *o.record.Profit != gross) fail("the record's gross profit differs");
  // Only presence and sign are checked; costs are not recomputed here.
  if (!o.record.NetProfit || *o.record.NetProfit <= 0) fail("a record without net profit");
}

// An empty list passes, and repeated entries are not detected.
inline void CheckOpportunities(const char* target, const arbitrage::Market& market,
                               const std::vector<arbitrage::Opportunity>& found) {
  for (const arbitrage::Opportunity& o : found) CheckOpportunity(target, market, o);
}

}  // namespace arbmath::fuzz
