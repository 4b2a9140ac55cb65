#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace arbmath::logger {

/// Severity of a log line, numbered from 0.
enum class LogLevel : std::uint8_t {
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kOpportunity = 4
};

/// The name of each LogLevel, indexed by its number.
inline constexpr std::array<std::string_view, 5> logLevelNames{"DEBUG", "INFO", "WARN", "ERROR",
                                                               "OPPORTUNITY"};

/// The name of `level` ("DEBUG", "INFO", "WARN", "ERROR", "OPPORTUNITY"); "UNKNOWN" for a
/// value outside the enumeration.
[[nodiscard]] constexpr std::string_view LogLevelName(LogLevel level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  return index < logLevelNames.size() ? logLevelNames[index] : std::string_view("UNKNOWN");
}

}  // namespace arbmath::logger
