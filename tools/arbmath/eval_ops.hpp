#pragma once

// The table of operations that `arbmath eval` answers and the human subcommands reuse:
// each op is a library operation by its name, reading named arguments in the JSON forms of
// json_codec.hpp and returning its result in the same forms.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/market_pool.hpp"
#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/price_impact.hpp"
#include "pkg/types/opportunity.hpp"
#include "tools/arbmath/json_codec.hpp"

namespace arbmath::cli {

/// The gas figures that one evaluation supplies. The estimator answers with these; an
/// absent figure makes it report an error, as an estimator that cannot tell would.
struct GasFigures {
  std::optional<math::UniversalDecimal> price;
  /// One figure for every pool, or one per pool in path order.
  std::vector<std::optional<std::uint64_t>> swapGas;
  std::optional<std::uint64_t> flashGas;
};

/// The objects that calls reuse instead of making them per call. None of them changes after
/// construction (each evaluation brings its own gas estimator), so one context may serve any
/// number of threads at once.
class EvalContext {
 public:
  EvalContext();

  [[nodiscard]] const math::DecimalConverter& Converter() const noexcept { return *converter_; }
  [[nodiscard]] const math::PriceImpactCalculator& ImpactCalculator() const noexcept {
    return *impactCalculator_;
  }
  /// The arbitrage calculator for evaluations, which pass their own estimators, and records.
  [[nodiscard]] const math::ArbitrageCalculator& Arbitrage() const noexcept { return *arbitrage_; }

 private:
  std::shared_ptr<const math::DecimalConverter> converter_;
  std::shared_ptr<const math::PriceImpactCalculator> impactCalculator_;
  std::shared_ptr<const math::ArbitrageCalculator> arbitrage_;
};

enum class CallStatus {
  kOk,
  kArgumentError,  // unknown op, missing, unknown or mistyped argument
  kLibraryError,   // the library returned an error; `error` is its exact message
  kInternalError,  // out of memory or a fault of the tool itself
};

struct CallResult {
  CallStatus status = CallStatus::kOk;
  Json result;        // when kOk
  std::string error;  // otherwise
};

/// An op's name and the names of its arguments, in the order the library takes them.
struct OpInfo {
  std::string_view name;
  std::span<const std::string_view> args;
};

/// Every op, in table order.
[[nodiscard]] std::span<const OpInfo> Ops();

/// Runs `op` with `args`, which must be a JSON object of argument names. Unknown ops and
/// argument names are argument errors. Never throws.
[[nodiscard]] CallResult Call(std::string_view op, const Json& args, EvalContext& context);

// ------------------------------------------------ typed steps shared with the subcommands
//
// The subcommands call the library directly; where the tool adds a step of its own, the ops
// and the subcommands share it here. The readers take the JSON forms that files hold, and
// fail with the argument error that the op taking that argument gives ("argument
// path[0].fee: ..."). None throws except std::bad_alloc.

/// The hops of an aggregator path, read as the argument `path` of
/// "OneInchMath.CalculateAmountOutOneInch".
[[nodiscard]] Result<std::vector<math::PathElement>> ReadPathArgument(const Json& path);

/// The pools of an evaluation, read as the argument `path` of "CalculateArbitrageOpportunity".
[[nodiscard]] Result<std::vector<std::shared_ptr<const math::PoolData>>> ReadPoolsArgument(
    const Json& pools);

/// A token {address, symbol, decimals}, read as the argument `name`.
[[nodiscard]] Result<math::TokenInfo> ReadTokenArgument(std::string_view name, const Json& token);

/// The record of one evaluation of `path`, its gas questions answered by `figures`. Errors:
/// those of ArbitrageCalculator::CalculateArbitrageOpportunity, unchanged.
[[nodiscard]] Result<types::ArbitrageOpportunity> EvaluateOpportunity(
    EvalContext& context, const std::vector<std::shared_ptr<const math::PoolData>>& path,
    const math::UniversalDecimal& inputAmount, const math::TokenInfo& inputToken,
    const math::TokenInfo& outputToken, GasFigures figures);

/// The first of the four gates, in the order IsOpportunityProfitable applies them, that
/// `record` fails ("profit", "price impact", "risk" or "confidence"); nullopt when it passes
/// them all.
[[nodiscard]] std::optional<std::string_view> FailedGate(EvalContext& context,
                                                         const types::ArbitrageOpportunity& record);

/// The hops of a sized cycle as "Arbitrage.OptimizeCycle" returns them, one object a hop:
/// {pool, tokenIn, tokenOut, amountIn, amountOut, fee, feeToken, priceBefore, priceAfter}.
[[nodiscard]] Json EncodeHopTraces(std::span<const arbitrage::HopView> hops,
                                   const arbitrage::CycleResult& result);

}  // namespace arbmath::cli
