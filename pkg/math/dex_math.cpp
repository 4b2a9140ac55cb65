/*
 * Quotes pool swaps and multi-hop paths in integers and reports whether a swap or a liquidity
 * change moves a pool's price. The two pool calculators check their operands, replace a zero fee
 * by their default and hand over to the shared constant-product formula. A path is folded hop by
 * hop, a table lookup choosing the calculator that turns the running amount into the next one.
 * Both price checks reduce their change to one relative impact and pass it to the same comparison.
 * No state is kept between calls; failures come back as error results.
 */
#include "pkg/math/dex_math.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace arbmath::math {

using platform::Errorf;

namespace {

// The impact is returned even when it stays below the threshold. A threshold of 0 reports movement
// for an unchanged price too, since 0 >= 0.
PriceMovement Judge(double impact, double threshold) {
  // An impact equal to the threshold moves the price; a NaN threshold compares false.
  return PriceMovement{impact >= threshold, impact};
}

// Callers fill the fields their hop's protocol reads; a missing one is refused with the hop
// and the field named rather than read as zero.
Error Lacks(std::size_t hop, const std::string& protocol, const char* field) {
  // The hop index counts from 0, so the second hop of a path reads "hop 1 (curve) lacks
  // ReserveOut".
  return Errorf("hop {} ({}) lacks {}", hop, protocol, field);
}

// One hop of an aggregator path: the running amount through the hop's calculator, chosen by
// the protocol table.
Result<BigInt> HopAmountOut(const BigInt& amount, const PathElement& element, std::size_t hop) {
  const std::string& protocol = element.Protocol;
  const ProtocolInfo* row = FindProtocol(ProtocolVocabulary::kPoolCalculator, protocol);
  // A protocol the table knows but does not mark as an aggregator hop gets the same error as an
  // unknown one.
  if (row == nullptr || !row->aggregatorHop) return Errorf("unsupported protocol: {}", protocol);
  if (row->inputs == PoolInputs::kReserves) {
    // Each optional is tested before it is dereferenced below; reading an empty one would be
    // undefined behaviour.
    if (!element.ReserveIn) return Lacks(hop, protocol, "ReserveIn");
    if (!element.ReserveOut) return Lacks(hop, protocol, "ReserveOut");
    if (row->calculator == Calculator::kCurveMath) {
      return CurveMath{}.CalculateAmountOut(amount, *element.ReserveIn, *element.ReserveOut,
                                            element.Fee);
    }
    // Any reserve-based row that does not name the Curve calculator ends here, so a new kind of
    // reserve hop needs its own branch above.
    return UniswapV2Math{}.CalculateAmountOut(amount, *element.ReserveIn, *element.ReserveOut,
                                              element.Fee);
  }
  if (!element.SqrtPriceX96) return Lacks(hop, protocol, "SqrtPriceX96");
  if (!element.Liquidity) return Lacks(hop, protocol, "Liquidity");
  if (row->calculator == Calculator::kKyberMath) {
    return KyberMath{}.CalculateAmountOut(amount, *element.SqrtPriceX96, *element.Liquidity,
                                          element.Fee);
  }
  // The fee goes on unconverted: 3000 is 0.3% of the input here but 30% in the constant-product
  // hop above.
  return UniswapV3Math{}.CalculateAmountOut(amount, *element.SqrtPriceX96, *element.Liquidity,
                                            element.Fee);
}

}  // namespace

Result<BigInt> AlgebraV1Math::CalculateAmountOutAlgebra(const BigInt& amountIn,
                                                        const BigInt& reserveIn,
                                                        const BigInt& reserveOut,
                                                        std::uint32_t fee) const {
  // The shared formula does not test signs itself, so this check has to come first. With input
  // 100, reserves of 1000 each and fee 500 the output is floor(950000000 / 10950000) = 86.
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  return detail::ConstantProductAmountOut(amountIn, reserveIn, reserveOut,
                                          fee == 0 ? DefaultFee(Calculator::kAlgebraV1Math) : fee);
}

Result<double> AlgebraV1Math::CalculatePriceImpactAlgebra(const BigInt& amountIn,
                                                          const BigInt& reserveIn,
                                                          const BigInt& reserveOut) const {
  return detail::ReserveSwapImpact(&amountIn, &reserveIn, &reserveOut,
                                   [this](const BigInt& a, const BigInt& in, const BigInt& out) {
                                     // The impact is derived from this class's own quote, so a
                                     // change to the quote changes the impact with it.
                                     return CalculateAmountOutAlgebra(
                                         a, in, out, DefaultFee(Calculator::kAlgebraV1Math));
                                   });
}

Result<BigInt> IntegralMath::CalculateAmountOutIntegral(const BigInt& amountIn,
                                                        const BigInt& reserveIn,
                                                        const BigInt& reserveOut,
                                                        std::uint32_t baseFee) const {
  if (!detail::AllPositive(amountIn, reserveIn, reserveOut)) return Error("invalid amounts");
  // With input 100, reserves of 1000 each and the default fee 100 the output is floor(990000000 /
  // 10990000) = 90.
  return detail::ConstantProductAmountOut(
      amountIn, reserveIn, reserveOut,
      baseFee == 0 ? DefaultFee(Calculator::kIntegralMath) : baseFee);
}

Result<BigInt> OneInchMath::CalculateAmountOutOneInch(
    const BigInt& amountIn, std::span<const PathElement> multiHopPath) const {
  // Only the first amount is checked here. A hop whose output rounds down to 0 is an error when
  // another hop follows, because the next calculator refuses a zero input; as the last hop it
  // returns 0.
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
  auto impact = UniswapV2Math{}.CalculatePriceImpact(amountIn, reserveIn, reserveOut);
  if (!impact) return impact.error();
  return Judge(*impact, threshold);
}

Result<PriceMovement> WillLiquidityMovePrice(const BigInt& amount0, const BigInt& amount1,
                                             const BigInt& reserve0, const BigInt& reserve1,
                                             double threshold) {
  // Both old reserves must be positive: one divides in the old price, and the change is measured
  // relative to that price.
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
  // After the checks above only a removal of exactly a whole reserve gets here; a zero reserve
  // would leave the new price zero or undefined.
  if (sgn(newReserve0) <= 0 || sgn(newReserve1) <= 0) {
    return Error("liquidity change would result in negative reserves");
  }
  // The price is reserve1 per reserve0.
  const double impact = detail::ReserveRatioImpact(reserve0, reserve1, newReserve0, newReserve1);
  // The impact is an absolute value, so a rise counts like a fall. Reserves 1000 and 2000 with 500
  // of the first removed take the price from 2 to 4, an impact of 1.0.
  return Judge(impact, threshold);
}

}  // namespace arbmath::math
