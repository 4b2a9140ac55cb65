#pragma once

// What the subcommands share: how a command ends on an error, the action a parsed command
// line runs, and the reading of files within the tool's limits.

#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/result.hpp"
#include "tools/arbmath/commands.hpp"
#include "tools/arbmath/eval_ops.hpp"

namespace CLI {
class Validator;
}  // namespace CLI

namespace arbmath::cli {

/// Ends a command with an exit status once its failure has been reported; Main catches it.
struct CommandExit {
  int status;
};

/// The command chosen on the command line, run once parsing is over.
using Action = std::function<int(EvalContext&)>;

/// Prints `message` and the hint to --help, and ends the command with kExitUsage.
[[noreturn]] void UsageError(std::string_view message);

/// The value of a library call, or the end of the command: a library error is printed
/// exactly as the library gives it, with kExitLibraryError.
template <class T>
T Must(Result<T> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().Message());
    throw CommandExit{kExitLibraryError};
  }
  return *std::move(result);
}

/// Integer options are decimal, leading zeros allowed.
[[nodiscard]] CLI::Validator DecimalInteger();

/// The whole file: "cannot read the file" when it cannot be read (a directory, no permission,
/// an I/O error), or "file larger than N bytes" when it holds more than `limit` bytes.
[[nodiscard]] Result<std::string> ReadFileText(const std::string& file, std::size_t limit);

}  // namespace arbmath::cli
