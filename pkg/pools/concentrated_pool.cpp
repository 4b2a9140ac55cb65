/*
 * Models a concentrated-liquidity pool as a value and simulates swaps on it. Make validates the
 * state and builds a sorted tick table; SwapRunner::Run then walks from one tick or word boundary
 * to the next with ComputeSwapStep and returns the resulting pool, which shares that table. The
 * quote functions run such a swap and turn its signed amounts into plain input and output.
 * PoolModelOf puts the same swaps behind token indices, where i = 0 means that token0 is paid in.
 * Amounts are signed from the pool's side: positive goes in, negative comes out.
 */
#include "pkg/pools/concentrated_pool.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"

namespace arbmath::pools {

namespace {

using platform::Error;

// Also keeps word boundaries within int32: a boundary lies less than 256 spacings beyond a valid
// tick, so it stays near five million at most.
constexpr std::int32_t kMaxTickSpacing = 16383;
// Must agree with the shift by 8 in WordOf.
constexpr std::int32_t kWordBits = 256;

// Rounds toward minus infinity for a positive b, where C++ division rounds toward zero. Tick −5
// with spacing 10 gives −1, not 0; otherwise ticks on both sides of zero would share one
// compressed tick. Exact multiples such as −20 are left alone.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) noexcept {
  std::int32_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// The shift of a negative value also rounds down, so −256 to −1 form word −1.
std::int32_t WordOf(std::int32_t compressed) noexcept {
  return compressed >> 8;
}

// a + b for int256, or nullopt when the sum leaves the range.
std::optional<Int256> CheckedAdd(const Int256& a, const Int256& b) noexcept {
  // The bits add modulo 2^256. Only operands of equal sign can overflow, and then the sum shows
  // the opposite sign.
  const Int256 sum{a.bits + b.bits};
  if (a.IsNegative() == b.IsNegative() && sum.IsNegative() != a.IsNegative()) return std::nullopt;
  return sum;
}

// A difference can overflow only when the signs differ, and then its sign is not that of a.
std::optional<Int256> CheckedSub(const Int256& a, const Int256& b) noexcept {
  const Int256 difference{a.bits - b.bits};
  if (a.IsNegative() != b.IsNegative() && difference.IsNegative() != a.IsNegative()) {
    return std::nullopt;
  }
  return difference;
}

// Liquidity plus a signed int128 delta, or nullopt when it leaves [0, 2^128 − 1].
std::optional<U256> AddDelta(const U256& liquidity, const Int256& delta) noexcept {
  // Expects a liquidity of at most 128 bits and a delta that passed FitsInt128, so the 256-bit sum
  // cannot wrap and the bit length alone decides.
  const U256 magnitude = delta.Magnitude();
  if (delta.IsNegative()) {
    if (magnitude > liquidity) return std::nullopt;
    return liquidity - magnitude;
  }
  const U256 sum = liquidity + magnitude;
  if (platform::BitLength(sum) > 128) return std::nullopt;
  return sum;
}

bool FitsInt128(const Int256& x) noexcept {
  // Excludes −2^127, whose negation (a crossing downward) has no int128 form.
  return platform::BitLength(x.Magnitude()) <= 127;
}

std::string_view Direction(bool up) {
  return up ? "up" : "down";
}

}  // namespace

Result<ConcentratedPool> ConcentratedPool::Make(const U256& sqrtPriceX96, std::int32_t tick,
                                                const U256& liquidity, std::uint32_t fee,
                                                std::int32_t tickSpacing,
                                                std::vector<TickLiquidity> ticks) {
  if (fee >= kFeeDenominatorPips)
    return platform::Errorf("fee must be below 1000000 pips: {}", fee);
  if (tickSpacing < 1 || tickSpacing > kMaxTickSpacing) {
    return platform::Errorf("tick spacing must be between 1 and 16383: {}", tickSpacing);
  }
  if (sqrtPriceX96 < kMinSqrtRatio || sqrtPriceX96 >= kMaxSqrtRatio) {
    return platform::Errorf("sqrt price out of range: {}", platform::ToDecimalString(sqrtPriceX96));
  }
  if (platform::BitLength(liquidity) > 128) return Error("liquidity exceeds 128 bits");
  // The range tests come first so that neither ratio is asked for a tick out of range. A price
  // equal to the ratio of tick + 1 is accepted on purpose: a downward swap that ends exactly on a
  // tick leaves the tick one below its price.
  if (tick < kMinTick || tick >= kMaxTick || detail::SqrtRatioAtTick(tick) > sqrtPriceX96 ||
      detail::SqrtRatioAtTick(tick + 1) < sqrtPriceX96) {
    return platform::Errorf("tick {} does not match sqrt price {}", tick,
                            platform::ToDecimalString(sqrtPriceX96));
  }

  // The binary searches of the swap loop need ascending ticks, and the duplicate test below
  // compares neighbours only.
  std::sort(ticks.begin(), ticks.end(),
            [](const TickLiquidity& a, const TickLiquidity& b) { return a.tick < b.tick; });
  // compressed, sqrtRatios and ticks are parallel: one index names the same tick in all three, so
  // they must be filled in the same order.
  auto table = std::make_shared<TickTable>();
  table->spacing = tickSpacing;
  table->compressed.reserve(ticks.size());
  table->sqrtRatios.reserve(ticks.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const TickLiquidity& t = ticks[i];
    if (t.tick < kMinTick || t.tick > kMaxTick)
      return platform::Errorf("tick out of range: {}", t.tick);
    if (t.tick % tickSpacing != 0) {
      return platform::Errorf("tick {} is not a multiple of the tick spacing {}", t.tick,
                              tickSpacing);
    }
    if (i > 0 && ticks[i - 1].tick == t.tick) return platform::Errorf("duplicate tick: {}", t.tick);
    if (!FitsInt128(t.liquidityNet)) {
      return platform::Errorf("liquidityNet of tick {} exceeds int128", t.tick);
    }
    // The division is exact after the multiple test, so negative ticks need no FloorDiv here.
    table->compressed.push_back(t.tick / tickSpacing);
    table->sqrtRatios.push_back(detail::SqrtRatioAtTick(t.tick));
  }

  // Crossing every tick in either direction must keep the liquidity a uint128, as the
  // contract's checked addition would on the way.
  const auto firstAbove = static_cast<std::size_t>(
      std::upper_bound(ticks.begin(), ticks.end(), tick,
                       [](std::int32_t v, const TickLiquidity& t) { return v < t.tick; }) -
      ticks.begin());
  // The first pass goes down from the last tick at or below the current one, the second goes up
  // from the first tick above it. The net change is stated for upward moves, so going down negates
  // it: with liquidity 7.5e18, passing a net of +1e17 downward leaves 7.4e18. The current tick
  // belongs to the downward side, as in the search of the swap loop.
  for (int up = 0; up < 2; ++up) {
    U256 running = liquidity;
    const std::size_t count = up != 0 ? ticks.size() - firstAbove : firstAbove;
    for (std::size_t k = 0; k < count; ++k) {
      const TickLiquidity& t = up != 0 ? ticks[firstAbove + k] : ticks[firstAbove - 1 - k];
      const Int256 delta = up != 0 ? t.liquidityNet : t.liquidityNet.Negated();
      const auto next = AddDelta(running, delta);
      // AddDelta gives the same empty result for both failures; the sign of the delta tells which
      // bound was passed.
      if (!next && delta.IsNegative()) {
        return platform::Errorf("liquidity below zero crossing tick {} moving {}", t.tick,
                                Direction(up != 0));
      }
      if (!next) {
        return platform::Errorf("liquidity exceeds 128 bits crossing tick {} moving {}", t.tick,
                                Direction(up != 0));
      }
      running = *next;
    }
  }
  // Moved last, because the checks above still read `ticks`.
  table->ticks = std::move(ticks);
  return ConcentratedPool(sqrtPriceX96, tick, liquidity, fee, std::move(table),
                          std::make_shared<ExtremeInputs>());
}

// The swap loop; a friend of the pool for its tick table.
struct SwapRunner {
  // The tick may lie outside the valid range when it is a word boundary; the caller clamps it.
  // index is 0 and has no meaning when initialized is false.
  struct NextTick {
    std::int32_t tick;
    bool initialized;
    std::size_t index;  // in the table, when initialized
  };

  // The next initialized tick within one bitmap word, as the contract's bitmap search
  // finds it: down from the current compressed tick (included), or up from the next one.
  static NextTick NextInitializedTickWithinOneWord(const ConcentratedPool::TickTable& table,
                                                   std::int32_t tick, bool lte) noexcept {
    const std::int32_t compressed = FloorDiv(tick, table.spacing);
    const auto& c = table.compressed;
    if (lte) {
      // Looks for the greatest table entry at or below the current one, but not past the start of
      // its word. With spacing 10 and tick 5 the word starts at 0; if 0 is not in the table, the
      // answer is tick 0, uninitialized. From tick −1 the search covers compressed −1 down to
      // −256.
      const std::int32_t wordStart = WordOf(compressed) * kWordBits;
      const auto it = std::upper_bound(c.begin(), c.end(), compressed);
      if (it != c.begin() && *(it - 1) >= wordStart) {
        return {*(it - 1) * table.spacing, true, static_cast<std::size_t>(it - 1 - c.begin())};
      }
      return {wordStart * table.spacing, false, 0};
    }
    // Starting one above leaves out the current tick, which an upward swap has already passed. The
    // word is that of the new start: from compressed 255 the search runs over 256 to 511.
    const std::int32_t from = compressed + 1;
    const std::int32_t wordEnd = WordOf(from) * kWordBits + (kWordBits - 1);
    const auto it = std::lower_bound(c.begin(), c.end(), from);
    if (it != c.end() && *it <= wordEnd) {
      return {*it * table.spacing, true, static_cast<std::size_t>(it - c.begin())};
    }
    return {wordEnd * table.spacing, false, 0};
  }

  // The tick of a price limit; those of the extreme limits, which every quote uses, once.
  static std::int32_t LimitTick(const U256& limit) noexcept {
    // Function-local statics are initialized once, even when several threads arrive together.
    static const std::int32_t kLowest = detail::TickAtSqrtRatio(ExtremeSqrtPriceLimit(true));
    static const std::int32_t kHighest = detail::TickAtSqrtRatio(ExtremeSqrtPriceLimit(false));
    if (limit == ExtremeSqrtPriceLimit(true)) return kLowest;
    if (limit == ExtremeSqrtPriceLimit(false)) return kHighest;
    return detail::TickAtSqrtRatio(limit);
  }

  static Result<SwapResult> Run(const ConcentratedPool& pool, bool zeroForOne,
                                const Int256& amountSpecified, const U256& limit) {
    if (amountSpecified.IsZero()) return Error("amount specified must not be zero");
    const U256& price0 = pool.sqrtPriceX96_;
    // The limit must lie strictly ahead of the price in the swap's direction and strictly inside
    // the price range. A limit equal to the current price is therefore an error, not an empty
    // swap.
    if (zeroForOne ? !(limit < price0 && limit > kMinSqrtRatio)
                   : !(limit > price0 && limit < kMaxSqrtRatio)) {
      return platform::Errorf("invalid sqrt price limit for {}: {}",
                              zeroForOne ? "zeroForOne" : "oneForZero",
                              platform::ToDecimalString(limit));
    }
    const ConcentratedPool::TickTable& table = *pool.table_;
    const bool exactInput = !amountSpecified.IsNegative();

    // Every step either ends the swap, crosses an initialized tick or enters the next word,
    // so the words up to the limit and the initialized ticks bound the loop.
    const std::int32_t limitWord = WordOf(FloorDiv(LimitTick(limit), table.spacing));
    const std::int32_t startWord = WordOf(FloorDiv(pool.tick_, table.spacing));
    // For spacing 10, a start in word 0, the lowest limit in word −347 and 22 table entries, the
    // bound is 347 + 22 + 3 = 372 steps. Reaching it gives an error instead of an endless loop.
    const std::size_t maxSteps =
        static_cast<std::size_t>(std::abs(limitWord - startWord)) + table.ticks.size() + 3;

    U256 price = price0;
    std::int32_t tick = pool.tick_;
    U256 liquidity = pool.liquidity_;
    // Keeps the sign of the request and moves toward zero: an input of 100 that pays 60 leaves 40,
    // an output of −100 that receives 60 leaves −40.
    Int256 remaining = amountSpecified;
    // The other token's total: negative for an exact input, where it gathers output, and positive
    // for an exact output.
    Int256 calculated;
    std::uint32_t crossed = 0;
    U256 fees;
    // The last* values describe the final step. The checks above guarantee at least one step, so
    // these starting values never reach the result.
    U256 lastStart = price;
    U256 lastRemaining = remaining.Magnitude();
    U256 lastOut;
    for (std::size_t steps = 0; !remaining.IsZero() && price != limit; ++steps) {
      if (steps == maxSteps) return Error("swap did not end within its step bound");
      const U256 start = price;
      lastStart = start;
      lastRemaining = remaining.Magnitude();
      NextTick next = NextInitializedTickWithinOneWord(table, tick, zeroForOne);
      // A word boundary can lie past the last valid tick. With spacing 10, word −347 starts at
      // tick −888320, which has no ratio and is moved to kMinTick.
      next.tick = std::clamp(next.tick, kMinTick, kMaxTick);
      // An initialized tick's price was worked out when the pool was built.
      const U256 priceNext =
          next.initialized ? table.sqrtRatios[next.index] : detail::SqrtRatioAtTick(next.tick);
      // The step aims at whichever comes first, tick or limit. When they are equal the tick counts
      // as the target, so it is still crossed.
      const bool limitFirst = zeroForOne ? priceNext < limit : priceNext > limit;
      auto step =
          ComputeSwapStep(price, limitFirst ? limit : priceNext, liquidity, remaining, pool.fee_);
      if (!step) return step.error();
      price = step->sqrtPriceNextX96;

      const auto inWithFee = platform::CheckedAdd(step->amountIn, step->feeAmount);
      // The amounts become signed next, so each must fit int256 before its bits are reinterpreted.
      if (!inWithFee || !FitsInt256(*inWithFee) || !FitsInt256(step->amountOut)) {
        return Error("amount overflows int256");
      }
      const Int256 paidIn{*inWithFee};
      const Int256 paidOut{step->amountOut};
      const auto newRemaining =
          exactInput ? CheckedSub(remaining, paidIn) : CheckedAdd(remaining, paidOut);
      const auto newCalculated =
          exactInput ? CheckedSub(calculated, paidOut) : CheckedAdd(calculated, paidIn);
      if (!newRemaining || !newCalculated) return Error("amount overflows int256");
      remaining = *newRemaining;
      calculated = *newCalculated;
      fees = fees + step->feeAmount;  // below the amount paid in, which fits int256
      lastOut = step->amountOut;

      // Comparing with priceNext, not with the step's target, keeps a stop at the limit from being
      // taken for a crossing.
      if (price == priceNext) {
        if (next.initialized) {
          const Int256& net = table.ticks[next.index].liquidityNet;
          const auto moved = AddDelta(liquidity, zeroForOne ? net.Negated() : net);
          if (!moved) return Error("liquidity out of range crossing a tick");
          liquidity = *moved;
          ++crossed;
        }
        // Downward, the tick goes one below the boundary; otherwise the next downward search would
        // find the same tick and cross it twice. Upward, the boundary itself is the first tick of
        // the new range.
        tick = zeroForOne ? next.tick - 1 : next.tick;
      } else if (price != start) {
        // Skipped when the price did not move: a price sitting on a boundary after a downward
        // crossing would map back to the tick just crossed and undo the step below it.
        tick = detail::TickAtSqrtRatio(price);
      }
    }

    // What was really used: less than requested when the limit ended the swap, as in 100 − 40 =
    // 60.
    const Int256 specifiedUsed{amountSpecified.bits - remaining.bits};
    // Token0 is the specified one for an exact input of token0 and for an exact output of token0,
    // that is, when both flags agree.
    const bool specifiedIsToken0 = zeroForOne == exactInput;
    return SwapResult{specifiedIsToken0 ? specifiedUsed : calculated,
                      specifiedIsToken0 ? calculated : specifiedUsed,
                      ConcentratedPool(price, tick, liquidity, pool.fee_, pool.table_),
                      crossed,
                      fees,
                      lastStart,
                      lastRemaining,
                      lastOut};
  }
};

Result<SwapResult> Swap(const ConcentratedPool& pool, bool zeroForOne,
                        const Int256& amountSpecified, const U256& sqrtPriceLimitX96) {
  return SwapRunner::Run(pool, zeroForOne, amountSpecified, sqrtPriceLimitX96);
}

U256 ExtremeSqrtPriceLimit(bool zeroForOne) noexcept {
  // Swap takes limits strictly inside the price range, so the farthest usable ones sit one unit
  // inside each end.
  return zeroForOne ? kMinSqrtRatio + U256(1) : kMaxSqrtRatio - U256(1);
}

namespace {

// Reports the amounts actually moved, so a swap stopped by its limit gives less than was asked for
// and no error.
Result<Quote> QuoteOf(const Result<SwapResult>& swap, bool zeroForOne) {
  if (!swap) return swap.error();
  const Int256& in = zeroForOne ? swap->amount0 : swap->amount1;
  const Int256& out = zeroForOne ? swap->amount1 : swap->amount0;
  return Quote{in.Magnitude(), out.Magnitude()};
}

// The sign selects the mode of Swap: positive for an exact input, negative for an exact output.
Result<Int256> QuoteAmount(const U256& amount, bool negative) {
  if (amount.IsZero() || !FitsInt256(amount)) {
    return Error("amount must be positive and below 2^255");
  }
  return Int256::FromMagnitude(amount, negative);
}

}  // namespace

Result<Quote> QuoteExactInput(const ConcentratedPool& pool, bool zeroForOne, const U256& amountIn,
                              const U256& sqrtPriceLimitX96) {
  const auto specified = QuoteAmount(amountIn, false);
  if (!specified) return specified.error();
  return QuoteOf(Swap(pool, zeroForOne, *specified, sqrtPriceLimitX96), zeroForOne);
}

Result<Quote> QuoteExactOutput(const ConcentratedPool& pool, bool zeroForOne, const U256& amountOut,
                               const U256& sqrtPriceLimitX96) {
  const auto specified = QuoteAmount(amountOut, true);
  if (!specified) return specified.error();
  return QuoteOf(Swap(pool, zeroForOne, *specified, sqrtPriceLimitX96), zeroForOne);
}

Result<Quote> MaxInput(const ConcentratedPool& pool, bool zeroForOne,
                       const U256& sqrtPriceLimitX96) {
  // 2^255 − 1, the largest int256. As an exact input it is meant to outlast the pool, so the
  // amount used is what the pool takes before the limit.
  const Int256 unbounded{U256::Max() >> 1};
  return QuoteOf(Swap(pool, zeroForOne, unbounded, sqrtPriceLimitX96), zeroForOne);
}

struct ConcentratedPool::ExtremeInputs {
  // By direction: one for zeroForOne.
  std::array<std::once_flag, 2> once;
  // A slot is empty until its flag has run, and may hold an error as well as a quote.
  std::array<std::optional<Result<Quote>>, 2> value;
};

// The first caller in a direction computes the quote while others wait, and later calls read the
// stored one. It depends on price, tick and liquidity, so a pool in another state must not share
// the memo. Without a memo, as for a pool built without one, the swap runs on each call.
Result<Quote> ConcentratedPool::ExtremeMaxInput(bool zeroForOne) const {
  const auto compute = [&] {
    return MaxInput(*this, zeroForOne, ExtremeSqrtPriceLimit(zeroForOne));
  };
  if (extremes_ == nullptr) return compute();
  const std::size_t slot = zeroForOne ? 1 : 0;
  ExtremeInputs& memo = *extremes_;
  std::call_once(memo.once[slot], [&] { memo.value[slot] = compute(); });
  return *memo.value[slot];
}

// The price of token0 in token1, before fees: p² / 2^192 in lowest terms. For p = 3 × 2^95 the
// square is 9 × 2^190, the common factor is 2^190, and the result is 9/4, the square of 1.5.
Fraction MarginalPrice(const ConcentratedPool& pool) {
  const platform::BigInt p = platform::ToBigInt(pool.SqrtPriceX96());
  // The denominator is a power of two, so the common factor is the numerator's factor of two
  // (the price is above 0): a shift where a general gcd would run.
  const platform::BigInt square = p * p;
  const mp_bitcnt_t common = std::min<mp_bitcnt_t>(mpz_scan1(square.get_mpz_t(), 0), 192);
  return Fraction{square >> common, platform::BigInt(1) << (192 - common)};
}

namespace {

// The swap of all the pool takes in a direction: none (input and output 0) when its price
// already sits at the limit that direction can reach.
Result<Quote> ExtremeSwap(const ConcentratedPool& pool, bool zeroForOne) {
  const U256 limit = ExtremeSqrtPriceLimit(zeroForOne);
  // Swap would refuse a limit that is not ahead of the price, so a pool already at its end answers
  // with zeros here instead of an error.
  if (zeroForOne ? pool.SqrtPriceX96() <= limit : pool.SqrtPriceX96() >= limit) return Quote{};
  return pool.ExtremeMaxInput(zeroForOne);
}

constexpr std::uint32_t kPipsDenominator = 1000000;

}  // namespace

// An input beyond what the pool can take is no error: the output is what the pool pays up to the
// extreme limit. A zero input is an error, from QuoteAmount.
Result<U256> PoolModelOf<ConcentratedPool>::AmountOut(const ConcentratedPool& pool, std::size_t i,
                                                      std::size_t /*j*/, const U256& amountIn) {
  const bool zeroForOne = i == 0;
  const auto quote = QuoteExactInput(pool, zeroForOne, amountIn, ExtremeSqrtPriceLimit(zeroForOne));
  if (!quote) return quote.error();
  return quote->amountOut;
}

Result<U256> PoolModelOf<ConcentratedPool>::LeastAmountIn(const ConcentratedPool& pool,
                                                          std::size_t i, std::size_t j,
                                                          const U256& amountOut) {
  if (amountOut.IsZero()) return U256{};
  const bool zeroForOne = i == 0;
  const auto quote =
      QuoteExactOutput(pool, zeroForOne, amountOut, ExtremeSqrtPriceLimit(zeroForOne));
  if (!quote) return quote.error();
  // The swap reached the price limit before paying the whole output.
  if (quote->amountOut < amountOut) return NoInputPays(amountOut);
  // A failed quote counts as not covering, and so does zero, which makes the search below end at 0
  // at the latest.
  const auto covers = [&](const U256& amountIn) {
    if (amountIn.IsZero()) return false;
    const auto out = AmountOut(pool, i, j, amountIn);
    return out && *out >= amountOut;
  };
  // An exact-output quote rounds its input up, so that input covers the output; a smaller one
  // may too: gallop down to an input that falls short, then bisect.
  const auto paid = AmountOut(pool, i, j, quote->amountIn);
  if (!paid) return paid.error();
  if (*paid < amountOut) return NoInputPays(amountOut);
  U256 hi = quote->amountIn;
  U256 lo = hi;
  // The distance doubles on each round. If the quote is 1000 and the least input is 990, then 999,
  // 997 and 993 cover and 985 does not, so Bisect gets 985 and 993. This rests on the output not
  // falling as the input grows, and on lo failing while hi covers.
  for (U256 step = 1;; step = step << 1) {
    lo = hi > step ? hi - step : U256{};
    if (!covers(lo)) break;
    hi = lo;
  }
  return platform::Bisect(lo, hi, covers);
}

Result<Quote> PoolModelOf<ConcentratedPool>::MaxAmountIn(const ConcentratedPool& pool,
                                                         std::size_t i, std::size_t /*j*/) {
  return ExtremeSwap(pool, i == 0);
}

Result<U256> PoolModelOf<ConcentratedPool>::MaxAmountOut(const ConcentratedPool& pool,
                                                         std::size_t i, std::size_t /*j*/) {
  const auto swap = ExtremeSwap(pool, i == 0);
  if (!swap) return swap.error();
  return swap->amountOut;
}

Result<BigRational> PoolModelOf<ConcentratedPool>::MarginalRate(const ConcentratedPool& pool,
                                                                std::size_t i, std::size_t /*j*/) {
  const Fraction price = MarginalPrice(pool);
  // At least 1, because Make refuses a fee of 1000000 or more. With a price of 2 and a fee of
  // 3000, token0 earns 2 × 0.997 = 1.994 and token1 earns 0.5 × 0.997 = 0.4985.
  const platform::BigInt kept = platform::FromUint64(kPipsDenominator - pool.Fee());
  const platform::BigInt whole = platform::FromUint64(kPipsDenominator);
  if (i == 0) return BigRational{price.numerator * kept, price.denominator * whole};
  return BigRational{price.denominator * kept, price.numerator * whole};
}

Result<Swapped<ConcentratedPool>> PoolModelOf<ConcentratedPool>::Swap(const ConcentratedPool& pool,
                                                                      std::size_t i,
                                                                      std::size_t /*j*/,
                                                                      const U256& amountIn) {
  // Checked before the amount is given a sign. A zero amount passes here and gets its error from
  // the swap itself.
  if (!FitsInt256(amountIn)) return Error("amount must be positive and below 2^255");
  const bool zeroForOne = i == 0;
  // The qualifier is needed: inside this member, a plain Swap would name the member itself.
  auto swap = pools::Swap(pool, zeroForOne, Int256::FromMagnitude(amountIn, false),
                          ExtremeSqrtPriceLimit(zeroForOne));
  if (!swap) return swap.error();
  const U256 out = (zeroForOne ? swap->amount1 : swap->amount0).Magnitude();
  return Swapped<ConcentratedPool>{out, swap->feeAmount, std::move(swap->after)};
}

Result<Spot> PoolModelOf<ConcentratedPool>::SpotPrice(const ConcentratedPool& pool, std::size_t i,
                                                      std::size_t /*j*/) {
  const Fraction price = MarginalPrice(pool);  // token1 per token0
  const platform::BigInt sqrtPrice = platform::ToBigInt(pool.SqrtPriceX96());
  const platform::BigInt liquidity = platform::ToBigInt(pool.Liquidity());
  const platform::BigInt q96 = platform::BigInt(1) << 96;
  // The second value is the virtual reserve of the input token, rounded down: L / √P for token0
  // and L × √P for token1. At price 1 both equal the liquidity. Unlike MarginalRate, the price
  // here leaves the fee out.
  if (i == 0) return Spot{{price.numerator, price.denominator}, liquidity * q96 / sqrtPrice};
  return Spot{{price.denominator, price.numerator}, liquidity * sqrtPrice / q96};
}

}  // namespace arbmath::pools
