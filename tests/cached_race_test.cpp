// Kept out of the main unit-test executable: the Q96 cache is process-wide, and this test
// must be its very first user to race the one-time initialisation.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "pkg/math/cached_functions.hpp"

namespace arbmath::math {
namespace {

using platform::BigInt;
using platform::WideFloat;

struct Seen {
  const BigInt* q96 = nullptr;
  const BigInt* q192 = nullptr;
  const BigInt* q384 = nullptr;
  std::string price;
  BigInt sqrtPrice;
  BigInt sqrtPriceOptimized;
};

TEST(CachedRaceTest, FirstUseFromManyThreadsAtOnce) {
  constexpr int kThreads = 16;
  const BigInt sample("1934906029863411021827382280");
  std::latch start(kThreads);
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Seen& s = seen[static_cast<std::size_t>(i)];
      start.arrive_and_wait();
      // Each entry point is somebody's first call, so every one of them races for the guard.
      switch (i % 4) {
        case 0:
          s.q96 = &GetCachedQ96();
          break;
        case 1:
          s.q384 = &GetCachedQ384();
          break;
        case 2:
          s.price = SqrtPriceX96ToPriceCached(sample).Text10();
          break;
        default:
          s.sqrtPriceOptimized =
              platform::ToBigInt(PriceToSqrtPriceX96Optimized(WideFloat::FromDouble(2000)));
          break;
      }
      s.q96 = &GetCachedQ96();
      s.q192 = &GetCachedQ192();
      s.q384 = &GetCachedQ384();
      s.price = SqrtPriceX96ToPriceCached(sample).Text10();
      s.sqrtPrice = PriceToSqrtPriceX96Cached(WideFloat::FromDouble(2000));
      s.sqrtPriceOptimized =
          platform::ToBigInt(PriceToSqrtPriceX96Optimized(WideFloat::FromDouble(2000)));
    });
  }
  for (std::thread& t : threads) t.join();

  for (const Seen& s : seen) {
    EXPECT_EQ(s.q96, seen.front().q96);
    EXPECT_EQ(s.q192, seen.front().q192);
    EXPECT_EQ(s.q384, seen.front().q384);
    EXPECT_EQ(platform::ToString(*s.q96), "79228162514264337593543950336");
    EXPECT_EQ(*s.q192, *s.q96 * *s.q96);
    EXPECT_EQ(*s.q384, *s.q192 * *s.q192);
    EXPECT_EQ(s.price, "0.0005964315224");
    EXPECT_EQ(platform::ToString(s.sqrtPrice), "3543191142285914205922034323214");
    EXPECT_EQ(s.sqrtPriceOptimized, s.sqrtPrice);
  }
}

}  // namespace
}  // namespace arbmath::math
