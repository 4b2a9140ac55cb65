/*
 * Moves a concentrated-liquidity price by a token amount, and measures the token amounts between
 * two prices, in fixed-point integers. The public functions at the end validate their operands and
 * then route to the helpers above them: the helpers rely on bounded widths, and the price steps
 * also on a nonzero price and liquidity. The signed forms reuse the unsigned delta helpers and let
 * the sign choose the rounding. No state is kept between calls.
 */
#include "pkg/pools/sqrt_price_math.hpp"

#include <optional>
#include <utility>

namespace arbmath::pools {

namespace {

using platform::Error;

constexpr unsigned kResolution = 96;

bool Fits(const U256& x, unsigned bits) noexcept {
  return platform::BitLength(x) <= bits;
}

Error MulDivOverflow() {
  return Error("mulDiv overflow");
}

// The operands' widths, as the contracts' uint160 and uint128 parameters hold them.
std::optional<Error> CheckWidths(const U256& a, const U256& b, const U256& liquidity) {
  if (!Fits(a, 160) || !Fits(b, 160)) return Error("sqrt price exceeds 160 bits");
  if (!Fits(liquidity, 128)) return Error("liquidity exceeds 128 bits");
  return std::nullopt;
}

// Token0 moves the price inversely: P' = L·Q·P / (L·Q ± amount·P), rounded up.
Result<U256> NextFromAmount0RoundingUp(const U256& p, const U256& liquidity, const U256& amount,
                                       bool add) {
  // Past this return the amount is at least 1, so the fallback denominator below cannot be zero.
  if (amount.IsZero()) return p;
  // Liquidity has at most 128 bits here, so the shifted value stays below 2^224 and loses nothing.
  const U256 numerator1 = liquidity << kResolution;
  const std::optional<U256> product = platform::CheckedMul(amount, p);
  if (add) {
    // The direct formula needs both amount·P and the sum to fit 256 bits; if either overflows,
    // control drops to the fallback. With L = 1, P = 2^96 and amount = 1 the denominator is 2^97
    // and the price halves to 2^95.
    if (product) {
      if (const auto denominator = platform::CheckedAdd(numerator1, *product)) {
        if (const auto next = platform::MulDivRoundingUp(numerator1, p, *denominator)) {
          return *next;
        }
        return MulDivOverflow();
      }
    }
    // Same quotient rounded up once more: L·Q / (L·Q / P + amount).
    const auto denominator = platform::CheckedAdd(numerator1 / p, amount);
    if (!denominator) return Error("amount0 input overflows the price");
    return *platform::DivRoundingUp(numerator1, *denominator);
  }
  // An overflowing product is at least 2^256 and so above numerator1. Equality is refused too, as
  // it would leave a zero denominator.
  if (!product || numerator1 <= *product) return Error("amount0 output exceeds the reserve");
  const auto next = platform::MulDivRoundingUp(numerator1, p, numerator1 - *product);
  if (!next) return MulDivOverflow();
  // Only removal needs this check: its denominator shrinks, so the price grows, while adding
  // token0 never gives more than P.
  if (!Fits(*next, 160)) return Error("next sqrt price exceeds 160 bits");
  return *next;
}

// Token1 moves the price linearly: P' = P ± amount·Q / L, rounded down.
Result<U256> NextFromAmount1RoundingDown(const U256& p, const U256& liquidity, const U256& amount,
                                         bool add) {
  // Up to 160 bits, amount·2^96 fits 256 bits and a plain shift and division do; wider amounts
  // need the full-width product of MulDiv.
  const bool small = Fits(amount, 160);
  if (add) {
    std::optional<U256> quotient;
    if (small) {
      quotient = (amount << kResolution) / liquidity;
    } else {
      quotient = platform::MulDiv(amount, U256(1) << kResolution, liquidity);
    }
    if (!quotient) return MulDivOverflow();
    const auto next = platform::CheckedAdd(p, *quotient);
    if (!next || !Fits(*next, 160)) return Error("next sqrt price exceeds 160 bits");
    return *next;
  }
  std::optional<U256> quotient;
  if (small) {
    // Rounding the subtracted step up is what rounds the price down. A step of 2/3 becomes 1,
    // taking a price of 10 to 9, the floor of 9.33.
    quotient = platform::DivRoundingUp(amount << kResolution, liquidity);
  } else {
    quotient = platform::MulDivRoundingUp(amount, U256(1) << kResolution, liquidity);
  }
  if (!quotient) return MulDivOverflow();
  // Equality fails as well, so a price of zero is never returned.
  if (p <= *quotient) return Error("amount1 output exceeds the reserve");
  return p - *quotient;
}

std::optional<Error> CheckNextInputs(const U256& p, const U256& liquidity) {
  if (p.IsZero()) return Error("sqrt price must be positive");
  if (liquidity.IsZero()) return Error("liquidity must be positive");
  return CheckWidths(p, p, liquidity);
}

// Takes the prices by value so that they can be sorted; after the swap, testing the lower one
// covers a zero in either. Division by b and then by a rounds in the same direction twice. For L =
// 1, a = 2^96 and b = 2^97, scaled is 2^95 and the last division gives 1 rounded up or 0 rounded
// down.
Result<U256> Amount0Delta(U256 a, U256 b, const U256& liquidity, bool roundUp) {
  if (a > b) std::swap(a, b);
  if (a.IsZero()) return Error("sqrt price must be positive");
  const U256 numerator1 = liquidity << kResolution;
  const U256 numerator2 = b - a;
  if (roundUp) {
    const auto scaled = platform::MulDivRoundingUp(numerator1, numerator2, b);
    if (!scaled) return MulDivOverflow();
    return *platform::DivRoundingUp(*scaled, a);
  }
  const auto scaled = platform::MulDiv(numerator1, numerator2, b);
  if (!scaled) return MulDivOverflow();
  return *scaled / a;
}

// mulDiv(x, y, 2^96) and its ceiling as a shift of the full product. With x below 2^128 and
// y below 2^160 (the widths are checked first) the quotient stays below 2^192.
U256 MulShift96(const U256& x, const U256& y, bool roundUp) noexcept {
  const platform::U512 p = platform::MulFull(x, y);
  U256 q;
  // A shift by 96 is one 64-bit limb plus 32 bits, so each result limb joins the high half of one
  // product limb to the low half of the next.
  for (std::size_t i = 0; i < 4; ++i) q.limb[i] = (p.limb[i + 1] >> 32) | (p.limb[i + 2] << 32);
  // The 96 dropped bits are limb 0 and the low half of limb 1. For x = 3 and y = 2^95 the quotient
  // is 1.5: q is 1, the dropped part is nonzero, and rounding up gives 2.
  const bool inexact = p.limb[0] != 0 || (p.limb[1] & 0xffffffffULL) != 0;
  return roundUp && inexact ? q + U256(1) : q;
}

Result<U256> Amount1Delta(U256 a, U256 b, const U256& liquidity, bool roundUp) {
  if (a > b) std::swap(a, b);
  return MulShift96(liquidity, b - a, roundUp);
}

// The int128 liquidity of the signed forms, as a magnitude and a sign.
Result<std::pair<U256, bool>> LiquidityDelta(const Int256& liquidity) {
  const U256 magnitude = liquidity.Magnitude();
  const bool negative = liquidity.IsNegative();
  // The range is lopsided: a magnitude of exactly 2^127 passes only when negative.
  if (platform::BitLength(magnitude) > 128 ||
      (platform::BitLength(magnitude) == 128 && (!negative || magnitude != U256(1) << 127))) {
    return Error("liquidity delta exceeds int128");
  }
  return std::pair{magnitude, negative};
}

// Both delta helpers share one signature so that either can be the template argument. For token1
// with prices 2^95 apart, liquidity +3 gives 2 and −3 gives −1.
template <Result<U256> (*Delta)(U256, U256, const U256&, bool)>
Result<Int256> SignedDelta(const U256& a, const U256& b, const Int256& liquidity) {
  const auto delta = LiquidityDelta(liquidity);
  if (!delta) return delta.error();
  const auto [magnitude, negative] = *delta;
  if (auto e = CheckWidths(a, b, magnitude)) return *std::move(e);
  const auto amount = Delta(a, b, magnitude, !negative);
  if (!amount) return amount.error();
  if (!FitsInt256(*amount)) return Error("amount exceeds int256");
  return Int256::FromMagnitude(*amount, negative);
}

}  // namespace

Result<U256> GetNextSqrtPriceFromInput(const U256& sqrtPriceX96, const U256& liquidity,
                                       const U256& amountIn, bool zeroForOne) {
  // Must come before the price step, which divides by the price or the liquidity.
  if (auto e = CheckNextInputs(sqrtPriceX96, liquidity)) return *std::move(e);
  return zeroForOne ? NextFromAmount0RoundingUp(sqrtPriceX96, liquidity, amountIn, true)
                    : NextFromAmount1RoundingDown(sqrtPriceX96, liquidity, amountIn, true);
}

Result<U256> GetNextSqrtPriceFromOutput(const U256& sqrtPriceX96, const U256& liquidity,
                                        const U256& amountOut, bool zeroForOne) {
  if (auto e = CheckNextInputs(sqrtPriceX96, liquidity)) return *std::move(e);
  // The output token is the opposite one to the input, so the helpers are swapped relative to
  // GetNextSqrtPriceFromInput, and false selects removal.
  return zeroForOne ? NextFromAmount1RoundingDown(sqrtPriceX96, liquidity, amountOut, false)
                    : NextFromAmount0RoundingUp(sqrtPriceX96, liquidity, amountOut, false);
}

Result<U256> GetAmount0Delta(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                             const U256& liquidity, bool roundUp) {
  if (auto e = CheckWidths(sqrtRatioAX96, sqrtRatioBX96, liquidity)) return *std::move(e);
  return Amount0Delta(sqrtRatioAX96, sqrtRatioBX96, liquidity, roundUp);
}

Result<U256> GetAmount1Delta(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                             const U256& liquidity, bool roundUp) {
  if (auto e = CheckWidths(sqrtRatioAX96, sqrtRatioBX96, liquidity)) return *std::move(e);
  return Amount1Delta(sqrtRatioAX96, sqrtRatioBX96, liquidity, roundUp);
}

Result<Int256> GetAmount0DeltaSigned(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                                     const Int256& liquidity) {
  return SignedDelta<Amount0Delta>(sqrtRatioAX96, sqrtRatioBX96, liquidity);
}

Result<Int256> GetAmount1DeltaSigned(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                                     const Int256& liquidity) {
  return SignedDelta<Amount1Delta>(sqrtRatioAX96, sqrtRatioBX96, liquidity);
}

}  // namespace arbmath::pools
