#include "tools/arbmath/commands.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/eval_stream.hpp"

namespace arbmath::cli {

namespace {

// Ends a command with an exit status once its failure has been reported.
struct CommandExit {
  int status;
};

[[noreturn]] void UsageError(std::string_view message) {
  fmt::print(stderr, "{}\nRun with --help for more information.\n", message);
  throw CommandExit{kExitUsage};
}

// The result of an op, or the end of the command: a library error is printed exactly as
// the library gives it.
Json Must(EvalContext& context, std::string_view op, const Json& args) {
  CallResult result = Call(op, args, context);
  switch (result.status) {
    case CallStatus::kOk:
      return std::move(result.result);
    case CallStatus::kArgumentError:
      UsageError(result.error);
    case CallStatus::kLibraryError:
    case CallStatus::kInternalError:
      break;
  }
  fmt::print(stderr, "{}\n", result.error);
  throw CommandExit{kExitLibraryError};
}

// ------------------------------------------------------------------ output

using Fields = std::vector<std::pair<std::string, std::string>>;

// Labels in one column, values aligned in the next.
void PrintFields(const Fields& fields) {
  std::size_t width = 0;
  for (const auto& field : fields) width = std::max(width, field.first.size());
  for (const auto& [label, value] : fields) fmt::print("{:<{}}  {}\n", label, width, value);
}

void PrintJson(const Json& object) {
  fmt::print("{}\n", DumpLine(object));
}

std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : DumpLine(value);
}

// An amount result for people: the library's text of it (String: "1.5 ETH", or the base
// units and the symbol when they have at least as many digits as the token has decimals),
// its base units and decimals.
void PrintAmount(EvalContext& context, const Json& amount) {
  const Json text = Must(context, "String", {{"ud", amount}});
  PrintFields({{"text", Text(text)},
               {"value", Text(amount["value"])},
               {"decimals", Text(amount["decimals"])}});
}

// ---------------------------------------------------------------- operands

// Integer options are decimal, leading zeros allowed: CLI11 on its own reads "010" as octal
// and "0x10" as hexadecimal. The zeros go before it converts the text.
CLI::Validator DecimalInteger() {
  return {[](std::string& text) -> std::string {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
              return fmt::format("{}: expected a decimal integer", text);
            }
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            return {};
          },
          "DECIMAL"};
}

// The argument names of an op, in the order the library takes them.
std::span<const std::string_view> OpArgs(std::string_view op) {
  for (const OpInfo& info : Ops()) {
    if (info.name == op) return info.args;
  }
  return {};
}

bool IsIntegerText(std::string_view text) {
  return platform::ParseBigInt(text).has_value();
}

// A token amount on the command line: an integer is base units; a text with a point is
// whole tokens and a fraction, read by the library's FromString with the token's decimals.
Json AmountOperand(EvalContext& context, std::string_view option, const std::string& text,
                   unsigned decimals, const std::string& symbol) {
  if (text.find('.') != std::string::npos) {
    return Must(context, "FromString",
                {{"valueStr", text}, {"decimals", decimals}, {"symbol", symbol}});
  }
  if (!IsIntegerText(text)) {
    UsageError(fmt::format("{} {}: expected an integer of base units or a decimal text such as 1.5",
                           option, text));
  }
  return Must(context, "NewUniversalDecimal",
              {{"value", text}, {"decimals", decimals}, {"symbol", symbol}});
}

// ------------------------------------------------------------------ amount

struct AmountOptions {
  std::string a;
  std::string b;
  unsigned decimals = 0;
  std::string symbol = "TOKEN";
  std::optional<unsigned> bDecimals;
  std::optional<std::string> bSymbol;
  std::optional<unsigned> toDecimals;
  std::optional<std::string> toSymbol;
  bool json = false;
};

using Action = std::function<int(EvalContext&)>;

void AddTokenOptions(CLI::App* command, AmountOptions& o) {
  command->add_option("--decimals", o.decimals, "decimal places of the token (0 to 18)")
      ->transform(DecimalInteger())
      ->required()
      ->check(CLI::Range(0U, 255U));
  command->add_option("--symbol", o.symbol, "symbol of the token")->capture_default_str();
  command->add_flag("--json", o.json, "print one JSON object instead of aligned text");
}

void AddSecondTokenOptions(CLI::App* command, AmountOptions& o) {
  command
      ->add_option("--b-decimals", o.bDecimals,
                   "decimal places of the second amount (default: --decimals)")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, 255U));
  command->add_option("--b-symbol", o.bSymbol, "symbol of the second amount (default: --symbol)");
}

Json FirstAmount(EvalContext& context, const AmountOptions& o) {
  return AmountOperand(context, "A", o.a, o.decimals, o.symbol);
}

Json SecondAmount(EvalContext& context, const AmountOptions& o) {
  return AmountOperand(context, "B", o.b, o.bDecimals.value_or(o.decimals),
                       o.bSymbol.value_or(o.symbol));
}

int ShowAmount(EvalContext& context, const AmountOptions& o, const Json& amount) {
  if (o.json) {
    PrintJson(amount);
  } else {
    PrintAmount(context, amount);
  }
  return kExitOk;
}

void AddAmountCommands(CLI::App& app, AmountOptions& o, Action& action) {
  CLI::App* amount = app.add_subcommand(
      "amount",
      "Token amounts: read, write, rescale, add, subtract, multiply, compare, percentages");
  amount->footer(
      "An amount is an integer of base units, or a decimal text (1.5) read with the token's\n"
      "decimals by the library's reader (FromString). `amount read` hands any text to that\n"
      "reader, which counts an integer below 1000 as whole tokens.");
  amount->require_subcommand(1);

  CLI::App* read = amount->add_subcommand(
      "read",
      "Read a text with the library's reader (FromString): an integer below 1000 "
      "counts whole tokens");
  read->add_option("TEXT", o.a, "the text")->required();
  AddTokenOptions(read, o);
  read->callback([&] {
    action = [&o](EvalContext& c) {
      return ShowAmount(c, o,
                        Must(c, "FromString",
                             {{"valueStr", o.a}, {"decimals", o.decimals}, {"symbol", o.symbol}}));
    };
  });

  CLI::App* write = amount->add_subcommand(
      "write", "Write an amount of base units as text (ToHumanReadable, String)");
  write->add_option("VALUE", o.a, "integer of base units")->required();
  AddTokenOptions(write, o);
  write->callback(
      [&] { action = [&o](EvalContext& c) { return ShowAmount(c, o, FirstAmount(c, o)); }; });

  CLI::App* convert =
      amount->add_subcommand("convert", "Rescale an amount to other decimals (ConvertTo)");
  convert->add_option("A", o.a, "the amount")->required();
  AddTokenOptions(convert, o);
  convert->add_option("--to-decimals", o.toDecimals, "decimal places of the result")
      ->transform(DecimalInteger())
      ->required()
      ->check(CLI::Range(0U, 255U));
  convert->add_option("--to-symbol", o.toSymbol, "symbol of the result (default: --symbol)");
  convert->callback([&] {
    action = [&o](EvalContext& c) {
      const Json from = FirstAmount(c, o);
      return ShowAmount(c, o,
                        Must(c, "ConvertTo",
                             {{"from", from},
                              {"toDecimals", *o.toDecimals},
                              {"toSymbol", o.toSymbol.value_or(o.symbol)}}));
    };
  });

  // The binary operations share their operands and options.
  const auto binary = [&](const char* name, const char* op, const char* help, const char* first,
                          const char* second) {
    CLI::App* command = amount->add_subcommand(name, help);
    command->add_option(first, o.a, "first amount")->required();
    command->add_option(second, o.b, "second amount")->required();
    AddTokenOptions(command, o);
    AddSecondTokenOptions(command, o);
    return std::pair{command, std::string_view(op)};
  };

  for (const auto& [command, op] :
       {binary("add", "Add", "a + b (Add); both with the same decimals", "A", "B"),
        binary("subtract", "Subtract", "a - b (Subtract); both with the same decimals", "A", "B"),
        binary("percentage", "CalculatePercentage",
               "How many percent VALUE is of TOTAL (CalculatePercentage): 4 decimals, 10000 is "
               "1 %",
               "VALUE", "TOTAL")}) {
    const std::string_view opName = op;
    command->callback([&o, &action, opName] {
      action = [&o, opName](EvalContext& c) {
        const auto names = OpArgs(opName);
        const Json a = FirstAmount(c, o);
        const Json b = SecondAmount(c, o);
        return ShowAmount(c, o, Must(c, opName, {{names[0], a}, {names[1], b}}));
      };
    });
  }

  CLI::App* multiply = binary("multiply", "Multiply",
                              "a * b with the result's decimals and symbol (Multiply)", "A", "B")
                           .first;
  multiply->add_option("--result-decimals", o.toDecimals, "decimal places of the product")
      ->transform(DecimalInteger())
      ->required()
      ->check(CLI::Range(0U, 255U));
  multiply->add_option("--result-symbol", o.toSymbol, "symbol of the product")->required();
  multiply->callback([&] {
    action = [&o](EvalContext& c) {
      const Json a = FirstAmount(c, o);
      const Json b = SecondAmount(c, o);
      return ShowAmount(c, o,
                        Must(c, "Multiply",
                             {{"a", a},
                              {"b", b},
                              {"resultDecimals", *o.toDecimals},
                              {"resultSymbol", *o.toSymbol}}));
    };
  });

  CLI::App* compare = binary("compare", "Compare",
                             "-1, 0 or 1 as a is less than, equal to or greater than b "
                             "(Compare); b is rescaled to a's decimals",
                             "A", "B")
                          .first;
  compare->callback([&] {
    action = [&o](EvalContext& c) {
      const Json a = FirstAmount(c, o);
      const Json b = SecondAmount(c, o);
      const Json sign = Must(c, "Compare", {{"a", a}, {"b", b}});
      if (o.json) {
        PrintJson({{"compare", sign}});
      } else {
        PrintFields({{"compare", Text(sign)}});
      }
      return kExitOk;
    };
  });
}

// ------------------------------------------------------------- quote, moves

// An integer operand of pool math: integer text is base units; a text with a point is read
// by the library's FromString with the token's decimals, when they are given.
struct TokenUnits {
  std::optional<unsigned> decimals;
  std::string symbol;
  std::string_view decimalsOption;  // where the decimals come from, for messages
};

Json IntegerOperand(EvalContext& context, std::string_view option, const std::string& text,
                    const TokenUnits& units) {
  if (text.find('.') != std::string::npos) {
    if (!units.decimals) {
      UsageError(fmt::format("{} {}: a decimal text needs the token's decimals ({})", option, text,
                             units.decimalsOption));
    }
    return AmountOperand(context, option, text, *units.decimals, units.symbol)["value"];
  }
  if (!IsIntegerText(text)) {
    UsageError(fmt::format("{} {}: expected an integer of base units or a decimal text such as 1.5",
                           option, text));
  }
  return text;
}

// Integers that are only ever integers (square-root prices, liquidity).
Json PlainInteger(std::string_view option, const std::string& text) {
  if (!IsIntegerText(text)) UsageError(fmt::format("{} {}: expected an integer", option, text));
  return text;
}

// What a protocol of the price impact calculator reads, and the library operation that gives
// its swap output. "oneinch" prices an aggregator path: a --path file, or else the one
// constant-product hop that the price impact calculator itself prices for that name.
enum class PoolKind { kReserves, kSqrtPrice, kAggregator };

struct QuoteFamily {
  std::string_view protocol;
  std::string_view amountOutOp;
  PoolKind kind;
};

constexpr QuoteFamily kQuoteFamilies[] = {
    {"uniswap_v2", "UniswapV2Math.CalculateAmountOut", PoolKind::kReserves},
    {"sushiswap", "UniswapV2Math.CalculateAmountOut", PoolKind::kReserves},
    {"uniswap_v3", "UniswapV3Math.CalculateAmountOut", PoolKind::kSqrtPrice},
    {"camelot_v3", "UniswapV3Math.CalculateAmountOut", PoolKind::kSqrtPrice},
    {"kyber_elastic", "KyberMath.CalculateAmountOut", PoolKind::kSqrtPrice},
    {"kyber_classic", "KyberMath.CalculateAmountOut", PoolKind::kSqrtPrice},
    {"curve", "CurveMath.CalculateAmountOut", PoolKind::kReserves},
    {"balancer", "BalancerMath.CalculateAmountOut", PoolKind::kReserves},
    {"constant_sum", "ConstantSumMath.CalculateAmountOut", PoolKind::kReserves},
    {"algebra_v1", "AlgebraV1Math.CalculateAmountOutAlgebra", PoolKind::kReserves},
    {"integral", "IntegralMath.CalculateAmountOutIntegral", PoolKind::kReserves},
    {"oneinch", "OneInchMath.CalculateAmountOutOneInch", PoolKind::kAggregator},
};

const QuoteFamily* FindQuoteFamily(std::string_view protocol) {
  for (const auto& family : kQuoteFamilies) {
    if (family.protocol == protocol) return &family;
  }
  return nullptr;
}

// The pool of one swap as the command line gives it.
struct PoolOptions {
  std::string amountIn;
  std::optional<std::string> reserveIn;
  std::optional<std::string> reserveOut;
  std::optional<std::string> sqrtPriceX96;
  std::optional<std::string> liquidity;
  std::optional<unsigned> decimals;
  std::string symbol = "TOKEN";
  std::optional<unsigned> outDecimals;
  std::string outSymbol = "TOKEN";
};

void AddPoolOptions(CLI::App* command, PoolOptions& o) {
  command->add_option("--amount-in", o.amountIn, "input amount")->required();
  command->add_option("--reserve-in", o.reserveIn, "pool balance of the token paid in");
  command->add_option("--reserve-out", o.reserveOut, "pool balance of the token paid out");
  command->add_option("--sqrt-price-x96", o.sqrtPriceX96, "square-root price times 2^96");
  command->add_option("--liquidity", o.liquidity, "active liquidity");
  command
      ->add_option("--decimals", o.decimals,
                   "decimals of the token paid in, to read --amount-in and --reserve-in as "
                   "decimal texts (1.5)")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, 255U));
  command->add_option("--symbol", o.symbol, "symbol of the token paid in")->capture_default_str();
  command
      ->add_option("--out-decimals", o.outDecimals,
                   "decimals of the token paid out, to read --reserve-out as a decimal text "
                   "(default: --decimals)")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, 255U));
  command->add_option("--out-symbol", o.outSymbol, "symbol of the token paid out")
      ->capture_default_str();
}

// The integers of a pool, as eval arguments; absent options stay absent.
struct PoolIntegers {
  Json amountIn;
  Json reserveIn;
  Json reserveOut;
  Json sqrtPriceX96;
  Json liquidity;
};

PoolIntegers ReadPool(EvalContext& c, const PoolOptions& o) {
  const TokenUnits in{o.decimals, o.symbol, "--decimals"};
  const TokenUnits out{o.outDecimals ? o.outDecimals : o.decimals, o.outSymbol,
                       "--out-decimals or --decimals"};
  PoolIntegers pool;
  pool.amountIn = IntegerOperand(c, "--amount-in", o.amountIn, in);
  if (o.reserveIn) pool.reserveIn = IntegerOperand(c, "--reserve-in", *o.reserveIn, in);
  if (o.reserveOut) pool.reserveOut = IntegerOperand(c, "--reserve-out", *o.reserveOut, out);
  if (o.sqrtPriceX96) pool.sqrtPriceX96 = PlainInteger("--sqrt-price-x96", *o.sqrtPriceX96);
  if (o.liquidity) pool.liquidity = PlainInteger("--liquidity", *o.liquidity);
  return pool;
}

// The arguments of the price impact calculator: a protocol and whichever integers are given.
Json ImpactArgs(std::string_view protocol, const PoolIntegers& pool) {
  Json args{{"protocol", protocol}, {"amountIn", pool.amountIn}};
  if (!pool.reserveIn.is_null()) args["reserveIn"] = pool.reserveIn;
  if (!pool.reserveOut.is_null()) args["reserveOut"] = pool.reserveOut;
  if (!pool.sqrtPriceX96.is_null()) args["sqrtPriceX96"] = pool.sqrtPriceX96;
  if (!pool.liquidity.is_null()) args["liquidity"] = pool.liquidity;
  return args;
}

void RequireOptions(const std::string& protocol, const char* first, bool hasFirst,
                    const char* second, bool hasSecond) {
  if (!hasFirst || !hasSecond) {
    UsageError(fmt::format("{} needs {} and {}", protocol, first, second));
  }
}

// The whole file: "cannot read the file" when it cannot be read (a directory, no permission,
// an I/O error), or when it holds more than `limit` bytes.
platform::Result<std::string> ReadFileText(const std::string& file, std::size_t limit) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                           &std::fclose);
  if (!in) return platform::Error("cannot read the file");
  std::string text;
  std::array<char, std::size_t{1} << 16> chunk{};
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0;) {
    if (text.size() + n > limit) return platform::Errorf("file larger than {} bytes", limit);
    text.append(chunk.data(), n);
  }
  if (std::ferror(in.get()) != 0) return platform::Error("cannot read the file");
  return text;
}

// A JSON file is read within the limits of one eval line.
Json ReadJsonFile(std::string_view option, const std::string& file) {
  const auto text = ReadFileText(file, kMaxLineBytes);
  if (!text) UsageError(fmt::format("{} {}: {}", option, file, text.error().Message()));
  auto value = ParseJson(*text);
  if (!value) UsageError(fmt::format("{} {}: not JSON: {}", option, file, value.error().Message()));
  return *std::move(value);
}

struct QuoteOptions {
  std::string protocol;
  PoolOptions pool;
  std::uint32_t fee = 0;
  std::optional<std::string> path;
  bool json = false;
};

int Quote(EvalContext& c, const QuoteOptions& o) {
  const QuoteFamily* family = FindQuoteFamily(o.protocol);
  const PoolIntegers pool = ReadPool(c, o.pool);
  if (family == nullptr) {
    // The price impact calculator owns the protocol names; let it say what it makes of this one.
    Must(c, "PriceImpactCalculator.CalculatePriceImpact", ImpactArgs(o.protocol, pool));
    UsageError(fmt::format("no swap output for protocol {}", o.protocol));
  }
  if (o.path && family->kind != PoolKind::kAggregator) {
    UsageError("--path quotes an aggregator path: use it with the protocol oneinch");
  }
  const auto names = OpArgs(family->amountOutOp);
  Json args;
  if (family->kind == PoolKind::kAggregator) {
    Json path;
    if (o.path) {
      path = ReadJsonFile("--path", *o.path);
    } else {
      RequireOptions(o.protocol, "--reserve-in", o.pool.reserveIn.has_value(), "--reserve-out",
                     o.pool.reserveOut.has_value());
      path = Json::array({{{"protocol", "uniswap_v2"},
                           {"reserveIn", pool.reserveIn},
                           {"reserveOut", pool.reserveOut},
                           {"fee", o.fee}}});
    }
    args = {{names[0], pool.amountIn}, {names[1], path}};
  } else if (family->kind == PoolKind::kSqrtPrice) {
    RequireOptions(o.protocol, "--sqrt-price-x96", o.pool.sqrtPriceX96.has_value(), "--liquidity",
                   o.pool.liquidity.has_value());
    args = {{names[0], pool.amountIn},
            {names[1], pool.sqrtPriceX96},
            {names[2], pool.liquidity},
            {names[3], o.fee}};
  } else {
    RequireOptions(o.protocol, "--reserve-in", o.pool.reserveIn.has_value(), "--reserve-out",
                   o.pool.reserveOut.has_value());
    args = {{names[0], pool.amountIn},
            {names[1], pool.reserveIn},
            {names[2], pool.reserveOut},
            {names[3], o.fee}};
  }
  const Json amountOut = Must(c, family->amountOutOp, args);
  Json result{{"amountOut", amountOut}};
  // A path file has no single pool whose price moves.
  if (!o.path) {
    result["priceImpact"] =
        Must(c, "PriceImpactCalculator.CalculatePriceImpact", ImpactArgs(o.protocol, pool));
  }
  if (o.json) {
    PrintJson(result);
  } else {
    Fields fields{{"amount out", Text(amountOut)}};
    if (result.contains("priceImpact"))
      fields.emplace_back("price impact", Text(result["priceImpact"]));
    PrintFields(fields);
  }
  return kExitOk;
}

void AddQuoteCommand(CLI::App& app, QuoteOptions& o, Action& action) {
  CLI::App* quote =
      app.add_subcommand("quote", "The output amount and the price impact of one swap");
  quote->footer(
      "Reserve pools (uniswap_v2, sushiswap, curve, balancer, constant_sum, algebra_v1,\n"
      "integral, oneinch) take --reserve-in and --reserve-out; square-root-price pools\n"
      "(uniswap_v3, camelot_v3, kyber_elastic, kyber_classic) take --sqrt-price-x96 and\n"
      "--liquidity; oneinch --path FILE quotes an aggregator path (a JSON list of hops\n"
      "{protocol, reserveIn, reserveOut, sqrtPriceX96, liquidity, fee}).\n"
      "Amounts are integers of base units, or decimal texts (1.5) with --decimals.");
  quote->add_option("PROTOCOL", o.protocol, "protocol name of the pool")->required();
  AddPoolOptions(quote, o.pool);
  quote
      ->add_option("--fee", o.fee,
                   "the pool's fee in its family's units; 0 (default) means the family's default")
      ->transform(DecimalInteger());
  quote->add_option("--path", o.path, "JSON file with the hops of an aggregator path (oneinch)");
  quote->add_flag("--json", o.json, "print one JSON object instead of aligned text");
  quote->callback([&] { action = [&o](EvalContext& c) { return Quote(c, o); }; });
}

struct MovesOptions {
  PoolOptions pool;
  std::optional<std::string> protocol;
  std::string threshold;
  std::string amount0;
  std::string amount1;
  std::string reserve0;
  std::string reserve1;
  std::optional<unsigned> decimals0;
  std::optional<unsigned> decimals1;
  bool json = false;
};

int ShowMovement(const Json& movement, bool json) {
  if (json) {
    PrintJson(movement);
  } else {
    PrintFields({{"moves price", movement["movesPrice"].get<bool>() ? "yes" : "no"},
                 {"impact", Text(movement["impact"])}});
  }
  return kExitOk;
}

void AddMovesCommands(CLI::App& app, MovesOptions& o, Action& action) {
  CLI::App* moves = app.add_subcommand(
      "moves",
      "Whether a swap or a change of liquidity moves a pool's price by at least a threshold");
  moves->require_subcommand(1);

  CLI::App* swap = moves->add_subcommand(
      "swap", "Whether a swap moves the price by at least --threshold (0.01 is 1 %)");
  swap->footer(
      "Without --protocol: a constant-product pool (WillSwapMovePrice); with it, the price\n"
      "impact calculator's pool of that protocol (CalculatePriceMovementThreshold).");
  AddPoolOptions(swap, o.pool);
  swap->add_option("--protocol", o.protocol, "protocol name of the pool");
  swap->add_option("--threshold", o.threshold, "the smallest move that counts, as a fraction")
      ->required();
  swap->add_flag("--json", o.json, "print one JSON object instead of aligned text");
  swap->callback([&] {
    action = [&o](EvalContext& c) {
      const PoolIntegers pool = ReadPool(c, o.pool);
      if (o.protocol) {
        Json args = ImpactArgs(*o.protocol, pool);
        args["threshold"] = o.threshold;
        return ShowMovement(Must(c, "PriceImpactCalculator.CalculatePriceMovementThreshold", args),
                            o.json);
      }
      RequireOptions("a constant-product swap", "--reserve-in", o.pool.reserveIn.has_value(),
                     "--reserve-out", o.pool.reserveOut.has_value());
      return ShowMovement(Must(c, "WillSwapMovePrice",
                               {{"amountIn", pool.amountIn},
                                {"reserveIn", pool.reserveIn},
                                {"reserveOut", pool.reserveOut},
                                {"threshold", o.threshold}}),
                          o.json);
    };
  });

  CLI::App* liquidity = moves->add_subcommand(
      "liquidity", "Whether a change of liquidity moves the price by at least --threshold");
  liquidity->footer(
      "Whether adding --amount0 and --amount1 (negative to remove) to the reserves moves the\n"
      "price reserve1/reserve0 by at least --threshold (WillLiquidityMovePrice).");
  liquidity->add_option("--amount0", o.amount0, "change of reserve0")->required();
  liquidity->add_option("--amount1", o.amount1, "change of reserve1")->required();
  liquidity->add_option("--reserve0", o.reserve0, "reserve of token 0")->required();
  liquidity->add_option("--reserve1", o.reserve1, "reserve of token 1")->required();
  liquidity->add_option("--decimals0", o.decimals0, "decimals of token 0, to read decimal texts")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, 255U));
  liquidity->add_option("--decimals1", o.decimals1, "decimals of token 1, to read decimal texts")
      ->transform(DecimalInteger())
      ->check(CLI::Range(0U, 255U));
  liquidity->add_option("--threshold", o.threshold, "the smallest move that counts, as a fraction")
      ->required();
  liquidity->add_flag("--json", o.json, "print one JSON object instead of aligned text");
  liquidity->callback([&] {
    action = [&o](EvalContext& c) {
      const TokenUnits token0{o.decimals0, "TOKEN0", "--decimals0"};
      const TokenUnits token1{o.decimals1, "TOKEN1", "--decimals1"};
      const Json amount0 = IntegerOperand(c, "--amount0", o.amount0, token0);
      const Json amount1 = IntegerOperand(c, "--amount1", o.amount1, token1);
      const Json reserve0 = IntegerOperand(c, "--reserve0", o.reserve0, token0);
      const Json reserve1 = IntegerOperand(c, "--reserve1", o.reserve1, token1);
      return ShowMovement(Must(c, "WillLiquidityMovePrice",
                               {{"amount0", amount0},
                                {"amount1", amount1},
                                {"reserve0", reserve0},
                                {"reserve1", reserve1},
                                {"threshold", o.threshold}}),
                          o.json);
    };
  });
}

// ---------------------------------------------------------------- q96

struct Q96Options {
  std::string value;
  std::optional<mpfr_prec_t> prec;
  bool optimized = false;
  bool json = false;
};

// A price on the command line: hexadecimal floating-point text ("0x1.f4p+10") is exact at
// --prec bits (default 53); decimal text is the nearest double, exact at 53 bits, like a
// price that a program makes from a double.
Json PriceOperand(const Q96Options& o) {
  const bool isHex = o.value.rfind("0x", 0) == 0 || o.value.rfind("-0x", 0) == 0;
  if (isHex) {
    Json price{{"prec", o.prec.value_or(53)}, {"hex", o.value}};
    if (auto decoded = DecodeWideFloat(price); !decoded) {
      UsageError(fmt::format("P {}: {}", o.value, decoded.error().Message()));
    }
    return price;
  }
  if (o.prec) UsageError("--prec applies to hexadecimal prices only");
  const auto d = ParseDoubleText(o.value);
  if (!d) UsageError(fmt::format("P {}: {}", o.value, d.error().Message()));
  return EncodeWideFloat(platform::WideFloat::FromDouble(*d));
}

void AddQ96Commands(CLI::App& app, Q96Options& o, Action& action) {
  CLI::App* q96 = app.add_subcommand(
      "q96", "Q96 square-root prices (sqrtPriceX96 = sqrt(price) * 2^96) and prices, both ways");
  q96->require_subcommand(1);
  const auto common = [&o](CLI::App* command) {
    command->add_flag("--optimized", o.optimized,
                      "use the 256-bit conversion (...Optimized) instead of ...Cached");
    command->add_flag("--json", o.json, "print one JSON object instead of aligned text");
  };

  CLI::App* price = q96->add_subcommand(
      "price", "The price of a square-root price (SqrtPriceX96ToPriceCached), as a wide float");
  price->add_option("S", o.value, "the square-root price, an integer")->required();
  common(price);
  price->callback([&] {
    action = [&o](EvalContext& c) {
      if (!IsIntegerText(o.value)) UsageError(fmt::format("S {}: expected an integer", o.value));
      const Json wide =
          Must(c, o.optimized ? "SqrtPriceX96ToPriceOptimized" : "SqrtPriceX96ToPriceCached",
               {{"sqrtPriceX96", o.value}});
      if (o.json) {
        PrintJson(wide);
      } else {
        PrintFields({{"price", Text(wide["text10"])},
                     {"hex", Text(wide["hex"])},
                     {"precision", fmt::format("{} bits", Text(wide["prec"]))}});
      }
      return kExitOk;
    };
  });

  CLI::App* sqrtPrice = q96->add_subcommand(
      "sqrt-price", "The square-root price of a price (PriceToSqrtPriceX96Cached), truncated");
  sqrtPrice
      ->add_option("P", o.value,
                   "the price: decimal text (the nearest double) or hexadecimal floating-point "
                   "text such as 0x1.f4p+10 (exact)")
      ->required();
  sqrtPrice->add_option("--prec", o.prec, "precision in bits of a hexadecimal price (default 53)")
      ->transform(DecimalInteger())
      ->check(CLI::Range(mpfr_prec_t{MPFR_PREC_MIN}, kMaxWidePrecision));
  common(sqrtPrice);
  sqrtPrice->callback([&] {
    action = [&o](EvalContext& c) {
      const Json sqrtPriceX96 =
          Must(c, o.optimized ? "PriceToSqrtPriceX96Optimized" : "PriceToSqrtPriceX96Cached",
               {{"price", PriceOperand(o)}});
      if (o.json) {
        PrintJson({{"sqrtPriceX96", sqrtPriceX96}});
      } else {
        PrintFields({{"sqrt price X96", Text(sqrtPriceX96)}});
      }
      return kExitOk;
    };
  });
}

// ---------------------------------------------------------------- evaluate

struct EvaluateOptions {
  std::string pools;
  std::string amountIn;
  std::string tokenIn;
  std::string tokenOut;
  std::string gasPrice;
  unsigned gasDecimals = 9;
  std::string gasSymbol = "GWEI";
  std::string swapGas;
  std::optional<std::string> flashGas;
  bool json = false;
};

// The token of `address` as the pools file describes it: the first pool, in path order,
// that holds it (token0 before token1).
Json FindToken(const Json& pools, std::string_view option, const std::string& address,
               const std::string& file) {
  if (pools.is_array()) {
    for (const Json& pool : pools) {
      for (const char* side : {"token0", "token1"}) {
        if (!pool.is_object() || !pool.contains(side)) continue;
        const Json& token = pool[side];
        if (token.is_object() && token.contains("address") && token["address"] == address) {
          return token;
        }
      }
    }
  }
  UsageError(fmt::format("{} {}: no pool in {} holds this token", option, address, file));
}

std::string TimeText(const Json& nanoseconds) {
  if (!nanoseconds.is_number_integer()) return Text(nanoseconds);
  const auto seconds = static_cast<std::time_t>(nanoseconds.get<std::int64_t>() / 1000000000);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(seconds));
}

// The first of the four gates, in the order the profitability gate applies them, that the
// record fails; null when it passes them all.
Json FailedGate(EvalContext& c, const Json& record) {
  constexpr std::pair<const char*, const char*> kGates[] = {
      {"checkProfitThreshold", "profit"},
      {"checkPriceImpactThreshold", "price impact"},
      {"checkRiskLevel", "risk"},
      {"checkConfidenceThreshold", "confidence"},
  };
  for (const auto& [op, gate] : kGates) {
    if (!Must(c, op, {{"record", record}}).get<bool>()) return gate;
  }
  return nullptr;
}

int Evaluate(EvalContext& c, const EvaluateOptions& o) {
  const Json pools = ReadJsonFile("--pools", o.pools);
  const Json tokenIn = FindToken(pools, "--token-in", o.tokenIn, o.pools);
  const Json tokenOut = FindToken(pools, "--token-out", o.tokenOut, o.pools);
  const auto decimals = DecodeUnsigned(tokenIn.value("decimals", Json()), 255);
  if (!decimals)
    UsageError(fmt::format("{}: decimals of token {}: {}", o.pools, o.tokenIn,
                           decimals.error().Message()));
  const Json amountIn =
      AmountOperand(c, "--amount-in", o.amountIn, static_cast<unsigned>(*decimals),
                    tokenIn.value("symbol", std::string()));
  const Json gasPrice = AmountOperand(c, "--gas-price", o.gasPrice, o.gasDecimals, o.gasSymbol);
  Json estimator{{"price", gasPrice}, {"swapGas", Json::array({o.swapGas})}};
  if (o.flashGas) estimator["flashGas"] = *o.flashGas;
  const Json record = Must(c, "CalculateArbitrageOpportunity",
                           {{"path", pools},
                            {"inputAmount", amountIn},
                            {"inputToken", tokenIn},
                            {"outputToken", tokenOut},
                            {"estimator", estimator}});
  const Json profitable = Must(c, "IsOpportunityProfitable", {{"record", record}});
  const Json failedGate = FailedGate(c, record);
  if (o.json) {
    PrintJson({{"opportunity", record}, {"profitable", profitable}, {"failedGate", failedGate}});
    return kExitOk;
  }
  Fields fields;
  const auto amount = [&](const char* label, const char* key) {
    const Json& quantities = record["quantities"];
    if (quantities.is_object() && quantities.contains(key)) {
      fields.emplace_back(label, Text(Must(c, "String", {{"ud", quantities[key]}})));
    }
  };
  std::vector<std::string> path;
  for (const Json& pool : record["path"]) path.push_back(Text(pool));
  fields.emplace_back("path", fmt::format("{}", fmt::join(path, " -> ")));
  amount("amount in", "amount_in");
  amount("amount out", "amount_out");
  amount("gross profit", "gross_profit");
  amount("gas cost", "gas_cost");
  amount("net profit", "net_profit");
  amount("profit", "profit_percentage");
  amount("price impact", "price_impact");
  fields.emplace_back("roi", Text(record["roi"]));
  fields.emplace_back("risk", Text(record["risk"]));
  fields.emplace_back("confidence", Text(record["confidence"]));
  fields.emplace_back("execution time", Text(record["execution_time"]));
  fields.emplace_back("detected at", TimeText(record["detected_at"]));
  fields.emplace_back("expires at", TimeText(record["expires_at"]));
  fields.emplace_back("profitable", profitable.get<bool>()
                                        ? std::string("yes")
                                        : fmt::format("no (fails the {} gate)", Text(failedGate)));
  PrintFields(fields);
  return kExitOk;
}

void AddEvaluateCommand(CLI::App& app, EvaluateOptions& o, Action& action) {
  CLI::App* evaluate = app.add_subcommand(
      "evaluate", "The opportunity record of an arbitrage path and the profitability verdict");
  evaluate->footer(
      "--pools FILE is a JSON list of pools in path order, each {address, exchangeType,\n"
      "token0, token1} with tokens {address, symbol, decimals}. The input and output tokens\n"
      "are named by address and described by the first pool that holds them. The gas\n"
      "estimator answers --swap-gas for every hop, --flash-gas (if given) for the flash swap\n"
      "of a path of several pools, and --gas-price as the price of one gas unit.");
  evaluate->add_option("--pools", o.pools, "JSON file with the pools of the path")->required();
  evaluate
      ->add_option("--amount-in", o.amountIn,
                   "input amount, base units or a decimal text with the input token's decimals")
      ->required();
  evaluate->add_option("--token-in", o.tokenIn, "address of the input token")->required();
  evaluate->add_option("--token-out", o.tokenOut, "address of the output token")->required();
  evaluate
      ->add_option("--gas-price", o.gasPrice,
                   "price of one gas unit, base units or a decimal text with --gas-decimals")
      ->required();
  evaluate->add_option("--gas-decimals", o.gasDecimals, "decimals of the gas price")
      ->transform(DecimalInteger())
      ->capture_default_str()
      ->check(CLI::Range(0U, 255U));
  evaluate->add_option("--gas-symbol", o.gasSymbol, "symbol of the gas price")
      ->capture_default_str();
  evaluate->add_option("--swap-gas", o.swapGas, "gas units of one swap")->required();
  evaluate->add_option("--flash-gas", o.flashGas, "gas units of the flash swap");
  evaluate->add_flag("--json", o.json, "print one JSON object instead of aligned text");
  evaluate->callback([&] { action = [&o](EvalContext& c) { return Evaluate(c, o); }; });
}

struct EvalOptions {
  bool list = false;
};

void AddEvalCommand(CLI::App& app, EvalOptions& o, Action& action) {
  CLI::App* eval = app.add_subcommand(
      "eval",
      "For programs: library calls as JSON lines on standard input, answers on standard output");
  eval->footer(
      "One call per line, {\"op\": NAME, \"args\": {...}} (and an optional \"id\", echoed),\n"
      "one answer per line, in order: {\"ok\": true, \"result\": ...} or {\"ok\": false,\n"
      "\"error\": MESSAGE}. Integers are decimal texts, doubles shortest texts (\"inf\", "
      "\"-inf\",\n"
      "\"nan\"), amounts {\"value\", \"decimals\", \"symbol\"}, wide floats {\"prec\", \"hex\"}.\n"
      "The stream ends at the end of the input, with exit status 0.");
  eval->add_flag("--list", o.list, "list the ops and their arguments, then exit");
  eval->callback([&] {
    action = [&o](EvalContext& /*context*/) {
      if (o.list) {
        for (const OpInfo& op : Ops()) fmt::print("{}({})\n", op.name, fmt::join(op.args, ", "));
        return kExitOk;
      }
      std::fflush(stdout);
      return RunEvalStream(STDIN_FILENO, STDOUT_FILENO);
    };
  });
}

}  // namespace

int Main(int argc, char** argv) {
  try {
    CLI::App app(
        "Exact pricing mathematics for automated-market-maker pools, from the shell and from any "
        "language.",
        "arbmath");
    app.require_subcommand(1);
    Action action;
    QuoteOptions quoteOptions;
    AddQuoteCommand(app, quoteOptions, action);
    MovesOptions movesOptions;
    AddMovesCommands(app, movesOptions, action);
    Q96Options q96Options;
    AddQ96Commands(app, q96Options, action);
    EvaluateOptions evaluateOptions;
    AmountOptions amountOptions;
    AddAmountCommands(app, amountOptions, action);
    AddEvaluateCommand(app, evaluateOptions, action);
    EvalOptions evalOptions;
    AddEvalCommand(app, evalOptions, action);
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      const int status = app.exit(e);
      return status == 0 ? kExitOk : kExitUsage;
    }
    if (!action) return kExitUsage;
    EvalContext context;
    const int status = action(context);
    // Output that could not be written is a failure, whatever the command computed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      fmt::print(stderr, "arbmath: cannot write the output: {}\n", std::strerror(errno));
      return kExitLibraryError;
    }
    return status;
  } catch (const CommandExit& e) {
    return e.status;
  } catch (const std::system_error& e) {
    // fmt reports a failed write to standard output this way.
    fmt::print(stderr, "arbmath: cannot write the output: {}\n", e.what());
    return kExitLibraryError;
  } catch (const std::exception& e) {
    fmt::print(stderr, "arbmath: internal error: {}\n", e.what());
    return kExitLibraryError;
  }
}

}  // namespace arbmath::cli
