// Deep, wide and large `arbmath eval` calls grown from a few bytes, so that short inputs reach
// the limits of what the tool reads (nesting, members, values, digits, exponents, list
// lengths), where byte-level mutation of a line would need megabytes. Byte 0 picks the op;
// then every argument takes its value from the next bytes: a kind, then a size. Each line
// must get one answer that is one line of JSON, within the answer limit, with the id as sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/arbmath/eval_stream.hpp"

namespace {

class Grower {
 public:
  Grower(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  [[nodiscard]] bool Done() const { return at_ >= size_; }

  // One JSON value; `depth` bounds the recursion of lists of values.
  void Value(std::string& out, int depth) {
    const std::uint8_t kind = Next() % 10;
    const std::size_t n = Next();
    switch (kind) {
      case 0:  // an integer of up to 16320 digits
        out += '"' + std::string(n * 64 + 1, static_cast<char>('1' + n % 9)) + '"';
        break;
      case 1:  // a number far outside the double range, or tiny
        out += (n % 2 != 0 ? "1e-" : "1e") + std::to_string(n * 8);
        break;
      case 2:  // nesting around a scalar
        out += std::string(n * 4, '[') + "0" + std::string(n * 4, ']');
        break;
      case 3:  // a wide object
        out += '{';
        for (std::size_t i = 0; i < n * 2; ++i) {
          out += (i != 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        }
        out += '}';
        break;
      case 4:  // a list of values
        out += '[';
        for (std::size_t i = 0; i < n % 16 && depth < 4; ++i) {
          if (i != 0) out += ',';
          Value(out, depth + 1);
        }
        out += ']';
        break;
      case 5:  // a wide float with any precision and exponent
        out += R"({"prec":)" + std::to_string(n * 300) + R"(,"hex":"0x1.8p)" +
               (Next() % 2 != 0 ? "-" : "+") + std::to_string(std::uint64_t{Next()} << (n % 40)) +
               "\"}";
        break;
      case 6:  // an amount
        out += R"({"value":")" + std::to_string(n * 1000003) + R"(","decimals":)" +
               std::to_string(n % 20) + R"(,"symbol":"S"})";
        break;
      case 7:  // a long list of records
        out += '[';
        for (std::size_t i = 0; i < n * 8; ++i) out += i != 0 ? ",{}" : "{}";
        out += ']';
        break;
      case 8:  // a text with escapes and bytes beyond ASCII
        out += R"("\u0000\ud800\\)" + std::string(n, '\xc3') + '"';
        break;
      default:  // small scalars
        out += n % 3 == 0 ? "null" : n % 3 == 1 ? "true" : "\"0.5\"";
        break;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static arbmath::cli::EvalContext context;
  const auto ops = arbmath::cli::Ops();
  Grower grow(data, size);
  const auto& op = ops[grow.Next() % ops.size()];
  std::string id;
  grow.Value(id, 3);
  std::string line = R"({"op":")" + std::string(op.name) + R"(","id":)" + id + R"(,"args":{)";
  for (std::size_t i = 0; i < op.args.size() && !grow.Done(); ++i) {
    if (i != 0) line += ',';
    line += '"' + std::string(op.args[i]) + "\":";
    grow.Value(line, 0);
  }
  line += "}}";
  const std::string answer = arbmath::cli::AnswerLine(line, context);
  if (answer.find('\n') != std::string::npos) std::abort();
  if (answer.size() > arbmath::cli::kMaxAnswerBytes) std::abort();
  const auto json = arbmath::cli::Json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean()) std::abort();
  if (json["ok"].get<bool>() ? !json.contains("result") : !json["error"].is_string()) std::abort();
  // An echoed id is the id as sent, byte for byte.
  const std::string echoed = R"(,"id":)" + id + ",";
  if (json.contains("id") && answer.find(echoed) == std::string::npos) std::abort();
  return 0;
}
