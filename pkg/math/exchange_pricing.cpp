#include "pkg/math/exchange_pricing.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include "pkg/math/cached_functions.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/protocols.hpp"

namespace arbmath::math {

using platform::Errorf;
using platform::FloorDiv;
using platform::Pow10;
using platform::ToString;

namespace detail {

// What the three reserve-based families (constant product, stable swap, weighted) differ in:
// the swap output for given reserves, and an estimate of the input for a wanted output.
struct ReserveModel {
  std::function<Result<BigInt>(const BigInt& in, const BigInt& reserveIn, const BigInt& reserveOut)>
      amountOut;
  std::function<BigInt(const BigInt& target, const BigInt& reserveIn, const BigInt& reserveOut)>
      estimateIn;
};

}  // namespace detail

namespace {

// Every pricer answers with amounts at this many decimals where no token fixes them (prices).
constexpr std::uint8_t kPriceDecimals = 18;
constexpr std::uint8_t kPercentDecimals = 4;

// Fee units of the pool calculators: ten-thousandths or millionths of the traded amount.
struct FeeScale {
  long whole;
  std::string_view name;
};
constexpr FeeScale kTenThousandths{FeeDenominator(FeeUnit::kTenThousandths), "ten-thousandths"};
constexpr FeeScale kMillionths{FeeDenominator(FeeUnit::kMillionths), "millionths"};

// Largest stable-swap amplification accepted: keeps A·n^n far inside a long.
constexpr long kMaxAmplification = 1000000;

// 2^96 and 2^192: the square-root price of price 1 and its square.
const BigInt& Q96() {
  return GetCachedQ96();
}
const BigInt& Q192() {
  return GetCachedQ192();
}
// Square-root prices are 160-bit numbers on chain; the bound also keeps 2^192 ÷ sqrtPriceX96
// (the mirrored pool's square-root price) at or above 2^32.
const BigInt& MaxSqrtPriceX96() {
  static const BigInt kBound = BigInt(1) << 160;
  return kBound;
}

// The exact decimal text of an amount without its symbol ("0.003", "-1.5"), for messages.
std::string DecimalText(const UniversalDecimal& ud) {
  std::string digits = ToString(abs(ud.Value()));
  const std::size_t decimals = ud.Decimals();
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - decimals);
  std::string fraction = digits.substr(digits.size() - decimals);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return ud.IsNegative() ? "-" + text : text;
}

// ------------------------------------------------------------------ pool checks

Result<void> CheckToken(const TokenInfo& token, std::string_view which, const PoolData& pool) {
  if (token.Symbol.empty()) return Errorf("{} of pool {} has no symbol", which, pool.Address);
  if (token.Decimals > 18) {
    return Errorf("{} of pool {} has {} decimals, more than 18", which, pool.Address,
                  token.Decimals);
  }
  return {};
}

// Both tokens usable, and told apart by symbol, since amounts name their token by symbol.
Result<void> CheckTokens(const PoolData& pool) {
  if (auto ok = CheckToken(pool.Token0, "token0", pool); !ok) return ok;
  if (auto ok = CheckToken(pool.Token1, "token1", pool); !ok) return ok;
  if (pool.Token0.Symbol == pool.Token1.Symbol) {
    return Errorf("both tokens of pool {} have the symbol {}", pool.Address, pool.Token0.Symbol);
  }
  return {};
}

// The pool's fee in `unit`: Fee, or SwapFeeRate when Fee is absent, as a fraction of the
// amount. It must lie strictly between 0 and 1 (the calculators read 0 as their default fee,
// and a whole-amount fee leaves nothing to trade) and be a whole number of the unit, so that
// no fee is rounded away.
Result<std::uint32_t> PoolFee(const PoolData& pool, FeeScale unit) {
  const std::shared_ptr<const UniversalDecimal>& fee = pool.Fee ? pool.Fee : pool.SwapFeeRate;
  if (!fee) return Errorf("pool {} lacks a fee", pool.Address);
  const BigInt denominator = Pow10(fee->Decimals());
  if (!fee->IsPositive() || fee->Value() >= denominator) {
    return Errorf("fee {} of pool {} must be above 0 and below 1", DecimalText(*fee), pool.Address);
  }
  const BigInt scaled = fee->Value() * unit.whole;
  const BigInt units = FloorDiv(scaled, denominator);
  if (units * denominator != scaled) {
    return Errorf("fee {} of pool {} is not a whole number of {}", DecimalText(*fee), pool.Address,
                  unit.name);
  }
  return static_cast<std::uint32_t>(units.get_ui());
}

Result<void> CheckReserve(const std::shared_ptr<const UniversalDecimal>& reserve,
                          std::string_view which, const TokenInfo& token, const PoolData& pool) {
  if (!reserve) return Errorf("pool {} lacks {}", pool.Address, which);
  if (!reserve->IsPositive()) return Errorf("{} of pool {} must be positive", which, pool.Address);
  if (reserve->Decimals() != token.Decimals) {
    return Errorf("{} of pool {} has {} decimals but token {} has {}", which, pool.Address,
                  reserve->Decimals(), token.Symbol, token.Decimals);
  }
  return {};
}

Result<void> CheckReservePool(const PoolData& pool, FeeScale unit) {
  if (auto ok = CheckTokens(pool); !ok) return ok;
  if (auto ok = CheckReserve(pool.Reserve0, "reserve0", pool.Token0, pool); !ok) return ok;
  if (auto ok = CheckReserve(pool.Reserve1, "reserve1", pool.Token1, pool); !ok) return ok;
  if (auto fee = PoolFee(pool, unit); !fee) return fee.error();
  return {};
}

// ------------------------------------------------------------------ trade direction

// Which way a trade goes: the token paid in and the one paid out.
struct Direction {
  bool zeroForOne;  // Token0 paid in
  const TokenInfo* in;
  const TokenInfo* out;
};

// The direction in which `symbol` is the token paid in (`symbolIsInput`) or paid out.
Result<Direction> DirectionOf(std::string_view symbol, const PoolData& pool, bool symbolIsInput) {
  bool zeroForOne = false;
  if (symbol == pool.Token0.Symbol) {
    zeroForOne = symbolIsInput;
  } else if (symbol == pool.Token1.Symbol) {
    zeroForOne = !symbolIsInput;
  } else {
    return Errorf("token {} is not in pool {}", symbol, pool.Address);
  }
  if (zeroForOne) return Direction{true, &pool.Token0, &pool.Token1};
  return Direction{false, &pool.Token1, &pool.Token0};
}

// `amount` in base units of `token`: brought to the token's decimals (amounts count by
// decimal value; dropped places round as ConvertTo does) and required to be positive.
Result<BigInt> TokenUnits(const DecimalConverter& dc, const UniversalDecimal& amount,
                          const TokenInfo& token) {
  auto converted = dc.ConvertTo(amount, token.Decimals, token.Symbol);
  if (!converted) return converted.error();
  if (!converted->IsPositive()) {
    return Errorf("amount {} {} must be positive", DecimalText(amount), amount.Symbol());
  }
  return converted->Value();
}

Result<UniversalDecimal> TokenAmount(const BigInt& units, const TokenInfo& token) {
  return NewUniversalDecimal(units, token.Decimals, token.Symbol);
}

// A fraction (0.15 is 15 %) as a percentage with 4 decimals, floored like CalculatePercentage.
// The double is read as the shortest decimal that converts back to it, so that the 0.21 of a
// calculator gives 21 % and not the 20.9999...% of the binary value nearest to 0.21.
Result<UniversalDecimal> PercentOfFraction(double fraction) {
  if (!std::isfinite(fraction)) {
    return Errorf("price impact {} cannot be expressed as an amount", fraction);
  }
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), fraction,
                                     std::chars_format::scientific);  // shortest: "2.1e-01"
  const std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  std::string mantissa(text.substr(0, e));
  const std::size_t point = mantissa.find('.');
  long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
  if (point != std::string::npos) {
    exponent -= static_cast<long>(mantissa.size() - point - 1);
    mantissa.erase(point, 1);
  }
  // fraction = mantissa · 10^exponent; the percentage with 4 decimals is that times 10^6.
  exponent += 6;
  const BigInt digits = *platform::ParseBigInt(mantissa);
  const BigInt value = exponent >= 0 ? BigInt(digits * Pow10(static_cast<unsigned>(exponent)))
                                     : FloorDiv(digits, Pow10(static_cast<unsigned>(-exponent)));
  return NewUniversalDecimal(value, kPercentDecimals, "PERCENT");
}

// floor(numerator · 10^decimals0 · 10^18 ÷ (denominator · 10^decimals1)): a price of one whole
// token0 in token1 from a ratio of base units, with 18 decimals and token1's symbol.
Result<UniversalDecimal> WholeTokenPrice(const BigInt& numerator, const BigInt& denominator,
                                         const PoolData& pool) {
  const BigInt scaled = numerator * Pow10(pool.Token0.Decimals) * Pow10(kPriceDecimals);
  const BigInt value = FloorDiv(scaled, denominator * Pow10(pool.Token1.Decimals));
  return NewUniversalDecimal(value, kPriceDecimals, pool.Token1.Symbol);
}

// The smaller of two amounts by decimal value (the first when equal).
Result<UniversalDecimal> Smaller(const DecimalConverter& dc, const UniversalDecimal& a,
                                 const UniversalDecimal& b) {
  auto order = dc.Compare(a, b);
  if (!order) return order.error();
  return *order <= 0 ? a : b;
}

// ------------------------------------------------------------------ inverse of a swap

using AmountOutFn = std::function<Result<BigInt>(const BigInt& amountIn)>;

// The smallest input x ≥ 1 with amountOut(x) ≥ target (> 0), searched from the estimate
// `guess`: gallop away from it until the target is bracketed, then bisect. For outputs that
// never fall as the input grows (every formula here up to its last rounding) this is the
// smallest such input; in any case the answer reaches the target and one unit less does not.
// Inputs above 10^60 base units cannot be amounts, so the search stops there.
Result<BigInt> SmallestInputFor(const BigInt& target, BigInt guess, const AmountOutFn& amountOut,
                                const PoolData& pool) {
  const BigInt& ceiling = MaxAmountMagnitude();
  if (guess < 1) guess = 1;
  if (guess > ceiling) guess = ceiling;
  auto reaches = [&](const BigInt& x) -> Result<bool> {
    auto out = amountOut(x);
    if (!out) return out.error();
    return *out >= target;
  };

  BigInt lo;  // amountOut(lo) < target, or lo = 0
  BigInt hi;  // amountOut(hi) >= target
  auto atGuess = reaches(guess);
  if (!atGuess) return atGuess.error();
  BigInt step = 1;
  if (*atGuess) {
    hi = guess;
    for (;;) {
      lo = hi - step;
      if (lo < 1) {
        lo = 0;
        break;
      }
      auto r = reaches(lo);
      if (!r) return r.error();
      if (!*r) break;
      hi = lo;
      step *= 2;
    }
  } else {
    lo = guess;
    for (;;) {
      if (lo == ceiling) {
        return Errorf("pool {} cannot pay out {} base units", pool.Address, ToString(target));
      }
      hi = lo + step;
      if (hi > ceiling) hi = ceiling;
      auto r = reaches(hi);
      if (!r) return r.error();
      if (*r) break;
      lo = hi;
      step *= 2;
    }
  }
  while (hi - lo > 1) {
    BigInt mid = lo + (hi - lo) / 2;
    auto r = reaches(mid);
    if (!r) return r.error();
    (*r ? hi : lo) = std::move(mid);
  }
  return hi;
}

// ------------------------------------------------------------------ reserve families

using detail::ReserveModel;

struct Reserves {
  const BigInt& in;
  const BigInt& out;
};

Reserves ReservesFor(const Direction& d, const PoolData& pool) {
  if (d.zeroForOne) return {pool.Reserve0->Value(), pool.Reserve1->Value()};
  return {pool.Reserve1->Value(), pool.Reserve0->Value()};
}

Result<UniversalDecimal> ReserveAmountOut(const DecimalConverter& dc,
                                          const UniversalDecimal& amount, const PoolData& pool,
                                          const ReserveModel& model) {
  auto direction = DirectionOf(amount.Symbol(), pool, true);
  if (!direction) return direction.error();
  auto in = TokenUnits(dc, amount, *direction->in);
  if (!in) return in.error();
  const Reserves r = ReservesFor(*direction, pool);
  auto out = model.amountOut(*in, r.in, r.out);
  if (!out) return out.error();
  return TokenAmount(*out, *direction->out);
}

// An output at or above the whole reserve can never be paid, whatever the input.
Result<UniversalDecimal> ReserveAmountIn(const DecimalConverter& dc, const UniversalDecimal& amount,
                                         const PoolData& pool, const ReserveModel& model) {
  auto direction = DirectionOf(amount.Symbol(), pool, false);
  if (!direction) return direction.error();
  auto target = TokenUnits(dc, amount, *direction->out);
  if (!target) return target.error();
  const Reserves r = ReservesFor(*direction, pool);
  if (*target >= r.out) {
    return Errorf("pool {} cannot pay out {} base units", pool.Address, ToString(*target));
  }
  const AmountOutFn out = [&](const BigInt& x) { return model.amountOut(x, r.in, r.out); };
  auto in = SmallestInputFor(*target, model.estimateIn(*target, r.in, r.out), out, pool);
  if (!in) return in.error();
  return TokenAmount(*in, *direction->in);
}

// The fall of the reserve ratio that the pool calculators call price impact, for the swap
// at the pool's own fee.
Result<UniversalDecimal> ReservePriceImpact(const DecimalConverter& dc,
                                            const UniversalDecimal& amount, const PoolData& pool,
                                            const ReserveModel& model) {
  auto direction = DirectionOf(amount.Symbol(), pool, true);
  if (!direction) return direction.error();
  auto in = TokenUnits(dc, amount, *direction->in);
  if (!in) return in.error();
  const Reserves r = ReservesFor(*direction, pool);
  auto out = model.amountOut(*in, r.in, r.out);
  if (!out) return out.error();
  return PercentOfFraction(detail::SwapImpact(*in, r.in, r.out, *out));
}

Result<UniversalDecimal> ReserveMinimumLiquidity(const DecimalConverter& dc, const PoolData& pool) {
  return Smaller(dc, *pool.Reserve0, *pool.Reserve1);
}

// ceil(a ÷ b) for b > 0.
BigInt CeilDiv(const BigInt& a, const BigInt& b) {
  return -FloorDiv(-a, b);
}

// The smallest x with x·F·Ro ÷ (Ri·10000 + x·F) ≥ t, F = 10000 − fee, for a target t < Ro.
std::function<BigInt(const BigInt&, const BigInt&, const BigInt&)> RatioInputEstimate(
    std::uint32_t fee) {
  return [fee](const BigInt& target, const BigInt& reserveIn, const BigInt& reserveOut) {
    const long factor = kTenThousandths.whole - static_cast<long>(fee);
    return CeilDiv(target * reserveIn * kTenThousandths.whole,
                   BigInt(reserveOut - target) * factor);
  };
}

ReserveModel ConstantProductModel(std::uint32_t fee) {
  return {
      [fee](const BigInt& in, const BigInt& reserveIn, const BigInt& reserveOut) {
        return UniswapV2Math().CalculateAmountOut(in, reserveIn, reserveOut, fee);
      },
      // floor(x·F·Ro ÷ (Ri·10000 + x·F)) ≥ t exactly when x ≥ t·Ri·10000 ÷ (F·(Ro − t)), with
      // F = 10000 − fee: the estimate is already the answer, which the search confirms.
      RatioInputEstimate(fee),
  };
}

ReserveModel WeightedModel(std::uint32_t fee) {
  return {
      [fee](const BigInt& in, const BigInt& reserveIn, const BigInt& reserveOut) {
        return BalancerMath().CalculateAmountOut(in, reserveIn, reserveOut, fee);
      },
      // Ro·(1 − Ri ÷ (Ri + x·f)) = Ro·x·f ÷ (Ri + x·f) is the constant-product form with the
      // exact fee factor f; the calculator's rounding moves the answer by a few units at most.
      RatioInputEstimate(fee),
  };
}

ReserveModel StableSwapModel(std::uint32_t fee, long a) {
  return {
      // The pool carries its own amplification; the calculator's default is only one of them.
      [fee, a](const BigInt& in, const BigInt& balanceIn, const BigInt& balanceOut) {
        return CurveMath::CalculateAmountOutWithAmplification(in, balanceIn, balanceOut, fee, a);
      },
      // Near balance a stable pool trades one for one: the output plus the fee taken from it.
      [fee](const BigInt& target, const BigInt& /*balanceIn*/, const BigInt& /*balanceOut*/) {
        return CeilDiv(target * kMillionths.whole,
                       BigInt(kMillionths.whole - static_cast<long>(fee)));
      },
  };
}

long Amplification(const PoolData& pool) {
  return pool.A->get_si();
}

}  // namespace

// ------------------------------------------------------------------ reserve-based pricers

Result<UniversalDecimal> ReservePricer::CalculateAmountOut(const UniversalDecimal& amount,
                                                           const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return ReserveAmountOut(*converter_, amount, pool, ModelOf(pool));
}

Result<UniversalDecimal> ReservePricer::CalculateAmountIn(const UniversalDecimal& amount,
                                                          const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return ReserveAmountIn(*converter_, amount, pool, ModelOf(pool));
}

Result<UniversalDecimal> ReservePricer::CalculatePriceImpact(const UniversalDecimal& amount,
                                                             const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return ReservePriceImpact(*converter_, amount, pool, ModelOf(pool));
}

Result<UniversalDecimal> ReservePricer::GetMinimumLiquidity(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return ReserveMinimumLiquidity(*converter_, pool);
}

// ------------------------------------------------------------------ constant product

Result<void> UniswapV2Pricer::ValidatePoolData(const PoolData& pool) const {
  return CheckReservePool(pool, kTenThousandths);
}

ReserveModel UniswapV2Pricer::ModelOf(const PoolData& pool) const {
  return ConstantProductModel(*PoolFee(pool, kTenThousandths));
}

Result<UniversalDecimal> UniswapV2Pricer::GetSpotPrice(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return WholeTokenPrice(pool.Reserve1->Value(), pool.Reserve0->Value(), pool);
}

// ------------------------------------------------------------------ concentrated liquidity

namespace {

// The calculator prices Token0 paid in against the pool's square-root price; Token1 paid in
// is priced against the mirrored pool, whose square-root price is 2^192 ÷ sqrtPriceX96.
BigInt DirectedSqrtPrice(const Direction& d, const PoolData& pool) {
  if (d.zeroForOne) return *pool.SqrtPriceX96;
  return FloorDiv(Q192(), *pool.SqrtPriceX96);
}

}  // namespace

Result<void> UniswapV3Pricer::ValidatePoolData(const PoolData& pool) const {
  if (auto ok = CheckTokens(pool); !ok) return ok;
  if (!pool.SqrtPriceX96) return Errorf("pool {} lacks sqrtPriceX96", pool.Address);
  if (sgn(*pool.SqrtPriceX96) <= 0 || *pool.SqrtPriceX96 >= MaxSqrtPriceX96()) {
    return Errorf("sqrtPriceX96 of pool {} must be above 0 and below 2^160", pool.Address);
  }
  if (!pool.Liquidity) return Errorf("pool {} lacks liquidity", pool.Address);
  if (sgn(*pool.Liquidity) <= 0) {
    return Errorf("liquidity of pool {} must be positive", pool.Address);
  }
  if (auto fee = PoolFee(pool, kMillionths); !fee) return fee.error();
  return {};
}

Result<UniversalDecimal> UniswapV3Pricer::CalculateAmountOut(const UniversalDecimal& amount,
                                                             const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  auto direction = DirectionOf(amount.Symbol(), pool, true);
  if (!direction) return direction.error();
  auto in = TokenUnits(*converter_, amount, *direction->in);
  if (!in) return in.error();
  auto out = UniswapV3Math().CalculateAmountOut(*in, DirectedSqrtPrice(*direction, pool),
                                                *pool.Liquidity, *PoolFee(pool, kMillionths));
  if (!out) return out.error();
  return TokenAmount(*out, *direction->out);
}

Result<UniversalDecimal> UniswapV3Pricer::CalculateAmountIn(const UniversalDecimal& amount,
                                                            const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  auto direction = DirectionOf(amount.Symbol(), pool, false);
  if (!direction) return direction.error();
  auto target = TokenUnits(*converter_, amount, *direction->out);
  if (!target) return target.error();
  const BigInt sqrtPrice = DirectedSqrtPrice(*direction, pool);
  const std::uint32_t fee = *PoolFee(pool, kMillionths);
  const AmountOutFn out = [&](const BigInt& x) {
    return UniswapV3Math().CalculateAmountOut(x, sqrtPrice, *pool.Liquidity, fee);
  };
  // The output is about x·(1 − fee)·2^96 ÷ sqrtPrice, less its roundings.
  const BigInt guess = CeilDiv(*target * sqrtPrice * kMillionths.whole,
                               Q96() * (kMillionths.whole - static_cast<long>(fee)));
  auto in = SmallestInputFor(*target, guess, out, pool);
  if (!in) return in.error();
  return TokenAmount(*in, *direction->in);
}

// The calculator's own measure: the rise of the price when the whole input (no fee) moves
// the square-root price.
Result<UniversalDecimal> UniswapV3Pricer::CalculatePriceImpact(const UniversalDecimal& amount,
                                                               const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  auto direction = DirectionOf(amount.Symbol(), pool, true);
  if (!direction) return direction.error();
  auto in = TokenUnits(*converter_, amount, *direction->in);
  if (!in) return in.error();
  auto impact = UniswapV3Math().CalculatePriceImpact(*in, DirectedSqrtPrice(*direction, pool),
                                                     *pool.Liquidity);
  if (!impact) return impact.error();
  return PercentOfFraction(*impact);
}

// The virtual reserves of the active range: L·2^96 ÷ sqrtPriceX96 of Token0 and
// L·sqrtPriceX96 ÷ 2^96 of Token1.
Result<UniversalDecimal> UniswapV3Pricer::GetMinimumLiquidity(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  auto reserve0 = TokenAmount(FloorDiv(*pool.Liquidity * Q96(), *pool.SqrtPriceX96), pool.Token0);
  if (!reserve0) return reserve0.error();
  auto reserve1 = TokenAmount(FloorDiv(*pool.Liquidity * *pool.SqrtPriceX96, Q96()), pool.Token1);
  if (!reserve1) return reserve1.error();
  return Smaller(*converter_, *reserve0, *reserve1);
}

// The pool's quoted price (sqrtPriceX96 ÷ 2^96)², token1 base units per token0 base unit.
Result<UniversalDecimal> UniswapV3Pricer::GetSpotPrice(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return WholeTokenPrice(*pool.SqrtPriceX96 * *pool.SqrtPriceX96, Q192(), pool);
}

// ------------------------------------------------------------------ weighted

Result<void> BalancerPricer::ValidatePoolData(const PoolData& pool) const {
  if (auto ok = CheckReservePool(pool, kTenThousandths); !ok) return ok;
  // The weighted calculator prices two equal weights only.
  if (pool.Weights.size() != 2 || !pool.Weights[0] || !pool.Weights[1]) {
    return Errorf("pool {} lacks weights for both tokens", pool.Address);
  }
  const auto order = converter_->Compare(*pool.Weights[0], *pool.Weights[1]);
  if (!pool.Weights[0]->IsPositive() || !order || *order != 0) {
    return Errorf("weights of pool {} must be positive and equal", pool.Address);
  }
  return {};
}

ReserveModel BalancerPricer::ModelOf(const PoolData& pool) const {
  return WeightedModel(*PoolFee(pool, kTenThousandths));
}

// With equal weights the weighted spot price (B1 ÷ w1) ÷ (B0 ÷ w0) is the balance ratio.
Result<UniversalDecimal> BalancerPricer::GetSpotPrice(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  return WholeTokenPrice(pool.Reserve1->Value(), pool.Reserve0->Value(), pool);
}

// ------------------------------------------------------------------ stable swap

Result<void> CurvePricer::ValidatePoolData(const PoolData& pool) const {
  if (auto ok = CheckTokens(pool); !ok) return ok;
  if (auto ok = CheckReserve(pool.Reserve0, "reserve0", pool.Token0, pool); !ok) return ok;
  if (auto ok = CheckReserve(pool.Reserve1, "reserve1", pool.Token1, pool); !ok) return ok;
  if (!pool.A) return Errorf("pool {} lacks the amplification coefficient A", pool.Address);
  if (*pool.A < 1 || *pool.A > kMaxAmplification) {
    return Errorf("A of pool {} must be from 1 to {}", pool.Address, kMaxAmplification);
  }
  if (auto fee = PoolFee(pool, kMillionths); !fee) return fee.error();
  return {};
}

ReserveModel CurvePricer::ModelOf(const PoolData& pool) const {
  return StableSwapModel(*PoolFee(pool, kMillionths), Amplification(pool));
}

// The marginal rate of the invariant Ann·(x + y) + D = Ann·D + D³ ÷ (4·x·y), Ann = 4·A:
// −dy/dx = (Ann + D³ ÷ (4x²y)) ÷ (Ann + D³ ÷ (4xy²)) = (4·Ann·x²y² + D³·y) ÷ (4·Ann·x²y² + D³·x),
// exact for the calculator's integer D.
Result<UniversalDecimal> CurvePricer::GetSpotPrice(const PoolData& pool) const {
  if (auto ok = ValidatePoolData(pool); !ok) return ok.error();
  const BigInt& x = pool.Reserve0->Value();
  const BigInt& y = pool.Reserve1->Value();
  const long a = Amplification(pool);
  auto d = CurveMath::calculateD(x, y, a);
  if (!d) return d.error();
  const BigInt common = BigInt(16 * a) * x * x * y * y;  // 4·Ann·x²y²
  const BigInt d3 = *d * *d * *d;
  return WholeTokenPrice(common + d3 * y, common + d3 * x, pool);
}

// ------------------------------------------------------------------ constructors and registry

std::shared_ptr<UniswapV2Pricer> NewUniswapV2Pricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<UniswapV2Pricer>(std::move(dc));
}
std::shared_ptr<UniswapV3Pricer> NewUniswapV3Pricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<UniswapV3Pricer>(std::move(dc));
}
std::shared_ptr<BalancerPricer> NewBalancerPricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<BalancerPricer>(std::move(dc));
}
std::shared_ptr<CurvePricer> NewCurvePricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<CurvePricer>(std::move(dc));
}
std::shared_ptr<SushiSwapPricer> NewSushiSwapPricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<SushiSwapPricer>(NewUniswapV2Pricer(std::move(dc)));
}
std::shared_ptr<CamelotPricer> NewCamelotPricer(std::shared_ptr<DecimalConverter> dc) {
  return std::make_shared<CamelotPricer>(NewUniswapV3Pricer(std::move(dc)));
}
std::shared_ptr<UniswapV2Pricer> NewTraderJoePricer(std::shared_ptr<DecimalConverter> dc) {
  return NewUniswapV2Pricer(std::move(dc));
}
std::shared_ptr<UniswapV3Pricer> NewRamsesPricer(std::shared_ptr<DecimalConverter> dc) {
  return NewUniswapV3Pricer(std::move(dc));
}

namespace {

// The pricer that the protocol table names for an exchange type.
std::shared_ptr<ExchangePricer> NewPricer(Calculator calculator,
                                          const std::shared_ptr<DecimalConverter>& converter) {
  switch (calculator) {
    case Calculator::kUniswapV3Pricer:
      return NewUniswapV3Pricer(converter);
    case Calculator::kSushiSwapPricer:
      return NewSushiSwapPricer(converter);
    case Calculator::kCamelotPricer:
      return NewCamelotPricer(converter);
    case Calculator::kBalancerPricer:
      return NewBalancerPricer(converter);
    case Calculator::kCurvePricer:
      return NewCurvePricer(converter);
    default:
      return NewUniswapV2Pricer(converter);
  }
}

}  // namespace

std::shared_ptr<ExchangePricingEngine> NewExchangePricingEngine() {
  auto converter = NewDecimalConverter();
  ExchangePricingEngine::PricerTable pricers;
  for (const ProtocolInfo& row : Protocols()) {
    if (row.vocabulary != ProtocolVocabulary::kExchangeType) continue;
    pricers.emplace(row.name, NewPricer(row.calculator, converter));
  }
  return std::make_shared<ExchangePricingEngine>(std::move(converter), std::move(pricers));
}

std::shared_ptr<ExchangePricer> ExchangePricingEngine::Pricer(std::string_view exchange) const {
  const auto it = pricers_.find(ExchangeType(exchange));
  return it == pricers_.end() ? nullptr : it->second;
}

Result<UniversalDecimal> ExchangePricingEngine::CalculateSpotPrice(const PoolData& pool) const {
  const std::shared_ptr<ExchangePricer> pricer = Pricer(pool.ExchangeType);
  if (!pricer) return Errorf("no pricer for exchange type {}", pool.ExchangeType);
  return pricer->GetSpotPrice(pool);
}

}  // namespace arbmath::math
