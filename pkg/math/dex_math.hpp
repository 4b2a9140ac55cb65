#pragma once

// Algebra, Integral and aggregator calculators, and the detection of price movement in a
// two-reserve pool. Stateless like the calculators of exchange_math: every operation reads
// its arguments, returns fresh values, never throws (except std::bad_alloc) and may run on
// any number of threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/math/exchange_math.hpp"

namespace arbmath::math {

/// Algebra pools: the constant-product formula with fees in ten-thousandths of the input
/// (0 means 500).
class AlgebraV1Math {
 public:
  /// floor(a·(10000−fee)·reserveOut ÷ (reserveIn·10000 + a·(10000−fee))). Errors, in this
  /// order: "invalid amounts" when an argument is ≤ 0; "fee %d exceeds 10000".
  [[nodiscard]] Result<BigInt> CalculateAmountOutAlgebra(const BigInt& amountIn,
                                                         const BigInt& reserveIn,
                                                         const BigInt& reserveOut,
                                                         std::uint32_t fee) const;

  /// Relative fall of the reserve ratio caused by the swap (fee 500). Error: "invalid
  /// amounts" when an argument is ≤ 0.
  [[nodiscard]] Result<double> CalculatePriceImpactAlgebra(const BigInt& amountIn,
                                                           const BigInt& reserveIn,
                                                           const BigInt& reserveOut) const;
};

/// Integral pools: the constant-product formula with a base fee in ten-thousandths of the
/// input (0 means 100).
class IntegralMath {
 public:
  /// As AlgebraV1Math::CalculateAmountOutAlgebra with the default 100.
  [[nodiscard]] Result<BigInt> CalculateAmountOutIntegral(const BigInt& amountIn,
                                                          const BigInt& reserveIn,
                                                          const BigInt& reserveOut,
                                                          std::uint32_t baseFee) const;
};

/// One hop of an aggregator path. Which integers a hop needs depends on its protocol:
/// reserve hops ("uniswap_v2", "curve") read ReserveIn and ReserveOut, square-root-price
/// hops ("uniswap_v3", "kyber_classic", "kyber_elastic") read SqrtPriceX96 and Liquidity.
struct PathElement {
  std::string Protocol;
  std::optional<BigInt> ReserveIn;
  std::optional<BigInt> ReserveOut;
  std::optional<BigInt> SqrtPriceX96;
  std::optional<BigInt> Liquidity;
  /// In the units of the hop's calculator; 0 means that calculator's default.
  std::uint32_t Fee = 0;
};

/// Aggregator paths: each hop's output is the next hop's input.
class OneInchMath {
 public:
  /// The output of the last hop; a copy of amountIn for an empty path. Protocol names are
  /// matched exactly. Errors: "invalid amountIn" when amountIn ≤ 0; "unsupported protocol:
  /// %s" for a hop whose protocol is unknown; "hop %d (%s) lacks %s" when a hop lacks an
  /// integer its protocol needs; otherwise a failing hop's error, unchanged.
  [[nodiscard]] Result<BigInt> CalculateAmountOutOneInch(
      const BigInt& amountIn, std::span<const PathElement> multiHopPath) const;
};

/// Whether a change moves a price by at least a threshold, and by how much.
struct PriceMovement {
  /// impact ≥ threshold (false for a NaN threshold).
  bool movesPrice = false;
  /// Relative change of the price as a non-negative fraction (0.01 is one percent); +inf
  /// when it exceeds the double range.
  double impact = 0;
};

/// Whether a constant-product swap (fee 3000) moves the price reserveOut/reserveIn by at
/// least `threshold`. Errors: "invalid parameters" when an integer is ≤ 0.
[[nodiscard]] Result<PriceMovement> WillSwapMovePrice(const BigInt& amountIn,
                                                      const BigInt& reserveIn,
                                                      const BigInt& reserveOut, double threshold);

/// Whether adding amount0 and amount1 (negative for a removal) to the reserves moves the
/// price reserve1/reserve0 by at least `threshold`. Errors, in this order: "invalid
/// reserves" when a reserve is ≤ 0; "removing more liquidity than available" when a removal
/// exceeds its reserve (amount0 first); "liquidity change would result in negative reserves"
/// when a new reserve is ≤ 0.
[[nodiscard]] Result<PriceMovement> WillLiquidityMovePrice(const BigInt& amount0,
                                                           const BigInt& amount1,
                                                           const BigInt& reserve0,
                                                           const BigInt& reserve1,
                                                           double threshold);

}  // namespace arbmath::math
