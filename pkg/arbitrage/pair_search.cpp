#include "pkg/arbitrage/detail/pair_search.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/arbitrage/detail/approximate.hpp"
#include "pkg/arbitrage/detail/pair_cycle.hpp"
#include "pkg/arbitrage/detail/pair_lattice.hpp"

namespace arbmath::arbitrage::detail {

namespace {

using platform::U128Pair;
using pools::constant_product::QuotientAt;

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

// What a search for the nearest input that earns a level says: found (the input and its
// output), none (no input earns it), or gave up (its bounds ran out first).
struct Earning {
  enum class Outcome : std::uint8_t { kFound, kNone, kGaveUp };
  Outcome outcome = Outcome::kNone;
  U128 amountIn = 0;
  U128 amountOut = 0;

  static Earning Found(U128 in, U128 out) noexcept { return {Outcome::kFound, in, out}; }
  static Earning None() noexcept { return {}; }
  static Earning GaveUp() noexcept { return {Outcome::kGaveUp}; }
};

// Of the inputs at the distances `below` under the anchor and `above` over it, the nearest
// (the lower on a tie) that earns `level` or more: bands of distance, each four times as wide as
// the last, each band's candidates on both sides (from one lattice of tangents at the anchor,
// reduced again as the bands widen) checked exactly in order of distance. Gave up when the search
// gave up (also where no input within the distances earns it but `beyond` says that more lie
// farther); none when no input earns it.
template <std::size_t MaxHops>
Earning NearestEarning(const PairCycle<MaxHops>& cycle, U128 anchor, U128 level, Distances below,
                       Distances above, bool beyond, std::uint32_t& budget) {
  TangentLattice lattice;
  if (!lattice.Reset(cycle.Pairs(), anchor, level)) return Earning::GaveUp();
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
    if (width > kWidestLatticeBand) return Earning::GaveUp();
    const std::int64_t last = std::min(end, start + width - 1);
    if (!lattice.Widen(last)) return Earning::GaveUp();
    runs.clear();
    for (const bool up : {false, true}) {
      const Distances& side = up ? above : below;
      const std::int64_t from = std::max(start, side.first);
      const std::int64_t to = std::min(last, side.last);
      if (from > to) continue;
      found.clear();
      if (!(up ? lattice.Candidates(from, to, budget, found)
               : lattice.Candidates(-to, -from, budget, found))) {
        return Earning::GaveUp();
      }
      for (const OffsetRun& run : found) {
        const std::int64_t nearest = up ? run.first : -(run.first + (run.count - 1) * run.step);
        runs.push_back(Run{OffsetRun{nearest, run.step, run.count}, up});
      }
    }
    std::make_heap(runs.begin(), runs.end(), farther);
    while (!runs.empty()) {
      if (budget == 0) return Earning::GaveUp();
      --budget;
      std::pop_heap(runs.begin(), runs.end(), farther);
      Run& run = runs.back();
      const auto distance = static_cast<U128>(run.distances.first);
      const U128 x = run.up ? anchor + distance : anchor - distance;
      const auto out = cycle.Out(x);
      if (out && *out >= x + level) return Earning::Found(x, *out);
      if (--run.distances.count == 0) {
        runs.pop_back();
        continue;
      }
      run.distances.first += run.distances.step;
      std::push_heap(runs.begin(), runs.end(), farther);
    }
    start = last + 1;
  }
  if (beyond) return Earning::GaveUp();
  return Earning::None();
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
    if (hit.outcome == Earning::Outcome::kGaveUp) return std::nullopt;
    if (hit.outcome == Earning::Outcome::kNone) return answer;
    const U128 amountIn = hit.amountIn;
    const U128 amountOut = hit.amountOut;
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

}  // namespace

Result<Best> SearchPairCycle(std::span<const HopView> hops, const OptimizeLimits& limits) {
  return hops.size() == 2 ? SearchPairs<TwoPairPeak, 2>(hops, limits)
         : hops.size() <= kMaxCycleHops
             ? SearchPairs<ConstantProductPeak, kMaxCycleHops>(hops, limits)
             : SearchLongPairCycle(hops, limits);
}

}  // namespace arbmath::arbitrage::detail
