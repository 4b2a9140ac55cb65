#pragma once

#include "internal/platform/bigint.hpp"
#include "internal/platform/uint256.hpp"
#include "internal/platform/wide_float.hpp"

// Conversions between Q96 square-root prices (sqrtPriceX96 = √price × 2^96) and prices,
// with the powers of two they need computed once per process, on first use, under a
// one-time guard. Every operation here is safe to call from any number of threads at once;
// arguments are references, so none can be absent. None throws except std::bad_alloc.
namespace arbmath::math {

/// 2^96. The process-wide shared instance: read it, never change it.
[[nodiscard]] const platform::BigInt& GetCachedQ96();
/// 2^192. The process-wide shared instance: read it, never change it.
[[nodiscard]] const platform::BigInt& GetCachedQ192();
/// 2^384. The process-wide shared instance: read it, never change it.
[[nodiscard]] const platform::BigInt& GetCachedQ384();

/// sqrtPriceX96² / 2^192: the square is rounded to nearest (ties to even) at the precision
/// of the input, max(64, bit length of |sqrtPriceX96|); the division by 2^192 is exact.
/// A negative input gives the price of its magnitude.
[[nodiscard]] platform::WideFloat SqrtPriceX96ToPriceCached(const platform::BigInt& sqrtPriceX96);
/// SqrtPriceX96ToPriceCached through GMP's square and MPFR's rounding alone (none of
/// WideFloat's fixed-width steps), at every size: the reference of its fixed-width path.
[[nodiscard]] platform::WideFloat SqrtPriceX96ToPriceGmp(const platform::BigInt& sqrtPriceX96);

/// √(price × 2^192) truncated toward zero. The product is exact at max(prec(price), 193)
/// bits and the root is rounded to nearest (ties to even) at that precision before the
/// truncation. Prices are zero or more; a negative, NaN or infinite price has no square-root
/// price and gives 0 (the root of a negative is NaN, whose truncation is defined as 0).
[[nodiscard]] platform::BigInt PriceToSqrtPriceX96Cached(const platform::WideFloat& price);
/// PriceToSqrtPriceX96Cached through MPFR alone, at every precision: the reference of its
/// fixed-width and allocation-free paths.
[[nodiscard]] platform::BigInt PriceToSqrtPriceX96Gmp(const platform::WideFloat& price);

/// SqrtPriceX96ToPriceCached of the exact value of `sqrtPriceX96`.
[[nodiscard]] platform::WideFloat SqrtPriceX96ToPriceOptimized(
    const platform::Uint256& sqrtPriceX96);

/// PriceToSqrtPriceX96Cached as a 256-bit integer.
///
/// Limit: a square-root price of 2^256 or more (finite prices from 2^320 up) does not fit
/// the result. The call then does not return: it writes "overflow" to standard error and aborts
/// the process. Callers keep prices below 2^320, or call PriceToSqrtPriceX96OptimizedChecked.
[[nodiscard]] platform::Uint256 PriceToSqrtPriceX96Optimized(const platform::WideFloat& price);

/// PriceToSqrtPriceX96Optimized with the overflow as an error value: "square-root price
/// overflows 256 bits" for a square-root price of 2^256 or more. Never aborts.
[[nodiscard]] platform::Result<platform::Uint256> PriceToSqrtPriceX96OptimizedChecked(
    const platform::WideFloat& price);

}  // namespace arbmath::math
