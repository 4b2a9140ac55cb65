/*
 * Converts Int256 to and from big integers and decimal text by splitting each value into a
 * magnitude and a sign, with text parsing routed through the BigInt range check.
 */
#include "pkg/pools/int256.hpp"

namespace arbmath::pools {

platform::BigInt ToBigInt(const Int256& x) {
  platform::BigInt m = platform::ToBigInt(x.Magnitude());
  if (x.IsNegative()) m = -m;
  return m;
}

platform::Result<Int256> Int256FromBigInt(const platform::BigInt& x) {
  const bool negative = sgn(x) < 0;
  // The magnitude of -2^255 has 256 bits, as does that of -2^255 - 1, so bit length alone cannot
  // separate them.
  const platform::BigInt m = abs(x);
  // 2^255 is representable only as a negative value.
  if (platform::BitLength(m) > 256 || (platform::BitLength(m) == 256 && !negative) ||
      (platform::BitLength(m) == 256 && m != platform::BigInt(1) << 255)) {
    return platform::Errorf("integer out of int256 range: {}", platform::ToString(x));
  }
  auto magnitude = platform::U256FromBigInt(m);
  if (!magnitude) return magnitude.error();
  // The range check has met FromMagnitude's precondition.
  return Int256::FromMagnitude(*magnitude, negative);
}

platform::Result<Int256> Int256FromDecimal(std::string_view text) {
  const auto value = platform::ParseBigInt(text);
  if (!value) return platform::Errorf("invalid integer: {}", text);
  return Int256FromBigInt(*value);
}

std::string ToDecimalString(const Int256& x) {
  std::string digits = platform::ToDecimalString(x.Magnitude());
  return x.IsNegative() ? "-" + digits : digits;
}

}  // namespace arbmath::pools
