#pragma once

// Swap output, price impact and slippage for six pool families. Every calculator is a type
// without fields or state: its operations read their arguments, return fresh values and may
// be called from any number of threads at once. Integers are exact; ratios are computed in
// wide floats under the precision rules of WideFloat and returned as doubles. No operation
// throws (except std::bad_alloc) or prints.
//
// Fees are counted in ten-thousandths of the input (constant product, weighted, constant
// sum) or in millionths (concentrated liquidity of the input, stable swap of the output); a
// fee of 0 selects the family's default.

#include <cstdint>
#include <memory>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/math/protocols.hpp"

namespace arbmath::math {

using platform::BigInt;
using platform::Error;
using platform::Result;

/// Constant-product pools (x · y = k), fee in ten-thousandths of the input (0 means 3000).
class UniswapV2Math {
 public:
  /// floor(a·(10000−fee)·reserveOut ÷ (reserveIn·10000 + a·(10000−fee))), always below
  /// reserveOut. Errors, in this order: "invalid amounts: amountIn=%s, reserveIn=%s,
  /// reserveOut=%s" when an argument is ≤ 0; "fee %d exceeds 10000".
  [[nodiscard]] Result<BigInt> CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                  const BigInt& reserveOut,
                                                  std::uint32_t fee) const;

  /// Relative fall of the reserve ratio reserveOut/reserveIn caused by the swap (fee 3000),
  /// as a non-negative double. Errors, in this order: "nil pointer encountered" when an
  /// argument is absent, "invalid amounts" when one is ≤ 0.
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                                    const BigInt* reserveOut) const;
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt& amountIn, const BigInt& reserveIn,
                                                    const BigInt& reserveOut) const {
    return CalculatePriceImpact(&amountIn, &reserveIn, &reserveOut);
  }

  /// |expectedOut − actualOut| ÷ expectedOut as a double. Error: "invalid amounts" when an
  /// argument is ≤ 0.
  [[nodiscard]] Result<double> CalculateSlippage(const BigInt& expectedOut,
                                                 const BigInt& actualOut) const;
};

/// Concentrated-liquidity pools described by a Q96 square-root price and an active
/// liquidity; fee in millionths of the input. The two families share one declaration and
/// differ only in what a fee of 0 means: 3000 for UniswapV3Math, 1000 for KyberMath.
template <Calculator Family>
class ConcentratedLiquidityMath {
 public:
  /// floor(L · floor(a·(10^6−fee)/10^6 · 2^96 ÷ L) ÷ sqrtPriceX96): the fee-adjusted input
  /// divided by the square root of the price. Errors, in this order: "invalid parameters"
  /// when an argument is ≤ 0; "fee %d exceeds 1000000".
  [[nodiscard]] Result<BigInt> CalculateAmountOut(const BigInt& amountIn,
                                                  const BigInt& sqrtPriceX96,
                                                  const BigInt& liquidity, std::uint32_t fee) const;

  /// Relative rise of the price (sqrtPriceX96/2^96)² when the whole input (no fee) moves
  /// the square-root price up by floor(a·2^96 ÷ L). +inf when the change exceeds the double
  /// range. Errors, in this order: "nil pointer encountered", "invalid parameters", "price
  /// too small for reliable calculation" (price before below the double nearest to 10^-18).
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt* amountIn,
                                                    const BigInt* sqrtPriceX96,
                                                    const BigInt* liquidity) const;
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt& amountIn,
                                                    const BigInt& sqrtPriceX96,
                                                    const BigInt& liquidity) const {
    return CalculatePriceImpact(&amountIn, &sqrtPriceX96, &liquidity);
  }
};

/// The first concentrated-liquidity family (0 means a fee of 3000).
using UniswapV3Math = ConcentratedLiquidityMath<Calculator::kUniswapV3Math>;
/// The second concentrated-liquidity family (0 means a fee of 1000).
using KyberMath = ConcentratedLiquidityMath<Calculator::kKyberMath>;
extern template class ConcentratedLiquidityMath<Calculator::kUniswapV3Math>;
extern template class ConcentratedLiquidityMath<Calculator::kKyberMath>;

/// Two-coin stable-swap pools with amplification A = 100; the fee (millionths, 0 means
/// 400) is taken from the computed output.
class CurveMath {
 public:
  /// balance1 − y less the fee, where y is the output coin's balance that keeps the pool
  /// invariant D when the input coin's balance becomes balance0 + amountIn, rounded down; 0
  /// when rounding leaves y at or above balance1 (trades of a few units). Errors, in this
  /// order: "invalid amounts" when an argument is ≤ 0; "fee %d exceeds 1000000";
  /// "stable-swap invariant did not converge in 10 passes: balance after swap %s exceeds
  /// balance1 %s" when D, still far above its root in a very unbalanced pool, would make the
  /// output negative; "stable-swap ..." when a Newton iteration leaves the domain where it
  /// is defined (pathological inputs only).
  [[nodiscard]] Result<BigInt> CalculateAmountOut(const BigInt& amountIn, const BigInt& balance0,
                                                  const BigInt& balance1, std::uint32_t fee) const;

  /// Relative fall of the balance ratio balance1/balance0 caused by the swap (fee 400).
  /// Errors: "nil pointer encountered", "invalid amounts", then those of CalculateAmountOut.
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt* amountIn, const BigInt* balance0,
                                                    const BigInt* balance1) const;
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt& amountIn, const BigInt& balance0,
                                                    const BigInt& balance1) const {
    return CalculatePriceImpact(&amountIn, &balance0, &balance1);
  }

  /// The amplification coefficient.
  static constexpr long kA = 100;

  /// CalculateAmountOut for a pool of amplification coefficient `amplification` (≥ 1)
  /// instead of kA: the same invariant steps, fee and errors.
  [[nodiscard]] static Result<BigInt> CalculateAmountOutWithAmplification(const BigInt& amountIn,
                                                                          const BigInt& balance0,
                                                                          const BigInt& balance1,
                                                                          std::uint32_t fee,
                                                                          long amplification);

  /// The invariant D of balances x and y (both > 0): Newton's iteration from x + y, at most
  /// 10 passes, ending on the value held before a pass that would change D by at most 1.
  /// Error when D leaves the positive numbers (not reached for positive balances).
  [[nodiscard]] static Result<BigInt> calculateD(const BigInt& balance0, const BigInt& balance1,
                                                 long amplification);
  /// The output coin's balance y that keeps the invariant D when the input coin's balance is
  /// newX (> 0): Newton's iteration from y = D, settled on the smallest integer y ≥ 1 at
  /// which the invariant's left side is at least its right side (above it when 255 passes
  /// do not converge). Error when the iteration leaves its domain (pathological inputs).
  [[nodiscard]] static Result<BigInt> getY(const BigInt& newX, const BigInt& d, long amplification);
};

/// Weighted pools with two equal weights, computed in wide floats; fee in ten-thousandths
/// of the input (0 means 1000).
class BalancerMath {
 public:
  /// reserveOut · (1 − reserveIn ÷ (reserveIn + amountIn · feeFactor)) truncated, where
  /// feeFactor is the double (10000 − fee) / 10000.0; each step rounds to nearest at the
  /// precision the WideFloat rules give it. Errors, in this order: "invalid amounts" when an
  /// argument is ≤ 0; "fee %d exceeds 10000".
  [[nodiscard]] Result<BigInt> CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                  const BigInt& reserveOut,
                                                  std::uint32_t fee) const;

  /// Relative fall of the reserve ratio caused by the swap (fee 1000). Errors: "nil pointer
  /// encountered", "invalid amounts", then those of CalculateAmountOut.
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                                    const BigInt* reserveOut) const;
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt& amountIn, const BigInt& reserveIn,
                                                    const BigInt& reserveOut) const {
    return CalculatePriceImpact(&amountIn, &reserveIn, &reserveOut);
  }
};

/// Constant-sum pools: output one to one with the input less the fee (ten-thousandths, 0
/// means 3000); the price never moves.
class ConstantSumMath {
 public:
  /// floor(amountIn · (10000 − fee) ÷ 10000). Errors, in this order: "invalid amounts" when
  /// an argument is ≤ 0; "fee %d exceeds 10000"; "insufficient reserve: output %s exceeds
  /// reserveOut %s" when the pool cannot pay the output.
  [[nodiscard]] Result<BigInt> CalculateAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                                  const BigInt& reserveOut,
                                                  std::uint32_t fee) const;

  /// 0 for every valid input. Errors: "nil pointer encountered" when an argument is absent,
  /// "invalid amounts" when one is ≤ 0.
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                                    const BigInt* reserveOut) const;
  [[nodiscard]] Result<double> CalculatePriceImpact(const BigInt& amountIn, const BigInt& reserveIn,
                                                    const BigInt& reserveOut) const {
    return CalculatePriceImpact(&amountIn, &reserveIn, &reserveOut);
  }
};

/// One shared instance of each of six calculators. A bundle made by NewMathCalculator has
/// every field set.
struct MathCalculator {
  std::shared_ptr<const UniswapV2Math> uniswapV2;
  std::shared_ptr<const UniswapV3Math> uniswapV3;
  std::shared_ptr<const CurveMath> curve;
  std::shared_ptr<const KyberMath> kyber;
  std::shared_ptr<const BalancerMath> balancer;
  std::shared_ptr<const ConstantSumMath> constantSum;
};

/// A new bundle whose six fields each refer to an instance of their type. Never fails.
[[nodiscard]] std::shared_ptr<const MathCalculator> NewMathCalculator();

namespace detail {

/// The relative fall of the price reserveOut/reserveIn when the reserves become
/// newReserveIn and newReserveOut, as |double((before − after) ÷ before)|: both prices are
/// fresh quotients, the difference is fresh and the division by the price before is in
/// place. Preconditions: reserveIn, reserveOut and newReserveIn > 0.
[[nodiscard]] double ReserveRatioImpact(const BigInt& reserveIn, const BigInt& reserveOut,
                                        const BigInt& newReserveIn, const BigInt& newReserveOut);

/// ReserveRatioImpact of a swap that pays amountIn in and amountOut out. Preconditions:
/// amountIn, reserveIn and reserveOut > 0.
[[nodiscard]] double SwapImpact(const BigInt& amountIn, const BigInt& reserveIn,
                                const BigInt& reserveOut, const BigInt& amountOut);

/// Whether all three are > 0.
[[nodiscard]] bool AllPositive(const BigInt& a, const BigInt& b, const BigInt& c) noexcept;

/// The reserve-ratio impact of a swap whose output `amountOut(amountIn, reserveIn,
/// reserveOut)` gives: the one sequence of every reserve family. Errors, in this order:
/// "nil pointer encountered" when an argument is absent, "invalid amounts" when one is ≤ 0,
/// then the error of `amountOut`, unchanged.
template <class AmountOut>
[[nodiscard]] Result<double> ReserveSwapImpact(const BigInt* amountIn, const BigInt* reserveIn,
                                               const BigInt* reserveOut, AmountOut&& amountOut) {
  if (amountIn == nullptr || reserveIn == nullptr || reserveOut == nullptr) {
    return Error("nil pointer encountered");
  }
  if (!AllPositive(*amountIn, *reserveIn, *reserveOut)) return Error("invalid amounts");
  Result<BigInt> out = amountOut(*amountIn, *reserveIn, *reserveOut);
  if (!out) return out.error();
  return SwapImpact(*amountIn, *reserveIn, *reserveOut, *out);
}

/// The constant-product output floor(a·(whole−fee)·reserveOut ÷ (reserveIn·whole +
/// a·(whole−fee))) with whole = 10000, for a fee already defaulted. Error: "fee %d exceeds
/// 10000". Preconditions: the three integers > 0.
[[nodiscard]] Result<BigInt> ConstantProductAmountOut(const BigInt& amountIn,
                                                      const BigInt& reserveIn,
                                                      const BigInt& reserveOut, std::uint32_t fee);
/// ConstantProductAmountOut through GMP alone, at every size: the reference of its
/// fixed-width path.
[[nodiscard]] Result<BigInt> ConstantProductAmountOutGmp(const BigInt& amountIn,
                                                         const BigInt& reserveIn,
                                                         const BigInt& reserveOut,
                                                         std::uint32_t fee);

/// The concentrated-liquidity output of both families for a fee already defaulted:
/// floor(L·δ ÷ sqrtPriceX96) with δ = floor(floor(a·(10^6−fee) ÷ 10^6)·2^96 ÷ L). Errors:
/// "invalid parameters" when an integer is ≤ 0, "fee %d exceeds 1000000".
[[nodiscard]] Result<BigInt> ConcentratedAmountOut(const BigInt& amountIn,
                                                   const BigInt& sqrtPriceX96,
                                                   const BigInt& liquidity, std::uint32_t fee);
/// ConcentratedAmountOut through GMP alone: the reference of its fixed-width path.
[[nodiscard]] Result<BigInt> ConcentratedAmountOutGmp(const BigInt& amountIn,
                                                      const BigInt& sqrtPriceX96,
                                                      const BigInt& liquidity, std::uint32_t fee);

/// The stable-swap output of CurveMath::CalculateAmountOutWithAmplification for a fee already
/// defaulted, with its errors in the same order ("invalid amounts" first).
[[nodiscard]] Result<BigInt> StableSwapAmountOut(const BigInt& amountIn, const BigInt& balance0,
                                                 const BigInt& balance1, std::uint32_t fee,
                                                 long amplification);
/// StableSwapAmountOut through GMP alone: the reference of its fixed-width path.
[[nodiscard]] Result<BigInt> StableSwapAmountOutGmp(const BigInt& amountIn, const BigInt& balance0,
                                                    const BigInt& balance1, std::uint32_t fee,
                                                    long amplification);

/// The weighted output of BalancerMath::CalculateAmountOut for a fee factor already made:
/// reserveOut · (1 − reserveIn ÷ (reserveIn + amountIn · feeFactor)) truncated, each step
/// rounded as the WideFloat rules give. Preconditions: the three integers > 0.
[[nodiscard]] BigInt BalancerAmountOut(const BigInt& amountIn, const BigInt& reserveIn,
                                       const BigInt& reserveOut, double feeFactor);
/// BalancerAmountOut through MPFR alone (none of WideFloat's fixed-width steps), at every
/// size: the reference of its allocation-free and fixed-width paths.
[[nodiscard]] BigInt BalancerAmountOutGmp(const BigInt& amountIn, const BigInt& reserveIn,
                                          const BigInt& reserveOut, double feeFactor);

/// ReserveRatioImpact through MPFR alone (none of WideFloat's fixed-width steps), at every
/// size: the reference of its allocation-free and fixed-width paths.
[[nodiscard]] double ReserveRatioImpactGmp(const BigInt& reserveIn, const BigInt& reserveOut,
                                           const BigInt& newReserveIn, const BigInt& newReserveOut);

/// The constant-sum output floor(a·(10000−fee) ÷ 10000) for a fee already checked
/// (at most 10000). Precondition: amountIn ≥ 0.
[[nodiscard]] BigInt ConstantSumAmountOut(const BigInt& amountIn, std::uint32_t fee);
/// ConstantSumAmountOut through GMP alone: the reference of its fixed-width path.
[[nodiscard]] BigInt ConstantSumAmountOutGmp(const BigInt& amountIn, std::uint32_t fee);

/// The constant-sum output ConstantSumAmountOut when the pool holds it. Error: "insufficient
/// reserve: output %s exceeds reserveOut %s". Precondition as ConstantSumAmountOut.
[[nodiscard]] Result<BigInt> ConstantSumPayout(const BigInt& amountIn, const BigInt& reserveOut,
                                               std::uint32_t fee);
/// ConstantSumPayout through GMP alone: the reference of its fixed-width path.
[[nodiscard]] Result<BigInt> ConstantSumPayoutGmp(const BigInt& amountIn, const BigInt& reserveOut,
                                                  std::uint32_t fee);

}  // namespace detail

}  // namespace arbmath::math
