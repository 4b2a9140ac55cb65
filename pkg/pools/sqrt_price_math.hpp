#pragma once

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/int256.hpp"

// Prices and amounts of one concentrated-liquidity range, rounded exactly as the pool
// contracts round: always in the pool's favour. Prices are Q64.96 square roots (at most 160
// bits), liquidity at most 128 bits. Every function returns an error instead of overflowing
// and never throws or allocates on success.
namespace arbmath::pools {

using platform::Result;
using platform::U256;

/// The price after adding `amountIn` of the input token: token0 when zeroForOne (the price
/// falls, rounded up), token1 otherwise (the price rises, rounded down).
/// Errors: "sqrt price must be positive", "liquidity must be positive", "sqrt price exceeds
/// 160 bits", "liquidity exceeds 128 bits", "amount0 input overflows the price" (the
/// fallback denominator overflows), "next sqrt price exceeds 160 bits", "mulDiv overflow".
[[nodiscard]] Result<U256> GetNextSqrtPriceFromInput(const U256& sqrtPriceX96,
                                                     const U256& liquidity, const U256& amountIn,
                                                     bool zeroForOne);

/// The price after removing `amountOut` of the output token: token1 when zeroForOne (the
/// price falls, rounded down), token0 otherwise (the price rises, rounded up).
/// Errors as GetNextSqrtPriceFromInput, and "amount0 output exceeds the reserve" or
/// "amount1 output exceeds the reserve" when the range cannot pay it.
[[nodiscard]] Result<U256> GetNextSqrtPriceFromOutput(const U256& sqrtPriceX96,
                                                      const U256& liquidity, const U256& amountOut,
                                                      bool zeroForOne);

/// Token0 between two prices (either order): L·2^96·(B − A) / (B·A), rounded up or down as
/// asked, with the contracts' intermediate roundings. Errors: "sqrt price must be positive"
/// for a zero lower price, the bit-width errors above, "mulDiv overflow".
[[nodiscard]] Result<U256> GetAmount0Delta(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                                           const U256& liquidity, bool roundUp);

/// Token1 between two prices (either order): L·(B − A) / 2^96, rounded up or down as asked.
/// Errors: the bit-width errors above, "mulDiv overflow".
[[nodiscard]] Result<U256> GetAmount1Delta(const U256& sqrtRatioAX96, const U256& sqrtRatioBX96,
                                           const U256& liquidity, bool roundUp);

/// Signed forms for a liquidity change (int128): a negative liquidity gives minus the delta
/// of −L rounded down, a positive one the delta of L rounded up. Errors as above, and
/// "liquidity delta exceeds int128" outside [−2^127, 2^127 − 1].
[[nodiscard]] Result<Int256> GetAmount0DeltaSigned(const U256& sqrtRatioAX96,
                                                   const U256& sqrtRatioBX96,
                                                   const Int256& liquidity);
[[nodiscard]] Result<Int256> GetAmount1DeltaSigned(const U256& sqrtRatioAX96,
                                                   const U256& sqrtRatioBX96,
                                                   const Int256& liquidity);

}  // namespace arbmath::pools
