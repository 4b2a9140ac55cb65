/*
 * Works out what a swap does to a pool by walking price ranges one at a time. Swap finds the next
 * tick boundary, turns it into a price through RatioMemo, and has SwapStep move toward that price
 * or the caller's limit. SwapStep chooses between the target and a price derived from the
 * remaining amount, then prices the move with the two delta functions. An empty result from a
 * helper is passed upward, so a swap yields a complete outcome or none. Apart from cached
 * constants, the state kept between calls is the tick-to-ratio memo.
 */
#pragma once

// A slow reference of concentrated-liquidity pools on GMP integers, written straight from the
// rounding rules and sharing no code with the library: every bound the contracts check is an
// explicit comparison with a power of two, and a failure is an empty optional.

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace arbmath::testing::reference {

using Z = mpz_class;

inline Z Pow2(unsigned long k) {
  Z r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
  return r;
}

inline const Z& Q96() {
  static const Z kQ96 = Pow2(96);
  return kQ96;
}

// Stands in for "fits an unsigned integer of this width", so negative values fail too.
inline bool Below2(const Z& x, unsigned long bits) {
  return x >= 0 && x < Pow2(bits);
}

inline Z FloorDiv(const Z& a, const Z& b) {
  Z q;
  mpz_fdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

inline Z CeilDiv(const Z& a, const Z& b) {
  Z q;
  mpz_cdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

// The product a * b is never bounded; only the quotient must fit 256 bits.
inline std::optional<Z> MulDiv(const Z& a, const Z& b, const Z& c) {
  if (c == 0) return std::nullopt;
  Z r = FloorDiv(a * b, c);
  if (!Below2(r, 256)) return std::nullopt;
  return r;
}

inline std::optional<Z> MulDivUp(const Z& a, const Z& b, const Z& c) {
  if (c == 0) return std::nullopt;
  Z r = CeilDiv(a * b, c);
  if (!Below2(r, 256)) return std::nullopt;
  return r;
}

constexpr int kMinTick = -887272;
constexpr int kMaxTick = 887272;

inline const Z& MinRatio() {
  static const Z kMinRatio("4295128739");
  return kMinRatio;
}
inline const Z& MaxRatio() {
  static const Z kMaxRatio("1461446703485210103287273052203988822378723970342");
  return kMaxRatio;
}

// Multiplies in one 128-bit fixed-point factor per set bit of |tick|; tick 3 uses the first two.
// The factors are all below 2^128, so the product describes the negative tick and a positive tick
// needs the reciprocal. Tick 0 gives exactly 2^96.
inline Z Ratio(int tick) {
  static const std::array<Z, 20> kConstants = {
      Z("fffcb933bd6fad37aa2d162d1a594001", 16), Z("fff97272373d413259a46990580e213a", 16),
      Z("fff2e50f5f656932ef12357cf3c7fdcc", 16), Z("ffe5caca7e10e4e61c3624eaa0941cd0", 16),
      Z("ffcb9843d60f6159c9db58835c926644", 16), Z("ff973b41fa98c081472e6896dfb254c0", 16),
      Z("ff2ea16466c96a3843ec78b326b52861", 16), Z("fe5dee046a99a2a811c461f1969c3053", 16),
      Z("fcbe86c7900a88aedcffc83b479aa3a4", 16), Z("f987a7253ac413176f2b074cf7815e54", 16),
      Z("f3392b0822b70005940c7a398e4b70f3", 16), Z("e7159475a2c29b7443b29c7fa6e889d9", 16),
      Z("d097f3bdfd2022b8845ad8f792aa5825", 16), Z("a9f746462d870fdf8a65dc1f90e061e5", 16),
      Z("70d869a156d2a1b890bb3df62baf32f7", 16), Z("31be135f97d08fd981231505542fcfa6", 16),
      Z("9aa508b5b7a84e1c677de54f3e99bc9", 16),  Z("5d6af8dedb81196699c329225ee604", 16),
      Z("2216e584f5fa1ea926041bedfe98", 16),     Z("48a170391f7dc42444e8fa2", 16)};
  const long absTick = tick < 0 ? -static_cast<long>(tick) : tick;
  Z ratio = (absTick & 1) != 0 ? kConstants[0] : Pow2(128);
  for (unsigned i = 1; i < 20; ++i) {
    if ((absTick >> i & 1) != 0) ratio = (ratio * kConstants[i]) >> 128;
  }
  if (tick > 0) ratio = (Pow2(256) - 1) / ratio;
  // Dropping 32 bits goes from 128 to 96 fractional bits; the lost part must be tested before the
  // shift so that the result rounds up.
  const bool inexact = ratio % Pow2(32) != 0;
  return (ratio >> 32) + (inexact ? 1 : 0);
}

// Ratio(tick), remembered: swaps meet the same word boundaries again and again.
inline const Z& RatioMemo(int tick) {
  // References to unordered_map elements survive rehashing, so a returned ratio stays valid while
  // later calls add entries.
  static std::unordered_map<int, Z> memo;
  auto it = memo.find(tick);
  if (it == memo.end()) it = memo.emplace(tick, Ratio(tick)).first;
  return it->second;
}

// Greatest tick whose ratio is at or below p, by bisection. Precondition: p in range.
inline int TickAt(const Z& p) {
  int lo = kMinTick;  // Ratio(lo) <= p
  int hi = kMaxTick;  // Ratio(hi) > p
  // mid lies strictly between the bounds, so the gap shrinks every pass and at most 21 ratios are
  // needed. The result is at most kMaxTick - 1.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (RatioMemo(mid) <= p) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Next price from an amount of token0, rounding up.
inline std::optional<Z> NextFromAmount0(const Z& p, const Z& l, const Z& amount, bool add) {
  if (amount == 0) return p;
  const Z lq = l * Q96();
  const Z product = amount * p;
  if (add) {
    // With l = 100 and p = 2^96, adding 100 gives 2^95. The second form below applies only when
    // this one would exceed 256 bits; its inner division rounds down, so the two can differ and
    // the condition must stay exact.
    if (Below2(product, 256) && Below2(lq + product, 256)) return MulDivUp(lq, p, lq + product);
    const Z denominator = lq / p + amount;
    if (!Below2(denominator, 256)) return std::nullopt;
    return CeilDiv(lq, denominator);
  }
  // Removal has no second form: the pool must keep a positive denominator. With l = 100 and p =
  // 2^96, removing 50 gives 2^97, while removing 100 is refused.
  if (!Below2(product, 256) || lq <= product) return std::nullopt;
  auto next = MulDivUp(lq, p, lq - product);
  if (!next || !Below2(*next, 160)) return std::nullopt;
  return next;
}

// Next price from an amount of token1, rounding down.
inline std::optional<Z> NextFromAmount1(const Z& p, const Z& l, const Z& amount, bool add) {
  if (add) {
    const auto q = MulDiv(amount, Q96(), l);
    if (!q || !Below2(p + *q, 160)) return std::nullopt;
    return p + *q;
  }
  // The quotient rounds up here and down when adding, so the price lands on the low side in both
  // cases.
  const auto q = MulDivUp(amount, Q96(), l);
  if (!q || p <= *q) return std::nullopt;
  return p - *q;
}

inline bool PriceArgsOk(const Z& p, const Z& l) {
  return p > 0 && l > 0 && Below2(p, 160) && Below2(l, 128);
}

inline std::optional<Z> NextFromInput(const Z& p, const Z& l, const Z& amount, bool zeroForOne) {
  if (!PriceArgsOk(p, l)) return std::nullopt;
  return zeroForOne ? NextFromAmount0(p, l, amount, true) : NextFromAmount1(p, l, amount, true);
}

// The output is the other token: with zeroForOne, token1 leaves the pool, hence the opposite
// formula from NextFromInput.
inline std::optional<Z> NextFromOutput(const Z& p, const Z& l, const Z& amount, bool zeroForOne) {
  if (!PriceArgsOk(p, l)) return std::nullopt;
  return zeroForOne ? NextFromAmount1(p, l, amount, false) : NextFromAmount0(p, l, amount, false);
}

// Order of a and b is irrelevant. Both divisions round the same way. For l = 100 between 2^96 and
// 2^97 the result is 50, while Amount1Delta gives 100.
inline std::optional<Z> Amount0Delta(Z a, Z b, const Z& l, bool up) {
  if (!Below2(a, 160) || !Below2(b, 160) || !Below2(l, 128)) return std::nullopt;
  if (a > b) swap(a, b);
  if (a == 0) return std::nullopt;
  if (up) {
    auto t = MulDivUp(l * Q96(), b - a, b);
    if (!t) return std::nullopt;
    return CeilDiv(*t, a);
  }
  auto t = MulDiv(l * Q96(), b - a, b);
  if (!t) return std::nullopt;
  return FloorDiv(*t, a);
}

inline std::optional<Z> Amount1Delta(Z a, Z b, const Z& l, bool up) {
  if (!Below2(a, 160) || !Below2(b, 160) || !Below2(l, 128)) return std::nullopt;
  if (a > b) swap(a, b);
  return up ? MulDivUp(l, b - a, Q96()) : MulDiv(l, b - a, Q96());
}

struct Step {
  Z next, in, out, fee;
};

// Moves from price c toward t with liquidity l. A non-negative r is input still to spend, a
// negative r is output still wanted, and f is a fee in millionths. With zero liquidity both
// amounts are zero, so the step goes straight to t.
inline std::optional<Step> SwapStep(const Z& c, const Z& t, const Z& l, const Z& r,
                                    unsigned long f) {
  if (f >= 1000000) return std::nullopt;
  const bool zeroForOne = c >= t;
  const bool exactIn = r >= 0;
  // Input rounds up and output rounds down, so rounding favours the pool.
  const auto inDelta = [&](const Z& to) {
    return zeroForOne ? Amount0Delta(to, c, l, true) : Amount1Delta(c, to, l, true);
  };
  const auto outDelta = [&](const Z& to) {
    return zeroForOne ? Amount1Delta(to, c, l, false) : Amount0Delta(c, to, l, false);
  };
  Step s;
  if (exactIn) {
    // The fee comes off before the price moves: r = 1000 with f = 3000 leaves 997.
    const Z rf = r * (1000000 - f) / 1000000;
    auto in = inDelta(t);
    if (!in) return std::nullopt;
    s.in = *in;
    if (rf >= s.in) {
      s.next = t;
    } else {
      auto next = NextFromInput(c, l, rf, zeroForOne);
      if (!next) return std::nullopt;
      s.next = *next;
    }
  } else {
    auto out = outDelta(t);
    if (!out) return std::nullopt;
    s.out = *out;
    if (-r >= s.out) {
      s.next = t;
    } else {
      auto next = NextFromOutput(c, l, -r, zeroForOne);
      if (!next) return std::nullopt;
      s.next = *next;
    }
  }
  const bool reached = s.next == t;
  // An amount already measured to t is kept; anything else is measured to the price actually
  // reached.
  if (!(reached && exactIn)) {
    auto in = inDelta(s.next);
    if (!in) return std::nullopt;
    s.in = *in;
  }
  if (!(reached && !exactIn)) {
    auto out = outDelta(s.next);
    if (!out) return std::nullopt;
    s.out = *out;
  }
  // Price rounding can overshoot: with l = 2^97 and one unit of token1 wanted, the price drops by
  // 1, which is worth 2 units.
  if (!exactIn && s.out > -r) s.out = -r;
  if (exactIn && !reached) {
    // Everything left over becomes fee, so in + fee equals r and Swap's remaining amount reaches
    // zero.
    s.fee = r - s.in;
  } else {
    // Grosses the fee up from the net input: 997 at f = 3000 gives 3, for a total of 1000.
    auto fee = MulDivUp(s.in, f, 1000000 - f);
    if (!fee) return std::nullopt;
    s.fee = *fee;
  }
  return s;
}

// Keys of ticks must be multiples of spacing within kMinTick to kMaxTick, because Swap rebuilds a
// key from its compressed form and looks it up with at().
struct Pool {
  Z price;
  int tick = 0;
  Z liquidity;
  unsigned long fee = 0;
  int spacing = 1;
  std::map<int, Z> ticks;  // tick -> liquidityNet
};

// Amounts are signed from the pool's side: positive is paid in, negative is paid out.
struct SwapOutcome {
  Z amount0, amount1, price, liquidity;
  int tick = 0;
  unsigned ticksCrossed = 0;
};

// Built-in division would turn -1 / 256 into 0; this gives -1, keeping negative ticks in the right
// word.
inline int FloorDivInt(int a, int b) {
  return static_cast<int>(FloorDiv(Z(a), Z(b)).get_si());
}

inline bool InInt256(const Z& x) {
  return x >= -Pow2(255) && x < Pow2(255);
}

// Positive specified fixes the input, negative the output. The pool is left untouched. Reaching
// limit ends the swap early, with only part of the amount used.
inline std::optional<SwapOutcome> Swap(const Pool& pool, bool zeroForOne, const Z& specified,
                                       const Z& limit) {
  if (specified == 0) return std::nullopt;
  if (zeroForOne ? !(limit < pool.price && limit > MinRatio())
                 : !(limit > pool.price && limit < MaxRatio())) {
    return std::nullopt;
  }
  const bool exactIn = specified > 0;
  Z price = pool.price;
  Z liquidity = pool.liquidity;
  int tick = pool.tick;
  Z remaining = specified;
  Z calculated = 0;
  unsigned crossed = 0;
  while (remaining != 0 && price != limit) {
    // The bitmap search: compressed ticks, 256 to a word.
    const int compressed = FloorDivInt(tick, pool.spacing);
    int next = 0;
    bool initialized = false;
    if (zeroForOne) {
      // Tick 2570 at spacing 10 compresses to 257, so a downward search goes no lower than 256,
      // tick 2560. The current tick itself counts as a candidate.
      const int wordFirst = FloorDivInt(compressed, 256) * 256;
      next = wordFirst;
      const auto it = pool.ticks.upper_bound(compressed * pool.spacing);
      if (it != pool.ticks.begin() && std::prev(it)->first / pool.spacing >= wordFirst) {
        next = std::prev(it)->first / pool.spacing;
        initialized = true;
      }
    } else {
      // Upward, the search starts strictly above the current tick.
      const int from = compressed + 1;
      const int wordLast = FloorDivInt(from, 256) * 256 + 255;
      next = wordLast;
      const auto it = pool.ticks.lower_bound(from * pool.spacing);
      if (it != pool.ticks.end() && it->first / pool.spacing <= wordLast) {
        next = it->first / pool.spacing;
        initialized = true;
      }
    }
    int tickNext = next * pool.spacing;
    if (tickNext < kMinTick) tickNext = kMinTick;
    if (tickNext > kMaxTick) tickNext = kMaxTick;
    const Z& priceNext = RatioMemo(tickNext);
    const Z target = (zeroForOne ? priceNext < limit : priceNext > limit) ? limit : priceNext;
    const Z start = price;
    auto step = SwapStep(price, target, liquidity, remaining, pool.fee);
    if (!step) return std::nullopt;
    price = step->next;
    const Z paidIn = step->in + step->fee;
    if (!InInt256(paidIn) || !InInt256(step->out)) return std::nullopt;
    if (exactIn) {
      remaining -= paidIn;
      calculated -= step->out;
    } else {
      remaining += step->out;
      calculated += paidIn;
    }
    if (!InInt256(remaining) || !InInt256(calculated)) return std::nullopt;
    // Compared with priceNext, not target: stopping at a limit short of the tick must not apply
    // its liquidity change.
    if (price == priceNext) {
      if (initialized) {
        const Z& net = pool.ticks.at(tickNext);
        liquidity += zeroForOne ? Z(-net) : net;
        if (!Below2(liquidity, 128)) return std::nullopt;
        ++crossed;
      }
      // Going down, the tick must end below the boundary, or the next search would find the same
      // one again.
      tick = zeroForOne ? tickNext - 1 : tickNext;
    } else if (price != start) {
      // An unmoved price keeps its tick, since recomputing could undo the minus one from a
      // downward crossing.
      tick = TickAt(price);
    }
  }
  SwapOutcome out;
  const Z used = specified - remaining;
  // Equal flags mean the specified amount is in token0, either as input or as output.
  if (zeroForOne == exactIn) {
    out.amount0 = used;
    out.amount1 = calculated;
  } else {
    out.amount0 = calculated;
    out.amount1 = used;
  }
  out.price = price;
  out.liquidity = liquidity;
  out.tick = tick;
  out.ticksCrossed = crossed;
  return out;
}

}  // namespace arbmath::testing::reference
