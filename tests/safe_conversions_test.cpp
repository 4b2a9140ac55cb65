/*
 * Checks the conversion from unsigned to signed 64-bit integers around its limit: values up to
 * 2^63 - 1 come through unchanged, and larger ones give an error that names both the value and the
 * limit.
 */
#include "pkg/security/safe_conversions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace arbmath::security {
namespace {

TEST(SafeUint64ToInt64Test, ConvertsUpToInt64MaxAndRejectsAbove) {
  // Held as unsigned, so that kMax + 1 below is exactly 2^63 instead of a signed overflow.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t value;
    std::int64_t want;
    std::string_view err;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, ""},
      {kMax - 1, std::numeric_limits<std::int64_t>::max() - 1, ""},
      {kMax, std::numeric_limits<std::int64_t>::max(), ""},
      {kMax + 1, 0, "value 9223372036854775808 exceeds maximum int64 value 9223372036854775807"},
      {std::numeric_limits<std::uint64_t>::max(), 0,
       "value 18446744073709551615 exceeds maximum int64 value 9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = SafeUint64ToInt64(c.value);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      // The range error is the root of its chain and wraps no cause.
      EXPECT_EQ(got.error().Unwrap(), nullptr);
    }
  }
}

}  // namespace
}  // namespace arbmath::security
