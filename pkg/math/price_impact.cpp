/*
 * Prices swaps on pools of named protocol families: the price impact, a threshold test on it, and
 * the output amount. A protocol name is looked up among the pool-calculator rows, and the
 * calculator in that row selects the formula. Families with their own impact method are reached
 * through the calculator bundle; the other three share DefaultFeeReserveImpact, which prices the
 * swap through ReserveAmountOut. The PoolAmounts overloads and the free impact functions only
 * adapt arguments and forward. CalculateAmountOut does its own lookup and needs no bundle.
 */
#include "pkg/math/price_impact.hpp"

#include <array>

#include "pkg/math/dex_math.hpp"

namespace arbmath::math {

using platform::Errorf;

namespace {

// The pointer refers into the caller's optional, so it is valid only while that optional lives and
// keeps its value.
const BigInt* Present(const std::optional<BigInt>& value) {
  return value ? &*value : nullptr;
}

// The one constant-product hop that prices an aggregator pool given by its two reserves.
Result<BigInt> OneHopAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                               const BigInt& reserveOut, std::uint32_t fee) {
  // The hop is described by its reserves and fee alone, so the two optionals between them stay
  // empty.
  const std::array<PathElement, 1> path = {
      PathElement{"uniswap_v2", reserveIn, reserveOut, std::nullopt, std::nullopt, fee}};
  return OneInchMath{}.CalculateAmountOutOneInch(amountIn, path);
}

// The swap output of a reserve pool of `calculator` (a pool calculator of a reserve family).
Result<BigInt> ReserveAmountOut(Calculator calculator, const BigInt& amountIn,
                                const BigInt& reserveIn, const BigInt& reserveOut,
                                std::uint32_t fee) {
  switch (calculator) {
    case Calculator::kCurveMath:
      return CurveMath{}.CalculateAmountOut(amountIn, reserveIn, reserveOut, fee);
    case Calculator::kBalancerMath:
      return BalancerMath{}.CalculateAmountOut(amountIn, reserveIn, reserveOut, fee);
    case Calculator::kConstantSumMath:
      return ConstantSumMath{}.CalculateAmountOut(amountIn, reserveIn, reserveOut, fee);
    case Calculator::kAlgebraV1Math:
      return AlgebraV1Math{}.CalculateAmountOutAlgebra(amountIn, reserveIn, reserveOut, fee);
    case Calculator::kIntegralMath:
      return IntegralMath{}.CalculateAmountOutIntegral(amountIn, reserveIn, reserveOut, fee);
    case Calculator::kOneInchMath:
      return OneHopAmountOut(amountIn, reserveIn, reserveOut, fee);
    // Every calculator without a case above lands here and is priced as constant product. A new
    // reserve family therefore needs its own case, and concentrated-liquidity calculators must be
    // handled before this call.
    default:
      return UniswapV2Math{}.CalculateAmountOut(amountIn, reserveIn, reserveOut, fee);
  }
}

// The reserve-ratio impact of the families without a price impact of their own, at the
// family's default fee.
Result<double> DefaultFeeReserveImpact(Calculator calculator, const BigInt* amountIn,
                                       const BigInt* reserveIn, const BigInt* reserveOut) {
  // The pointers are passed on unchecked while the callback takes references, so ReserveSwapImpact
  // has to reject a null before it calls back. The callback supplies only the swap output; the
  // impact is worked out by ReserveSwapImpact.
  return detail::ReserveSwapImpact(
      amountIn, reserveIn, reserveOut,
      [calculator](const BigInt& a, const BigInt& in, const BigInt& out) {
        // No fee reaches the impact methods, so the family's table default is used, even for a
        // pool that charges another fee.
        return ReserveAmountOut(calculator, a, in, out, DefaultFee(calculator));
      });
}

}  // namespace

// The bundle is built once per calculator, and copies of the calculator share it.
PriceImpactCalculator::PriceImpactCalculator() : mathCalculator_(NewMathCalculator()) {}

std::shared_ptr<const PriceImpactCalculator> NewPriceImpactCalculator() {
  return std::make_shared<const PriceImpactCalculator>();
}

Result<double> PriceImpactCalculator::CalculatePriceImpact(
    std::string_view protocol, const BigInt* amountIn, const BigInt* reserveIn,
    const BigInt* reserveOut, const BigInt* sqrtPriceX96, const BigInt* liquidity) const {
  // Naming the vocabulary keeps a pricer's name from matching, even where both vocabularies use
  // the same word.
  const ProtocolInfo* row = FindProtocol(ProtocolVocabulary::kPoolCalculator, protocol);
  if (row == nullptr) return Errorf("unsupported protocol: {}", protocol);
  const MathCalculator& m = *mathCalculator_;
  // Each case passes on only the integers its family reads. A null square-root price therefore
  // does no harm on a reserve pool, nor do null reserves on a concentrated one.
  switch (row->calculator) {
    case Calculator::kUniswapV2Math:
      return m.uniswapV2->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
    case Calculator::kUniswapV3Math:
      return m.uniswapV3->CalculatePriceImpact(amountIn, sqrtPriceX96, liquidity);
    case Calculator::kKyberMath:
      return m.kyber->CalculatePriceImpact(amountIn, sqrtPriceX96, liquidity);
    case Calculator::kCurveMath:
      return m.curve->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
    case Calculator::kBalancerMath:
      return m.balancer->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
    case Calculator::kConstantSumMath:
      return m.constantSum->CalculatePriceImpact(amountIn, reserveIn, reserveOut);
    // From here on the families have no impact method in the bundle, so the private helpers derive
    // it from the swap output.
    case Calculator::kAlgebraV1Math:
      return calculateAlgebraPriceImpact(amountIn, reserveIn, reserveOut);
    case Calculator::kIntegralMath:
      return calculateIntegralPriceImpact(amountIn, reserveIn, reserveOut);
    case Calculator::kOneInchMath:
      return calculateOneInchPriceImpact(amountIn, reserveIn, reserveOut);
    default:
      // The pricers' rows belong to the other vocabulary and are never found here.
      return Errorf("unsupported protocol: {}", protocol);
  }
}

Result<PriceMovement> PriceImpactCalculator::CalculatePriceMovementThreshold(
    std::string_view protocol, const BigInt* amountIn, const BigInt* reserveIn,
    const BigInt* reserveOut, const BigInt* sqrtPriceX96, const BigInt* liquidity,
    double threshold) const {
  auto impact =
      CalculatePriceImpact(protocol, amountIn, reserveIn, reserveOut, sqrtPriceX96, liquidity);
  // Failing before the comparison keeps an unknown protocol or a missing integer from looking like
  // a swap that does not move the price.
  if (!impact) return impact.error();
  // An impact equal to the threshold moves the price; a NaN threshold compares false.
  return PriceMovement{*impact >= threshold, *impact};
}

Result<double> PriceImpactCalculator::CalculatePriceImpact(std::string_view protocol,
                                                           const PoolAmounts& amounts) const {
  // The input amount is not optional, so its address is never null. The other integers become null
  // when absent, and the chosen family decides whether that matters.
  return CalculatePriceImpact(protocol, &amounts.amountIn, Present(amounts.reserveIn),
                              Present(amounts.reserveOut), Present(amounts.sqrtPriceX96),
                              Present(amounts.liquidity));
}

Result<PriceMovement> PriceImpactCalculator::CalculatePriceMovementThreshold(
    std::string_view protocol, const PoolAmounts& amounts, double threshold) const {
  return CalculatePriceMovementThreshold(protocol, &amounts.amountIn, Present(amounts.reserveIn),
                                         Present(amounts.reserveOut), Present(amounts.sqrtPriceX96),
                                         Present(amounts.liquidity), threshold);
}

Result<double> PriceImpactCalculator::calculateAlgebraPriceImpact(const BigInt* amountIn,
                                                                  const BigInt* reserveIn,
                                                                  const BigInt* reserveOut) const {
  return DefaultFeeReserveImpact(Calculator::kAlgebraV1Math, amountIn, reserveIn, reserveOut);
}

Result<double> PriceImpactCalculator::calculateIntegralPriceImpact(const BigInt* amountIn,
                                                                   const BigInt* reserveIn,
                                                                   const BigInt* reserveOut) const {
  return DefaultFeeReserveImpact(Calculator::kIntegralMath, amountIn, reserveIn, reserveOut);
}

Result<double> PriceImpactCalculator::calculateOneInchPriceImpact(const BigInt* amountIn,
                                                                  const BigInt* reserveIn,
                                                                  const BigInt* reserveOut) const {
  // One constant-product hop: prices like "uniswap_v2" with fee 3000.
  return DefaultFeeReserveImpact(Calculator::kOneInchMath, amountIn, reserveIn, reserveOut);
}

namespace {

const PriceImpactCalculator& SharedCalculator() {
  // A local static is built on the first call, so the calculator is ready even when another file's
  // static initialiser calls in. Concurrent first calls wait for the one construction, and
  // afterwards the object is only read.
  static const PriceImpactCalculator kCalculator;
  return kCalculator;
}

}  // namespace

Result<double> CalculatePriceImpact(std::string_view protocol, const PoolAmounts& amounts) {
  return SharedCalculator().CalculatePriceImpact(protocol, amounts);
}

Result<PriceMovement> CalculatePriceMovementThreshold(std::string_view protocol,
                                                      const PoolAmounts& amounts,
                                                      double threshold) {
  return SharedCalculator().CalculatePriceMovementThreshold(protocol, amounts, threshold);
}

Result<BigInt> CalculateAmountOut(std::string_view protocol, const PoolAmounts& amounts,
                                  std::uint32_t fee) {
  const ProtocolInfo* row = FindProtocol(ProtocolVocabulary::kPoolCalculator, protocol);
  if (row == nullptr) return Errorf("unsupported protocol: {}", protocol);
  // Rows priced from a square-root price return inside this block, so the reserve switch at the
  // end never receives them.
  if (row->inputs == PoolInputs::kSqrtPrice) {
    // Presence is checked before the optionals are dereferenced. For example, "uniswap_v3" given
    // only reserves fails here with "uniswap_v3 needs sqrtPriceX96 and liquidity".
    if (!amounts.sqrtPriceX96 || !amounts.liquidity) {
      return Errorf("{} needs sqrtPriceX96 and liquidity", protocol);
    }
    if (row->calculator == Calculator::kKyberMath) {
      return KyberMath{}.CalculateAmountOut(amounts.amountIn, *amounts.sqrtPriceX96,
                                            *amounts.liquidity, fee);
    }
    // Every square-root-price row that is not Kyber's is priced here.
    return UniswapV3Math{}.CalculateAmountOut(amounts.amountIn, *amounts.sqrtPriceX96,
                                              *amounts.liquidity, fee);
  }
  // This tests presence only: a reserve of zero passes and is left to the calculator to judge.
  if (!amounts.reserveIn || !amounts.reserveOut) {
    return Errorf("{} needs reserveIn and reserveOut", protocol);
  }
  // The fee goes on unchanged, zero included, unlike the impact path, which looks up the default
  // first.
  return ReserveAmountOut(row->calculator, amounts.amountIn, *amounts.reserveIn,
                          *amounts.reserveOut, fee);
}

}  // namespace arbmath::math
