#pragma once

#include <cstdint>

#include "internal/platform/result.hpp"

namespace arbmath::security {

/// `value` as a signed 64-bit integer. Fails with "value %d exceeds maximum int64 value %d"
/// when it is above 9223372036854775807. Never throws except std::bad_alloc.
[[nodiscard]] platform::Result<std::int64_t> SafeUint64ToInt64(std::uint64_t value);

}  // namespace arbmath::security
