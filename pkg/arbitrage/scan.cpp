#include "pkg/arbitrage/scan.hpp"

#include <fmt/format.h>
#include <gmp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <utility>

#include "internal/platform/bigint.hpp"
#include "internal/platform/worker_pool.hpp"
#include "pkg/math/arbitrage_calculator.hpp"

namespace arbmath::arbitrage {

using platform::Error;
using platform::Errorf;

namespace {

constexpr std::uint32_t kMaxHops = 4;
// The distance to a token that the walk's breadth-first search did not reach.
constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxCoins = pools::kMaxStableSwapCoins;
constexpr std::size_t kMaxBases = 256;
constexpr std::chrono::seconds kOpportunityLifetime{300};
// Cycles whose summed log rates fall below this cannot pay; the margin covers the rounding of
// the logs, so that only the exact test decides the cycles near 1.
constexpr double kLogMargin = 1e-9;
// Cycles handed to a worker at a time.
constexpr std::size_t kChunk = 512;
// The least work, in sizings of a cycle of two pairs (about a microsecond), that an update
// spreads over threads: below it, waking a worker and the threads' contention for the
// allocator cost more than they save (measured).
constexpr std::size_t kParallelUpdateWork = 512;
// Rough costs of sizing a cycle in those units: a longer cycle of pairs may search a lattice,
// and a hop of another family takes the general search, some hundred times slower.
constexpr std::size_t kLongPairCycleWork = 4;
constexpr std::size_t kGeneralCycleWork = 64;

// A cycle: its pools in order and, per hop, the input and output positions in the pool's
// token list (two bits each). 20 bytes, so that millions fit.
struct CycleRecord {
  std::array<std::uint32_t, kMaxHops> pools{};
  std::uint16_t positions = 0;
  std::uint8_t hops = 0;
  std::uint8_t base = 0;  // index into the scanner's bases

  [[nodiscard]] std::uint8_t In(std::size_t hop) const noexcept {
    return static_cast<std::uint8_t>((positions >> (4 * hop)) & 3U);
  }
  [[nodiscard]] std::uint8_t Out(std::size_t hop) const noexcept {
    return static_cast<std::uint8_t>((positions >> (4 * hop + 2)) & 3U);
  }
};

// One direction of a pool in the token graph.
struct Edge {
  std::uint32_t pool = 0;
  std::uint32_t to = 0;
  std::uint8_t in = 0;
  std::uint8_t out = 0;
};

struct BaseInfo {
  std::size_t token = 0;
  // Base units of gas cost per gas unit, exact: numerator / denominator.
  BigInt gasNumerator;
  BigInt gasDenominator = 1;
};

// What an update compares: the figures of an opportunity found before (its id, needed only
// when it vanishes, is built then).
struct LiveFigures {
  U256 amountIn;
  U256 amountOut;
  BigInt netProfit;
};

double LogOf(const BigInt& x) {
  long exponent = 0;
  const double mantissa = mpz_get_d_2exp(&exponent, x.get_mpz_t());
  return std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0);
}

// Exact decimal text without a sign ("12", "0.5") as a fraction.
Result<Ratio> DecimalRatio(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    return Errorf("expected decimal digits with an optional point, got \"{}\"", text);
  }
  BigInt numerator(std::string(whole) + std::string(fraction));
  BigInt denominator = platform::Pow10(static_cast<unsigned>(fraction.size()));
  return Ratio{std::move(numerator), std::move(denominator)};
}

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

// Answers the risk rules' gas-price question with the scan's price.
class FixedGasPrice final : public math::GasEstimator {
 public:
  explicit FixedGasPrice(math::UniversalDecimal price) : price_(std::move(price)) {}
  Result<std::uint64_t> EstimateFlashSwapGas(math::PoolPath /*route*/) override {
    return Error("not estimated");
  }
  Result<std::uint64_t> EstimateSwapGas(
      const math::ExchangeType& /*exchange*/,
      const std::shared_ptr<const math::PoolData>& /*pool*/) override {
    return Error("not estimated");
  }
  Result<math::UniversalDecimal> GetCurrentGasPrice() override { return price_; }

 private:
  math::UniversalDecimal price_;
};

}  // namespace

struct Scanner::State {
  Market market;
  ScanOptions options;
  std::vector<BaseInfo> bases;
  std::vector<BaseNativePrice> nativePrices;
  std::optional<std::size_t> native;
  std::shared_ptr<math::ArbitrageCalculator> calculator;

  // The token graph and the cycle index.
  std::vector<std::array<std::uint32_t, kMaxCoins>> poolTokens;
  std::vector<std::vector<Edge>> adjacency;
  std::vector<CycleRecord> cycles;
  std::vector<std::vector<std::uint32_t>> cyclesOfPool;
  // log of each pool direction's marginal rate, kMaxCoins² a pool; NaN when unknown.
  std::vector<double> logRates;

  // Figures of the cycles an update evaluated: known[c] says whether live holds c's state.
  std::vector<bool> known;
  std::unordered_map<std::uint32_t, LiveFigures> live;
  // The threads updates spread their cycles over, started by the first that needs them.
  std::unique_ptr<platform::WorkerPool> updateWorkers;

  explicit State(Market m) : market(std::move(m)) {}

  // The threads a scan or an update may use; the core count is read once, since reading it
  // costs a system call.
  [[nodiscard]] std::size_t Threads() const {
    static const std::size_t kCores = platform::UsableCores();
    return options.threads != 0 ? options.threads : kCores;
  }
  // The update workers for weighing `touched`, null when one thread serves better.
  platform::WorkerPool* UpdateWorkers(std::span<const std::uint32_t> touched);

  void IndexPool(std::size_t pool);
  void Rollback(Market previous, std::size_t pool, const std::vector<double>& previousRates,
                std::size_t cycleCount);
  void RefreshRates(std::size_t pool);
  [[nodiscard]] std::vector<std::uint32_t> DistancesTo(std::size_t baseToken) const;
  void Enumerate(std::uint8_t base, std::optional<std::uint32_t> mustUse);
  // A sized cycle whose net profit is positive, before its trace and record.
  struct Paying {
    std::uint32_t cycle = 0;
    std::array<HopView, kMaxHops> hops{};
    std::size_t hopCount = 0;
    CycleSize size;
    CycleGas gas;
    BigInt net;

    [[nodiscard]] std::span<const HopView> Hops() const noexcept { return {hops.data(), hopCount}; }
  };
  [[nodiscard]] Result<std::optional<Paying>> Size(const Market& market, std::uint32_t cycle) const;
  [[nodiscard]] Result<Opportunity> Report(const Paying& paying,
                                           types::ArbitrageOpportunity::Time now) const;
  [[nodiscard]] Result<std::optional<Opportunity>> Evaluate(
      const Market& market, std::uint32_t cycle, types::ArbitrageOpportunity::Time now) const;
  // What an update compares of a cycle that is reported, and its opportunity once built (the
  // gate needs the record to tell).
  struct Assessed {
    Paying paying;
    LiveFigures figures;
    std::optional<Opportunity> opportunity;
  };
  [[nodiscard]] Result<std::optional<Assessed>> Assess(const Market& market, std::uint32_t cycle,
                                                       types::ArbitrageOpportunity::Time now) const;
  [[nodiscard]] CycleGas Gas(const BaseInfo& base, std::span<const HopView> hops) const;
  // The base's address and the pools' joined: the record's ID.
  [[nodiscard]] std::string CycleId(std::size_t baseToken, std::span<const HopView> hops) const;
  [[nodiscard]] std::string CycleId(std::uint32_t cycle) const;
  [[nodiscard]] types::ArbitrageOpportunity Record(const Opportunity& found, const BigInt& gasUnits,
                                                   const BigInt& gasCost,
                                                   types::ArbitrageOpportunity::Time now) const;
};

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
  const auto emit = [&](std::uint32_t hops) {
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
    const auto id = static_cast<std::uint32_t>(cycles.size());
    cycles.push_back(c);
    for (std::uint32_t k = 0; k < hops; ++k) cyclesOfPool[c.pools[k]].push_back(id);
  };
  const auto walk = [&](const auto& self, std::uint32_t token, std::uint32_t depth) -> void {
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

Result<std::optional<Scanner::State::Paying>> Scanner::State::Size(const Market& onMarket,
                                                                   std::uint32_t cycle) const {
  const CycleRecord& c = cycles[cycle];
  double logSum = 0;
  for (std::size_t k = 0; k < c.hops; ++k) {
    logSum += logRates[c.pools[k] * kMaxCoins * kMaxCoins + c.In(k) * kMaxCoins + c.Out(k)];
  }
  if (logSum < -kLogMargin) return std::optional<Paying>();

  Paying paying;
  paying.cycle = cycle;
  paying.hopCount = std::min<std::size_t>(c.hops, kMaxHops);
  const PoolList pools = onMarket.Pools();
  for (std::size_t k = 0; k < paying.hopCount; ++k) {
    paying.hops[k] = HopView{&pools[c.pools[k]], c.In(k), c.Out(k)};
  }
  // Only a gross profit above the gas pays: the sizing stops once it proves none does.
  paying.gas = Gas(bases[c.base], paying.Hops());
  OptimizeLimits limits;
  const auto gasCost = platform::U256FromBigInt(paying.gas.cost);
  if (!gasCost) return std::optional<Paying>();
  limits.minProfit = *gasCost;
  // The sizing tests the exact product of the rates first.
  const auto sized = SizeCycle(paying.Hops(), limits);
  if (!sized) return sized.error();
  if (!*sized) return std::optional<Paying>();
  paying.size = **sized;
  paying.net = platform::ToBigInt(paying.size.amountOut) -
               platform::ToBigInt(paying.size.amountIn) - paying.gas.cost;
  return std::optional<Paying>(std::move(paying));
}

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

Result<std::optional<Opportunity>> Scanner::State::Evaluate(
    const Market& onMarket, std::uint32_t cycle, types::ArbitrageOpportunity::Time now) const {
  const auto paying = Size(onMarket, cycle);
  if (!paying) return paying.error();
  if (!*paying) return std::optional<Opportunity>();
  // Only the cycles that pay are traced and recorded.
  auto found = Report(**paying, now);
  if (!found) return found.error();
  if (options.gate && !found->record.Profitable) return std::optional<Opportunity>();
  return std::optional<Opportunity>(std::move(*found));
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

CycleGas Scanner::State::Gas(const BaseInfo& base, std::span<const HopView> hops) const {
  CycleGas gas{0, 0};
  for (const HopView& hop : hops) {
    gas.units +=
        platform::FromUint64(options.gas.units[static_cast<std::size_t>(hop.pool->Family())]);
  }
  // Rounded up: the gas is paid whole.
  gas.cost = gas.units * base.gasNumerator;
  mpz_cdiv_q(gas.cost.get_mpz_t(), gas.cost.get_mpz_t(), base.gasDenominator.get_mpz_t());
  return gas;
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

namespace {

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

// The spot price of the native token in the base (whole per whole, no fee) and its reserve of
// the native token, from one pool holding both.
struct Spot {
  Ratio price;
  BigInt nativeReserve;
};

Result<Spot> SpotPrice(const MarketPool& pool, std::size_t native, std::size_t base,
                       std::uint8_t nativeDecimals, std::uint8_t baseDecimals) {
  using platform::ToBigInt;
  Spot spot;
  if (const auto* cp = std::get_if<pools::ConstantProductPool>(&pool.state)) {
    const U256& rNative = native == 0 ? cp->Reserve0() : cp->Reserve1();
    const U256& rBase = native == 0 ? cp->Reserve1() : cp->Reserve0();
    spot = {{ToBigInt(rBase), ToBigInt(rNative)}, ToBigInt(rNative)};
  } else if (const auto* cl = std::get_if<pools::ConcentratedPool>(&pool.state)) {
    const pools::Fraction p = pools::MarginalPrice(*cl);  // token1 per token0
    const BigInt sqrtPrice = ToBigInt(cl->SqrtPriceX96());
    const BigInt liquidity = ToBigInt(cl->Liquidity());
    const BigInt q96 = BigInt(1) << 96;
    // The virtual reserves of the liquidity in range.
    if (native == 0) {
      spot = {{p.numerator, p.denominator}, liquidity * q96 / sqrtPrice};
    } else {
      spot = {{p.denominator, p.numerator}, liquidity * sqrtPrice / q96};
    }
  } else {
    const auto& ss = std::get<pools::StableSwapPool>(pool.state);
    auto rate = ss.GetMarginalPrice(native, base);
    if (!rate) return rate.error();
    const BigInt feeDenominator = platform::Pow10(10);
    const BigInt keep = feeDenominator - ToBigInt(ss.Fee());
    if (keep == 0) return Error("a fee of 100 % hides the spot price");
    spot = {{rate->numerator * feeDenominator, rate->denominator * keep},
            ToBigInt(ss.Balances()[native])};
  }
  // Base units per native unit to whole per whole.
  spot.price.numerator *= platform::Pow10(nativeDecimals);
  spot.price.denominator *= platform::Pow10(baseDecimals);
  if (spot.price.denominator == 0) return Error("empty pool");
  return spot;
}

}  // namespace

Result<Scanner> Scanner::Make(Market market, ScanOptions options) {
  if (options.maxHops < 2 || options.maxHops > kMaxHops) {
    return Errorf("max hops must be between 2 and {}, got {}", kMaxHops, options.maxHops);
  }
  if (options.bases.empty()) return Error("no base token");
  if (options.bases.size() > kMaxBases) {
    return Errorf("at most {} base tokens, got {}", kMaxBases, options.bases.size());
  }
  auto state = std::make_shared<State>(std::move(market));
  state->options = options;
  const Market& m = state->market;

  auto gasPrice = DecimalRatio(options.gas.gasPriceGwei);
  if (!gasPrice) return Error::Wrap("gas price", gasPrice.error());
  const bool gasIsFree = gasPrice->numerator == 0;
  if (!options.gas.native.empty()) {
    auto native = m.FindToken(options.gas.native);
    if (!native) return Error::Wrap("native token", native.error());
    state->native = *native;
  } else if (auto weth = m.FindToken(std::string_view("WETH"))) {
    state->native = *weth;
  } else if (!gasIsFree) {
    return Error::Wrap("native token", weth.error());
  }

  std::map<std::size_t, Ratio> givenPrices;
  for (const auto& [name, text] : options.gas.nativePrice) {
    auto token = m.FindToken(name);
    if (!token) return Error::Wrap("native price", token.error());
    auto price = DecimalRatio(text);
    if (!price) return Error::Wrap(fmt::format("native price of {}", name), price.error());
    if (price->numerator == 0) return Errorf("native price of {}: must be above 0", name);
    givenPrices.insert_or_assign(*token, std::move(*price));
  }

  for (const std::string& name : options.bases) {
    auto token = m.FindToken(name);
    if (!token) return Error::Wrap("base", token.error());
    for (const BaseInfo& earlier : state->bases) {
      if (earlier.token == *token) return Errorf("base {} given twice", name);
    }
    state->bases.push_back(BaseInfo{*token, 0, 1});
  }

  state->adjacency.resize(m.Tokens().size());
  for (std::size_t pool = 0; pool < m.Pools().size(); ++pool) {
    state->IndexPool(pool);
  }

  for (BaseInfo& base : state->bases) {
    BaseNativePrice entry{base.token, std::nullopt, std::nullopt};
    if (const auto given = givenPrices.find(base.token); given != givenPrices.end()) {
      entry.price = given->second;
    } else if (state->native && base.token == *state->native) {
      entry.price = Ratio{1, 1};
    } else if (state->native) {
      std::optional<Spot> best;
      for (const Edge& e : state->adjacency[*state->native]) {
        if (e.to != base.token) continue;
        const MarketPool& pool = m.Pools()[e.pool];
        auto spot = SpotPrice(pool, e.in, e.out, m.Tokens()[*state->native].decimals,
                              m.Tokens()[base.token].decimals);
        if (!spot)
          return Error::Wrap(fmt::format("spot price of pool {}", pool.address.Hex()),
                             spot.error());
        if (!best || spot->nativeReserve > best->nativeReserve) {
          best = std::move(*spot);
          entry.pool = e.pool;
        }
      }
      if (best) entry.price = std::move(best->price);
    }
    if (!entry.price && !gasIsFree) {
      return Errorf(
          "no native price for base {}: give one, or a pool between it and the native token",
          m.Tokens()[base.token].address.Hex());
    }
    if (!gasIsFree) {
      // gwei · 10^9 wei, · price base per native, / 10^18 wei per native, · 10^decimals.
      const std::uint8_t decimals = m.Tokens()[base.token].decimals;
      base.gasNumerator = gasPrice->numerator * entry.price->numerator * platform::Pow10(decimals);
      base.gasDenominator = gasPrice->denominator * entry.price->denominator * platform::Pow10(9);
    }
    state->nativePrices.push_back(std::move(entry));
  }

  // The gas price as the risk rules read it: whole wei at 9 decimals, rounded up.
  BigInt wei = gasPrice->numerator * platform::Pow10(9);
  mpz_cdiv_q(wei.get_mpz_t(), wei.get_mpz_t(), gasPrice->denominator.get_mpz_t());
  state->calculator =
      math::NewArbitrageCalculator(std::make_shared<FixedGasPrice>(RiskAmount(wei, 9, "GWEI")));

  // Set before the walk, which reads the hop limit from it.
  state->options = std::move(options);
  for (std::size_t base = 0; base < state->bases.size(); ++base) {
    state->Enumerate(static_cast<std::uint8_t>(base), std::nullopt);
  }
  state->known.assign(state->cycles.size(), false);
  Scanner scanner;
  scanner.state_ = std::move(state);
  return scanner;
}

Result<std::vector<Opportunity>> Scanner::Scan() const {
  ScanStats stats;
  return Scan(stats);
}

Result<std::vector<Opportunity>> Scanner::Scan(ScanStats& stats) const {
  const State& s = *state_;
  const auto now = std::chrono::system_clock::now();
  const std::size_t cycleCount = s.cycles.size();
  const std::size_t chunks = (cycleCount + kChunk - 1) / kChunk;
  const std::size_t threads = std::max<std::size_t>(1, std::min(s.Threads(), chunks));

  std::atomic<std::size_t> nextChunk{0};
  std::vector<std::vector<Opportunity>> found(threads);
  // The failure of the lowest cycle is kept, so that the error does not depend on timing.
  std::mutex failureMutex;
  std::size_t failedCycles = 0;
  std::optional<std::pair<std::uint32_t, Error>> failure;
  const auto work = [&](std::size_t worker) {
    for (std::size_t chunk = nextChunk++; chunk < chunks; chunk = nextChunk++) {
      const std::size_t last = std::min(cycleCount, (chunk + 1) * kChunk);
      for (std::size_t c = chunk * kChunk; c < last; ++c) {
        auto result = s.Evaluate(s.market, static_cast<std::uint32_t>(c), now);
        if (!result) {
          const std::lock_guard lock(failureMutex);
          ++failedCycles;
          if (!failure || failure->first > c) {
            failure.emplace(static_cast<std::uint32_t>(c), result.error());
          }
          continue;
        }
        if (*result) found[worker].push_back(std::move(**result));
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t worker = 1; worker < threads; ++worker) pool.emplace_back(work, worker);
  work(0);
  for (std::thread& t : pool) t.join();
  stats.failedCycles = failedCycles;
  stats.firstFailure.reset();
  if (failure) stats.firstFailure = std::move(failure->second);

  std::vector<Opportunity> all;
  for (std::vector<Opportunity>& part : found) {
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  SortByRank(all);
  return all;
}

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
  Market previous = s.market;
  std::vector<double> previousRates;
  const std::size_t cyclesBefore = s.cycles.size();
  std::size_t poolIndex = 0;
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
      auto assessed = s.Assess(s.market, c, now);
      if (!assessed) return assessed.error();
      if (!*assessed) {
        before.push_back(nullptr);
        continue;
      }
      before.push_back(&assessedBefore.emplace_back(std::move((*assessed)->figures)));
    }
    const auto rates =
        s.logRates.begin() + static_cast<std::ptrdiff_t>(poolIndex * kMaxCoins * kMaxCoins);
    previousRates.assign(rates, rates + kMaxCoins * kMaxCoins);
    s.market = std::move(*next);
    s.RefreshRates(poolIndex);
  } else {
    poolIndex = s.market.Pools().size();
    s.market = std::move(*next);
    s.IndexPool(poolIndex);
    for (std::size_t base = 0; base < s.bases.size(); ++base) {
      s.Enumerate(static_cast<std::uint8_t>(base), static_cast<std::uint32_t>(poolIndex));
    }
    for (auto c = static_cast<std::uint32_t>(cyclesBefore); c < s.cycles.size(); ++c) {
      touched.push_back(c);
    }
    before.assign(touched.size(), nullptr);
  }

  // Only the opportunities that appeared or changed are traced and recorded; the rest are
  // kept as figures. Each touched cycle is weighed (its figures, and the record of an
  // opportunity that appeared or changed), then gathered in the cycles' order, so that the
  // answer and the error (the first in that order) do not depend on the threads. On the update
  // workers where the work is worth it; otherwise each cycle is gathered as soon as weighed.
  enum class Change : std::uint8_t { kNone, kAppeared, kChanged, kVanished };
  struct Weighed {
    std::optional<Error> error;  // of the assessment or of the report
    std::optional<LiveFigures> figures;
    Change change = Change::kNone;
    std::optional<Opportunity> opportunity;  // where it appeared or changed
  };
  const auto weigh = [&](std::size_t k, Weighed& w) {
    auto assessed = s.Assess(s.market, touched[k], now);
    if (!assessed) {
      w.error = assessed.error();
      return;
    }
    const LiveFigures* was = before[k];
    if (!*assessed) {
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
      return;
    }
    w.opportunity.emplace(std::move(*found));
  };
  UpdateResult changes;
  std::vector<std::optional<LiveFigures>> after;
  after.reserve(touched.size());
  // False, the scanner rolled back, on an error.
  const auto gather = [&](std::size_t k, Weighed& w) {
    if (w.error) {
      s.Rollback(std::move(previous), poolIndex, previousRates, cyclesBefore);
      return false;
    }
    after.push_back(std::move(w.figures));
    if (w.change == Change::kVanished) changes.vanished.push_back(s.CycleId(touched[k]));
    if (w.opportunity) {
      auto& list = w.change == Change::kChanged ? changes.changed : changes.appeared;
      list.push_back(std::move(*w.opportunity));
    }
    return true;
  };
  if (platform::WorkerPool* workers = s.UpdateWorkers(touched)) {
    std::vector<Weighed> weighed(touched.size());
    workers->Run(touched.size(), [&](std::size_t k) { weigh(k, weighed[k]); });
    for (std::size_t k = 0; k < touched.size(); ++k) {
      if (!gather(k, weighed[k])) return std::move(*weighed[k].error);
    }
  } else {
    for (std::size_t k = 0; k < touched.size(); ++k) {
      Weighed w;
      weigh(k, w);
      if (!gather(k, w)) return std::move(*w.error);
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
  if (!updateWorkers) updateWorkers = std::make_unique<platform::WorkerPool>(threads - 1);
  return updateWorkers.get();
}

// Undoes an update whose evaluation failed: the market, the pool's rates, and for a new pool
// its edges and cycles.
void Scanner::State::Rollback(Market previous, std::size_t pool,
                              const std::vector<double>& previousRates, std::size_t cycleCount) {
  const bool wasNew = pool == previous.Pools().size();
  market = std::move(previous);
  if (!wasNew) {
    std::copy(previousRates.begin(), previousRates.end(),
              logRates.begin() + static_cast<std::ptrdiff_t>(pool * kMaxCoins * kMaxCoins));
    return;
  }
  for (std::size_t c = cycles.size(); c-- > cycleCount;) {
    for (std::size_t k = 0; k < cycles[c].hops; ++k) cyclesOfPool[cycles[c].pools[k]].pop_back();
  }
  cycles.resize(cycleCount);
  for (const std::uint32_t token : poolTokens.back()) {
    auto& edges = adjacency[token];
    edges.erase(
        std::remove_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.pool == pool; }),
        edges.end());
  }
  poolTokens.pop_back();
  cyclesOfPool.pop_back();
  logRates.resize(logRates.size() - kMaxCoins * kMaxCoins);
}

const Market& Scanner::CurrentMarket() const noexcept {
  return state_->market;
}

CycleGas Scanner::GasOf(std::size_t base, std::span<const HopView> hops) const {
  return state_->Gas(state_->bases[base], hops);
}

std::optional<std::size_t> Scanner::NativeToken() const noexcept {
  return state_->native;
}

std::span<const BaseNativePrice> Scanner::NativePrices() const noexcept {
  return state_->nativePrices;
}

std::size_t Scanner::CycleCount() const noexcept {
  return state_->cycles.size();
}

}  // namespace arbmath::arbitrage
