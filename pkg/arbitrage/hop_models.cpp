#include "pkg/arbitrage/detail/hop_models.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "pkg/arbitrage/detail/approximate.hpp"
#include "pkg/pools/detail/directed_pair.hpp"
#include "pkg/pools/int256.hpp"
#include "pkg/pools/tick_math.hpp"

namespace arbmath::arbitrage::detail {

using platform::Error;
using platform::Errorf;
using platform::ToBigInt;
using platform::U128;
using pools::ConcentratedPool;
using pools::ConstantProductPool;
using pools::StableSwapPool;
using pools::constant_product::Directed;

Error InPool(const HopView& hop, Error inner) {
  return Error::Wrap("pool " + hop.pool->address.Hex(), std::move(inner));
}

std::optional<Error> CheckHop(const HopView& hop) {
  if (hop.pool == nullptr) return Error("a hop must name a pool");
  const std::size_t coins = hop.pool->StateTokenCount();
  if (hop.in == hop.out || hop.in >= coins || hop.out >= coins) {
    return InPool(hop, Errorf("hop token indices must differ and be below {} (in {}, out {})",
                              coins, hop.in, hop.out));
  }
  return std::nullopt;
}

namespace {
// The family's model of a hop's pool.
template <class Pool>
using ModelOf = pools::PoolModelOf<Pool>;

// The marginal rates are exact but not in lowest terms: the searches only compare and round
// them, and only HopMarginalPrice, which reports one, pays for the reduction.
template <class Pool>
Result<Ratio> RateOf(const Pool& pool, const HopView& hop) {
  return ModelOf<Pool>::MarginalRate(pool, hop.in, hop.out);
}
}  // namespace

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
namespace {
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
  return pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    return Model::AmountOut(pool, hop.in, hop.out, amountIn);
  });
}
}  // namespace

Result<U256> WrappedAmountOut(const HopView& hop, const U256& amountIn) {
  auto out = AmountOut(hop, amountIn);
  if (!out) return InPool(hop, out.error());
  return out;
}
Result<U256> MaxAmountIn(const HopView& hop) {
  auto most = pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    return Model::MaxAmountIn(pool, hop.in, hop.out);
  });
  if (!most) return most.error();
  return most->amountIn;
}

// The most the hop can pay out: a cycle earns only on inputs below its last hop's.
Result<U256> MaxAmountOut(const HopView& hop) {
  return pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    return Model::MaxAmountOut(pool, hop.in, hop.out);
  });
}

Result<U256> LeastAmountIn(const HopView& hop, const U256& amountOut) {
  return pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    return Model::LeastAmountIn(pool, hop.in, hop.out, amountOut);
  });
}

Result<Ratio> MarginalRate(const HopView& hop) {
  return pools::VisitModel(hop.pool->state,
                           [&]<class Model>(Model, const auto& pool) { return RateOf(pool, hop); });
}
namespace {
// The share of the input the pair leaves out of its pricing, rounded down. For an input the
// pair takes (below 2^112) the product fits 128 bits.
U256 PairFee(const ConstantProductPool& pool, const U256& amountIn) {
  const U128 product = platform::ToU128(amountIn) * pool.FeeBps();
  return platform::FromU128(platform::DivMod128({0, product}, kBpsDenominator).quotient);
}

// The swap and the marginal rate where it leaves the pool.
template <class Pool>
Result<HopOutcome> SwapThrough(const Pool& pool, const HopView& hop, const U256& amountIn) {
  auto swapped = ModelOf<Pool>::Swap(pool, hop.in, hop.out, amountIn);
  if (!swapped) return swapped.error();
  auto rate = RateOf(swapped->after, hop);
  if (!rate) return rate.error();
  return HopOutcome{swapped->amountOut, swapped->fee, std::move(*rate)};
}
}  // namespace

Result<HopOutcome> SwapThrough(const HopView& hop, const U256& amountIn) {
  auto outcome = pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    return SwapThrough(pool, hop, amountIn);
  });
  if (!outcome) return InPool(hop, outcome.error());
  return outcome;
}
namespace {
// How far a stable-swap quote may sit from the exact solution of its invariant, both ways, in
// units of the normalized output (the contract's unit taken off, the floors of its y iteration
// and of that iteration's terms, its stopping rule): generous, since it only widens the
// neighbourhood the general search weighs.
constexpr std::uint64_t kStableModelUnits = 8;

// g·rOut·x / (rIn·10000 + g·x) has the derivative g·rOut·rIn·10000 / (rIn·10000 + g·x)².
Result<HopSlope> SlopeAt(const ConstantProductPool& pool, const HopView& hop,
                         const U256& amountIn) {
  const auto out = pool.GetAmountOut(ZeroForOne(hop), amountIn);
  if (!out) return out.error();
  const auto pair = Directed(pool, ZeroForOne(hop));
  const BigInt scaledIn = ToBigInt(platform::FromU128(pair.ScaledIn()));
  const BigInt kept = ToBigInt(platform::FromU128(pair.Kept()));
  const BigInt base = scaledIn + kept * ToBigInt(amountIn);
  return HopSlope{
      *out, Ratio{kept * ToBigInt(platform::FromU128(pair.ReserveOut())) * scaledIn, base * base}};
}

Result<HopSlope> SlopeAt(const ConcentratedPool& pool, const HopView& hop, const U256& amountIn) {
  auto outcome = SwapThrough(pool, hop, amountIn);
  if (!outcome) return outcome.error();
  return HopSlope{outcome->amountOut, std::move(outcome->after)};
}

// The fee is a share of the output at no fee, so the slope is the fee's complement times the
// marginal rate where the swap at no fee leaves the balances.
Result<HopSlope> SlopeAt(const StableSwapPool& pool, const HopView& hop, const U256& amountIn) {
  const auto out = pool.GetDy(hop.in, hop.out, amountIn);
  if (!out) return out.error();
  const auto feeless =
      StableSwapPool::Make(pool.Balances(), pool.Rates(), pool.Amp(), U256{}, pool.Variant());
  if (!feeless) return feeless.error();
  const auto gross = feeless->GetDy(hop.in, hop.out, amountIn);
  if (!gross) return gross.error();
  std::array<U256, pools::kMaxStableSwapCoins> balances{};
  std::copy(pool.Balances().begin(), pool.Balances().end(), balances.begin());
  const auto paidIn = platform::CheckedAdd(balances[hop.in], amountIn);
  if (!paidIn) return Errorf("balance of coin {} overflows after the swap", hop.in);
  balances[hop.in] = *paidIn;
  balances[hop.out] = balances[hop.out] - *gross;  // GetDy pays less than the balance
  const auto after = StableSwapPool::Make({balances.data(), pool.Coins()}, pool.Rates(), pool.Amp(),
                                          pool.Fee(), pool.Variant());
  if (!after) return after.error();
  auto rate = RateOf(*after, hop);
  if (!rate) return rate.error();
  return HopSlope{*out, std::move(*rate)};
}
}  // namespace

Result<HopSlope> SlopeAt(const HopView& hop, const U256& amountIn) {
  auto at =
      std::visit([&](const auto& pool) { return SlopeAt(pool, hop, amountIn); }, hop.pool->state);
  if (!at) return InPool(hop, at.error());
  return at;
}

double UpperDouble(const mpq_class& x) {
  if (sgn(x) <= 0) return 0;
  return NearestDouble(x.get_num(), x.get_den()) * kBoundMargin;
}

double UpperDouble(const Ratio& rate) {
  return NearestDouble(rate) * kBoundMargin;
}
namespace {
Result<HopShortfall> ShortfallAt(const ConstantProductPool& pool, const HopView& hop,
                                 const U256& amountIn) {
  auto slope = SlopeAt(pool, hop, amountIn);
  if (!slope) return slope.error();
  const auto pair = Directed(pool, ZeroForOne(hop));
  const U128 divisor = pair.ScaledIn() + pair.Kept() * platform::ToU128(amountIn);
  const U128 remainder = pair.AmountOutWithRemainder(platform::ToU128(amountIn)).remainder;
  HopShortfall at;
  at.amountOut = slope->amountOut;
  at.loss = NearestDouble(remainder, divisor) * kBoundMargin;
  at.slope = UpperDouble(slope->slope);
  return at;
}

BigInt SignedLiquidity(const pools::Int256& net) {
  BigInt liquidity = ToBigInt(net.Magnitude());
  if (net.IsNegative()) liquidity = -liquidity;
  return liquidity;
}

// What moves the price of `pool` exactly to `sqrtPriceTo` along its ranges, in the hop's
// tokens: L·Δ√P / 2^96 of token1 and L·2^96·Δ(1/√P) of token0, range by range.
struct RangesMove {
  mpq_class in;
  mpq_class out;
};

Result<RangesMove> MoveAlongRanges(const ConcentratedPool& pool, bool zeroForOne,
                                   const U256& sqrtPriceTo) {
  const mpq_class q96(BigInt(1) << 96);
  const std::span<const pools::TickLiquidity> ticks = pool.Ticks();
  const auto above = std::upper_bound(
      ticks.begin(), ticks.end(), pool.Tick(),
      [](std::int32_t tick, const pools::TickLiquidity& t) { return tick < t.tick; });
  BigInt current = ToBigInt(pool.SqrtPriceX96());
  const BigInt last = ToBigInt(sqrtPriceTo);
  BigInt liquidity = ToBigInt(pool.Liquidity());
  RangesMove move;
  const auto range = [&](const BigInt& to) {
    const BigInt low = zeroForOne ? to : current;
    const BigInt high = zeroForOne ? current : to;
    const mpq_class amount1 = mpq_class(liquidity * (high - low)) / q96;
    const mpq_class amount0 = mpq_class(liquidity * (high - low)) * q96 / mpq_class(low * high);
    move.in += zeroForOne ? amount0 : amount1;
    move.out += zeroForOne ? amount1 : amount0;
    current = to;
  };
  if (zeroForOne) {
    for (auto t = above; t != ticks.begin();) {
      --t;
      const auto ratio = pools::GetSqrtRatioAtTick(t->tick);
      if (!ratio) return ratio.error();
      if (ToBigInt(*ratio) < last) break;
      range(ToBigInt(*ratio));
      liquidity -= SignedLiquidity(t->liquidityNet);
    }
  } else {
    for (auto t = above; t != ticks.end(); ++t) {
      const auto ratio = pools::GetSqrtRatioAtTick(t->tick);
      if (!ratio) return ratio.error();
      if (ToBigInt(*ratio) > last) break;
      range(ToBigInt(*ratio));
      liquidity += SignedLiquidity(t->liquidityNet);
    }
  }
  range(last);
  return move;
}

// The steps before the last spent what the last was not left; beyond their share of the fee
// and the price's moves that is their waste, and they paid out less than the moves by their
// floors. Of what the last step was left, after the fee at its exact share, what the price did
// not take is worth at most the price after the swap (a swap that stopped at the limit has
// taken all it can), and its output lost its own floors.
Result<HopShortfall> ShortfallAt(const ConcentratedPool& pool, const HopView& hop,
                                 const U256& amountIn) {
  if (!pools::FitsInt256(amountIn)) return Error("amount must be positive and below 2^255");
  const bool zeroForOne = ZeroForOne(hop);
  const U256 limit = pools::ExtremeSqrtPriceLimit(zeroForOne);
  const auto swap =
      pools::Swap(pool, zeroForOne, pools::Int256::FromMagnitude(amountIn, false), limit);
  if (!swap) return swap.error();
  const auto rate = RateOf(swap->after, hop);
  const auto beforeLast = MoveAlongRanges(pool, zeroForOne, swap->lastStepSqrtPriceX96);
  if (!beforeLast) return beforeLast.error();
  const auto whole = MoveAlongRanges(pool, zeroForOne, swap->after.SqrtPriceX96());
  if (!whole) return whole.error();
  // Rationals from two terms need their lowest terms before any arithmetic.
  mpq_class kept(static_cast<long>(kPipsDenominator - pool.Fee()),
                 static_cast<long>(kPipsDenominator));
  kept.canonicalize();
  const pools::Fraction price = pools::MarginalPrice(swap->after);
  mpq_class outPerIn = zeroForOne ? mpq_class(price.numerator, price.denominator)
                                  : mpq_class(price.denominator, price.numerator);
  outPerIn.canonicalize();
  HopShortfall at;
  at.amountOut = (zeroForOne ? swap->amount1 : swap->amount0).Magnitude();
  at.slope = UpperDouble(*rate);
  at.waste = mpq_class(ToBigInt(amountIn - swap->lastStepRemaining)) * kept - beforeLast->in;
  at.floors = beforeLast->out - mpq_class(ToBigInt(at.amountOut - swap->lastStepAmountOut));
  at.wasteWorth = UpperDouble(outPerIn);
  at.lastStepSqrtPriceX96 = swap->lastStepSqrtPriceX96;
  mpq_class loss = whole->out - beforeLast->out - mpq_class(ToBigInt(swap->lastStepAmountOut));
  if (swap->after.SqrtPriceX96() != limit) {
    const mpq_class idle =
        mpq_class(ToBigInt(swap->lastStepRemaining)) * kept - (whole->in - beforeLast->in);
    if (sgn(idle) > 0) loss += idle * outPerIn;
  }
  at.loss = UpperDouble(loss);
  return at;
}

// kStableModelUnits of the normalized output, in units of the hop's output coin.
double StableLift(const StableSwapPool& pool, const HopView& hop) {
  BigInt lift;
  mpz_ui_pow_ui(lift.get_mpz_t(), 10, 18);
  lift *= static_cast<unsigned long>(kStableModelUnits);
  return detail::NearestDouble(lift, ToBigInt(pool.Rates()[hop.out])) * kBoundMargin;
}

// The last division's remainder and the lift. The rate before the swap bounds the slope.
Result<HopShortfall> ShortfallAt(const StableSwapPool& pool, const HopView& hop,
                                 const U256& amountIn) {
  const auto quote = pool.GetDyWithRemainder(hop.in, hop.out, amountIn);
  if (!quote) return quote.error();
  const auto before = RateOf(pool, hop);
  if (!before) return before.error();
  HopShortfall at;
  at.amountOut = quote->dy;
  at.lift = StableLift(pool, hop);
  at.loss = detail::NearestDouble(ToBigInt(quote->remainder), ToBigInt(pool.Rates()[hop.out])) *
                kBoundMargin +
            at.lift;
  at.slope = UpperDouble(*before);
  return at;
}

// A hop that receives nothing passes nothing on; its map is at most its first rate times what
// it should have received, and the stable-swap lift.
Result<HopShortfall> ShortfallAtZero(const HopView& hop) {
  const auto rate = MarginalRate(hop);
  if (!rate) return rate.error();
  HopShortfall at;
  at.slope = UpperDouble(*rate);
  std::visit(
      [&](const auto& pool) {
        if constexpr (std::is_same_v<std::decay_t<decltype(pool)>, StableSwapPool>) {
          at.lift = StableLift(pool, hop);
          at.loss = at.lift;
        }
      },
      hop.pool->state);
  return at;
}
}  // namespace

Result<HopShortfall> ShortfallAt(const HopView& hop, const U256& amountIn) {
  auto at = amountIn.IsZero()
                ? ShortfallAtZero(hop)
                : std::visit([&](const auto& pool) { return ShortfallAt(pool, hop, amountIn); },
                             hop.pool->state);
  if (!at) return InPool(hop, at.error());
  return at;
}
namespace {
// The least input paying `amountOut` (above 0) from a pair, or nullopt when none does.
std::optional<U256> ConstantProductLeastIn(const ConstantProductPool& pool, bool zeroForOne,
                                           const U256& amountOut) {
  // An output beyond 128 bits exceeds every reserve.
  if (!platform::FitsU128(amountOut)) return std::nullopt;
  const auto least = Directed(pool, zeroForOne).LeastAmountIn(platform::ToU128(amountOut));
  if (!least) return std::nullopt;
  return platform::FromU128(*least);
}

// A pair's hop, traced in its 128-bit terms: the quote checks the input, and every amount it
// accepts keeps the reserves below 2^112.
Result<HopTrace> TracePair(const ConstantProductPool& pool, const HopView& hop,
                           const U256& amountIn) {
  const bool zeroForOne = ZeroForOne(hop);
  const auto pair = Directed(pool, zeroForOne);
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

template <class Model>
Result<HopTrace> TraceModel(const HopView& hop, const U256& amountIn) {
  const auto before = MarginalRate(hop);
  if (!before) return InPool(hop, before.error());
  HopTrace trace;
  trace.amountIn = amountIn;
  trace.priceBefore = detail::NearestDouble(*before);
  trace.priceAfter = trace.priceBefore;
  trace.feeToken = Model::kFeeSide == pools::FeeSide::kOutput ? 1 : 0;
  if (amountIn.IsZero()) return trace;
  auto outcome = detail::SwapThrough(hop, amountIn);
  if (!outcome) return outcome.error();
  trace.amountOut = outcome->amountOut;
  trace.fee = outcome->fee;
  trace.priceAfter = detail::NearestDouble(outcome->after);
  return trace;
}
}  // namespace

// One hop of a trace; a hop that receives nothing swaps nothing.
Result<HopTrace> TraceHop(const HopView& hop, const U256& amountIn) {
  return pools::VisitModel(hop.pool->state, [&]<class Model>(Model, const auto& pool) {
    if constexpr (std::is_same_v<std::decay_t<decltype(pool)>, ConstantProductPool>) {
      return TracePair(pool, hop, amountIn);
    } else {
      return TraceModel<Model>(hop, amountIn);
    }
  });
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
    const auto in = pools::VisitModel(
        hop.pool->state, [&]<class Model>(Model, const auto& pool) -> std::optional<U256> {
          // Pairs answer without building the error that the other models report.
          if constexpr (std::is_same_v<std::decay_t<decltype(pool)>, ConstantProductPool>) {
            return ConstantProductLeastIn(pool, ZeroForOne(hop), amountOut);
          } else {
            auto least = Model::LeastAmountIn(pool, hop.in, hop.out, amountOut);
            if (!least) return std::nullopt;
            return *least;
          }
        });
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

}  // namespace arbmath::arbitrage::detail
