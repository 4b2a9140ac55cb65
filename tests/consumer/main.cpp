// Builds against the installed package only, with the calls the README shows.
#include <cstdio>

#include "pkg/math/decimal_handler.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/price_impact.hpp"

int main() {
  arbmath::math::DecimalConverter dc;
  const auto in = dc.FromString("1.5", 18, "ETH");
  const auto fee = dc.FromString("0.003", 18, "ETH");
  if (!in || !fee) return 1;
  const auto pct = dc.CalculatePercentage(*fee, *in);
  if (!pct || pct->Value() != 2000) return 1;

  using arbmath::platform::BigInt;
  const arbmath::math::UniswapV2Math v2;
  const BigInt amountIn("100000000000000000");
  const BigInt reserveIn("1000000000000000000");
  const BigInt reserveOut("100000000000000000000");
  const auto out = v2.CalculateAmountOut(amountIn, reserveIn, reserveOut, 3000);
  if (!out || *out != BigInt("6542056074766355140")) return 1;
  const auto calc = arbmath::math::NewPriceImpactCalculator();
  const auto impact = calc->CalculatePriceImpact("uniswap_v2", &amountIn, &reserveIn, &reserveOut,
                                                 nullptr, nullptr);
  if (!impact) return 1;
  std::printf("%s %.17g\n", out->get_str().c_str(), *impact);
  return 0;
}
