// Builds against the installed package only.
#include <cstdio>

#include "pkg/math/decimal_handler.hpp"

int main() {
  arbmath::math::DecimalConverter dc;
  const auto amount = dc.FromString("1", 18, "ETH");
  if (!amount || amount->String() != "1 ETH") return 1;
  std::puts(amount->String().c_str());
  return 0;
}
