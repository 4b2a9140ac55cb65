#include "tools/arbmath/eval_stream.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <vector>

#include "internal/platform/gmp_memory.hpp"

namespace arbmath::cli {

namespace {

constexpr std::string_view kInternalErrorAnswer = R"({"ok":false,"error":"internal error"})";

// `id` is the exact text of the call's id, echoed as it came.
std::string Reply(std::optional<std::string_view> id, bool ok, std::string_view key,
                  std::string_view value) {
  std::string answer = ok ? R"({"ok":true,)" : R"({"ok":false,)";
  if (id) fmt::format_to(std::back_inserter(answer), R"("id":{},)", *id);
  fmt::format_to(std::back_inserter(answer), R"("{}":{}}})", key, value);
  return answer;
}

std::string ErrorAnswer(std::optional<std::string_view> id, std::string_view message) {
  return Reply(id, false, "error", DumpLine(Json(message)));
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string Answer(std::string_view line, EvalContext& context) {
  if (IsBlank(line)) return ErrorAnswer(std::nullopt, "empty line");
  const JsonScan scan = ScanJson(line);
  auto parsed = ParseJson(line, scan);
  if (!parsed) return ErrorAnswer(scan.id, parsed.error().Message());
  const Json& request = *parsed;
  if (!request.is_object()) {
    return ErrorAnswer(std::nullopt, R"(a call must be a JSON object {"op": NAME, "args": {...}})");
  }
  const Json* op = nullptr;
  const Json* args = nullptr;
  for (const auto& item : request.items()) {
    if (item.key() == "op") {
      op = &item.value();
    } else if (item.key() == "args") {
      args = &item.value();
    } else if (item.key() != "id") {
      return ErrorAnswer(scan.id, fmt::format("unknown key {} in call", item.key()));
    }
  }
  if (op == nullptr) return ErrorAnswer(scan.id, "missing op");
  if (!op->is_string()) return ErrorAnswer(scan.id, "op must be a text");
  static const Json kNoArgs = Json::object();
  const CallResult result =
      Call(op->get_ref<const std::string&>(), args != nullptr ? *args : kNoArgs, context);
  if (result.status != CallStatus::kOk) return ErrorAnswer(scan.id, result.error);
  std::string answer = Reply(scan.id, true, "result", DumpLine(result.result));
  if (answer.size() > kMaxAnswerBytes) {
    return ErrorAnswer(scan.id, fmt::format("answer longer than {} bytes", kMaxAnswerBytes));
  }
  return answer;
}

// Writes all of `data`; false on failure (errno set).
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string AnswerLine(std::string_view line, EvalContext& context) {
  platform::RestoreGmpReserve();
  try {
    return Answer(line, context);
  } catch (...) {
    // Only an allocation failure gets here; the answer above needs no allocation.
    return std::string(kInternalErrorAnswer);
  }
}

int RunEvalStream(int inFd, int outFd) {
  EvalContext context;
  std::vector<char> chunk(std::size_t{1} << 16);
  std::string pending;      // input after the last complete line
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line break
  bool skipping = false;    // discarding the rest of an over-long line
  std::string out;
  const auto answer = [&](std::string_view line) {
    if (skipping || line.size() > kMaxLineBytes) {
      out += ErrorAnswer(std::nullopt, fmt::format("line longer than {} bytes", kMaxLineBytes));
      skipping = false;
    } else {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += AnswerLine(line, context);
    }
    out += '\n';
  };
  for (;;) {
    const ssize_t n = ::read(inFd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fmt::print(stderr, "arbmath eval: cannot read calls: {}\n", std::strerror(errno));
      return 1;
    }
    const bool atEnd = n == 0;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', scanned)) != std::string::npos;) {
      answer(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
      scanned = start;
    }
    pending.erase(0, start);
    scanned = pending.size();
    if (pending.size() > kMaxLineBytes) {
      skipping = true;
      pending.clear();
      scanned = 0;
    }
    if (atEnd && (!pending.empty() || skipping)) answer(pending);
    // Everything answered so far goes out before the next read can block: a caller waiting
    // for an answer always gets it, and a batch that arrived together is answered with one
    // write. One write per answer instead costs a wake-up of the reader per line; measured
    // on two cores it cut a pipe's throughput from about 200000 to 60000 calls per second.
    if (!WriteAll(outFd, out)) {
      fmt::print(stderr, "arbmath eval: cannot write answers: {}\n", std::strerror(errno));
      return 1;
    }
    out.clear();
    if (atEnd) return 0;
  }
}

}  // namespace arbmath::cli
