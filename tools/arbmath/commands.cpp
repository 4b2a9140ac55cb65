/*
 * Builds the command line of a pricing tool for token swaps and runs the one command it names.
 * Main registers the subcommands with CLI11, and each registration ties options to a plain struct
 * and sets a parse callback. The callback computes nothing: it stores an action, which Main runs
 * after parsing with a fresh EvalContext. Actions turn option texts into exact integers or
 * amounts, call the math library, and print aligned text or one JSON object. Bad operands leave
 * through UsageError, which throws the exit status up to Main, so the option structs and the
 * action must live until the action has returned.
 */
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

#include "internal/platform/uint256.hpp"
#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/cached_functions.hpp"
#include "pkg/math/dex_math.hpp"
#include "pkg/math/price_impact.hpp"
#include "pkg/math/protocols.hpp"
#include "tools/arbmath/command_support.hpp"
#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/eval_stream.hpp"
#include "tools/arbmath/scan_command.hpp"
#include "tools/arbmath/sync_command.hpp"

namespace arbmath::cli {

// Prints to standard error, so standard output holds results only, and throws instead of
// returning. Callers depend on that: many dereference an optional, a result or a pointer right
// after a check that ends here. Main turns the exception into the exit status, after destructors
// have run.
void UsageError(std::string_view message) {
  fmt::print(stderr, "{}\nRun with --help for more information.\n", message);
  throw CommandExit{kExitUsage};
}

// Reads in chunks and counts as it goes, so the size need not be known beforehand and pipes work
// as well as regular files. A file of exactly `limit` bytes is accepted; one byte more is an
// error.
platform::Result<std::string> ReadFileText(const std::string& file, std::size_t limit) {
  // The deleter is not called for a null pointer, so a failed open does not reach fclose, which
  // must not be given null.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                           &std::fclose);
  if (!in) return platform::Error("cannot read the file");
  std::string text;
  std::array<char, std::size_t{1} << 16> chunk{};
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0;) {
    // Tested before the append, so the text never grows past the limit, even by part of a chunk.
    if (text.size() + n > limit) return platform::Errorf("file larger than {} bytes", limit);
    text.append(chunk.data(), n);
  }
  // fread returns 0 at the end of the file and on a read error alike; without this test a file cut
  // short by an error would pass as complete.
  if (std::ferror(in.get()) != 0) return platform::Error("cannot read the file");
  return text;
}

// CLI11 on its own reads "010" as octal and "0x10" as hexadecimal: the zeros go before it
// converts the text.
CLI::Validator DecimalInteger() {
  // The validator changes the text in place and returns an empty string for success or a message
  // for failure. Signs, blanks, prefixes and the empty text are all refused, since each character
  // must be one of the ten digits.
  return {[](std::string& text) -> std::string {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
              return fmt::format("{}: expected a decimal integer", text);
            }
            // Keeps at least one digit. "010" has its first other digit at index 1 and becomes
            // "10"; "000" has none, so find_first_not_of gives npos, the minimum picks index 2,
            // and "0" remains.
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            return {};
          },
          "DECIMAL"};
}

namespace {

// An operand within the limits that the eval ops set for their argument `name`, or a usage
// error with the message the op gives.
template <class T>
T Argument(std::string_view name, Result<T> checked) {
  // `name` is the library's name for the argument, not the option's, so the message reads the same
  // as the one an eval caller gets. The value can be moved out afterwards because UsageError does
  // not return.
  if (!checked) UsageError(fmt::format("argument {}: {}", name, checked.error().Message()));
  return *std::move(checked);
}

// A reader of JSON input that fails with a whole argument message.
template <class T>
T MustRead(Result<T> read) {
  // Differs from Argument in adding no prefix: these readers already name the place in the JSON
  // where the reading failed.
  if (!read) UsageError(read.error().Message());
  return *std::move(read);
}

// ------------------------------------------------------------------ output

using Fields = std::vector<std::pair<std::string, std::string>>;

// Labels in one column, values aligned in the next.
void PrintFields(const Fields& fields) {
  // Two passes: the widest label must be known before the first line is printed. The width is
  // passed to the format as a nested argument, and two blanks separate it from the value.
  std::size_t width = 0;
  for (const auto& field : fields) width = std::max(width, field.first.size());
  for (const auto& [label, value] : fields) fmt::print("{:<{}}  {}\n", label, width, value);
}

void PrintJson(const Json& object) {
  fmt::print("{}\n", DumpLine(object));
}

// A JSON string is returned without its quotes; any other value is returned as its JSON text, so
// null comes out as the word null.
std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : DumpLine(value);
}

// An amount result for people: the library's text of it (String: "1.5 ETH", or the base
// units and the symbol when they have at least as many digits as the token has decimals),
// its base units and decimals.
void PrintAmount(const math::UniversalDecimal& amount) {
  PrintFields({{"text", amount.String()},
               {"value", platform::ToString(amount.Value())},
               {"decimals", fmt::format("{}", static_cast<unsigned>(amount.Decimals()))}});
}

// ---------------------------------------------------------------- operands

bool IsIntegerText(std::string_view text) {
  return platform::ParseBigInt(text).has_value();
}

// Decimal places as the library takes them; the options allow 0 to 255.
std::uint8_t Decimals(unsigned decimals) {
  // The cast would wrap silently, 256 becoming 0, so callers must have checked the range. The
  // options do so with CLI::Range, and Evaluate does so with the bound it gives to DecodeUnsigned.
  return static_cast<std::uint8_t>(decimals);
}

// The library's reader of amount texts (FromString).
math::UniversalDecimal ReadAmount(EvalContext& context, const std::string& text, unsigned decimals,
                                  const std::string& symbol) {
  // Both texts pass the eval limits before the library sees them, the value first, so of two bad
  // texts the value is the one reported.
  const std::string valueStr = Argument("valueStr", CheckText(text));
  const std::string checkedSymbol = Argument("symbol", CheckText(symbol));
  return Must(context.Converter().FromString(valueStr, Decimals(decimals), checkedSymbol));
}

// A token amount on the command line: an integer is base units; a text with a point is
// whole tokens and a fraction, read by the library's FromString with the token's decimals.
math::UniversalDecimal AmountOperand(EvalContext& context, std::string_view option,
                                     const std::string& text, unsigned decimals,
                                     const std::string& symbol) {
  // The point alone decides the unit. With 6 decimals, "1.5" is 1500000 base units and "2.0" is
  // 2000000, but "2" is just 2 base units. Scripts that drop a trailing ".0" therefore change the
  // amount.
  if (text.find('.') != std::string::npos) return ReadAmount(context, text, decimals, symbol);
  // Tested separately from ParseIntegerText below so that a text that is no number at all is
  // reported under the option the user typed, while a breach of the limits is reported under the
  // library's argument name.
  if (!IsIntegerText(text)) {
    UsageError(fmt::format("{} {}: expected an integer of base units or a decimal text such as 1.5",
                           option, text));
  }
  const BigInt value = Argument("value", ParseIntegerText(text));
  const std::string checkedSymbol = Argument("symbol", CheckText(symbol));
  return Must(math::NewUniversalDecimal(&value, Decimals(decimals), checkedSymbol));
}

// ------------------------------------------------------------------ amount

struct AmountOptions {
  // Shared by all the amount subcommands. Exactly one of them can be given in a run, so they
  // cannot overwrite each other's values. `a` holds whatever the command calls its first operand:
  // TEXT, VALUE or A.
  std::string a;
  std::string b;
  unsigned decimals = 0;
  std::string symbol = "TOKEN";
  // Left empty when the option is absent, so SecondAmount can fall back to the first token's
  // decimals. A plain 0 could not serve as the mark, since 0 decimals is a valid choice.
  std::optional<unsigned> bDecimals;
  std::optional<std::string> bSymbol;
  // Also holds --result-decimals of multiply. The actions that dereference it belong to commands
  // that mark the option as required.
  std::optional<unsigned> toDecimals;
  std::optional<std::string> toSymbol;
  bool json = false;
};

void AddTokenOptions(CLI::App* command, AmountOptions& o) {
  // CLI11 puts a transform ahead of the checks, so the range is tested on the text after its
  // leading zeros are gone: "018" is tested and stored as 18.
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

math::UniversalDecimal FirstAmount(EvalContext& context, const AmountOptions& o) {
  return AmountOperand(context, "A", o.a, o.decimals, o.symbol);
}

math::UniversalDecimal SecondAmount(EvalContext& context, const AmountOptions& o) {
  // The decimals and the symbol fall back independently: giving only --b-decimals keeps the first
  // token's symbol, and the other way round.
  return AmountOperand(context, "B", o.b, o.bDecimals.value_or(o.decimals),
                       o.bSymbol.value_or(o.symbol));
}

int ShowAmount(const AmountOptions& o, const math::UniversalDecimal& amount) {
  if (o.json) {
    PrintJson(EncodeAmount(amount));
  } else {
    PrintAmount(amount);
  }
  return kExitOk;
}

// The callbacks run inside app.parse, after this function has returned. They may keep references
// to `o` and `action`, which belong to Main, but nothing local to this function.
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
  // Uses ReadAmount directly instead of FirstAmount, so that an integer also goes to FromString.
  // That is the difference between the two commands: `amount read 5` is five whole tokens, `amount
  // write 5` is five base units.
  read->callback([&] {
    action = [&o](EvalContext& c) {
      return ShowAmount(o, ReadAmount(c, o.a, o.decimals, o.symbol));
    };
  });

  CLI::App* write = amount->add_subcommand(
      "write", "Write an amount of base units as text (ToHumanReadable, String)");
  write->add_option("VALUE", o.a, "integer of base units")->required();
  AddTokenOptions(write, o);
  write->callback(
      [&] { action = [&o](EvalContext& c) { return ShowAmount(o, FirstAmount(c, o)); }; });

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
      const auto from = FirstAmount(c, o);
      // The symbol of the source is reused when none is given, so a plain change of decimals keeps
      // the token's name.
      const std::string toSymbol = Argument("toSymbol", CheckText(o.toSymbol.value_or(o.symbol)));
      return ShowAmount(o, Must(c.Converter().ConvertTo(from, Decimals(*o.toDecimals), toSymbol)));
    };
  });

  // The binary operations share their operands and options.
  const auto binary = [&](const char* name, const char* help, const char* first,
                          const char* second) {
    CLI::App* command = amount->add_subcommand(name, help);
    command->add_option(first, o.a, "first amount")->required();
    command->add_option(second, o.b, "second amount")->required();
    AddTokenOptions(command, o);
    AddSecondTokenOptions(command, o);
    return command;
  };

  using Combine = Result<math::UniversalDecimal> (math::DecimalConverter::*)(
      const math::UniversalDecimal&, const math::UniversalDecimal&) const;
  const std::pair<CLI::App*, Combine> combining[] = {
      {binary("add", "a + b (Add); both with the same decimals", "A", "B"),
       &math::DecimalConverter::Add},
      {binary("subtract", "a - b (Subtract); both with the same decimals", "A", "B"),
       &math::DecimalConverter::Subtract},
      {binary("percentage",
              "How many percent VALUE is of TOTAL (CalculatePercentage): 4 decimals, 10000 is "
              "1 %",
              "VALUE", "TOTAL"),
       &math::DecimalConverter::CalculatePercentage},
  };
  for (const auto& [command, combine] : combining) {
    // Copies the member pointer out of the loop. The array it comes from is local to this function
    // and is gone by the time parsing runs the callback, so a capture by reference would dangle.
    command->callback([&o, &action, combine = combine] {
      action = [&o, combine](EvalContext& c) {
        // Evaluated as separate statements to fix the order: when both operands are bad, the first
        // one is reported. As arguments of one call their order would be unspecified.
        const auto a = FirstAmount(c, o);
        const auto b = SecondAmount(c, o);
        return ShowAmount(o, Must((c.Converter().*combine)(a, b)));
      };
    });
  }

  CLI::App* multiply =
      binary("multiply", "a * b with the result's decimals and symbol (Multiply)", "A", "B");
  multiply->add_option("--result-decimals", o.toDecimals, "decimal places of the product")
      ->transform(DecimalInteger())
      ->required()
      ->check(CLI::Range(0U, 255U));
  // Required here, unlike --to-symbol of convert: a product of two tokens has no obvious symbol to
  // fall back to. The action dereferences it without a test on the strength of that.
  multiply->add_option("--result-symbol", o.toSymbol, "symbol of the product")->required();
  multiply->callback([&] {
    action = [&o](EvalContext& c) {
      const auto a = FirstAmount(c, o);
      const auto b = SecondAmount(c, o);
      const std::string resultSymbol = Argument("resultSymbol", CheckText(*o.toSymbol));
      return ShowAmount(o,
                        Must(c.Converter().Multiply(a, b, Decimals(*o.toDecimals), resultSymbol)));
    };
  });

  CLI::App* compare = binary("compare",
                             "-1, 0 or 1 as a is less than, equal to or greater than b "
                             "(Compare); b is rescaled to a's decimals",
                             "A", "B");
  compare->callback([&] {
    action = [&o](EvalContext& c) {
      const auto a = FirstAmount(c, o);
      const auto b = SecondAmount(c, o);
      // The result is a sign and not an amount, so this command prints it itself instead of going
      // through ShowAmount.
      const int sign = Must(c.Converter().Compare(a, b));
      if (o.json) {
        PrintJson({{"compare", sign}});
      } else {
        PrintFields({{"compare", fmt::format("{}", sign)}});
      }
      return kExitOk;
    };
  });
}

// ------------------------------------------------------------- quote, moves

// An integer operand of pool math: integer text is base units; a text with a point is read
// by the library's FromString with the token's decimals, when they are given.
struct TokenUnits {
  // Empty means that no decimals are known; integer texts are still accepted then, and only a text
  // with a point is refused.
  std::optional<unsigned> decimals;
  std::string symbol;
  std::string_view decimalsOption;  // where the decimals come from, for messages
};

// The decimal text of an integer operand.
std::string IntegerOperand(EvalContext& context, std::string_view option, const std::string& text,
                           const TokenUnits& units) {
  // Gives text and not a BigInt, because the same operand is later converted under whichever
  // argument name the chosen calculator uses. With 6 decimals "1.5" becomes "1500000"; an integer
  // text is handed back as typed.
  if (text.find('.') != std::string::npos) {
    // Guessing the decimals would shift the amount by powers of ten, so the message names the
    // option that is needed instead.
    if (!units.decimals) {
      UsageError(fmt::format("{} {}: a decimal text needs the token's decimals ({})", option, text,
                             units.decimalsOption));
    }
    return platform::ToString(
        AmountOperand(context, option, text, *units.decimals, units.symbol).Value());
  }
  if (!IsIntegerText(text)) {
    UsageError(fmt::format("{} {}: expected an integer of base units or a decimal text such as 1.5",
                           option, text));
  }
  return text;
}

// Integers that are only ever integers (square-root prices, liquidity).
std::string PlainInteger(std::string_view option, const std::string& text) {
  // Only the form is tested here; the size limit is applied later by IntegerArgument.
  if (!IsIntegerText(text)) UsageError(fmt::format("{} {}: expected an integer", option, text));
  return text;
}

// The integer that the library takes as its argument `name`, within the eval ops' limits.
BigInt IntegerArgument(std::string_view name, const std::string& text) {
  return Argument(name, ParseIntegerText(text));
}

std::optional<BigInt> OptionalIntegerArgument(std::string_view name,
                                              const std::optional<std::string>& text) {
  // Absence is carried through and not turned into zero, so the calculator can tell a missing
  // reserve from a reserve of 0.
  if (!text) return std::nullopt;
  return IntegerArgument(name, *text);
}

// The pool of one swap as the command line gives it.
struct PoolOptions {
  // Texts as typed. The operands other than the input amount are optional at this level because
  // which of them are needed depends on the protocol, which is known only once parsing is over.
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
  // The sole pool operand that CLI11 itself enforces. The pairs of reserves, or of square-root
  // price and liquidity, are enforced later by RequireOptions.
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

// The integers of a pool as decimal texts; absent options stay absent.
struct PoolIntegers {
  std::string amountIn;
  std::optional<std::string> reserveIn;
  std::optional<std::string> reserveOut;
  std::optional<std::string> sqrtPriceX96;
  std::optional<std::string> liquidity;
};

PoolIntegers ReadPool(EvalContext& c, const PoolOptions& o) {
  const TokenUnits in{o.decimals, o.symbol, "--decimals"};
  // The paid-out token borrows the decimals of the paid-in one when it has none of its own. With
  // --decimals 6 alone, "--reserve-out 2.5" is 2500000. For tokens with different decimals both
  // options are needed, or the reserve is scaled wrongly.
  const TokenUnits out{o.outDecimals ? o.outDecimals : o.decimals, o.outSymbol,
                       "--out-decimals or --decimals"};
  PoolIntegers pool;
  pool.amountIn = IntegerOperand(c, "--amount-in", o.amountIn, in);
  if (o.reserveIn) pool.reserveIn = IntegerOperand(c, "--reserve-in", *o.reserveIn, in);
  if (o.reserveOut) pool.reserveOut = IntegerOperand(c, "--reserve-out", *o.reserveOut, out);
  // No token decimals apply to a square-root price or to liquidity, so a text with a point is
  // refused even when --decimals is given.
  if (o.sqrtPriceX96) pool.sqrtPriceX96 = PlainInteger("--sqrt-price-x96", *o.sqrtPriceX96);
  if (o.liquidity) pool.liquidity = PlainInteger("--liquidity", *o.liquidity);
  return pool;
}

// The protocol and the integers of the price impact calculator: whichever integers are given.
struct ImpactOperands {
  std::string protocol;
  math::PoolAmounts amounts;
};

// Does not judge whether the protocol has the integers it needs. Quote has done so through
// RequirePoolInputs before it comes here; `moves swap --protocol` passes on whatever was given.
ImpactOperands ImpactArgs(const std::string& protocol, const PoolIntegers& pool) {
  ImpactOperands operands{Argument("protocol", CheckText(protocol)), {}};
  // The conversions run in a fixed order, which decides the operand that is reported when several
  // exceed the limits.
  operands.amounts.amountIn = IntegerArgument("amountIn", pool.amountIn);
  operands.amounts.reserveIn = OptionalIntegerArgument("reserveIn", pool.reserveIn);
  operands.amounts.reserveOut = OptionalIntegerArgument("reserveOut", pool.reserveOut);
  operands.amounts.sqrtPriceX96 = OptionalIntegerArgument("sqrtPriceX96", pool.sqrtPriceX96);
  operands.amounts.liquidity = OptionalIntegerArgument("liquidity", pool.liquidity);
  return operands;
}

double PriceImpact(EvalContext& c, const std::string& protocol, const PoolIntegers& pool) {
  const ImpactOperands operands = ImpactArgs(protocol, pool);
  return Must(c.ImpactCalculator().CalculatePriceImpact(operands.protocol, operands.amounts));
}

void RequireOptions(const std::string& protocol, const char* first, bool hasFirst,
                    const char* second, bool hasSecond) {
  if (!hasFirst || !hasSecond) {
    UsageError(fmt::format("{} needs {} and {}", protocol, first, second));
  }
}

// A JSON file is read within the limits of one eval line.
Json ReadJsonFile(std::string_view option, const std::string& file) {
  // The size limit is checked while reading, so an oversized file is refused before any of it is
  // parsed.
  const auto text = ReadFileText(file, kMaxLineBytes);
  if (!text) UsageError(fmt::format("{} {}: {}", option, file, text.error().Message()));
  auto value = ParseJson(*text);
  if (!value) UsageError(fmt::format("{} {}: not JSON: {}", option, file, value.error().Message()));
  return *std::move(value);
}

struct QuoteOptions {
  std::string protocol;
  PoolOptions pool;
  // 0 is not a free swap: it selects the default fee of the protocol's family. The value goes to
  // the calculator unchanged.
  std::uint32_t fee = 0;
  std::optional<std::string> path;
  bool json = false;
};

void RequirePoolInputs(const std::string& protocol, const math::ProtocolInfo& row,
                       const PoolOptions& o) {
  // Which pair is needed comes from the protocol table, not from the name. A row not marked
  // kSqrtPrice counts as a reserve pool, so a new kind of input needs its own branch here and in
  // AmountOutArgs.
  if (row.inputs == math::PoolInputs::kSqrtPrice) {
    RequireOptions(protocol, "--sqrt-price-x96", o.sqrtPriceX96.has_value(), "--liquidity",
                   o.liquidity.has_value());
  } else {
    RequireOptions(protocol, "--reserve-in", o.reserveIn.has_value(), "--reserve-out",
                   o.reserveOut.has_value());
  }
}

// The integers of the swap output of `row`, under the argument names of the calculator that
// prices it (an aggregator pool is a path of one hop).
math::PoolAmounts AmountOutArgs(const math::ProtocolInfo& row, const PoolIntegers& pool) {
  // Starts with the input amount alone and fills in one pair, leaving the other empty. A stray
  // --liquidity given for a reserve pool therefore never reaches the output calculation.
  math::PoolAmounts amounts{IntegerArgument("amountIn", pool.amountIn), {}, {}, {}, {}};
  if (row.inputs == math::PoolInputs::kSqrtPrice) {
    amounts.sqrtPriceX96 = OptionalIntegerArgument("sqrtPriceX96", pool.sqrtPriceX96);
    amounts.liquidity = OptionalIntegerArgument("liquidity", pool.liquidity);
    return amounts;
  }
  // These two flags change only the name used in error messages, not the numbers. A reserve beyond
  // the limits is reported as "balance0" for a kCurveMath row, as "path[0].reserveIn" for an
  // aggregator, and as "reserveIn" otherwise.
  const bool hop = row.family == math::ProtocolFamily::kAggregator;
  const bool balances = row.calculator == math::Calculator::kCurveMath;
  amounts.reserveIn = OptionalIntegerArgument(
      hop ? "path[0].reserveIn" : (balances ? "balance0" : "reserveIn"), pool.reserveIn);
  amounts.reserveOut = OptionalIntegerArgument(
      hop ? "path[0].reserveOut" : (balances ? "balance1" : "reserveOut"), pool.reserveOut);
  return amounts;
}

// The pool-calculator protocols (those that read `inputs`, when given), in table order.
std::string ProtocolList(std::optional<math::PoolInputs> inputs = std::nullopt) {
  // With no argument the second half of the condition is true for every row, so the list has all
  // the pool-calculator names; with one it keeps the rows of that input kind. Being read from the
  // table, it needs no upkeep when a protocol is added.
  std::vector<std::string_view> names;
  for (const math::ProtocolInfo& row : math::Protocols()) {
    if (row.vocabulary == math::ProtocolVocabulary::kPoolCalculator &&
        (!inputs || row.inputs == *inputs)) {
      names.push_back(row.name);
    }
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// The library's message for a name it does not know, with the names it knows.
[[noreturn]] void UnknownProtocol(std::string_view protocol) {
  UsageError(
      fmt::format("unsupported protocol: {} (expected one of {})", protocol, ProtocolList()));
}

int Quote(EvalContext& c, const QuoteOptions& o) {
  // May be null until the test after ReadPool. The lookup result is used in that order, so a
  // malformed number is reported before an unknown protocol name.
  const math::ProtocolInfo* row =
      math::FindProtocol(math::ProtocolVocabulary::kPoolCalculator, o.protocol);
  const PoolIntegers pool = ReadPool(c, o.pool);
  if (row == nullptr) UnknownProtocol(o.protocol);
  // Only an aggregator row can take a path. For other protocols the file would have no role, so
  // the combination is refused instead of ignored.
  if (o.path && row->family != math::ProtocolFamily::kAggregator) {
    UsageError("--path quotes an aggregator path: use it with the protocol oneinch");
  }
  BigInt amountOut;
  if (o.path) {
    // On this branch --amount-in is the sole pool number that enters the result. Reserves given
    // beside it were still read by ReadPool, so a malformed one is an error, but they are not
    // used, and neither is --fee.
    const Json pathJson = ReadJsonFile("--path", *o.path);
    const BigInt amountIn = IntegerArgument("amountIn", pool.amountIn);
    const auto path = MustRead(ReadPathArgument(pathJson));
    amountOut = Must(math::OneInchMath{}.CalculateAmountOutOneInch(amountIn, path));
  } else {
    // Must come before AmountOutArgs: that function lets absent operands through, and the user
    // should be told which options are missing.
    RequirePoolInputs(o.protocol, *row, o.pool);
    amountOut = Must(math::CalculateAmountOut(o.protocol, AmountOutArgs(*row, pool), o.fee));
  }
  // A path file has no single pool whose price moves.
  std::optional<double> impact;
  // Computed before anything is printed, so a failure here leaves standard output empty and not
  // with half a result. On a path it stays empty, and both output forms then leave the entry out.
  if (!o.path) impact = PriceImpact(c, o.protocol, pool);
  if (o.json) {
    Json result{{"amountOut", EncodeInteger(amountOut)}};
    if (impact) result["priceImpact"] = EncodeDouble(*impact);
    PrintJson(result);
  } else {
    Fields fields{{"amount out", platform::ToString(amountOut)}};
    if (impact) fields.emplace_back("price impact", DoubleText(*impact));
    PrintFields(fields);
  }
  return kExitOk;
}

// `text` broken at blanks into lines of at most `width` characters.
std::string Wrap(std::string_view text, std::size_t width) {
  // Greedy filling, word by word. With a width of 5, "ab cd ef" gives "ab cd" and "ef": 2 + 1 + 2
  // is 5 and fits, while 5 + 1 + 2 is 8 and does not.
  std::string wrapped;
  std::size_t lineLength = 0;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    // The 1 is the blank that would join the word to the line. The test for a non-empty line keeps
    // a word longer than the width from producing an empty line before it: it stands on a line of
    // its own, unbroken.
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      wrapped += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      wrapped += ' ';
      ++lineLength;
    }
    wrapped += word;
    lineLength += word.size();
    // substr accepts a start equal to the length, so a blank at the very end leaves an empty rest
    // and ends the loop.
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  return wrapped;
}

constexpr std::size_t kFooterWidth = 80;

std::string QuoteFooter() {
  // The doubled braces print as single ones. Only this part is wrapped, as its length depends on
  // the protocol names; the sentence appended below carries its own line break, which Wrap would
  // not count.
  return Wrap(fmt::format("Reserve pools ({}) take --reserve-in and --reserve-out; "
                          "square-root-price pools ({}) take --sqrt-price-x96 and --liquidity; "
                          "oneinch --path FILE quotes an aggregator path (a JSON list of hops "
                          "{{protocol, reserveIn, reserveOut, sqrtPriceX96, liquidity, fee}}).",
                          ProtocolList(math::PoolInputs::kReserves),
                          ProtocolList(math::PoolInputs::kSqrtPrice)),
              kFooterWidth) +
         "\nAmounts are integers of base units, or decimal texts (1.5) with --decimals.";
}

void AddQuoteCommand(CLI::App& app, QuoteOptions& o, Action& action) {
  CLI::App* quote =
      app.add_subcommand("quote", "The output amount and the price impact of one swap");
  quote->footer(QuoteFooter());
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

// Serves both subcommands: `pool` and `protocol` belong to swap, the four amounts and reserves to
// liquidity, and `threshold` and `json` to both.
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

int ShowMovement(const math::PriceMovement& movement, bool json) {
  if (json) {
    PrintJson({{"movesPrice", movement.movesPrice}, {"impact", EncodeDouble(movement.impact)}});
  } else {
    PrintFields({{"moves price", movement.movesPrice ? "yes" : "no"},
                 {"impact", DoubleText(movement.impact)}});
  }
  return kExitOk;
}

double ThresholdArgument(const std::string& text) {
  // Kept as text until the action runs so that the library's own reader of doubles decides what is
  // valid, with its message under the name "threshold".
  return Argument("threshold", ParseDoubleText(text));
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
        // Looked up only to give the message that lists the known names; the row itself is not
        // needed, since the calculator is called by name.
        if (math::FindProtocol(math::ProtocolVocabulary::kPoolCalculator, *o.protocol) == nullptr) {
          UnknownProtocol(*o.protocol);
        }
        const ImpactOperands operands = ImpactArgs(*o.protocol, pool);
        const double threshold = ThresholdArgument(o.threshold);
        return ShowMovement(Must(c.ImpactCalculator().CalculatePriceMovementThreshold(
                                operands.protocol, operands.amounts, threshold)),
                            o.json);
      }
      // Comes before the two dereferences of the optional reserves below, which rely on it.
      // ReadPool sets its copies exactly when the options are set, so testing the options is
      // enough.
      RequireOptions("a constant-product swap", "--reserve-in", o.pool.reserveIn.has_value(),
                     "--reserve-out", o.pool.reserveOut.has_value());
      const BigInt amountIn = IntegerArgument("amountIn", pool.amountIn);
      const BigInt reserveIn = IntegerArgument("reserveIn", *pool.reserveIn);
      const BigInt reserveOut = IntegerArgument("reserveOut", *pool.reserveOut);
      const double threshold = ThresholdArgument(o.threshold);
      return ShowMovement(Must(math::WillSwapMovePrice(amountIn, reserveIn, reserveOut, threshold)),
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
      // A change and its reserve belong to the same token and so share its decimals, which keeps
      // them in the same unit. The symbols are placeholders for the amount reader and do not
      // appear in the result.
      const TokenUnits token0{o.decimals0, "TOKEN0", "--decimals0"};
      const TokenUnits token1{o.decimals1, "TOKEN1", "--decimals1"};
      const std::string amount0 = IntegerOperand(c, "--amount0", o.amount0, token0);
      const std::string amount1 = IntegerOperand(c, "--amount1", o.amount1, token1);
      const std::string reserve0 = IntegerOperand(c, "--reserve0", o.reserve0, token0);
      const std::string reserve1 = IntegerOperand(c, "--reserve1", o.reserve1, token1);
      const BigInt change0 = IntegerArgument("amount0", amount0);
      const BigInt change1 = IntegerArgument("amount1", amount1);
      const BigInt before0 = IntegerArgument("reserve0", reserve0);
      const BigInt before1 = IntegerArgument("reserve1", reserve1);
      const double threshold = ThresholdArgument(o.threshold);
      return ShowMovement(
          Must(math::WillLiquidityMovePrice(change0, change1, before0, before1, threshold)),
          o.json);
    };
  });
}

// ---------------------------------------------------------------- q96

struct Q96Options {
  // The square-root price for `q96 price` and the price for `q96 sqrt-price`.
  std::string value;
  // Optional and not preset to 53, so that PriceOperand can tell an explicit --prec from none and
  // refuse it for a decimal price.
  std::optional<mpfr_prec_t> prec;
  bool optimized = false;
  bool json = false;
};

// A price on the command line: hexadecimal floating-point text ("0x1.f4p+10") is exact at
// --prec bits (default 53); decimal text is the nearest double, exact at 53 bits, like a
// price that a program makes from a double.
platform::WideFloat PriceOperand(const Q96Options& o) {
  // rfind with position 0 can match only at the start, so this is a prefix test. It knows the
  // lower-case prefix with an optional minus; other spellings go to the decimal reader.
  // "0x1.f4p+10" is 1.953125 * 1024, which is 2000.
  const bool isHex = o.value.rfind("0x", 0) == 0 || o.value.rfind("-0x", 0) == 0;
  if (isHex) {
    auto price = ParseHexWideFloat(o.value, o.prec.value_or(53));
    if (!price) UsageError(fmt::format("P {}: {}", o.value, price.error().Message()));
    return *std::move(price);
  }
  if (o.prec) UsageError("--prec applies to hexadecimal prices only");
  const auto d = ParseDoubleText(o.value);
  if (!d) UsageError(fmt::format("P {}: {}", o.value, d.error().Message()));
  return platform::WideFloat::FromDouble(*d);
}

// By the formula in the help text, S = 2^96 stands for the price 1 and S = 2^97 for 4, because the
// ratio is squared.
platform::WideFloat SqrtPriceToPrice(const Q96Options& o) {
  const BigInt sqrtPriceX96 = IntegerArgument("sqrtPriceX96", o.value);
  if (!o.optimized) return math::SqrtPriceX96ToPriceCached(sqrtPriceX96);
  // This variant takes a fixed 256-bit integer, so the BigInt is narrowed first. A value that does
  // not fit becomes a usage error instead of being cut to its low bits.
  return math::SqrtPriceX96ToPriceOptimized(
      Argument("sqrtPriceX96", platform::Uint256FromBigInt(sqrtPriceX96)));
}

// The reverse direction: a price of 4 has the root 2 and gives 2 * 2^96, which is 2^97. The
// optimized variant returns a checked result in 256 bits, widened here so that both branches give
// the same type.
BigInt PriceToSqrtPrice(const Q96Options& o) {
  const platform::WideFloat price = PriceOperand(o);
  if (!o.optimized) return math::PriceToSqrtPriceX96Cached(price);
  return platform::ToBigInt(Must(math::PriceToSqrtPriceX96OptimizedChecked(price)));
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
    action = [&o](EvalContext& /*context*/) {
      // Has to precede the look at the first character, and gives a message under the operand's
      // own label before the conversion applies its limits.
      if (!IsIntegerText(o.value)) UsageError(fmt::format("S {}: expected an integer", o.value));
      // A square root is never negative, though the conversion would square the sign away.
      if (o.value.front() == '-') {
        UsageError(fmt::format("S {}: a square-root price is not negative", o.value));
      }
      const platform::WideFloat wide = SqrtPriceToPrice(o);
      if (o.json) {
        PrintJson(EncodeWideFloat(wide));
      } else {
        PrintFields({{"price", wide.Text10()},
                     {"hex", wide.HexText()},
                     {"precision", fmt::format("{} bits", wide.Precision())}});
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
    action = [&o](EvalContext& /*context*/) {
      const BigInt sqrtPriceX96 = PriceToSqrtPrice(o);
      if (o.json) {
        PrintJson({{"sqrtPriceX96", EncodeInteger(sqrtPriceX96)}});
      } else {
        PrintFields({{"sqrt price X96", platform::ToString(sqrtPriceX96)}});
      }
      return kExitOk;
    };
  });
}

// ---------------------------------------------------------------- evaluate

struct EvaluateOptions {
  // Numbers stay texts here: the amount needs the token's decimals from the pools file before it
  // can be scaled, and the gas price must not pass through a double.
  std::string pools;
  std::string amountIn;
  std::string tokenIn;
  std::string tokenOut;
  std::string gasPrice;
  std::string swapGas;
  std::optional<std::string> flashGas;
  bool json = false;
};

// The token of `address` as the pools file describes it: the first pool, in path order,
// that holds it (token0 before token1).
Json FindToken(const Json& pools, std::string_view option, const std::string& address,
               const std::string& file) {
  // The comparison is of exact text, upper and lower case included, so an address must be typed as
  // the file writes it. When pools describe one token differently, the earliest description wins.
  if (pools.is_array()) {
    for (const Json& pool : pools) {
      for (const char* side : {"token0", "token1"}) {
        // Reading a missing key from a const JSON object is undefined, so each key is tested
        // first. Entries of the wrong shape are passed over here.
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
  // Integer division drops the part below a second: 1500000000 ns gives 1 and prints as 1970-01-01
  // 00:00:01 UTC.
  const auto seconds = static_cast<std::time_t>(nanoseconds.get<std::int64_t>() / 1000000000);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(seconds));
}

// A gas price in gwei, exact decimal text ("1" and "1.0" alike), as the calculator takes it:
// wei, the base units of an 18-decimal ETH amount, per gas unit.
math::UniversalDecimal GasPriceOperand(const std::string& gwei) {
  constexpr unsigned kWeiPerGweiDigits = 9;
  const std::size_t point = gwei.find('.');
  const std::string whole = gwei.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : gwei.substr(point + 1);
  const auto digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  // The digit test accepts an empty text, so emptiness is tested apart. Refused are ".5", "5.",
  // signs, exponents and a second point, which would land in the fraction; "5" is fine because it
  // has no point.
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (point != std::string::npos && fraction.empty())) {
    UsageError(fmt::format("--gas-price {}: expected gwei as decimal digits with an optional point",
                           gwei));
  }
  // Also guards the padding below: the subtraction is unsigned and would wrap to a huge count for
  // a fraction longer than 9 digits.
  if (fraction.size() > kWeiPerGweiDigits) {
    UsageError(fmt::format("--gas-price {}: more than {} decimal places, finer than one wei", gwei,
                           kWeiPerGweiDigits));
  }
  fraction.append(kWeiPerGweiDigits - fraction.size(), '0');
  const BigInt wei = Argument("gasPrice", ParseIntegerText(whole + fraction));
  return Must(math::NewUniversalDecimal(&wei, 18, "ETH"));
}

// The gas figures of the options, read as the eval op reads its argument "estimator".
GasFigures ReadGasFigures(const EvaluateOptions& o, const math::UniversalDecimal& gasPrice) {
  GasFigures figures;
  figures.price = gasPrice;
  // A list with a single entry, which stands for every hop of the path. The flash gas stays absent
  // unless given, which is not the same as a cost of 0.
  figures.swapGas.emplace_back(Argument("estimator.swapGas[0]", ParseUint64Text(o.swapGas)));
  if (o.flashGas) figures.flashGas = Argument("estimator.flashGas", ParseUint64Text(*o.flashGas));
  return figures;
}

// A quantity of the record as the library writes amounts ("0.001 TOKEN0").
std::string QuantityText(const types::DecimalAmount& quantity) {
  return Must(math::ArbitrageCalculator::decimalAmountToUniversal(quantity)).String();
}

// Tokens come first because the input token's decimals are needed to read --amount-in. Everything
// is then decoded before the evaluation, and nothing is printed until the record, the verdict and
// the failed gate are all known.
int Evaluate(EvalContext& c, const EvaluateOptions& o) {
  const Json pools = ReadJsonFile("--pools", o.pools);
  const Json tokenIn = FindToken(pools, "--token-in", o.tokenIn, o.pools);
  const Json tokenOut = FindToken(pools, "--token-out", o.tokenOut, o.pools);
  // A token without the key yields a JSON null here, so the problem is reported with the file and
  // the address. The bound of 255 is what allows the narrowing to 8 bits later.
  const auto decimals = DecodeUnsigned(tokenIn.value("decimals", Json()), 255);
  if (!decimals)
    UsageError(fmt::format("{}: decimals of token {}: {}", o.pools, o.tokenIn,
                           decimals.error().Message()));
  const auto amountIn =
      AmountOperand(c, "--amount-in", o.amountIn, static_cast<unsigned>(*decimals),
                    tokenIn.value("symbol", std::string()));
  const auto gasPrice = GasPriceOperand(o.gasPrice);
  const auto path = MustRead(ReadPoolsArgument(pools));
  const auto inputToken = MustRead(ReadTokenArgument("inputToken", tokenIn));
  const auto outputToken = MustRead(ReadTokenArgument("outputToken", tokenOut));
  const types::ArbitrageOpportunity record = Must(
      EvaluateOpportunity(c, path, amountIn, inputToken, outputToken, ReadGasFigures(o, gasPrice)));
  const bool profitable = c.Arbitrage().IsOpportunityProfitable(&record);
  const std::optional<std::string_view> failedGate = FailedGate(c, record);
  // The record's own JSON form: printed whole with --json, and the source of the texts of
  // its numbers and times otherwise.
  const Json recordJson = EncodeOpportunity(record);
  if (o.json) {
    // failedGate is present in both cases, as a name or as null, so a program can read it without
    // testing for the key.
    PrintJson({{"opportunity", recordJson},
               {"profitable", profitable},
               {"failedGate", failedGate ? Json(*failedGate) : Json()}});
    return kExitOk;
  }
  Fields fields;
  fields.emplace_back("path", fmt::format("{}", fmt::join(record.Path, " -> ")));
  // The record may come without quantities; the lines for them are then left out and the others
  // still printed.
  if (record.Quantities) {
    const types::OpportunityQuantities& q = *record.Quantities;
    fields.emplace_back("amount in", QuantityText(q.AmountIn));
    fields.emplace_back("amount out", QuantityText(q.AmountOut));
    fields.emplace_back("gross profit", QuantityText(q.GrossProfit));
    fields.emplace_back("gas cost", QuantityText(q.GasCost));
    fields.emplace_back("net profit", QuantityText(q.NetProfit));
    fields.emplace_back("profit", QuantityText(q.ProfitPercent));
    fields.emplace_back("price impact", QuantityText(q.PriceImpact));
  }
  // Taken from the encoded record and not from its members, so both output forms show the same
  // digits.
  fields.emplace_back("roi", Text(recordJson["roi"]));
  fields.emplace_back("risk", Text(recordJson["risk"]));
  fields.emplace_back("confidence", Text(recordJson["confidence"]));
  fields.emplace_back("execution time", Text(recordJson["execution_time"]));
  fields.emplace_back("detected at", TimeText(recordJson["detected_at"]));
  fields.emplace_back("expires at", TimeText(recordJson["expires_at"]));
  fields.emplace_back("profitable", profitable ? std::string("yes")
                                               : fmt::format("no (fails the {} gate)",
                                                             failedGate.value_or("null")));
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
      "of a path of several pools, and --gas-price (gwei) as the price of one gas unit.");
  evaluate->add_option("--pools", o.pools, "JSON file with the pools of the path")->required();
  evaluate
      ->add_option("--amount-in", o.amountIn,
                   "input amount, base units or a decimal text with the input token's decimals")
      ->required();
  evaluate->add_option("--token-in", o.tokenIn, "address of the input token")->required();
  evaluate->add_option("--token-out", o.tokenOut, "address of the output token")->required();
  evaluate
      ->add_option("--gas-price", o.gasPrice,
                   "price of one gas unit in gwei, exact decimal text (at most 9 decimal places)")
      ->required();
  // Has no DecimalInteger transform: the text goes whole to ParseUint64Text when the action runs,
  // and a bad one is reported as "estimator.swapGas[0]".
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
      // Listing returns before standard input is touched, so it does not wait for a caller to send
      // anything.
      if (o.list) {
        for (const OpInfo& op : Ops()) fmt::print("{}({})\n", op.name, fmt::join(op.args, ", "));
        return kExitOk;
      }
      // RunEvalStream is given the bare descriptor, past the stdio buffer. Text still buffered
      // would otherwise appear after the answers.
      std::fflush(stdout);
      return RunEvalStream(STDIN_FILENO, STDOUT_FILENO);
    };
  });
}

// The unknown arguments, in the order given (CLI11 lists them backwards), in place of `error`
// when there are any.
int ReportUnknown(CLI::App& app, const CLI::ParseError& error) {
  // The argument true also collects what the subcommands left over, where a mistyped option of a
  // command ends up.
  std::vector<std::string> unknown = app.remaining(true);
  std::reverse(unknown.begin(), unknown.end());
  // app.exit prints the message and returns CLI11's own code; all its nonzero codes are folded
  // into the tool's single usage status.
  if (unknown.empty()) return app.exit(error) == 0 ? kExitOk : kExitUsage;
  return app.exit(CLI::ExtrasError(unknown)) == 0 ? kExitOk : kExitUsage;
}

}  // namespace

// The exit status is decided here alone. The handlers go from the specific to the general, because
// system_error is itself a std::exception and would otherwise be reported as an internal error.
int Main(int argc, char** argv) {
  try {
    CLI::App app(
        "Exact pricing mathematics for automated-market-maker pools, from the shell and from any "
        "language.",
        "arbmath");
    app.require_subcommand(1);
    // Filled by the callback of the chosen command while parsing. It refers to the option structs
    // declared below, so they sit in this scope and not in the functions that register them.
    // Subcommands appear in the help in the order they are added.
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
    ScanCommandOptions scanOptions;
    AddScanCommand(app, scanOptions, action);
    SyncCommandOptions syncOptions;
    AddSyncCommand(app, syncOptions, action);
    EvalOptions evalOptions;
    AddEvalCommand(app, evalOptions, action);
    app.set_version_flag("--version", "arbmath " ARBMATH_VERSION);
    try {
      // Parsing fills the structs and then runs the callbacks. The first two handlers catch
      // classes derived from ParseError, so they must stand before the general one.
      app.parse(argc, argv);
    } catch (const CLI::RequiredError& e) {
      // CLI11 checks the required options before the unknown ones; a mistyped option would be
      // reported as the missing one it was meant to be.
      return ReportUnknown(app, e);
    } catch (const CLI::ExtrasError& e) {
      return ReportUnknown(app, e);
    } catch (const CLI::ParseError& e) {
      // Requests for help and the version arrive here too, as exceptions for which exit prints the
      // text and returns 0.
      const int status = app.exit(e);
      return status == 0 ? kExitOk : kExitUsage;
    }
    if (!action) return kExitUsage;
    // Made only after a successful parse, so help and usage errors of the parser do not pay for
    // it.
    EvalContext context;
    // The status is kept and not returned at once: output sits in the stdio buffer, and a full
    // disk or a closed pipe may show only at the flush below. That failure then replaces a status
    // of success.
    const int status = action(context);
    // Output that could not be written is a failure, whatever the command computed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      fmt::print(stderr, "arbmath: cannot write the output: {}\n", std::strerror(errno));
      return kExitLibraryError;
    }
    return status;
  } catch (const CommandExit& e) {
    // Nothing is printed here; UsageError has already written its message before throwing.
    return e.status;
  } catch (const std::system_error& e) {
    // fmt reports a failed write to standard output this way.
    fmt::print(stderr, "arbmath: cannot write the output: {}\n", e.what());
    return kExitLibraryError;
  } catch (const std::exception& e) {
    // Last resort for exceptions that no command turned into a message, such as running out of
    // memory. The status is the same as for a library error, so callers can still tell it from a
    // usage error.
    fmt::print(stderr, "arbmath: internal error: {}\n", e.what());
    return kExitLibraryError;
  }
}

}  // namespace arbmath::cli
