// Concentrated-liquidity states and swaps from arbitrary bytes. Input layout (missing bytes
// read as zero): tick spacing (2 bytes), tick offset (4), price position (1), liquidity (16),
// fee (4), tick count (1) and per tick: offset in spacings (2) and liquidityNet (16 + sign
// byte); then the swap: direction (1), amount sign (1) and 32 magnitude bytes, limit mode (1)
// and 8 limit bytes. Every call must give a value or an error with a message; a successful
// swap must move the price toward its limit without passing it, report the input as paid in
// and the output as paid out, never take more than specified, and leave a state that checks.
// A violation is printed and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/pool_fuzz_input.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"

namespace {

using arbmath::platform::U256;
using namespace arbmath::pools;  // NOLINT(google-build-using-namespace)

using Reader = arbmath::fuzz::PoolFuzzInput;

[[noreturn]] void Fail(const std::string& what) {
  arbmath::fuzz::FailFuzzCase("fuzz_concentrated_pool", what);
}

template <class T>
bool Ok(const Result<T>& r, const char* what) {
  if (!r && r.error().Message().empty()) Fail(std::string(what) + ": error without a message");
  return r.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const auto spacing = static_cast<std::int32_t>(in.Bytes(2) % 16384);
  const std::int32_t tick =
      static_cast<std::int32_t>(in.Bytes(4) % (2 * static_cast<std::uint64_t>(kMaxTick) + 3)) -
      kMaxTick - 1;
  const std::uint8_t position = in.Byte();
  const U256 liquidity = in.Wide(16) >> static_cast<unsigned>(in.Byte() % 129);
  const auto fee = static_cast<std::uint32_t>(in.Bytes(4) % 1000100);
  std::vector<TickLiquidity> ticks;
  for (std::uint8_t n = in.Byte() % 9; n > 0; --n) {
    const auto offset = static_cast<std::int16_t>(in.Bytes(2));
    const std::int32_t t = (tick / std::max(spacing, 1) + offset) * std::max(spacing, 1);
    const U256 magnitude = in.Wide(16) >> static_cast<unsigned>(in.Byte() % 129);
    ticks.push_back({t, Int256::FromMagnitude(magnitude, (in.Byte() & 1) != 0)});
  }

  // The price: at the tick's ratio, inside its range, or at the next ratio.
  U256 price;
  if (tick >= kMinTick && tick < kMaxTick) {
    const U256 low = detail::SqrtRatioAtTick(tick);
    const U256 high = detail::SqrtRatioAtTick(tick + 1);
    price = position % 3 == 0   ? low
            : position % 3 == 1 ? high
                                : low + (high - low) / U256(position);
  } else {
    price = U256(position) << 100;
  }
  const auto pool = ConcentratedPool::Make(price, tick, liquidity, fee, spacing, ticks);
  if (!Ok(pool, "make")) return 0;

  const bool zeroForOne = (in.Byte() & 1) != 0;
  const bool negative = (in.Byte() & 1) != 0;
  U256 magnitude = in.Wide(32) >> static_cast<unsigned>(in.Byte());
  if (!FitsInt256(magnitude)) magnitude = magnitude >> 1;
  const Int256 amount = Int256::FromMagnitude(magnitude, negative);
  const std::uint8_t limitMode = in.Byte();
  const U256 offset = in.Wide(8);
  U256 limit = ExtremeSqrtPriceLimit(zeroForOne);
  if (limitMode % 3 == 1) limit = zeroForOne ? price - offset : price + offset;
  if (limitMode % 3 == 2) limit = offset << (limitMode % 128);

  const auto swap = Swap(*pool, zeroForOne, amount, limit);
  if (!Ok(swap, "swap")) return 0;
  const U256& after = swap->after.SqrtPriceX96();
  if (zeroForOne ? (after > price || after < limit) : (after < price || after > limit)) {
    Fail("price moved the wrong way or past the limit");
  }
  const Int256& paidIn = zeroForOne ? swap->amount0 : swap->amount1;
  const Int256& paidOut = zeroForOne ? swap->amount1 : swap->amount0;
  if (paidIn.IsNegative() || (!paidOut.IsZero() && !paidOut.IsNegative())) {
    Fail("amounts with the wrong signs");
  }
  const Int256& specified = negative ? paidOut : paidIn;
  if (specified.Magnitude() > magnitude) Fail("took more than specified");
  std::vector<TickLiquidity> same(swap->after.Ticks().begin(), swap->after.Ticks().end());
  const auto again = ConcentratedPool::Make(after, swap->after.Tick(), swap->after.Liquidity(), fee,
                                            spacing, same);
  if (!again) Fail("the state after a swap does not check: " + again.error().Message());
  if (swap->ticksCrossed > ticks.size()) Fail("crossed more ticks than there are");
  return 0;
}
