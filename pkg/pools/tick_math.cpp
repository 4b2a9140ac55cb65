#include "pkg/pools/tick_math.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace arbmath::pools {

namespace {

__extension__ typedef unsigned __int128 Uint128;  // NOLINT(modernize-use-using)

// A Q128.128 ratio below 2^128, as two limbs.
struct Ratio {
  std::uint64_t lo;
  std::uint64_t hi;
};

// 2^128 / sqrt(1.0001)^(2^i), rounded to nearest: the pool contracts' constants as they stand.
constexpr std::array<Ratio, 20> kBitRatios = {{
    {0xaa2d162d1a594001ULL, 0xfffcb933bd6fad37ULL}, {0x59a46990580e213aULL, 0xfff97272373d4132ULL},
    {0xef12357cf3c7fdccULL, 0xfff2e50f5f656932ULL}, {0x1c3624eaa0941cd0ULL, 0xffe5caca7e10e4e6ULL},
    {0xc9db58835c926644ULL, 0xffcb9843d60f6159ULL}, {0x472e6896dfb254c0ULL, 0xff973b41fa98c081ULL},
    {0x43ec78b326b52861ULL, 0xff2ea16466c96a38ULL}, {0x11c461f1969c3053ULL, 0xfe5dee046a99a2a8ULL},
    {0xdcffc83b479aa3a4ULL, 0xfcbe86c7900a88aeULL}, {0x6f2b074cf7815e54ULL, 0xf987a7253ac41317ULL},
    {0x940c7a398e4b70f3ULL, 0xf3392b0822b70005ULL}, {0x43b29c7fa6e889d9ULL, 0xe7159475a2c29b74ULL},
    {0x845ad8f792aa5825ULL, 0xd097f3bdfd2022b8ULL}, {0x8a65dc1f90e061e5ULL, 0xa9f746462d870fdfULL},
    {0x90bb3df62baf32f7ULL, 0x70d869a156d2a1b8ULL}, {0x81231505542fcfa6ULL, 0x31be135f97d08fd9ULL},
    {0xc677de54f3e99bc9ULL, 0x09aa508b5b7a84e1ULL}, {0x6699c329225ee604ULL, 0x005d6af8dedb8119ULL},
    {0x1ea926041bedfe98ULL, 0x00002216e584f5faULL}, {0x91f7dc42444e8fa2ULL, 0x00000000048a1703ULL},
}};

// (a * b) >> 128, exact, for a and b below 2^128.
constexpr Ratio MulShift128(Ratio a, Ratio b) noexcept {
  const Uint128 ll = static_cast<Uint128>(a.lo) * b.lo;
  const Uint128 lh = static_cast<Uint128>(a.lo) * b.hi;
  const Uint128 hl = static_cast<Uint128>(a.hi) * b.lo;
  const Uint128 hh = static_cast<Uint128>(a.hi) * b.hi;
  // Carry of the low 128 bits into the high half: three terms of at most 64 bits each.
  const Uint128 mid = (ll >> 64) + static_cast<std::uint64_t>(lh) + static_cast<std::uint64_t>(hl);
  const Uint128 high = hh + (lh >> 64) + (hl >> 64) + (mid >> 64);
  return {static_cast<std::uint64_t>(high), static_cast<std::uint64_t>(high >> 64)};
}

}  // namespace

namespace detail {

U256 SqrtRatioAtTick(std::int32_t tick) noexcept {
  const auto absTick = static_cast<std::uint32_t>(tick < 0 ? -tick : tick);
  if (absTick == 0) return U256(1) << 96;
  // The running product starts at 2^128; multiplying 2^128 by a constant and shifting by 128
  // gives the constant, so the product starts at the constant of the lowest set bit.
  const int lowest = __builtin_ctz(absTick);
  Ratio ratio = kBitRatios[static_cast<std::size_t>(lowest)];
  // The remaining set bits in ascending order (the order of the contracts' rounding), visited
  // directly rather than testing every bit.
  for (std::uint32_t bits = absTick & (absTick - 1); bits != 0; bits &= bits - 1) {
    ratio = MulShift128(ratio, kBitRatios[static_cast<std::size_t>(__builtin_ctz(bits))]);
  }
  U256 q128 = U256::FromLimbs(ratio.lo, ratio.hi, 0, 0);
  if (tick > 0) q128 = U256::Max() / q128;
  // Q128.128 to Q64.96, rounding up.
  const bool inexact = (q128.limb[0] & 0xffffffffULL) != 0;
  return (q128 >> 32) + U256(inexact ? 1 : 0);
}

std::int32_t TickAtSqrtRatio(const U256& sqrtPriceX96) noexcept {
  // An estimate from log2 of the price: tick = 2 log2(P / 2^96) / log2(1.0001). The double
  // estimate is within 1e-9 of the exact logarithm of P, and the rounded-up contract ratio
  // stands within 1e-5 ticks of the exact power, so a fractional part further than 1/1024
  // from an integer decides the floor; closer ones are settled on the contract's own ratios.
  const unsigned bits = platform::BitLength(sqrtPriceX96);
  const unsigned shift = bits > 64 ? bits - 64 : 0;
  const U256 top = sqrtPriceX96 >> shift;
  const double log2Price = std::log2(static_cast<double>(top.limb[0])) + static_cast<double>(shift);
  constexpr double kTicksPerLog2 = 2.0 / 1.4426229109455450e-4;  // 2 / log2(1.0001)
  const double estimate = (log2Price - 96.0) * kTicksPerLog2;
  const double floorEstimate = std::floor(estimate);
  auto tick = static_cast<std::int32_t>(floorEstimate);
  if (tick < kMinTick) tick = kMinTick;
  if (tick > kMaxTick - 1) tick = kMaxTick - 1;
  const double fraction = estimate - floorEstimate;
  constexpr double kMargin = 1.0 / 1024.0;
  if (fraction > kMargin && fraction < 1.0 - kMargin &&
      tick == static_cast<std::int32_t>(floorEstimate)) {
    return tick;
  }
  while (tick > kMinTick && SqrtRatioAtTick(tick) > sqrtPriceX96) --tick;
  while (tick < kMaxTick - 1 && SqrtRatioAtTick(tick + 1) <= sqrtPriceX96) ++tick;
  return tick;
}

}  // namespace detail

Result<U256> GetSqrtRatioAtTick(std::int32_t tick) {
  if (tick < kMinTick || tick > kMaxTick) return platform::Errorf("tick out of range: {}", tick);
  return detail::SqrtRatioAtTick(tick);
}

Result<std::int32_t> GetTickAtSqrtRatio(const U256& sqrtPriceX96) {
  if (sqrtPriceX96 < kMinSqrtRatio || sqrtPriceX96 >= kMaxSqrtRatio) {
    return platform::Errorf("sqrt price out of range: {}", platform::ToDecimalString(sqrtPriceX96));
  }
  return detail::TickAtSqrtRatio(sqrtPriceX96);
}

}  // namespace arbmath::pools
