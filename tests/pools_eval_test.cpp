// The eval ops of the exact pool models, called in process: arguments in, exact JSON out.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/json_codec.hpp"

namespace arbmath::cli {
namespace {

// The fields are views, so text assembled at run time must live in a named string that outlasts
// the table.
struct Case {
  std::string_view op;
  std::string_view args;  // JSON object
  std::string_view want;  // the result as one JSON line, or the exact error
  CallStatus status = CallStatus::kOk;
};

// Runs one case in a fresh context, so nothing carries over between cases. The text compared
// follows the status that came back, not the one expected: when a call fails unexpectedly, the
// report shows its error message instead of an empty result.
void Expect(const Case& c) {
  SCOPED_TRACE(std::string(c.op) + " " + std::string(c.args));
  EvalContext context;
  const CallResult got = Call(c.op, Json::parse(c.args), context);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.status == CallStatus::kOk ? DumpLine(got.result) : got.error, c.want);
}

TEST(PoolsEvalTest, ConstantProductOps) {
  // Traced by hand: the first row keeps 9970 of 10000 parts, and 10^19 · 9970 / 59970 rounds down
  // to its result; the second row inverts it exactly. The marginal price is left unreduced, 10 ·
  // 9970 over 5 · 10000. The maximum of 95 is what lifts the input reserve to 2^112 - 1. Amounts
  // are passed as strings and feeBps as a JSON number, so a quoted fee is an argument error, while
  // a fee of 10000 decodes and is refused by the library.
  const Case cases[] = {
      {"ConstantProduct.GetAmountOut",
       R"({"amountIn": "1000000000000000000", "reserveIn": "5000000000000000000",
           "reserveOut": "10000000000000000000", "feeBps": 30})",
       R"("1662497915624478906")"},
      {"ConstantProduct.GetAmountIn",
       R"({"amountOut": "1662497915624478906", "reserveIn": "5000000000000000000",
           "reserveOut": "10000000000000000000", "feeBps": 30})",
       R"("1000000000000000000")"},
      {"ConstantProduct.GetAmountIn",
       R"({"amountOut": "1000", "reserveIn": "1000", "reserveOut": "1000", "feeBps": 30})",
       "amount out 1000 must be below reserve out 1000", CallStatus::kLibraryError},
      {"ConstantProduct.GetAmountOut",
       R"({"amountIn": "1", "reserveIn": "1000", "reserveOut": "1000", "feeBps": 10000})",
       "fee 10000 bps must be below 10000", CallStatus::kLibraryError},
      {"ConstantProduct.GetMarginalPrice",
       R"({"reserveIn": "5", "reserveOut": "10", "feeBps": 30})",
       R"({"numerator":"99700","denominator":"50000"})"},
      {"ConstantProduct.GetMaxAmountIn",
       R"({"reserveIn": "5192296858534827628530496329220000", "reserveOut": "10", "feeBps": 0})",
       R"("95")"},
      {"ConstantProduct.GetAmountOut",
       R"({"amountIn": "-1", "reserveIn": "1000", "reserveOut": "1000", "feeBps": 30})",
       "argument amountIn: negative value -1 does not fit an unsigned 256-bit integer",
       CallStatus::kArgumentError},
      {"ConstantProduct.GetAmountOut",
       R"({"amountIn": "1", "reserveIn": "1000", "reserveOut": "1000", "feeBps": "30"})",
       "argument feeBps: expected a number from 0 to 4294967295", CallStatus::kArgumentError},
  };
  for (const Case& c : cases) Expect(c);
}

// Rates bring balances to 18 decimals: 1.2 · 10^12 units at a rate of 10^30 give 1.2 · 10^24 after
// division by 10^18. The fee is in parts of 10^10, so 4000000 is 0.04%.
TEST(PoolsEvalTest, StableSwapOps) {
  // One 18-decimal coin against two 6-decimal coins, A = 200, fee 0.04%.
  constexpr std::string_view kPrecise =
      R"({"balances": ["1000000000000000000000000", "1200000000000", "900000000000"],
          "rates": ["1000000000000000000", "1000000000000000000000000000000",
                    "1000000000000000000000000000000"],
          "amp": "20000", "fee": "4000000", "variant": "precise"})";
  // The same pool as above, but this variant takes A itself, 200, where the precise one takes it
  // times 100. Mixing the two up would change the curve.
  constexpr std::string_view kLegacy =
      R"({"balances": ["1000000000000000000000000", "1200000000000", "900000000000"],
          "rates": ["1000000000000000000", "1000000000000000000000000000000",
                    "1000000000000000000000000000000"],
          "amp": "200", "fee": "4000000", "variant": "legacy"})";
  // The raw strings are cut around the pool object, and the last piece closes the outer brace.
  const std::string getDyPrecise = R"({"pool": )" + std::string(kPrecise) +
                                   R"(, "i": 0, "j": 1, "dx": "1000000000000000000000"})";
  const std::string getDyLegacy = R"({"pool": )" + std::string(kLegacy) +
                                  R"(, "i": 0, "j": 1, "dx": "1000000000000000000000"})";
  // Asks for the output that the precise GetDy case yields. The answer lies slightly below that
  // case's input of 10^21, because one unit of the 6-decimal coin is worth about 10^12 units of
  // the 18-decimal one and many inputs share an output.
  const std::string getDx =
      R"({"pool": )" + std::string(kPrecise) + R"(, "i": 0, "j": 1, "dy": "1000470892"})";
  const std::string maxIn = R"({"pool": )" + std::string(kPrecise) + R"(, "i": 0, "j": 1})";
  // Index 2 is valid in a pool of three coins, so only the equality of i and j is at fault.
  const std::string sameCoin = R"({"pool": )" + std::string(kLegacy) + R"(, "i": 2, "j": 2})";
  // D comes out just under 3.1 · 10^24, the sum of the scaled balances, as the pool is slightly
  // unbalanced. The two variants differ by one unit for the same swap. The largest input is (2^256
  // - 1) / 10^18 rounded down, the last amount whose product with its rate fits 256 bits. In the
  // balanced pool the marginal price is 1 less the fee, 0.9996, given here in lowest terms as
  // 2499/2500. An unknown key inside the pool is reported with its path, pool.admin.
  const Case cases[] = {
      {"StableSwap.GetD",
       R"({"balances": ["1000000000000000000000000", "1200000000000", "900000000000"],
           "rates": ["1000000000000000000", "1000000000000000000000000000000",
                     "1000000000000000000000000000000"],
           "amp": "20000", "variant": "precise"})",
       R"("3099888769460454695322188")"},
      {"StableSwap.GetDy", getDyPrecise, R"("1000470892")"},
      {"StableSwap.GetDy", getDyLegacy, R"("1000470893")"},
      {"StableSwap.GetDx", getDx, R"("999999999431695844348")"},
      {"StableSwap.GetMaxAmountIn", maxIn,
       R"("115792089237316195423570985008687907853269984665640564039457")"},
      {"StableSwap.GetMarginalPrice",
       R"({"pool": {"balances": ["1000", "1000"], "rates": ["1000000000000000000",
           "1000000000000000000"], "amp": "100", "fee": "4000000", "variant": "legacy"},
           "i": 1, "j": 0})",
       R"({"numerator":"2499","denominator":"2500"})"},
      {"StableSwap.GetMarginalPrice", sameCoin,
       "coin indices i and j must differ and be below 3 (i 2, j 2)", CallStatus::kLibraryError},
      {"StableSwap.GetD", R"({"balances": ["1"], "rates": ["1"], "amp": "1", "variant": "legacy"})",
       "a pool has 2 to 4 coins, got 1", CallStatus::kLibraryError},
      {"StableSwap.GetD",
       R"({"balances": ["1", "1"], "rates": ["1", "1"], "amp": "1", "variant": "newest"})",
       R"(argument variant: expected "precise" or "legacy")", CallStatus::kArgumentError},
      {"StableSwap.GetDy",
       R"({"pool": {"balances": ["1", "1"], "rates": ["1", "1"], "amp": "1", "fee": "0",
           "variant": "legacy", "admin": "0"}, "i": 0, "j": 1, "dx": "1"})",
       "unknown argument pool.admin", CallStatus::kArgumentError},
      {"StableSwap.GetDy",
       R"({"pool": {"balances": ["1", "1"], "rates": ["1", "1"], "amp": "1", "fee": "0",
           "variant": "legacy"}, "i": -1, "j": 1, "dx": "1"})",
       "argument i: expected a number from 0 to 4294967295", CallStatus::kArgumentError},
  };
  for (const Case& c : cases) Expect(c);
}

}  // namespace
}  // namespace arbmath::cli
