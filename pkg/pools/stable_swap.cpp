/*
 * Prices swaps in a multi-coin pool by solving its invariant in integers, with the floors and
 * failures of the contract kept step by step. Balances are first scaled to a common unit (xp),
 * from which the D iteration and then the y iteration give the new balance of the output coin.
 * Make fixes a pool's state and stores xp and D where they can be computed; the quotes read them
 * and otherwise repeat the work to obtain its error. The inverse quote and the largest input are
 * searches over the forward quote, so they agree with it to the unit. The adapters at the end map
 * this onto PoolModel.
 */
#include "pkg/pools/stable_swap.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "internal/platform/checked_steps.hpp"

namespace arbmath::pools {

using platform::CheckedSteps;
using platform::Error;
using platform::Errorf;
using platform::ToDecimalString;
using platform::U128;

namespace {

constexpr std::uint64_t kPrecision = 1'000'000'000'000'000'000ULL;  // 10^18
constexpr std::uint64_t kFeeDenominator = 10'000'000'000ULL;        // 10^10
// The precise variant takes amp already multiplied by this, so A = 200 arrives as 20000; the
// legacy variant uses amp as it is.
constexpr std::uint64_t kAPrecision = 100;
constexpr int kMaxPasses = 255;

// Within one of each other; inlined, as it ends every pass of both iterations.
[[gnu::always_inline]] inline bool Converged(const U256& next, const U256& prev) noexcept {
  // The larger value is the one subtracted from, because an unsigned difference taken the other
  // way would wrap to a huge number and the iterations would not stop.
  return next > prev ? next - prev <= 1 : prev - next <= 1;
}

std::optional<Error> CheckCoins(std::size_t n) {
  if (n < 2 || n > kMaxStableSwapCoins) return Errorf("a pool has 2 to 4 coins, got {}", n);
  return std::nullopt;
}

std::optional<Error> CheckIndices(std::size_t i, std::size_t j, std::size_t n) {
  if (i == j || i >= n || j >= n) {
    return Errorf("coin indices i and j must differ and be below {} (i {}, j {})", n, i, j);
  }
  return std::nullopt;
}

// D update of the template with A_PRECISION:
//   D = (Ann·S / P + D_P·N)·D / ((Ann − P)·D / P + (N + 1)·D_P)
// and of the older one (P = 1, no divisions by it):
//   D = (Ann·S + D_P·N)·D / ((Ann − 1)·D + (N + 1)·D_P)
U256 NextD(CheckedSteps& k, const U256& ann, const U256& s, const U256& d, const U256& dP, U256 n,
           StableSwapVariant variant) noexcept {
  // The order of multiplications and divisions is part of the result, since each division floors.
  // With amp 20000 and two coins Ann is 40000, so S is weighted by 40000 / 100 = 400 and D by
  // 39900 / 100 = 399, the weights the legacy form gets from amp 200.
  if (variant == StableSwapVariant::kPrecise) {
    const U256 numerator = k.Mul(k.Add(k.Div(k.Mul(ann, s), kAPrecision), k.Mul(dP, n)), d);
    const U256 denominator =
        k.Add(k.Div(k.Mul(k.Sub(ann, kAPrecision), d), kAPrecision), k.Mul(k.Add(n, 1), dP));
    return k.Div(numerator, denominator);
  }
  const U256 numerator = k.Mul(k.Add(k.Mul(ann, s), k.Mul(dP, n)), d);
  const U256 denominator = k.Add(k.Mul(k.Sub(ann, 1), d), k.Mul(k.Add(n, 1), dP));
  return k.Div(numerator, denominator);
}

// One pass of the y iteration, (y² + c) / ((2y + b) − D), in 128-bit registers: with c below
// 2^254 and y, b and D below 2^126 the numerator stays below 2^255 and the denominator below
// 2^128, so one 256-by-128-bit division does it. Where a term leaves those widths, or the
// denominator is not positive, Next gives nullopt and the checked arithmetic takes the pass:
// it gives the same value, or the contract's error.
class NarrowY {
 public:
  static std::optional<NarrowY> Make(const U256& c, const U256& b, const U256& d) noexcept {
    // These widths are what the bounds above rest on: y² is below 2^252, so y² + c stays below
    // 2^255, and 2y + b stays below 2^127 + 2^126. They are checked before the narrowing to 128
    // bits, which would otherwise drop high bits.
    if (platform::BitLength(c) > 254 || platform::BitLength(b) > 126 ||
        platform::BitLength(d) > 126) {
      return std::nullopt;
    }
    return NarrowY(c, platform::ToU128(b), platform::ToU128(d));
  }

  [[nodiscard]] std::optional<U256> Next(const U256& yWide) const noexcept {
    if (platform::BitLength(yWide) > 126) return std::nullopt;
    const U128 y = platform::ToU128(yWide);
    const U128 sum = 2 * y + b_;
    // Tested before the subtraction, as an unsigned sum − D would wrap. Equality is refused too,
    // because it would give a zero divisor.
    if (sum <= d_) return std::nullopt;
    const U128 denominator = sum - d_;
    platform::U128Pair numerator = platform::MulFull128(y, y);
    numerator.low += cLow_;
    // The low half wraps when it carries, and then it is smaller than what was added: 2^128 − 1
    // plus 2 leaves 1, which is below 2, so 1 goes into the high half.
    numerator.high += cHigh_ + (numerator.low < cLow_ ? 1 : 0);
    // A quotient of 2^128 or more is left to the checked arithmetic.
    if (numerator.high >= denominator) return std::nullopt;
    return platform::FromU128(platform::DivMod128(numerator, denominator).quotient);
  }

 private:
  NarrowY(const U256& c, U128 b, U128 d) noexcept
      : cHigh_(platform::ToU128(c >> 128)), cLow_(platform::ToU128(c)), b_(b), d_(d) {}

  U128 cHigh_;
  U128 cLow_;
  U128 b_;
  U128 d_;
};

// The iteration for y once D is known: the second half of stable_swap::GetY.
Result<U256> YGivenD(std::size_t i, std::size_t j, const U256& x, std::span<const U256> xp,
                     const U256& d, const U256& amp, StableSwapVariant variant) {
  // Requires i and j to be distinct and below xp.size(); the callers check this. The steps collect
  // their failure in k, so one test after a run of them is enough, provided it comes before a
  // result is used.
  CheckedSteps k;
  const U256 n = xp.size();
  const U256 ann = k.Mul(amp, n);
  U256 sPrime;
  U256 c = d;
  for (std::size_t m = 0; m < xp.size(); ++m) {
    // The balance of coin j is the unknown, so xp[j] is never read, and coin i counts with its new
    // balance x instead of xp[i].
    if (m == j) continue;
    const U256& xm = m == i ? x : xp[m];
    sPrime = k.Add(sPrime, xm);
    c = k.Div(k.Mul(c, d), k.Mul(xm, n));
  }
  U256 b;
  if (variant == StableSwapVariant::kPrecise) {
    // Completes c = D^(N+1) / (N^N·Πx·Ann), the product over the known balances, with P in the
    // numerator to cancel the scale of amp. Legacy example with D = 200, x = 100, amp = 100 and
    // two coins: Ann = 200, c goes 200, 200, 100, and b = 100 + 200 / 200 = 101.
    c = k.Div(k.Mul(k.Mul(c, d), kAPrecision), k.Mul(ann, n));
    b = k.Add(sPrime, k.Div(k.Mul(d, kAPrecision), ann));
  } else {
    c = k.Div(k.Mul(c, d), k.Mul(ann, n));
    b = k.Add(sPrime, k.Div(d, ann));
  }
  if (k.Failed()) return k.Fault("y");
  const std::optional<NarrowY> narrow = NarrowY::Make(c, b, d);
  // Starting from D, the example above runs 200, 133, 106, 100, 100 and stops at 100. The starting
  // point and the stopping rule both affect the last unit of y, so neither can be changed on its
  // own.
  U256 y = d;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const U256 prev = y;
    // The choice is made anew on each pass, so a y too wide for the narrow form costs one checked
    // pass and the next may be narrow again.
    if (const std::optional<U256> next = narrow ? narrow->Next(y) : std::nullopt) {
      y = *next;
    } else {
      // (2y + b) − D: the contract subtracts last, so an underflow there is a revert.
      y = k.Div(k.Add(k.Mul(y, y), c), k.Sub(k.Add(k.Mul(2, y), b), d));
      if (k.Failed()) return k.Fault("y");
    }
    if (Converged(y, prev)) return y;
  }
  // Running out of passes is an error for the precise variant only; the legacy one returns the
  // last y it reached.
  if (variant == StableSwapVariant::kLegacy) return y;
  return Error("y does not converge in 255 passes");
}

}  // namespace

const char* VariantName(StableSwapVariant variant) noexcept {
  return variant == StableSwapVariant::kPrecise ? "precise" : "legacy";
}

namespace stable_swap {

Result<U256> GetD(std::span<const U256> xp, const U256& amp, StableSwapVariant variant) {
  if (auto e = CheckCoins(xp.size())) return *e;
  CheckedSteps k;
  const U256 n = xp.size();
  U256 s;
  for (const U256& x : xp) s = k.Add(s, x);
  if (k.Failed()) return k.Fault("D");
  // An empty pool has D = 0. Returning here also avoids dividing by x·N with every x at zero.
  if (s.IsZero()) return U256{};
  U256 d = s;
  const U256 ann = k.Mul(amp, n);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    U256 dP = d;
    // Dividing after every coin makes the floors depend on the order of the coins. With D = 10 and
    // balances 1 and 9 the steps give 50, then 27; with 9 and 1 they give 5, then 25. The coins
    // must therefore be taken in pool order.
    for (const U256& x : xp) dP = k.Div(k.Mul(dP, d), k.Mul(x, n));
    const U256 prev = d;
    // For equal balances D = S already satisfies the update, so the first pass reproduces it and
    // the loop ends there.
    d = NextD(k, ann, s, d, dP, n, variant);
    if (k.Failed()) return k.Fault("D");
    if (Converged(d, prev)) return d;
  }
  if (variant == StableSwapVariant::kLegacy) return d;
  return Error("D does not converge in 255 passes");
}

Result<U256> GetY(std::size_t i, std::size_t j, const U256& x, std::span<const U256> xp,
                  const U256& amp, StableSwapVariant variant) {
  if (auto e = CheckCoins(xp.size())) return *e;
  if (auto e = CheckIndices(i, j, xp.size())) return *e;
  const Result<U256> dResult = GetD(xp, amp, variant);
  if (!dResult) return dResult.error();
  return YGivenD(i, j, x, xp, *dResult, amp, variant);
}

}  // namespace stable_swap

Result<StableSwapPool> StableSwapPool::Make(std::span<const U256> balances,
                                            std::span<const U256> rates, const U256& amp,
                                            const U256& fee, StableSwapVariant variant) {
  if (auto e = CheckCoins(balances.size())) return *e;
  if (balances.size() != rates.size()) {
    return Errorf("{} balances but {} rates", balances.size(), rates.size());
  }
  for (std::size_t m = 0; m < rates.size(); ++m) {
    // The quotes divide by rates, so a zero is refused here once. Zero balances are accepted, and
    // the functions that cannot work with them report it themselves.
    if (rates[m].IsZero()) return Errorf("rate of coin {} must be above 0", m);
  }
  if (amp.IsZero()) return Error("amp must be above 0");
  // The limit keeps dy − fee·dy / 10^10 from going below zero. A fee of exactly 10^10 is allowed,
  // so code that divides by the part kept has to handle zero.
  if (fee > kFeeDenominator) return Errorf("fee {} must not exceed 10^10", ToDecimalString(fee));
  StableSwapPool pool;
  pool.maxInputs_ = std::make_shared<MaxInputs>();
  pool.n_ = balances.size();
  for (std::size_t m = 0; m < pool.n_; ++m) {
    pool.balances_[m] = balances[m];
    pool.rates_[m] = rates[m];
  }
  pool.amp_ = amp;
  pool.fee_ = fee;
  pool.variant_ = variant;
  // Runs last, as ComputeXp reads the fields set above. A failure does not fail Make: xp_ or d_
  // stays empty, and a later quote that needs it computes it again and returns the error.
  if (const auto xp = pool.ComputeXp()) {
    pool.xp_ = *xp;
    if (const auto d = stable_swap::GetD({xp->data(), pool.n_}, amp, variant)) pool.d_ = *d;
  }
  return pool;
}

Result<std::array<U256, kMaxStableSwapCoins>> StableSwapPool::Xp() const {
  if (xp_) return *xp_;
  return ComputeXp();
}

Result<std::array<U256, kMaxStableSwapCoins>> StableSwapPool::ComputeXp() const {
  CheckedSteps k;
  std::array<U256, kMaxStableSwapCoins> xp{};
  // Brings coins of different decimals to one unit: 1,200,000 coins of 6 decimals are 1.2·10^12
  // base units, and at rate 10^30 that becomes 1.2·10^24, just as for a coin of 18 decimals at
  // rate 10^18.
  for (std::size_t m = 0; m < n_; ++m) xp[m] = k.Div(k.Mul(rates_[m], balances_[m]), kPrecision);
  if (k.Failed()) return k.Fault("xp");
  return xp;
}

Result<U256> StableSwapPool::GetD() const {
  if (d_) return *d_;
  const auto xp = Xp();
  if (!xp) return xp.error();
  return stable_swap::GetD({xp->data(), n_}, amp_, variant_);
}

Result<U256> StableSwapPool::YAt(std::size_t i, std::size_t j, const U256& x,
                                 const std::array<U256, kMaxStableSwapCoins>& xp) const {
  // With D stored, only the y iteration runs, which spares the repeated quotes of the searches the
  // D iteration. Without it, GetY works D out and passes on its error.
  if (d_) return YGivenD(i, j, x, {xp.data(), n_}, *d_, amp_, variant_);
  return stable_swap::GetY(i, j, x, {xp.data(), n_}, amp_, variant_);
}

Result<U256> StableSwapPool::ScaledDy(std::size_t i, std::size_t j, const U256& dx) const {
  if (auto e = CheckIndices(i, j, n_)) return *e;
  const auto xp = Xp();
  if (!xp) return xp.error();
  CheckedSteps k;
  const U256 x = k.Add((*xp)[i], k.Div(k.Mul(dx, rates_[i]), kPrecision));
  if (k.Failed()) return k.Fault("x");
  const Result<U256> y = YAt(i, j, x, *xp);
  if (!y) return y.error();
  // The extra unit taken off favours the pool. It also means that an input too small to lower y by
  // at least one unit fails here instead of quoting 0: when y equals xp[j], 0 − 1 underflows.
  const U256 dy = k.Sub(k.Sub((*xp)[j], *y), 1);
  if (k.Failed()) return k.Fault("dy");
  return dy;
}

Result<U256> StableSwapPool::GetDy(std::size_t i, std::size_t j, const U256& dx) const {
  const auto quote = GetDyWithRemainder(i, j, dx);
  if (!quote) return quote.error();
  return quote->dy;
}

Result<StableSwapPool::DyQuote> StableSwapPool::GetDyWithRemainder(std::size_t i, std::size_t j,
                                                                   const U256& dx) const {
  const Result<U256> dy = ScaledDy(i, j, dx);
  if (!dy) return dy.error();
  CheckedSteps k;
  // The contract's last division by rate[j]: precise after the fee, legacy before it.
  const U256 scaled = variant_ == StableSwapVariant::kPrecise
                          ? k.Mul(k.Sub(*dy, k.Div(k.Mul(fee_, *dy), kFeeDenominator)), kPrecision)
                          : k.Mul(*dy, kPrecision);
  if (k.Failed()) return k.Fault("dy");
  DyQuote quote;
  quote.dy = k.Div(scaled, rates_[j]);
  // Plain operators suffice, since the floored quotient times the rate cannot exceed scaled. This
  // must come before the legacy fee is taken, because the remainder belongs to the division and
  // not to the amount after the fee.
  quote.remainder = scaled - quote.dy * rates_[j];
  if (variant_ == StableSwapVariant::kLegacy) {
    // The place of the fee can change the output. For a scaled dy of 10^12, rate 10^30 and fee
    // 4,000,000, precise floors 0.9996 to 0, while legacy first gets 1 and then a fee of 0, and
    // pays 1.
    quote.dy = k.Sub(quote.dy, k.Div(k.Mul(fee_, quote.dy), kFeeDenominator));
  }
  if (k.Failed()) return k.Fault("dy");
  return quote;
}

Result<StableSwapPool::Output> StableSwapPool::GetDyAndFee(std::size_t i, std::size_t j,
                                                           const U256& dx) const {
  const Result<U256> dy = ScaledDy(i, j, dx);
  if (!dy) return dy.error();
  CheckedSteps k;
  // Both variants pay dy·10^18 / rate[j] at no fee.
  const U256 gross = k.Div(k.Mul(*dy, kPrecision), rates_[j]);
  U256 out;
  if (variant_ == StableSwapVariant::kPrecise) {
    const U256 fee = k.Div(k.Mul(fee_, *dy), kFeeDenominator);
    out = k.Div(k.Mul(k.Sub(*dy, fee), kPrecision), rates_[j]);
  } else {
    out = k.Sub(gross, k.Div(k.Mul(fee_, gross), kFeeDenominator));
  }
  if (k.Failed()) return k.Fault("dy");
  // The fee is the whole gap to the amount without a fee, rounding included, so output and fee add
  // up to gross. The output steps must match those of GetDyWithRemainder, or a swap would pay
  // something other than its quote.
  return Output{out, gross - out};
}

Result<U256> StableSwapPool::GetDx(std::size_t i, std::size_t j, const U256& dy) const {
  if (auto e = CheckIndices(i, j, n_)) return *e;
  if (dy.IsZero()) return Error("amount out must be above 0");
  if (dy >= balances_[j]) {
    return Errorf("amount out {} must be below the balance {} of coin {}", ToDecimalString(dy),
                  ToDecimalString(balances_[j]), j);
  }
  const auto noInput = [&] {
    return Errorf("no input of coin {} pays {} of coin {}", i, ToDecimalString(dy), j);
  };
  const auto covers = [&](const U256& dx) {
    // An input that cannot be quoted counts as not covering, so the predicate is false both below
    // the quotable range and above it.
    const Result<U256> got = GetDy(i, j, dx);
    return got && *got >= dy;
  };

  // First guess: run the invariant backwards from the wanted balance of coin j.
  U256 guess = 1;
  if (const auto xp = Xp()) {
    CheckedSteps k;
    // Undoes the output steps in reverse, adding a unit for each floor. For dy = 999,600,000 at
    // rate 10^30 and fee 4,000,000, scaledOut is 999.6·10^18 + 1 and beforeFee is 1000·10^18 + 2.
    const U256 scaledOut = k.Add(k.Div(k.Mul(dy, rates_[j]), kPrecision), 1);
    const U256 beforeFee =
        k.Add(k.Div(k.Mul(scaledOut, kFeeDenominator), k.Sub(kFeeDenominator, fee_)), 1);
    const U256 yWanted = k.Sub(k.Sub((*xp)[j], beforeFee), 1);
    if (!k.Failed()) {
      // The indices are swapped on purpose: coin j is held at yWanted and the balance of coin i is
      // solved for.
      const Result<U256> x = YAt(j, i, yWanted, *xp);
      if (x && *x > (*xp)[i]) {
        const U256 dx = k.Div(k.Mul(k.Sub(*x, (*xp)[i]), kPrecision), rates_[i]);
        if (!k.Failed() && !dx.IsZero()) guess = dx;
      }
    }
  }

  const Result<U256> atGuess = GetDy(i, j, guess);
  if (atGuess && *atGuess >= dy) {
    // Gallop down to an input that falls short, then bisect.
    U256 hi = guess;
    for (U256 step = 1;; step = step << 1) {
      // Each step down is twice the last and stops at zero, so the bracket is found in a number of
      // quotes that grows with the logarithm of the guess's error. On leaving, lo falls short and
      // hi covers, as Bisect needs.
      const U256 lo = hi > step ? hi - step : U256{};
      if (!covers(lo)) return platform::Bisect(lo, hi, covers);
      if (lo.IsZero()) return lo;
      hi = lo;
    }
  }
  if (atGuess) {
    // Gallop up to an input that pays enough, or to one the contract cannot quote: then the
    // answer, if any, is the least input that either pays enough or fails.
    U256 lo = guess;
    for (U256 step = 1;; step = step << 1) {
      const std::optional<U256> sum = platform::CheckedAdd(lo, step);
      const U256 hi = sum ? *sum : U256::Max();
      const Result<U256> got = GetDy(i, j, hi);
      if (got && *got >= dy) return platform::Bisect(lo, hi, covers);
      if (!got) {
        // Falling short is false for this predicate, and both paying enough and failing are true,
        // so it changes once along the range. If inputs up to 1000 can be quoted and 990 is the
        // first to pay enough, t is 990; if none pays enough, t is 1001, which covers then
        // rejects.
        const U256 t = platform::Bisect(lo, hi, [&](const U256& dx) {
          const Result<U256> r = GetDy(i, j, dx);
          return !r || *r >= dy;
        });
        if (covers(t)) return t;
        return noInput();
      }
      if (hi == U256::Max()) return noInput();
      lo = hi;
    }
  }
  // The guess itself cannot be quoted (too small to pay anything): walk up the powers of two.
  U256 lo;
  for (unsigned bit = 0; bit < 256; ++bit) {
    const U256 hi = U256(1) << bit;
    // Since the previous power of two did not cover, the least input that does lies above lo and
    // at most at hi.
    if (covers(hi)) return platform::Bisect(lo, hi, covers);
    lo = hi;
  }
  return noInput();
}

Result<BigRational> StableSwapPool::GetMarginalPrice(std::size_t i, std::size_t j) const {
  auto terms = GetMarginalPriceUnreduced(i, j);
  if (!terms) return terms.error();
  mpq_class price(terms->numerator, terms->denominator);
  price.canonicalize();
  return BigRational{price.get_num(), price.get_den()};
}

Result<BigRational> StableSwapPool::GetMarginalPriceUnreduced(std::size_t i, std::size_t j) const {
  if (auto e = CheckIndices(i, j, n_)) return *e;
  const auto xp = Xp();
  if (!xp) return xp.error();
  for (std::size_t m = 0; m < n_; ++m) {
    // A zero balance would make Q zero and take the numerator or the denominator with it, leaving
    // no meaningful fraction.
    if ((*xp)[m].IsZero()) return Errorf("balance of coin {} must be above 0", m);
  }
  const Result<U256> dResult = GetD();
  if (!dResult) return dResult.error();
  // With Q = N^N·Πx and D_P = D^(N+1) / Q, the slope (x_j·(Ann·x_i + P·D_P)) / (x_i·(Ann·x_j +
  // P·D_P)) is multiplied through by Q to stay in integers.
  const auto nCoins = static_cast<unsigned long>(n_);
  const BigInt n(nCoins);
  BigInt q;
  // N^N, which is 4 for two coins and 27 for three; the loop below multiplies in the balances to
  // complete Q.
  mpz_pow_ui(q.get_mpz_t(), n.get_mpz_t(), nCoins);
  for (std::size_t m = 0; m < n_; ++m) q *= platform::ToBigInt((*xp)[m]);
  const BigInt d = platform::ToBigInt(*dResult);
  BigInt dPowQ;  // D^(N+1)·P
  mpz_pow_ui(dPowQ.get_mpz_t(), d.get_mpz_t(), nCoins + 1);
  if (variant_ == StableSwapVariant::kPrecise) dPowQ *= static_cast<unsigned long>(kAPrecision);
  const BigInt ann = platform::ToBigInt(amp_) * n;
  const BigInt xi = platform::ToBigInt((*xp)[i]);
  const BigInt xj = platform::ToBigInt((*xp)[j]);
  const BigInt feeKept =
      BigInt(static_cast<unsigned long>(kFeeDenominator)) - platform::ToBigInt(fee_);
  // The rates turn the slope between scaled balances into base units, and feeKept / 10^10 takes
  // off the fee. With equal scaled balances the slope is 1, so rates 10^18 and 10^30 at fee
  // 4,000,000 give 0.9996·10^-12. All factors of the denominator are positive, as BigRational
  // requires.
  BigInt numerator = xj * (ann * xi * q + dPowQ) * platform::ToBigInt(rates_[i]) * feeKept;
  BigInt denominator = xi * (ann * xj * q + dPowQ) * platform::ToBigInt(rates_[j]) *
                       static_cast<unsigned long>(kFeeDenominator);
  return BigRational{std::move(numerator), std::move(denominator)};
}

struct StableSwapPool::MaxInputs {
  // By input coin, then output coin.
  std::array<std::once_flag, kMaxStableSwapCoins * kMaxStableSwapCoins> once;
  // The optional marks a slot not yet worked out; the Result inside it holds either an amount or
  // an error, so a failed search is remembered as well.
  std::array<std::optional<Result<U256>>, kMaxStableSwapCoins * kMaxStableSwapCoins> value;
};

Result<U256> StableSwapPool::GetMaxAmountIn(std::size_t i, std::size_t j) const {
  if (auto e = CheckIndices(i, j, n_)) return *e;
  // A moved-from state has no memo and works the answer out each time.
  if (maxInputs_ == nullptr) return ComputeMaxAmountIn(i, j);
  const std::size_t slot = i * kMaxStableSwapCoins + j;
  MaxInputs& memo = *maxInputs_;
  // Concurrent callers for the same pair wait for one computation, while other pairs have their
  // own flag. The memo stays valid because it belongs to one state: Swap builds the next state
  // through Make, which gives it a new one.
  std::call_once(memo.once[slot], [&] { memo.value[slot] = ComputeMaxAmountIn(i, j); });
  return *memo.value[slot];
}

Result<U256> StableSwapPool::ComputeMaxAmountIn(std::size_t i, std::size_t j) const {
  const auto quotes = [&](const U256& dx) { return GetDy(i, j, dx).has_value(); };
  // Besides being a shortcut, this establishes that the top of the range fails, which the
  // bisection below needs for its upper end. The bisection finds the first failing input, hence
  // the − 1: 1001 becomes 1000.
  if (quotes(U256::Max())) return U256::Max();
  // The smallest power of two that can be quoted; tiny inputs may fail as the output would
  // be negative.
  for (unsigned bit = 0; bit < 256; ++bit) {
    const U256 lo = U256(1) << bit;
    if (quotes(lo)) {
      // The greatest t with quotes(t): bisect on "fails".
      return platform::Bisect(lo, U256::Max(), [&](const U256& dx) { return !quotes(dx); }) - 1;
    }
  }
  if (quotes(0)) return U256{};
  return Errorf("no input of coin {} can be quoted", i);
}

Result<Quote> PoolModelOf<StableSwapPool>::MaxAmountIn(const StableSwapPool& pool, std::size_t i,
                                                       std::size_t j) {
  const Result<U256> most = pool.GetMaxAmountIn(i, j);
  if (!most) return most.error();
  const Result<U256> out = pool.GetDy(i, j, *most);
  if (!out) return out.error();
  return Quote{*most, *out};
}

Result<Swapped<StableSwapPool>> PoolModelOf<StableSwapPool>::Swap(const StableSwapPool& pool,
                                                                  std::size_t i, std::size_t j,
                                                                  const U256& amountIn) {
  const Result<StableSwapPool::Output> out = pool.GetDyAndFee(i, j, amountIn);
  if (!out) return out.error();
  std::array<U256, kMaxStableSwapCoins> balances{};
  std::copy(pool.Balances().begin(), pool.Balances().end(), balances.begin());
  const auto paidIn = platform::CheckedAdd(balances[i], amountIn);
  if (!paidIn) return Errorf("balance of coin {} overflows after the swap", i);
  balances[i] = *paidIn;
  // The scaled output is at most xp[j] − 1, and xp[j] is itself rounded down, so the amount paid
  // stays below the balance. Only the net output leaves, so the fee remains in the balance of coin
  // j.
  balances[j] = balances[j] - out->dy;  // GetDy pays less than the balance
  auto after = StableSwapPool::Make({balances.data(), pool.Coins()}, pool.Rates(), pool.Amp(),
                                    pool.Fee(), pool.Variant());
  if (!after) return after.error();
  return Swapped<StableSwapPool>{out->dy, out->fee, std::move(*after)};
}

Result<Spot> PoolModelOf<StableSwapPool>::SpotPrice(const StableSwapPool& pool, std::size_t i,
                                                    std::size_t j) {
  auto rate = pool.GetMarginalPrice(i, j);
  if (!rate) return rate.error();
  const BigInt whole(static_cast<unsigned long>(kFeeDenominator));
  const BigInt kept = whole - platform::ToBigInt(pool.Fee());
  // Checked before the division by the kept part, as a zero denominator would break the rule of
  // BigRational.
  if (kept == 0) return Error("a fee of 100 % hides the spot price");
  // Multiplying by 10^10 / kept cancels the fee factor in the marginal price; at fee 4,000,000
  // kept is 9,996,000,000. The reserve is the raw balance in base units, not the scaled one.
  return Spot{{rate->numerator * whole, rate->denominator * kept},
              platform::ToBigInt(pool.Balances()[i])};
}

}  // namespace arbmath::pools
