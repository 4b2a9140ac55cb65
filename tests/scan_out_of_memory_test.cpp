// Memory that runs out on a scan's or an update's worker thread ends the call with an error,
// not the process. Its own executable: it replaces the global allocator to refuse memory to
// every thread but the test's own once armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pkg/arbitrage/generated_market_bench.hpp"
#include "pkg/arbitrage/scan.hpp"

namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> refused{0};
thread_local bool testThread = false;

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-no-malloc, misc-new-delete-overloads)
void* operator new(std::size_t size) {
  if (armed.load() && !testThread) {
    refused.fetch_add(1);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
// NOLINTEND(cppcoreguidelines-no-malloc, misc-new-delete-overloads)

namespace arbmath::arbitrage {
namespace {

std::vector<std::string> Summary(const std::vector<Opportunity>& found) {
  std::vector<std::string> lines;
  lines.reserve(found.size());
  for (const Opportunity& o : found) {
    lines.push_back(o.record.ID + " " + platform::ToString(*o.record.NetProfit));
  }
  return lines;
}

TEST(ScanOutOfMemoryTest, AWorkersFailedAllocationIsAnInternalError) {
  testThread = true;
  GeneratedMarketSpec spec;
  spec.seed = 5;
  spec.tokens = 30;
  spec.pools = 300;
  spec.concentratedShare = 0.5;  // updates slow enough to be spread over the workers
  spec.stableShare = 0.2;
  spec.planted = 6;
  const GeneratedMarket generated = GenerateMarket(spec);
  auto market = Market::Make(generated.tokens, generated.pools);
  ASSERT_TRUE(market) << market.error().Message();
  ScanOptions options;
  options.bases = generated.bases;
  options.threads = 4;
  auto scanner = Scanner::Make(*market, options);
  ASSERT_TRUE(scanner) << scanner.error().Message();
  const auto before = scanner->Scan();
  ASSERT_TRUE(before);

  armed = true;
  const auto scan = scanner->Scan();
  armed = false;
  ASSERT_GT(refused.exchange(0), 0U) << "no worker allocated: the test shows nothing";
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().Message(), "internal error: std::bad_alloc");

  // An update whose records are built on the workers: the mispricing of a planted pool
  // undone, then back.
  const std::size_t planted = generated.planted.front();
  MarketPool fair = generated.pools[planted + 1];
  fair.address = generated.pools[planted].address;
  ASSERT_TRUE(scanner->Update(fair));
  armed = true;
  const auto update = scanner->Update(generated.pools[planted]);
  armed = false;
  ASSERT_GT(refused.exchange(0), 0U);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Message(), "internal error: std::bad_alloc");
  // The failed update was undone; done again, it brings the scan back.
  const auto fairScan = scanner->Scan();
  ASSERT_TRUE(fairScan);
  EXPECT_NE(Summary(*fairScan), Summary(*before));
  ASSERT_TRUE(scanner->Update(generated.pools[planted]));
  const auto after = scanner->Scan();
  ASSERT_TRUE(after);
  EXPECT_EQ(Summary(*after), Summary(*before));
}

}  // namespace
}  // namespace arbmath::arbitrage
