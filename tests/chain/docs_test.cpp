// The console examples of docs/sync.md, run as shown against the chain the demo serves: the
// same deployment, in a process of its own, so that every address is the page's.
// A command line starts with "$ "; the lines after it are what it prints, standard error
// first, where "…" stands for any text.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/chain/local_chain.hpp"
#include "tests/tool_runner.hpp"

namespace arbmath::chain::testing {
namespace {

struct Example {
  std::string command;
  std::vector<std::string> output;
};

std::vector<Example> ConsoleExamples(const std::string& page) {
  std::ifstream in(page);
  std::vector<Example> examples;
  bool inConsole = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      inConsole = line == "```console chain";
    } else if (inConsole && line.starts_with("$ ")) {
      examples.push_back({line.substr(2), {}});
    } else if (inConsole && !examples.empty()) {
      examples.back().output.push_back(line);
    }
  }
  return examples;
}

// Whether `line` is `want` with each "…" standing for any text.
bool Matches(std::string_view line, std::string_view want) {
  const std::string_view kAny = "…";
  const std::size_t any = want.find(kAny);
  if (any == std::string_view::npos) return line == want;
  if (!line.starts_with(want.substr(0, any))) return false;
  const std::string_view rest = want.substr(any + kAny.size());
  const std::size_t next = rest.find(kAny);
  const std::string_view literal = rest.substr(0, next);
  for (std::size_t at = line.find(literal, any); at != std::string_view::npos;
       at = line.find(literal, at + 1)) {
    if (Matches(line.substr(at), rest)) return true;
  }
  return false;
}

TEST(DocsTest, SyncPageRunsAsShown) {
  Deployment& d = SharedDeployment();
  PlantDemoMarket(d);
  // The page's addresses are those of a node on which nothing else ran (the block the demo's
  // market ends at); ctest runs this test so, in a process of its own.
  if (d.chain.BlockNumber() != 22) GTEST_SKIP() << "run alone: other tests used this node first";
  const cli::testing::TempFile market;
  const auto examples = ConsoleExamples(std::string(ARBMATH_DOCS_DIR) + "/sync.md");
  ASSERT_GE(examples.size(), 2U);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.command);
    std::vector<std::string> args;
    std::istringstream words(example.command);
    for (std::string word; words >> word;) {
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"$RPC", d.chain.Url()},
                                        {"$PAIR_FACTORY", d.pairFactory.Hex()},
                                        {"$POOL_FACTORY", d.poolFactory.Hex()},
                                        {"market.jsonl", market.Path()}}) {
        for (std::size_t at = word.find(name); at != std::string::npos; at = word.find(name))
          word.replace(at, name.size(), value);
      }
      args.push_back(word);
    }
    ASSERT_EQ(args.front(), "arbmath");
    args.erase(args.begin());
    const auto ran = cli::testing::RunTool(args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> printed = cli::testing::Lines(ran.err);
    for (const std::string& line : cli::testing::Lines(ran.out)) printed.push_back(line);
    ASSERT_EQ(printed.size(), example.output.size()) << ran.err << ran.out;
    for (std::size_t i = 0; i < printed.size(); ++i)
      EXPECT_TRUE(Matches(printed[i], example.output[i])) << printed[i];
  }
}

}  // namespace
}  // namespace arbmath::chain::testing
