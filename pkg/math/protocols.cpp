/*
 * Checks the protocol table at compile time, so an inconsistent edit stops the build and nothing
 * is left to run. The functions serve only the assertions at the end, which also pin a few default
 * fees and a denominator.
 */
#include "pkg/math/protocols.hpp"

#include <algorithm>

namespace arbmath::math {

namespace {

constexpr bool EveryCalculatorHasARow() {
  // The bound assumes kCurvePricer is the last enumerator and values run from zero without gaps.
  for (int i = 0; i <= static_cast<int>(Calculator::kCurvePricer); ++i) {
    const auto calculator = static_cast<Calculator>(i);
    if (ProtocolOf(calculator).calculator != calculator) return false;
  }
  return true;
}

constexpr bool NamesAreUniqueInTheirVocabulary() {
  for (const ProtocolInfo& row : Protocols()) {
    // Addresses are compared, so a second row with the same name and vocabulary fails when the
    // lookup returns the other one.
    if (FindProtocol(row.vocabulary, row.name) != &row) return false;
  }
  return true;
}

// Rows served by one calculator agree on its fee: a calculator has one default and one unit.
constexpr bool CalculatorsAgreeOnTheirFee() {
  return std::ranges::all_of(Protocols(), [](const ProtocolInfo& row) {
    const ProtocolInfo& first = ProtocolOf(row.calculator);
    return row.defaultFee == first.defaultFee && row.feeUnit == first.feeUnit &&
           row.defaultFee <= static_cast<std::uint32_t>(FeeDenominator(row.feeUnit));
  });
}

static_assert(EveryCalculatorHasARow());
static_assert(NamesAreUniqueInTheirVocabulary());
static_assert(CalculatorsAgreeOnTheirFee());
static_assert(DefaultFee(Calculator::kUniswapV2Math) == 3000);
static_assert(DefaultFee(Calculator::kKyberMath) == 1000);
static_assert(DefaultFee(Calculator::kCurveMath) == 400);
static_assert(FeeDenominator(Calculator::kUniswapV3Math) == 1000000);

}  // namespace

}  // namespace arbmath::math
