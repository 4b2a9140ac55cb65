#pragma once

// Helpers shared by the unit tests of the pool calculators.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "internal/platform/result.hpp"
#include "tests/bigint_reference.hpp"

namespace arbmath::math::testing {

using platform::BigInt;

/// The integer written in decimal text; a malformed constant fails the test.
inline BigInt Int(std::string_view text) {
  const auto value = platform::ParseBigInt(text);
  if (!value) {
    ADD_FAILURE() << "malformed decimal constant: " << text;
    return 0;
  }
  return *value;
}

using arbmath::testing::FloorDivRef;
using arbmath::testing::FloorSqrt;
using arbmath::testing::Pow2;

// The amounts the calculators are priced with, in units of 10^-18.
inline const BigInt kOne = Int("1000000000000000000");        // 10^18
inline const BigInt kTenth = Int("100000000000000000");       // 10^17
inline const BigInt kHundred = Int("100000000000000000000");  // 10^20
inline const BigInt kTwoThousand = Int("2000000000000000000000");
inline const BigInt kQ96 = Pow2(96);

/// The result's error message, or a marker that it holds a value.
template <class T>
std::string ErrorOf(const platform::Result<T>& result) {
  return result ? std::string("<no error>") : result.error().Message();
}

/// The result's value in decimal digits, or a marker with its error.
inline std::string DigitsOf(const platform::Result<BigInt>& result) {
  return result ? platform::ToString(*result) : "<error: " + result.error().Message() + ">";
}

}  // namespace arbmath::math::testing
