#include "pkg/math/price_impact.hpp"

#include <array>

namespace arbmath::math {

using platform::Errorf;

namespace {

// The reserve-ratio impact of a swap whose output `amountOutOf` computes. The calculator
// passes absent integers through, so they are refused here with the message the other
// families give them.
template <class AmountOut>
Result<double> ReserveImpact(const BigInt* amountIn, const BigInt* reserveIn,
                             const BigInt* reserveOut, AmountOut amountOutOf) {
  if (amountIn == nullptr || reserveIn == nullptr || reserveOut == nullptr) {
    return Error("nil pointer encountered");
  }
  if (!detail::AllPositive(*amountIn, *reserveIn, *reserveOut)) return Error("invalid amounts");
  Result<BigInt> amountOut = amountOutOf(*amountIn, *reserveIn, *reserveOut);
  if (!amountOut) return amountOut.error();
  const BigInt newReserveIn = *reserveIn + *amountIn;
  const BigInt newReserveOut = *reserveOut - *amountOut;
  return detail::ReserveRatioImpact(*reserveIn, *reserveOut, newReserveIn, newReserveOut);
}

}  // namespace

PriceImpactCalculator::PriceImpactCalculator() : mathCalculator(NewMathCalculator()) {}

std::shared_ptr<const PriceImpactCalculator> NewPriceImpactCalculator() {
  return std::make_shared<const PriceImpactCalculator>();
}

Result<double> PriceImpactCalculator::CalculatePriceImpact(
    std::string_view protocol, const BigInt* amountIn, const BigInt* reserveIn,
    const BigInt* reserveOut, const BigInt* sqrtPriceX96, const BigInt* liquidity) const {
  const MathCalculator& m = *mathCalculator;
  if (protocol == "uniswap_v2" || protocol == "sushiswap") {
    return m.uniswapV2->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  }
  if (protocol == "uniswap_v3" || protocol == "camelot_v3") {
    return m.uniswapV3->CalculatePriceImpact(amountIn, sqrtPriceX96, liquidity);
  }
  if (protocol == "curve") return m.curve->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  if (protocol == "kyber_elastic" || protocol == "kyber_classic") {
    return m.kyber->CalculatePriceImpact(amountIn, sqrtPriceX96, liquidity);
  }
  if (protocol == "balancer") {
    return m.balancer->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  }
  if (protocol == "constant_sum") {
    return m.constantSum->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  }
  if (protocol == "algebra_v1") return calculateAlgebraPriceImpact(amountIn, reserveIn, reserveOut);
  if (protocol == "integral") return calculateIntegralPriceImpact(amountIn, reserveIn, reserveOut);
  if (protocol == "oneinch") return calculateOneInchPriceImpact(amountIn, reserveIn, reserveOut);
  return Errorf("unsupported protocol: {}", protocol);
}

Result<PriceMovement> PriceImpactCalculator::CalculatePriceMovementThreshold(
    std::string_view protocol, const BigInt* amountIn, const BigInt* reserveIn,
    const BigInt* reserveOut, const BigInt* sqrtPriceX96, const BigInt* liquidity,
    double threshold) const {
  auto impact =
      CalculatePriceImpact(protocol, amountIn, reserveIn, reserveOut, sqrtPriceX96, liquidity);
  if (!impact) return impact.error();
  // An impact equal to the threshold moves the price; a NaN threshold compares false.
  return PriceMovement{*impact >= threshold, *impact};
}

Result<double> PriceImpactCalculator::calculateAlgebraPriceImpact(const BigInt* amountIn,
                                                                  const BigInt* reserveIn,
                                                                  const BigInt* reserveOut) const {
  return ReserveImpact(amountIn, reserveIn, reserveOut,
                       [](const BigInt& a, const BigInt& in, const BigInt& out) {
                         return AlgebraV1Math{}.CalculateAmountOutAlgebra(a, in, out, 500);
                       });
}

Result<double> PriceImpactCalculator::calculateIntegralPriceImpact(const BigInt* amountIn,
                                                                   const BigInt* reserveIn,
                                                                   const BigInt* reserveOut) const {
  return ReserveImpact(amountIn, reserveIn, reserveOut,
                       [](const BigInt& a, const BigInt& in, const BigInt& out) {
                         return IntegralMath{}.CalculateAmountOutIntegral(a, in, out, 100);
                       });
}

Result<double> PriceImpactCalculator::calculateOneInchPriceImpact(const BigInt* amountIn,
                                                                  const BigInt* reserveIn,
                                                                  const BigInt* reserveOut) const {
  return ReserveImpact(amountIn, reserveIn, reserveOut,
                       [](const BigInt& a, const BigInt& in, const BigInt& out) {
                         // One constant-product hop: prices like "uniswap_v2" with fee 3000.
                         const std::array<PathElement, 1> path = {
                             PathElement{"uniswap_v2", in, out, std::nullopt, std::nullopt, 3000}};
                         return OneInchMath{}.CalculateAmountOutOneInch(a, path);
                       });
}

}  // namespace arbmath::math
