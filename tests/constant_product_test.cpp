/*
 * Checks the constant-product quotes in two ways: against fixed figures with their exact error
 * texts, and against the same formulas written on GMP integers. The fixed tables use Dec and Show
 * to turn values and errors into strings. The random test draws from PairSource, compares success
 * and value with RefAmountOut and RefAmountIn, then feeds successful nonzero quotes back into the
 * inverse quote. ExpectStepsMatchDivision, called on those draws and on a grid of small pairs,
 * shows that a unit step reaches the same state as a fresh division.
 */
#include "pkg/pools/constant_product.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/pools/detail/directed_pair.hpp"
#include "tests/differential_testing.hpp"

namespace arbmath::pools {
namespace {

using platform::ToDecimalString;
using platform::U256FromDecimal;
using testing::DiffCount;
using testing::DiffSeed;
using testing::OperandSource;
using testing::Ref;

// The one becomes a U256 before the shift, since shifting a plain int by 112 is undefined.
const U256 kMaxReserve = (U256(1) << 112) - 1;

// Uses ADD_FAILURE because gtest's fatal assertions need a function returning void. A bad literal
// is recorded as a failure and the test runs on with zero.
U256 Dec(const char* text) {
  const Result<U256> v = U256FromDecimal(text);
  if (!v) ADD_FAILURE() << v.error().Message();
  return v ? *v : U256{};
}

// The value in decimal, or the error message: one comparison covers both.
std::string Show(const Result<U256>& r) {
  return r ? ToDecimalString(*r) : r.error().Message();
}

// One row shape serves both directions: amount is the input for GetAmountOut and the wanted output
// for GetAmountIn.
struct QuoteCase {
  const char* name;
  U256 amount, reserveIn, reserveOut;
  std::uint32_t fee;
  std::string want;  // decimal value, or the exact error
};

// The output is floor(in * g * rOut / (rIn * 10000 + in * g)) with g = 10000 - fee. For 100 into
// 1000/1000 at 30 bps that is 997000000 / 10997000 = 90.66, so 90. The cap also binds the reserve
// after the swap: adding 1 to 2^112 - 2 just fits, adding 2 does not. The last row expects the
// full sum 2^256 in its message, so the addition must not wrap to zero.
TEST(ConstantProductTest, GetAmountOutFiguresAndErrors) {
  const QuoteCase cases[] = {
      {"familiar figure", Dec("1000000000000000000"), Dec("5000000000000000000"),
       Dec("10000000000000000000"), 30, "1662497915624478906"},
      {"no fee halves a balanced pool", 1000, 1000, 1000, 0, "500"},
      {"997/1000", 100, 1000, 1000, 30, "90"},
      {"rounds to nothing", 1, kMaxReserve - 1, 1, 30, "0"},
      {"fills the reserve exactly", 1, kMaxReserve - 1, kMaxReserve, 0, "1"},
      {"largest fee", 1000, 1000, 1000, 9999, "0"},
      {"zero input", 0, 1000, 1000, 30, "amount in must be above 0"},
      {"fee of the whole", 1, 1000, 1000, 10000, "fee 10000 bps must be below 10000"},
      {"empty reserve in", 1, 0, 1000, 30,
       "reserves must be above 0 (reserve in 0, reserve out 1000)"},
      {"empty reserve out", 1, 5, 0, 30, "reserves must be above 0 (reserve in 5, reserve out 0)"},
      {"reserve in too wide", 1, kMaxReserve + 1, 1000, 30,
       "reserve in 5192296858534827628530496329220096 exceeds 2^112 - 1"},
      {"reserve out too wide", 1, 1000, U256::Max(), 30,
       "reserve out " + ToDecimalString(U256::Max()) + " exceeds 2^112 - 1"},
      {"overfills the reserve", 2, kMaxReserve - 1, 1000, 30,
       "reserve in after the swap 5192296858534827628530496329220096 exceeds 2^112 - 1"},
      {"amount beyond 256 bits when added", U256::Max(), 1, 1000, 30,
       "reserve in after the swap "
       "115792089237316195423570985008687907853269984665640564039457584007913129639936"
       " exceeds 2^112 - 1"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(constant_product::GetAmountOut(c.amount, c.reserveIn, c.reserveOut, c.fee)),
              c.want);
  }
}

// The input is floor(rIn * out * 10000 / ((rOut - out) * g)) + 1. For 90 out of 1000/1000 at 30
// bps, 900000000 / 9072700 is 99.2, floored to 99, and one more gives 100. Asking for the whole
// reserve would make the divisor zero, hence the strict limit.
TEST(ConstantProductTest, GetAmountInFiguresAndErrors) {
  const QuoteCase cases[] = {
      {"familiar figure back", Dec("1662497915624478906"), Dec("5000000000000000000"),
       Dec("10000000000000000000"), 30, "1000000000000000000"},
      // 1000 already pays 500; the pair still adds one to an exact division.
      {"exact division gets one more", 500, 1000, 1000, 0, "1001"},
      {"997/1000", 90, 1000, 1000, 30, "100"},
      {"last unit of the reserve", 999, 1000, 1000, 0, "999001"},
      {"zero output", 0, 1000, 1000, 30, "amount out must be above 0"},
      {"fee of the whole", 1, 1000, 1000, 10000, "fee 10000 bps must be below 10000"},
      {"whole reserve", 1000, 1000, 1000, 30, "amount out 1000 must be below reserve out 1000"},
      {"more than the reserve", 1001, 1000, 1000, 30,
       "amount out 1001 must be below reserve out 1000"},
      {"empty reserve in", 1, 0, 1000, 30,
       "reserves must be above 0 (reserve in 0, reserve out 1000)"},
      {"empty reserve out", 1, 1000, 0, 30,
       "reserves must be above 0 (reserve in 1000, reserve out 0)"},
      {"reserve out too wide", 1, 1000, kMaxReserve + 1, 30,
       "reserve out 5192296858534827628530496329220096 exceeds 2^112 - 1"},
      {"input overfills the reserve", kMaxReserve - 1, kMaxReserve, kMaxReserve, 0,
       "reserve in after the swap "
       "26959946667150639794667015087019620289043427352885315420110951809026"  // (2^112-1)^2 + 1
       " exceeds 2^112 - 1"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(constant_product::GetAmountIn(c.amount, c.reserveIn, c.reserveOut, c.fee)),
              c.want);
  }
}

// The price is checked as an unreduced fraction, rOut * (10000 - fee) over rIn * 10000: here 10 *
// 9970 over 5 * 10000. Reducing it to lowest terms would fail this test although the price stayed
// equal.
TEST(ConstantProductTest, MarginalPriceAndLargestInput) {
  const Result<Rational> price = constant_product::GetMarginalPrice(5, 10, 30);
  ASSERT_TRUE(price);
  EXPECT_EQ(ToDecimalString(price->numerator), "99700");
  EXPECT_EQ(ToDecimalString(price->denominator), "50000");
  EXPECT_EQ(Show(constant_product::GetMaxAmountIn(kMaxReserve - 7, 10, 30)), "7");
  EXPECT_EQ(Show(constant_product::GetMaxAmountIn(0, 10, 30)),
            "reserves must be above 0 (reserve in 0, reserve out 10)");
  const Result<Rational> badFee = constant_product::GetMarginalPrice(5, 10, 12345);
  ASSERT_FALSE(badFee);
  EXPECT_EQ(badFee.error().Message(), "fee 12345 bps must be below 10000");
  // The largest input is accepted and one more is not.
  const U256 reserveIn = Dec("1000000000000000000000000000000000");
  // Equals 2^112 - 1 - 10^33, which brings the reserve exactly to the cap.
  const U256 most = *constant_product::GetMaxAmountIn(reserveIn, 1000, 30);
  EXPECT_TRUE(constant_product::GetAmountOut(most, reserveIn, 1000, 30));
  EXPECT_FALSE(constant_product::GetAmountOut(most + 1, reserveIn, 1000, 30));
}

// Passing true takes reserve0 as the reserve in and reserve1 as the reserve out; false exchanges
// them, which is why the second quote is compared with the free function on swapped reserves.
TEST(ConstantProductTest, PoolQuotesBothDirectionsAndSwaps) {
  const Result<ConstantProductPool> pool =
      ConstantProductPool::Make(Dec("5000000000000000000"), Dec("10000000000000000000"), 30);
  ASSERT_TRUE(pool);
  EXPECT_EQ(Show(pool->GetAmountOut(true, Dec("1000000000000000000"))), "1662497915624478906");
  EXPECT_EQ(
      Show(pool->GetAmountOut(false, Dec("2000000000000000000"))),
      Show(constant_product::GetAmountOut(Dec("2000000000000000000"), Dec("10000000000000000000"),
                                          Dec("5000000000000000000"), 30)));
  EXPECT_EQ(Show(pool->GetAmountIn(true, Dec("1662497915624478906"))), "1000000000000000000");
  EXPECT_EQ(ToDecimalString(pool->GetMarginalPrice(false).numerator), "49850000000000000000000");
  EXPECT_EQ(ToDecimalString(pool->GetMarginalPrice(false).denominator), "100000000000000000000000");
  EXPECT_EQ(pool->GetMaxAmountIn(false), kMaxReserve - Dec("10000000000000000000"));

  // The whole input joins reserve0, fee included, while reserve1 falls by the quoted output: 10^19
  // - 1662497915624478906 = 8337502084375521094.
  const Result<ConstantProductPool> after = pool->AfterSwap(true, Dec("1000000000000000000"));
  ASSERT_TRUE(after);
  EXPECT_EQ(ToDecimalString(after->Reserve0()), "6000000000000000000");
  EXPECT_EQ(ToDecimalString(after->Reserve1()), "8337502084375521094");
  EXPECT_EQ(after->FeeBps(), 30u);
  // The original state is untouched.
  EXPECT_EQ(ToDecimalString(pool->Reserve0()), "5000000000000000000");

  struct Bad {
    U256 r0, r1;
    std::uint32_t fee;
    std::string want;
  };
  // A pool has no direction when it is made, so these errors name reserve0 and reserve1 rather
  // than reserve in and reserve out.
  const Bad bad[] = {
      {0, 1, 30, "reserves must be above 0 (reserve0 0, reserve1 1)"},
      {1, kMaxReserve + 1, 30, "reserve1 5192296858534827628530496329220096 exceeds 2^112 - 1"},
      {1, 1, 20000, "fee 20000 bps must be below 10000"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.want);
    const Result<ConstantProductPool> made = ConstantProductPool::Make(b.r0, b.r1, b.fee);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Message(), b.want);
  }
}

// The slow reference: the pair's formulas on GMP integers, with its requirements.
std::optional<mpz_class> RefAmountOut(const mpz_class& in, const mpz_class& rIn,
                                      const mpz_class& rOut, unsigned fee) {
  const mpz_class cap = testing::Pow2Ref(112) - 1;
  // The arithmetic below relies on these refusals: a fee under 10000 keeps the unsigned 10000 -
  // fee from wrapping, and positive reserves keep the divisor above zero.
  if (in <= 0 || fee >= 10000 || rIn <= 0 || rOut <= 0 || rIn > cap || rOut > cap ||
      rIn + in > cap) {
    return std::nullopt;
  }
  const mpz_class g = 10000 - fee;
  // Integer division in GMP truncates, which is the floor here because both operands are positive.
  return mpz_class((in * g * rOut) / (rIn * 10000 + in * g));
}

std::optional<mpz_class> RefAmountIn(const mpz_class& out, const mpz_class& rIn,
                                     const mpz_class& rOut, unsigned fee) {
  const mpz_class cap = testing::Pow2Ref(112) - 1;
  if (out <= 0 || fee >= 10000 || rIn <= 0 || rOut <= 0 || out >= rOut || rIn > cap || rOut > cap) {
    return std::nullopt;
  }
  const mpz_class in = (rIn * out * 10000) / ((rOut - out) * (10000 - fee)) + 1;
  // This limit can be tested only once the input is known, so it follows the division.
  if (rIn + in > cap) return std::nullopt;
  return in;
}

std::string Show(const std::optional<mpz_class>& v) {
  return v ? v->get_str() : "<error>";
}
// Reduces an error to the same marker as an empty reference result. The random test therefore
// compares whether a quote fails, not its message; the tables above cover the messages.
std::string ShowOk(const Result<U256>& r) {
  return r ? ToDecimalString(*r) : "<error>";
}

// Reserves near the 112-bit cap, tiny or of any width; amounts tiny, near the reserves, near
// the room left under the cap, or of any width; the usual fees and the extremes.
struct PairSource : OperandSource {
  using OperandSource::OperandSource;

  // No branch exceeds the cap, which Amount relies on when it subtracts a reserve from
  // kMaxReserve. Sized can return zero, so empty reserves are drawn too.
  U256 Reserve() {
    switch (Below(4)) {
      case 0:
        return kMaxReserve - Below(1000);
      case 1:
        return 1 + Below(1000);
      default:
        return Sized(112);
    }
  }
  U256 Amount(const U256& near) {
    switch (Below(5)) {
      case 0:
        return Below(10);
      case 1:
        return near - 2 + Below(5);
      case 2:
        // A window of five around the last input that fits. With near = kMaxReserve - 7 the room
        // is 7 and the draws are 5 to 9, of which 8 and 9 must be refused.
        return (kMaxReserve - near) - 2 + Below(5);
      case 3:
        return near >> static_cast<unsigned>(Below(112));
      default:
        return Sized(114);
    }
  }
  std::uint32_t Fee() {
    constexpr std::uint32_t kFees[] = {0, 1, 5, 25, 30, 100, 9999, 10000};
    // One draw in three is uniform below 10000; the others take a table entry, including 10000,
    // which must be refused. Below(8) has to match the table's length.
    return Below(3) == 0 ? static_cast<std::uint32_t>(Below(10000)) : kFees[Below(8)];
  }
  // Draws the width first and then the bits, so short numbers come up as often as long ones. With
  // bits = 3 the shift is 253 and leaves 0 to 7. Width zero is answered apart, which keeps the
  // shift at 255 or less.
  U256 Sized(unsigned maxBits) {
    const auto bits = static_cast<unsigned>(Below(maxBits + 1));
    const U256 x = U256::FromLimbs(Rng()(), Rng()(), Rng()(), Rng()());
    return bits == 0 ? U256{} : x >> (256 - bits);
  }
};

// The searches' unit steps of a pair's quote at x and inverse at y, from each neighbour, agree
// with a fresh division (and the quotients with the quote and the least input).
void ExpectStepsMatchDivision(const constant_product::DirectedPair& pair, platform::U128 x,
                              platform::U128 y, const std::string& ctx) {
  using constant_product::QuotientAt;
  using platform::U128;
  if (x <= pair.MaxIn()) {
    const QuotientAt at = pair.OutputAt(x);
    ASSERT_EQ(at.quotient, pair.AmountOut(x)) << ctx;
    // At an end of the range x stands in for its missing neighbour, so the move covers no distance
    // and must leave the state unchanged.
    const U128 below = x > 0 ? x - 1 : x;
    const U128 above = x < pair.MaxIn() ? x + 1 : x;
    for (const U128 from : {below, above}) {
      QuotientAt moved = pair.OutputAt(from);
      pair.MoveOutput(moved, x);
      ASSERT_EQ(moved, at) << ctx;
    }
  }
  if (y < pair.ReserveOut()) {
    const std::optional<QuotientAt> at = pair.InverseAt(y);
    const std::optional<U128> least = pair.LeastAmountIn(y);
    // Checked one way only: a least input requires an inverse state, but an inverse state without
    // a least input passes.
    if (least) {
      ASSERT_TRUE(at) << ctx;
      // The least input is the ceiling, so one is added only when a remainder is left. GetAmountIn
      // adds one to exact divisions as well.
      ASSERT_EQ(at->quotient + U128{at->remainder != 0}, *least) << ctx;
    }
    const U128 below = y > 0 ? y - 1 : y;
    const U128 above = y + 1 < pair.ReserveOut() ? y + 1 : y;
    for (const U128 from : {below, above}) {
      std::optional<QuotientAt> moved = pair.InverseAt(from);
      pair.MoveInverse(moved, y);
      ASSERT_EQ(moved, at) << ctx;
    }
  }
}

// Both quotes against the reference on random pairs, with duality, monotonicity and the unit
// steps checked on the same draws.
TEST(ConstantProductTest, MatchesReferenceWithDualityAndMonotonicity) {
  const std::uint64_t seed = DiffSeed(112);
  SCOPED_TRACE("seed " + std::to_string(seed));
  PairSource src(seed);
  // CI runs 50000 draws; ARBMATH_DIFF_COUNT=1000000 for the full run.
  for (long n = DiffCount(50'000); n > 0; --n) {
    const U256 rIn = src.Reserve();
    const U256 rOut = src.Reserve();
    const std::uint32_t fee = src.Fee();
    const U256 in = src.Amount(rIn);
    const U256 out = src.Amount(rOut);
    const std::string ctx = "rIn=" + ToDecimalString(rIn) + " rOut=" + ToDecimalString(rOut) +
                            " fee=" + std::to_string(fee) + " in=" + ToDecimalString(in) +
                            " out=" + ToDecimalString(out);
    const Result<U256> gotOut = constant_product::GetAmountOut(in, rIn, rOut, fee);
    ASSERT_EQ(ShowOk(gotOut), Show(RefAmountOut(Ref(in), Ref(rIn), Ref(rOut), fee))) << ctx;
    const Result<U256> gotIn = constant_product::GetAmountIn(out, rIn, rOut, fee);
    ASSERT_EQ(ShowOk(gotIn), Show(RefAmountIn(Ref(out), Ref(rIn), Ref(rOut), fee))) << ctx;

    if (gotIn) {  // the input asked for an output pays at least that output
      // An input that GetAmountIn grants already fits under the cap, so quoting it back must
      // succeed.
      const Result<U256> back = constant_product::GetAmountOut(*gotIn, rIn, rOut, fee);
      ASSERT_TRUE(back) << ctx;
      ASSERT_GE(*back, out) << ctx;
    }
    // Because the output was floored, its exact input is at most in; flooring that and adding one
    // gives at most in + 1, as with 1000 in, 500 out and 1001 back. Zero is left out because
    // GetAmountIn refuses it.
    if (gotOut && !gotOut->IsZero()) {  // the input asked for an input's output is at most one more
      const Result<U256> back = constant_product::GetAmountIn(*gotOut, rIn, rOut, fee);
      ASSERT_TRUE(back) << ctx;
      ASSERT_LE(*back, in + 1) << ctx;
    }
    if (!rIn.IsZero() && !rOut.IsZero() && fee < 10000) {
      const constant_product::DirectedPair pair(rIn, rOut, fee);
      // Both draws are brought into the ranges the helper checks, so neither half is skipped, and
      // this happens before they are narrowed to 128 bits.
      const U256 x = std::min(in, platform::FromU128(pair.MaxIn()));
      const U256 y = rOut <= out ? rOut - 1 : out;
      // A failed ASSERT in the helper only returns from the helper; this wrapper is what stops the
      // test.
      ASSERT_NO_FATAL_FAILURE(
          ExpectStepsMatchDivision(pair, platform::ToU128(x), platform::ToU128(y), ctx));
    }
    if (gotOut) {  // one more unit in never pays less
      const Result<U256> more = constant_product::GetAmountOut(in + 1, rIn, rOut, fee);
      // The extra unit may pass the cap when in was the last that fits, leaving nothing to
      // compare.
      if (more) {
        ASSERT_GE(*more, *gotOut) << ctx;
      }
      ASSERT_LT(*gotOut, rOut) << ctx;
    }
  }
}

// The unit steps on every input and output of small pairs, where carries of one to four and
// exact multiples of the divisor are common and steep pairs fall back to dividing; random
// pairs of any size take the same check in the differential test above.
TEST(ConstantProductTest, DirectedPairStepsMatchDivision) {
  for (std::uint64_t reserveIn = 1; reserveIn <= 40; ++reserveIn) {
    for (std::uint64_t reserveOut = 1; reserveOut <= 40; ++reserveOut) {
      for (const std::uint32_t fee : {0U, 30U, 3333U, 9999U}) {
        const constant_product::DirectedPair pair(U256(reserveIn), U256(reserveOut), fee);
        const std::string ctx = std::to_string(reserveIn) + "/" + std::to_string(reserveOut) +
                                " fee " + std::to_string(fee);
        // Amounts go past the largest reserve of 40: the helper keeps checking them as inputs but
        // skips them as outputs once they reach reserveOut.
        for (platform::U128 amount = 0; amount <= 100; ++amount) {
          ASSERT_NO_FATAL_FAILURE(ExpectStepsMatchDivision(pair, amount, amount, ctx));
        }
      }
    }
  }
}

}  // namespace
}  // namespace arbmath::pools
