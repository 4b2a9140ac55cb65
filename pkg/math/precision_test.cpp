/*
 * Exercises DecimalConverter on amounts of 18, 8 and 6 decimals: round trips through readable
 * text, exact sums and differences, percentages within a tolerance, and the laws of addition on
 * random values. A fuzz target and benchmarks then drive the same arithmetic. Sums and round trips
 * are compared by their integer Value, so a mere difference in formatting cannot count as a loss.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string_view>

#include "harness/groups.hpp"
#include "pkg/math/decimal_handler.hpp"

namespace arbmath::math {

using platform::ToString;

// Parses digits, prints them with ToHumanReadable and parses that text again with the same
// decimals; both integers must agree. The single-unit case is the strictest: 1 at 18 decimals is
// 0.000000000000000001, so losing the last place would turn it into 0.
void TestDecimalPrecisionPreservation(selfcheck::T& t) {
  struct Case {
    std::string_view name;
    std::string_view value;
    std::uint8_t decimals;
    std::string_view symbol;
  };
  constexpr Case kCases[] = {
      {"ETH precision", "1000000000000000000", 18, "ETH"},
      {"USDC precision", "1000000", 6, "USDC"},
      {"WBTC precision", "100000000", 8, "WBTC"},
      {"Small amount", "1", 18, "ETH"},
      {"Large amount", "1000000000000000000000", 18, "ETH"},
  };
  DecimalConverter dc;
  for (const Case& c : kCases) {
    t.Run(c.name, [&](selfcheck::T& st) {
      const auto decimal = dc.FromString(c.value, c.decimals, c.symbol);
      // Fatalf has to end the subtest here, because the next step dereferences the result.
      if (!decimal) st.Fatalf("Failed to create decimal: {}", decimal.error().Message());
      const std::string humanReadable = dc.ToHumanReadable(*decimal);
      const auto backToDecimal = dc.FromString(humanReadable, c.decimals, c.symbol);
      if (!backToDecimal) {
        st.Fatalf("Failed to convert back from string: {}", backToDecimal.error().Message());
      }
      if (decimal->Value() != backToDecimal->Value()) {
        st.Error("Precision lost in round-trip conversion");
        st.Errorf("Original: {}", ToString(decimal->Value()));
        st.Errorf("Round-trip: {}", ToString(backToDecimal->Value()));
        st.Errorf("Human readable: {}", humanReadable);
      }
    });
  }
}

// Digit strings count smallest units: 10^18 plus 2 * 10^18 must give exactly 3 * 10^18, with no
// scaling by the 18 decimals.
void TestArithmeticOperations(selfcheck::T& t) {
  DecimalConverter dc;
  // The two reads cannot fail; the table needs plain amounts.
  const UniversalDecimal eth1 = *dc.FromString("1000000000000000000", 18, "ETH");
  const UniversalDecimal eth2 = *dc.FromString("2000000000000000000", 18, "ETH");
  struct Case {
    std::string_view name;
    std::string_view op;
    // References, not copies: the amounts must outlive the table, which holds because they are
    // locals declared before it.
    const UniversalDecimal& a;
    const UniversalDecimal& b;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ETH addition", "add", eth1, eth2, "3000000000000000000"},
      {"ETH subtraction", "sub", eth2, eth1, "1000000000000000000"},
  };
  for (const Case& c : cases) {
    t.Run(c.name, [&](selfcheck::T& st) {
      // Starts empty because the operation is picked by name. The unknown-name branch must not
      // fall through, or the double dereference below would read an empty optional.
      std::optional<Result<UniversalDecimal>> result;
      if (c.op == "add") {
        result = dc.Add(c.a, c.b);
      } else if (c.op == "sub") {
        result = dc.Subtract(c.a, c.b);
      } else {
        st.Fatalf("Unknown operation: {}", c.op);
      }
      if (!*result) st.Fatalf("Operation failed: {}", result->error().Message());
      const std::string got = ToString((*result)->Value());
      if (got != c.expected) st.Errorf("Expected {}, got {}", c.expected, got);
    });
  }
}

// Accepts a range around each expected percentage, because the comparison is made on doubles and
// not on the exact integer.
void TestPercentageCalculations(selfcheck::T& t) {
  struct Case {
    std::string_view name;
    std::string_view numerator;
    std::string_view denominator;
    std::uint8_t decimals;
    double low;
    double high;
  };
  constexpr Case kCases[] = {
      {"1% calculation", "10000000000000000", "1000000000000000000", 18, 0.99, 1.01},
      {"50% calculation", "500000000000000000", "1000000000000000000", 18, 49.9, 50.1},
      {"Small percentage", "1000000000000000", "1000000000000000000", 18, 0.099, 0.101},
  };
  DecimalConverter dc;
  for (const Case& c : kCases) {
    t.Run(c.name, [&](selfcheck::T& st) {
      const auto num = dc.FromString(c.numerator, c.decimals, "ETH");
      if (!num) st.Fatalf("Failed to create numerator: {}", num.error().Message());
      const auto denom = dc.FromString(c.denominator, c.decimals, "ETH");
      if (!denom) st.Fatalf("Failed to create denominator: {}", denom.error().Message());
      const auto percentage = dc.CalculatePercentage(*num, *denom);
      if (!percentage)
        st.Fatalf("Failed to calculate percentage: {}", percentage.error().Message());
      // The percentage is an integer with 4 decimals: 10^16 of 10^18 is 1 %, held as 10000, and
      // dividing by 10000 gives 1.0. The small case, 10^15 of 10^18, is held as 1000 and reads as
      // 0.1.
      const double actualPercentage = platform::ToDouble(percentage->Value()) / 10000.0;
      st.Logf("Calculated percentage: {:.6f}%", actualPercentage);
      if (actualPercentage < c.low || actualPercentage > c.high) {
        st.Errorf("Percentage {:.6f}% outside expected range [{:.3f}%, {:.3f}%]", actualPercentage,
                  c.low, c.high);
      }
    });
  }
}

// Adds 100 random triples in different orders and groupings; the integers must match exactly, with
// no tolerance.
void TestMathematicalProperties(selfcheck::T& t) {
  // The default seed is fixed and the seed in use is logged, so a failing run can be replayed. The
  // replay needs the same standard library, since the C++ standard does not fix how the
  // distribution maps generator output to values.
  const std::uint64_t seed = selfcheck::TestSeed(20261216);
  t.Logf("seed {} (ARBMATH_TEST_SEED sets another)", seed);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint64_t> draw(0, 999999999999999999ULL);  // [0, 10^18)
  // Dereferences without a check, relying on non-negative values below 10^18 being accepted at 18
  // decimals.
  auto randomEth = [&] { return *NewUniversalDecimal(platform::FromUint64(draw(rng)), 18, "ETH"); };
  DecimalConverter dc;
  for (int i = 0; i < 100; ++i) {
    const UniversalDecimal a = randomEth();
    const UniversalDecimal b = randomEth();
    const UniversalDecimal c = randomEth();
    const auto ab = dc.Add(a, b);
    const auto ba = dc.Add(b, a);
    // Both orders must succeed before their values are read; the message shows <nil> for the one
    // that did.
    if (!ab || !ba) {
      t.Fatalf("Addition failed: {}, {}", ab ? "<nil>" : ab.error().Message(),
               ba ? "<nil>" : ba.error().Message());
    }
    if (ab->Value() != ba->Value()) {
      t.Errorf("Addition not commutative: {} + {} = {}, {} + {} = {}", ToString(a.Value()),
               ToString(b.Value()), ToString(ab->Value()), ToString(b.Value()), ToString(a.Value()),
               ToString(ba->Value()));
    }
    const auto abC = dc.Add(*ab, c);
    const auto bc = dc.Add(b, c);
    // Compares (a + b) + c with a + (b + c), and only when the sums involved succeeded.
    if (abC && bc) {
      const auto aBc = dc.Add(a, *bc);
      if (aBc && abC->Value() != aBc->Value()) t.Error("Addition not associative");
    }
  }
}

// Checks that the operations succeed on valid input, not what they return. The seeds include a
// zero first amount, whose percentage must still be computed.
void FuzzDecimalOperations(selfcheck::F& f) {
  f.Add(1000000000000000000, 2000000000000000000);
  f.Add(1, 1000000000000000000);
  f.Add(0, 1000000000000000000);
  f.Fuzz([](selfcheck::T& t, std::int64_t val1, std::int64_t val2) {
    // Negating through uint64_t avoids signed overflow. The most negative value wraps back to
    // itself and stays negative.
    if (val1 < 0) val1 = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(val1));
    // The second amount is the divisor of the percentage below, so zero has to be excluded.
    if (val2 <= 0) return;
    DecimalConverter dc;
    const auto a = NewUniversalDecimal(platform::FromInt64(val1), 18, "ETH");
    const auto b = NewUniversalDecimal(platform::FromInt64(val2), 18, "ETH");
    if (!a || !b) return;
    if (const auto sum = dc.Add(*a, *b); !sum) {
      t.Errorf("Addition failed: {}", sum.error().Message());
    }
    // Subtraction is required to succeed only when the difference is not negative: 5 and 3 are
    // tried, 3 and 5 are not.
    if (val1 >= val2) {
      if (const auto diff = dc.Subtract(*a, *b); !diff) {
        t.Errorf("Subtraction failed: {}", diff.error().Message());
      }
    }
    if (const auto pct = dc.CalculatePercentage(*a, *b); !pct) {
      t.Errorf("Percentage calculation failed: {}", pct.error().Message());
    }
  });
}

// The operands are parsed once, outside the loops, so an iteration pays for the operation and its
// Result but not for parsing.
void BenchmarkDecimalOperations(selfcheck::B& b) {
  DecimalConverter dc;
  const UniversalDecimal val1 = *dc.FromString("1000000000000000000", 18, "ETH");
  const UniversalDecimal val2 = *dc.FromString("2000000000000000000", 18, "ETH");
  b.Run("Addition", [&](selfcheck::B& sb) {
    for (std::int64_t i = 0; i < sb.N(); ++i) benchmark::DoNotOptimize(dc.Add(val1, val2));
  });
  b.Run("Subtraction", [&](selfcheck::B& sb) {
    // The larger amount comes first, which keeps the difference at a positive 10^18.
    for (std::int64_t i = 0; i < sb.N(); ++i) benchmark::DoNotOptimize(dc.Subtract(val2, val1));
  });
  b.Run("Percentage", [&](selfcheck::B& sb) {
    for (std::int64_t i = 0; i < sb.N(); ++i) {
      benchmark::DoNotOptimize(dc.CalculatePercentage(val1, val2));
    }
  });
}

}  // namespace arbmath::math
