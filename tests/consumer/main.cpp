// Builds against the installed package only, with the calls the README shows.
#include <arbmath/arbmath.hpp>
#include <cstdio>

// The exit status is the verdict: any missing or different figure returns 1, and 0 is reached only
// after all checks.
int main() {
  arbmath::math::DecimalConverter dc;
  const auto in = dc.FromString("1.5", 18, "ETH");
  const auto fee = dc.FromString("0.003", 18, "ETH");
  if (!in || !fee) return 1;
  const auto pct = dc.CalculatePercentage(*fee, *in);
  // 0.003 / 1.5 = 0.002, which the converter reports in millionths as 2000.
  if (!pct || pct->Value() != 2000) return 1;

  using arbmath::platform::BigInt;
  namespace math = arbmath::math;
  const math::PoolAmounts pool{.amountIn = BigInt("100000000000000000"),
                               .reserveIn = BigInt("1000000000000000000"),
                               .reserveOut = BigInt("100000000000000000000")};
  const auto out = math::CalculateAmountOut("uniswap_v2", pool);  // fee 0: the default, 3000
  const auto impact = math::CalculatePriceImpact("uniswap_v2", pool);
  // The 3000 acts as a share of 10000, so 7000 is kept: 100·700 / (10000 + 700) = 6.542056… whole
  // tokens.
  if (!out || *out != BigInt("6542056074766355140") || !impact) return 1;

  // The same figures from the calculators as plain objects.
  const auto direct = math::UniswapV2Math{}.CalculateAmountOut(pool.amountIn, *pool.reserveIn,
                                                               *pool.reserveOut, 3000);
  const auto viaCalculator = math::PriceImpactCalculator{}.CalculatePriceImpact("uniswap_v2", pool);
  // The impacts are compared exactly, so both routes must produce the identical double.
  if (!direct || *direct != *out || !viaCalculator || *viaCalculator != *impact) return 1;

  const auto* row = math::FindProtocol(math::ProtocolVocabulary::kPoolCalculator, "kyber_elastic");
  if (row == nullptr || row->defaultFee != 1000) return 1;
  // Seventeen significant digits are enough to recover the double exactly.
  std::printf("%s %.17g\n", out->get_str().c_str(), *impact);
  return 0;
}
