#pragma once

#include <string_view>

#include "harness/harness.hpp"

namespace arbmath::selfcheck {

/// Import path of the package under check: the module's path and "/pkg/math".
inline constexpr std::string_view kImportPath = "arbmath/pkg/math";

/// The four ordered tables: checks, benchmarks, fuzz targets, examples. Rows follow the
/// source files of the groups by file name, and within a file the order of definition.
[[nodiscard]] const Tables& Registry();

}  // namespace arbmath::selfcheck
