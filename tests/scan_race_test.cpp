// One scanner scanned from several threads at once, each scan on worker threads of its own,
// must answer exactly as a scan on one thread does.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "pkg/arbitrage/generated_market_bench.hpp"
#include "pkg/arbitrage/scan.hpp"

namespace arbmath::arbitrage {
namespace {

std::vector<std::string> Summary(const Result<std::vector<Opportunity>>& found) {
  if (!found) return {"error: " + found.error().Message()};
  std::vector<std::string> lines;
  for (const Opportunity& o : *found) {
    lines.push_back(o.record.ID + " " + platform::ToString(*o.record.NetProfit));
  }
  return lines;
}

TEST(ScanRaceTest, ConcurrentScansAnswerAsOneThreadDoes) {
  GeneratedMarketSpec spec;
  spec.seed = 11;
  spec.tokens = 30;
  spec.pools = 120;
  spec.stableShare = 0;
  spec.planted = 3;
  const GeneratedMarket generated = GenerateMarket(spec);
  const auto market = Market::Make(generated.tokens, generated.pools);
  ASSERT_TRUE(market) << market.error().Message();
  ScanOptions options;
  options.bases = generated.bases;
  options.gas.gasPriceGwei = "3";
  options.threads = 1;
  const auto alone = Scanner::Make(*market, options);
  ASSERT_TRUE(alone) << alone.error().Message();
  const std::vector<std::string> expected = Summary(alone->Scan());
  ASSERT_FALSE(expected.empty());

  options.threads = 3;
  const auto shared = Scanner::Make(*market, options);
  ASSERT_TRUE(shared);
  constexpr int kScans = 3;
  std::vector<std::vector<std::string>> answers(kScans);
  std::latch start(kScans);
  std::vector<std::thread> threads;
  threads.reserve(kScans);
  for (int i = 0; i < kScans; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[static_cast<std::size_t>(i)] = Summary(shared->Scan());
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace arbmath::arbitrage
