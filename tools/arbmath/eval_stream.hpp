#pragma once

// `arbmath eval`: one call per line of JSON in, one line of JSON out per call, in order.
//
//   {"op": NAME, "args": {...}}          ->  {"ok": true, "result": ...}
//   {"op": NAME, "args": {...}, "id": X} ->  {"id": X, "ok": ..., ...}   (X echoed as given)
//   anything else                        ->  {"ok": false, "error": MESSAGE}
//
// Every input line gets exactly one answer, an empty, malformed or over-long one too, so
// that a caller can match answers to calls by counting lines. Lines beyond the limits of
// input_limits.hpp get an error answer naming the limit.

#include <string>
#include <string_view>

#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::cli {

/// The answer to one request line (without its line break), without a line break. Never
/// throws.
[[nodiscard]] std::string AnswerLine(std::string_view line, EvalContext& context);

/// Answers the lines of `inFd` on `outFd` until the end of the input. Each answer is written
/// before the stream waits for more input: answers to lines that arrived together are
/// written together, and an answer is never held back while the caller waits for it.
/// Returns 0 at the end of the input, 1 when reading or writing fails (with a message on
/// standard error).
[[nodiscard]] int RunEvalStream(int inFd, int outFd);

}  // namespace arbmath::cli
