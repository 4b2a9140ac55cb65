// `arbmath scan` on the example market, and the eval op that sizes one cycle.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/fixed_uint.hpp"
#include "pkg/arbitrage/cycle_optimizer.hpp"
#include "pkg/arbitrage/market.hpp"
#include "pkg/arbitrage/scan.hpp"
#include "tests/tool_runner.hpp"
#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/json_codec.hpp"

namespace arbmath::cli {
namespace {

using testing::ExpectCommands;
using testing::Lines;
using testing::RunTool;
using testing::TempFile;

// The expected tables and records below are exact to the last digit for these two example files,
// so changing a reserve, fee or price in either one changes what the tests must expect.
const std::string kMarket = std::string(ARBMATH_EXAMPLES_DIR) + "/market.jsonl";
const std::string kUpdates = std::string(ARBMATH_EXAMPLES_DIR) + "/updates.jsonl";
// Standard error is compared in full with these lines. This one is expected when a scan is given
// no --gas-price, the next when the base is WETH and a gas price is set.
constexpr const char* kNoGas =
    "gas price 0: net profit counts no gas cost (set one with --gas-price)\n";
constexpr const char* kWethGas = "gas in WETH: paid in WETH itself\n";
// Closes each usage error expected in BadInputIsAUsageErrorNamingWhere. It is appended to the
// message there, so the rows spell out only the part that differs.
constexpr const char* kHelp = "Run with --help for more information.\n";
// The addresses of the example market, repeated in kTwoPoolLines. Comparisons with the tool's
// output are by text, so the spelling, 0x and lower case, matters.
constexpr std::string_view kWeth = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kUsdc = "0x2222222222222222222222222222222222222222";
// The pool that prices WETH at about 2000 USDC; kDear prices it at about 2030. The paying two-hop
// cycle from WETH therefore sells in kDear and buys back in kCheap, and the reverse order loses.
constexpr std::string_view kCheap = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
constexpr std::string_view kDear = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2";

// The last line of the example updates: the pool where WETH is cheap gets cheaper.
constexpr const char* kMoveCheapPool =
    R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "1002000000000000000000", "reserve1": "1998000000000", "feeBps": 30}})"
    "\n";

// The clock readings of a record (one per scan) made fixed, so that a line can be compared.
void FixTimes(Json& record) {
  // Assigning through operator[] creates a key that is absent, so this must be given a record and
  // not a whole update line, which would gain three keys it never had.
  for (const char* key : {"timestamp", "detected_at", "expires_at"}) record[key] = 0;
}

// Every JSON line of `out` with the records' times fixed.
std::string FixedJsonLines(const std::string& out) {
  // A scan line is itself a record, while an update line wraps its records in lists, so the times
  // sit at different depths. Values are changed in place, which keeps the order of the keys: the
  // expected text relies on that order, with "explain" coming after "urgency".
  std::string fixed;
  for (const std::string& line : Lines(out)) {
    Json value = Json::parse(line);
    if (value.contains("update")) {
      // The "vanished" list is left alone: the cycles in it are named by id, without figures or
      // times.
      for (const char* list : {"appeared", "changed"}) {
        for (Json& record : value[list]) FixTimes(record);
      }
    } else {
      FixTimes(value);
    }
    // Dumping the parsed value again gives one line, and the line break added to each matches the
    // one before the closing delimiter of the expected raw string.
    fixed += DumpLine(value) + "\n";
  }
  return fixed;
}

// ------------------------------------------------------------------ scan

// A scan of the example market for each row: the arguments after --market, standard output
// and standard error.
struct ScanCase {
  // These come after "scan --market kMarket", which the loop adds, so a row must not name a market
  // again.
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// Gas is units times price. The two-hop cycle uses 250000 units, 100000 for the constant-product
// pool and 150000 for the concentrated one, so 20 gwei makes it 0.005 WETH. At 2030 USDC that is
// 10.15, leaving 37.000474 - 10.15 = 26.850474; at the given 2000 it is 10, leaving 27.000474.
// With concentrated=1000000 the gas is 1100000 units, or 0.022 WETH, more than the gross 0.0183,
// so no cycle is left.
TEST(ArbmathScanTest, TablesOfTheExampleMarket) {
  // The --gate rows lose the three-hop cycle that the --explain row shows at the same gas price,
  // with a net of 0.001997 WETH and a roi of 0.1005 %. In the --updates row each block is the
  // difference from the state after the previous update: the first reverses the triangle, so one
  // id vanishes and another appears, and the last only moves the figures of an id already present,
  // so it is "changed".
  const ScanCase cases[] = {
      {{"--base", "WETH"},
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle                     pools
1  0.018329625761197665  0.018329625761197665         0  3.111811549781545762  0.5890  WETH  WETH > USDC > WETH        0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
2  0.010997058583912203  0.010997058583912203         0  1.987918325128399983  0.5532  WETH  WETH > USDC > DAI > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4
)",
       kNoGas},
      {{"--base", "USDC", "--gas-price", "20", "--max-hops", "2"},
       R"(#  net profit  gross profit  gas cost    amount in   roi %  base  cycle               pools
1   26.850474     37.000474     10.15  6279.293208  0.4276  USDC  USDC > WETH > USDC  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2
)",
       "gas in USDC: 1 WETH = 2030 USDC (spot price of pool "
       "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2)\n"},
      {{"--base", "0x2222222222222222222222222222222222222222", "--native-price", "USDC=2000",
        "--gas-price", "20", "--max-hops", "2"},
       R"(#  net profit  gross profit  gas cost    amount in   roi %  base  cycle               pools
1   27.000474     37.000474        10  6279.293208  0.4300  USDC  USDC > WETH > USDC  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2
)",
       "gas in USDC: 1 WETH = 2000 USDC (given)\n"},
      {{"--base", "WETH", "--gas-price", "20", "--gate"},
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle               pools
1  0.013329625761197665  0.018329625761197665     0.005  3.111811549781545762  0.4284  WETH  WETH > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
)",
       kWethGas},
      // Gwei as exact decimal text: 20.000 is 20.
      {{"--base", "WETH", "--gas-price", "20.000", "--gate"},
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle               pools
1  0.013329625761197665  0.018329625761197665     0.005  3.111811549781545762  0.4284  WETH  WETH > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
)",
       kWethGas},
      {{"--base", "WETH", "--gas-price", "20", "--max-hops", "2", "--gas-units",
        "concentrated=1000000"},
       R"(no profitable cycle
)",
       kWethGas},
      {{"--base", "WETH", "--gas-price", "20", "--explain", "--updates", kUpdates},
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle                     pools
1  0.013329625761197665  0.018329625761197665     0.005  3.111811549781545762  0.4284  WETH  WETH > USDC > WETH        0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
   hop 1: 3.111811549781545762 WETH > 6298.835956 USDC, fee 0.001555905774890773 WETH, price 2028.99 > 2018.64 USDC/WETH
   hop 2: 6298.835956 USDC > 3.130141175542743427 WETH, fee 18.896507 USDC, price 0.0004985 > 0.000495379 WETH/USDC
2  0.001997058583912203  0.010997058583912203     0.009  1.987918325128399983  0.1005  WETH  WETH > USDC > DAI > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4
   hop 1: 1.987918325128399983 WETH > 4027.447383 USDC, fee 0.0009939591625642 WETH, price 2028.99 > 2022.94 USDC/WETH
   hop 2: 4027.447383 USDC > 4025.955436984290721689 DAI, fee 1.611026585427887443 DAI, price 0.999649 > 0.99961 DAI/USDC
   hop 3: 4025.955436984290721689 DAI > 1.998915383712312186 WETH, fee 12.077866310952872165 DAI, price 0.0004985 > 0.000494516 WETH/DAI
update 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4: 1 appeared, 0 changed, 1 vanished
                    net profit          gross profit  gas cost             amount in   roi %  base  cycle                     pools
appeared  0.007546593508264835  0.015546593508264835     0.008  2.254528029809893625  0.3347  WETH  WETH > DAI > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
   hop 1: 2.254528029809893625 WETH > 4566.32738241378458494 DAI, fee 0.00676358408942968 WETH, price 2034.69 > 2016.13 DAI/WETH
   hop 2: 4566.32738241378458494 DAI > 4564.171689 USDC, fee 1.826399 USDC, price 0.999551 > 0.999505 USDC/DAI
   hop 3: 4564.171689 USDC > 2.27007462331815846 WETH, fee 13.692515 USDC, price 0.0004985 > 0.000496236 WETH/USDC
vanished  0x1111111111111111111111111111111111111111-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4
update 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2: 1 appeared, 0 changed, 1 vanished
                   net profit         gross profit  gas cost             amount in   roi %  base  cycle                     pools
appeared  0.01191784021689931  0.02091784021689931     0.009  2.564297298571986468  0.4648  WETH  WETH > DAI > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2
   hop 1: 2.564297298571986468 WETH > 5190.478381171854348714 DAI, fee 0.007692891895715959 WETH, price 2034.69 > 2013.6 DAI/WETH
   hop 2: 5190.478381171854348714 DAI > 5188.012 USDC, fee 2.076035 USDC, price 0.999551 > 0.999499 USDC/DAI
   hop 3: 5188.012 USDC > 2.585215138788885778 WETH, fee 2.594006 USDC, price 0.00049975 > 0.000496865 WETH/USDC
vanished  0x1111111111111111111111111111111111111111-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
update 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1: 0 appeared, 1 changed, 0 vanished
                   net profit          gross profit  gas cost             amount in   roi %  base  cycle                     pools
changed  0.015097042836772421  0.023097042836772421     0.008  2.747540605169176397  0.5495  WETH  WETH > DAI > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa4 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
   hop 1: 2.747540605169176397 WETH > 5559.325173707194824801 DAI, fee 0.008242621815507529 WETH, price 2034.69 > 2012.1 DAI/WETH
   hop 2: 5559.325173707194824801 DAI > 5556.673376 USDC, fee 2.223558 USDC, price 0.999551 > 0.999495 USDC/DAI
   hop 3: 5556.673376 USDC > 2.770637648005948818 WETH, fee 16.67002 USDC, price 0.000499997 > 0.000497232 WETH/USDC
)",
       kWethGas},
  };
  // Each row is checked with a call of its own. Exit status 0 is expected even for "no profitable
  // cycle": finding nothing is an answer, not an error.
  for (const ScanCase& c : cases) {
    std::vector<std::string> args = {"scan", "--market", kMarket};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectCommands({{args, 0, c.out, c.err}});
  }
}

// Records a line, the hops under "explain", and an update read from standard input.
TEST(ArbmathScanTest, JsonRecordsAndUpdates) {
  // "--updates -" makes the tool read updates from standard input, which RunTool fills with the
  // second argument. Two hops at most leave one cycle, so the output is one record and one update
  // line.
  const testing::Outcome outcome =
      RunTool({"scan", "--market", kMarket, "--base", "WETH", "--max-hops", "2", "--gas-price",
               "20", "--json", "--explain", "--updates", "-"},
              kMoveCheapPool);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, kWethGas);
  // The amounts are in the token's smallest unit: 250000 gas at 20 gwei is 5000000000000000 wei,
  // and 18329625761197665 less that is the net profit. Prices under "explain" are ratios of raw
  // units with the fee taken off: after the update the cheap pool holds 1002 * 10^18 and 1998 *
  // 10^9, and their ratio times 0.997 is 499996996.996997. The cycle keeps its id, so the update
  // lists it as changed, with a larger input and profit.
  EXPECT_EQ(
      FixedJsonLines(outcome.out),
      R"({"amount_in":"3111811549781545762","confidence":"0.7","detected_at":0,"estimated_profit":"18329625761197665","execution_time":1100,"expires_at":0,"gas_cost":"5000000000000000","gas_estimate":"250000","id":"0x1111111111111111111111111111111111111111-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","max_slippage":"0.01","net_profit":"13329625761197665","path":["0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"],"pools":["0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"],"price_impact":"0.01139259877421428","profit":"18329625761197665","profitable":true,"protocol":"concentrated,constant_product","quantities":{"amount_in":{"decimals":18,"symbol":"WETH","value":"3111811549781545762"},"amount_out":{"decimals":18,"symbol":"WETH","value":"3130141175542743427"},"gas_cost":{"decimals":18,"symbol":"WETH","value":"5000000000000000"},"gross_profit":{"decimals":18,"symbol":"WETH","value":"18329625761197665"},"net_profit":{"decimals":18,"symbol":"WETH","value":"13329625761197665"},"price_impact":{"decimals":4,"symbol":"PERCENT","value":"114"},"profit_percentage":{"decimals":4,"symbol":"PERCENT","value":"4283"}},"required_amount":"3111811549781545762","risk":"0.4","roi":"0.42835581615260165","timestamp":0,"token_in":"0x1111111111111111111111111111111111111111","token_out":"0x1111111111111111111111111111111111111111","urgency":0,"explain":[{"pool":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","tokenIn":"0x1111111111111111111111111111111111111111","tokenOut":"0x2222222222222222222222222222222222222222","amountIn":"3111811549781545762","amountOut":"6298835956","fee":"1555905774890773","feeToken":"0x1111111111111111111111111111111111111111","priceBefore":"2.028985e-09","priceAfter":"2.018635504368686e-09"},{"pool":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","tokenIn":"0x2222222222222222222222222222222222222222","tokenOut":"0x1111111111111111111111111111111111111111","amountIn":"6298835956","amountOut":"3130141175542743427","fee":"18896507","feeToken":"0x2222222222222222222222222222222222222222","priceBefore":"498500000","priceAfter":"495379467.6227288"}]}
{"update":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","appeared":[],"changed":[{"amount_in":"3815701573681655603","confidence":"0.7","detected_at":0,"estimated_profit":"28773502994434884","execution_time":1100,"expires_at":0,"gas_cost":"5000000000000000","gas_estimate":"250000","id":"0x1111111111111111111111111111111111111111-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2-0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","max_slippage":"0.01","net_profit":"23773502994434884","path":["0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"],"pools":["0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"],"price_impact":"0.01439327703933757","profit":"28773502994434884","profitable":true,"protocol":"concentrated,constant_product","quantities":{"amount_in":{"decimals":18,"symbol":"WETH","value":"3815701573681655603"},"amount_out":{"decimals":18,"symbol":"WETH","value":"3844475076676090487"},"gas_cost":{"decimals":18,"symbol":"WETH","value":"5000000000000000"},"gross_profit":{"decimals":18,"symbol":"WETH","value":"28773502994434884"},"net_profit":{"decimals":18,"symbol":"WETH","value":"23773502994434884"},"price_impact":{"decimals":4,"symbol":"PERCENT","value":"144"},"profit_percentage":{"decimals":4,"symbol":"PERCENT","value":"6230"}},"required_amount":"3815701573681655603","risk":"0.4","roi":"0.6230440860053043","timestamp":0,"token_in":"0x1111111111111111111111111111111111111111","token_out":"0x1111111111111111111111111111111111111111","urgency":0,"explain":[{"pool":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2","tokenIn":"0x1111111111111111111111111111111111111111","tokenOut":"0x2222222222222222222222222222222222222222","amountIn":"3815701573681655603","amountOut":"7718611112","fee":"1907850786840828","feeToken":"0x1111111111111111111111111111111111111111","priceBefore":"2.028985e-09","priceAfter":"2.015448090991476e-09"},{"pool":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","tokenIn":"0x2222222222222222222222222222222222222222","tokenOut":"0x1111111111111111111111111111111111111111","amountIn":"7718611112","amountOut":"3844475076676090487","fee":"23155833","feeToken":"0x2222222222222222222222222222222222222222","priceBefore":"499996996.996997","priceAfter":"496161850.83750206"}]}],"vanished":[]}
)");
}

// The tool on pipes, as a program drives it: it reads what the tool wrote before it writes
// more. A read that sees nothing within a minute is a deadlock, and fails the test instead of
// hanging it.
class PipedTool {
 public:
  // Starts the tool with standard input and output on two pipes. There is no way to report failure
  // from a constructor here, so a failed setup aborts the test program.
  explicit PipedTool(std::vector<std::string> args) {
    // The tool reads from in[0] what the test writes to in[1], and the test reads from out[0] what
    // the tool writes to out[1].
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so the ends are duplicated to 0
    // and 1 before the originals are closed. This takes the pipe ends to be numbered above 2, as
    // they are when the test's own standard streams are open.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Notes such as kNoGas go to standard error. Discarding them keeps them out of the lines under
    // test and avoids a third pipe that nobody would drain.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child must drop its copies of all four ends. If it kept in[1], it would itself hold a
    // writer on its standard input and never see the end of it after CloseInput.
    for (const int fd : {in[0], in[1], out[0], out[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    // The program name goes in before any pointer is taken: inserting moves the strings, and a
    // short string moved elsewhere leaves its old data() pointer dangling. After the loop args
    // must stay unchanged until the spawn returns.
    args.insert(args.begin(), ARBMATH_CLI_PATH);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    // The argument list has to end in a null pointer; the reserve above counted it.
    argv.push_back(nullptr);
    // posix_spawn returns an error number directly rather than -1, hence the test against 0. The
    // child inherits this process's environment.
    if (posix_spawn(&pid_, ARBMATH_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Only the test's own two ends remain. The child's ends were closed just above because an open
    // out[1] in this process would keep ReadLine from ever seeing the end of the output.
    input_ = in[1];
    output_ = out[0];
  }
  // The object owns a process and two descriptors, and a copy would close and kill them a second
  // time.
  PipedTool(const PipedTool&) = delete;
  PipedTool& operator=(const PipedTool&) = delete;
  // Runs on every way out of a test, including an early return from a failed ASSERT, so no child
  // is left behind. SIGKILL makes sure waitpid returns even if the tool hangs. If the tool has
  // already exited, its pid stays reserved until waitpid collects it, so the signal cannot reach
  // another process.
  ~PipedTool() {
    CloseInput();
    ::close(output_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Meant for a short text that fits in the pipe with a single write; a partial write counts as a
  // failure. A failed ASSERT leaves only this method, and the calling test goes on. Call it before
  // CloseInput, after which the descriptor is -1 and the write fails.
  void Write(std::string_view text) const {
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    // Swapping in -1 makes a second call harmless. A test closes the input itself and the
    // destructor does so again; closing the old number twice could hit a descriptor opened since.
    if (input_ >= 0) ::close(std::exchange(input_, -1));
  }

  // The next line of standard output; nullopt at its end or when nothing comes for a minute.
  std::optional<std::string> ReadLine() {
    // The limit applies to each wait for data, not to the whole line, so every chunk that arrives
    // starts the minute again.
    constexpr int kPatienceMs = 60000;
    for (;;) {
      // The buffer is searched before waiting because one read can bring several lines. Polling
      // first would wait for new output while a finished line was already here.
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // Drops the line and its line break and keeps whatever follows for the next call.
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_, POLLIN, 0};
      // poll gives 0 on timeout and -1 on error, and both end in nullopt. A tool that has closed
      // its output still counts as ready, and the read below then returns 0.
      if (::poll(&ready, 1, kPatienceMs) != 1) return std::nullopt;
      char chunk[4096];
      // After poll has reported data, read returns what is there without waiting to fill the
      // chunk, so a short line is delivered at once.
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      // Only finished lines are returned: text left without a line break at the end of the output
      // stays in the buffer.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // The child to kill and collect in the destructor.
  pid_t pid_ = 0;
  // The write end of the tool's standard input, or -1 once it has been closed.
  int input_ = -1;
  int output_ = -1;
  // Bytes read from the tool but not yet returned as lines; kept between calls of ReadLine.
  std::string buffer_;
};

// A program that waits for the scan's records before it sends the first update gets them.
TEST(ArbmathScanTest, ScanIsOutBeforeTheFirstUpdateIsRead) {
  // With at most two hops there is one paying cycle, so the first line is its record and the next
  // must be the answer to the update.
  PipedTool tool({"scan", "--market", kMarket, "--base", "WETH", "--max-hops", "2", "--json",
                  "--updates", "-"});
  // Nothing has been written yet. A tool that held its output in a buffer, or read an update
  // before printing, would leave both sides waiting until ReadLine gives up.
  const auto record = tool.ReadLine();
  ASSERT_TRUE(record) << "no record before the first update";
  // No gas price is set, so the net profit equals the gross profit.
  EXPECT_EQ(Json::parse(*record)["net_profit"], "18329625761197665");
  // The input stays open after this write, so the answer has to come from the line alone and not
  // from the end of the input.
  tool.Write(kMoveCheapPool);
  const auto update = tool.ReadLine();
  ASSERT_TRUE(update) << "no answer to the update before the end of the input";
  EXPECT_EQ(Json::parse(*update)["update"], kCheap);
  // Closing the input ends the stream of updates; the tool then finishes, and its output ends with
  // no further line.
  tool.CloseInput();
  EXPECT_EQ(tool.ReadLine(), std::nullopt);
}

// A named pipe of updates whose writer waits for the scan's records before it opens the pipe.
TEST(ArbmathScanTest, NamedPipeOfUpdatesIsOpenedOnceTheScanIsOut) {
  // The process id keeps test programs that run at the same time apart, since mkfifo fails on a
  // name that exists.
  const std::string fifo = ::testing::TempDir() + "arbmath_updates_" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The inner block ends the tool, through the destructor, before the pipe's name is removed
    // below.
    PipedTool tool({"scan", "--market", kMarket, "--base", "WETH", "--max-hops", "2", "--json",
                    "--updates", fifo});
    const auto record = tool.ReadLine();
    // EXPECT rather than ASSERT, so that a missing record still goes on to the removal of the
    // pipe.
    EXPECT_TRUE(record) << "no record before the pipe had a writer";
    // Opening a named pipe for writing blocks until a reader has it open. If no record came, the
    // tool may never open it, and the test would hang on the next line.
    if (record) {
      // The temporary stream is closed at the end of the statement, which flushes the line and
      // gives the tool the end of the updates. A tool that opened the pipe before printing its
      // scan would block in that open, as the test only gets here after the record.
      std::ofstream(fifo) << kMoveCheapPool;
      const auto update = tool.ReadLine();
      ASSERT_TRUE(update);
      EXPECT_EQ(Json::parse(*update)["update"], kCheap);
    }
  }
  std::remove(fifo.c_str());
}

// A stable-swap pool that cannot be quoted at its balances (amp 1) is left out of the scan and
// of every update with the same note; the stream goes on to its end.
TEST(ArbmathScanTest, APoolThatCannotBeQuotedLeavesTheStreamGoing) {
  // A template for a pool line: "0100", first found in the address, and "RESERVE" are replaced by
  // withReserve. Pools built from it differ only in address and second reserve.
  const std::string pair =
      R"({"pool": {"address": "0x0000000000000000000000000000000000000100", "family": )"
      R"("constant_product", "token0": "0x0000000000000000000000000000000000000001", "token1": )"
      R"("0x0000000000000000000000000000000000000002", "reserve0": "1000000000000000000000", )"
      R"("reserve1": "RESERVE", "feeBps": 30}})";
  // Works on a copy of the template. Both replacements search for text that must be present, and
  // the first match of "0100" is the pool's own address.
  const auto withReserve = [&](std::string_view address, std::string_view reserve) {
    std::string line = pair;
    line.replace(line.find("0100"), 4, address);
    line.replace(line.find("RESERVE"), 7, reserve);
    return line + "\n";
  };
  const TempFile market;
  // Pools 0100 and 0101 are 10 % apart in price, far more than their two fees of 0.3 %, so one
  // direction between them pays. Pool 0102 joins the same two tokens and is the one that fails.
  // Three pools give 3 * 2 = 6 ordered two-hop cycles, and 4 of them use pool 0102.
  market.Write(
      R"({"token": {"address": "0x0000000000000000000000000000000000000001", "symbol": "WETH", )"
      R"("decimals": 18}})"
      "\n"
      R"({"token": {"address": "0x0000000000000000000000000000000000000002", "symbol": "TKN", )"
      R"("decimals": 18}})"
      "\n" +
      withReserve("0100", "1000000000000000000000") +
      withReserve("0101", "1100000000000000000000") +
      R"({"pool": {"address": "0x0000000000000000000000000000000000000102", "family": )"
      R"("stable_swap", "tokens": ["0x0000000000000000000000000000000000000001", )"
      R"("0x0000000000000000000000000000000000000002"], "balances": ["1000000000000000000000000", )"
      R"("1000000000000000000000000"], "rates": ["1000000000000000000", "1000000000000000000"], )"
      R"("amp": "1", "fee": "4000000", "variant": "precise"}})"
      "\n");
  const TempFile updates;
  // Both updates move pool 0100, so each concerns the cycles through it: two with 0101, and two
  // with 0102 that cannot be sized. That is why the notes below count 4 for the scan but 2 for
  // each update.
  updates.Write(withReserve("0100", "1001000000000000000000") +
                withReserve("0100", "1002000000000000000000"));
  const auto outcome = RunTool(
      {"scan", "--market", market.Path(), "--base", "WETH", "--updates", updates.Path(), "--json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // One record for the paying cycle and one line for each of the two updates.
  EXPECT_EQ(Lines(outcome.out).size(), 3U) << outcome.out;
  const std::string note =
      " cycles could not be sized and are left out; the first: pool "
      "0x0000000000000000000000000000000000000102: arithmetic underflow computing D\n";
  const std::string file = updates.Path();
  // Each prefix ends in the count that the note continues. The notes are searched for rather than
  // compared with the whole text, since standard error also carries the line about gas.
  for (const std::string& where :
       {std::string("arbmath: 4"), fmt::format("arbmath: --updates {}: line 1: 2", file),
        fmt::format("arbmath: --updates {}: line 2: 2", file)}) {
    EXPECT_NE(outcome.err.find(where + note), std::string::npos) << where << outcome.err;
  }
}

// Each row gives the arguments, exit status 2, the standard output and the standard error. Output
// is empty when the fault is found before the scan. Where an update line is at fault, the table
// and the note on gas are already out, because update lines are parsed only after the scan has
// been printed.
TEST(ArbmathScanTest, BadInputIsAUsageErrorNamingWhere) {
  const TempFile badMarket;
  badMarket.Write(
      "{\"token\": {\"address\": \"0x1111111111111111111111111111111111111111\", \"symbol\": "
      "\"WETH\", \"decimals\": 18}}\n\n{\"token\": {\"address\": \"0x12\", \"symbol\": \"X\", "
      "\"decimals\": 18}}\n");
  const TempFile tokenUpdate;
  tokenUpdate.Write(
      "\n{\"token\": {\"address\": \"0x4444444444444444444444444444444444444444\", \"symbol\": "
      "\"T\", \"decimals\": 18}}\n");
  // The JSON escape decodes to a real line break inside the symbol. Printed as it is, the rest of
  // the symbol would look like a row of the table, so the symbol has to be refused.
  const TempFile forgedRow;
  forgedRow.Write(
      "{\"token\": {\"address\": \"0x1111111111111111111111111111111111111111\", \"symbol\": "
      "\"WETH\\n1  9999  WETH\", \"decimals\": 18}}\n");
  const TempFile twiceUpdate;
  // The last example update with its fee given twice: after `{"pool": {`.
  twiceUpdate.Write(std::string(kMoveCheapPool).insert(10, R"("feeBps": 30, )"));
  const std::string bad = badMarket.Path();
  const std::string updates = tokenUpdate.Path();
  // Built from the name of a file that exists, so that the directory is there and only the file is
  // missing.
  const std::string missing = updates + ".missing";
  const std::string forged = forgedRow.Path();
  const std::string twice = twiceUpdate.Path();
  ExpectCommands({
      {{"scan", "--market", kMarket, "--base", "WBTC"},
       2,
       "",
       std::string("--base WBTC: unknown token WBTC; known tokens: WETH, USDC, DAI\n") + kHelp},
      {{"scan", "--market", bad, "--base", "WETH"},
       2,
       "",
       "--market " + bad +
           ": line 3: field \"address\": expected 0x and 40 hexadecimal digits, got \"0x12\"\n" +
           kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--gas-units", "curve=1"},
       2,
       "",
       std::string("--gas-units curve=1: unknown family curve (expected constant_product, "
                   "concentrated or stable_swap)\n") +
           kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--gas-units", "constant_product=-5"},
       2,
       "",
       std::string("--gas-units constant_product=-5: expected an integer from 0 to "
                   "18446744073709551615 as decimal text\n") +
           kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--gas-units", "stable_swap=1",
        "--gas-units", "stable_swap=2"},
       2,
       "",
       std::string("--gas-units stable_swap=2: a second figure for stable_swap\n") + kHelp},
      {{"scan", "--market", kMarket, "--base", "USDC", "--native-price", "USDC=2000",
        "--native-price", "USDC=2001"},
       2,
       "",
       std::string("--native-price USDC=2001: a second price for USDC\n") + kHelp},
      {{"scan", "--market", kMarket, "--base", "USDC", "--gas-price", "1", "--native-price",
        "USDC=0.0"},
       2,
       "",
       std::string("native price of USDC: must be above 0\n") + kHelp},
      {{"scan", "--market", forged, "--base", "WETH"},
       2,
       "",
       "--market " + forged +
           ": line 1: token 0x1111111111111111111111111111111111111111: symbol has the control "
           "character U+000A\n" +
           kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--max-hops", "2", "--updates", twice},
       2,
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle               pools
1  0.018329625761197665  0.018329625761197665         0  3.111811549781545762  0.5890  WETH  WETH > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
)",
       std::string(kNoGas) + "--updates " + twice + ": line 1: duplicate key \"feeBps\"\n" + kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--gas-units", "stable_swap"},
       2,
       "",
       std::string("--gas-units stable_swap: expected FAMILY=N\n") + kHelp},
      // An updates file that cannot be read stops the command before the scan prints.
      {{"scan", "--market", kMarket, "--base", "WETH", "--updates", missing},
       2,
       "",
       "--updates " + missing + ": cannot read the file\n" + kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--updates", ARBMATH_EXAMPLES_DIR},
       2,
       "",
       std::string("--updates ") + ARBMATH_EXAMPLES_DIR + ": cannot read the file\n" + kHelp},
      {{"scan", "--market", kMarket, "--base", "WETH", "--max-hops", "2", "--updates", updates},
       2,
       R"(#            net profit          gross profit  gas cost             amount in   roi %  base  cycle               pools
1  0.018329625761197665  0.018329625761197665         0  3.111811549781545762  0.5890  WETH  WETH > USDC > WETH  0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1
)",
       std::string(kNoGas) + "--updates " + updates +
           ": line 2: expected a pool; tokens are declared in the market file\n" + kHelp},
  });
}

// ------------------------------------------------------------------ eval op

// WETH and USDC, and two constant-product pools between them: WETH at 2000 USDC with a fee of
// 30 bps, and at 2030 USDC with a fee of 5 bps.
const char* const kTwoPoolLines[] = {
    R"({"token": {"address": "0x1111111111111111111111111111111111111111", "symbol": "WETH", "decimals": 18}})",
    R"({"token": {"address": "0x2222222222222222222222222222222222222222", "symbol": "USDC", "decimals": 6}})",
    R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "1000000000000000000000", "reserve1": "2000000000000", "feeBps": 30}})",
    R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": "800000000000000000000", "reserve1": "1624000000000", "feeBps": 5}})",
};

// Builds a new array on each call, so a test can insert or change elements without affecting
// another. Indexes 0 and 1 are the tokens, 2 and 3 the pools; error texts such as market[2] depend
// on this order.
Json TwoPoolMarket() {
  Json market = Json::array();
  for (const char* line : kTwoPoolLines) market.push_back(Json::parse(line));
  return market;
}

// Every call gets a fresh context, so nothing from one call can affect the result of the next.
CallResult OptimizeCall(const Json& args) {
  EvalContext context;
  return Call("Arbitrage.OptimizeCycle", args, context);
}

// Sizes the same cycle twice, directly through the library and through the op, and compares the
// results as text. No amounts are written down except the gas cost, so the test follows the
// library if its figures change.
TEST(ArbitrageEvalTest, OptimizeCycleGivesTheLibraryFigures) {
  std::string text;
  for (const char* line : kTwoPoolLines) text += std::string(line) + "\n";
  // The library reads lines of text while the op takes a JSON array; both are made from
  // kTwoPoolLines, so they describe the same market.
  const auto market = arbitrage::Market::FromJsonLines(text);
  ASSERT_TRUE(market) << market.error().Message();
  // FindPool gives an optional index into Pools(), read here without a check because both
  // addresses are in kTwoPoolLines. The references, and the hops that point to them, need market
  // to stay alive.
  const arbitrage::MarketPool& cheap =
      market->Pools()[*market->FindPool(types::ParseAddress(kCheap))];
  const arbitrage::MarketPool& dear =
      market->Pools()[*market->FindPool(types::ParseAddress(kDear))];
  // WETH sold where it is dear (token 0 in), bought back where it is cheap (token 1 in).
  const arbitrage::HopView hops[] = {{&dear, 0, 1}, {&cheap, 1, 0}};
  const auto sized = arbitrage::OptimizeCycle(hops);
  // The result has two layers, an outer one for failure and an inner optional; both have to hold a
  // value before **sized may be read.
  ASSERT_TRUE(sized && sized->has_value());
  const arbitrage::CycleResult& want = **sized;
  // Two constant-product swaps of 100000 gas at 20 gwei, paid in WETH itself.
  const BigInt gasCost("4000000000000000");

  // The gross profit comes from the library and the gas is subtracted here: 2 swaps * 100000 gas *
  // 20 gwei = 4 * 10^15 wei. Amounts are decimal text, as the op returns them; a JSON number read
  // as a double would lose digits at this size.
  const Json expected = {
      {"amountIn", platform::ToDecimalString(want.amountIn)},
      {"amountOut", platform::ToDecimalString(want.amountOut)},
      {"grossProfit", platform::ToString(want.GrossProfit())},
      {"netProfit", platform::ToString(want.GrossProfit() - gasCost)},
      {"gasCost", "4000000000000000"},
      {"hops", EncodeHopTraces(hops, want)},
  };
  // Without "tokens" the route is worked out from the base and the pools, which is possible
  // because each pool holds just two tokens.
  const Json cycle = {{"base", kWeth}, {"pools", {kDear, kCheap}}};
  Json withTokens = cycle;
  // One token for each pool, naming what that hop pays out: USDC from the first, then WETH, back
  // at the base. This spells out the same route, so both forms must give the same result.
  withTokens["tokens"] = {kUsdc, kWeth};
  for (const Json& c : {cycle, withTokens}) {
    SCOPED_TRACE(DumpLine(c));
    const CallResult got =
        OptimizeCall({{"market", TwoPoolMarket()}, {"cycle", c}, {"gasPriceGwei", "20"}});
    ASSERT_EQ(got.status, CallStatus::kOk) << got.error;
    EXPECT_EQ(DumpLine(got.result), DumpLine(expected));
  }
  // Both sides of the comparison above use EncodeHopTraces, so these lines check separately that
  // the hops come out in route order with the right tokens.
  EXPECT_EQ(expected["hops"][0]["tokenIn"], kWeth);
  EXPECT_EQ(expected["hops"][0]["tokenOut"], kUsdc);
  EXPECT_EQ(expected["hops"][1]["pool"], kCheap);
}

// A market read from a node starts with its chain object, which the op reads past.
TEST(ArbitrageEvalTest, MarketMayStartWithItsChainObject) {
  // The op should give the same figures with this object at the front as without it, and refuse it
  // anywhere else.
  const Json chain = Json::parse(
      R"({"chain": {"chainId": 1, "block": 7, "hash": "0x1111111111111111111111111111111111111111111111111111111111111111"}})");
  const Json cycle = {{"base", kWeth}, {"pools", {kDear, kCheap}}};
  Json first = TwoPoolMarket();
  first.insert(first.begin(), chain);
  Json second = TwoPoolMarket();
  // Places the object after the WETH token, at index 1, where it is no longer the first element.
  second.insert(second.begin() + 1, chain);
  const CallResult plain =
      OptimizeCall({{"market", TwoPoolMarket()}, {"cycle", cycle}, {"gasPriceGwei", "0"}});
  const CallResult chained =
      OptimizeCall({{"market", first}, {"cycle", cycle}, {"gasPriceGwei", "0"}});
  ASSERT_EQ(chained.status, CallStatus::kOk) << chained.error;
  // Comparing with the plain run shows that the chain object is accepted and also leaves the
  // figures unchanged.
  EXPECT_EQ(DumpLine(chained.result), DumpLine(plain.result));
  const CallResult misplaced =
      OptimizeCall({{"market", second}, {"cycle", cycle}, {"gasPriceGwei", "0"}});
  EXPECT_NE(misplaced.status, CallStatus::kOk);
  EXPECT_NE(misplaced.error.find("the chain object must be the first"), std::string::npos)
      << misplaced.error;
}

// The gas figure given for a family applies to each swap, so 150000 counts twice and gives the
// 300000 units. The base is USDC and gas is paid in WETH, hence the nativePrice.
TEST(ArbitrageEvalTest, OptimizeCycleGasSettingsAndTheOtherDirection) {
  // Base USDC: one whole WETH is worth 2000.5 USDC, so 300000 units at 10 gwei (0.003 WETH)
  // cost 6.0015 USDC.
  const CallResult priced = OptimizeCall({{"market", TwoPoolMarket()},
                                          {"cycle", {{"base", kUsdc}, {"pools", {kCheap, kDear}}}},
                                          {"gasPriceGwei", "10"},
                                          {"nativePrice", "2000.5"},
                                          {"gasUnits", {{"constant_product", "150000"}}}});
  ASSERT_EQ(priced.status, CallStatus::kOk) << priced.error;
  // In the smallest unit of USDC, which has 6 decimals: 6.0015 * 10^6.
  EXPECT_EQ(priced.result["gasCost"], "6001500");
  // WETH bought where it is dear and sold where it is cheap: no input earns anything.
  const CallResult losing = OptimizeCall({{"market", TwoPoolMarket()},
                                          {"cycle", {{"base", kWeth}, {"pools", {kCheap, kDear}}}},
                                          {"gasPriceGwei", "0"}});
  // A cycle that cannot earn is a valid question, so the status is kOk, with zero amounts and no
  // hops, rather than an error.
  ASSERT_EQ(losing.status, CallStatus::kOk) << losing.error;
  EXPECT_EQ(
      DumpLine(losing.result),
      R"({"amountIn":"0","amountOut":"0","grossProfit":"0","netProfit":"0","gasCost":"0","hops":[]})");
}

// Each cycle breaks one rule, and its error must name the argument by path with positions counted
// from 0, so cycle.pools[1] is the second pool.
TEST(ArbitrageEvalTest, OptimizeCycleRefusesBadCycles) {
  struct Case {
    Json cycle;
    std::string error;
  };
  // A well-formed address that differs from kDear only in its last digit, so it passes the format
  // check and fails the lookup. The row with 0xaaaa fails the format check instead.
  const std::string unknownPool = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa9";
  // In the row with tokens {WETH, WETH} the first hop would turn the base WETH into WETH, which
  // the pool cannot do, so the error falls on tokens[0]. A list of tokens must also be as long as
  // the list of pools.
  const Case cases[] = {
      {{{"base", "0x4444444444444444444444444444444444444444"}, {"pools", {kDear, kCheap}}},
       "argument cycle.base: unknown token 0x4444444444444444444444444444444444444444"},
      {{{"base", kWeth}, {"pools", {kDear}}}, "argument cycle.pools: expected 2 to 4 pools, got 1"},
      {{{"base", kWeth}, {"pools", {kDear, unknownPool}}},
       "argument cycle.pools[1]: no pool " + unknownPool + " in the market"},
      {{{"base", kWeth}, {"pools", {kDear, "0xaaaa"}}},
       "argument cycle.pools[1]: expected 0x and 40 hexadecimal digits, got \"0xaaaa\""},
      {{{"base", kWeth}, {"pools", {kDear, kDear}}},
       "argument cycle.pools[1]: pool " + std::string(kDear) + " used twice"},
      {{{"base", kWeth}, {"pools", {kDear, kCheap}}, {"tokens", {kUsdc}}},
       "argument cycle.tokens: expected one token a pool (2), got 1"},
      {{{"base", kWeth}, {"pools", {kDear, kCheap}}, {"tokens", {kWeth, kWeth}}},
       "argument cycle.tokens[0]: pool " + std::string(kDear) + " does not swap " +
           std::string(kWeth) + " for " + std::string(kWeth)},
      {{{"base", kWeth}, {"pools", {kDear, kCheap}}, {"extra", 1}}, "unknown argument cycle.extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DumpLine(c.cycle));
    const CallResult got =
        OptimizeCall({{"market", TwoPoolMarket()}, {"cycle", c.cycle}, {"gasPriceGwei", "0"}});
    EXPECT_EQ(got.status, CallStatus::kArgumentError);
    EXPECT_EQ(got.error, c.error);
  }
  Json badMarket = TwoPoolMarket();
  // Index 2 is the first pool. Its fee becomes text, which is refused although the reserves in the
  // same object are text: the fee has to be a JSON number that fits in 32 unsigned bits.
  badMarket[2]["pool"]["feeBps"] = "30";
  const CallResult got = OptimizeCall({{"market", badMarket},
                                       {"cycle", {{"base", kWeth}, {"pools", {kDear, kCheap}}}},
                                       {"gasPriceGwei", "0"}});
  EXPECT_EQ(got.status, CallStatus::kArgumentError);
  EXPECT_EQ(got.error,
            "argument market[2]: field \"feeBps\": expected an integer from 0 to 4294967295");
}

}  // namespace
}  // namespace arbmath::cli
