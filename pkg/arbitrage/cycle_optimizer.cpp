#include "pkg/arbitrage/cycle_optimizer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/arbitrage/pair_lattice.hpp"
#include "pkg/pools/int256.hpp"

namespace arbmath::arbitrage {

namespace {

using platform::Error;
using platform::Errorf;
using platform::ToBigInt;
using platform::ToDecimalString;
using platform::U128;
using platform::U128Pair;
using pools::ConcentratedPool;
using pools::ConstantProductPool;
using pools::StableSwapPool;
using pools::constant_product::DirectedPair;
using pools::constant_product::QuotientAt;

constexpr std::uint32_t kBpsDenominator = 10000;
constexpr std::uint32_t kPipsDenominator = 1000000;

// How far from its guess a flat step's start is sought before the inverses are cheaper.
constexpr std::uint64_t kFarGuess = 64;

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

Ratio Reduced(const Ratio& rate) {
  mpq_class q(rate.numerator, rate.denominator);
  q.canonicalize();
  return Ratio{q.get_num(), q.get_den()};
}

// The marginal rates below are exact but not in lowest terms: the searches only compare and
// round them, and only HopMarginalPrice, which reports one, pays for the reduction.
Result<Ratio> RateOf(const ConstantProductPool& pool, const HopView& hop) {
  const pools::Rational r = pool.GetMarginalPrice(ZeroForOne(hop));
  return Ratio{ToBigInt(r.numerator), ToBigInt(r.denominator)};
}

Result<Ratio> RateOf(const ConcentratedPool& pool, const HopView& hop) {
  const pools::Fraction price = pools::MarginalPrice(pool);
  const BigInt kept = platform::FromUint64(kPipsDenominator - pool.Fee());
  const BigInt whole = platform::FromUint64(kPipsDenominator);
  if (ZeroForOne(hop)) return Ratio{price.numerator * kept, price.denominator * whole};
  return Ratio{price.denominator * kept, price.numerator * whole};
}

Result<Ratio> RateOf(const StableSwapPool& pool, const HopView& hop) {
  auto rate = pool.GetMarginalPriceUnreduced(hop.in, hop.out);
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

// The count of x's significant bits.
int BitWidth(U128 x) noexcept {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? 64 + static_cast<int>(std::bit_width(high))
                   : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(x)));
}

// The nearest double for a pair's marginal rate, whose terms are below 2^126: the quotient
// scaled to 63 or 64 bits is one two-digit division.
double NearestDouble(U128 numerator, U128 denominator) noexcept {
  const int shift = 63 - (BitWidth(numerator) - BitWidth(denominator));
  platform::DivMod128Result division{};
  if (shift >= 0) {
    // numerator·2^shift, below 2^64·denominator: the high half stays below the divisor.
    const auto up = static_cast<unsigned>(shift);
    const U128Pair scaled = up >= 128 ? U128Pair{numerator << (up - 128), 0}
                            : up == 0 ? U128Pair{0, numerator}
                                      : U128Pair{numerator >> (128 - up), numerator << up};
    division = platform::DivMod128(scaled, denominator);
  } else {
    // The shifted denominator has the numerator's width less 63 bits: it cannot wrap.
    division = platform::DivMod128({0, numerator}, denominator << static_cast<unsigned>(-shift));
  }
  // The quotient has 63 or 64 bits; a sticky low bit as above.
  auto quotient = static_cast<std::uint64_t>(division.quotient);
  if (division.remainder != 0) quotient |= 1;
  // 2^-shift is a normal double for every shift here (-62 to 189), and the scaled value stays
  // above 2^-128, a normal double too: the scaling is exact, and the one rounding is the
  // conversion's, as with ldexp.
  const auto scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 - shift) << 52);
  return static_cast<double>(quotient) * scale;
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

// The swap of all a concentrated pool takes in the hop's direction: none (input and output 0)
// when its price already sits at the limit that direction can reach.
Result<pools::Quote> ExtremeSwap(const ConcentratedPool& pool, bool zeroForOne) {
  const U256 limit = pools::ExtremeSqrtPriceLimit(zeroForOne);
  if (zeroForOne ? pool.SqrtPriceX96() <= limit : pool.SqrtPriceX96() >= limit) {
    return pools::Quote{};
  }
  return pool.ExtremeMaxInput(zeroForOne);
}

Result<U256> MaxAmountIn(const HopView& hop) {
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    return cp->GetMaxAmountIn(zeroForOne);
  }
  if (const auto* cl = std::get_if<ConcentratedPool>(&state)) {
    const auto swap = ExtremeSwap(*cl, zeroForOne);
    if (!swap) return swap.error();
    return swap->amountIn;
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
    const auto swap = ExtremeSwap(*cl, zeroForOne);
    if (!swap) return swap.error();
    return swap->amountOut;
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
  return platform::Bisect(lo, hi, covers);
}

Error NoInputPays(const U256& amountOut) {
  return Errorf("no input pays {}", ToDecimalString(amountOut));
}

// The least input paying `amountOut` (above 0) from a pair, or nullopt when none does.
std::optional<U256> ConstantProductLeastIn(const ConstantProductPool& pool, bool zeroForOne,
                                           const U256& amountOut) {
  // An output beyond 128 bits exceeds every reserve.
  if (!platform::FitsU128(amountOut)) return std::nullopt;
  const auto least = pool.Directed(zeroForOne).LeastAmountIn(platform::ToU128(amountOut));
  if (!least) return std::nullopt;
  return platform::FromU128(*least);
}

Result<U256> LeastAmountIn(const HopView& hop, const U256& amountOut) {
  if (amountOut.IsZero()) return U256{};
  const MarketPool::State& state = hop.pool->state;
  const bool zeroForOne = ZeroForOne(hop);
  if (const auto* cp = std::get_if<ConstantProductPool>(&state)) {
    const U256& reserveOut = zeroForOne ? cp->Reserve1() : cp->Reserve0();
    if (amountOut >= reserveOut) return cp->GetAmountIn(zeroForOne, amountOut);
    const auto least = ConstantProductLeastIn(*cp, zeroForOne, amountOut);
    if (!least) return NoInputPays(amountOut);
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

// One swap through a hop with what the trace reports of it. The fee is left at 0 unless asked
// for: a stable-swap pool's costs a second quote, and the searches need only the rate after.
struct HopOutcome {
  U256 amountOut;
  U256 fee;
  Ratio after;
};

// The share of the input the pair leaves out of its pricing, rounded down. For an input the
// pair takes (below 2^112) the product fits 128 bits.
U256 PairFee(const ConstantProductPool& pool, const U256& amountIn) {
  const U128 product = platform::ToU128(amountIn) * pool.FeeBps();
  return platform::FromU128(platform::DivMod128({0, product}, kBpsDenominator).quotient);
}

Result<HopOutcome> SwapThrough(const ConstantProductPool& pool, const HopView& hop,
                               const U256& amountIn, bool /*withFee*/) {
  const auto out = pool.GetAmountOut(ZeroForOne(hop), amountIn);
  if (!out) return out.error();
  const auto after = pool.AfterSwap(ZeroForOne(hop), amountIn);
  if (!after) return after.error();
  auto rate = RateOf(*after, hop);
  return HopOutcome{*out, PairFee(pool, amountIn), std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const ConcentratedPool& pool, const HopView& hop,
                               const U256& amountIn, bool /*withFee*/) {
  if (!pools::FitsInt256(amountIn)) return Error("amount must be positive and below 2^255");
  const bool zeroForOne = ZeroForOne(hop);
  const auto swap = pools::Swap(pool, zeroForOne, pools::Int256::FromMagnitude(amountIn, false),
                                pools::ExtremeSqrtPriceLimit(zeroForOne));
  if (!swap) return swap.error();
  const U256 out = (zeroForOne ? swap->amount1 : swap->amount0).Magnitude();
  auto rate = RateOf(swap->after, hop);
  return HopOutcome{out, swap->feeAmount, std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const StableSwapPool& pool, const HopView& hop, const U256& amountIn,
                               bool withFee) {
  const auto out = pool.GetDy(hop.in, hop.out, amountIn);
  if (!out) return out.error();
  U256 fee;
  if (withFee) {
    // The fee is withheld from the output: the output at no fee less the output.
    const auto feeless =
        StableSwapPool::Make(pool.Balances(), pool.Rates(), pool.Amp(), U256{}, pool.Variant());
    if (!feeless) return feeless.error();
    const auto gross = feeless->GetDy(hop.in, hop.out, amountIn);
    if (!gross) return gross.error();
    fee = *gross - *out;
  }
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
  return HopOutcome{*out, fee, std::move(*rate)};
}

Result<HopOutcome> SwapThrough(const HopView& hop, const U256& amountIn, bool withFee) {
  auto outcome = std::visit(
      [&](const auto& pool) { return SwapThrough(pool, hop, amountIn, withFee); }, hop.pool->state);
  if (!outcome) return InPool(hop, outcome.error());
  return outcome;
}

// A pair's hop, traced in its 128-bit terms: the quote checks the input, and every amount it
// accepts keeps the reserves below 2^112.
Result<HopTrace> TracePair(const ConstantProductPool& pool, const HopView& hop,
                           const U256& amountIn) {
  const bool zeroForOne = ZeroForOne(hop);
  const auto pair = pool.Directed(zeroForOne);
  HopTrace trace;
  trace.amountIn = amountIn;
  trace.priceBefore = NearestDouble(pair.Kept() * pair.ReserveOut(), pair.ScaledIn());
  trace.priceAfter = trace.priceBefore;
  if (amountIn.IsZero()) return trace;
  const auto out = pool.GetAmountOut(zeroForOne, amountIn);
  if (!out) return InPool(hop, out.error());
  trace.amountOut = *out;
  trace.fee = PairFee(pool, amountIn);
  const U128 reserveOutAfter = pair.ReserveOut() - platform::ToU128(*out);
  const U128 scaledInAfter = pair.ScaledIn() + platform::ToU128(amountIn) * kBpsDenominator;
  trace.priceAfter = NearestDouble(pair.Kept() * reserveOutAfter, scaledInAfter);
  return trace;
}

// One hop of a trace; a hop that receives nothing swaps nothing.
Result<HopTrace> TraceHop(const HopView& hop, const U256& amountIn) {
  if (const auto* cp = std::get_if<ConstantProductPool>(&hop.pool->state)) {
    return TracePair(*cp, hop, amountIn);
  }
  const auto before = MarginalRate(hop);
  if (!before) return InPool(hop, before.error());
  HopTrace trace;
  trace.amountIn = amountIn;
  trace.priceBefore = NearestDouble(*before);
  trace.priceAfter = trace.priceBefore;
  trace.feeToken = std::holds_alternative<StableSwapPool>(hop.pool->state) ? 1 : 0;
  if (amountIn.IsZero()) return trace;
  auto outcome = SwapThrough(hop, amountIn, true);
  if (!outcome) return outcome.error();
  trace.amountOut = outcome->amountOut;
  trace.fee = outcome->fee;
  trace.priceAfter = NearestDouble(outcome->after);
  return trace;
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
  for (std::size_t k = hops.size(); k-- > 0;) {
    const HopView& hop = hops[k];
    if (amountOut.IsZero()) return amountOut;
    // Pairs answer without building the error that the other models report.
    if (const auto* cp = std::get_if<ConstantProductPool>(&hop.pool->state)) {
      const auto in = ConstantProductLeastIn(*cp, ZeroForOne(hop), amountOut);
      if (!in) return std::nullopt;
      amountOut = *in;
      continue;
    }
    const auto in = LeastAmountIn(hop, amountOut);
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

// A cycle as the walk below weighs it: the output of an input and the least input of an
// output, nullopt where a pool model refuses.
class ModelCycle {
 public:
  using Amount = U256;

  explicit ModelCycle(std::span<const HopView> hops) noexcept : hops_(hops) {}

  [[nodiscard]] std::optional<U256> Out(const U256& amountIn) const {
    const auto out = CycleOut(hops_, amountIn);
    if (!out) return std::nullopt;
    return *out;
  }

  [[nodiscard]] std::optional<U256> LeastIn(const U256& amountOut) const {
    return CycleLeastIn(hops_, amountOut);
  }

 private:
  std::span<const HopView> hops_;
};

// The longest cycle of pairs that the walk weighs in 128-bit registers.
constexpr std::size_t kMaxPairCycleHops = 4;

// The same for a cycle of at most MaxHops pairs, in 128-bit registers (a pair's amounts stay
// below 2^112) and without the models' checks: the walk weighs only inputs up to MaxIn(), and
// each pair's input is checked against its own maximum here, where the checked quote could
// fail. Sized to the cycle where it is known, so that no unused pair is initialised.
template <std::size_t MaxHops>
class PairCycle {
 public:
  using Amount = U128;

  explicit PairCycle(std::span<const HopView> hops) noexcept : size_(hops.size()) {
    for (std::size_t k = 0; k < size_; ++k) {
      pairs_[k] = std::get<ConstantProductPool>(hops[k].pool->state).Directed(ZeroForOne(hops[k]));
    }
  }

  [[nodiscard]] std::optional<U128> Out(U128 amount) const noexcept {
    for (std::size_t k = 0; k < size_; ++k) {
      if (amount == 0) return amount;
      if (amount > pairs_[k].MaxIn()) return std::nullopt;
      amount = pairs_[k].AmountOut(amount);
    }
    return amount;
  }

  [[nodiscard]] std::optional<U128> LeastIn(U128 amountOut) const noexcept {
    return LeastIn(amountOut, size_);
  }

  [[nodiscard]] const DirectedPair& Pair(std::size_t k) const noexcept { return pairs_[k]; }
  [[nodiscard]] std::span<const DirectedPair> Pairs() const noexcept {
    return {pairs_.data(), size_};
  }

  // CycleMaxIn of the pairs. A pair that cannot pay more than the next one takes, as is usual,
  // bounds nothing: a pair pays out less than its reserve, so where that reserve is within
  // what the next pair takes, no inverse is needed to tell.
  [[nodiscard]] U128 MaxIn() const noexcept {
    U128 cap = pairs_[0].MaxIn();
    for (std::size_t k = 1; k < size_; ++k) {
      if (pairs_[k - 1].ReserveOut() <= pairs_[k].MaxIn()) continue;
      const auto over = LeastIn(pairs_[k].MaxIn() + 1, k);
      if (over) cap = std::min(cap, *over - 1);
    }
    return cap;
  }

 private:
  // The least input of the first `hops` pairs that pays `amountOut`. Out of line: the walks
  // call it on their rarer paths, and inlined into them it slowed their common ones.
  [[nodiscard, gnu::noinline]] std::optional<U128> LeastIn(U128 amountOut,
                                                           std::size_t hops) const noexcept {
    for (std::size_t k = hops; k-- > 0;) {
      if (amountOut == 0) return amountOut;
      const auto in = pairs_[k].LeastAmountIn(amountOut);
      if (!in) return std::nullopt;
      amountOut = *in;
    }
    return amountOut;
  }

  std::array<pools::constant_product::DirectedPair, MaxHops> pairs_{};
  std::size_t size_;
};

// The best input a search found, and whether it closed its neighbourhood.
struct Best {
  bool found = false;
  U256 amountIn;
  U256 amountOut;
  bool complete = true;
};

// Where a walk was cut: the nearest inputs it left unweighed below and above its anchor,
// nullopt where that side had closed.
struct Frontier {
  std::optional<U256> down;
  std::optional<U256> up;
};

// A walk's amounts in its cycle's own width.
template <class Amount>
Amount Narrow(const U256& x) noexcept {
  if constexpr (std::is_same_v<Amount, U256>) {
    return x;
  } else {
    return platform::ToU128(x);
  }
}

U256 Widen(const U256& x) noexcept {
  return x;
}

U256 Widen(U128 x) noexcept {
  return platform::FromU128(x);
}

// Visits the inputs that start an output step of the cycle (only those can earn the maximal
// profit: within a step the output is flat and the input grows) in order of distance from
// `anchor`, the lower first on a tie, keeping the first with the highest profit. Each
// direction ends when `closes(downward, amountIn, amountOut, bestProfit)` says that no input
// beyond can earn more than the best so far, or past the reachable inputs [1, maxIn].
// With `guessSteps`, a flat step's start is sought from the width of the step before it
// rather than through the hops' inverses (see below); a cycle of pairs, whose inverses are
// closed forms, never guesses. The walk keeps its amounts in the cycle's Amount type; where
// the budget cuts it, it leaves its frontier in `frontier` if given. Out of line: inlined, it
// bloats the searches that mostly close before they need it.
template <class Cycle, class Closes>
[[gnu::noinline]] Result<Best> WalkSteps(const Cycle& cycle, const U256& anchorAt,
                                         const U256& maxInAt, std::uint32_t budget,
                                         std::uint32_t evaluations, const Closes& closes,
                                         bool guessSteps, Frontier* frontier = nullptr) {
  using Amount = typename Cycle::Amount;
  constexpr bool kMayGuess = std::is_same_v<Amount, U256>;
  const auto anchor = Narrow<Amount>(anchorAt);
  const auto maxIn = Narrow<Amount>(maxInAt);
  struct Step {
    Amount amountIn;
    Amount amountOut;
  };
  // The last few inputs evaluated: the walk and its step searches ask for neighbours again.
  std::array<std::optional<Step>, 4> recent;
  std::size_t nextRecent = 0;
  const auto outAt = [&](const Amount& amountIn) -> std::optional<Amount> {
    for (const std::optional<Step>& seen : recent) {
      if (seen && seen->amountIn == amountIn) return seen->amountOut;
    }
    auto out = cycle.Out(amountIn);
    if (out) {
      recent[nextRecent] = Step{amountIn, *out};
      nextRecent = (nextRecent + 1) % recent.size();
    }
    return out;
  };
  // Neighbouring steps of a cycle are nearly as wide as one another, so a step's start lies
  // within a few units of a guess one width from the last: gallop from the guess to a bracket
  // and bisect, a handful of cycle evaluations where the inverse of a stable-swap or
  // concentrated hop costs a search of its own. Returns the least input in (shortOf, maxIn]
  // whose output reaches `amountOut` (none when maxIn falls short), given that shortOf falls
  // short; nullopt when some evaluation fails or the guess proves far off (the widths changed),
  // so that the caller takes the inverses instead. Generic, so that only the walks that may
  // guess instantiate it.
  const auto startFrom = [&](const auto& amountOut, auto shortOf,
                             auto guess) -> std::optional<std::optional<Step>> {
    using Value = decltype(guess);
    bool failed = false;
    std::optional<Step> least;  // the least covering input evaluated
    const auto covers = [&](const Value& amountIn) {
      const auto out = outAt(amountIn);
      failed = failed || !out;
      if (!out || *out < amountOut) return false;
      if (!least || amountIn < least->amountIn) least = Step{amountIn, *out};
      return true;
    };
    if (shortOf >= maxIn) return std::optional(std::optional<Step>{});
    guess = std::clamp(guess, shortOf + 1, maxIn);
    Value reaching = guess;
    if (covers(guess)) {
      for (Value step = 1; reaching - shortOf > 1; step = step << 1) {
        if (step > kFarGuess) return std::nullopt;
        const Value probe = reaching - shortOf > step ? reaching - step : shortOf + 1;
        if (!covers(probe)) {
          shortOf = probe;
          break;
        }
        reaching = probe;
      }
    } else {
      shortOf = guess;
      for (Value step = 1;; step = step << 1) {
        if (step > kFarGuess) return std::nullopt;
        reaching = maxIn - shortOf > step ? shortOf + step : maxIn;
        if (covers(reaching)) break;
        if (reaching == maxIn) return failed ? std::nullopt : std::optional(std::optional<Step>{});
        shortOf = reaching;
      }
    }
    const Value start = platform::Bisect(shortOf, reaching, covers);
    if (failed || !least || least->amountIn != start) return std::nullopt;
    return std::optional(least);
  };
  std::optional<Amount> widthBelow;  // of the last flat step the downward walk found
  std::optional<Amount> widthAbove;  // of the last flat step the upward walk left
  // Where the output moves with every unit of input, the neighbouring input starts the next
  // step, and one evaluation shows it; a flat step's start takes a guess or the inverses.
  const auto stepBelow = [&](const Step& step) -> std::optional<Step> {
    if (step.amountIn <= 1) return std::nullopt;
    const Amount previous = step.amountIn - 1;
    const auto out = outAt(previous);
    if (!out || *out == 0) return std::nullopt;
    if constexpr (kMayGuess) {
      if (guessSteps && widthBelow) {
        const U256 guess = previous > *widthBelow ? previous - *widthBelow + 1 : U256(1);
        if (const auto found = startFrom(*out, U256{}, guess)) {
          if (*found) widthBelow = previous - (*found)->amountIn + 1;
          return *found;
        }
      }
    }
    if (previous > 1) {
      const auto beforePrevious = outAt(previous - 1);
      if (!beforePrevious) return std::nullopt;
      if (*beforePrevious < *out) return Step{previous, *out};
    }
    const auto in = cycle.LeastIn(*out);
    if (!in) return std::nullopt;
    widthBelow = previous - *in + 1;
    // The least input reaching an output that some input pays pays exactly that output.
    return Step{*in, *out};
  };
  const auto stepAbove = [&](const Step& step) -> std::optional<Step> {
    if (step.amountIn >= maxIn || step.amountOut == ~Amount{}) return std::nullopt;
    if constexpr (kMayGuess) {
      if (guessSteps && widthAbove) {
        const U256 guess = step.amountIn + *widthAbove;
        if (const auto found = startFrom(step.amountOut + 1, step.amountIn, guess)) {
          if (*found) widthAbove = (*found)->amountIn - step.amountIn;
          return *found;
        }
      }
    }
    const Amount next = step.amountIn + 1;
    const auto out = outAt(next);
    if (!out) return std::nullopt;
    if (*out > step.amountOut) return Step{next, *out};
    const auto in = cycle.LeastIn(step.amountOut + 1);
    if (!in || *in > maxIn) return std::nullopt;
    const auto paid = outAt(*in);
    if (!paid) return std::nullopt;
    widthAbove = *in - step.amountIn;
    return Step{*in, *paid};
  };

  const auto atAnchor = outAt(anchor);
  if (!atAnchor) {
    Best none;
    none.complete = false;
    return none;
  }
  // The anchor's own step: its start lies at or below the anchor, the next step above it.
  // Near the peak the output moves with nearly every unit of input, so the input below
  // usually shows that the anchor starts its step, and the one evaluation serves the
  // downward walk too.
  std::optional<Step> down;
  if (*atAnchor != 0) {
    const auto below = anchor > 1 ? outAt(anchor - 1) : std::optional<Amount>{};
    const auto start =
        below && *below < *atAnchor ? std::optional(anchor) : cycle.LeastIn(*atAnchor);
    if (start) down = Step{*start, *atAnchor};
  }
  std::optional<Step> up = stepAbove(Step{anchor, *atAnchor});

  std::optional<Step> best;
  Amount bestProfit = 0;
  bool complete = true;
  while (down || up) {
    if (evaluations >= budget) {
      complete = false;
      break;
    }
    ++evaluations;
    const bool downward = down && (!up || anchor - down->amountIn <= up->amountIn - anchor);
    const Step step = downward ? *down : *up;
    if (step.amountOut > step.amountIn && (!best || step.amountOut - step.amountIn > bestProfit)) {
      best = step;
      bestProfit = step.amountOut - step.amountIn;
    }
    const bool closed = closes(downward, step.amountIn, step.amountOut, bestProfit);
    std::optional<Step>& side = downward ? down : up;
    side = closed ? std::nullopt : (downward ? stepBelow(step) : stepAbove(step));
  }
  if (!complete && frontier != nullptr) {
    if (down) frontier->down = Widen(down->amountIn);
    if (up) frontier->up = Widen(up->amountIn);
  }
  if (!best) return Best{false, U256{}, U256{}, complete};
  return Best{true, Widen(best->amountIn), Widen(best->amountOut), complete};
}

U256 ClampToU256(const BigInt& x, const U256& lo, const U256& hi) {
  if (sgn(x) <= 0) return lo;
  if (mpz_sizeinbase(x.get_mpz_t(), 2) > 256) return hi;
  return std::clamp(*platform::U256FromBigInt(x), lo, hi);
}

void Assign(BigInt& target, const U256& x) {
  mpz_import(target.get_mpz_t(), x.limb.size(), -1, sizeof(std::uint64_t), 0, 0, x.limb.data());
}

// The integers of a constant-product peak. A thread keeps those of its finished peaks for
// the next: a sizing then finds them already grown to a cycle's size, rather than allocating
// and growing some fifteen integers each time.
struct PeakIntegers {
  BigInt k;
  BigInt m;
  BigInt n;
  BigInt reserveIn;
  BigInt reserveOut;
  BigInt lhs;
  BigInt b;
  BigInt linear;
  BigInt constant;
  BigInt root;
  BigInt twiceN;
  BigInt lo;
  BigInt hi;
  BigInt x;
  BigInt q;
};

// Lends a thread's kept integers, or new ones when all are lent, and takes them back.
class PeakIntegersLease {
 public:
  PeakIntegersLease() {
    if (Kept().empty()) {
      integers_ = std::make_unique<PeakIntegers>();
    } else {
      integers_ = std::move(Kept().back());
      Kept().pop_back();
    }
  }
  PeakIntegersLease(const PeakIntegersLease&) = delete;
  PeakIntegersLease& operator=(const PeakIntegersLease&) = delete;
  PeakIntegersLease(PeakIntegersLease&&) = delete;
  PeakIntegersLease& operator=(PeakIntegersLease&&) = delete;
  ~PeakIntegersLease() {
    // Where the list cannot grow, the integers are simply freed.
    try {
      Kept().push_back(std::move(integers_));
    } catch (const std::bad_alloc&) {
    }
  }

  PeakIntegers* operator->() const noexcept { return integers_.get(); }

 private:
  static std::vector<std::unique_ptr<PeakIntegers>>& Kept() {
    thread_local std::vector<std::unique_ptr<PeakIntegers>> kept;
    return kept;
  }
  std::unique_ptr<PeakIntegers> integers_;
};

// Constant-product hops compose to l(x) = K·x / (M + N·x) before the floors. The real profit
// l(x) − x is concave with its peak at (√(K·M) − M) / N and bounds the integer profit from
// above.
class ConstantProductPeak {
 public:
  explicit ConstantProductPeak(std::span<const HopView> hops) {
    ints_->k = 1;
    ints_->m = 1;
    ints_->n = 0;
    for (const HopView& hop : hops) {
      const auto& pool = std::get<ConstantProductPool>(hop.pool->state);
      Assign(ints_->reserveIn, ZeroForOne(hop) ? pool.Reserve0() : pool.Reserve1());
      Assign(ints_->reserveOut, ZeroForOne(hop) ? pool.Reserve1() : pool.Reserve0());
      const unsigned long kept = kBpsDenominator - pool.FeeBps();
      ints_->reserveIn *= kBpsDenominator;
      ints_->n *= ints_->reserveIn;
      ints_->n += kept * ints_->k;
      ints_->k *= ints_->reserveOut;
      ints_->k *= kept;
      ints_->m *= ints_->reserveIn;
    }
  }

  // Whether the unit marginal rate exceeds 1 (K > M): only then can the cycle pay.
  [[nodiscard]] bool CanPay() const { return ints_->k > ints_->m; }

  // floor((isqrt(K·M) − M) / N) within [lo, hi]; requires CanPay.
  [[nodiscard]] U256 Peak(const U256& lo, const U256& hi) {
    mpz_mul(ints_->lhs.get_mpz_t(), ints_->k.get_mpz_t(), ints_->m.get_mpz_t());
    mpz_sqrt(ints_->lhs.get_mpz_t(), ints_->lhs.get_mpz_t());
    ints_->lhs -= ints_->m;
    mpz_fdiv_q(ints_->lhs.get_mpz_t(), ints_->lhs.get_mpz_t(), ints_->n.get_mpz_t());
    return ClampToU256(ints_->lhs, lo, hi);
  }

  // Whether l(x) − x < bestProfit + 1, that is (bestProfit + 1 + x)·(M + N·x) > K·x. The
  // inputs that fail the test, whose real profit reaches bestProfit + 1, form an interval (the
  // profit is concave), worked out once for each bestProfit: the walk tests many inputs
  // against one best, and two comparisons cost far less than the products.
  template <class Amount>
  [[nodiscard]] bool BelowBestPlusOne(const Amount& amountIn, const Amount& bestProfit) {
    const auto& reaching = ReachingBeyond(Widen(bestProfit));
    const U256 x = Widen(amountIn);
    return !reaching || x < reaching->first || x > reaching->second;
  }

  // The inputs whose real profit reaches bestProfit + 1, nullopt when none.
  const std::optional<std::pair<U256, U256>>& ReachingBeyond(const U256& bestProfit) {
    if (!reaching_ || reachingFor_ != bestProfit) {
      reaching_ = Reaching(bestProfit);
      reachingFor_ = bestProfit;
    }
    return *reaching_;
  }

 private:
  // The inputs x with l(x) − x >= b for b = bestProfit + 1, where
  // q(x) = N·x² + (M + N·b − K)·x + b·M <= 0: from the roots through an integer square root,
  // then settled by q itself (the root's floor may leave them a unit off); nullopt when none.
  // In the members' scratch integers: a walk works out several of these.
  std::optional<std::pair<U256, U256>> Reaching(const U256& bestProfit) {
    mpz_ptr b = ints_->b.get_mpz_t();
    mpz_ptr linear = ints_->linear.get_mpz_t();
    mpz_ptr constant = ints_->constant.get_mpz_t();
    mpz_ptr root = ints_->root.get_mpz_t();
    mpz_ptr twiceN = ints_->twiceN.get_mpz_t();
    mpz_ptr lo = ints_->lo.get_mpz_t();
    mpz_ptr hi = ints_->hi.get_mpz_t();
    mpz_ptr x = ints_->x.get_mpz_t();
    Assign(ints_->b, bestProfit);
    mpz_add_ui(b, b, 1);
    mpz_mul(linear, ints_->n.get_mpz_t(), b);
    mpz_add(linear, linear, ints_->m.get_mpz_t());
    mpz_sub(linear, linear, ints_->k.get_mpz_t());
    mpz_mul(constant, b, ints_->m.get_mpz_t());
    // The discriminant linear² − 4·N·constant, then its integer square root.
    mpz_mul(root, linear, linear);
    mpz_mul(x, ints_->n.get_mpz_t(), constant);
    mpz_mul_2exp(x, x, 2);
    mpz_sub(root, root, x);
    if (mpz_sgn(root) < 0) return std::nullopt;
    mpz_sqrt(root, root);
    mpz_mul_2exp(twiceN, ints_->n.get_mpz_t(), 1);
    mpz_add(lo, linear, root);
    mpz_neg(lo, lo);
    mpz_cdiv_q(lo, lo, twiceN);
    mpz_sub(hi, root, linear);
    mpz_fdiv_q(hi, hi, twiceN);
    for (mpz_add_ui(x, hi, 1); QAtMost0(ints_->x); mpz_add_ui(x, hi, 1)) mpz_set(hi, x);
    while (mpz_cmp(hi, lo) >= 0 && !QAtMost0(ints_->hi)) mpz_sub_ui(hi, hi, 1);
    for (mpz_sub_ui(x, lo, 1); QAtMost0(ints_->x); mpz_sub_ui(x, lo, 1)) mpz_set(lo, x);
    while (mpz_cmp(lo, hi) <= 0 && !QAtMost0(ints_->lo)) mpz_add_ui(lo, lo, 1);
    const U256 top = ~U256{};
    if (mpz_cmp(lo, hi) > 0 || mpz_sgn(hi) < 0 || mpz_sizeinbase(lo, 2) > 256) return std::nullopt;
    return std::pair(ClampToU256(ints_->lo, U256{}, top), ClampToU256(ints_->hi, U256{}, top));
  }

  // Whether q(x) = (N·x + linear)·x + constant is at most 0, for Reaching's terms.
  bool QAtMost0(const BigInt& x) {
    mpz_ptr q = ints_->q.get_mpz_t();
    mpz_mul(q, ints_->n.get_mpz_t(), x.get_mpz_t());
    mpz_add(q, q, ints_->linear.get_mpz_t());
    mpz_mul(q, q, x.get_mpz_t());
    mpz_add(q, q, ints_->constant.get_mpz_t());
    return mpz_sgn(q) <= 0;
  }

  PeakIntegersLease ints_;
  // The interval of inputs that reach reachingFor_ + 1, once worked out.
  std::optional<std::optional<std::pair<U256, U256>>> reaching_;
  U256 reachingFor_;
};

// x as a long double: its top 64 bits, for estimates that exact checks then settle.
long double Approximate(const U256& x) noexcept {
  long double value = 0;
  for (std::size_t i = x.limb.size(); i-- > 0;) {
    value = value * 0x1p64L + static_cast<long double>(x.limb[i]);
  }
  return value;
}

// On x86-64 a long double is the x87 extended format: a 64-bit mantissa with its integer bit
// explicit and a 15-bit exponent biased by 16383, padded to 16 bytes. There the pair estimates
// below write and read those bits directly, with no conversion loop, scaling or libm rounding
// call on their path; elsewhere they go through ldexp and floor.
#if defined(__x86_64__)
struct X87Bits {
  std::uint64_t mantissa;
  std::uint16_t exponent;
  std::array<std::uint8_t, 6> padding;
};
static_assert(std::numeric_limits<long double>::digits == 64 &&
              sizeof(X87Bits) == sizeof(long double));
constexpr int kX87Bias = 16383;
#endif

// m·2^e for a 64-bit m with its top bit set.
long double Compose(std::uint64_t mantissa, int exponent) noexcept {
#if defined(__x86_64__)
  return std::bit_cast<long double>(
      X87Bits{mantissa, static_cast<std::uint16_t>(kX87Bias + 63 + exponent), {}});
#else
  return std::ldexp(static_cast<long double>(mantissa), exponent);
#endif
}

// x as a long double, truncated to its top 64 bits.
long double Approximate(U128 x) noexcept {
  if (x == 0) return 0;
  const int width = BitWidth(x);
  const U128 top = x << static_cast<unsigned>(128 - width);
  return Compose(static_cast<std::uint64_t>(top >> 64), width - 64);
}

// The same for a 256-bit value held as two 128-bit halves.
long double Approximate(const U128Pair& x) noexcept {
  if (x.high == 0) return Approximate(x.low);
  const int width = BitWidth(x.high);
  const auto shift = static_cast<unsigned>(128 - width);
  const U128 top = shift == 0 ? x.high : (x.high << shift) | (x.low >> (128 - shift));
  return Compose(static_cast<std::uint64_t>(top >> 64), width + 64);
}

// An integer within a unit of x in [0, 2^126).
U128 Nearest(long double x) noexcept {
  if (x < 1) return 0;
#if defined(__x86_64__)
  // x truncated: its mantissa shifted by its exponent.
  const auto bits = std::bit_cast<X87Bits>(x);
  const int shift = static_cast<int>(bits.exponent) - kX87Bias - 63;
  return shift >= 0 ? U128{bits.mantissa} << static_cast<unsigned>(shift)
                    : U128{bits.mantissa >> static_cast<unsigned>(-shift)};
#else
  // Truncated a 64-bit half at a time: each step is exact.
  const long double high = std::floor(x * 0x1p-64L);
  const auto low = static_cast<std::uint64_t>(x - high * 0x1p64L);
  return (U128{static_cast<std::uint64_t>(high)} << 64) | low;
#endif
}

// Wide products in 128-bit words, the most significant first, so that arrays compare as the
// numbers do; kept in registers rather than zeroed limb arrays.
using Words3 = std::array<U128, 3>;
using Words4 = std::array<U128, 4>;

bool Below(const U128Pair& a, const U128Pair& b) noexcept {
  return a.high < b.high || (a.high == b.high && a.low < b.low);
}

// a + b for a sum below 2^256.
U128Pair Sum(const U128Pair& a, const U128Pair& b) noexcept {
  const U128 low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// a − b for a >= b.
U128Pair Difference(const U128Pair& a, const U128Pair& b) noexcept {
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

// a + b + carry, with the carry (0 or 1) passed on. Only one of the two additions can wrap.
U128 AddWithCarry(U128 a, U128 b, U128& carry) noexcept {
  const U128 partial = a + carry;
  const U128 sum = partial + b;
  carry = partial < carry || sum < b ? 1 : 0;
  return sum;
}

// a·b for a 256-bit a and a 128-bit b.
[[gnu::always_inline]] inline Words3 MulWide(const U128Pair& a, U128 b) noexcept {
  const U128Pair low = platform::MulFull128(a.low, b);
  const U128Pair high = platform::MulFull128(a.high, b);
  const U128 middle = low.high + high.low;
  return {high.high + (middle < low.high ? 1 : 0), middle, low.low};
}

// a·b for 256-bit a and b: the products by b's halves, the high one a word up.
[[gnu::always_inline]] inline Words4 MulWide(const U128Pair& a, const U128Pair& b) noexcept {
  const Words3 low = MulWide(a, b.low);
  const Words3 high = MulWide(a, b.high);
  U128 carry = 0;
  const U128 second = AddWithCarry(low[1], high[2], carry);
  const U128 third = AddWithCarry(low[0], high[1], carry);
  return {high[0] + carry, third, second, low[2]};
}

// The same composition for two pairs in fixed width. Each pair is the map k·x / (m + g·x)
// with k = g·rOut and m = rIn·10000 below 2^126, so K = k1·k2 and M = m1·m2 stay below 2^252
// and N = g1·m2 + g2·k1 below 2^141: with inputs below 2^112 each term of the peak fits 512
// bits, and the bound, taken a pair at a time, 384.
class TwoPairPeak {
 public:
  explicit TwoPairPeak(const PairCycle<2>& cycle) noexcept
      : first_(PairMap(cycle.Pair(0))),
        second_(PairMap(cycle.Pair(1))),
        k_(platform::MulFull128(first_.k, second_.k)),
        m_(platform::MulFull128(first_.m, second_.m)),
        n_(Sum(platform::MulFull128(second_.m, first_.g),
               platform::MulFull128(first_.k, second_.g))) {}

  [[nodiscard]] bool CanPay() const noexcept { return Below(m_, k_); }

  // The largest q in [lo, hi] with (N·q + M)² <= K·M, which is floor((isqrt(K·M) − M) / N)
  // clamped (lo when none fits). hi is an input of a pair, below 2^112.
  [[nodiscard]] U256 Peak(const U256& lo, const U256& hi) noexcept {
    km_ = MulWide(k_, m_);
    return platform::FromU128(PeakWithin(platform::ToU128(lo), platform::ToU128(hi)));
  }

  // Whether the first pair's marginal rate at x, k·m / (m + g·x)² (how many units of its
  // output one unit of input moves), lies below `rate`, roughly.
  [[nodiscard]] bool FirstRateBelow(U128 x, long double rate) const noexcept {
    const long double m = Approximate(first_.m);
    const long double divisor = m + Approximate(first_.g) * Approximate(x);
    return Approximate(first_.k) * m < rate * divisor * divisor;
  }

  // Whether the real profit stays below bestProfit + 1 everywhere, its peak (√K − √M)² / N
  // included: K + M − (bestProfit + 1)·N < 2·√(K·M), squared where the left side is positive.
  // One test for every input at once. After Peak(), which works out K·M.
  [[nodiscard]] bool PeakBelowBestPlusOne(U128 bestProfit) const noexcept {
    const Words3 scaled = MulWide(n_, bestProfit + 1);  // below 2^253: the top word is 0
    const U128Pair bound{scaled[1], scaled[2]};
    const U128Pair sum = Sum(k_, m_);
    if (!Below(bound, sum)) return true;
    const U128Pair excess = Difference(sum, bound);
    // 4·K·M: K·M lies below 2^504.
    const Words4 fourKm = {(km_[0] << 2) | (km_[1] >> 126), (km_[1] << 2) | (km_[2] >> 126),
                           (km_[2] << 2) | (km_[3] >> 126), km_[3] << 2};
    return MulWide(excess, excess) < fourKm;
  }

  // Whether l(x) − x < bestProfit + 1, that is l(x) < o = bestProfit + 1 + x. The second pair
  // pays less than its reserve, so the bound holds at once from there; below, its inverse
  // turns the test into the first pair's map against m2·o / (k2 − g2·o).
  [[nodiscard]] bool BelowBestPlusOne(U128 amountIn, U128 bestProfit) const noexcept {
    const U128 o = bestProfit + 1 + amountIn;
    if (o >= second_.reserveOut) return true;
    const U128Pair firstMap = platform::MulFull128(first_.k, amountIn);
    const U128Pair secondInverse = platform::MulFull128(second_.m, o);
    return MulWide(firstMap, second_.k - second_.g * o) <
           MulWide(secondInverse, first_.m + first_.g * amountIn);
  }

 private:
  struct Map {
    U128 k;
    U128 m;
    U128 g;
    U128 reserveOut;
  };

  static Map PairMap(const DirectedPair& pair) noexcept {
    return {pair.Kept() * pair.ReserveOut(), pair.ScaledIn(), pair.Kept(), pair.ReserveOut()};
  }

  // Peak in the pairs' width: from an estimate in long double, gallop to a bracket and bisect.
  [[nodiscard]] U128 PeakWithin(U128 lo, U128 hi) const noexcept {
    const auto fits = [&](U128 q) {
      const Words3 nq = MulWide(n_, q);  // below 2^253: the top word is 0
      const U128Pair t = Sum({nq[1], nq[2]}, m_);
      return !(km_ < MulWide(t, t));
    };
    // √(K·M) − M = (K − M) / (√(K/M) + 1): no cancellation, so the estimate keeps nearly all
    // of a long double's 64 bits. K > M (CanPay).
    const long double ratio = Approximate(k_) / Approximate(m_);
    const long double estimate =
        Approximate(Difference(k_, m_)) / ((std::sqrt(ratio) + 1) * Approximate(n_));
    const U128 guess = estimate >= Approximate(hi) ? hi : std::max(lo, Nearest(estimate));
    // The estimate is within a unit or two: two checks usually bracket the answer.
    U128 below = 0;  // fits
    U128 above = 0;  // does not fit
    if (fits(guess)) {
      below = guess;
      for (U128 step = 1;; step <<= 1) {
        if (below == hi) return hi;
        const U128 next = hi - below > step ? below + step : hi;
        if (!fits(next)) {
          above = next;
          break;
        }
        below = next;
      }
    } else {
      above = guess;
      for (U128 step = 1;; step <<= 1) {
        if (above == lo) return lo;
        const U128 next = above - lo > step ? above - step : lo;
        if (fits(next)) {
          below = next;
          break;
        }
        above = next;
      }
    }
    while (above - below > 1) {
      const U128 middle = below + (above - below) / 2;
      if (fits(middle)) {
        below = middle;
      } else {
        above = middle;
      }
    }
    return below;
  }

  Map first_;
  Map second_;
  U128Pair k_;
  U128Pair m_;
  U128Pair n_;
  Words4 km_{};  // K·M, once Peak() has worked it out
};

constexpr U256 kPairProfitCeiling = U256(1) << 112;

// A pair pays out less than 2^112, so no profit reaches a floor beyond; below it, the closing
// test's sums stay far inside the walk's amounts.
bool NoneCanPay(const U256& maxIn, const OptimizeLimits& limits) noexcept {
  return maxIn.IsZero() || limits.minProfit >= kPairProfitCeiling;
}

// The peak of the real profit anchors the walk, and the real profit tells it exactly when to
// stop.
template <class Peak, class Cycle>
Result<Best> WalkFromPeak(Peak& peak, const Cycle& cycle, const U256& anchor, const U256& maxIn,
                          const OptimizeLimits& limits, Frontier* frontier = nullptr) {
  const auto anchorAmount = Narrow<typename Cycle::Amount>(anchor);
  const auto floor = Narrow<typename Cycle::Amount>(limits.minProfit);
  // The peak lies below anchor + 2, so from there upward the real profit only falls.
  const auto closes = [&](bool downward, const auto& amountIn, const auto&,
                          const auto& bestProfit) {
    if (!downward && amountIn - anchorAmount < 2) return false;
    return peak.BelowBestPlusOne(amountIn, std::max(bestProfit, floor));
  };
  return WalkSteps(cycle, anchor, maxIn, limits.maxEvaluations, 0, closes, false, frontier);
}

// The inputs the search near the peak weighs on each side of the anchor.
constexpr U128 kNearPeakWindow = 16;
// The least rate of the first pair at the anchor for which the window is worth weighing: its
// output steps are then at most about as wide as the window.
constexpr long double kNearPeakMinRate = 1.0L / 16;

// Most cycles of two pairs earn their largest profit within a few inputs of the anchor. Before
// the walk, the inputs are weighed in its order (by distance from the anchor, the lower first
// on a tie), each only for whether it earns more than the best so far: with P that best plus
// one (or the floor plus one, if higher), x earns P or more exactly when the first pair's
// output covers the least input of the second that pays x + P, F1(x) >= ceil(g2(x + P)), and
// both sides follow from the previous input's by additions. The answer stands once the real
// profit, which bounds the integer one, stays below P at its peak. That is the walk's answer, found
// without its steps; nullopt when the window ends first, and the walk decides. Only where the
// budget covers the walk's visits of the window, so that a bounded search keeps the walk's answer
// too.
std::optional<Best> SearchNearPeak(const TwoPairPeak& peak, const PairCycle<2>& cycle,
                                   const U256& anchorAt, const U256& maxInAt,
                                   const OptimizeLimits& limits) {
  if (limits.maxEvaluations < 4 * kNearPeakWindow + 4) return std::nullopt;
  const U128 anchor = platform::ToU128(anchorAt);
  const U128 maxIn = platform::ToU128(maxInAt);
  const U128 floor = platform::ToU128(limits.minProfit);
  const DirectedPair& first = cycle.Pair(0);
  const DirectedPair& second = cycle.Pair(1);
  Best best;
  U128 bestProfit = 0;
  const auto take = [&](U128 x, U128 out) {
    best = Best{true, platform::FromU128(x), platform::FromU128(out), true};
    bestProfit = out - x;
  };
  // Where the first pair's output steps are wider than the window, the best input starts a
  // step far off, which the walk's inverses find.
  if (peak.FirstRateBelow(anchor, kNearPeakMinRate)) return std::nullopt;
  const QuotientAt atAnchor = first.OutputAt(anchor);
  const U128 anchorOut = second.AmountOut(atAnchor.quotient);
  if (anchorOut > anchor) take(anchor, anchorOut);
  if (peak.PeakBelowBestPlusOne(std::max(bestProfit, floor))) return best;
  // Each side steps from its first output and from the second pair's inverse at anchor + P.
  struct Side {
    QuotientAt output;
    std::optional<QuotientAt> inverse;  // at x + P, for the P it was taken at
    U128 bar = 0;
  };
  const U128 bar = std::max(bestProfit, floor);
  const U128 paidAtAnchor = anchor + bar + 1;
  const std::optional<QuotientAt> inverseAtAnchor =
      paidAtAnchor < second.ReserveOut() ? second.InverseAt(paidAtAnchor) : std::nullopt;
  std::array<Side, 2> sides;
  sides.fill(Side{atAnchor, inverseAtAnchor, bar});
  for (U128 distance = 1; distance <= kNearPeakWindow; ++distance) {
    for (const bool up : {false, true}) {
      if (up ? maxIn - anchor < distance : anchor <= distance) continue;
      const U128 x = up ? anchor + distance : anchor - distance;
      Side& side = sides[up ? 1 : 0];
      first.MoveOutput(side.output, x);
      const U128 sideBar = std::max(bestProfit, floor);
      const U128 paid = x + sideBar + 1;
      if (paid >= second.ReserveOut()) continue;
      if (side.bar != sideBar) side.inverse.reset();
      second.MoveInverse(side.inverse, paid);
      side.bar = sideBar;
      if (!side.inverse) continue;
      const U128 least = side.inverse->quotient + U128{side.inverse->remainder != 0};
      if (side.output.quotient < least) continue;
      // x earns paid − x or more, and exactly that when no input can earn more.
      if (peak.PeakBelowBestPlusOne(paid - x)) {
        take(x, paid);
        return best;
      }
      take(x, second.AmountOut(side.output.quotient));
      if (peak.PeakBelowBestPlusOne(bestProfit)) return best;
    }
  }
  return std::nullopt;
}

// The visits a walk over three or four pairs makes before it turns to the lattice: most close
// within them.
constexpr std::uint32_t kWalkBeforeLattice = 4;
// The distances from the anchor the lattice search weighs in its first band, and in its
// widest.
constexpr std::int64_t kFirstLatticeBand = 1024;
constexpr std::int64_t kWidestLatticeBand = std::int64_t{1} << 34;

// Distances from the anchor, [first, last] (empty when first > last).
struct Distances {
  std::int64_t first = 1;
  std::int64_t last = 0;
};

// Of the inputs at the distances `below` under the anchor and `above` over it, the nearest
// (the lower on a tie) that earns `level` or more: bands of distance, each four times as wide as
// the last, each band's candidates on both sides (from one lattice of tangents at the anchor,
// reduced again as the bands widen) checked exactly in order of distance. nullopt when the search
// gave up (also where no input within the distances earns it but `beyond` says that more lie
// farther); an empty hit when no input earns it.
template <std::size_t MaxHops>
std::optional<std::optional<std::pair<U128, U128>>> NearestEarning(const PairCycle<MaxHops>& cycle,
                                                                   U128 anchor, U128 level,
                                                                   Distances below, Distances above,
                                                                   bool beyond,
                                                                   std::uint32_t& budget) {
  TangentLattice lattice;
  if (!lattice.Reset(cycle.Pairs(), anchor, level)) return std::nullopt;
  struct Run {
    OffsetRun distances;
    bool up = false;
  };
  std::vector<OffsetRun> found;
  std::vector<Run> runs;
  // The heap's top is the nearest run, the one below the anchor on a tie.
  const auto farther = [](const Run& a, const Run& b) {
    return a.distances.first != b.distances.first ? a.distances.first > b.distances.first
                                                  : a.up && !b.up;
  };
  const std::int64_t end = std::max(below.last, above.last);
  std::int64_t start = std::min(below.first <= below.last ? below.first : above.first,
                                above.first <= above.last ? above.first : below.first);
  for (std::int64_t width = kFirstLatticeBand; start <= end; width *= 4) {
    if (width > kWidestLatticeBand) return std::nullopt;
    const std::int64_t last = std::min(end, start + width - 1);
    if (!lattice.Widen(last)) return std::nullopt;
    runs.clear();
    for (const bool up : {false, true}) {
      const Distances& side = up ? above : below;
      const std::int64_t from = std::max(start, side.first);
      const std::int64_t to = std::min(last, side.last);
      if (from > to) continue;
      found.clear();
      if (!(up ? lattice.Candidates(from, to, budget, found)
               : lattice.Candidates(-to, -from, budget, found))) {
        return std::nullopt;
      }
      for (const OffsetRun& run : found) {
        const std::int64_t nearest = up ? run.first : -(run.first + (run.count - 1) * run.step);
        runs.push_back(Run{OffsetRun{nearest, run.step, run.count}, up});
      }
    }
    std::make_heap(runs.begin(), runs.end(), farther);
    while (!runs.empty()) {
      if (budget == 0) return std::nullopt;
      --budget;
      std::pop_heap(runs.begin(), runs.end(), farther);
      Run& run = runs.back();
      const auto distance = static_cast<U128>(run.distances.first);
      const U128 x = run.up ? anchor + distance : anchor - distance;
      const auto out = cycle.Out(x);
      if (out && *out >= x + level) return std::optional(std::pair(x, *out));
      if (--run.distances.count == 0) {
        runs.pop_back();
        continue;
      }
      run.distances.first += run.distances.step;
      std::push_heap(runs.begin(), runs.end(), farther);
    }
    start = last + 1;
  }
  if (beyond) return std::nullopt;
  return std::optional<std::pair<U128, U128>>{};
}

// Where a walk over three or four pairs was cut, the inputs it left can still hold the
// answer: one that earns more than its best, or the nearest to the anchor of those that earn
// the most. Search them for the nearest input that earns the best plus one, by distance from
// the anchor (the lower first on a tie, as the walk), within the interval whose real profit
// reaches it; when one does, the level becomes its profit, until no input earns more. That
// is the walk's answer without its budget. nullopt when the search gave up, and the walk
// decides within its budget.
template <std::size_t MaxHops>
std::optional<Best> SearchByLattice(ConstantProductPeak& peak, const PairCycle<MaxHops>& cycle,
                                    const U256& anchorAt, const U256& maxInAt, const Best& walked,
                                    const Frontier& frontier, const OptimizeLimits& limits) {
  const U128 anchor = platform::ToU128(anchorAt);
  Best answer{walked.found, walked.amountIn, walked.amountOut, true};
  const U128 walkedProfit =
      walked.found ? platform::ToU128(walked.amountOut) - platform::ToU128(walked.amountIn) : 0;
  U128 level = std::max(walkedProfit, platform::ToU128(limits.minProfit)) + 1;
  std::uint32_t budget = limits.maxEvaluations;
  for (;;) {
    const auto& reaching = peak.ReachingBeyond(platform::FromU128(level - 1));
    if (!reaching || reaching->first > maxInAt) return answer;
    const U128 lo = std::max(platform::ToU128(reaching->first), U128{1});
    const U128 hi = platform::ToU128(std::min(reaching->second, maxInAt));
    // Distances beyond the widest band are left (and the search gives up before them); a side
    // the walk closed holds nothing more.
    bool beyond = false;
    const auto distance = [&beyond](U128 from, U128 to) {
      beyond = beyond || to - from > U128{kWidestLatticeBand};
      return static_cast<std::int64_t>(std::min(to - from, U128{kWidestLatticeBand}));
    };
    Distances below;
    Distances above;
    if (frontier.down && lo <= anchor) {
      const U128 top = std::min(platform::ToU128(*frontier.down), hi);
      if (top >= lo) below = Distances{distance(top, anchor), distance(lo, anchor)};
    }
    if (frontier.up && hi >= anchor) {
      const U128 bottom = std::max(platform::ToU128(*frontier.up), lo);
      if (bottom <= hi) above = Distances{distance(anchor, bottom), distance(anchor, hi)};
    }
    const auto hit = NearestEarning(cycle, anchor, level, below, above, beyond, budget);
    if (!hit) return std::nullopt;
    if (!*hit) return answer;
    const auto [amountIn, amountOut] = **hit;
    const U128 profit = amountOut - amountIn;
    // Inputs that earn more lie no nearer; the nearest that earns `profit` is the answer
    // once nothing earns more.
    if (profit == level) {
      answer = Best{true, platform::FromU128(amountIn), platform::FromU128(amountOut), true};
    }
    level = profit == level ? level + 1 : profit;
  }
}

// The pairs' inverses are closed forms, cheaper than guessing.
template <class Peak, std::size_t MaxHops>
Result<Best> SearchPairs(std::span<const HopView> hops, const OptimizeLimits& limits) {
  const PairCycle<MaxHops> cycle(hops);
  Peak peak = [&] {
    if constexpr (std::is_same_v<Peak, TwoPairPeak>) {
      return TwoPairPeak(cycle);
    } else {
      return Peak(hops);
    }
  }();
  if (!peak.CanPay()) return Best{};
  const U256 maxIn = platform::FromU128(cycle.MaxIn());
  if (NoneCanPay(maxIn, limits)) return Best{};
  const U256 anchor = peak.Peak(1, maxIn);
  if constexpr (std::is_same_v<Peak, TwoPairPeak>) {
    if (const auto near = SearchNearPeak(peak, cycle, anchor, maxIn, limits)) return *near;
  } else {
    if (limits.maxEvaluations > kWalkBeforeLattice) {
      OptimizeLimits shortWalk = limits;
      shortWalk.maxEvaluations = kWalkBeforeLattice;
      Frontier frontier;
      auto walked = WalkFromPeak(peak, cycle, anchor, maxIn, shortWalk, &frontier);
      if (!walked || walked->complete) return walked;
      if (auto found = SearchByLattice(peak, cycle, anchor, maxIn, *walked, frontier, limits)) {
        return *found;
      }
    }
  }
  return WalkFromPeak(peak, cycle, anchor, maxIn, limits);
}

// Longer cycles of pairs through the models' quotes.
Result<Best> SearchLongPairCycle(std::span<const HopView> hops, const OptimizeLimits& limits) {
  ConstantProductPeak peak(hops);
  if (!peak.CanPay()) return Best{};
  const auto maxIn = CycleMaxIn(hops);
  if (!maxIn) return maxIn.error();
  if (NoneCanPay(*maxIn, limits)) return Best{};
  return WalkFromPeak(peak, ModelCycle(hops), peak.Peak(1, *maxIn), *maxIn, limits);
}

// Whether the product of the hops' marginal rates after the cycle swaps `amountIn` (the slope of
// the cycle's output there, fee included) exceeds 1, and by how much: the product less 1,
// nearly exact as a long double.
struct RateExcess {
  bool above = false;
  long double value = 0;
};

Result<RateExcess> RateAfterExcess(std::span<const HopView> hops, U256 amount) {
  BigInt numerator = 1;
  BigInt denominator = 1;
  for (const HopView& hop : hops) {
    Ratio rate;
    if (amount.IsZero()) {
      auto before = MarginalRate(hop);
      if (!before) return InPool(hop, before.error());
      rate = std::move(*before);
    } else {
      auto outcome = SwapThrough(hop, amount, false);
      if (!outcome) return outcome.error();
      amount = outcome->amountOut;
      rate = std::move(outcome->after);
    }
    numerator *= rate.numerator;
    denominator *= rate.denominator;
  }
  numerator -= denominator;
  const bool above = sgn(numerator) > 0;
  const auto magnitude = static_cast<long double>(NearestDouble(abs(numerator), denominator));
  return RateExcess{above, above ? magnitude : -magnitude};
}

// floor(width·share) for a share in [0, 1], to a long double's precision: a probe, not a figure.
U256 ScaledWidth(const U256& width, long double share) {
  long double rest = std::floor(Approximate(width) * share);
  // A width near 2^256 reads as 2^256, whose top digit would not fit a limb.
  if (rest >= 0x1p256L) return width;
  U256 scaled;
  for (std::size_t i = scaled.limb.size(); i-- > 0;) {
    const long double unit = std::ldexp(1.0L, static_cast<int>(64 * i));
    const long double digit = std::floor(rest / unit);
    scaled.limb[i] = static_cast<std::uint64_t>(digit);
    rest -= digit * unit;
  }
  return std::min(scaled, width);
}

// The last input in [lo, hi] at which the cycle's rate after the swap still exceeds 1, given
// that it does at lo (0 included), as halving the bracket would find it (the rate only falls
// as the input grows). Regula falsi on the rate's excess over 1, in the Illinois variant (an
// end kept twice in a row has its excess halved), lands within a unit or two of the crossing in
// about a dozen evaluations where halving takes one per bit; a step that fails to halve the
// bracket, or an end whose rate is unknown (a pool refused the input), makes the next step a
// halving. Each evaluation counts against `evaluations`; returns the final bracket.
std::pair<U256, U256> LastRateAboveOne(std::span<const HopView> hops, U256 hi,
                                       std::uint32_t maxEvaluations, std::uint32_t& evaluations) {
  U256 lo;
  std::optional<long double> excessLo;  // positive
  std::optional<long double> excessHi;  // zero or negative
  // An input that a pool's arithmetic refuses counts as beyond what the cycle takes.
  const auto atMax = RateAfterExcess(hops, hi);
  ++evaluations;
  if (atMax && atMax->above) return {hi, hi};
  if (atMax) excessHi = atMax->value;
  if (hi - lo > 1 && evaluations < maxEvaluations) {
    const auto atZero = RateAfterExcess(hops, lo);
    ++evaluations;
    if (atZero && atZero->above) excessLo = atZero->value;
  }
  bool halve = false;
  int lastMoved = 0;  // +1 when lo moved last, -1 when hi did
  while (hi - lo > 1 && evaluations < maxEvaluations) {
    const U256 width = hi - lo;
    U256 probe = lo + (width >> 1);
    if (!halve && excessLo && excessHi) {
      const long double share = *excessLo / (*excessLo - *excessHi);
      // Not a share (NaN) when both excesses are 0 or beyond a long double: halve instead.
      if (share >= 0 && share <= 1) {
        probe = std::clamp(lo + ScaledWidth(width, share), lo + 1, hi - 1);
      }
    }
    const auto at = RateAfterExcess(hops, probe);
    ++evaluations;
    if (at && at->above) {
      lo = probe;
      excessLo = at->value;
      if (lastMoved == 1 && excessHi) *excessHi /= 2;
      lastMoved = 1;
    } else {
      hi = probe;
      excessHi = at ? std::optional(at->value) : std::nullopt;
      if (lastMoved == -1 && excessLo) *excessLo /= 2;
      lastMoved = -1;
    }
    halve = !halve && hi - lo > (width >> 1);
  }
  return {lo, hi};
}

// What the floors of the whole cycle may cost, in base units: each hop's rounding carried
// through the marginal rates of the hops after it (at zero input, their steepest).
Result<U256> RoundingBound(std::span<const HopView> hops) {
  double bound = 1;
  double carried = 1;
  for (std::size_t k = hops.size(); k-- > 0;) {
    const HopView& hop = hops[k];
    std::uint64_t steps = 1;
    if (const auto* cl = std::get_if<ConcentratedPool>(&hop.pool->state)) {
      steps += cl->Ticks().size();
    }
    bound += static_cast<double>(steps * kRoundingUnitsPerStep) * carried;
    const auto rate = MarginalRate(hop);
    if (!rate) return InPool(hop, rate.error());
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
  const auto [lo, hi] = LastRateAboveOne(hops, *maxIn, limits.maxEvaluations, evaluations);
  const U256 anchor = std::max(lo, U256(1));
  // Inputs beyond that cannot beat the profits of no interest need no weighing either.
  const auto closes = [&](bool, const U256& amountIn, const U256& amountOut,
                          const U256& bestProfit) {
    const auto reach = platform::CheckedAdd(amountOut, *slack);
    const auto bar = platform::CheckedAdd(amountIn, std::max(bestProfit, limits.minProfit));
    return reach && bar && *reach <= *bar;
  };
  // The floors' bound is loose on large pools, so the walk seldom closes there.
  const std::uint32_t budget =
      std::min(limits.maxEvaluations, evaluations + limits.generalNeighbourhood);
  auto best = WalkSteps(ModelCycle(hops), anchor, *maxIn, budget, evaluations, closes, true);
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
  const auto rate = MarginalRate(hop);
  if (!rate) return InPool(hop, rate.error());
  return Reduced(*rate);
}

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
  return ToBigInt(amountOut) - ToBigInt(amountIn);
}

Result<CycleResult> EvaluateCycle(std::span<const HopView> hops, const U256& amountIn) {
  if (hops.empty()) return Error("a cycle needs at least one hop");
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
  const bool constantProduct = std::all_of(hops.begin(), hops.end(), [](const HopView& hop) {
    return hop.pool->Family() == PoolFamily::kConstantProduct;
  });
  const auto best = !constantProduct   ? SearchGeneral(hops, limits)
                    : hops.size() == 2 ? SearchPairs<TwoPairPeak, 2>(hops, limits)
                    : hops.size() <= kMaxPairCycleHops
                        ? SearchPairs<ConstantProductPeak, kMaxPairCycleHops>(hops, limits)
                        : SearchLongPairCycle(hops, limits);
  if (!best) return best.error();
  if (!best->found || best->amountOut - best->amountIn <= limits.minProfit) {
    return std::optional<CycleSize>{};
  }
  return std::optional<CycleSize>(CycleSize{best->amountIn, best->amountOut, best->complete});
}

Result<std::optional<CycleResult>> OptimizeCycle(std::span<const HopView> hops,
                                                 OptimizeLimits limits) {
  const auto size = SizeCycle(hops, limits);
  if (!size) return size.error();
  if (!*size) return std::optional<CycleResult>{};
  auto result = EvaluateCycle(hops, (*size)->amountIn);
  if (!result) return result.error();
  result->searchComplete = (*size)->searchComplete;
  return std::optional<CycleResult>(std::move(*result));
}

}  // namespace arbmath::arbitrage
