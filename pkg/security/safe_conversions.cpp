/*
 * Compares in unsigned arithmetic before casting, so 9223372036854775808 yields an error holding
 * the value and the limit, not a negative number.
 */
#include "pkg/security/safe_conversions.hpp"

#include <limits>

namespace arbmath::security {

platform::Result<std::int64_t> SafeUint64ToInt64(std::uint64_t value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (value > static_cast<std::uint64_t>(kMax)) {
    return platform::Errorf("value {} exceeds maximum int64 value {}", value, kMax);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace arbmath::security
