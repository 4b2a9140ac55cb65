#pragma once

// Quotes of one pool of any family, its tokens named by address: what the eval ops and the
// Python package answer, through the pool model and the family table alone.

#include "pkg/arbitrage/market_pool.hpp"
#include "pkg/pools/pool_model.hpp"

namespace arbmath::arbitrage {

/// A swap through one pool: what goes in (fee included), what comes out, the pool after.
struct PoolSwap {
  U256 amountIn;
  U256 amountOut;
  MarketPool after;
};

/// Every function below reads `tokenIn` and `tokenOut` as tokens of `pool`. Errors, before the
/// model's own: those of CheckTokenCount; "token 0x… is not in pool 0x…"; "token 0x… cannot be
/// swapped for itself".

/// The swap of exactly `amountIn`. Errors: the model's for the input.
[[nodiscard]] Result<PoolSwap> SwapExactInput(const MarketPool& pool, const Address& tokenIn,
                                              const Address& tokenOut, const U256& amountIn);

/// The swap of the least input that pays at least `amountOut` (none for 0: the pool stays).
/// Errors: "no input pays X" or the model's.
[[nodiscard]] Result<PoolSwap> SwapExactOutput(const MarketPool& pool, const Address& tokenIn,
                                               const Address& tokenOut, const U256& amountOut);

/// The marginal rate of the first unit in, fee included, output base units per input base unit,
/// in lowest terms.
[[nodiscard]] Result<pools::BigRational> MarginalRate(const MarketPool& pool,
                                                      const Address& tokenIn,
                                                      const Address& tokenOut);

/// The largest input the pool takes that still changes its output, and that output.
[[nodiscard]] Result<pools::Quote> MaxAmountIn(const MarketPool& pool, const Address& tokenIn,
                                               const Address& tokenOut);

}  // namespace arbmath::arbitrage
