#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "pkg/arbitrage/detail/scan_state.hpp"

namespace arbmath::arbitrage {

namespace detail {

// A base-unit amount as an amount of at most 18 decimals (the risk rules' limit), the same
// number of whole tokens, its magnitude held to the amounts' bound.
math::UniversalDecimal RiskAmount(const BigInt& value, std::uint8_t decimals,
                                  const std::string& symbol) {
  constexpr std::uint8_t kMaxDecimals = 18;
  const BigInt& bound = math::MaxAmountMagnitude();
  const std::string_view name = symbol.empty() ? std::string_view("TOKEN") : symbol;
  // Cannot fail: decimals and magnitude are within bounds and the name is not empty. Read by
  // the risk rules only, so held inside the amount.
  if (decimals <= kMaxDecimals && mpz_cmpabs(value.get_mpz_t(), bound.get_mpz_t()) <= 0) {
    return *math::NewInlineUniversalDecimal(value, decimals, name);
  }
  BigInt held = value;
  if (decimals > kMaxDecimals) {
    held = platform::FloorDiv(held, platform::Pow10(decimals - kMaxDecimals));
    decimals = kMaxDecimals;
  }
  if (mpz_cmpabs(held.get_mpz_t(), bound.get_mpz_t()) > 0) held = sgn(held) * bound;
  return *math::NewInlineUniversalDecimal(held, decimals, name);
}

// The same of a hop's amount, read through an integer the thread keeps rather than a new one.
math::UniversalDecimal RiskAmount(const U256& value, std::uint8_t decimals,
                                  const std::string& symbol) {
  thread_local BigInt held;
  mpz_t view;
  mpz_set(held.get_mpz_t(), platform::AsMpz(value, view));
  return RiskAmount(held, decimals, symbol);
}

// Net profit descending, then base address, then pool addresses, then tokens.
bool RanksBefore(const Opportunity& a, const Opportunity& b) {
  if (const int c = cmp(*a.record.NetProfit, *b.record.NetProfit); c != 0) return c > 0;
  if (a.record.TokenIn.Bytes() != b.record.TokenIn.Bytes()) {
    return a.record.TokenIn.Bytes() < b.record.TokenIn.Bytes();
  }
  if (a.record.Pools != b.record.Pools) return a.record.Pools < b.record.Pools;
  return a.tokens < b.tokens;
}

// In rank order. An opportunity is a large record: its place is sorted by index, and the
// records then moved into place along the permutation's cycles, each once, in the list's own
// storage.
void SortByRank(std::vector<Opportunity>& found) {
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return RanksBefore(found[a], found[b]); });
  // Slot k takes the record at order[k]; a slot placed is marked order[k] = k.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Opportunity held = std::move(found[start]);
    std::size_t k = start;
    while (order[k] != start) {
      const std::size_t from = order[k];
      found[k] = std::move(found[from]);
      order[k] = k;
      k = from;
    }
    found[k] = std::move(held);
    order[k] = k;
  }
}

}  // namespace detail

using detail::CycleRecord;
using detail::kMaxHops;
using detail::kOpportunityLifetime;
using detail::RiskAmount;

Result<Opportunity> Scanner::State::Report(const Paying& paying,
                                           types::ArbitrageOpportunity::Time now) const {
  const CycleRecord& c = cycles[paying.cycle];
  auto traced = EvaluateCycle(paying.Hops(), paying.size.amountIn);
  if (!traced) return traced.error();
  traced->searchComplete = paying.size.searchComplete;

  Opportunity found;
  found.base = bases[c.base].token;
  found.hops.assign(paying.Hops().begin(), paying.Hops().end());
  found.tokens.reserve(c.hops);
  for (std::size_t k = 0; k < c.hops; ++k) {
    found.tokens.push_back(poolTokens[c.pools[k]][c.Out(k)]);
  }
  found.result = std::move(*traced);
  found.record = Record(found, paying.gas.units, paying.gas.cost, now);
  return found;
}

std::string Scanner::State::CycleId(std::size_t baseToken, std::span<const HopView> hops) const {
  constexpr std::size_t kHexLength = 2 + 2 * Address::kLength;
  std::string id;
  id.reserve((kHexLength + 1) * (1 + hops.size()));
  market.Tokens()[baseToken].address.AppendHex(id);
  for (const HopView& hop : hops) {
    id += '-';
    hop.pool->address.AppendHex(id);
  }
  return id;
}

std::string Scanner::State::CycleId(std::uint32_t cycle) const {
  const CycleRecord& c = cycles[cycle];
  std::array<HopView, kMaxHops> hops{};
  const std::size_t hopCount = std::min<std::size_t>(c.hops, kMaxHops);
  const PoolList pools = market.Pools();
  for (std::size_t k = 0; k < hopCount; ++k) {
    hops[k] = HopView{&pools[c.pools[k]], c.In(k), c.Out(k)};
  }
  return CycleId(bases[c.base].token, {hops.data(), hopCount});
}

types::ArbitrageOpportunity Scanner::State::Record(const Opportunity& found, const BigInt& gasUnits,
                                                   const BigInt& gasCost,
                                                   types::ArbitrageOpportunity::Time now) const {
  const Token& baseToken = market.Tokens()[found.base];
  const BigInt amountIn = platform::ToBigInt(found.result.amountIn);
  const BigInt amountOut = platform::ToBigInt(found.result.amountOut);
  const BigInt gross = amountOut - amountIn;
  const BigInt net = gross - gasCost;
  const auto amount = [&](const BigInt& value) {
    return types::DecimalAmount{platform::ToString(value), baseToken.decimals, baseToken.symbol};
  };

  // Each hop's relative fall of its marginal rate, compounded.
  double compounded = 1;
  // Kept between records of a thread, and its steps rewritten in place: a route is a block
  // large enough that allocating it anew sets the allocator sorting its free lists, and the
  // texts of its steps keep their room from one record to the next.
  thread_local std::vector<math::ExchangeStep> route;
  const math::UniversalDecimal noImpact = RiskAmount(BigInt(0), 4, "PERCENT");
  const std::size_t hopCount = found.hops.size();
  if (route.size() < hopCount) {
    route.resize(hopCount,
                 math::ExchangeStep{{}, nullptr, {}, {}, noImpact, noImpact, noImpact, 0});
  }
  const auto describe = [](const Token& token, math::TokenInfo& info) {
    info.Address.clear();
    token.address.AppendHex(info.Address);
    info.Symbol = token.symbol;
    info.Decimals = token.decimals;
  };
  for (std::size_t k = 0; k < hopCount; ++k) {
    const HopTrace& trace = found.result.hops[k];
    compounded *= 1 + (trace.priceBefore - trace.priceAfter) / trace.priceBefore;
    const Token& in = market.Tokens()[k == 0 ? found.base : found.tokens[k - 1]];
    const Token& out = market.Tokens()[found.tokens[k]];
    math::ExchangeStep& step = route[k];
    step.Exchange = FamilyName(found.hops[k].pool->Family());
    step.Pool = nullptr;
    describe(in, step.TokenIn);
    describe(out, step.TokenOut);
    step.AmountIn = RiskAmount(trace.amountIn, in.decimals, in.symbol);
    step.AmountOut = RiskAmount(trace.amountOut, out.decimals, out.symbol);
    step.PriceImpact = noImpact;
    step.EstimatedGas = 0;
  }
  const std::span<const math::ExchangeStep> steps(route.data(), hopCount);
  const double impact = compounded - 1;
  // 4 decimals, as the records write a compounded impact.
  const BigInt impactUnits = platform::FromInt64(std::llround(impact * 1e4));
  const math::UniversalDecimal impactAmount = RiskAmount(impactUnits, 4, "PERCENT");
  const math::UniversalDecimal netAmount = RiskAmount(net, baseToken.decimals, baseToken.symbol);
  const math::RiskAssessment risk = calculator->assessRisks(steps, impactAmount, netAmount);

  // Percent of the input with 4 decimals, by Euclidean division.
  const BigInt percentUnits = platform::EuclidDiv(net * 1000000, amountIn);

  types::ArbitrageOpportunity o;
  o.ID = CycleId(found.base, found.hops);
  o.Path.reserve(found.hops.size());
  std::size_t protocolLength = 0;
  for (const HopView& hop : found.hops) {
    protocolLength += std::strlen(FamilyName(hop.pool->Family())) + 1;
  }
  o.Protocol.reserve(protocolLength);
  for (const HopView& hop : found.hops) {
    o.Path.push_back(hop.pool->address.Hex());
    if (!o.Protocol.empty()) o.Protocol += ",";
    o.Protocol += FamilyName(hop.pool->Family());
  }
  o.Pools = o.Path;
  o.AmountIn = math::ShareInteger(amountIn);
  o.RequiredAmount = o.AmountIn;
  o.Profit = math::ShareInteger(gross);
  o.EstimatedProfit = o.Profit;
  o.NetProfit = math::ShareInteger(net);
  o.GasEstimate = math::ShareInteger(gasUnits);
  o.GasCost = math::ShareInteger(gasCost);
  o.ROI = platform::ToDouble(net) / platform::ToDouble(amountIn) * 100;
  o.ExecutionTime = math::ArbitrageCalculator::estimateExecutionTime(steps);
  o.Confidence = calculator->calculateConfidence(risk, netAmount, impactAmount);
  o.PriceImpact = impact;
  o.MaxSlippage = platform::ToDouble(calculator->MaxSlippage().Value()) / 10000.0;
  o.TokenIn = baseToken.address;
  o.TokenOut = baseToken.address;
  o.Timestamp = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  o.DetectedAt = now;
  o.ExpiresAt = now + kOpportunityLifetime;
  o.Risk = risk.OverallRisk;
  o.Quantities = types::OpportunityQuantities{
      amount(amountIn),
      amount(amountOut),
      amount(gross),
      amount(net),
      amount(gasCost),
      types::DecimalAmount{platform::ToString(percentUnits), 4, "PERCENT"},
      types::DecimalAmount{platform::ToString(impactUnits), 4, "PERCENT"},
  };
  o.Profitable = calculator->IsOpportunityProfitable(&o);
  return o;
}

}  // namespace arbmath::arbitrage
