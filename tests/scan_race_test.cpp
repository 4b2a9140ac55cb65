// One scanner scanned from several threads at once, each scan on worker threads of its own,
// must answer exactly as a scan on one thread does.
#include <gtest/gtest.h>

#include <cstdint>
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

// A scanner over `market` from the generated bases, with gas at `gasPriceGwei` and `threads`.
Result<Scanner> ScannerOn(const Market& market, const GeneratedMarket& generated,
                          const std::string& gasPriceGwei, std::uint32_t threads) {
  ScanOptions options;
  options.bases = generated.bases;
  options.gas.gasPriceGwei = gasPriceGwei;
  options.threads = threads;
  return Scanner::Make(market, options);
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
  const auto alone = ScannerOn(*market, generated, "3", 1);
  ASSERT_TRUE(alone) << alone.error().Message();
  const std::vector<std::string> expected = Summary(alone->Scan());
  ASSERT_FALSE(expected.empty());

  const auto shared = ScannerOn(*market, generated, "3", 3);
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

// What an update answered, in its order: the records that appeared or changed and the ids that
// vanished.
std::vector<std::string> Summary(const Result<UpdateResult>& update) {
  if (!update) return {"error: " + update.error().Message()};
  std::vector<std::string> lines;
  for (const auto* list : {&update->appeared, &update->changed}) {
    lines.emplace_back(list == &update->appeared ? "appeared" : "changed");
    for (const Opportunity& o : *list) {
      lines.push_back(o.record.ID + " " + platform::ToString(*o.record.AmountIn) + " " +
                      platform::ToString(*o.record.NetProfit));
    }
  }
  lines.emplace_back("vanished");
  lines.insert(lines.end(), update->vanished.begin(), update->vanished.end());
  return lines;
}

// Updates through pools with many cycles of the slower families are weighed on worker threads;
// they must answer exactly as on one thread, update after update.
TEST(ScanRaceTest, UpdatesOnWorkersAnswerAsOneThreadDoes) {
  GeneratedMarketSpec spec;
  spec.seed = 5;
  spec.tokens = 30;
  spec.pools = 150;
  spec.concentratedShare = 0.5;
  spec.stableShare = 0.2;
  spec.planted = 3;
  const GeneratedMarket generated = GenerateMarket(spec);
  const auto market = Market::Make(generated.tokens, generated.pools);
  ASSERT_TRUE(market) << market.error().Message();
  auto alone = ScannerOn(*market, generated, "1", 1);
  ASSERT_TRUE(alone) << alone.error().Message();
  auto spread = ScannerOn(*market, generated, "1", 3);
  ASSERT_TRUE(spread) << spread.error().Message();
  std::size_t answered = 0;  // records and ids, beyond the three headings
  for (const std::size_t planted : generated.planted) {
    const MarketPool& pool = generated.pools[planted];
    for (const MarketPool& state : {RepricedLike(pool, generated.pools[planted + 1]), pool}) {
      const std::vector<std::string> expected = Summary(alone->Update(state));
      EXPECT_EQ(Summary(spread->Update(state)), expected);
      answered += expected.size() - 3;
    }
  }
  EXPECT_GT(answered, 20U);  // the updates do change opportunities
}

}  // namespace
}  // namespace arbmath::arbitrage
