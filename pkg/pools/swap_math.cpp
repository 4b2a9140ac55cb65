/*
 * Finds how far one swap step moves the price and what it costs. The token amount needed to reach
 * the target is computed first and compared with the amount remaining; if the remainder covers it,
 * the step ends at the target, otherwise the end price is derived from the remainder. Amounts not
 * already known are then recomputed from that end price, and the fee is set last because it
 * depends on the final input.
 */
#include "pkg/pools/swap_math.hpp"

#include "pkg/pools/sqrt_price_math.hpp"

namespace arbmath::pools {

namespace {

// The token paid in moves the price toward the target; amounts between two prices are
// token0 from the upper price down, token1 from the lower price up.
Result<U256> InputDelta(const U256& from, const U256& to, const U256& liquidity, bool zeroForOne) {
  // Input is rounded up and OutputDelta rounds down, so rounding never favours the swapper.
  return zeroForOne ? GetAmount0Delta(to, from, liquidity, true)
                    : GetAmount1Delta(from, to, liquidity, true);
}

Result<U256> OutputDelta(const U256& from, const U256& to, const U256& liquidity, bool zeroForOne) {
  return zeroForOne ? GetAmount1Delta(to, from, liquidity, false)
                    : GetAmount0Delta(from, to, liquidity, false);
}

}  // namespace

Result<SwapStep> ComputeSwapStep(const U256& sqrtPriceCurrentX96, const U256& sqrtPriceTargetX96,
                                 const U256& liquidity, const Int256& amountRemaining,
                                 std::uint32_t feePips) {
  if (feePips >= kFeeDenominatorPips) {
    return platform::Errorf("fee must be below 1000000 pips: {}", feePips);
  }
  const U256& current = sqrtPriceCurrentX96;
  const U256& target = sqrtPriceTargetX96;
  const bool zeroForOne = current >= target;
  const bool exactIn = !amountRemaining.IsNegative();
  const U256 remaining = amountRemaining.Magnitude();
  SwapStep step;

  if (exactIn) {
    // The result is at most `remaining`, so it fits in 256 bits and is read unchecked. With a fee
    // of 3000, 1000000 leaves 997000 to move the price.
    const auto lessFee =
        platform::MulDiv(remaining, U256(kFeeDenominatorPips - feePips), U256(kFeeDenominatorPips));
    auto in = InputDelta(current, target, liquidity, zeroForOne);
    if (!in) return in.error();
    step.amountIn = *in;
    if (*lessFee >= step.amountIn) {
      step.sqrtPriceNextX96 = target;
    } else {
      auto next = GetNextSqrtPriceFromInput(current, liquidity, *lessFee, zeroForOne);
      if (!next) return next.error();
      step.sqrtPriceNextX96 = *next;
    }
  } else {
    auto out = OutputDelta(current, target, liquidity, zeroForOne);
    if (!out) return out.error();
    step.amountOut = *out;
    if (remaining >= step.amountOut) {
      step.sqrtPriceNextX96 = target;
    } else {
      auto next = GetNextSqrtPriceFromOutput(current, liquidity, remaining, zeroForOne);
      if (!next) return next.error();
      step.sqrtPriceNextX96 = *next;
    }
  }

  // Compares prices, not the branch taken: a computed price that lands on the target also counts
  // as reached.
  const bool reachedTarget = step.sqrtPriceNextX96 == target;
  // A delta computed above toward the target is reused only when the step reached it.
  if (!(reachedTarget && exactIn)) {
    auto in = InputDelta(current, step.sqrtPriceNextX96, liquidity, zeroForOne);
    if (!in) return in.error();
    step.amountIn = *in;
  }
  if (!(reachedTarget && !exactIn)) {
    auto out = OutputDelta(current, step.sqrtPriceNextX96, liquidity, zeroForOne);
    if (!out) return out.error();
    step.amountOut = *out;
  }
  // The end price is rounded, so the recomputed output can pass the request.
  if (!exactIn && step.amountOut > remaining) step.amountOut = remaining;

  if (exactIn && !reachedTarget) {
    step.feeAmount = remaining - step.amountIn;
  } else {
    const auto fee = platform::MulDivRoundingUp(step.amountIn, U256(feePips),
                                                U256(kFeeDenominatorPips - feePips));
    if (!fee) return platform::Error("mulDiv overflow");
    step.feeAmount = *fee;
  }
  return step;
}

}  // namespace arbmath::pools
