// Every pool calculator, the movement tests and the price impact calculator on arbitrary
// integers. Input layout: one byte picks the operation, four bytes (little endian) give the
// fee or the protocol choice, then up to five integers, each a flags byte (bit 0 negative,
// bit 1 absent), a length byte and that many big-endian magnitude bytes (up to 2040 bits).
// Missing bytes read as zero; a missing integer is absent. Every call must give a value or
// an error with a message; values must be non-negative and, where a pool pays out,
// within its reserve. A violation is printed and aborts.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pool_fuzz_input.hpp"
#include "internal/platform/bigint.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/price_impact.hpp"

namespace {

using arbmath::math::BigInt;
using arbmath::platform::Result;

class Reader : public arbmath::fuzz::PoolFuzzInput {
 public:
  using PoolFuzzInput::PoolFuzzInput;

  std::uint32_t Uint32() { return static_cast<std::uint32_t>(Bytes(4)); }

  std::optional<BigInt> Integer() {
    if (AtEnd()) return std::nullopt;
    const std::uint8_t flags = Byte();
    const std::uint8_t length = Byte();
    BigInt value = 0;
    for (int i = 0; i < length; ++i) {
      value <<= 8;
      value += Byte();
    }
    if ((flags & 2U) != 0) return std::nullopt;
    if ((flags & 1U) != 0) value = -value;
    return value;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  (void)std::fprintf(stderr, "fuzz_pool_math: %s\n", what.c_str());
  std::abort();
}

// A value or an error with a message.
template <class T>
bool Ok(const Result<T>& result, std::string_view op) {
  if (result) return true;
  if (result.error().Message().empty()) Fail(std::string(op) + ": error without a message");
  return false;
}

// A null reserveOut skips the upper bound and leaves only the sign check. An error that carries a
// message is accepted here; MustSucceed is what rejects unwarranted refusals.
void CheckAmount(const Result<BigInt>& out, std::string_view op, const BigInt* reserveOut,
                 bool strictlyBelow) {
  if (!Ok(out, op)) return;
  if (*out < 0) Fail(std::string(op) + ": negative output " + out->get_str());
  // With a reserve of 100, an output of 100 fails when strictlyBelow is set and passes otherwise;
  // 101 fails either way.
  if (reserveOut != nullptr && (strictlyBelow ? *out >= *reserveOut : *out > *reserveOut)) {
    Fail(std::string(op) + ": output " + out->get_str() + " beyond reserve " +
         reserveOut->get_str());
  }
}

void CheckImpact(const Result<double>& impact, std::string_view op) {
  if (!Ok(impact, op)) return;
  // NaN needs its own test because every ordered comparison with it is false. Positive infinity
  // passes.
  if (std::isnan(*impact) || *impact < 0) Fail(std::string(op) + ": bad impact");
}

void CheckMovement(const Result<arbmath::math::PriceMovement>& m, double threshold,
                   std::string_view op) {
  if (!Ok(m, op)) return;
  if (std::isnan(m->impact) || m->impact < 0) Fail(std::string(op) + ": bad impact");
  // An impact equal to the threshold counts as moving the price. The comparison is exact, so
  // callers must pass the same double they gave the calculator.
  if (m->movesPrice != (m->impact >= threshold)) Fail(std::string(op) + ": wrong verdict");
}

// Valid pool inputs with a fee within the whole input must be priced.
void MustSucceed(bool valid, bool succeeded, std::string_view op) {
  // Works in one direction only: when valid is false, both success and refusal are accepted.
  if (valid && !succeeded) Fail(std::string(op) + ": valid input refused");
}

constexpr std::array<std::string_view, 16> kProtocols = {
    "uniswap_v2",    "sushiswap",   "uniswap_v3",   "camelot_v3", "curve",    "kyber_elastic",
    "kyber_classic", "balancer",    "constant_sum", "algebra_v1", "integral", "oneinch",
    "Uniswap_v2",    "uniswap_v2 ", "uniswap",      "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace arbmath::math;  // NOLINT(google-build-using-namespace)
  Reader in(data, size);
  const std::uint8_t op = in.Byte();
  const std::uint32_t word = in.Uint32();
  std::array<std::optional<BigInt>, 5> ints;
  for (auto& i : ints) i = in.Integer();
  const BigInt zero = 0;
  // Operations that take references read an absent integer as zero.
  const BigInt& a = ints[0] ? *ints[0] : zero;
  const BigInt& r0 = ints[1] ? *ints[1] : zero;
  const BigInt& r1 = ints[2] ? *ints[2] : zero;
  const BigInt& r2 = ints[3] ? *ints[3] : zero;
  const BigInt* pa = ints[0] ? &*ints[0] : nullptr;
  const BigInt* p0 = ints[1] ? &*ints[1] : nullptr;
  const BigInt* p1 = ints[2] ? &*ints[2] : nullptr;
  const BigInt* p2 = ints[3] ? &*ints[3] : nullptr;
  const BigInt* p3 = ints[4] ? &*ints[4] : nullptr;
  const bool valid = a > 0 && r0 > 0 && r1 > 0;
  // A fee in range most of the time, any 32-bit fee otherwise.
  const std::uint32_t fee = (word & 0x80000000U) != 0 ? word : word % 1000002U;

  switch (op % 21) {
    case 0: {
      const auto out = UniswapV2Math{}.CalculateAmountOut(a, r0, r1, fee);
      CheckAmount(out, "v2 out", &r1, true);
      MustSucceed(valid && fee <= 10000, out.has_value(), "v2 out");
      break;
    }
    case 1:
      CheckImpact(UniswapV2Math{}.CalculatePriceImpact(pa, p0, p1), "v2 impact");
      break;
    case 2:
      CheckImpact(UniswapV2Math{}.CalculateSlippage(a, r0), "v2 slippage");
      break;
    case 3: {
      const auto out = UniswapV3Math{}.CalculateAmountOut(a, r0, r1, fee);
      CheckAmount(out, "v3 out", nullptr, false);
      MustSucceed(valid && fee <= 1000000, out.has_value(), "v3 out");
      break;
    }
    case 4:
      CheckImpact(UniswapV3Math{}.CalculatePriceImpact(pa, p0, p1), "v3 impact");
      break;
    case 5: {
      const auto out = KyberMath{}.CalculateAmountOut(a, r0, r1, fee);
      CheckAmount(out, "kyber out", nullptr, false);
      MustSucceed(valid && fee <= 1000000, out.has_value(), "kyber out");
      break;
    }
    case 6:
      CheckImpact(KyberMath{}.CalculatePriceImpact(pa, p0, p1), "kyber impact");
      break;
    case 7: {
      const auto out = CurveMath{}.CalculateAmountOut(a, r0, r1, fee);
      CheckAmount(out, "curve out", &r1, true);
      // Only an invariant cut off by its 10 passes may refuse a valid pool.
      MustSucceed(valid && fee <= 1000000 &&
                      (out || out.error().Message().rfind(
                                  "stable-swap invariant did not converge in 10 passes: ", 0) != 0),
                  out.has_value(), "curve out");
      break;
    }
    case 8:
      CheckImpact(CurveMath{}.CalculatePriceImpact(pa, p0, p1), "curve impact");
      break;
    case 9: {
      const auto out = BalancerMath{}.CalculateAmountOut(a, r0, r1, fee);
      CheckAmount(out, "balancer out", &r1, true);
      MustSucceed(valid && fee <= 10000, out.has_value(), "balancer out");
      break;
    }
    case 10:
      CheckImpact(BalancerMath{}.CalculatePriceImpact(pa, p0, p1), "balancer impact");
      break;
    case 11:
      CheckAmount(ConstantSumMath{}.CalculateAmountOut(a, r0, r1, fee), "constant sum out", &r1,
                  false);
      break;
    case 12:
      CheckImpact(ConstantSumMath{}.CalculatePriceImpact(pa, p0, p1), "constant sum impact");
      break;
    case 13: {
      const auto out = AlgebraV1Math{}.CalculateAmountOutAlgebra(a, r0, r1, fee);
      CheckAmount(out, "algebra out", &r1, true);
      MustSucceed(valid && fee <= 10000, out.has_value(), "algebra out");
      break;
    }
    case 14:
      CheckImpact(AlgebraV1Math{}.CalculatePriceImpactAlgebra(a, r0, r1), "algebra impact");
      break;
    case 15: {
      const auto out = IntegralMath{}.CalculateAmountOutIntegral(a, r0, r1, fee);
      CheckAmount(out, "integral out", &r1, true);
      MustSucceed(valid && fee <= 10000, out.has_value(), "integral out");
      break;
    }
    case 16: {
      // Up to three hops; the fee word's bytes pick each hop's protocol and fee.
      std::vector<PathElement> path;
      const std::size_t hops = word % 4U;
      for (std::size_t h = 0; h < hops; ++h) {
        const auto pick = static_cast<std::uint8_t>(word >> (8 * (h + 1)));
        path.push_back(PathElement{std::string(kProtocols[pick % kProtocols.size()]), ints[1],
                                   ints[2], ints[3], ints[4], pick * 97U});
      }
      CheckAmount(OneInchMath{}.CalculateAmountOutOneInch(a, path), "oneinch out", nullptr, false);
      break;
    }
    case 17: {
      const double threshold = static_cast<double>(word) / 4294967296.0;
      CheckMovement(WillSwapMovePrice(a, r0, r1, threshold), threshold, "swap movement");
      break;
    }
    case 18: {
      const double threshold = static_cast<double>(word) / 65536.0;
      CheckMovement(WillLiquidityMovePrice(a, r0, r1, r2, threshold), threshold,
                    "liquidity movement");
      break;
    }
    case 19: {
      const auto calculator = NewPriceImpactCalculator();
      const std::string_view protocol = kProtocols[word % kProtocols.size()];
      const double threshold = static_cast<double>(word >> 8) / 16777216.0;
      CheckImpact(calculator->CalculatePriceImpact(protocol, pa, p0, p1, p2, p3), "dispatch");
      CheckMovement(
          calculator->CalculatePriceMovementThreshold(protocol, pa, p0, p1, p2, p3, threshold),
          threshold, "dispatch movement");
      break;
    }
    default: {
      const auto d = CurveMath::calculateD(r0, r1, CurveMath::kA);
      if (Ok(d, "calculateD")) {
        if (*d <= 0 || *d > r0 + r1) Fail("calculateD out of range: " + d->get_str());
        const auto y = CurveMath::getY(a, *d, CurveMath::kA);
        if (Ok(y, "getY") && *y < 1) Fail("getY below 1");
      }
      break;
    }
  }
  return 0;
}
