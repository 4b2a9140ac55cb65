// The scan's memory from small, dense markets: a bound on the cycle index, records held to
// --top, and an error (never an abort) where memory would run out. Each run is a child process
// under a cap on its address space, whose peak resident memory the kernel reports.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/address_space.hpp"
#include "tests/tool_runner.hpp"

namespace arbmath::cli {
namespace {

using testing::TempFile;

std::string Address(std::uint64_t n) {
  return fmt::format("0x{:040x}", n);
}

std::string TokenLine(std::uint64_t n, std::string_view symbol) {
  return fmt::format(R"({{"token": {{"address": "{}", "symbol": "{}", "decimals": 18}}}})"
                     "\n",
                     Address(n), symbol);
}

// `tokens` tokens (WETH first), every pair joined by `parallel` constant-product pools whose
// second reserve is off by up to `noise` parts in 10 000 (a fixed sequence).
std::string DenseMarket(std::uint64_t tokens, int parallel, std::uint64_t noise) {
  std::string text = TokenLine(1, "WETH");
  for (std::uint64_t t = 2; t <= tokens; ++t) text += TokenLine(t, fmt::format("T{}", t));
  std::uint64_t pool = 0x10000;
  std::uint64_t state = 1;
  for (std::uint64_t a = 1; a <= tokens; ++a) {
    for (std::uint64_t b = a + 1; b <= tokens; ++b) {
      for (int k = 0; k < parallel; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t off = noise == 0 ? 0 : (state >> 33U) % (2 * noise + 1);
        // 10^24 * (1 + (off - noise) / 10^4) = 10^20 * (10^4 + off - noise).
        text += fmt::format(
            R"({{"pool": {{"address": "{}", "family": "constant_product", "token0": "{}", )"
            R"("token1": "{}", "reserve0": "1{:0>24}", "reserve1": "{}{:0>20}", "feeBps": 30}}}})"
            "\n",
            Address(pool++), Address(a), Address(b), "", 10000 + off - noise, "");
      }
    }
  }
  return text;
}

// 4 tokens and `pools` balanced 4-coin stable-swap pools over them.
std::string Stable4Market(int pools) {
  std::string text =
      TokenLine(1, "WETH") + TokenLine(2, "A") + TokenLine(3, "B") + TokenLine(4, "C");
  for (int k = 0; k < pools; ++k) {
    const std::string balance = fmt::format(R"("{}{:0>21}")", 1000 + k, "");
    const std::string rate = fmt::format(R"("1{:0>18}")", "");
    text += fmt::format(
        R"({{"pool": {{"address": "{}", "family": "stable_swap", "tokens": ["{}", "{}", "{}", )"
        R"("{}"], "balances": [{b}, {b}, {b}, {b}], "rates": [{r}, {r}, {r}, {r}], )"
        R"("amp": "20000", "fee": "4000000", "variant": "precise"}}}})"
        "\n",
        Address(0x500 + static_cast<std::uint64_t>(k)), Address(1), Address(2), Address(3),
        Address(4), fmt::arg("b", balance), fmt::arg("r", rate));
  }
  return text;
}

struct Capped {
  int status = -1;  // the exit status, or 128 + the signal
  std::string err;
  long peakKilobytes = 0;
};

// The tool with `args`, its standard output discarded, its address space capped at `cap`.
Capped RunCapped(std::vector<std::string> args, rlim_t cap) {
  const TempFile err;
  args.insert(args.begin(), ARBMATH_CLI_PATH);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit bound{cap, cap};
    const int null = ::open("/dev/null", O_WRONLY);
    const int errFd = ::open(err.Path(), O_WRONLY | O_TRUNC);
    if (setrlimit(RLIMIT_AS, &bound) != 0 || null < 0 || errFd < 0 || dup2(null, 1) < 0 ||
        dup2(errFd, 2) < 0) {
      _exit(127);
    }
    execv(ARBMATH_CLI_PATH, argv.data());
    _exit(127);
  }
  Capped run;
  int wstatus = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.peakKilobytes = usage.ru_maxrss;
  }
  run.err = err.Read();
  return run;
}

constexpr rlim_t kCap = 4'000'000'000;

// Markets of a few hundred kilobytes that once took gigabytes: each ends in a clear error or
// an answer, under the cap.
TEST(ArbmathScanMemoryTest, DenseMarketsEndInAnErrorOrAnAnswerUnderTheCap) {
  if (arbmath::testing::kSanitized) GTEST_SKIP() << "address-space caps mean nothing there";
  struct Case {
    const char* name;
    std::string market;
    std::vector<std::string> args;
    int status;
    std::string err;  // a line the standard error holds
  };
  const std::string beyond =
      " cycles of up to 4 hops from {}, beyond the limit of 50000000: fewer hops (--max-hops), "
      "fewer bases or fewer parallel pools make fewer; --max-cycles raises the limit\n";
  const auto refusal = [&](const std::string& count, const std::string& bases) {
    std::string line = count + beyond;
    line.replace(line.find("{}"), 2, bases);
    return line;
  };
  const Case cases[] = {
      {"60 stable pools of 4 coins",
       Stable4Market(60),
       {"--base", "WETH"},
       2,
       refusal("71461980", "1 base")},
      {"20 tokens, 10 pools a pair, one base",
       DenseMarket(20, 10, 0),
       {"--base", "WETH"},
       2,
       refusal("58483710", "1 base")},
      {"20 tokens, 10 pools a pair, two bases",
       DenseMarket(20, 10, 0),
       {"--base", "WETH,T2"},
       2,
       refusal("116967420", "2 bases")},
      {"12 tokens, 10 pools a pair, prices 2 % apart, the best 10",
       DenseMarket(12, 10, 200),
       {"--base", "WETH", "--top", "10"},
       0,
       " paying, 10 reported, in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile market;
    market.Write(c.market);
    std::vector<std::string> args = {"scan", "--market", market.Path(), "--max-hops", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Capped run = RunCapped(args, kCap);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// With --top the records held are the N best: a market where a third of the cycles pay peaks
// at the memory of one, the same size, where none does.
TEST(ArbmathScanMemoryTest, PeakMemoryWithTopDoesNotGrowWithPayingCycles) {
  if (arbmath::testing::kSanitized) GTEST_SKIP() << "address-space caps mean nothing there";
  const auto peak = [](std::uint64_t noise, const std::string& paying) {
    const TempFile market;
    market.Write(DenseMarket(10, 8, noise));
    const Capped run = RunCapped(
        {"scan", "--market", market.Path(), "--base", "WETH", "--max-hops", "4", "--top", "10"},
        kCap);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("scanned 2101752 cycles: " + paying), std::string::npos) << run.err;
    return run.peakKilobytes;
  };
  const long quiet = peak(0, "0 sized, 0 paying, 0 reported");
  const long busy = peak(200, "650636 sized, 650636 paying, 10 reported");
  EXPECT_LT(busy, quiet + quiet / 5) << "peak of the quiet market " << quiet << " KB";
}

}  // namespace
}  // namespace arbmath::cli
