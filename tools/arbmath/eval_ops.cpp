#include "tools/arbmath/eval_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/uint256.hpp"
#include "pkg/math/cached_functions.hpp"

namespace arbmath::cli {

using math::UniversalDecimal;

EvalContext::EvalContext() : converter_(math::NewDecimalConverter()) {}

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
  Args(const Json& object, std::string path, std::span<const std::string_view> names = {})
      : object_(object), path_(std::move(path)), names_(names) {}

  [[nodiscard]] std::string_view Name(std::size_t i) const { return names_[i]; }

  [[nodiscard]] BigInt Integer(std::string_view name) const {
    return Decoded(name, DecodeInteger(Required(name)));
  }

  /// Absent or null: nullopt; the library then sees an absent integer.
  [[nodiscard]] std::optional<BigInt> OptionalInteger(std::string_view name) const {
    const Json* value = Find(name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return Decoded(name, DecodeInteger(*value));
  }

  [[nodiscard]] double Double(std::string_view name) const {
    return Decoded(name, DecodeDouble(Required(name)));
  }

  [[nodiscard]] std::uint32_t Fee(std::string_view name) const {
    return static_cast<std::uint32_t>(
        Decoded(name, DecodeUnsigned(Required(name), std::numeric_limits<std::uint32_t>::max())));
  }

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
    return Decoded(name, platform::Uint256FromBigInt(Integer(name)));
  }

  /// Reports a value that the op cannot take, naming the argument.
  [[noreturn]] void Reject(std::string_view name, std::string_view why) const {
    throw ArgumentError(fmt::format("argument {}{}: {}", path_, name, why));
  }

 private:
  [[nodiscard]] const Json* Find(std::string_view name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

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
    if (!decoded) {
      throw ArgumentError(fmt::format("argument {}{}: {}", path_, name, decoded.error().Message()));
    }
    return *std::move(decoded);
  }

  const Json& object_;
  std::string path_;
  std::span<const std::string_view> names_;
};

using Handler = Result<Json> (*)(const Args& args, EvalContext& context);

struct Op {
  std::string_view name;
  std::vector<std::string_view> args;
  Handler run;
};

Result<Json> AmountResult(const Result<UniversalDecimal>& amount) {
  if (!amount) return amount.error();
  return EncodeAmount(*amount);
}

// ------------------------------------------------------------ decimal amounts

Result<Json> NewUniversalDecimalOp(const Args& args, EvalContext& /*context*/) {
  const auto value = args.OptionalInteger("value");
  const auto decimals = args.Decimals("decimals");
  const auto symbol = args.Text("symbol");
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

// ------------------------------------------------------------ Q96 conversions

Result<Json> SqrtPriceX96ToPriceCachedOp(const Args& args, EvalContext& /*context*/) {
  return EncodeWideFloat(math::SqrtPriceX96ToPriceCached(args.Integer("sqrtPriceX96")));
}

Result<Json> PriceToSqrtPriceX96CachedOp(const Args& args, EvalContext& /*context*/) {
  return EncodeInteger(math::PriceToSqrtPriceX96Cached(args.Wide("price")));
}

Result<Json> SqrtPriceX96ToPriceOptimizedOp(const Args& args, EvalContext& /*context*/) {
  return EncodeWideFloat(math::SqrtPriceX96ToPriceOptimized(args.Uint256("sqrtPriceX96")));
}

// The 256-bit conversion stops the process when the square-root price does not fit; the
// same arithmetic in arbitrary precision tells beforehand, so that the call is made only
// when it returns.
Result<Json> PriceToSqrtPriceX96OptimizedOp(const Args& args, EvalContext& /*context*/) {
  const auto price = args.Wide("price");
  if (platform::BitLength(math::PriceToSqrtPriceX96Cached(price)) > 256) {
    args.Reject("price", "its square-root price overflows 256 bits");
  }
  return EncodeInteger(platform::ToBigInt(math::PriceToSqrtPriceX96Optimized(price)));
}

Result<Json> GetCachedQ96Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ96());
}

Result<Json> GetCachedQ192Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ192());
}

Result<Json> GetCachedQ384Op(const Args& /*args*/, EvalContext& /*context*/) {
  return EncodeInteger(math::GetCachedQ384());
}

// ------------------------------------------------------------------- the table

const std::vector<Op>& Table() {
  static const std::vector<Op> table = {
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
      {"SqrtPriceX96ToPriceCached", {"sqrtPriceX96"}, SqrtPriceX96ToPriceCachedOp},
      {"PriceToSqrtPriceX96Cached", {"price"}, PriceToSqrtPriceX96CachedOp},
      {"SqrtPriceX96ToPriceOptimized", {"sqrtPriceX96"}, SqrtPriceX96ToPriceOptimizedOp},
      {"PriceToSqrtPriceX96Optimized", {"price"}, PriceToSqrtPriceX96OptimizedOp},
      {"GetCachedQ96", {}, GetCachedQ96Op},
      {"GetCachedQ192", {}, GetCachedQ192Op},
      {"GetCachedQ384", {}, GetCachedQ384Op},
  };
  return table;
}

const Op* FindOp(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Op*> byName;
    for (const Op& op : Table()) byName.emplace(op.name, &op);
    return byName;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

CallResult Failure(CallStatus status, std::string message) {
  return CallResult{status, Json(), std::move(message)};
}

}  // namespace

std::span<const OpInfo> Ops() {
  static const std::vector<OpInfo> infos = [] {
    std::vector<OpInfo> list;
    for (const Op& op : Table()) list.push_back(OpInfo{op.name, op.args});
    return list;
  }();
  return infos;
}

CallResult Call(std::string_view opName, const Json& args, EvalContext& context) {
  try {
    const Op* op = FindOp(opName);
    if (op == nullptr)
      return Failure(CallStatus::kArgumentError, fmt::format("unknown op {}", opName));
    if (!args.is_object()) {
      return Failure(CallStatus::kArgumentError, "args must be a JSON object");
    }
    for (const auto& item : args.items()) {
      if (std::find(op->args.begin(), op->args.end(), item.key()) == op->args.end()) {
        return Failure(CallStatus::kArgumentError,
                       fmt::format("unknown argument {} for {}", item.key(), op->name));
      }
    }
    auto result = op->run(Args(args, "", op->args), context);
    if (!result) return Failure(CallStatus::kLibraryError, result.error().Message());
    return CallResult{CallStatus::kOk, *std::move(result), {}};
  } catch (const ArgumentError& e) {
    return Failure(CallStatus::kArgumentError, e.what());
  } catch (const std::bad_alloc&) {
    return Failure(CallStatus::kInternalError, "out of memory");
  } catch (const std::exception& e) {
    return Failure(CallStatus::kInternalError, fmt::format("internal error: {}", e.what()));
  }
}

}  // namespace arbmath::cli
