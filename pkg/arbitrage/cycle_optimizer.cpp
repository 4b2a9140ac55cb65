#include "pkg/arbitrage/cycle_optimizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "pkg/pools/int256.hpp"

namespace arbmath::arbitrage {

namespace {

using platform::Error;
using platform::Errorf;
using platform::ToBigInt;
using platform::ToDecimalString;
using pools::ConcentratedPool;
using pools::ConstantProductPool;
using pools::StableSwapPool;

constexpr std::uint32_t kBpsDenominator = 10000;
constexpr std::uint32_t kPipsDenominator = 1000000;

// What one swap step of a pool model may lose to its floors, in units of the step's output;
// generous, since it only widens the neighbourhood the general search checks.
constexpr std::uint64_t kRoundingUnitsPerStep = 4;

bool ZeroForOne(const HopView& hop) noexcept {
  return hop.in == 0;
}

Error InPool(const HopView& hop, Error inner) {
  return Error::Wrap("pool " + hop.pool->address.Hex(), std::move(inner));
}

std::size_t CoinCount(const MarketPool& pool) noexcept {
  if (const auto* stable = std::get_if<StableSwapPool>(&pool.state)) return stable->Coins();
  return 2;
}

std::optional<Error> CheckHop(const HopView& hop) {
  if (hop.pool == nullptr) return Error("a hop must name a pool");
  const std::size_t coins = CoinCount(*hop.pool);
  if (hop.in == hop.out || hop.in >= coins || hop.out >= coins) {
    return InPool(hop, Errorf("hop token indices must differ and be below {} (in {}, out {})",
                              coins, hop.in, hop.out));
  }
  return std::nullopt;
}

Ratio Reduced(const BigInt& numerator, const BigInt& denominator) {
  mpq_class q(numerator, denominator);
  q.canonicalize();
  return Ratio{q.get_num(), q.get_den()};
}

Result<Ratio> RateOf(const ConstantProductPool& pool, const HopView& hop) {
  const pools::Rational r = pool.GetMarginalPrice(ZeroForOne(hop));
  return Reduced(ToBigInt(r.numerator), ToBigInt(r.denominator));
}

Result<Ratio> RateOf(const ConcentratedPool& pool, const HopView& hop) {
  const pools::Fraction price = pools::MarginalPrice(pool);
  const BigInt kept = platform::FromUint64(kPipsDenominator - pool.Fee());
  const BigInt whole = platform::FromUint64(kPipsDenominator);
  if (ZeroForOne(hop)) return Reduced(price.numerator * kept, price.denominator * whole);
  return Reduced(price.denominator * kept, price.numerator * whole);
}

Result<Ratio> RateOf(const StableSwapPool& pool, const HopView& hop) {
  auto rate = pool.GetMarginalPrice(hop.in, hop.out);
  if (!rate) return rate.error();
  return Ratio{std::move(rate->numerator), std::move(rate->denominator)};
}

// The double nearest to numerator / denominator (both non-negative, denominator positive).
double NearestDouble(const BigInt& numerator, const BigInt& denominator) {
  if (numerator == 0) return 0;
  // Scale so that the quotient has at least 64 bits, well beyond a double's 53.
  const long shift = 65 - (static_cast<long>(platform::BitLength(numerator)) -
                           static_cast<long>(platform::BitLength(denominator)));
  BigInt scaledNumerator = numerator;
  BigInt scaledDenominator = denominator;
  if (shift > 0) {
    scaledNumerator <<= static_cast<mp_bitcnt_t>(shift);
  } else {
    scaledDenominator <<= static_cast<mp_bitcnt_t>(-shift);
  }
  BigInt quotient;
  BigInt remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), scaledNumerator.get_mpz_t(),
              scaledDenominator.get_mpz_t());
  // A sticky low bit keeps a nonzero remainder from reading as an exact tie.
  if (remainder != 0) mpz_setbit(quotient.get_mpz_t(), 0);
  return std::ldexp(platform::ToDouble(quotient), static_cast<int>(-shift));
}

double NearestDouble(const Ratio& rate) {
  return NearestDouble(rate.numerator, rate.denominator);
}

Result<U256> AmountOut(const HopView& hop, const U256& amountIn) {
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    return cp->GetAmountOut(zeroForOne, amountIn);
  }
  if (const auto* cl = std::get_if<ConcentratedPool>(&state)) {
    const auto quote =
        pools::QuoteExactInput(*cl, zeroForOne, amountIn, pools::ExtremeSqrtPriceLimit(zeroForOne));
    if (!quote) return quote.error();
    return quote->amountOut;
  }
  return std::get<StableSwapPool>(state).GetDy(hop.in, hop.out, amountIn);
}

Result<U256> WrappedAmountOut(const HopView& hop, const U256& amountIn) {
  auto out = AmountOut(hop, amountIn);
  if (!out) return InPool(hop, out.error());
  return out;
}

// Whether the concentrated pool's price already sits at the limit its direction can reach.
bool AtPriceLimit(const ConcentratedPool& pool, bool zeroForOne) noexcept {
  const U256 limit = pools::ExtremeSqrtPriceLimit(zeroForOne);
  return zeroForOne ? pool.SqrtPriceX96() <= limit : pool.SqrtPriceX96() >= limit;
}

Result<U256> MaxAmountIn(const HopView& hop) {
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    return cp->GetMaxAmountIn(zeroForOne);
  }
  if (const auto* cl = std::get_if<ConcentratedPool>(&state)) {
    if (AtPriceLimit(*cl, zeroForOne)) return U256{};
    const auto quote = pools::MaxInput(*cl, zeroForOne, pools::ExtremeSqrtPriceLimit(zeroForOne));
    if (!quote) return quote.error();
    return quote->amountIn;
  }
  return std::get<StableSwapPool>(state).GetMaxAmountIn(hop.in, hop.out);
}

// The most the hop can pay out: a cycle earns only on inputs below its last hop's.
Result<U256> MaxAmountOut(const HopView& hop) {
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    return (zeroForOne ? cp->Reserve1() : cp->Reserve0()) - 1;
  }
  if (const auto* cl = std::get_if<ConcentratedPool>(&state)) {
    if (AtPriceLimit(*cl, zeroForOne)) return U256{};
    const auto quote = pools::MaxInput(*cl, zeroForOne, pools::ExtremeSqrtPriceLimit(zeroForOne));
    if (!quote) return quote.error();
    return quote->amountOut;
  }
  return std::get<StableSwapPool>(state).Balances()[hop.out];
}

// The least input at or below `reaching` whose output covers `amountOut`, given that
// `reaching` covers it: gallop down to an input that falls short, then bisect.
U256 LeastCovering(const HopView& hop, const U256& amountOut, U256 reaching) {
  const auto covers = [&](const U256& amountIn) {
    if (amountIn.IsZero()) return false;
    const auto out = AmountOut(hop, amountIn);
    return out && *out >= amountOut;
  };
  U256 hi = reaching;
  U256 lo = hi;
  for (U256 step = 1;; step = step << 1) {
    lo = hi > step ? hi - step : U256{};
    if (!covers(lo)) break;
    hi = lo;
  }
  while (hi - lo > 1) {
    const U256 mid = lo + ((hi - lo) >> 1);
    if (covers(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

Error NoInputPays(const U256& amountOut) {
  return Errorf("no input pays {}", ToDecimalString(amountOut));
}

Result<U256> LeastAmountIn(const HopView& hop, const U256& amountOut) {
  if (amountOut.IsZero()) return U256{};
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    const U256& reserveIn = zeroForOne ? cp->Reserve0() : cp->Reserve1();
    const U256& reserveOut = zeroForOne ? cp->Reserve1() : cp->Reserve0();
    if (amountOut >= reserveOut) return cp->GetAmountIn(zeroForOne, amountOut);
    // out(x) >= y exactly when x·g·(rOut − y) >= y·rIn·10000; reserves below 2^112 keep both
    // products within 256 bits.
    const U256 kept = kBpsDenominator - cp->FeeBps();
    const auto least = platform::MulDivRoundingUp(amountOut, reserveIn * kBpsDenominator,
                                                  (reserveOut - amountOut) * kept);
    if (!least || *least > cp->GetMaxAmountIn(zeroForOne)) return NoInputPays(amountOut);
    return *least;
  }
  if (const auto* cl = std::get_if<ConcentratedPool>(&state)) {
    const U256 limit = pools::ExtremeSqrtPriceLimit(zeroForOne);
    const auto quote = pools::QuoteExactOutput(*cl, zeroForOne, amountOut, limit);
    if (!quote) return quote.error();
    if (quote->amountOut < amountOut) return NoInputPays(amountOut);
    const auto paid = AmountOut(hop, quote->amountIn);
    if (!paid) return paid.error();
    // An exact-output quote rounds its input up, so that input covers the output; a smaller
    // one may too.
    if (*paid < amountOut) return NoInputPays(amountOut);
    return LeastCovering(hop, amountOut, quote->amountIn);
  }
  return std::get<StableSwapPool>(state).GetDx(hop.in, hop.out, amountOut);
}

Result<Ratio> MarginalRate(const HopView& hop) {
  return std::visit([&](const auto& pool) { return RateOf(pool, hop); }, hop.pool->state);
}

// One swap through a hop with what the trace reports of it.
struct HopOutcome {
  U256 amountOut;
  U256 fee;
  std::uint8_t feeToken = 0;
  Ratio after;
};

Result<HopOutcome> SwapThrough(const ConstantProductPool& pool, const HopView& hop,
                               const U256& amountIn) {
  const auto out = pool.GetAmountOut(ZeroForOne(hop), amountIn);
  if (!out) return out.error();
  const auto after = pool.AfterSwap(ZeroForOne(hop), amountIn);
  if (!after) return after.error();
  auto rate = RateOf(*after, hop);
  // The share of the input the pair leaves out of its pricing, rounded down; the input fits
  // 112 bits here, so the product cannot wrap.
  const U256 fee = amountIn * pool.FeeBps() / kBpsDenominator;
  return HopOutcome{*out, fee, 0, std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const ConcentratedPool& pool, const HopView& hop,
                               const U256& amountIn) {
  if (!pools::FitsInt256(amountIn)) return Error("amount must be positive and below 2^255");
  const bool zeroForOne = ZeroForOne(hop);
  const auto swap = pools::Swap(pool, zeroForOne, pools::Int256::FromMagnitude(amountIn, false),
                                pools::ExtremeSqrtPriceLimit(zeroForOne));
  if (!swap) return swap.error();
  const U256 out = (zeroForOne ? swap->amount1 : swap->amount0).Magnitude();
  auto rate = RateOf(swap->after, hop);
  return HopOutcome{out, swap->feeAmount, 0, std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const StableSwapPool& pool, const HopView& hop,
                               const U256& amountIn) {
  const auto out = pool.GetDy(hop.in, hop.out, amountIn);
  if (!out) return out.error();
  // The fee is withheld from the output: the output at no fee less the output.
  const auto feeless =
      StableSwapPool::Make(pool.Balances(), pool.Rates(), pool.Amp(), U256{}, pool.Variant());
  if (!feeless) return feeless.error();
  const auto gross = feeless->GetDy(hop.in, hop.out, amountIn);
  if (!gross) return gross.error();
  // The balances after the swap keep the whole fee (any admin share counted in the pool).
  std::array<U256, pools::kMaxStableSwapCoins> balances{};
  std::copy(pool.Balances().begin(), pool.Balances().end(), balances.begin());
  const auto paidIn = platform::CheckedAdd(balances[hop.in], amountIn);
  if (!paidIn) return Errorf("balance of coin {} overflows after the swap", hop.in);
  balances[hop.in] = *paidIn;
  balances[hop.out] = balances[hop.out] - *out;  // GetDy pays less than the balance
  const auto after = StableSwapPool::Make({balances.data(), pool.Coins()}, pool.Rates(), pool.Amp(),
                                          pool.Fee(), pool.Variant());
  if (!after) return after.error();
  auto rate = RateOf(*after, hop);
  if (!rate) return rate.error();
  return HopOutcome{*out, *gross - *out, 1, std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const HopView& hop, const U256& amountIn) {
  auto outcome = std::visit([&](const auto& pool) { return SwapThrough(pool, hop, amountIn); },
                            hop.pool->state);
  if (!outcome) return InPool(hop, outcome.error());
  return outcome;
}

// The output of the whole cycle; a hop that receives nothing passes nothing on.
Result<U256> CycleOut(std::span<const HopView> hops, U256 amount) {
  for (const HopView& hop : hops) {
    if (amount.IsZero()) return amount;
    const auto out = WrappedAmountOut(hop, amount);
    if (!out) return out.error();
    amount = *out;
  }
  return amount;
}

// The least input whose cycle output reaches `amountOut`: each hop is non-decreasing, so the
// least inputs compose backwards. nullopt when no input reaches it.
std::optional<U256> CycleLeastIn(std::span<const HopView> hops, U256 amountOut) {
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto in = LeastAmountIn(*hop, amountOut);
    if (!in) return std::nullopt;
    amountOut = *in;
  }
  return amountOut;
}

// The largest cycle input under which every hop receives at most what it takes.
Result<U256> CycleMaxIn(std::span<const HopView> hops) {
  auto cap = MaxAmountIn(hops.front());
  if (!cap) return InPool(hops.front(), cap.error());
  for (std::size_t k = 1; k < hops.size(); ++k) {
    const auto hopCap = MaxAmountIn(hops[k]);
    if (!hopCap) return InPool(hops[k], hopCap.error());
    if (*hopCap == U256::Max()) continue;
    const auto over = CycleLeastIn(hops.first(k), *hopCap + 1);
    if (over) *cap = std::min(*cap, *over - 1);
  }
  return cap;
}

// The best input a search found, and whether it closed its neighbourhood.
struct Best {
  bool found = false;
  U256 amountIn;
  U256 amountOut;
  bool complete = true;

  [[nodiscard]] U256 Profit() const noexcept { return found ? amountOut - amountIn : U256{}; }
};

// Visits the inputs that start an output step of the cycle (only those can earn the maximal
// profit: within a step the output is flat and the input grows) in order of distance from
// `anchor`, the lower first on a tie, keeping the first with the highest profit. Each
// direction ends when `closes(downward, amountIn, amountOut, bestProfit)` says that no input
// beyond can earn more than the best so far, or past the reachable inputs [1, maxIn].
template <class Closes>
Result<Best> WalkSteps(std::span<const HopView> hops, const U256& anchor, const U256& maxIn,
                       std::uint32_t budget, std::uint32_t evaluations, const Closes& closes) {
  const auto atAnchor = CycleOut(hops, anchor);
  if (!atAnchor) return atAnchor.error();
  const auto nextUp = [&](const U256& amountOut) -> std::optional<U256> {
    if (amountOut == U256::Max()) return std::nullopt;
    const auto in = CycleLeastIn(hops, amountOut + 1);
    if (!in || *in > maxIn) return std::nullopt;
    return in;
  };
  std::optional<U256> down;
  if (!atAnchor->IsZero()) down = CycleLeastIn(hops, *atAnchor);
  std::optional<U256> up = nextUp(*atAnchor);

  Best best;
  while (down || up) {
    if (evaluations >= budget) {
      best.complete = false;
      break;
    }
    ++evaluations;
    const bool downward = down && (!up || anchor - *down <= *up - anchor);
    const U256 amountIn = downward ? *down : *up;
    const auto amountOut = CycleOut(hops, amountIn);
    if (!amountOut) return amountOut.error();
    if (*amountOut > amountIn && (!best.found || *amountOut - amountIn > best.Profit())) {
      best.found = true;
      best.amountIn = amountIn;
      best.amountOut = *amountOut;
    }
    const bool closed = closes(downward, amountIn, *amountOut, best.Profit());
    if (downward) {
      down.reset();
      if (closed || amountIn <= 1) continue;
      const auto below = CycleOut(hops, amountIn - 1);
      if (!below) return below.error();
      if (!below->IsZero()) down = CycleLeastIn(hops, *below);
    } else {
      up = closed ? std::nullopt : nextUp(*amountOut);
    }
  }
  return best;
}

U256 ClampToU256(const BigInt& x, const U256& lo, const U256& hi) {
  if (x <= ToBigInt(lo)) return lo;
  if (x >= ToBigInt(hi)) return hi;
  return *platform::U256FromBigInt(x);
}

// Constant-product hops compose to l(x) = K·x / (M + N·x) before the floors; its real profit
// l(x) − x is concave with its peak at (√(K·M) − M) / N and bounds the integer profit from
// above, which tells the walk exactly when to stop.
Result<Best> SearchConstantProduct(std::span<const HopView> hops, const OptimizeLimits& limits) {
  BigInt k = 1;
  BigInt m = 1;
  BigInt n = 0;
  for (const HopView& hop : hops) {
    const auto& pool = std::get<ConstantProductPool>(hop.pool->state);
    const BigInt reserveIn = ToBigInt(ZeroForOne(hop) ? pool.Reserve0() : pool.Reserve1());
    const BigInt reserveOut = ToBigInt(ZeroForOne(hop) ? pool.Reserve1() : pool.Reserve0());
    const BigInt kept = platform::FromUint64(kBpsDenominator - pool.FeeBps());
    const BigInt scaledIn = reserveIn * kBpsDenominator;
    n = scaledIn * n + kept * k;
    k = kept * reserveOut * k;
    m = scaledIn * m;
  }
  if (k <= m) return Best{};
  const auto maxIn = CycleMaxIn(hops);
  if (!maxIn) return maxIn.error();
  if (maxIn->IsZero()) return Best{};
  const BigInt peak = (BigInt(sqrt(BigInt(k * m))) - m) / n;
  const U256 anchor = ClampToU256(peak, 1, *maxIn);
  // The peak lies below anchor + 2, so from there upward the real profit only falls.
  const auto closes = [&](bool downward, const U256& amountIn, const U256&,
                          const U256& bestProfit) {
    if (!downward && amountIn - anchor < 2) return false;
    const BigInt x = ToBigInt(amountIn);
    return (ToBigInt(bestProfit) + 1 + x) * (m + n * x) > k * x;
  };
  return WalkSteps(hops, anchor, *maxIn, limits.maxEvaluations, 0, closes);
}

// The product of the hops' marginal rates after the cycle swaps `amountIn`: the slope of the
// cycle's output there, fee included.
Result<bool> RateAfterAboveOne(std::span<const HopView> hops, U256 amount) {
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    Ratio rate;
    if (amount.IsZero()) {
      auto before = MarginalRate(hop);
      if (!before) return InPool(hop, before.error());
      rate = std::move(*before);
    } else {
      auto outcome = SwapThrough(hop, amount);
      if (!outcome) return outcome.error();
      amount = outcome->amountOut;
      rate = std::move(outcome->after);
    }
    numerator *= rate.numerator;
    denominator *= rate.denominator;
  }
  return numerator > denominator;
}

// What the floors of the whole cycle may cost, in base units: each hop's rounding carried
// through the marginal rates of the hops after it (at zero input, their steepest).
Result<U256> RoundingBound(std::span<const HopView> hops) {
  double bound = 1;
  double carried = 1;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::uint64_t steps = 1;
    if (const auto* cl = std::get_if<ConcentratedPool>(&hop->pool->state)) {
      steps += cl->Ticks().size();
    }
    bound += static_cast<double>(steps * kRoundingUnitsPerStep) * carried;
    const auto rate = MarginalRate(*hop);
    if (!rate) return InPool(*hop, rate.error());
    carried *= std::max(1.0, NearestDouble(*rate));
  }
  // A bound this large only means the walk runs to its budget.
  constexpr double kLargest = 0x1p62;
  return U256(static_cast<std::uint64_t>(std::ceil(std::min(bound, kLargest))));
}

// Other families: bisect for the last input at which the cycle's marginal rate still exceeds
// 1 (where the real profit peaks), then walk the output steps around it. The profit is
// concave before the floors, and the floors cost at most the rounding bound, so a direction
// ends once an input's profit plus that bound cannot beat the best.
Result<Best> SearchGeneral(std::span<const HopView> hops, const OptimizeLimits& limits) {
  const auto canPay = CycleCanPay(hops);
  if (!canPay) return canPay.error();
  if (!*canPay) return Best{};
  auto maxIn = CycleMaxIn(hops);
  if (!maxIn) return maxIn.error();
  const auto maxOut = MaxAmountOut(hops.back());
  if (!maxOut) return InPool(hops.back(), maxOut.error());
  // Bisecting beyond the last hop's payout would only evaluate inputs that lose.
  *maxIn = std::min(*maxIn, *maxOut);
  if (maxIn->IsZero()) return Best{};
  const auto slack = RoundingBound(hops);
  if (!slack) return slack.error();

  std::uint32_t evaluations = 0;
  U256 lo;  // the rate exceeds 1 at lo
  U256 hi = *maxIn;
  const auto aboveAtMax = RateAfterAboveOne(hops, hi);
  if (!aboveAtMax) return aboveAtMax.error();
  ++evaluations;
  if (*aboveAtMax) lo = hi;
  while (hi - lo > 1 && evaluations < limits.maxEvaluations) {
    const U256 mid = lo + ((hi - lo) >> 1);
    const auto above = RateAfterAboveOne(hops, mid);
    if (!above) return above.error();
    ++evaluations;
    if (*above) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const U256 anchor = std::max(lo, U256(1));
  const auto closes = [&](bool, const U256& amountIn, const U256& amountOut,
                          const U256& bestProfit) {
    const auto reach = platform::CheckedAdd(amountOut, *slack);
    const auto bar = platform::CheckedAdd(amountIn, bestProfit);
    return reach && bar && *reach <= *bar;
  };
  auto best = WalkSteps(hops, anchor, *maxIn, limits.maxEvaluations, evaluations, closes);
  if (best && hi - lo > 1) best->complete = false;
  return best;
}

}  // namespace

Result<U256> HopAmountOut(const HopView& hop, const U256& amountIn) {
  if (auto e = CheckHop(hop)) return *e;
  return WrappedAmountOut(hop, amountIn);
}

Result<U256> HopAmountIn(const HopView& hop, const U256& amountOut) {
  if (auto e = CheckHop(hop)) return *e;
  auto in = LeastAmountIn(hop, amountOut);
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
  auto rate = MarginalRate(hop);
  if (!rate) return InPool(hop, rate.error());
  return rate;
}

Result<bool> CycleCanPay(std::span<const HopView> hops) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    const auto rate = HopMarginalPrice(hop);
    if (!rate) return rate.error();
    numerator *= rate->numerator;
    denominator *= rate->denominator;
  }
  return numerator > denominator;
}

BigInt CycleResult::GrossProfit() const {
  return ToBigInt(amountOut) - ToBigInt(amountIn);
}

Result<CycleResult> EvaluateCycle(std::span<const HopView> hops, const U256& amountIn) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  CycleResult result;
  result.amountIn = amountIn;
  result.searchComplete = false;
  result.hops.reserve(hops.size());
  U256 amount = amountIn;
  for (const HopView& hop : hops) {
    const auto before = HopMarginalPrice(hop);
    if (!before) return before.error();
    HopTrace trace;
    trace.amountIn = amount;
    trace.priceBefore = NearestDouble(*before);
    trace.priceAfter = trace.priceBefore;
    trace.feeToken = std::get_if<StableSwapPool>(&hop.pool->state) != nullptr ? 1 : 0;
    if (!amount.IsZero()) {
      auto outcome = SwapThrough(hop, amount);
      if (!outcome) return outcome.error();
      trace.amountOut = outcome->amountOut;
      trace.fee = outcome->fee;
      trace.feeToken = outcome->feeToken;
      trace.priceAfter = NearestDouble(outcome->after);
    }
    amount = trace.amountOut;
    result.hops.push_back(std::move(trace));
  }
  result.amountOut = amount;
  return result;
}

Result<std::optional<CycleResult>> OptimizeCycle(std::span<const HopView> hops,
                                                 OptimizeLimits limits) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
  for (const HopView& hop : hops) {
    if (auto e = CheckHop(hop)) return *e;
  }
  const bool constantProduct = std::all_of(hops.begin(), hops.end(), [](const HopView& hop) {
    return hop.pool->Family() == PoolFamily::kConstantProduct;
  });
  const auto best =
      constantProduct ? SearchConstantProduct(hops, limits) : SearchGeneral(hops, limits);
  if (!best) return best.error();
  if (!best->found) return std::optional<CycleResult>{};
  auto result = EvaluateCycle(hops, best->amountIn);
  if (!result) return result.error();
  result->searchComplete = best->complete;
  return std::optional<CycleResult>(std::move(*result));
}

}  // namespace arbmath::arbitrage
