#include "tools/arbmath/commands.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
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

// An amount result for people: its library text ("1.5 ETH"), base units and decimals.
void PrintAmount(EvalContext& context, std::string_view label, const Json& amount) {
  const Json text = Must(context, "String", {{"ud", amount}});
  PrintFields({{std::string(label), Text(text)},
               {"value", Text(amount["value"])},
               {"decimals", Text(amount["decimals"])}});
}

// ---------------------------------------------------------------- operands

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

// ------------------------------------------------------------ subcommands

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
      ->required()
      ->check(CLI::Range(0U, 255U));
  command->add_option("--symbol", o.symbol, "symbol of the token")->capture_default_str();
  command->add_flag("--json", o.json, "print one JSON object instead of aligned text");
}

void AddSecondTokenOptions(CLI::App* command, AmountOptions& o) {
  command
      ->add_option("--b-decimals", o.bDecimals,
                   "decimal places of the second amount (default: --decimals)")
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
    PrintAmount(context, "amount", amount);
  }
  return kExitOk;
}

void AddAmountCommands(CLI::App& app, AmountOptions& o, Action& action) {
  CLI::App* amount = app.add_subcommand(
      "amount",
      "Token amounts: read, write, rescale, add, subtract, multiply, compare, percentages.\n"
      "An amount is an integer of base units, or a decimal text (1.5) read with the token's\n"
      "decimals by the library's reader.");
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
        const Json a = FirstAmount(c, o);
        const Json b = SecondAmount(c, o);
        const bool isPercentage = opName == "CalculatePercentage";
        return ShowAmount(
            c, o,
            Must(c, opName,
                 isPercentage ? Json{{"value", a}, {"total", b}} : Json{{"a", a}, {"b", b}}));
      };
    });
  }

  CLI::App* multiply = binary("multiply", "Multiply",
                              "a * b with the result's decimals and symbol (Multiply)", "A", "B")
                           .first;
  multiply->add_option("--result-decimals", o.toDecimals, "decimal places of the product")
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
    const Json price{{"prec", o.prec.value_or(53)}, {"hex", o.value}};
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

struct EvalOptions {
  bool list = false;
};

void AddEvalCommand(CLI::App& app, EvalOptions& o, Action& action) {
  CLI::App* eval = app.add_subcommand(
      "eval",
      "Answer JSON lines on standard input, one call per line: {\"op\": NAME, \"args\": {...}}\n"
      "gives {\"ok\": true, \"result\": ...} or {\"ok\": false, \"error\": MESSAGE}.");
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
    AmountOptions amountOptions;
    AddAmountCommands(app, amountOptions, action);
    Q96Options q96Options;
    AddQ96Commands(app, q96Options, action);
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
    return action(context);
  } catch (const CommandExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    fmt::print(stderr, "arbmath: internal error: {}\n", e.what());
    return kExitLibraryError;
  }
}

}  // namespace arbmath::cli
