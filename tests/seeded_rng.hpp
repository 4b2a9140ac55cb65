#pragma once

// Randomized tests draw from a generator with a fixed default seed, so that every run draws
// the same cases; ARBMATH_TEST_SEED=N draws others. The seed is part of every failure
// reported while the generator lives.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "harness/harness.hpp"

namespace arbmath::testing_support {

class SeededRng : public std::mt19937_64 {
 public:
  explicit SeededRng(std::uint64_t defaultSeed) : SeededRng(selfcheck::TestSeed(defaultSeed), 0) {}

 private:
  SeededRng(std::uint64_t seed, int /*tag*/)
      : std::mt19937_64(seed), trace_(__FILE__, __LINE__, "seed " + std::to_string(seed)) {}

  ::testing::ScopedTrace trace_;
};

}  // namespace arbmath::testing_support
