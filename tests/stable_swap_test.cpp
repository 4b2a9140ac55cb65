#include "pkg/pools/stable_swap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/differential_testing.hpp"

namespace arbmath::pools {
namespace {

using platform::ToDecimalString;
using testing::DiffCount;
using testing::DiffSeed;
using testing::OperandSource;
using testing::Ref;
using Variant = StableSwapVariant;

constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000ULL;
const U256 kE30 = U256(kE18) * 1'000'000'000'000ULL;

std::string Show(const Result<U256>& r) {
  return r ? ToDecimalString(*r) : r.error().Message();
}

StableSwapPool MakePool(const std::vector<U256>& balances, const std::vector<U256>& rates,
                        const U256& amp, const U256& fee, Variant variant) {
  Result<StableSwapPool> pool = StableSwapPool::Make(balances, rates, amp, fee, variant);
  if (!pool) ADD_FAILURE() << pool.error().Message();
  return *pool;
}

// A pool of one 18-decimal coin and two 6-decimal coins, A = 200, fee 0.04%.
StableSwapPool ThreeCoinPool(Variant variant) {
  const U256 amp = variant == Variant::kPrecise ? 200 * 100 : 200;
  return MakePool({U256(1'000'000) * kE18, 1'200'000ULL * 1'000'000, 900'000ULL * 1'000'000},
                  {kE18, kE30, kE30}, amp, 4'000'000, variant);
}

TEST(StableSwapTest, FiguresWorkedFromTheRules) {
  const StableSwapPool precise = ThreeCoinPool(Variant::kPrecise);
  const StableSwapPool legacy = ThreeCoinPool(Variant::kLegacy);
  const U256 ones = 1'000'000;
  struct Case {
    const char* name;
    const StableSwapPool& pool;
    std::size_t i, j;
    U256 dx;
    std::string want;
  };
  const Case cases[] = {
      // The fee is taken before scaling back in one variant and after in the other: one unit.
      {"precise 18 to 6 decimals", precise, 0, 1, U256(1000) * kE18, "1000470892"},
      {"legacy 18 to 6 decimals", legacy, 0, 1, U256(1000) * kE18, "1000470893"},
      {"precise 6 to 18 decimals", precise, 2, 0, 5 * ones, "5000915354655738021"},
      {"legacy 6 to 18 decimals", legacy, 2, 0, 5 * ones, "5000915354655738021"},
      // With nothing in, y rounds to xp[j] and xp[j] − y − 1 goes below zero: a revert.
      {"nothing in", precise, 1, 2, 0, "arithmetic underflow computing dy"},
      {"same coin", precise, 1, 1, 5, "coin indices i and j must differ and be below 3 (i 1, j 1)"},
      {"coin out of range", legacy, 0, 3, 5,
       "coin indices i and j must differ and be below 3 (i 0, j 3)"},
      {"input overflows the scaling", precise, 1, 0, U256::Max(),
       "arithmetic overflow computing x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(c.pool.GetDy(c.i, c.j, c.dx)), c.want);
  }
  EXPECT_EQ(Show(precise.GetD()), "3099888769460454695322188");
  EXPECT_EQ(Show(legacy.GetD()), "3099888769460454695322188");

  for (const Variant v : {Variant::kPrecise, Variant::kLegacy}) {
    SCOPED_TRACE(VariantName(v));
    const U256 a100 = v == Variant::kPrecise ? 100 * 100 : 100;
    EXPECT_EQ(Show(MakePool({1000, 3000}, {kE18, kE18}, a100, 0, v).GetDy(0, 1, 500)), "504");
    EXPECT_EQ(Show(MakePool({1'000'000, 1'000'000}, {kE18, kE18}, a100, 0, v).GetDy(0, 1, 100'000)),
              "99900");
  }
}

TEST(StableSwapTest, GetDEdgesAndNonConvergence) {
  struct Case {
    const char* name;
    std::vector<U256> xp;
    U256 amp;
    Variant variant;
    std::string want;
  };
  const Case cases[] = {
      {"balanced pool is its sum", {1000, 1000}, 100, Variant::kLegacy, "2000"},
      {"empty pool", {0, 0, 0}, 100, Variant::kPrecise, "0"},
      {"one empty coin", {0, 5}, 100, Variant::kLegacy, "division by zero computing D"},
      // Ann = 80 is below A_PRECISION: Ann − A_PRECISION reverts.
      {"amp below the precision",
       {10, 20},
       40,
       Variant::kPrecise,
       "arithmetic underflow computing D"},
      // D_P·D needs more than 256 bits.
      {"balances beyond 128 bits",
       {U256(1) << 200, U256(1) << 200},
       100,
       Variant::kPrecise,
       "arithmetic overflow computing D"},
      // These iterations cycle between values more than one apart: the template with
      // A_PRECISION reverts, the older one keeps the 255th iterate.
      {"cycle, precise",
       {640327, 788748, 5},
       700,
       Variant::kPrecise,
       "D does not converge in 255 passes"},
      {"cycle, legacy", {640327, 788748, 5}, 7, Variant::kLegacy, "205041"},
      {"another cycle, legacy", {683705, 967128, 543}, 2, Variant::kLegacy, "516255"},
      {"one coin", {5}, 100, Variant::kLegacy, "a pool has 2 to 4 coins, got 1"},
      {"five coins", {1, 1, 1, 1, 1}, 100, Variant::kLegacy, "a pool has 2 to 4 coins, got 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(stable_swap::GetD(c.xp, c.amp, c.variant)), c.want);
  }
  // A legacy pool in a cycle still quotes.
  EXPECT_EQ(Show(MakePool({640327, 788748, 5}, {kE18, kE18, kE18}, 7, 0, Variant::kLegacy)
                     .GetDy(2, 0, 1000)),
            "633783");
}

TEST(StableSwapTest, PoolValidation) {
  struct Case {
    const char* name;
    std::vector<U256> balances, rates;
    U256 amp, fee;
    std::string want;
  };
  const Case cases[] = {
      {"one coin", {1}, {kE18}, 100, 0, "a pool has 2 to 4 coins, got 1"},
      {"lengths differ", {1, 2}, {kE18}, 100, 0, "2 balances but 1 rates"},
      {"zero rate", {1, 2, 3}, {kE18, kE18, 0}, 100, 0, "rate of coin 2 must be above 0"},
      {"zero amp", {1, 2}, {kE18, kE18}, 0, 0, "amp must be above 0"},
      {"fee over the whole",
       {1, 2},
       {kE18, kE18},
       100,
       10'000'000'001ULL,
       "fee 10000000001 must not exceed 10^10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StableSwapPool> pool =
        StableSwapPool::Make(c.balances, c.rates, c.amp, c.fee, Variant::kPrecise);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().Message(), c.want);
  }
  const StableSwapPool pool = ThreeCoinPool(Variant::kLegacy);
  EXPECT_EQ(pool.Coins(), 3u);
  EXPECT_EQ(pool.Variant(), Variant::kLegacy);
  EXPECT_EQ(ToDecimalString(pool.Balances()[2]), "900000000000");
}

TEST(StableSwapTest, GetDxIsTheLeastCoveringInput) {
  const StableSwapPool pool = ThreeCoinPool(Variant::kPrecise);
  struct Case {
    std::size_t i, j;
    U256 dy;
  };
  const Case cases[] = {{0, 1, 1'000'470'892},
                        {0, 1, 1},
                        {2, 0, U256(5) * kE18},
                        {1, 2, 899'639'999'999ULL},
                        {2, 1, 1'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + " to " + std::to_string(c.j) + " for " +
                 ToDecimalString(c.dy));
    const Result<U256> dx = pool.GetDx(c.i, c.j, c.dy);
    ASSERT_TRUE(dx) << dx.error().Message();
    EXPECT_GE(*pool.GetDy(c.i, c.j, *dx), c.dy);
    const Result<U256> less = pool.GetDy(c.i, c.j, *dx - 1);
    EXPECT_TRUE(!less || *less < c.dy);
  }
  // Worked out by bisection on the rules: coin 0 has 10^12 times finer units than coin 1.
  EXPECT_EQ(Show(pool.GetDx(0, 1, 1'000'470'892)), "999999999431695844348");
  EXPECT_EQ(Show(pool.GetDx(1, 2, 899'639'999'999ULL)), "75482618887645872");
  EXPECT_EQ(Show(pool.GetDx(0, 1, 0)), "amount out must be above 0");
  EXPECT_EQ(Show(pool.GetDx(0, 1, 1'200'000'000'000ULL)),
            "amount out 1200000000000 must be below the balance 1200000000000 of coin 1");
  // The fee keeps 0.04% of any output: no input takes more than 899640000000.
  EXPECT_EQ(Show(pool.GetDx(1, 2, 899'640'000'001ULL)),
            "no input of coin 1 pays 899640000001 of coin 2");
  // With the whole output taken as fee nothing is ever paid.
  const StableSwapPool allFee =
      MakePool({1000, 1000}, {kE18, kE18}, 100, 10'000'000'000ULL, Variant::kLegacy);
  EXPECT_EQ(Show(allFee.GetDx(0, 1, 1)), "no input of coin 0 pays 1 of coin 1");
}

TEST(StableSwapTest, MarginalPriceAndLargestInput) {
  // A balanced pool without fee trades one for one at the margin; with the fee, 1 − fee.
  const Result<BigRational> even =
      MakePool({1000, 1000}, {kE18, kE18}, 100, 0, Variant::kLegacy).GetMarginalPrice(0, 1);
  ASSERT_TRUE(even);
  EXPECT_EQ(even->numerator, 1);
  EXPECT_EQ(even->denominator, 1);
  const Result<BigRational> withFee =
      MakePool({1000, 1000}, {kE18, kE18}, 100, 4'000'000, Variant::kLegacy).GetMarginalPrice(1, 0);
  ASSERT_TRUE(withFee);
  EXPECT_EQ(withFee->numerator.get_str() + "/" + withFee->denominator.get_str(), "2499/2500");
  // Between coins of 18 and 6 decimals the rate carries the factor 10^-12, and the slope lies
  // between the quotes of a small trade and of nothing.
  const StableSwapPool pool = ThreeCoinPool(Variant::kPrecise);
  const Result<BigRational> price = pool.GetMarginalPrice(0, 1);
  ASSERT_TRUE(price);
  const mpq_class slope(price->numerator, price->denominator);
  const mpq_class quoted(Ref(*pool.GetDy(0, 1, U256(1000) * kE18)), Ref(U256(1000) * kE18));
  EXPECT_GT(slope, quoted);
  EXPECT_LT(slope, mpq_class(quoted * mpq_class(10001, 10000)));
  // The unreduced terms give the same rate, in larger terms.
  const Result<BigRational> terms = pool.GetMarginalPriceUnreduced(0, 1);
  ASSERT_TRUE(terms);
  EXPECT_GT(terms->denominator, price->denominator);
  mpq_class reduced(terms->numerator, terms->denominator);
  reduced.canonicalize();
  EXPECT_EQ(reduced, slope);
  const Result<BigRational> emptyTerms =
      MakePool({0, 1000}, {kE18, kE18}, 100, 0, Variant::kLegacy).GetMarginalPriceUnreduced(0, 1);
  ASSERT_FALSE(emptyTerms);
  EXPECT_EQ(emptyTerms.error().Message(), "balance of coin 0 must be above 0");
  const Result<BigRational> emptyCoin =
      MakePool({0, 1000}, {kE18, kE18}, 100, 0, Variant::kLegacy).GetMarginalPrice(0, 1);
  ASSERT_FALSE(emptyCoin);
  EXPECT_EQ(emptyCoin.error().Message(), "balance of coin 0 must be above 0");

  for (const Variant v : {Variant::kPrecise, Variant::kLegacy}) {
    SCOPED_TRACE(VariantName(v));
    const StableSwapPool p = ThreeCoinPool(v);
    const Result<U256> most = p.GetMaxAmountIn(0, 1);
    ASSERT_TRUE(most) << most.error().Message();
    EXPECT_TRUE(p.GetDy(0, 1, *most));
    EXPECT_FALSE(p.GetDy(0, 1, *most + 1));
    EXPECT_LT(*p.GetDy(0, 1, *most), p.Balances()[1]);
  }
}

// ----------------------------------------------------------------------------------------
// The slow reference: the contracts' steps on GMP integers, each checked against 2^256 as the
// contracts' arithmetic is, written from the rules without any code of the fast path.

struct Revert {};
using Big = mpz_class;

const Big& Limit() {
  static const Big kLimit = testing::Pow2Ref(256);
  return kLimit;
}
Big C(const Big& v) {  // checked: below zero or at 2^256 reverts
  if (v < 0 || v >= Limit()) throw Revert{};
  return v;
}
Big D0(const Big& a, const Big& b) {
  if (b == 0) throw Revert{};
  return a / b;
}

Big RefD(const std::vector<Big>& xp, const Big& amp, bool precise) {
  const long n = static_cast<long>(xp.size());
  Big s = 0;
  for (const Big& x : xp) s = C(s + x);
  if (s == 0) return 0;
  Big d = s;
  const Big ann = C(amp * n);
  for (int pass = 0; pass < 255; ++pass) {
    Big dP = d;
    for (const Big& x : xp) dP = D0(C(dP * d), C(x * n));
    const Big prev = d;
    if (precise) {
      d = D0(C(C(D0(C(ann * s), 100) + C(dP * n)) * d),
             C(D0(C(C(ann - 100) * d), 100) + C((n + 1) * dP)));
    } else {
      d = D0(C(C(C(ann * s) + C(dP * n)) * d), C(C(C(ann - 1) * d) + C((n + 1) * dP)));
    }
    if (abs(d - prev) <= 1) return d;
  }
  if (precise) throw Revert{};
  return d;
}

Big RefY(std::size_t i, std::size_t j, const Big& x, const std::vector<Big>& xp, const Big& amp,
         bool precise) {
  const long n = static_cast<long>(xp.size());
  const Big d = RefD(xp, amp, precise);
  const Big ann = C(amp * n);
  Big sPrime = 0;
  Big c = d;
  for (std::size_t k = 0; k < xp.size(); ++k) {
    if (k == j) continue;
    const Big xk = k == i ? x : xp[k];
    sPrime = C(sPrime + xk);
    c = D0(C(c * d), C(xk * n));
  }
  Big b;
  if (precise) {
    c = D0(C(C(c * d) * 100), C(ann * n));
    b = C(sPrime + D0(C(d * 100), ann));
  } else {
    c = D0(C(c * d), C(ann * n));
    b = C(sPrime + D0(d, ann));
  }
  Big y = d;
  for (int pass = 0; pass < 255; ++pass) {
    const Big prev = y;
    y = D0(C(C(y * y) + c), C(C(C(2 * y) + b) - d));
    if (abs(y - prev) <= 1) return y;
  }
  if (precise) throw Revert{};
  return y;
}

struct RefPool {
  std::vector<Big> balances, rates;
  Big amp, fee;
  bool precise;

  std::vector<Big> Xp() const {
    std::vector<Big> xp;
    for (std::size_t k = 0; k < balances.size(); ++k)
      xp.push_back(D0(C(rates[k] * balances[k]), Big("1000000000000000000")));
    return xp;
  }
  Big Dy(std::size_t i, std::size_t j, const Big& dx) const {
    const Big e18("1000000000000000000");
    const Big e10("10000000000");
    const std::vector<Big> xp = Xp();
    const Big x = C(xp[i] + D0(C(dx * rates[i]), e18));
    const Big y = RefY(i, j, x, xp, amp, precise);
    const Big dy = C(C(xp[j] - y) - 1);
    if (precise) return D0(C(C(dy - D0(C(fee * dy), e10)) * e18), rates[j]);
    const Big scaled = D0(C(dy * e18), rates[j]);
    return C(scaled - D0(C(fee * scaled), e10));
  }
};

template <class F>
std::string RefShow(const F& f) {
  try {
    return f().get_str();
  } catch (const Revert&) {
    return "<revert>";
  }
}
std::string ShowOk(const Result<U256>& r) {
  return r ? ToDecimalString(*r) : "<revert>";
}

// Pools of 2 to 4 coins with 0 to 18 decimals; balances balanced, very unbalanced, tiny,
// wide or around 2^126; amplifications from the smallest (where the precise variant underflows) to
// large; inputs tiny, near the balances and far beyond them.
struct StableSource : OperandSource {
  using OperandSource::OperandSource;

  U256 Units(unsigned maxBits) {
    const auto bits = static_cast<unsigned>(Below(maxBits + 1));
    const U256 x = U256::FromLimbs(Rng()(), Rng()(), Rng()(), Rng()());
    return bits == 0 ? U256{} : x >> (256 - bits);
  }
  U256 Pow10(unsigned e) {
    U256 r = 1;
    for (unsigned k = 0; k < e; ++k) r = r * 10;
    return r;
  }
};

TEST(StableSwapTest, MatchesReferenceWithDuality) {
  const std::uint64_t seed = DiffSeed(36);
  SCOPED_TRACE("seed " + std::to_string(seed));
  StableSource src(seed);
  constexpr unsigned kDecimals[] = {18, 6, 8, 2, 0};
  constexpr std::uint64_t kAmps[] = {10, 100, 200, 2000};
  long quoted = 0;
  // CI runs 2000 draws; ARBMATH_DIFF_COUNT=100000 or more for the full run.
  for (long iter = DiffCount(2'000); iter > 0; --iter) {
    const std::size_t n = 2 + src.Below(3);
    const bool precise = src.Below(2) == 0;
    std::vector<U256> balances(n);
    std::vector<U256> rates(n);
    const U256 typical = src.Pow10(static_cast<unsigned>(src.Below(10))) * 1000;  // whole coins
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned decimals = kDecimals[src.Below(5)];
      rates[k] = src.Pow10(36 - decimals);
      const U256 unit = src.Pow10(decimals);
      switch (src.Below(6)) {
        case 0:
          balances[k] = src.Below(1000);
          break;  // tiny
        case 5:
          // Around 2^126, where the y iteration leaves its 128-bit registers.
          balances[k] = (U256(1) << static_cast<unsigned>(121 + src.Below(7))) + src.Units(122);
          break;
        case 1:
          balances[k] = src.Units(110);
          break;  // any width
        case 2:
          balances[k] = typical * unit * (1 + src.Below(9)) / 4;
          break;  // roughly even
        default:
          balances[k] = typical * unit + src.Units(40);
          break;
      }
    }
    U256 amp;
    switch (src.Below(4)) {
      case 0:
        amp = 1 + src.Below(200);
        break;
      case 1:
        amp = U256(1 + src.Below(5000)) * (precise ? 100 : 1);
        break;
      default:
        amp = U256(kAmps[src.Below(4)]) * (precise ? 100 : 1);
        break;
    }
    const U256 fee = src.Below(4) == 0 ? U256(src.Below(10'000'000'001ULL))
                                       : U256(std::uint64_t{4'000'000} * src.Below(3));
    const std::size_t i = src.Below(n);
    const std::size_t j = (i + 1 + src.Below(n - 1)) % n;
    U256 dx;
    switch (src.Below(4)) {
      case 0:
        dx = src.Below(1000);
        break;
      case 1:
        dx = balances[i] >> static_cast<unsigned>(src.Below(20));
        break;
      case 2:
        dx = balances[i] * (1 + src.Below(100));
        break;
      default:
        dx = src.Units(130);
        break;
    }
    const Variant variant = precise ? Variant::kPrecise : Variant::kLegacy;
    const StableSwapPool pool = MakePool(balances, rates, amp, fee, variant);
    RefPool ref{{}, {}, Ref(amp), Ref(fee), precise};
    for (std::size_t k = 0; k < n; ++k) {
      ref.balances.push_back(Ref(balances[k]));
      ref.rates.push_back(Ref(rates[k]));
    }
    // Built only when an assertion fails.
    const auto ctx = [&] {
      std::string text =
          fmt::format("{} amp={} fee={} i={} j={} dx={} balances/rates:", VariantName(variant),
                      ToDecimalString(amp), ToDecimalString(fee), i, j, ToDecimalString(dx));
      for (std::size_t k = 0; k < n; ++k) {
        text += fmt::format(" {}/{}", ToDecimalString(balances[k]), ToDecimalString(rates[k]));
      }
      return text;
    };
    ASSERT_EQ(ShowOk(pool.GetD()), RefShow([&] { return RefD(ref.Xp(), ref.amp, precise); }))
        << ctx();
    const Result<U256> dy = pool.GetDy(i, j, dx);
    ASSERT_EQ(ShowOk(dy), RefShow([&] { return ref.Dy(i, j, Ref(dx)); })) << ctx();
    if (!dy) continue;
    ++quoted;
    ASSERT_LT(*dy, balances[j]) << ctx();
    // Duality on a share of the draws: the input asked for this output pays it, one less
    // does not, and it is no more than the input that produced it.
    if (iter % 8 == 0 && !dy->IsZero()) {
      const Result<U256> back = pool.GetDx(i, j, *dy);
      ASSERT_TRUE(back) << ctx() << ": " << back.error().Message();
      ASSERT_LE(*back, dx) << ctx();
      ASSERT_GE(*pool.GetDy(i, j, *back), *dy) << ctx();
      const Result<U256> less = pool.GetDy(i, j, *back - 1);
      ASSERT_TRUE(!less || *less < *dy) << ctx();
    }
  }
  // Most draws must quote, or the comparison above says little.
  EXPECT_GT(quoted, DiffCount(2'000) / 4);
}

// A balance far below the invariant makes the y iteration's constant c, and its first
// quotients, huge: the passes that leave 128-bit registers must hand over exactly.
TEST(StableSwapTest, GetYMatchesReferenceOnVeryUnbalancedPools) {
  for (const bool precise : {true, false}) {
    const Variant variant = precise ? Variant::kPrecise : Variant::kLegacy;
    for (const std::uint64_t amp : {1ULL, 10ULL, 2000ULL, 500000ULL}) {
      for (const unsigned wide : {60U, 90U, 100U, 110U, 120U}) {
        for (const unsigned narrow : {0U, 20U, 35U, 50U, 61U, 72U, 90U}) {
          const std::vector<U256> xp = {U256(1) << wide, (U256(1) << wide) + 12345};
          const U256 x = (U256(1) << narrow) + 7;
          const std::vector<Big> ref = {Ref(xp[0]), Ref(xp[1])};
          SCOPED_TRACE(fmt::format("{} amp={} 2^{} 2^{}", VariantName(variant), amp, wide, narrow));
          EXPECT_EQ(ShowOk(stable_swap::GetY(0, 1, x, xp, amp, variant)),
                    RefShow([&] { return RefY(0, 1, Ref(x), ref, Big(amp), precise); }));
        }
      }
    }
  }
}

}  // namespace
}  // namespace arbmath::pools
