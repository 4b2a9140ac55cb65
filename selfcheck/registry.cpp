#include "selfcheck/registry.hpp"

#include <array>

#include "pkg/math/precision_test.hpp"

namespace arbmath::selfcheck {

namespace {

namespace m = arbmath::math;

constexpr std::array kChecks = {
    // precision_test
    CheckRow{"TestDecimalPrecisionPreservation", m::TestDecimalPrecisionPreservation},
    CheckRow{"TestArithmeticOperations", m::TestArithmeticOperations},
    CheckRow{"TestPercentageCalculations", m::TestPercentageCalculations},
    CheckRow{"TestMathematicalProperties", m::TestMathematicalProperties},
};

constexpr std::array kBenchmarks = {
    // precision_test
    BenchmarkRow{"BenchmarkDecimalOperations", m::BenchmarkDecimalOperations},
};

constexpr std::array kFuzzTargets = {
    // precision_test
    FuzzRow{"FuzzDecimalOperations", m::FuzzDecimalOperations},
};

constexpr std::array<ExampleRow, 0> kExamples = {};

}  // namespace

const Tables& Registry() {
  static const Tables tables{kChecks, kBenchmarks, kFuzzTargets, kExamples};
  return tables;
}

}  // namespace arbmath::selfcheck
