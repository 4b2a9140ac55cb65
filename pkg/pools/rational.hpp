#pragma once

#include "internal/platform/bigint.hpp"

namespace arbmath::pools {

/// An exact fraction numerator / denominator, the denominator positive: the one type of the
/// library's rates. In lowest terms only where the function that makes it says so.
struct BigRational {
  platform::BigInt numerator;
  platform::BigInt denominator;
};

/// `rate` in lowest terms.
[[nodiscard]] inline BigRational Reduced(const BigRational& rate) {
  mpq_class q(rate.numerator, rate.denominator);
  q.canonicalize();
  return BigRational{q.get_num(), q.get_den()};
}

}  // namespace arbmath::pools
