#pragma once

// Constant-product pools exactly as the pair contracts compute: integer quotes with the fee in
// basis points of the input and reserves held in 112 bits. Every function reads its arguments
// and returns fresh values; none allocates on success, throws (except std::bad_alloc while
// building an error message) or keeps state, so all may run on any number of threads at once.

#include <cstdint>
#include <optional>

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

/// A quotient floor(N(a) / D(a)) at an argument a with its remainder, as DirectedPair keeps its
/// quote and inverse for searches that move a unit at a time.
struct QuotientAt {
  platform::U128 at = 0;
  platform::U128 quotient = 0;
  platform::U128 remainder = 0;

  friend constexpr bool operator==(const QuotientAt&, const QuotientAt&) = default;
};

namespace detail {

// Near a peak a unit step moves a quote by one or two; beyond this many, a division costs less.
inline constexpr platform::U128 kMaxCarries = 4;

// Moves `q` one unit of its argument up or down: the step changes the remainder against the
// old quotient by `moved`, and the quotient takes the carries (or borrows) over the new
// divisor. False, leaving `q` as it was, beyond kMaxCarries of them. The callers keep every
// term below 2^128: divisors and remainders below 2^126, `moved` below 2^127.
[[gnu::always_inline]] constexpr bool StepQuotient(QuotientAt& q, bool up, platform::U128 moved,
                                                   platform::U128 divisor) noexcept {
  using platform::U128;
  if (up) {
    const U128 over = q.remainder + moved;
    if (over >= kMaxCarries * divisor) return false;
    // At most three: a 64-bit factor spares the product a multiplication.
    const std::uint64_t carries = std::uint64_t{over >= divisor} +
                                  std::uint64_t{over >= 2 * divisor} +
                                  std::uint64_t{over >= 3 * divisor};
    q = {q.at + 1, q.quotient + carries, over - U128{carries} * divisor};
    return true;
  }
  if (q.remainder >= moved) {
    q = {q.at - 1, q.quotient, q.remainder - moved};
    return true;
  }
  const U128 shortfall = moved - q.remainder;
  if (shortfall > kMaxCarries * divisor) return false;
  const std::uint64_t borrows = 1 + std::uint64_t{shortfall > divisor} +
                                std::uint64_t{shortfall > 2 * divisor} +
                                std::uint64_t{shortfall > 3 * divisor};
  q = {q.at - 1, q.quotient - borrows, U128{borrows} * divisor - shortfall};
  return true;
}

}  // namespace detail

/// One direction of a pair with its terms in 128-bit registers, for searches that quote it
/// many times: the quote for inputs the pair takes and the least input of an output. For
/// reserves a pair accepts every term fits: inputs and reserves below 2^112, in·g and
/// rIn·10000 below 2^126, and the numerators below 2^238 with quotients below 2^128.
class DirectedPair {
 public:
  constexpr DirectedPair() noexcept = default;
  /// Precondition: reserves and fee that a pair accepts (see GetAmountOut's errors).
  constexpr DirectedPair(const U256& reserveIn, const U256& reserveOut,
                         std::uint32_t feeBps) noexcept
      : scaledIn_(platform::ToU128(reserveIn) * kFeeDenominator),
        reserveOut_(platform::ToU128(reserveOut)),
        kept_(kFeeDenominator - feeBps),
        maxIn_(platform::ToU128(kMaxConstantProductReserve - reserveIn)) {}

  /// The largest input the pair takes: 2^112 − 1 − reserveIn.
  [[nodiscard]] constexpr platform::U128 MaxIn() const noexcept { return maxIn_; }
  [[nodiscard]] constexpr platform::U128 ReserveOut() const noexcept { return reserveOut_; }
  /// rIn·10000 and g = 10000 − feeBps, the terms of the quote's real map x ↦ g·rOut·x /
  /// (rIn·10000 + g·x).
  [[nodiscard]] constexpr platform::U128 ScaledIn() const noexcept { return scaledIn_; }
  [[nodiscard]] constexpr platform::U128 Kept() const noexcept { return kept_; }

  /// floor(in·g·rOut / (rIn·10000 + in·g)) for an input in [0, MaxIn()].
  [[nodiscard]] constexpr platform::U128 AmountOut(platform::U128 amountIn) const noexcept {
    return AmountOutWithRemainder(amountIn).quotient;
  }

  /// AmountOut and the remainder of its division, below the divisor rIn·10000 + in·g < 2^126.
  [[nodiscard]] constexpr platform::DivMod128Result AmountOutWithRemainder(
      platform::U128 amountIn) const noexcept {
    const platform::U128 amountInWithFee = amountIn * kept_;
    return platform::DivMod128(platform::MulFull128(amountInWithFee, reserveOut_),
                               scaledIn_ + amountInWithFee);
  }

  /// AmountOut(x) with its remainder, as a QuotientAt.
  [[nodiscard]] constexpr QuotientAt OutputAt(platform::U128 x) const noexcept {
    const platform::DivMod128Result quote = AmountOutWithRemainder(x);
    return {x, quote.quotient, quote.remainder};
  }

  /// Moves `output` to OutputAt(x): by additions when it is at x − 1 or x + 1 and the quote
  /// moves by at most four, else by division. One unit of input adds g·rOut to the numerator
  /// and g to the divisor, so that against the same quotient the remainder gains g·(rOut − q).
  constexpr void MoveOutput(QuotientAt& output, platform::U128 x) const noexcept {
    if (x == output.at) return;
    const bool up = x > output.at;
    if ((up ? x - output.at : output.at - x) == 1 &&
        detail::StepQuotient(output, up, kept_ * (reserveOut_ - output.quotient),
                             scaledIn_ + x * kept_)) {
      return;
    }
    output = OutputAt(x);
  }

  /// floor(y·rIn·10000 / ((rOut − y)·g)) with its remainder for y < rOut, whose ceiling is
  /// LeastAmountIn(y) where that is at most MaxIn(); nullopt where it reaches 2^128.
  [[nodiscard]] constexpr std::optional<QuotientAt> InverseAt(platform::U128 y) const noexcept {
    const platform::U128Pair numerator = platform::MulFull128(y, scaledIn_);
    const platform::U128 denominator = (reserveOut_ - y) * kept_;
    if (numerator.high >= denominator) return std::nullopt;
    const platform::DivMod128Result inverse = platform::DivMod128(numerator, denominator);
    return QuotientAt{y, inverse.quotient, inverse.remainder};
  }

  /// Moves `inverse` to InverseAt(y) for y < rOut, by additions as MoveOutput. One unit of
  /// output adds rIn·10000 to the numerator and takes g off the divisor, so that against the
  /// same quotient the remainder gains rIn·10000 + q·g; a quotient beyond MaxIn() is taken
  /// afresh, so that q·g stays below 2^126.
  constexpr void MoveInverse(std::optional<QuotientAt>& inverse, platform::U128 y) const noexcept {
    if (inverse && inverse->quotient <= maxIn_) {
      const bool up = y > inverse->at;
      if ((up ? y - inverse->at : inverse->at - y) == 1 &&
          detail::StepQuotient(*inverse, up, scaledIn_ + inverse->quotient * kept_,
                               (reserveOut_ - y) * kept_)) {
        return;
      }
    }
    inverse = InverseAt(y);
  }

  /// The least input whose AmountOut covers `amountOut` (0 for 0), which is ceil(out·rIn·10000
  /// / ((rOut − out)·g)); nullopt when even MaxIn() falls short.
  [[nodiscard]] constexpr std::optional<platform::U128> LeastAmountIn(
      platform::U128 amountOut) const noexcept {
    if (amountOut >= reserveOut_) return std::nullopt;
    const platform::U128Pair numerator = platform::MulFull128(amountOut, scaledIn_);
    const platform::U128 denominator = (reserveOut_ - amountOut) * kept_;
    // A quotient of 2^128 or more lies beyond MaxIn() too.
    if (numerator.high >= denominator) return std::nullopt;
    const platform::DivMod128Result least = platform::DivMod128(numerator, denominator);
    const platform::U128 amountIn = least.quotient + (least.remainder != 0 ? 1 : 0);
    if (amountIn > maxIn_) return std::nullopt;
    return amountIn;
  }

 private:
  platform::U128 scaledIn_ = 0;
  platform::U128 reserveOut_ = 0;
  // Below 2^14: a product by it is one 64-bit multiplication less than by a 128-bit term.
  std::uint64_t kept_ = 0;
  platform::U128 maxIn_ = 0;
};

/// GetAmountOut's formula alone, for arguments it accepts (an input above 0 that keeps the
/// input reserve within 2^112 − 1, a fee below 10000 and reserves it takes).
[[nodiscard]] constexpr U256 AmountOutUnchecked(const U256& amountIn, const U256& reserveIn,
                                                const U256& reserveOut,
                                                std::uint32_t feeBps) noexcept {
  return platform::FromU128(
      DirectedPair(reserveIn, reserveOut, feeBps).AmountOut(platform::ToU128(amountIn)));
}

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

  /// The pair's terms for quotes in one direction, in 128-bit registers.
  [[nodiscard]] constexpr constant_product::DirectedPair Directed(bool zeroForOne) const noexcept {
    return zeroForOne ? constant_product::DirectedPair(reserve0_, reserve1_, feeBps_)
                      : constant_product::DirectedPair(reserve1_, reserve0_, feeBps_);
  }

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
