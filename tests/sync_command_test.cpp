// `arbmath sync` and `scan --rpc`: what needs no node (bad options, a node that is not there,
// a file's market beside a node's). The runs on a node are in tests/chain/.

#include "tools/arbmath/sync_command.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/tool_runner.hpp"

namespace arbmath::cli {
namespace {

using testing::ExpectCommands;

// The first test gives whole command lines to ExpectCommands, which runs the built tool once per
// case and compares exit status, standard output and standard error exactly, so a reworded message
// in the tool fails here. The second stays in process: it parses two small markets from JSON
// lines, merges them with CombineMarkets and looks at which tokens and pools survive. The tests
// share no state beyond two constants.
constexpr const char* kHelp = "Run with --help for more information.\n";
const std::string kFactory = "0x5fbdb2315678afecb367f032d93f642f64180aa3";

// A usage error exits with 2 and ends with the help line, while the failed connection exits with 1
// and has no help line.
TEST(SyncCommandTest, BadOptionsAreUsageErrors) {
  const std::string source = "constant_product=" + kFactory;
  ExpectCommands({
      {{"sync", "--rpc", "ftp://node", "--source", source, "--out", "x"},
       2,
       "",
       std::string("--rpc: rpc url must start with http:// or https://: ftp://node\n") + kHelp},
      {{"sync", "--rpc", "http://127.0.0.1:1", "--source", "pair=" + kFactory, "--out", "x"},
       2,
       "",
       "--source pair=" + kFactory +
           ": unknown source kind: pair (expected constant_product or concentrated)\n" + kHelp},
      {{"sync", "--rpc", "http://127.0.0.1:1", "--out", "x"},
       2,
       "",
       std::string("give at least one --source or --pools\n") + kHelp},
      {{"sync", "--rpc", "http://127.0.0.1:1", "--source", source, "--block", "soon", "--out", "x"},
       2,
       "",
       std::string("--block must be a block number or latest: soon\n") + kHelp},
      {{"scan", "--base", "WETH"},
       2,
       "",
       std::string("give --market FILE, or --rpc URL with --source or --pools\n") + kHelp},
      // No node at the address: the library's error, and nothing written.
      {{"sync", "--rpc", "http://127.0.0.1:1", "--source", source, "--out", "/nonexistent/x"},
       1,
       "",
       "eth_chainId: Couldn't connect to server from http://127.0.0.1:1\n"},
  });
}

TEST(SyncCommandTest, AFilesPoolsJoinTheNodesAndANodesPoolWins) {
  const std::string tokens =
      R"({"token": {"address": "0x1111111111111111111111111111111111111111", "symbol": "WETH", "decimals": 18}}
{"token": {"address": "0x2222222222222222222222222222222222222222", "symbol": "USDC", "decimals": 6}}
)";
  // Only the address and reserve0 vary, so reserve0 tells which market a merged pool came from.
  const auto pair = [](const std::string& address, const std::string& reserve0) {
    return R"({"pool": {"address": ")" + address +
           R"(", "family": "constant_product", "token0": "0x1111111111111111111111111111111111111111", "token1": "0x2222222222222222222222222222222222222222", "reserve0": ")" +
           reserve0 + R"(", "reserve1": "2000", "feeBps": 30}})" + "\n";
  };
  const std::string a = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
  const std::string b = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2";
  const auto node = arbitrage::Market::FromJsonLines(tokens + pair(a, "1000"));
  // The file repeats both tokens and pool a, here with reserve0 7 against the node's 1000, and
  // adds DAI and pool b. The union is therefore 3 tokens and 2 pools, not 5 and 3.
  const auto file = arbitrage::Market::FromJsonLines(
      tokens +
      R"({"token": {"address": "0x3333333333333333333333333333333333333333", "symbol": "DAI", "decimals": 18}})" +
      "\n" + pair(a, "7") + pair(b, "5"));
  ASSERT_TRUE(node && file);
  const auto both = CombineMarkets(*node, *file);
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_EQ(both->Tokens().size(), 3U);
  // Fatal on a mismatch, because the checks below index both pools.
  ASSERT_EQ(both->Pools().size(), 2U);
  // The node's pool comes first and keeps 1000; the file's 7 is dropped.
  EXPECT_EQ(std::get<pools::ConstantProductPool>(both->Pools()[0].state).Reserve0(),
            platform::U256(1000));
  EXPECT_EQ(std::get<pools::ConstantProductPool>(both->Pools()[1].state).Reserve0(),
            platform::U256(5));
}

}  // namespace
}  // namespace arbmath::cli
