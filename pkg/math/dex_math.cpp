#include "pkg/math/dex_math.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace arbmath::math {

using platform::Errorf;
using platform::FloorDiv;

namespace {

// The constant-product output of the Algebra and Integral families, once the default fee is
// chosen. Fees above the whole input are refused: they would make the output negative.
Result<BigInt> ReserveAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                const BigInt& reserveOut, std::uint32_t fee) {
  if (fee > 10000) return Errorf("fee {} exceeds 10000", fee);
  const BigInt feeAdjustedIn = amountIn * (10000L - static_cast<long>(fee));
  return FloorDiv(feeAdjustedIn * reserveOut, reserveIn * 10000L + feeAdjustedIn);
}

PriceMovement Judge(double impact, double threshold) {
  // An impact equal to the threshold moves the price; a NaN threshold compares false.
  return PriceMovement{impact >= threshold, impact};
}

// Callers fill the fields their hop's protocol reads; a missing one is refused with the hop
// and the field named rather than read as zero.
Error Lacks(std::size_t hop, const std::string& protocol, const char* field) {
  return Errorf("hop {} ({}) lacks {}", hop, protocol, field);
}

// One hop of an aggregator path: the running amount through the hop's calculator.
Result<BigInt> HopAmountOut(const BigInt& amount, const PathElement& element, std::size_t hop) {
  const std::string& protocol = element.Protocol;
  if (protocol == "uniswap_v2" || protocol == "curve") {
    if (!element.ReserveIn) return Lacks(hop, protocol, "ReserveIn");
    if (!element.ReserveOut) return Lacks(hop, protocol, "ReserveOut");
    if (protocol == "uniswap_v2") {
      return UniswapV2Math{}.CalculateAmountOut(amount, *element.ReserveIn, *element.ReserveOut,
                                                element.Fee);
    }
    return CurveMath{}.CalculateAmountOut(amount, *element.ReserveIn, *element.ReserveOut,
                                          element.Fee);
  }
  if (protocol == "uniswap_v3" || protocol == "kyber_classic" || protocol == "kyber_elastic") {
    if (!element.SqrtPriceX96) return Lacks(hop, protocol, "SqrtPriceX96");
    if (!element.Liquidity) return Lacks(hop, protocol, "Liquidity");
    if (protocol == "uniswap_v3") {
      return UniswapV3Math{}.CalculateAmountOut(amount, *element.SqrtPriceX96, *element.Liquidity,
                                                element.Fee);
    }
    return KyberMath{}.CalculateAmountOut(amount, *element.SqrtPriceX96, *element.Liquidity,
                                          element.Fee);
  }
  return Errorf("unsupported protocol: {}", protocol);
}

}  // namespace

Result<BigInt> AlgebraV1Math::CalculateAmountOutAlgebra(const BigInt& amountIn,
                                                        const BigInt& reserveIn,
                                                        const BigInt& reserveOut,
                                                        std::uint32_t fee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  return ReserveAmountOut(amountIn, reserveIn, reserveOut, fee == 0 ? 500 : fee);
}

Result<double> AlgebraV1Math::CalculatePriceImpactAlgebra(const BigInt& amountIn,
                                                          const BigInt& reserveIn,
                                                          const BigInt& reserveOut) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  auto amountOut = CalculateAmountOutAlgebra(amountIn, reserveIn, reserveOut, 500);
  if (!amountOut) return amountOut.error();
  const BigInt newReserveIn = reserveIn + amountIn;
  const BigInt newReserveOut = reserveOut - *amountOut;
  return detail::ReserveRatioImpact(reserveIn, reserveOut, newReserveIn, newReserveOut);
}

Result<BigInt> IntegralMath::CalculateAmountOutIntegral(const BigInt& amountIn,
                                                        const BigInt& reserveIn,
                                                        const BigInt& reserveOut,
                                                        std::uint32_t baseFee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  return ReserveAmountOut(amountIn, reserveIn, reserveOut, baseFee == 0 ? 100 : baseFee);
}

Result<BigInt> OneInchMath::CalculateAmountOutOneInch(
    const BigInt& amountIn, std::span<const PathElement> multiHopPath) const {
  if (sgn(amountIn) <= 0) return Error("invalid amountIn");
  BigInt amount = amountIn;
  for (std::size_t hop = 0; hop < multiHopPath.size(); ++hop) {
    // A failing hop fails the whole path; the outputs of the hops before it are dropped.
    auto out = HopAmountOut(amount, multiHopPath[hop], hop);
    if (!out) return out.error();
    amount = std::move(*out);
  }
  return amount;
}

Result<PriceMovement> WillSwapMovePrice(const BigInt& amountIn, const BigInt& reserveIn,
                                        const BigInt& reserveOut, double threshold) {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid parameters");
  auto amountOut = UniswapV2Math{}.CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000);
  if (!amountOut) return amountOut.error();
  const BigInt newReserveIn = reserveIn + amountIn;
  const BigInt newReserveOut = reserveOut - *amountOut;
  const double impact =
      detail::ReserveRatioImpact(reserveIn, reserveOut, newReserveIn, newReserveOut);
  return Judge(impact, threshold);
}

Result<PriceMovement> WillLiquidityMovePrice(const BigInt& amount0, const BigInt& amount1,
                                             const BigInt& reserve0, const BigInt& reserve1,
                                             double threshold) {
  if (sgn(reserve0) <= 0 || sgn(reserve1) <= 0) return Error("invalid reserves");
  // Removing exactly the whole reserve passes here and is refused just below.
  if (sgn(amount0) < 0 && abs(amount0) > reserve0) {
    return Error("removing more liquidity than available");
  }
  if (sgn(amount1) < 0 && abs(amount1) > reserve1) {
    return Error("removing more liquidity than available");
  }
  const BigInt newReserve0 = reserve0 + amount0;
  const BigInt newReserve1 = reserve1 + amount1;
  if (sgn(newReserve0) <= 0 || sgn(newReserve1) <= 0) {
    return Error("liquidity change would result in negative reserves");
  }
  // The price is reserve1 per reserve0.
  const double impact = detail::ReserveRatioImpact(reserve0, reserve1, newReserve0, newReserve1);
  return Judge(impact, threshold);
}

}  // namespace arbmath::math
