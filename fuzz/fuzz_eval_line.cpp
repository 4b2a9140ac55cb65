// One line of `arbmath eval` input on arbitrary bytes: every line must get exactly one answer,
// a single line of JSON with "ok" true and a result, or false and an error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/arbmath/eval_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static arbmath::cli::EvalContext context;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string answer = arbmath::cli::AnswerLine(line, context);
  if (answer.find('\n') != std::string::npos) std::abort();
  const auto json = arbmath::cli::Json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean()) std::abort();
  if (json["ok"].get<bool>() ? !json.contains("result") : !json["error"].is_string()) std::abort();
  return 0;
}
