#pragma once

// The protocols the library prices, in one constant table: each name with its pool family,
// the calculator that serves it, the integers that calculator reads, the unit and default of
// its fee, and the vocabulary it belongs to. The pool calculators take their default fees
// from here; the price impact calculator, the aggregator path, the pricing engine's registry
// and the command-line tool's quote dispatch on it. Lookups never throw and may run on any
// number of threads at once.

#include <cstdint>
#include <span>
#include <string_view>

namespace arbmath::math {

/// Two vocabularies, spelled differently on purpose. The pool-calculator names are those of
/// the price impact calculator and of aggregator hops; the exchange types are the keys of the
/// pricing engine's registry. One family may carry a different name in each ("camelot_v3"
/// against "camelot"), and a name in both ("uniswap_v2") has one row in each.
enum class ProtocolVocabulary : std::uint8_t { kPoolCalculator, kExchangeType };

enum class ProtocolFamily : std::uint8_t {
  kConstantProduct,
  kConcentratedLiquidity,
  kStableSwap,
  kWeighted,
  kConstantSum,
  kAlgebra,
  kIntegral,
  kAggregator,
};

/// What a fee counts: ten-thousandths or millionths of the traded amount.
enum class FeeUnit : std::uint8_t { kTenThousandths, kMillionths };

/// The whole traded amount in `unit`: 10000 or 1000000.
[[nodiscard]] constexpr long FeeDenominator(FeeUnit unit) noexcept {
  return unit == FeeUnit::kTenThousandths ? 10000 : 1000000;
}

/// The type that prices a protocol: a pool calculator of exchange_math or dex_math, or a
/// pricer of exchange_pricing.
enum class Calculator : std::uint8_t {
  kUniswapV2Math,
  kUniswapV3Math,
  kKyberMath,
  kCurveMath,
  kBalancerMath,
  kConstantSumMath,
  kAlgebraV1Math,
  kIntegralMath,
  kOneInchMath,
  kUniswapV2Pricer,
  kUniswapV3Pricer,
  kSushiSwapPricer,
  kCamelotPricer,
  kBalancerPricer,
  kCurvePricer,
};

/// The integers a pool calculator reads besides the input: the two reserves (balances), or a
/// Q96 square-root price and the active liquidity.
enum class PoolInputs : std::uint8_t { kReserves, kSqrtPrice };

/// One row of the table.
struct ProtocolInfo {
  std::string_view name;
  ProtocolVocabulary vocabulary;
  ProtocolFamily family;
  Calculator calculator;
  PoolInputs inputs;
  FeeUnit feeUnit;
  /// What a fee of 0 means to the calculator. The pricers always charge the pool record's own
  /// fee; their rows give the default of the pool calculator they call.
  std::uint32_t defaultFee;
  /// Whether an aggregator path accepts the name as one of its hops.
  bool aggregatorHop;
};

namespace detail::protocol_table {
using V = ProtocolVocabulary;
using F = ProtocolFamily;
using C = Calculator;
using P = PoolInputs;
using U = FeeUnit;
inline constexpr ProtocolInfo kProtocolTable[] = {
    // Pool-calculator names, in the order the tool's help lists them.
    {"uniswap_v2", V::kPoolCalculator, F::kConstantProduct, C::kUniswapV2Math, P::kReserves,
     U::kTenThousandths, 3000, true},
    {"sushiswap", V::kPoolCalculator, F::kConstantProduct, C::kUniswapV2Math, P::kReserves,
     U::kTenThousandths, 3000, false},
    {"uniswap_v3", V::kPoolCalculator, F::kConcentratedLiquidity, C::kUniswapV3Math, P::kSqrtPrice,
     U::kMillionths, 3000, true},
    {"camelot_v3", V::kPoolCalculator, F::kConcentratedLiquidity, C::kUniswapV3Math, P::kSqrtPrice,
     U::kMillionths, 3000, false},
    {"kyber_elastic", V::kPoolCalculator, F::kConcentratedLiquidity, C::kKyberMath, P::kSqrtPrice,
     U::kMillionths, 1000, true},
    {"kyber_classic", V::kPoolCalculator, F::kConcentratedLiquidity, C::kKyberMath, P::kSqrtPrice,
     U::kMillionths, 1000, true},
    {"curve", V::kPoolCalculator, F::kStableSwap, C::kCurveMath, P::kReserves, U::kMillionths, 400,
     true},
    {"balancer", V::kPoolCalculator, F::kWeighted, C::kBalancerMath, P::kReserves,
     U::kTenThousandths, 1000, false},
    {"constant_sum", V::kPoolCalculator, F::kConstantSum, C::kConstantSumMath, P::kReserves,
     U::kTenThousandths, 3000, false},
    {"algebra_v1", V::kPoolCalculator, F::kAlgebra, C::kAlgebraV1Math, P::kReserves,
     U::kTenThousandths, 500, false},
    {"integral", V::kPoolCalculator, F::kIntegral, C::kIntegralMath, P::kReserves,
     U::kTenThousandths, 100, false},
    // Without a path of its own, an aggregator pool is priced as one constant-product hop.
    {"oneinch", V::kPoolCalculator, F::kAggregator, C::kOneInchMath, P::kReserves,
     U::kTenThousandths, 3000, false},
    // Exchange types, in the order the registry is built.
    {"uniswap_v3", V::kExchangeType, F::kConcentratedLiquidity, C::kUniswapV3Pricer, P::kSqrtPrice,
     U::kMillionths, 3000, false},
    {"uniswap_v2", V::kExchangeType, F::kConstantProduct, C::kUniswapV2Pricer, P::kReserves,
     U::kTenThousandths, 3000, false},
    {"sushiswap", V::kExchangeType, F::kConstantProduct, C::kSushiSwapPricer, P::kReserves,
     U::kTenThousandths, 3000, false},
    {"camelot", V::kExchangeType, F::kConcentratedLiquidity, C::kCamelotPricer, P::kSqrtPrice,
     U::kMillionths, 3000, false},
    {"balancer", V::kExchangeType, F::kWeighted, C::kBalancerPricer, P::kReserves,
     U::kTenThousandths, 1000, false},
    {"traderjoe", V::kExchangeType, F::kConstantProduct, C::kUniswapV2Pricer, P::kReserves,
     U::kTenThousandths, 3000, false},
    {"ramses", V::kExchangeType, F::kConcentratedLiquidity, C::kUniswapV3Pricer, P::kSqrtPrice,
     U::kMillionths, 3000, false},
    {"curve", V::kExchangeType, F::kStableSwap, C::kCurvePricer, P::kReserves, U::kMillionths, 400,
     false},
};
}  // namespace detail::protocol_table

/// Every row, pool-calculator names first, each vocabulary in its listing order.
[[nodiscard]] constexpr std::span<const ProtocolInfo> Protocols() noexcept {
  return detail::protocol_table::kProtocolTable;
}

/// The row of `name` in `vocabulary`, matched exactly (case-sensitive, no trimming), or
/// nullptr.
[[nodiscard]] constexpr const ProtocolInfo* FindProtocol(ProtocolVocabulary vocabulary,
                                                         std::string_view name) noexcept {
  for (const ProtocolInfo& row : Protocols()) {
    if (row.vocabulary == vocabulary && row.name == name) return &row;
  }
  return nullptr;
}

/// The first row served by `calculator`; every calculator has one.
[[nodiscard]] constexpr const ProtocolInfo& ProtocolOf(Calculator calculator) noexcept {
  for (const ProtocolInfo& row : Protocols()) {
    if (row.calculator == calculator) return row;
  }
  return Protocols().front();  // not reached: checked at compile time in protocols.cpp
}

/// What a fee of 0 means to `calculator`.
[[nodiscard]] constexpr std::uint32_t DefaultFee(Calculator calculator) noexcept {
  return ProtocolOf(calculator).defaultFee;
}

/// The whole traded amount in the fee unit of `calculator`.
[[nodiscard]] constexpr long FeeDenominator(Calculator calculator) noexcept {
  return FeeDenominator(ProtocolOf(calculator).feeUnit);
}

}  // namespace arbmath::math
