#pragma once

// Constant-product pools exactly as the pair contracts compute: integer quotes with the fee in
// basis points of the input and reserves held in 112 bits. Every function reads its arguments
// and returns fresh values; none allocates on success, throws (except std::bad_alloc while
// building an error message) or keeps state, so all may run on any number of threads at once.

#include <cstdint>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/result.hpp"
#include "pkg/pools/pool_model.hpp"

namespace arbmath::pools {

using platform::Result;
using platform::U256;

/// The largest reserve a pair holds: 2^112 - 1, before and after every swap.
inline constexpr U256 kMaxConstantProductReserve = (U256(1) << 112) - 1;

/// A fraction numerator / denominator of two integers; the denominator is never zero.
struct Rational {
  U256 numerator;
  U256 denominator;
};

namespace constant_product {

inline constexpr std::uint32_t kFeeDenominator = 10000;

/// The output for `amountIn`: floor(in·g·rOut / (rIn·10000 + in·g)) with g = 10000 − feeBps
/// (fee 30 is the familiar 997/1000; fee 0 is no fee). Errors, in this order:
/// "amount in must be above 0"; "fee F bps must be below 10000";
/// "reserves must be above 0 (reserve in X, reserve out Y)";
/// "reserve in X exceeds 2^112 - 1" (likewise "reserve out");
/// "reserve in after the swap X exceeds 2^112 - 1" when reserveIn + amountIn does not fit.
[[nodiscard]] Result<U256> GetAmountOut(const U256& amountIn, const U256& reserveIn,
                                        const U256& reserveOut, std::uint32_t feeBps);

/// The input the pair asks for `amountOut`: floor(rIn·out·10000 / ((rOut − out)·g)) + 1, the
/// least input whose GetAmountOut covers amountOut, or one more when that division is exact.
/// Errors, in this order: "amount out must be above 0"; the fee error of GetAmountOut;
/// "amount out X must be below reserve out Y" (when both reserves are above 0); the reserve
/// errors of GetAmountOut, "reserve in after the swap ..." included.
[[nodiscard]] Result<U256> GetAmountIn(const U256& amountOut, const U256& reserveIn,
                                       const U256& reserveOut, std::uint32_t feeBps);

/// The marginal rate of the first unit in, fee included: g·rOut / (10000·rIn), unreduced.
/// Errors as GetAmountOut for the fee and reserves.
[[nodiscard]] Result<Rational> GetMarginalPrice(const U256& reserveIn, const U256& reserveOut,
                                                std::uint32_t feeBps);

/// The largest input the pair takes without failing: 2^112 − 1 − reserveIn (0 when the reserve
/// is already full). Errors as GetAmountOut for the fee and reserves.
[[nodiscard]] Result<U256> GetMaxAmountIn(const U256& reserveIn, const U256& reserveOut,
                                          std::uint32_t feeBps);

}  // namespace constant_product

/// An immutable pair state: two reserves and the fee in basis points, checked when built.
/// Quotes in either direction go to the functions above.
class ConstantProductPool {
 public:
  /// Errors: "fee F bps must be below 10000"; "reserves must be above 0 (reserve0 X,
  /// reserve1 Y)"; "reserve0 X exceeds 2^112 - 1" (likewise reserve1).
  [[nodiscard]] static Result<ConstantProductPool> Make(const U256& reserve0, const U256& reserve1,
                                                        std::uint32_t feeBps);

  [[nodiscard]] const U256& Reserve0() const noexcept { return reserve0_; }
  [[nodiscard]] const U256& Reserve1() const noexcept { return reserve1_; }
  [[nodiscard]] std::uint32_t FeeBps() const noexcept { return feeBps_; }

  /// Token0 in for token1 out when zeroForOne, else the reverse; as constant_product::.
  [[nodiscard]] Result<U256> GetAmountOut(bool zeroForOne, const U256& amountIn) const;
  [[nodiscard]] Result<U256> GetAmountIn(bool zeroForOne, const U256& amountOut) const;
  [[nodiscard]] Rational GetMarginalPrice(bool zeroForOne) const noexcept;
  [[nodiscard]] U256 GetMaxAmountIn(bool zeroForOne) const noexcept;

  /// The state after paying `amountIn` and taking GetAmountOut of it. Errors as GetAmountOut.
  [[nodiscard]] Result<ConstantProductPool> AfterSwap(bool zeroForOne, const U256& amountIn) const;

 private:
  ConstantProductPool(const U256& reserve0, const U256& reserve1, std::uint32_t feeBps) noexcept
      : reserve0_(reserve0), reserve1_(reserve1), feeBps_(feeBps) {}

  U256 reserve0_;
  U256 reserve1_;
  std::uint32_t feeBps_;
};

/// The pair as a PoolModel: token 0 in is zeroForOne; the fee is charged on the input.
template <>
struct PoolModelOf<ConstantProductPool> {
  static constexpr FeeSide kFeeSide = FeeSide::kInput;
  static std::size_t TokenCount(const ConstantProductPool& /*pool*/) noexcept { return 2; }
  static Result<U256> AmountOut(const ConstantProductPool& pool, std::size_t i, std::size_t /*j*/,
                                const U256& amountIn) {
    return pool.GetAmountOut(i == 0, amountIn);
  }
  static Result<U256> LeastAmountIn(const ConstantProductPool& pool, std::size_t i, std::size_t j,
                                    const U256& amountOut);
  static Result<Quote> MaxAmountIn(const ConstantProductPool& pool, std::size_t i, std::size_t j);
  /// The output reserve less one.
  static Result<U256> MaxAmountOut(const ConstantProductPool& pool, std::size_t i,
                                   std::size_t /*j*/) {
    return (i == 0 ? pool.Reserve1() : pool.Reserve0()) - 1;
  }
  static Result<BigRational> MarginalRate(const ConstantProductPool& pool, std::size_t i,
                                          std::size_t j);
  /// The fee is floor(amountIn·feeBps / 10000), the share the pair leaves out of its pricing.
  static Result<Swapped<ConstantProductPool>> Swap(const ConstantProductPool& pool, std::size_t i,
                                                   std::size_t j, const U256& amountIn);
  /// One step.
  static std::uint64_t RoundingBound(const ConstantProductPool& /*pool*/) noexcept {
    return kRoundingUnitsPerStep;
  }
  /// reserve j / reserve i.
  static Result<Spot> SpotPrice(const ConstantProductPool& pool, std::size_t i, std::size_t j);
};
static_assert(PoolModel<ConstantProductPool>);

}  // namespace arbmath::pools
