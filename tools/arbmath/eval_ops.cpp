/*
 * Runs one named operation on JSON arguments and answers with JSON or a classed failure. Call
 * finds the op's row in a static table, refuses argument names the row does not list, wraps the
 * object in an Args reader and runs the row's handler, which decodes typed values, makes the
 * library call and encodes the answer. Bad arguments travel as a thrown ArgumentError and library
 * refusals as a Result, which is how Call gives them different statuses. The calculators shared
 * between calls sit in EvalContext. EvaluateOpportunity, FailedGate and the Read...Argument
 * functions offer the same steps to callers that do not go through Call.
 */
#include "tools/arbmath/eval_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/fixed_uint.hpp"
#include "internal/platform/uint256.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/pool_json.hpp"
#include "pkg/arbitrage/pool_quote.hpp"
#include "pkg/arbitrage/scan.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/sqrt_price_math.hpp"
#include "pkg/pools/stable_swap.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"
#include "pkg/security/safe_conversions.hpp"
#include "pkg/types/opportunity.hpp"

namespace arbmath::cli {

using math::UniversalDecimal;
using platform::Error;

namespace {

// Answers one evaluation's gas questions from the figures of its call.
class FigureGasEstimator final : public math::GasEstimator {
 public:
  // The pool pointers are copied, so the estimator shares ownership of the pools and can later
  // recognise each one by its pointer.
  FigureGasEstimator(math::PoolPath path, GasFigures figures)
      : path_(path.begin(), path.end()), figures_(std::move(figures)) {}

  // The route is ignored because one figure stands for the whole flash swap of this evaluation.
  Result<std::uint64_t> EstimateFlashSwapGas(math::PoolPath /*route*/) override {
    if (!figures_.flashGas) return Error("no flash-swap gas figure");
    return *figures_.flashGas;
  }

  // Turns a pool back into its position on the path to pick its figure. A pool that occurs twice
  // as the same pointer gets the figure of its first position.
  Result<std::uint64_t> EstimateSwapGas(
      const math::ExchangeType& /*exchange*/,
      const std::shared_ptr<const math::PoolData>& poolData) override {
    // Comparing shared_ptrs compares object identity, not pool addresses: an equal copy of a pool
    // would not be found.
    const auto pool = std::find(path_.begin(), path_.end(), poolData);
    const auto index = static_cast<std::size_t>(pool - path_.begin());
    // A single figure serves the whole path. For the third pool, index is 2: with one figure this
    // reads slot 0, with three figures slot 2.
    const std::size_t figure = figures_.swapGas.size() == 1 ? 0 : index;
    // The test against path_.end() is needed on its own, because with a single figure a pool that
    // is not on the path would still map to slot 0 and get an answer. The other two tests cover a
    // list that is too short and a figure given as null.
    if (pool == path_.end() || figure >= figures_.swapGas.size() || !figures_.swapGas[figure]) {
      return Error("no swap gas figure");
    }
    return *figures_.swapGas[figure];
  }

  // A missing price is an error and not a zero, which would read as free gas.
  Result<UniversalDecimal> GetCurrentGasPrice() override {
    if (!figures_.price) return Error("no gas price");
    return *figures_.price;
  }

 private:
  // In the order of the evaluated path; the positions index figures_.swapGas.
  std::vector<std::shared_ptr<const math::PoolData>> path_;
  // swapGas holds one figure for the whole path or one per pool. ReadGasFigures enforces that for
  // JSON input, and EstimateSwapGas checks the index again for figures that come in through
  // EvaluateOpportunity directly.
  GasFigures figures_;
};

}  // namespace

// The arbitrage calculator is built with nullptr because EvaluateOpportunity passes an estimator
// with each calculation. No gas figure is stored here, so one call's figures cannot leak into the
// next.
EvalContext::EvalContext()
    : converter_(math::NewDecimalConverter()),
      impactCalculator_(math::NewPriceImpactCalculator()),
      arbitrage_(math::NewArbitrageCalculator(nullptr)) {}

namespace {

// A missing, unknown or mistyped argument. Thrown by Args and caught in Call only: it
// keeps the handlers as plain as the library calls they make.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed, named access to the arguments of one call. `path` names nested objects in
// messages ("path[1].reserveIn"); `names` are the op's argument names in order, for
// handlers shared by ops whose arguments differ only in name.
class Args {
 public:
  // Without `names` the reader still serves lookups by name, as ReadAsArgument uses it, but Name
  // has nothing to index and RejectUnknown would refuse every key.
  Args(const Json& object, std::string path, std::span<const std::string_view> names = {})
      : object_(object), path_(std::move(path)), names_(names) {}

  // The index is not checked, so a handler that uses positions must be paired with a table row
  // that lists at least that many names.
  [[nodiscard]] std::string_view Name(std::size_t i) const { return names_[i]; }

  [[nodiscard]] BigInt Integer(std::string_view name) const {
    return Decoded(name, DecodeInteger(Required(name)));
  }

  /// Absent or null: nullopt; the library then sees an absent integer.
  [[nodiscard]] std::optional<BigInt> OptionalInteger(std::string_view name) const {
    // Uses Find and not Required, since Required throws on the null that is allowed here.
    const Json* value = Find(name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return Decoded(name, DecodeInteger(*value));
  }

  [[nodiscard]] double Double(std::string_view name) const {
    return Decoded(name, DecodeDouble(Required(name)));
  }

  // The limit handed to the decoder is the largest value of the target type, so the narrowing cast
  // cannot drop bits.
  [[nodiscard]] std::uint32_t Fee(std::string_view name) const {
    return static_cast<std::uint32_t>(
        Decoded(name, DecodeUnsigned(Required(name), std::numeric_limits<std::uint32_t>::max())));
  }

  // Bounded like Fee, but by 255, the largest 8-bit value.
  [[nodiscard]] std::uint8_t Decimals(std::string_view name) const {
    return static_cast<std::uint8_t>(
        Decoded(name, DecodeUnsigned(Required(name), std::numeric_limits<std::uint8_t>::max())));
  }

  [[nodiscard]] std::string Text(std::string_view name) const {
    return Decoded(name, DecodeText(Required(name)));
  }

  [[nodiscard]] UniversalDecimal Amount(std::string_view name) const {
    return Decoded(name, DecodeAmount(Required(name)));
  }

  [[nodiscard]] platform::WideFloat Wide(std::string_view name) const {
    return Decoded(name, DecodeWideFloat(Required(name)));
  }

  /// An integer that must fit the library's 256-bit unsigned type.
  [[nodiscard]] platform::Uint256 Uint256(std::string_view name) const {
    // Two failures are possible and both are reported under the same name: Integer throws when the
    // value is not an integer, and the outer Decoded throws when the integer does not fit 256
    // bits.
    return Decoded(name, platform::Uint256FromBigInt(Integer(name)));
  }

  /// A 64-bit unsigned integer as decimal text.
  [[nodiscard]] std::uint64_t Uint64(std::string_view name) const {
    return Decoded(name, DecodeUint64(Required(name)));
  }

  /// A required argument read by `decode`.
  template <class T>
  [[nodiscard]] T Get(std::string_view name, Result<T> (*decode)(const Json&)) const {
    // Taking the decoder as a function pointer lets T be deduced from it, so the decoders declared
    // in the header and those further down this file are used in the same way.
    return Decoded(name, decode(Required(name)));
  }

  /// Element `i` of a list argument read by `decode`.
  template <class T>
  [[nodiscard]] T GetAt(std::string_view name, std::size_t i,
                        Result<T> (*decode)(const Json&)) const {
    // The caller must have called ListSize first. That proves the value is an array and gives the
    // bound for i; indexing a const JSON array does not check the range. Errors name the element,
    // as in "balances[2]".
    return Decoded(fmt::format("{}[{}]", name, i), decode(Required(name)[i]));
  }

  /// Whether element `i` of a list argument is null.
  [[nodiscard]] bool IsNullAt(std::string_view name, std::size_t i) const {
    // Lets a caller handle a null element before GetAt hands it to a decoder. The same
    // precondition on i holds as for GetAt.
    return Required(name)[i].is_null();
  }

  /// Whether a required argument is null.
  [[nodiscard]] bool IsNull(std::string_view name) const {
    // Unlike Has, this treats a missing key as an error, so an op can demand that null be written
    // out instead of taking an omission for it.
    const Json* value = Find(name);
    if (value == nullptr) throw ArgumentError(fmt::format("missing argument {}{}", path_, name));
    return value->is_null();
  }

  /// Whether the argument is given and not null.
  [[nodiscard]] bool Has(std::string_view name) const {
    const Json* value = Find(name);
    return value != nullptr && !value->is_null();
  }

  /// A nested object whose keys must be among `keys`.
  [[nodiscard]] Args Object(std::string_view name, std::span<const std::string_view> keys) const {
    const Json& value = Required(name);
    if (!value.is_object()) Reject(name, "expected a JSON object");
    // The prefix grows with each level: "pool." and then "pool.ticks[2].", so a bad field deep
    // inside is reported as "pool.ticks[2].tick".
    Args nested(value, fmt::format("{}{}.", path_, name), keys);
    // Call checks the top-level names alone, so each nested object has to check its own keys here;
    // otherwise a misspelt optional key would silently count as absent.
    nested.RejectUnknown();
    return nested;
  }

  /// The length of a list argument, at most kMaxListElements.
  [[nodiscard]] std::size_t ListSize(std::string_view name) const {
    // Callers size their vectors from this result, so the limit is applied before memory is taken
    // for the elements.
    const Json& value = Required(name);
    if (!value.is_array()) Reject(name, "expected a list");
    if (value.size() > kMaxListElements) {
      Reject(name, fmt::format("list of more than {} elements", kMaxListElements));
    }
    return value.size();
  }

  /// Element `i` of a list argument, an object whose keys must be among `keys`.
  [[nodiscard]] Args Element(std::string_view name, std::size_t i,
                             std::span<const std::string_view> keys) const {
    // As with GetAt, i must be below the size that ListSize returned.
    const Json& value = Required(name)[i];
    const std::string elementName = fmt::format("{}[{}]", name, i);
    if (!value.is_object()) Reject(elementName, "expected a JSON object");
    Args element(value, fmt::format("{}{}.", path_, elementName), keys);
    element.RejectUnknown();
    return element;
  }

  /// Absent or null: nullopt.
  [[nodiscard]] std::optional<std::uint64_t> OptionalUint64(std::string_view name) const {
    // Has folds a missing key and a null into the same answer; Uint64 alone would throw on both.
    if (!Has(name)) return std::nullopt;
    return Uint64(name);
  }

  /// Fails on a key that is not one of the argument names.
  void RejectUnknown() const {
    for (const auto& item : object_.items()) {
      // A linear search is enough for the short name lists used here. The comparison is exact, so
      // a difference in case makes a key unknown.
      if (std::find(names_.begin(), names_.end(), item.key()) == names_.end()) {
        throw ArgumentError(fmt::format("unknown argument {}{}", path_, item.key()));
      }
    }
  }

  /// Reports a value that the op cannot take, naming the argument.
  [[noreturn]] void Reject(std::string_view name, std::string_view why) const {
    // Being noreturn, it lets callers such as Variant end without a return value, and lets
    // ReadCycle dereference an optional right after the check that rejects an empty one.
    throw ArgumentError(fmt::format("argument {}{}: {}", path_, name, why));
  }

 private:
  [[nodiscard]] const Json* Find(std::string_view name) const {
    // A std::string key, as comparing string_views of which one is a prefix of the other
    // converts a negative size difference implicitly inside libstdc++.
    const auto it = object_.find(std::string(name));
    // The pointer leads into object_ and is valid as long as that JSON value exists and is not
    // changed.
    return it == object_.end() ? nullptr : &*it;
  }

  // The common gate of the required readers. A missing key and a null get different messages, and
  // the decoders called through it do not see null.
  [[nodiscard]] const Json& Required(std::string_view name) const {
    const Json* value = Find(name);
    if (value == nullptr) throw ArgumentError(fmt::format("missing argument {}{}", path_, name));
    if (value->is_null()) {
      throw ArgumentError(fmt::format("argument {}{}: must not be null", path_, name));
    }
    return *value;
  }

  template <class T>
  [[nodiscard]] T Decoded(std::string_view name, Result<T> decoded) const {
    // Turns an error value into an ArgumentError and puts the full argument path in front of the
    // decoder's message. From here the failure unwinds straight to Call or ReadAsArgument.
    if (!decoded) {
      throw ArgumentError(fmt::format("argument {}{}: {}", path_, name, decoded.error().Message()));
    }
    // Moves the value out of the Result, which matters for big integers, pools and records that
    // would be costly to copy.
    return *std::move(decoded);
  }

  // Borrowed, not copied: the JSON object must outlive this reader. Nested readers refer to
  // children of the same document, so they depend on it too.
  const Json& object_;
  std::string path_;
  // Also borrowed. The spans point at static key arrays or at rows of the static op table, both of
  // which last until the program ends.
  std::span<const std::string_view> names_;
};

using Handler = Result<Json> (*)(const Args& args, EvalContext& context);

// One row of the op table. `args` has two jobs: it is the set of names Call accepts, and its order
// is what Args::Name(i) refers to in handlers shared by several ops. Reordering a row can
// therefore feed a value to the wrong library parameter without any error.
struct Op {
  std::string_view name;
  std::vector<std::string_view> args;
  Handler run;
};

// Hands a library error on as a value, which Call reports as a library error; throwing it would
// put it in another class.
Result<Json> AmountResult(const Result<UniversalDecimal>& amount) {
  if (!amount) return amount.error();
  return EncodeAmount(*amount);
}

// ------------------------------------------------------------ decimal amounts

Result<Json> NewUniversalDecimalOp(const Args& args, EvalContext& /*context*/) {
  // Reading into locals one by one fixes which bad argument is reported first. C++ leaves the
  // order in which the arguments of a function call are evaluated open.
  const auto value = args.OptionalInteger("value");
  const auto decimals = args.Decimals("decimals");
  const auto symbol = args.Text("symbol");
  // An absent value goes on as a null pointer, so it is the library and not this handler that
  // answers it.
  return AmountResult(math::NewUniversalDecimal(value ? &*value : nullptr, decimals, symbol));
}

Result<Json> FromStringOp(const Args& args, EvalContext& context) {
  const auto valueStr = args.Text("valueStr");
  const auto decimals = args.Decimals("decimals");
  const auto symbol = args.Text("symbol");
  return AmountResult(context.Converter().FromString(valueStr, decimals, symbol));
}

Result<Json> ToHumanReadableOp(const Args& args, EvalContext& context) {
  const auto ud = args.Amount("ud");
  // The text comes back without a Result, so this op fails on bad arguments and not on the
  // conversion itself.
  return Json(context.Converter().ToHumanReadable(ud));
}

Result<Json> StringOp(const Args& args, EvalContext& /*context*/) {
  const auto ud = args.Amount("ud");
  return Json(ud.String());
}

Result<Json> ConvertToOp(const Args& args, EvalContext& context) {
  const auto from = args.Amount("from");
  const auto toDecimals = args.Decimals("toDecimals");
  const auto toSymbol = args.Text("toSymbol");
  return AmountResult(context.Converter().ConvertTo(from, toDecimals, toSymbol));
}

Result<Json> MultiplyOp(const Args& args, EvalContext& context) {
  const auto a = args.Amount("a");
  const auto b = args.Amount("b");
  const auto resultDecimals = args.Decimals("resultDecimals");
  const auto resultSymbol = args.Text("resultSymbol");
  return AmountResult(context.Converter().Multiply(a, b, resultDecimals, resultSymbol));
}

Result<Json> AddOp(const Args& args, EvalContext& context) {
  const auto a = args.Amount("a");
  const auto b = args.Amount("b");
  return AmountResult(context.Converter().Add(a, b));
}

Result<Json> SubtractOp(const Args& args, EvalContext& context) {
  const auto a = args.Amount("a");
  const auto b = args.Amount("b");
  return AmountResult(context.Converter().Subtract(a, b));
}

// The sign -1, 0 or +1 as a JSON number: it is a comparison result, not an amount.
Result<Json> CompareOp(const Args& args, EvalContext& context) {
  const auto a = args.Amount("a");
  const auto b = args.Amount("b");
  const auto sign = context.Converter().Compare(a, b);
  // Compare can refuse a pair of amounts. That refusal is passed on and is not mapped to one of
  // the three signs.
  if (!sign) return sign.error();
  return Json(*sign);
}

Result<Json> CalculatePercentageOp(const Args& args, EvalContext& context) {
  const auto value = args.Amount("value");
  const auto total = args.Amount("total");
  return AmountResult(context.Converter().CalculatePercentage(value, total));
}

Result<Json> IsZeroOp(const Args& args, EvalContext& /*context*/) {
  return Json(args.Amount("ud").IsZero());
}

Result<Json> IsPositiveOp(const Args& args, EvalContext& /*context*/) {
  return Json(args.Amount("ud").IsPositive());
}

Result<Json> IsNegativeOp(const Args& args, EvalContext& /*context*/) {
  return Json(args.Amount("ud").IsNegative());
}

// ------------------------------------------------------------- pool calculators
//
// The calculators are types without state, so each call makes its own; the price impact
// calculator holds a bundle and lives in the context.

const BigInt* Present(const std::optional<BigInt>& x) {
  // The pointer is into the optional given, so the optional must live through the library call.
  // The handlers keep theirs in locals for that reason.
  return x ? &*x : nullptr;
}

Result<Json> IntegerResult(const Result<BigInt>& x) {
  if (!x) return x.error();
  return EncodeInteger(*x);
}

Result<Json> DoubleResult(const Result<double>& x) {
  if (!x) return x.error();
  return EncodeDouble(*x);
}

Result<Json> MovementResult(const Result<math::PriceMovement>& movement) {
  if (!movement) return movement.error();
  // The flag is a plain JSON boolean, while the impact goes through EncodeDouble so that it has
  // the same form as the other floating-point answers.
  return Json{{"movesPrice", movement->movesPrice}, {"impact", EncodeDouble(movement->impact)}};
}

// These aliases describe the library's method shapes. As the method is a template argument of the
// handlers below, each instantiation is an ordinary function that fits the Handler pointer in the
// table.
template <class Calculator>
using AmountOutFn = Result<BigInt> (Calculator::*)(const BigInt&, const BigInt&, const BigInt&,
                                                   std::uint32_t) const;
// The pointer parameters are what lets a null stand for an absent integer; ImpactRefFn below has
// references and so no such form.
template <class Calculator>
using ImpactFn = Result<double> (Calculator::*)(const BigInt*, const BigInt*, const BigInt*) const;
template <class Calculator>
using ImpactRefFn = Result<double> (Calculator::*)(const BigInt&, const BigInt&,
                                                   const BigInt&) const;

// An output amount from an input, two pool integers and a fee, read by the op's argument
// names in order (the names differ between families: reserveIn or balance0, fee or baseFee).
template <class Calculator, AmountOutFn<Calculator> Method>
Result<Json> AmountOutOp(const Args& args, EvalContext& /*context*/) {
  // Values are picked by position in the table row. For UniswapV3Math.CalculateAmountOut, names 1
  // and 2 are sqrtPriceX96 and liquidity; for CurveMath they are balance0 and balance1. The row
  // must keep the order of the method's parameters.
  const auto amountIn = args.Integer(args.Name(0));
  const auto first = args.Integer(args.Name(1));
  const auto second = args.Integer(args.Name(2));
  const auto fee = args.Fee(args.Name(3));
  return IntegerResult((Calculator{}.*Method)(amountIn, first, second, fee));
}

// A price impact whose integers may be absent: the library answers an absent one itself.
template <class Calculator, ImpactFn<Calculator> Method>
Result<Json> PriceImpactOp(const Args& args, EvalContext& /*context*/) {
  // A missing key and a null both become nullopt here and a null pointer below, so neither is an
  // argument error.
  const auto amountIn = args.OptionalInteger(args.Name(0));
  const auto first = args.OptionalInteger(args.Name(1));
  const auto second = args.OptionalInteger(args.Name(2));
  return DoubleResult((Calculator{}.*Method)(Present(amountIn), Present(first), Present(second)));
}

// A price impact whose integers are all required.
template <class Calculator, ImpactRefFn<Calculator> Method>
Result<Json> RequiredPriceImpactOp(const Args& args, EvalContext& /*context*/) {
  // The method takes references, which cannot express an absent integer, so a missing one has to
  // be stopped here as an argument error.
  const auto amountIn = args.Integer(args.Name(0));
  const auto first = args.Integer(args.Name(1));
  const auto second = args.Integer(args.Name(2));
  return DoubleResult((Calculator{}.*Method)(amountIn, first, second));
}

Result<Json> CalculateSlippageOp(const Args& args, EvalContext& /*context*/) {
  const auto expectedOut = args.Integer("expectedOut");
  const auto actualOut = args.Integer("actualOut");
  return DoubleResult(math::UniswapV2Math{}.CalculateSlippage(expectedOut, actualOut));
}

// An aggregator path: a list of hops {protocol, reserveIn, reserveOut, sqrtPriceX96,
// liquidity, fee}. A hop's integers may be absent (the library says which one a hop lacks);
// an absent fee is 0, the hop's default.
std::vector<math::PathElement> ReadPath(const Args& args, std::string_view name) {
  static constexpr std::string_view kHopKeys[] = {"protocol",     "reserveIn", "reserveOut",
                                                  "sqrtPriceX96", "liquidity", "fee"};
  // ListSize caps the length before the vector is allocated. An empty list gives an empty path,
  // which is left to the library to judge.
  std::vector<math::PathElement> path(args.ListSize(name));
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Each hop gets its own reader, so its keys are checked and errors read like
    // "path[1].liquidity".
    const Args hop = args.Element(name, i, kHopKeys);
    path[i].Protocol = hop.Text("protocol");
    path[i].ReserveIn = hop.OptionalInteger("reserveIn");
    path[i].ReserveOut = hop.OptionalInteger("reserveOut");
    path[i].SqrtPriceX96 = hop.OptionalInteger("sqrtPriceX96");
    path[i].Liquidity = hop.OptionalInteger("liquidity");
    // Has is tested first because Fee would throw on a missing or null value.
    path[i].Fee = hop.Has("fee") ? hop.Fee("fee") : 0;
  }
  return path;
}

Result<Json> CalculateAmountOutOneInchOp(const Args& args, EvalContext& /*context*/) {
  const auto amountIn = args.Integer("amountIn");
  const auto path = ReadPath(args, "path");
  return IntegerResult(math::OneInchMath{}.CalculateAmountOutOneInch(amountIn, path));
}

Result<Json> WillSwapMovePriceOp(const Args& args, EvalContext& /*context*/) {
  const auto amountIn = args.Integer("amountIn");
  const auto reserveIn = args.Integer("reserveIn");
  const auto reserveOut = args.Integer("reserveOut");
  // The threshold is required: there is no default movement limit in this op.
  const auto threshold = args.Double("threshold");
  return MovementResult(math::WillSwapMovePrice(amountIn, reserveIn, reserveOut, threshold));
}

Result<Json> WillLiquidityMovePriceOp(const Args& args, EvalContext& /*context*/) {
  const auto amount0 = args.Integer("amount0");
  const auto amount1 = args.Integer("amount1");
  const auto reserve0 = args.Integer("reserve0");
  const auto reserve1 = args.Integer("reserve1");
  const auto threshold = args.Double("threshold");
  return MovementResult(
      math::WillLiquidityMovePrice(amount0, amount1, reserve0, reserve1, threshold));
}

Result<Json> CalculatePriceImpactOp(const Args& args, EvalContext& context) {
  const auto protocol = args.Text("protocol");
  const auto amountIn = args.OptionalInteger("amountIn");
  const auto reserveIn = args.OptionalInteger("reserveIn");
  const auto reserveOut = args.OptionalInteger("reserveOut");
  const auto sqrtPriceX96 = args.OptionalInteger("sqrtPriceX96");
  const auto liquidity = args.OptionalInteger("liquidity");
  // The protocol name is passed on unchecked and absent integers go as null pointers, so the
  // calculator decides which inputs it needs for which protocol and words the error itself.
  return DoubleResult(context.ImpactCalculator().CalculatePriceImpact(
      protocol, Present(amountIn), Present(reserveIn), Present(reserveOut), Present(sqrtPriceX96),
      Present(liquidity)));
}

Result<Json> CalculatePriceMovementThresholdOp(const Args& args, EvalContext& context) {
  const auto protocol = args.Text("protocol");
  const auto amountIn = args.OptionalInteger("amountIn");
  const auto reserveIn = args.OptionalInteger("reserveIn");
  const auto reserveOut = args.OptionalInteger("reserveOut");
  const auto sqrtPriceX96 = args.OptionalInteger("sqrtPriceX96");
  const auto liquidity = args.OptionalInteger("liquidity");
  // Unlike the integers above, the threshold has no absent form; leaving it out is an argument
  // error.
  const auto threshold = args.Double("threshold");
  return MovementResult(context.ImpactCalculator().CalculatePriceMovementThreshold(
      protocol, Present(amountIn), Present(reserveIn), Present(reserveOut), Present(sqrtPriceX96),
      Present(liquidity), threshold));
}

// ------------------------------------------------------------ arbitrage

Result<Json> SafeUint64ToInt64Op(const Args& args, EvalContext& /*context*/) {
  const auto value = args.Uint64("value");
  // The argument is read over the full unsigned range on purpose. 9223372036854775808 is a good
  // uint64 but one more than int64 can hold, so it has to reach the library's conversion and not
  // be stopped while decoding.
  const auto converted = security::SafeUint64ToInt64(value);
  if (!converted) return converted.error();
  return EncodeInt64(*converted);
}

// A token {address, symbol, decimals}.
math::TokenInfo ReadToken(const Args& args, std::string_view name) {
  static constexpr std::string_view kKeys[] = {"address", "symbol", "decimals"};
  // The reader carries the prefix of its parent, so a bad field of a pool's token is named like
  // "path[0].token1.decimals".
  const Args token = args.Object(name, kKeys);
  math::TokenInfo info;
  info.Address = token.Text("address");
  info.Symbol = token.Text("symbol");
  info.Decimals = token.Decimals("decimals");
  return info;
}

// The pools of a path, each {address, exchangeType, token0, token1}: what an evaluation
// reads of a pool.
std::vector<std::shared_ptr<const math::PoolData>> ReadPools(const Args& args,
                                                             std::string_view name) {
  static constexpr std::string_view kKeys[] = {"address", "exchangeType", "token0", "token1"};
  std::vector<std::shared_ptr<const math::PoolData>> pools(args.ListSize(name));
  for (std::size_t i = 0; i < pools.size(); ++i) {
    const Args entry = args.Element(name, i, kKeys);
    // Each entry becomes an object of its own, even when two entries have the same address.
    // FigureGasEstimator matches by pointer, so the two keep separate positions and can have
    // separate gas figures.
    auto pool = std::make_shared<math::PoolData>();
    pool->Address = entry.Text("address");
    pool->ExchangeType = entry.Text("exchangeType");
    pool->Token0 = ReadToken(entry, "token0");
    pool->Token1 = ReadToken(entry, "token1");
    // Filled while still mutable and then stored as a pointer to const, so the pool can no longer
    // be changed through the path.
    pools[i] = std::move(pool);
  }
  return pools;
}

// The estimator {price, swapGas: [TEXT...], flashGas}; a null or absent figure is one the
// estimator cannot tell.
GasFigures ReadGasFigures(const Args& args, std::string_view name, std::size_t poolCount) {
  static constexpr std::string_view kKeys[] = {"price", "swapGas", "flashGas"};
  const Args estimator = args.Object(name, kKeys);
  GasFigures figures;
  // A price left out stays nullopt and later makes GetCurrentGasPrice return an error.
  if (estimator.Has("price")) figures.price = estimator.Amount("price");
  // The swapGas list itself is required, though its elements may be null; price and flashGas may
  // be left out altogether.
  const std::size_t count = estimator.ListSize("swapGas");
  // For a path of three pools, lists of one and three figures pass and a list of two is rejected,
  // because two figures could not be assigned to pools.
  if (count != 1 && count != poolCount) {
    estimator.Reject("swapGas", fmt::format("expected one figure for every pool or one per "
                                            "pool ({}), got {}",
                                            poolCount, count));
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A null keeps its slot as nullopt. Skipping it would shift the later figures onto the wrong
    // pools.
    figures.swapGas.push_back(estimator.IsNullAt("swapGas", i)
                                  ? std::nullopt
                                  : std::optional(estimator.GetAt("swapGas", i, DecodeUint64)));
  }
  figures.flashGas = estimator.OptionalUint64("flashGas");
  return figures;
}

Result<Json> CalculateArbitrageOpportunityOp(const Args& args, EvalContext& context) {
  // Read before the estimator, whose swapGas list is checked against the number of pools.
  const auto path = ReadPools(args, "path");
  const auto inputAmount = args.Amount("inputAmount");
  const auto inputToken = ReadToken(args, "inputToken");
  const auto outputToken = ReadToken(args, "outputToken");
  auto figures = ReadGasFigures(args, "estimator", path.size());
  // Goes through the same function that typed callers use, so the op and those callers evaluate in
  // one way.
  const auto record =
      EvaluateOpportunity(context, path, inputAmount, inputToken, outputToken, std::move(figures));
  if (!record) return record.error();
  return EncodeOpportunity(*record);
}

// A null record is an absent one, which the gate rejects.
Result<Json> IsOpportunityProfitableOp(const Args& args, EvalContext& context) {
  // The record must be written out as null to ask about an absent one; leaving the key out is an
  // argument error, thrown by IsNull.
  if (args.IsNull("record")) return Json(context.Arbitrage().IsOpportunityProfitable(nullptr));
  const auto record = args.Get("record", DecodeOpportunity);
  return Json(context.Arbitrage().IsOpportunityProfitable(&record));
}

// The four gates of IsOpportunityProfitable, one op each, so that a caller can tell which
// one a record fails.
template <bool (math::ArbitrageCalculator::*Gate)(const types::ArbitrageOpportunity&) const>
Result<Json> GateOp(const Args& args, EvalContext& context) {
  // Uses Get, so a null record is an argument error here, unlike in IsOpportunityProfitable: a
  // gate takes a reference and has no absent form.
  const auto record = args.Get("record", DecodeOpportunity);
  return Json((context.Arbitrage().*Gate)(record));
}

// Kept apart from GateOp because a static member function has a plain function pointer type, which
// does not match a pointer to member.
template <bool (*Gate)(const types::ArbitrageOpportunity&)>
Result<Json> StaticGateOp(const Args& args, EvalContext& /*context*/) {
  const auto record = args.Get("record", DecodeOpportunity);
  return Json(Gate(record));
}

// The records in ranked order; a null record stays an absent one.
Result<Json> SortOpportunitiesByProfitabilityOp(const Args& args, EvalContext& context) {
  // Starts with all pointers null, so the loop has to fill in just the records that are present.
  std::vector<std::shared_ptr<types::ArbitrageOpportunity>> records(args.ListSize("opportunities"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!args.IsNullAt("opportunities", i)) {
      records[i] = std::make_shared<types::ArbitrageOpportunity>(
          args.GetAt("opportunities", i, DecodeOpportunity));
    }
  }
  // Sorts the vector in place; the list returned is built from it afterwards.
  context.Arbitrage().SortOpportunitiesByProfitability(records);
  Json ranked = Json::array();
  for (const auto& record : records) {
    // An empty pointer is written as JSON null, which keeps an absent record visible in the
    // ranking.
    ranked.push_back(record ? EncodeOpportunity(*record) : Json());
  }
  return ranked;
}

// `read` applied to `value` as the argument `name` of an op: an argument error becomes the
// error value, with the message the op would give.
template <class Read>
auto ReadAsArgument(std::string_view name, const Json& value, Read read)
    -> Result<decltype(read(std::declval<const Args&>(), name))> {
  // Catches ArgumentError alone. Other exceptions, such as a failed allocation, go on to the
  // caller.
  try {
    // The value is wrapped in an object with one key because the readers look arguments up by
    // name. The object is a local that the reader merely borrows, so `read` must return data that
    // owns its contents, as the three readers used here do.
    Json object = Json::object();
    object[std::string(name)] = value;
    return read(Args(object, ""), name);
  } catch (const ArgumentError& e) {
    return Error(e.what());
  }
}

}  // namespace

Result<std::vector<math::PathElement>> ReadPathArgument(const Json& path) {
  return ReadAsArgument("path", path, ReadPath);
}

// The argument is called "path" although it holds pools, to match the argument name of
// CalculateArbitrageOpportunity in error messages.
Result<std::vector<std::shared_ptr<const math::PoolData>>> ReadPoolsArgument(const Json& pools) {
  return ReadAsArgument("path", pools, ReadPools);
}

// The name is a parameter because a token can be the inputToken or the outputToken, and the
// message should say which.
Result<math::TokenInfo> ReadTokenArgument(std::string_view name, const Json& token) {
  return ReadAsArgument(name, token, ReadToken);
}

// `path` and `figures.swapGas` must be in the same order, since gas is looked up by position on
// the path. No length check is made here: a pool without a figure makes the estimator return an
// error when it is asked.
Result<types::ArbitrageOpportunity> EvaluateOpportunity(
    EvalContext& context, const std::vector<std::shared_ptr<const math::PoolData>>& path,
    const UniversalDecimal& inputAmount, const math::TokenInfo& inputToken,
    const math::TokenInfo& outputToken, GasFigures figures) {
  // An estimator of the call's own: the context stays shared and unchanged.
  FigureGasEstimator estimator(path, std::move(figures));
  // The estimator lives on this stack frame, so it is valid until the calculation returns and no
  // longer.
  return context.Arbitrage().CalculateArbitrageOpportunity(path, inputAmount, inputToken,
                                                           outputToken, estimator);
}

// Names the first gate a record fails, in the order below, so a record that fails both "price
// impact" and "risk" is reported as "price impact". Nullopt means that all four pass. The names
// are string literals, so the returned view stays valid.
std::optional<std::string_view> FailedGate(EvalContext& context,
                                           const types::ArbitrageOpportunity& record) {
  const math::ArbitrageCalculator& calculator = context.Arbitrage();
  if (!calculator.checkProfitThreshold(record)) return "profit";
  if (!calculator.checkPriceImpactThreshold(record)) return "price impact";
  // This gate and the next are static, hence the class name and not the calculator instance.
  if (!math::ArbitrageCalculator::checkRiskLevel(record)) return "risk";
  if (!math::ArbitrageCalculator::checkConfidenceThreshold(record)) return "confidence";
  return std::nullopt;
}

namespace {

// ------------------------------------------------------------ Q96 conversions

Result<Json> SqrtPriceX96ToPriceCachedOp(const Args& args, EvalContext& /*context*/) {
  // The cached form takes an unbounded integer and returns its price without a Result, so no
  // library error can come from here.
  return EncodeWideFloat(math::SqrtPriceX96ToPriceCached(args.Integer("sqrtPriceX96")));
}

Result<Json> PriceToSqrtPriceX96CachedOp(const Args& args, EvalContext& /*context*/) {
  return EncodeInteger(math::PriceToSqrtPriceX96Cached(args.Wide("price")));
}

Result<Json> SqrtPriceX96ToPriceOptimizedOp(const Args& args, EvalContext& /*context*/) {
  // The optimized form works on the fixed-width type, so an integer that does not fit it is
  // refused as an argument error, where the cached form above would take it.
  return EncodeWideFloat(math::SqrtPriceX96ToPriceOptimized(args.Uint256("sqrtPriceX96")));
}

Result<Json> PriceToSqrtPriceX96OptimizedOp(const Args& args, EvalContext& /*context*/) {
  // The Checked variant returns a Result, so a price it cannot convert is reported as a library
  // error.
  const auto sqrtPriceX96 = math::PriceToSqrtPriceX96OptimizedChecked(args.Wide("price"));
  if (!sqrtPriceX96) return sqrtPriceX96.error();
  return EncodeInteger(platform::ToBigInt(*sqrtPriceX96));
}

// The table row lists no names, so a call to one of these three ops must pass an empty object.
Result<Json> GetCachedQ96Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ96());
}

Result<Json> GetCachedQ192Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ192());
}

Result<Json> GetCachedQ384Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ384());
}

// ------------------------------------------------------------ exact pool models
//
// Exact models of the pool contracts. Every 256-bit quantity is decimal text; ticks, the tick
// spacing, fees and coin indices are JSON integers.

Result<platform::U256> DecodeU256(const Json& value) {
  // First the form is checked, then the range. Args::Get reports both failures as argument errors
  // under the argument's name.
  const Result<BigInt> integer = DecodeInteger(value);
  if (!integer) return integer.error();
  return platform::U256FromBigInt(*integer);
}

Result<std::uint64_t> DecodeCoinIndex(const Json& value) {
  // The bound merely keeps the index within 32 bits. The number of coins is not known while
  // decoding, so an index beyond them goes on to the pool model.
  return DecodeUnsigned(value, std::numeric_limits<std::uint32_t>::max());
}

// Written as text because a JSON number above 2^53 loses digits in readers that hold numbers as
// doubles.
Json EncodeU256(const platform::U256& x) {
  return Json(platform::ToDecimalString(x));
}

// The signed counterpart of DecodeU256, used where a negative value has a meaning, such as
// liquidityNet.
Result<pools::Int256> DecodeInt256(const Json& value) {
  auto integer = DecodeInteger(value);
  if (!integer) return integer.error();
  return pools::Int256FromBigInt(*integer);
}

Result<std::int32_t> DecodeInt32(const Json& value) {
  // A number with a fraction part or exponent is stored as floating point, so 1.0 is refused as
  // well as 1.5.
  if (!value.is_number_integer()) return Error("expected a JSON integer");
  // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so each
  // kind needs one bound. 2147483648 fails the first comparison and -2147483649 the second.
  // Reading a large unsigned value as int64 first could wrap it to a negative number.
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > 2147483647U
                                 : value.get<std::int64_t>() < -2147483648LL) {
    return Error("expected a JSON integer from -2147483648 to 2147483647");
  }
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

Json Int256Text(const pools::Int256& x) {
  return pools::ToDecimalString(x);
}

Result<Json> U256Result(const Result<platform::U256>& x) {
  if (!x) return x.error();
  return EncodeU256(*x);
}

// Shared by the two directions. The first argument is read by position because it is amountIn in
// one op and amountOut in the other, and an error should use the name the caller wrote.
Result<Json> ConstantProductAmountOp(const Args& args, EvalContext& /*context*/, bool exactInput) {
  const auto amount = args.Get(args.Name(0), DecodeU256);
  const auto reserveIn = args.Get("reserveIn", DecodeU256);
  const auto reserveOut = args.Get("reserveOut", DecodeU256);
  const auto feeBps = args.Fee("feeBps");
  return U256Result(
      exactInput ? pools::constant_product::GetAmountOut(amount, reserveIn, reserveOut, feeBps)
                 : pools::constant_product::GetAmountIn(amount, reserveIn, reserveOut, feeBps));
}

// A Handler takes two parameters, so this wrapper and the next exist to fix the direction flag.
Result<Json> ConstantProductGetAmountOutOp(const Args& args, EvalContext& context) {
  return ConstantProductAmountOp(args, context, true);
}

Result<Json> ConstantProductGetAmountInOp(const Args& args, EvalContext& context) {
  return ConstantProductAmountOp(args, context, false);
}

Result<Json> ConstantProductGetMarginalPriceOp(const Args& args, EvalContext& /*context*/) {
  const auto price = pools::constant_product::GetMarginalPrice(
      args.Get("reserveIn", DecodeU256), args.Get("reserveOut", DecodeU256), args.Fee("feeBps"));
  if (!price) return price.error();
  // The price is given as a fraction of two integers, which avoids the rounding that a single
  // decimal number would bring.
  return Json{{"numerator", platform::ToDecimalString(price->numerator)},
              {"denominator", platform::ToDecimalString(price->denominator)}};
}

Result<Json> ConstantProductGetMaxAmountInOp(const Args& args, EvalContext& /*context*/) {
  return U256Result(pools::constant_product::GetMaxAmountIn(
      args.Get("reserveIn", DecodeU256), args.Get("reserveOut", DecodeU256), args.Fee("feeBps")));
}

// Maps the text to the enum by exact match. Reject does not return, so the function needs no value
// after it.
pools::StableSwapVariant Variant(const Args& args) {
  const std::string name = args.Text("variant");
  if (name == "precise") return pools::StableSwapVariant::kPrecise;
  if (name == "legacy") return pools::StableSwapVariant::kLegacy;
  args.Reject("variant", R"(expected "precise" or "legacy")");
}

std::vector<platform::U256> U256List(const Args& args, std::string_view name) {
  std::vector<platform::U256> list(args.ListSize(name));
  // GetAt is safe to index here since k stays below the size that ListSize checked.
  for (std::size_t k = 0; k < list.size(); ++k) list[k] = args.GetAt(name, k, DecodeU256);
  return list;
}

// The arguments of a stable-swap state; the fee is 0 where the op has none.
Result<pools::StableSwapPool> StableSwapState(const Args& args, bool hasFee) {
  // `args` may be the op's own arguments, as for GetD, or the nested pool object, as for the other
  // ops. The lookups are the same and just the prefix in error messages differs.
  const auto balances = U256List(args, "balances");
  const auto rates = U256List(args, "rates");
  const auto amp = args.Get("amp", DecodeU256);
  // GetD's row has no "fee", so reading it there would fail as missing. The zero fills the
  // parameter that Make requires.
  const auto fee = hasFee ? args.Get("fee", DecodeU256) : platform::U256{};
  // Values that decode well but are refused by Make come back as an error in the Result, so they
  // count as library errors and not as argument errors.
  return pools::StableSwapPool::Make(balances, rates, amp, fee, Variant(args));
}

// At namespace scope because the reader made from it keeps a span of the keys and not a copy.
constexpr std::string_view kStableSwapPoolKeys[] = {"balances", "rates", "amp", "fee", "variant"};

Result<pools::StableSwapPool> StableSwapPoolArg(const Args& args) {
  return StableSwapState(args.Object("pool", kStableSwapPoolKeys), true);
}

std::size_t CoinIndex(const Args& args, std::string_view name) {
  return static_cast<std::size_t>(args.Get(name, DecodeCoinIndex));
}

Result<Json> StableSwapGetDOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = StableSwapState(args, false);
  if (!pool) return pool.error();
  return U256Result(pool->GetD());
}

Result<Json> StableSwapGetDyOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = StableSwapPoolArg(args);
  const auto i = CoinIndex(args, "i");
  const auto j = CoinIndex(args, "j");
  const auto dx = args.Get("dx", DecodeU256);
  // Checked after the other arguments are read, so a malformed dx or index is reported as an
  // argument error even when the library also refuses the pool. The GetDx, GetMarginalPrice and
  // GetMaxAmountIn handlers keep the same order.
  if (!pool) return pool.error();
  return U256Result(pool->GetDy(i, j, dx));
}

Result<Json> StableSwapGetDxOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = StableSwapPoolArg(args);
  const auto i = CoinIndex(args, "i");
  const auto j = CoinIndex(args, "j");
  const auto dy = args.Get("dy", DecodeU256);
  if (!pool) return pool.error();
  return U256Result(pool->GetDx(i, j, dy));
}

Result<Json> StableSwapGetMarginalPriceOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = StableSwapPoolArg(args);
  const auto i = CoinIndex(args, "i");
  const auto j = CoinIndex(args, "j");
  if (!pool) return pool.error();
  const auto price = pool->GetMarginalPrice(i, j);
  if (!price) return price.error();
  return Json{{"numerator", platform::ToString(price->numerator)},
              {"denominator", platform::ToString(price->denominator)}};
}

Result<Json> StableSwapGetMaxAmountInOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = StableSwapPoolArg(args);
  const auto i = CoinIndex(args, "i");
  const auto j = CoinIndex(args, "j");
  if (!pool) return pool.error();
  return U256Result(pool->GetMaxAmountIn(i, j));
}

// {sqrtPriceX96, tick, liquidity, fee, tickSpacing, ticks: [{tick, liquidityNet}]}.
Result<pools::ConcentratedPool> ReadConcentratedPool(const Args& args, std::string_view name) {
  static constexpr std::string_view kKeys[] = {"sqrtPriceX96", "tick",        "liquidity",
                                               "fee",          "tickSpacing", "ticks"};
  static constexpr std::string_view kTickKeys[] = {"tick", "liquidityNet"};
  const Args pool = args.Object(name, kKeys);
  std::vector<pools::TickLiquidity> ticks;
  // The size is taken once in the initialiser, so the list is not validated again on each turn.
  for (std::size_t i = 0, n = pool.ListSize("ticks"); i < n; ++i) {
    const Args tick = pool.Element("ticks", i, kTickKeys);
    // Ticks are passed on in the order given, without sorting or merging here; judging the list is
    // left to Make.
    ticks.push_back({tick.Get("tick", DecodeInt32), tick.Get("liquidityNet", DecodeInt256)});
  }
  return pools::ConcentratedPool::Make(pool.Get("sqrtPriceX96", DecodeU256),
                                       pool.Get("tick", DecodeInt32),
                                       pool.Get("liquidity", DecodeU256), pool.Fee("fee"),
                                       pool.Get("tickSpacing", DecodeInt32), std::move(ticks));
}

// A null limit is the extreme one in the swap's direction.
platform::U256 ReadPriceLimit(const Args& args, std::string_view name, bool zeroForOne) {
  // The key must be present, and null asks for the widest limit. IsNull throws when the key is
  // missing, so a forgotten limit does not quietly become an unlimited swap.
  if (args.IsNull(name)) return pools::ExtremeSqrtPriceLimit(zeroForOne);
  return args.Get(name, DecodeU256);
}

Result<Json> GetSqrtRatioAtTickOp(const Args& args, EvalContext& /*context*/) {
  return U256Result(pools::GetSqrtRatioAtTick(args.Get("tick", DecodeInt32)));
}

Result<Json> GetTickAtSqrtRatioOp(const Args& args, EvalContext& /*context*/) {
  const auto tick = pools::GetTickAtSqrtRatio(args.Get("sqrtPriceX96", DecodeU256));
  if (!tick) return tick.error();
  return Json(*tick);
}

// GetNextSqrtPriceFromInput and ...FromOutput: (price, liquidity, amount, zeroForOne).
template <Result<platform::U256> (*Next)(const platform::U256&, const platform::U256&,
                                         const platform::U256&, bool)>
Result<Json> NextSqrtPriceOp(const Args& args, EvalContext& /*context*/) {
  // Positions are used because the third argument is amountIn in one op and amountOut in the
  // other. The rest of the row is the same, so both rows must keep the order price, liquidity,
  // amount, direction.
  return U256Result(Next(args.Get(args.Name(0), DecodeU256), args.Get(args.Name(1), DecodeU256),
                         args.Get(args.Name(2), DecodeU256), args.Get(args.Name(3), DecodeBool)));
}

// GetAmount0Delta and GetAmount1Delta: (priceA, priceB, liquidity, roundUp).
template <Result<platform::U256> (*Delta)(const platform::U256&, const platform::U256&,
                                          const platform::U256&, bool)>
Result<Json> AmountDeltaOp(const Args& args, EvalContext& /*context*/) {
  // Fixed names are enough here, as the two delta ops have identical argument lists.
  return U256Result(Delta(args.Get("sqrtRatioAX96", DecodeU256),
                          args.Get("sqrtRatioBX96", DecodeU256), args.Get("liquidity", DecodeU256),
                          args.Get("roundUp", DecodeBool)));
}

Result<Json> ComputeSwapStepOp(const Args& args, EvalContext& /*context*/) {
  // amountRemaining is the one signed value of a step, so it is read with DecodeInt256 while the
  // price, liquidity and fee arguments are unsigned.
  const auto step = pools::ComputeSwapStep(
      args.Get("sqrtPriceCurrentX96", DecodeU256), args.Get("sqrtPriceTargetX96", DecodeU256),
      args.Get("liquidity", DecodeU256), args.Get("amountRemaining", DecodeInt256),
      args.Fee("feePips"));
  if (!step) return step.error();
  return Json{{"sqrtPriceNextX96", EncodeU256(step->sqrtPriceNextX96)},
              {"amountIn", EncodeU256(step->amountIn)},
              {"amountOut", EncodeU256(step->amountOut)},
              {"feeAmount", EncodeU256(step->feeAmount)}};
}

Result<Json> ConcentratedSwapOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = ReadConcentratedPool(args, "pool");
  // Returned before the other arguments are read, so here a pool the library refuses takes
  // precedence over a bad amount, the reverse of the stable-swap handlers.
  if (!pool) return pool.error();
  // Read ahead of the call because a null price limit is resolved by direction.
  const bool zeroForOne = args.Get("zeroForOne", DecodeBool);
  const auto swap = pools::Swap(*pool, zeroForOne, args.Get("amountSpecified", DecodeInt256),
                                ReadPriceLimit(args, "sqrtPriceLimitX96", zeroForOne));
  if (!swap) return swap.error();
  // The two amounts are signed and so use Int256Text. The price, tick and liquidity are those of
  // `after`, the state the swap leads to; the pool that was read in is const and keeps its state.
  return Json{{"amount0", Int256Text(swap->amount0)},
              {"amount1", Int256Text(swap->amount1)},
              {"sqrtPriceX96", EncodeU256(swap->after.SqrtPriceX96())},
              {"tick", swap->after.Tick()},
              {"liquidity", EncodeU256(swap->after.Liquidity())},
              {"ticksCrossed", swap->ticksCrossed}};
}

Result<Json> ConcentratedMarginalPriceOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = ReadConcentratedPool(args, "pool");
  if (!pool) return pool.error();
  // No Result is involved: once the pool has been built, its marginal price cannot be refused.
  const pools::Fraction price = pools::MarginalPrice(*pool);
  return Json{{"numerator", EncodeInteger(price.numerator)},
              {"denominator", EncodeInteger(price.denominator)}};
}

Result<Json> ConcentratedMaxInputOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = ReadConcentratedPool(args, "pool");
  if (!pool) return pool.error();
  const bool zeroForOne = args.Get("zeroForOne", DecodeBool);
  // The direction decides both the side that is filled and the meaning of a null limit, so it is
  // passed to both calls.
  const auto quote =
      pools::MaxInput(*pool, zeroForOne, ReadPriceLimit(args, "sqrtPriceLimitX96", zeroForOne));
  if (!quote) return quote.error();
  return Json{{"amountIn", EncodeU256(quote->amountIn)},
              {"amountOut", EncodeU256(quote->amountOut)}};
}

// ------------------------------------------------------------ arbitrage cycles

}  // namespace

Json EncodeHopTraces(std::span<const arbitrage::HopView> hops,
                     const arbitrage::CycleResult& result) {
  Json list = Json::array();
  // Pairs hop k with trace k and stops at the shorter list, so a result without traces gives an
  // empty list and no read past the end.
  for (std::size_t k = 0; k < hops.size() && k < result.hops.size(); ++k) {
    const arbitrage::HopView& hop = hops[k];
    // trace.feeToken is relative to the hop and not an index into the pool's tokens: 0 means the
    // token going in, another value the token coming out.
    const arbitrage::HopTrace& trace = result.hops[k];
    // hop.in and hop.out are positions in the pool's own token list, so they have a meaning just
    // together with hop.pool.
    const types::Address& tokenIn = hop.pool->tokens[hop.in];
    const types::Address& tokenOut = hop.pool->tokens[hop.out];
    list.push_back(Json{{"pool", hop.pool->address.Hex()},
                        {"tokenIn", tokenIn.Hex()},
                        {"tokenOut", tokenOut.Hex()},
                        {"amountIn", EncodeU256(trace.amountIn)},
                        {"amountOut", EncodeU256(trace.amountOut)},
                        {"fee", EncodeU256(trace.fee)},
                        {"feeToken", (trace.feeToken == 0 ? tokenIn : tokenOut).Hex()},
                        {"priceBefore", EncodeDouble(trace.priceBefore)},
                        {"priceAfter", EncodeDouble(trace.priceAfter)}});
  }
  return list;
}

namespace {

// One token or pool object of a market, read as a line of a market file is.
Result<arbitrage::MarketEntry> DecodeMarketEntry(const Json& value) {
  // The object is written back to one line so that the market-file parser reads it, and the op and
  // the files obey a single set of rules.
  const std::string line = DumpLine(value);
  // ReadMarket has already taken a chain object at position 0, so one that arrives here stands
  // later in the list.
  if (arbitrage::IsChainLine(line)) return Error("the chain object must be the first");
  return arbitrage::ParseMarketLine(line);
}

// Whether a market's first object is the chain object of a market read from a node (checked).
Result<bool> DecodeChainEntry(const Json& value) {
  const std::string line = DumpLine(value);
  // False is the normal answer for a market without a chain object. An object that is recognised
  // as one but does not parse is an error, and is not treated as an ordinary entry.
  if (!arbitrage::IsChainLine(line)) return false;
  auto chain = arbitrage::ParseChainLine(line);
  if (!chain) return chain.error();
  return true;
}

Result<types::Address> DecodeAddress(const Json& value) {
  const Result<std::string> text = DecodeText(value);
  if (!text) return text.error();
  return types::ReadAddress(*text);
}

arbitrage::Market ReadMarket(const Args& args, std::string_view name) {
  std::vector<arbitrage::Token> tokens;
  std::vector<arbitrage::MarketPool> pools;
  const std::size_t n = args.ListSize(name);
  // The test n > 0 must come first: an empty list has no element 0 to look at.
  const bool chained = n > 0 && args.GetAt(name, 0, DecodeChainEntry);
  // Skips the chain object when there is one. With a chain object and two more entries, the loop
  // handles positions 1 and 2, and error messages still count from the start of the caller's list.
  for (std::size_t i = chained ? 1 : 0; i < n; ++i) {
    auto entry = args.GetAt(name, i, DecodeMarketEntry);
    if (auto* token = std::get_if<arbitrage::Token>(&entry)) {
      tokens.push_back(std::move(*token));
    } else {
      // The entry is a token or a pool, so what is not a token must be a pool; std::get would
      // throw if a third alternative were added to the variant.
      pools.push_back(std::get<arbitrage::MarketPool>(std::move(entry)));
    }
  }
  auto market = arbitrage::Market::Make(std::move(tokens), std::move(pools));
  // A market that does not hold together is reported as a bad argument, because Reject throws. The
  // pools of the stable-swap and concentrated ops differ in this: their refusal is a library
  // error.
  if (!market) args.Reject(name, market.error().Message());
  return *std::move(market);
}

// The position of `token` in the pool's list of tokens.
std::optional<std::uint8_t> TokenPosition(const arbitrage::MarketPool& pool,
                                          const types::Address& token) {
  const auto it = std::find(pool.tokens.begin(), pool.tokens.end(), token);
  if (it == pool.tokens.end()) return std::nullopt;
  // The cast relies on the position fitting 8 bits, which is the width HopView is given for its
  // token positions here.
  return static_cast<std::uint8_t>(it - pool.tokens.begin());
}

// A cycle of the market: its base token and its hops.
struct Cycle {
  // An index into market.Tokens(), not into the tokens of a pool.
  std::size_t base = 0;
  // Each hop points at a pool inside the market it was read from, so that market must outlive the
  // cycle and must not be changed meanwhile.
  std::vector<arbitrage::HopView> hops;
};

// {"base": ADDRESS, "pools": [ADDRESS, ...], "tokens": [ADDRESS, ...]}: `tokens`, the token
// after each hop, may be left out when every pool has two tokens.
Cycle ReadCycle(const Args& args, std::string_view name, const arbitrage::Market& market) {
  // Follows the pools from the base token, keeping the token held before each hop, and resolves
  // each pool into positions of the token in and the token out. It returns a cycle that is closed,
  // uses no pool twice and changes the token at every hop; anything else is rejected with the name
  // of the element at fault.
  static constexpr std::string_view kKeys[] = {"base", "pools", "tokens"};
  const Args cycle = args.Object(name, kKeys);
  const auto base = market.FindToken(std::string_view(cycle.Text("base")));
  if (!base) cycle.Reject("base", base.error().Message());
  const std::size_t count = cycle.ListSize("pools");
  // One pool cannot make a cycle, as no pool may be used twice. The upper bound also keeps the
  // search for repeated pools below short.
  if (count < 2 || count > arbitrage::kMaxCycleHops) {
    cycle.Reject("pools",
                 fmt::format("expected 2 to {} pools, got {}", arbitrage::kMaxCycleHops, count));
  }
  const bool hasTokens = cycle.Has("tokens");
  // One token per pool, the last of them being the base again. A cycle from A through B needs
  // ["B", "A"], written as addresses, for its two pools.
  if (hasTokens && cycle.ListSize("tokens") != count) {
    cycle.Reject("tokens", fmt::format("expected one token a pool ({}), got {}", count,
                                       cycle.ListSize("tokens")));
  }
  Cycle result{*base, {}};
  // The token held at this point of the walk; it moves on after each hop.
  types::Address current = market.Tokens()[*base].address;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string poolName = fmt::format("pools[{}]", i);
    const types::Address address = cycle.GetAt("pools", i, DecodeAddress);
    const auto index = market.FindPool(address);
    if (!index) cycle.Reject(poolName, fmt::format("no pool {} in the market", address.Hex()));
    const arbitrage::MarketPool& pool = market.Pools()[*index];
    for (const arbitrage::HopView& earlier : result.hops) {
      // Comparing pointers is enough, since each pool comes from the same market by its index.
      if (earlier.pool == &pool)
        cycle.Reject(poolName, fmt::format("pool {} used twice", address.Hex()));
    }
    // The token that the previous hop paid out must be one this pool trades, or the chain of swaps
    // is broken.
    const auto in = TokenPosition(pool, current);
    if (!in) {
      cycle.Reject(poolName,
                   fmt::format("pool {} does not trade {}", address.Hex(), current.Hex()));
    }
    std::optional<std::uint8_t> out;
    if (hasTokens) {
      const types::Address next = cycle.GetAt("tokens", i, DecodeAddress);
      out = TokenPosition(pool, next);
      // Rejects both a token the pool does not hold and the token that is going in, as a hop from
      // a token to itself is no swap.
      if (!out || *out == *in) {
        cycle.Reject(fmt::format("tokens[{}]", i),
                     fmt::format("pool {} does not swap {} for {}", address.Hex(), current.Hex(),
                                 next.Hex()));
      }
    } else if (pool.tokens.size() == 2) {
      // With two tokens the other position follows from the first: 1 - 0 is 1 and 1 - 1 is 0.
      out = static_cast<std::uint8_t>(1 - *in);
    } else {
      // With another number of tokens the exit cannot be deduced, so the caller has to name it.
      cycle.Reject("tokens",
                   fmt::format("needed: pool {} has {} tokens", address.Hex(), pool.tokens.size()));
    }
    result.hops.push_back(arbitrage::HopView{&pool, *in, *out});
    current = pool.tokens[*out];
  }
  // With pools A/B, B/C and C/A and base A, the walk holds A, B, C and A again and passes. Without
  // the last pool it ends at C and is rejected. The blame falls on `tokens` when it was given,
  // since it chose the exits, and on `pools` otherwise.
  if (current != market.Tokens()[*base].address) {
    cycle.Reject(hasTokens ? "tokens" : "pools",
                 fmt::format("the cycle ends at {}, not at its base {}", current.Hex(),
                             market.Tokens()[*base].address.Hex()));
  }
  return result;
}

// The names of the families, in the order of arbitrage::PoolFamily.
std::span<const std::string_view> FamilyNames() {
  // Built at compile time from the family table, so a new family is accepted as a gasUnits key
  // without a change here. The array is static, which keeps the returned span valid.
  static constexpr auto kNames = [] {
    std::array<std::string_view, arbitrage::kPoolFamilyCount> list{};
    for (std::size_t k = 0; k < list.size(); ++k) list[k] = arbitrage::kFamilies[k].name;
    return list;
  }();
  return kNames;
}

arbitrage::GasSettings ReadGas(const Args& args, const arbitrage::Market& market,
                               std::size_t base) {
  arbitrage::GasSettings gas;
  gas.gasPriceGwei = args.Text("gasPriceGwei");
  if (args.Has("nativePrice")) {
    // The op deals with one base, so it takes a single price and files it under that base's
    // address in the same Hex form that OptimizeCycleOp puts in options.bases.
    gas.nativePrice[market.Tokens()[base].address.Hex()] = args.Text("nativePrice");
  }
  if (args.Has("gasUnits")) {
    const Args units = args.Object("gasUnits", FamilyNames());
    for (std::size_t k = 0; k < arbitrage::kPoolFamilyCount; ++k) {
      // The index k runs over names and units alike, so both must keep the order of the families.
      // A family that is left out or null keeps the default that GasSettings gives it.
      if (units.Has(FamilyNames()[k])) gas.units[k] = units.Uint64(FamilyNames()[k]);
    }
  }
  return gas;
}

Result<Json> OptimizeCycleOp(const Args& args, EvalContext& /*context*/) {
  // Must stay in scope to the end of the function, because the hops in `cycle` point into its
  // pools.
  const arbitrage::Market market = ReadMarket(args, "market");
  const Cycle cycle = ReadCycle(args, "cycle", market);
  // The scanner of the base alone knows the gas as a scan counts it.
  arbitrage::ScanOptions options;
  // With a single base in the options, the index 0 passed to GasOf below stands for this cycle's
  // base.
  options.bases = {market.Tokens()[cycle.base].address.Hex()};
  // No scan is run, as the scanner is asked for GasOf alone. The length of the cycle was already
  // bounded by ReadCycle.
  options.maxHops = 2;
  options.gas = ReadGas(args, market, cycle.base);
  options.threads = 1;
  const auto scanner = arbitrage::Scanner::Make(market, std::move(options));
  if (!scanner) return scanner.error();
  const arbitrage::CycleGas gas = scanner->GasOf(0, cycle.hops);
  // The answer has two layers: an error when sizing fails, and an empty optional when it succeeds
  // but finds no input that earns anything.
  const auto sized = arbitrage::OptimizeCycle(cycle.hops);
  if (!sized) return sized.error();
  // No input earns a gross profit: nothing goes in, and the gas would be lost.
  const arbitrage::CycleResult none;
  // Binds to one of two objects that both live until the return, so the result is not copied.
  const arbitrage::CycleResult& result = sized->has_value() ? **sized : none;
  const BigInt gross = sized->has_value() ? result.GrossProfit() : BigInt(0);
  // Net is gross minus gas and may be negative, so it is encoded as a signed integer. A gross of
  // 1200 with gas of 500 gives 700; when no input earns, gross is 0 and the same gas gives -500.
  return Json{
      {"amountIn", EncodeU256(result.amountIn)}, {"amountOut", EncodeU256(result.amountOut)},
      {"grossProfit", EncodeInteger(gross)},     {"netProfit", EncodeInteger(gross - gas.cost)},
      {"gasCost", EncodeInteger(gas.cost)},      {"hops", EncodeHopTraces(cycle.hops, result)}};
}

// ------------------------------------------------------------ any pool family
//
// A pool object as a market-file line holds it and two of its tokens by address, quoted through
// the pool model and the family table alone.

Result<arbitrage::MarketPool> DecodePool(const Json& value) {
  // The value is converted to nlohmann::json, the type PoolFromJson is called with. A pool it
  // refuses becomes an argument error through Args::Get, not a library error.
  return arbitrage::PoolFromJson(nlohmann::json(value));
}

Result<Json> SwapResult(std::string_view amountKey, const platform::U256& amount,
                        const arbitrage::MarketPool& after) {
  // The pool after the swap is returned with the amount, so a caller can quote a further swap from
  // the state this one left. Encoding it can fail, in which case the whole op fails and no amount
  // is given alone.
  auto pool = arbitrage::PoolToJson(after);
  if (!pool) return pool.error();
  // The key is a parameter because the computed side differs: amountOut for an exact input,
  // amountIn for an exact output.
  return Json{{std::string(amountKey), EncodeU256(amount)}, {"pool", *std::move(pool)}};
}

Result<Json> PoolQuoteExactInputOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = args.Get("pool", DecodePool);
  const auto tokenIn = args.Get("tokenIn", DecodeAddress);
  const auto tokenOut = args.Get("tokenOut", DecodeAddress);
  const auto amountIn = args.Get("amountIn", DecodeU256);
  // Tokens are given by address here, so this op needs no position or coin index and works alike
  // for the pool families.
  const auto swap = arbitrage::SwapExactInput(pool, tokenIn, tokenOut, amountIn);
  if (!swap) return swap.error();
  return SwapResult("amountOut", swap->amountOut, swap->after);
}

Result<Json> PoolQuoteExactOutputOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = args.Get("pool", DecodePool);
  const auto tokenIn = args.Get("tokenIn", DecodeAddress);
  const auto tokenOut = args.Get("tokenOut", DecodeAddress);
  const auto amountOut = args.Get("amountOut", DecodeU256);
  const auto swap = arbitrage::SwapExactOutput(pool, tokenIn, tokenOut, amountOut);
  if (!swap) return swap.error();
  return SwapResult("amountIn", swap->amountIn, swap->after);
}

Result<Json> PoolMarginalRateOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = args.Get("pool", DecodePool);
  // The rate is returned as an exact fraction, like the marginal prices of the single-family ops.
  const auto rate = arbitrage::MarginalRate(pool, args.Get("tokenIn", DecodeAddress),
                                            args.Get("tokenOut", DecodeAddress));
  if (!rate) return rate.error();
  return Json{{"numerator", EncodeInteger(rate->numerator)},
              {"denominator", EncodeInteger(rate->denominator)}};
}

Result<Json> PoolMaxAmountInOp(const Args& args, EvalContext& /*context*/) {
  const auto pool = args.Get("pool", DecodePool);
  const auto most = arbitrage::MaxAmountIn(pool, args.Get("tokenIn", DecodeAddress),
                                           args.Get("tokenOut", DecodeAddress));
  if (!most) return most.error();
  // Both sides are given: the largest input and the output that goes with it.
  return Json{{"amountIn", EncodeU256(most->amountIn)}, {"amountOut", EncodeU256(most->amountOut)}};
}

// ------------------------------------------------------------------- the table

const std::vector<Op>& Table() {
  // Built once, on first use, and not changed afterwards; FindOp keeps pointers to these rows and
  // Call passes spans of their names. A new op needs the names its handler reads, in the order of
  // the library parameters if the handler goes by position. A name missing from the row could not
  // be supplied at all, since Call refuses it as unknown.
  static const std::vector<Op> kTable = {
      {"NewUniversalDecimal", {"value", "decimals", "symbol"}, NewUniversalDecimalOp},
      {"FromString", {"valueStr", "decimals", "symbol"}, FromStringOp},
      {"ToHumanReadable", {"ud"}, ToHumanReadableOp},
      {"String", {"ud"}, StringOp},
      {"ConvertTo", {"from", "toDecimals", "toSymbol"}, ConvertToOp},
      {"Multiply", {"a", "b", "resultDecimals", "resultSymbol"}, MultiplyOp},
      {"Add", {"a", "b"}, AddOp},
      {"Subtract", {"a", "b"}, SubtractOp},
      {"Compare", {"a", "b"}, CompareOp},
      {"CalculatePercentage", {"value", "total"}, CalculatePercentageOp},
      {"IsZero", {"ud"}, IsZeroOp},
      {"IsPositive", {"ud"}, IsPositiveOp},
      {"IsNegative", {"ud"}, IsNegativeOp},
      {"UniswapV2Math.CalculateAmountOut",
       {"amountIn", "reserveIn", "reserveOut", "fee"},
       AmountOutOp<math::UniswapV2Math, &math::UniswapV2Math::CalculateAmountOut>},
      {"UniswapV2Math.CalculatePriceImpact",
       {"amountIn", "reserveIn", "reserveOut"},
       PriceImpactOp<math::UniswapV2Math, &math::UniswapV2Math::CalculatePriceImpact>},
      {"UniswapV2Math.CalculateSlippage", {"expectedOut", "actualOut"}, CalculateSlippageOp},
      {"UniswapV3Math.CalculateAmountOut",
       {"amountIn", "sqrtPriceX96", "liquidity", "fee"},
       AmountOutOp<math::UniswapV3Math, &math::UniswapV3Math::CalculateAmountOut>},
      {"UniswapV3Math.CalculatePriceImpact",
       {"amountIn", "sqrtPriceX96", "liquidity"},
       PriceImpactOp<math::UniswapV3Math, &math::UniswapV3Math::CalculatePriceImpact>},
      {"KyberMath.CalculateAmountOut",
       {"amountIn", "sqrtPriceX96", "liquidity", "fee"},
       AmountOutOp<math::KyberMath, &math::KyberMath::CalculateAmountOut>},
      {"KyberMath.CalculatePriceImpact",
       {"amountIn", "sqrtPriceX96", "liquidity"},
       PriceImpactOp<math::KyberMath, &math::KyberMath::CalculatePriceImpact>},
      {"CurveMath.CalculateAmountOut",
       {"amountIn", "balance0", "balance1", "fee"},
       AmountOutOp<math::CurveMath, &math::CurveMath::CalculateAmountOut>},
      {"CurveMath.CalculatePriceImpact",
       {"amountIn", "balance0", "balance1"},
       PriceImpactOp<math::CurveMath, &math::CurveMath::CalculatePriceImpact>},
      {"BalancerMath.CalculateAmountOut",
       {"amountIn", "reserveIn", "reserveOut", "fee"},
       AmountOutOp<math::BalancerMath, &math::BalancerMath::CalculateAmountOut>},
      {"BalancerMath.CalculatePriceImpact",
       {"amountIn", "reserveIn", "reserveOut"},
       PriceImpactOp<math::BalancerMath, &math::BalancerMath::CalculatePriceImpact>},
      {"ConstantSumMath.CalculateAmountOut",
       {"amountIn", "reserveIn", "reserveOut", "fee"},
       AmountOutOp<math::ConstantSumMath, &math::ConstantSumMath::CalculateAmountOut>},
      {"ConstantSumMath.CalculatePriceImpact",
       {"amountIn", "reserveIn", "reserveOut"},
       PriceImpactOp<math::ConstantSumMath, &math::ConstantSumMath::CalculatePriceImpact>},
      {"AlgebraV1Math.CalculateAmountOutAlgebra",
       {"amountIn", "reserveIn", "reserveOut", "fee"},
       AmountOutOp<math::AlgebraV1Math, &math::AlgebraV1Math::CalculateAmountOutAlgebra>},
      {"AlgebraV1Math.CalculatePriceImpactAlgebra",
       {"amountIn", "reserveIn", "reserveOut"},
       RequiredPriceImpactOp<math::AlgebraV1Math,
                             &math::AlgebraV1Math::CalculatePriceImpactAlgebra>},
      {"IntegralMath.CalculateAmountOutIntegral",
       {"amountIn", "reserveIn", "reserveOut", "baseFee"},
       AmountOutOp<math::IntegralMath, &math::IntegralMath::CalculateAmountOutIntegral>},
      {"OneInchMath.CalculateAmountOutOneInch", {"amountIn", "path"}, CalculateAmountOutOneInchOp},
      {"WillSwapMovePrice",
       {"amountIn", "reserveIn", "reserveOut", "threshold"},
       WillSwapMovePriceOp},
      {"WillLiquidityMovePrice",
       {"amount0", "amount1", "reserve0", "reserve1", "threshold"},
       WillLiquidityMovePriceOp},
      {"PriceImpactCalculator.CalculatePriceImpact",
       {"protocol", "amountIn", "reserveIn", "reserveOut", "sqrtPriceX96", "liquidity"},
       CalculatePriceImpactOp},
      {"PriceImpactCalculator.CalculatePriceMovementThreshold",
       {"protocol", "amountIn", "reserveIn", "reserveOut", "sqrtPriceX96", "liquidity",
        "threshold"},
       CalculatePriceMovementThresholdOp},
      {"SqrtPriceX96ToPriceCached", {"sqrtPriceX96"}, SqrtPriceX96ToPriceCachedOp},
      {"PriceToSqrtPriceX96Cached", {"price"}, PriceToSqrtPriceX96CachedOp},
      {"SqrtPriceX96ToPriceOptimized", {"sqrtPriceX96"}, SqrtPriceX96ToPriceOptimizedOp},
      {"PriceToSqrtPriceX96Optimized", {"price"}, PriceToSqrtPriceX96OptimizedOp},
      {"GetCachedQ96", {}, GetCachedQ96Op},
      {"GetCachedQ192", {}, GetCachedQ192Op},
      {"GetCachedQ384", {}, GetCachedQ384Op},
      {"SafeUint64ToInt64", {"value"}, SafeUint64ToInt64Op},
      {"CalculateArbitrageOpportunity",
       {"path", "inputAmount", "inputToken", "outputToken", "estimator"},
       CalculateArbitrageOpportunityOp},
      {"IsOpportunityProfitable", {"record"}, IsOpportunityProfitableOp},
      {"checkProfitThreshold",
       {"record"},
       GateOp<&math::ArbitrageCalculator::checkProfitThreshold>},
      {"checkPriceImpactThreshold",
       {"record"},
       GateOp<&math::ArbitrageCalculator::checkPriceImpactThreshold>},
      {"checkRiskLevel", {"record"}, StaticGateOp<&math::ArbitrageCalculator::checkRiskLevel>},
      {"checkConfidenceThreshold",
       {"record"},
       StaticGateOp<&math::ArbitrageCalculator::checkConfidenceThreshold>},
      {"SortOpportunitiesByProfitability", {"opportunities"}, SortOpportunitiesByProfitabilityOp},
      {"ConstantProduct.GetAmountOut",
       {"amountIn", "reserveIn", "reserveOut", "feeBps"},
       ConstantProductGetAmountOutOp},
      {"ConstantProduct.GetAmountIn",
       {"amountOut", "reserveIn", "reserveOut", "feeBps"},
       ConstantProductGetAmountInOp},
      {"ConstantProduct.GetMarginalPrice",
       {"reserveIn", "reserveOut", "feeBps"},
       ConstantProductGetMarginalPriceOp},
      {"ConstantProduct.GetMaxAmountIn",
       {"reserveIn", "reserveOut", "feeBps"},
       ConstantProductGetMaxAmountInOp},
      {"StableSwap.GetD", {"balances", "rates", "amp", "variant"}, StableSwapGetDOp},
      {"StableSwap.GetDy", {"pool", "i", "j", "dx"}, StableSwapGetDyOp},
      {"StableSwap.GetDx", {"pool", "i", "j", "dy"}, StableSwapGetDxOp},
      {"StableSwap.GetMarginalPrice", {"pool", "i", "j"}, StableSwapGetMarginalPriceOp},
      {"StableSwap.GetMaxAmountIn", {"pool", "i", "j"}, StableSwapGetMaxAmountInOp},
      {"TickMath.GetSqrtRatioAtTick", {"tick"}, GetSqrtRatioAtTickOp},
      {"TickMath.GetTickAtSqrtRatio", {"sqrtPriceX96"}, GetTickAtSqrtRatioOp},
      {"SqrtPriceMath.GetNextSqrtPriceFromInput",
       {"sqrtPriceX96", "liquidity", "amountIn", "zeroForOne"},
       NextSqrtPriceOp<pools::GetNextSqrtPriceFromInput>},
      {"SqrtPriceMath.GetNextSqrtPriceFromOutput",
       {"sqrtPriceX96", "liquidity", "amountOut", "zeroForOne"},
       NextSqrtPriceOp<pools::GetNextSqrtPriceFromOutput>},
      {"SqrtPriceMath.GetAmount0Delta",
       {"sqrtRatioAX96", "sqrtRatioBX96", "liquidity", "roundUp"},
       AmountDeltaOp<pools::GetAmount0Delta>},
      {"SqrtPriceMath.GetAmount1Delta",
       {"sqrtRatioAX96", "sqrtRatioBX96", "liquidity", "roundUp"},
       AmountDeltaOp<pools::GetAmount1Delta>},
      {"SwapMath.ComputeSwapStep",
       {"sqrtPriceCurrentX96", "sqrtPriceTargetX96", "liquidity", "amountRemaining", "feePips"},
       ComputeSwapStepOp},
      {"ConcentratedPool.Swap",
       {"pool", "zeroForOne", "amountSpecified", "sqrtPriceLimitX96"},
       ConcentratedSwapOp},
      {"ConcentratedPool.MarginalPrice", {"pool"}, ConcentratedMarginalPriceOp},
      {"ConcentratedPool.MaxInput",
       {"pool", "zeroForOne", "sqrtPriceLimitX96"},
       ConcentratedMaxInputOp},
      {"Pool.QuoteExactInput", {"pool", "tokenIn", "tokenOut", "amountIn"}, PoolQuoteExactInputOp},
      {"Pool.QuoteExactOutput",
       {"pool", "tokenIn", "tokenOut", "amountOut"},
       PoolQuoteExactOutputOp},
      {"Pool.MarginalRate", {"pool", "tokenIn", "tokenOut"}, PoolMarginalRateOp},
      {"Pool.MaxAmountIn", {"pool", "tokenIn", "tokenOut"}, PoolMaxAmountInOp},
      {"Arbitrage.OptimizeCycle",
       {"market", "cycle", "gasPriceGwei", "nativePrice", "gasUnits"},
       OptimizeCycleOp},
  };
  return kTable;
}

const Op* FindOp(std::string_view name) {
  // Made once from the finished table; its keys and pointers refer to the static rows. emplace
  // keeps the first entry, so a second row with a repeated name could not be reached.
  static const auto kIndex = [] {
    std::unordered_map<std::string_view, const Op*> byName;
    for (const Op& op : Table()) byName.emplace(op.name, &op);
    return byName;
  }();
  const auto it = kIndex.find(name);
  return it == kIndex.end() ? nullptr : it->second;
}

CallResult Failure(CallStatus status, std::string message) {
  // The value of a failed call is JSON null, so a caller must go by the status and not by the
  // value.
  return CallResult{status, Json(), std::move(message)};
}

}  // namespace

std::span<const OpInfo> Ops() {
  // A copy of the table without the handlers, in the same order, so callers can list ops and their
  // arguments without reaching the functions.
  static const std::vector<OpInfo> kInfos = [] {
    std::vector<OpInfo> list;
    for (const Op& op : Table()) list.push_back(OpInfo{op.name, op.args});
    return list;
  }();
  return kInfos;
}

CallResult Call(std::string_view opName, const Json& args, EvalContext& context) {
  // The lookup is inside the try block too, because the first call builds the table and its index,
  // which can run out of memory.
  try {
    const Op* op = FindOp(opName);
    if (op == nullptr)
      return Failure(CallStatus::kArgumentError, fmt::format("unknown op {}", opName));
    if (!args.is_object()) {
      return Failure(CallStatus::kArgumentError, "args must be a JSON object");
    }
    for (const auto& item : args.items()) {
      // Done here and not through Args::RejectUnknown so that the message can name the op. It runs
      // before the handler, so a misspelt name is reported as unknown and not as a missing
      // argument.
      if (std::find(op->args.begin(), op->args.end(), item.key()) == op->args.end()) {
        return Failure(CallStatus::kArgumentError,
                       fmt::format("unknown argument {} for {}", item.key(), op->name));
      }
    }
    // The reader borrows `args` and the row's names, both of which outlive the handler's run. The
    // empty path makes top-level arguments appear under their bare names.
    auto result = op->run(Args(args, "", op->args), context);
    // An error that comes back as a value is the library's own and its message is passed on
    // unchanged.
    if (!result) return Failure(CallStatus::kLibraryError, result.error().Message());
    return CallResult{CallStatus::kOk, *std::move(result), {}};
  } catch (const ArgumentError& e) {
    // This handler must stand before the one for std::exception: ArgumentError derives from it
    // through std::runtime_error, and would otherwise be reported as an internal error.
    return Failure(CallStatus::kArgumentError, e.what());
  } catch (const std::bad_alloc&) {
    // Caught separately so that the answer is a short fixed text and not one formatted from the
    // exception.
    return Failure(CallStatus::kInternalError, "out of memory");
  } catch (const std::exception& e) {
    // Covers what the handlers do not expect, such as an exception from the JSON library, so that
    // one bad evaluation becomes a result and the caller can go on with the next.
    return Failure(CallStatus::kInternalError, fmt::format("internal error: {}", e.what()));
  }
}

}  // namespace arbmath::cli
