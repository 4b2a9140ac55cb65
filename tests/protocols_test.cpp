/*
 * Holds the protocol table to figures written out by hand. PoolFor builds a pool with the inputs a
 * table row asks for; the same pool then goes through CalculateAmountOut, CalculatePriceImpact and
 * a one-hop aggregator path, and the digits or error texts are compared. The second test compares
 * the names registered in the exchange pricing engine with a fixed set, then looks up names that
 * must be missing from one vocabulary or the other.
 */
#include "pkg/math/protocols.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_pricing.hpp"
#include "pkg/math/price_impact.hpp"
#include "tests/pool_math_testing.hpp"

namespace arbmath::math {
namespace {

using namespace testing;

// Fills one kind of input and leaves the other empty: square-root price and liquidity, or the two
// reserves. A row naming the wrong kind would hand its calculator empty values.
PoolAmounts PoolFor(const ProtocolInfo& row) {
  if (row.inputs == PoolInputs::kSqrtPrice) return {kTenth, {}, {}, kQ96, kOne};
  return {kTenth, kOne, kTwoThousand, {}, {}};
}

// What each pool-calculator name means, written out from the calculators' contracts rather
// than read from the table: the default fee, and whether an aggregator path takes it as a hop.
TEST(ProtocolTableTest, PoolCalculatorNamesPriceWithTheirFamilysDefaults) {
  struct Case {
    std::string_view name;
    std::uint32_t defaultFee;
    bool aggregatorHop;
  };
  constexpr Case kCases[] = {
      {"uniswap_v2", 3000, true},  {"sushiswap", 3000, false},    {"uniswap_v3", 3000, true},
      {"camelot_v3", 3000, false}, {"kyber_elastic", 1000, true}, {"kyber_classic", 1000, true},
      {"curve", 400, true},        {"balancer", 1000, false},     {"constant_sum", 3000, false},
      {"algebra_v1", 500, false},  {"integral", 100, false},      {"oneinch", 3000, false},
  };
  std::set<std::string_view> listed;
  for (const ProtocolInfo& row : Protocols()) {
    if (row.vocabulary == ProtocolVocabulary::kPoolCalculator) listed.insert(row.name);
  }
  // Together with the lookup of each case below, equal sizes mean the table lists these names and
  // no others.
  EXPECT_EQ(listed.size(), std::size(kCases));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProtocolInfo* row = FindProtocol(ProtocolVocabulary::kPoolCalculator, c.name);
    ASSERT_NE(row, nullptr);
    const PoolAmounts pool = PoolFor(*row);
    // Fee 0 prices exactly like the documented default, and unlike a neighbouring fee.
    const auto atZero = CalculateAmountOut(c.name, pool, 0);
    ASSERT_TRUE(atZero) << ErrorOf(atZero);
    EXPECT_EQ(DigitsOf(atZero), DigitsOf(CalculateAmountOut(c.name, pool, c.defaultFee)));
    // One step of fee, such as 3000 against 3001, must change the digits; otherwise the equality
    // above could come from a fee that is ignored.
    EXPECT_NE(DigitsOf(atZero), DigitsOf(CalculateAmountOut(c.name, pool, c.defaultFee + 1)));
    EXPECT_TRUE(CalculatePriceImpact(c.name, pool)) << "the price impact calculator knows it";

    // The hop carries the same pool figures and ends in 0, so an accepted protocol must match the
    // direct call at fee 0.
    PathElement hop{std::string(c.name), pool.reserveIn, pool.reserveOut,
                    pool.sqrtPriceX96,   pool.liquidity, 0};
    const auto viaPath = OneInchMath{}.CalculateAmountOutOneInch(kTenth, std::array{hop});
    if (c.aggregatorHop) {
      EXPECT_EQ(DigitsOf(viaPath), DigitsOf(atZero));
    } else {
      EXPECT_EQ(ErrorOf(viaPath), "unsupported protocol: " + std::string(c.name));
    }
  }
}

// The two vocabularies differ on purpose: each name is looked up in its own.
TEST(ProtocolTableTest, ExchangeTypesAreTheRegistrysKeys) {
  const std::set<std::string> want = {"uniswap_v3", "uniswap_v2", "sushiswap", "camelot",
                                      "balancer",   "traderjoe",  "ramses",    "curve"};
  const auto engine = NewExchangePricingEngine();
  std::set<std::string> registered;
  for (const auto& [name, pricer] : engine->Pricers()) {
    EXPECT_NE(pricer, nullptr) << name;
    registered.insert(name);
  }
  EXPECT_EQ(registered, want);
  // The cast gives null for a pricer of another class, so this fails even when the key holds a
  // non-null pricer of the wrong kind.
  EXPECT_NE(dynamic_cast<const CamelotPricer*>(engine->Pricer("camelot").get()), nullptr);
  EXPECT_EQ(FindProtocol(ProtocolVocabulary::kExchangeType, "camelot_v3"), nullptr);
  EXPECT_EQ(FindProtocol(ProtocolVocabulary::kPoolCalculator, "camelot"), nullptr);
  EXPECT_EQ(FindProtocol(ProtocolVocabulary::kPoolCalculator, "traderjoe"), nullptr);
  // Names are matched with their case: a capital letter is enough to miss.
  EXPECT_EQ(FindProtocol(ProtocolVocabulary::kPoolCalculator, "Uniswap_v2"), nullptr);
}

}  // namespace
}  // namespace arbmath::math
