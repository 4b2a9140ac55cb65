#include <benchmark/benchmark.h>
#include <gmp.h>

#include <array>
#include <cstdint>

#include "harness/groups.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/stable_swap.hpp"

namespace arbmath::pools {

namespace {

constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000ULL;

// mpz_t temporaries made once, so that the timed loop of a GMP form allocates nothing once
// the limbs have grown.
template <std::size_t N>
struct MpzScratch {
  std::array<mpz_t, N> v;
  MpzScratch() {
    for (mpz_t& x : v) mpz_init2(x, 1024);
  }
  ~MpzScratch() {
    for (mpz_t& x : v) mpz_clear(x);
  }
  MpzScratch(const MpzScratch&) = delete;
  MpzScratch& operator=(const MpzScratch&) = delete;
};

void SetU256(mpz_t out, const U256& x) {
  mpz_import(out, x.limb.size(), -1, sizeof(std::uint64_t), 0, 0, x.limb.data());
}

}  // namespace

void BenchmarkConstantProductGetAmountOut(selfcheck::B& b) {
  // 1e18 into (5e18, 10e18) at 30 bps.
  const U256 amountIn = kE18;
  const U256 reserveIn = U256(5) * kE18;
  const U256 reserveOut = U256(10) * kE18;
  b.Run("Exact", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(constant_product::GetAmountOut(amountIn, reserveIn, reserveOut, 30));
    }
  });
  b.Run("GmpReference", [&](selfcheck::B& sb) {
    MpzScratch<6> s;
    auto& [in, rIn, rOut, withFee, num, den] = s.v;
    SetU256(in, amountIn);
    SetU256(rIn, reserveIn);
    SetU256(rOut, reserveOut);
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      mpz_mul_ui(withFee, in, 9970);
      mpz_mul(num, withFee, rOut);
      mpz_mul_ui(den, rIn, 10000);
      mpz_add(den, den, withFee);
      mpz_fdiv_q(num, num, den);
      benchmark::DoNotOptimize(num);
    }
  });
}

void BenchmarkStableSwapGetDy(selfcheck::B& b) {
  // Two coins of 18 and 6 decimals, 1,000,000 and 1,200,000 whole coins, A = 200 with
  // A_PRECISION, fee 0.04%; 1000 coins in.
  const std::array<U256, 2> balances = {U256(1'000'000) * kE18, U256(1'200'000) * 1'000'000};
  const std::array<U256, 2> rates = {kE18, U256(kE18) * 1'000'000'000'000ULL};
  const U256 amp = U256(200) * 100;
  const U256 fee = 4'000'000;
  const U256 dx = U256(1000) * kE18;
  const Result<StableSwapPool> pool =
      StableSwapPool::Make(balances, rates, amp, fee, StableSwapVariant::kPrecise);
  if (!pool) b.Fatal(pool.error().Message());
  b.Run("Exact", [&](selfcheck::B& sb) {
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) benchmark::DoNotOptimize(pool->GetDy(0, 1, dx));
  });
  b.Run("GmpReference", [&](selfcheck::B& sb) {
    // The same steps on mpz_t: xp, D, y and dy, unchecked (GMP does not overflow).
    MpzScratch<16> s;
    // Named references, not a structured binding: clang 14 cannot capture bindings.
    mpz_t& x0 = s.v[0];
    mpz_t& x1 = s.v[1];
    mpz_t& r0 = s.v[2];
    mpz_t& r1 = s.v[3];
    mpz_t& e18 = s.v[4];
    mpz_t& d = s.v[5];
    mpz_t& dPrev = s.v[6];
    mpz_t& dP = s.v[7];
    mpz_t& s0 = s.v[8];
    mpz_t& t0 = s.v[9];
    mpz_t& t1 = s.v[10];
    mpz_t& t2 = s.v[11];
    mpz_t& c = s.v[12];
    mpz_t& bb = s.v[13];
    mpz_t& y = s.v[14];
    mpz_t& yPrev = s.v[15];
    SetU256(r0, rates[0]);
    SetU256(r1, rates[1]);
    mpz_set_ui(e18, kE18);
    const unsigned long ann = 200UL * 100 * 2;
    const auto quote = [&] {
      SetU256(t0, balances[0]);
      mpz_mul(x0, r0, t0);
      mpz_fdiv_q(x0, x0, e18);
      SetU256(t0, balances[1]);
      mpz_mul(x1, r1, t0);
      mpz_fdiv_q(x1, x1, e18);
      // D of (x0, x1)
      mpz_add(s0, x0, x1);
      mpz_set(d, s0);
      for (int pass = 0; pass < 255; ++pass) {
        mpz_set(dP, d);
        mpz_mul(dP, dP, d);
        mpz_mul_ui(t0, x0, 2);
        mpz_fdiv_q(dP, dP, t0);
        mpz_mul(dP, dP, d);
        mpz_mul_ui(t0, x1, 2);
        mpz_fdiv_q(dP, dP, t0);
        mpz_set(dPrev, d);
        mpz_mul_ui(t0, s0, ann);
        mpz_fdiv_q_ui(t0, t0, 100);
        mpz_addmul_ui(t0, dP, 2);
        mpz_mul(t0, t0, d);
        mpz_mul_ui(t1, d, ann - 100);
        mpz_fdiv_q_ui(t1, t1, 100);
        mpz_addmul_ui(t1, dP, 3);
        mpz_fdiv_q(d, t0, t1);
        mpz_sub(t2, d, dPrev);
        if (mpz_cmpabs_ui(t2, 1) <= 0) break;
      }
      // y for coin 1 when coin 0 holds x0 + dx·rate0 / 10^18
      SetU256(t0, dx);
      mpz_mul(t0, t0, r0);
      mpz_fdiv_q(t0, t0, e18);
      mpz_add(t2, x0, t0);  // the new x0
      mpz_mul(c, d, d);
      mpz_mul_ui(t0, t2, 2);
      mpz_fdiv_q(c, c, t0);
      mpz_mul(c, c, d);
      mpz_mul_ui(c, c, 100);
      mpz_fdiv_q_ui(c, c, ann * 2);
      mpz_mul_ui(bb, d, 100);
      mpz_fdiv_q_ui(bb, bb, ann);
      mpz_add(bb, bb, t2);
      mpz_set(y, d);
      for (int pass = 0; pass < 255; ++pass) {
        mpz_set(yPrev, y);
        mpz_mul(t0, y, y);
        mpz_add(t0, t0, c);
        mpz_mul_ui(t1, y, 2);
        mpz_add(t1, t1, bb);
        mpz_sub(t1, t1, d);
        mpz_fdiv_q(y, t0, t1);
        mpz_sub(t1, y, yPrev);
        if (mpz_cmpabs_ui(t1, 1) <= 0) break;
      }
      // dy = x1 − y − 1, less the fee, back to coin 1's units
      mpz_sub(t0, x1, y);
      mpz_sub_ui(t0, t0, 1);
      mpz_mul_ui(t1, t0, 4'000'000);
      mpz_fdiv_q_ui(t1, t1, 10'000'000'000ULL);
      mpz_sub(t0, t0, t1);
      mpz_mul(t0, t0, e18);
      mpz_fdiv_q(t0, t0, r1);
    };
    // The reference must agree with the model before its time means anything.
    quote();
    mpz_t want;
    mpz_init(want);
    SetU256(want, *pool->GetDy(0, 1, dx));
    const bool agree = mpz_cmp(want, t0) == 0;
    mpz_clear(want);
    if (!agree) sb.Fatal("the GMP form of get_dy disagrees with the model");
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      quote();
      benchmark::DoNotOptimize(t0);
    }
  });
}

}  // namespace arbmath::pools
