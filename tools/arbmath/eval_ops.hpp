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

#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/price_impact.hpp"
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

}  // namespace arbmath::cli
