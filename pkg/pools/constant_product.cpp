/*
 * Quotes and applies swaps on a two-reserve pair in integer math, with the fee taken from the
 * input in basis points. The free functions check raw reserves and then compute; a
 * ConstantProductPool is checked in Make, maps zeroForOne to the input and output reserves, and
 * passes its quotes to them. PoolModelOf sits on top and treats token index i of 0 as zeroForOne.
 * Range checks come before the arithmetic, because the fixed-width products and subtractions rely
 * on the 112-bit bounds. Failures travel upward as error values inside Result.
 */
#include "pkg/pools/constant_product.hpp"

#include "internal/platform/fixed_uint.hpp"
#include "pkg/pools/detail/directed_pair.hpp"

namespace arbmath::pools {

using platform::Error;
using platform::Errorf;
using platform::ToDecimalString;

namespace {

using constant_product::kFeeDenominator;

// The checks shared by every quote, in the documented order after the amount's own check.
std::optional<Error> CheckPair(const U256& reserveIn, const U256& reserveOut, std::uint32_t feeBps,
                               const char* nameIn, const char* nameOut) {
  if (feeBps >= kFeeDenominator) return Errorf("fee {} bps must be below 10000", feeBps);
  if (reserveIn.IsZero() || reserveOut.IsZero()) {
    return Errorf("reserves must be above 0 ({} {}, {} {})", nameIn, ToDecimalString(reserveIn),
                  nameOut, ToDecimalString(reserveOut));
  }
  if (reserveIn > kMaxConstantProductReserve) {
    return Errorf("{} {} exceeds 2^112 - 1", nameIn, ToDecimalString(reserveIn));
  }
  if (reserveOut > kMaxConstantProductReserve) {
    return Errorf("{} {} exceeds 2^112 - 1", nameOut, ToDecimalString(reserveOut));
  }
  return std::nullopt;
}

// x <= 2^112 - 1: the top two limbs clear and the second below 2^48.
constexpr bool FitsReserve(const U256& x) noexcept {
  // Limbs are 64 bits, lowest first, so the low limb plus 48 bits of the second make the 112.
  return (x.limb[2] | x.limb[3]) == 0 && x.limb[1] >> 48 == 0;
}

// CheckPair would pass: the quote's common case, tested without building an optional error.
constexpr bool PairOk(const U256& reserveIn, const U256& reserveOut,
                      std::uint32_t feeBps) noexcept {
  return feeBps < kFeeDenominator && !reserveIn.IsZero() && !reserveOut.IsZero() &&
         FitsReserve(reserveIn) && FitsReserve(reserveOut);
}

// The pair stores the new input reserve in 112 bits, so a swap that overfills it fails.
// Precondition: reserveIn fits. Then reserveIn + amountIn < 2^113 when amountIn fits too, so
// the sum is exact in the low two limbs.
constexpr bool ReserveAfterFits(const U256& reserveIn, const U256& amountIn) noexcept {
  if (!FitsReserve(amountIn)) return false;
  const U256 sum = reserveIn + amountIn;
  // A reserve of 2^112 - 1 with 1 added gives 2^112, which sets bit 48 of the second limb and is
  // refused.
  return FitsReserve(sum);
}

// Summed as big integers because amountIn may be any 256-bit value here: a U256 sum could wrap and
// put a wrong number in the message.
Error ReserveAfterError(const U256& reserveIn, const U256& amountIn) {
  const platform::BigInt sum = platform::ToBigInt(reserveIn) + platform::ToBigInt(amountIn);
  return Errorf("reserve in after the swap {} exceeds 2^112 - 1", platform::ToString(sum));
}

}  // namespace

namespace constant_product {

Result<U256> GetAmountOut(const U256& amountIn, const U256& reserveIn, const U256& reserveOut,
                          std::uint32_t feeBps) {
  if (amountIn.IsZero()) return Error("amount in must be above 0");
  if (!PairOk(reserveIn, reserveOut, feeBps)) {
    // CheckPair tests the same conditions as PairOk, so it returns the specific error whenever
    // PairOk has failed.
    if (auto e = CheckPair(reserveIn, reserveOut, feeBps, "reserve in", "reserve out")) return *e;
  }
  if (!ReserveAfterFits(reserveIn, amountIn)) return ReserveAfterError(reserveIn, amountIn);
  return AmountOutUnchecked(amountIn, reserveIn, reserveOut, feeBps);
}

Result<U256> GetAmountIn(const U256& amountOut, const U256& reserveIn, const U256& reserveOut,
                         std::uint32_t feeBps) {
  if (amountOut.IsZero()) return Error("amount out must be above 0");
  if (feeBps >= kFeeDenominator) return Errorf("fee {} bps must be below 10000", feeBps);
  // With an empty reserve this test is skipped, so the caller gets the reserves error; otherwise a
  // zero reserveOut would be reported as an amount that is too large.
  if (!reserveIn.IsZero() && !reserveOut.IsZero() && amountOut >= reserveOut) {
    return Errorf("amount out {} must be below reserve out {}", ToDecimalString(amountOut),
                  ToDecimalString(reserveOut));
  }
  if (auto e = CheckPair(reserveIn, reserveOut, feeBps, "reserve in", "reserve out")) return *e;
  // rIn·out·10000 < 2^238 and (rOut − out)·g < 2^126: no step overflows.
  const U256 numerator = reserveIn * amountOut * kFeeDenominator;
  // amountOut is below reserveOut and feeBps below 10000 by now, so neither subtraction wraps and
  // the divisor is at least 1.
  const U256 denominator = (reserveOut - amountOut) * (kFeeDenominator - feeBps);
  // Reserves 1000 and 1000, fee 30, output 100: 1000000000 / 8973000 floors to 111, and the added
  // 1 gives 112, which pays 100 where 111 pays 99. With fee 0 and output 500 the division is
  // exactly 1000 and the result is 1001, though 1000 would do.
  const U256 amountIn = numerator / denominator + 1;
  // An output close to the whole reserve can need an input far beyond 112 bits, so the computed
  // input is tested too.
  if (!ReserveAfterFits(reserveIn, amountIn)) return ReserveAfterError(reserveIn, amountIn);
  return amountIn;
}

Result<Rational> GetMarginalPrice(const U256& reserveIn, const U256& reserveOut,
                                  std::uint32_t feeBps) {
  if (auto e = CheckPair(reserveIn, reserveOut, feeBps, "reserve in", "reserve out")) return *e;
  // Each product stays below 2^126, and the checked reserveIn keeps the denominator above zero.
  // Reserves 1000 and 2000 at fee 30 give 19940000 / 10000000, or 1.994.
  return Rational{reserveOut * (kFeeDenominator - feeBps), reserveIn * kFeeDenominator};
}

Result<U256> GetMaxAmountIn(const U256& reserveIn, const U256& reserveOut, std::uint32_t feeBps) {
  if (auto e = CheckPair(reserveIn, reserveOut, feeBps, "reserve in", "reserve out")) return *e;
  // CheckPair has capped reserveIn at the maximum, so this cannot wrap. The output reserve and the
  // fee are checked but do not affect the result.
  return kMaxConstantProductReserve - reserveIn;
}

}  // namespace constant_product

Result<ConstantProductPool> ConstantProductPool::Make(const U256& reserve0, const U256& reserve1,
                                                      std::uint32_t feeBps) {
  if (auto e = CheckPair(reserve0, reserve1, feeBps, "reserve0", "reserve1")) return *e;
  return ConstantProductPool(reserve0, reserve1, feeBps);
}

Result<U256> ConstantProductPool::GetAmountOut(bool zeroForOne, const U256& amountIn) const {
  return zeroForOne ? constant_product::GetAmountOut(amountIn, reserve0_, reserve1_, feeBps_)
                    : constant_product::GetAmountOut(amountIn, reserve1_, reserve0_, feeBps_);
}

Result<U256> ConstantProductPool::GetAmountIn(bool zeroForOne, const U256& amountOut) const {
  return zeroForOne ? constant_product::GetAmountIn(amountOut, reserve0_, reserve1_, feeBps_)
                    : constant_product::GetAmountIn(amountOut, reserve1_, reserve0_, feeBps_);
}

// Returns a plain value with no error path, since the reserves and fee of a built pool already
// meet the bounds.
Rational ConstantProductPool::GetMarginalPrice(bool zeroForOne) const noexcept {
  const U256& in = zeroForOne ? reserve0_ : reserve1_;
  const U256& out = zeroForOne ? reserve1_ : reserve0_;
  return {out * (kFeeDenominator - feeBps_), in * kFeeDenominator};
}

U256 ConstantProductPool::GetMaxAmountIn(bool zeroForOne) const noexcept {
  return kMaxConstantProductReserve - (zeroForOne ? reserve0_ : reserve1_);
}

Result<ConstantProductPool> ConstantProductPool::AfterSwap(bool zeroForOne,
                                                           const U256& amountIn) const {
  const Result<U256> out = GetAmountOut(zeroForOne, amountIn);
  if (!out) return out.error();
  // Built without Make because the bounds still hold: the quote refused any input that overfills
  // the reserve, and its output is below the output reserve, which therefore keeps at least 1. The
  // whole input is added, fee included: 1000 and 1000 at fee 30 become 1112 and 900 after 112 in.
  if (zeroForOne) return ConstantProductPool(reserve0_ + amountIn, reserve1_ - *out, feeBps_);
  return ConstantProductPool(reserve0_ - *out, reserve1_ + amountIn, feeBps_);
}

Result<U256> PoolModelOf<ConstantProductPool>::LeastAmountIn(const ConstantProductPool& pool,
                                                             std::size_t i, std::size_t /*j*/,
                                                             const U256& amountOut) {
  // Nothing asked costs nothing; GetAmountIn would reject a zero amount.
  if (amountOut.IsZero()) return U256{};
  const bool zeroForOne = i == 0;
  // The pair's own error for an output it cannot pay at all.
  if (amountOut >= (zeroForOne ? pool.Reserve1() : pool.Reserve0())) {
    return pool.GetAmountIn(zeroForOne, amountOut);
  }
  // amountOut is below a reserve here, hence below 2^112, and the narrowing to 128 bits loses
  // nothing.
  const auto least =
      constant_product::Directed(pool, zeroForOne).LeastAmountIn(platform::ToU128(amountOut));
  if (!least) return NoInputPays(amountOut);
  return platform::FromU128(*least);
}

Result<Quote> PoolModelOf<ConstantProductPool>::MaxAmountIn(const ConstantProductPool& pool,
                                                            std::size_t i, std::size_t /*j*/) {
  const bool zeroForOne = i == 0;
  const U256 most = pool.GetMaxAmountIn(zeroForOne);
  // A full input reserve leaves no room, and GetAmountOut would turn the zero input into an error.
  if (most.IsZero()) return Quote{};
  const Result<U256> out = pool.GetAmountOut(zeroForOne, most);
  if (!out) return out.error();
  return Quote{most, *out};
}

Result<BigRational> PoolModelOf<ConstantProductPool>::MarginalRate(const ConstantProductPool& pool,
                                                                   std::size_t i,
                                                                   std::size_t /*j*/) {
  const Rational rate = pool.GetMarginalPrice(i == 0);
  return BigRational{platform::ToBigInt(rate.numerator), platform::ToBigInt(rate.denominator)};
}

Result<Swapped<ConstantProductPool>> PoolModelOf<ConstantProductPool>::Swap(
    const ConstantProductPool& pool, std::size_t i, std::size_t /*j*/, const U256& amountIn) {
  const bool zeroForOne = i == 0;
  Result<ConstantProductPool> after = pool.AfterSwap(zeroForOne, amountIn);
  if (!after) return after.error();
  // The output is read back as the drop in the output reserve, which avoids quoting a second time.
  const U256 out =
      zeroForOne ? pool.Reserve1() - after->Reserve1() : pool.Reserve0() - after->Reserve0();
  // An input the pair takes is below 2^112: the product fits 128 bits.
  const platform::U128 product = platform::ToU128(amountIn) * pool.FeeBps();
  // Reported for the caller; the reserves in after already contain it. At 30 bps an input of 1000
  // gives 3, and one of 300 floors to 0.
  const U256 fee = platform::FromU128(product / constant_product::kFeeDenominator);
  return Swapped<ConstantProductPool>{out, fee, *after};
}

Result<Spot> PoolModelOf<ConstantProductPool>::SpotPrice(const ConstantProductPool& pool,
                                                         std::size_t i, std::size_t /*j*/) {
  const platform::BigInt reserveIn = platform::ToBigInt(i == 0 ? pool.Reserve0() : pool.Reserve1());
  const platform::BigInt reserveOut =
      platform::ToBigInt(i == 0 ? pool.Reserve1() : pool.Reserve0());
  // The fee is left out, unlike in MarginalRate: reserves 1000 in and 2000 out give 2 here at any
  // fee. The second member is the reserve of the input token.
  return Spot{{reserveOut, reserveIn}, reserveIn};
}

}  // namespace arbmath::pools
