#pragma once

// The subcommands of `arbmath` for people (quote, moves, q96, amount, evaluate, scan) and the
// `eval` stream for programs. The subcommands call the library with typed values, and share
// with the eval ops the steps the tool adds (eval_ops.hpp); JSON is only read from files and
// printed with --json.
//
// Exit status: 0 success, 1 when the library returns an error (its exact message on
// standard error), 2 on a usage error.

namespace arbmath::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitLibraryError = 1;
inline constexpr int kExitUsage = 2;

/// Parses the command line and runs the subcommand. Never throws.
[[nodiscard]] int Main(int argc, char** argv);

}  // namespace arbmath::cli
