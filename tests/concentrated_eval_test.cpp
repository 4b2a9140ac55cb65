// The concentrated-liquidity ops of `arbmath eval`, called in process: JSON arguments in,
// exact JSON results or errors out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/arbmath/eval_ops.hpp"

namespace arbmath::cli {
namespace {

// One row of a table. The pointers are borrowed, so text built with WithPool must stay alive until
// RunCases returns. A row that expects success leaves status at its default and gives its result
// as JSON; a failing row gives the exact error text.
struct Case {
  const char* op;
  const char* args;
  const char* want;  // the result's JSON, or the error text when `status` is not kOk
  CallStatus status = CallStatus::kOk;
};

// The pool stands at price 1, where the square-root price is 2^96 and the tick is 0. Its one
// position ends at 887220 on both sides because that is the last multiple of 60 within 887272
// (14787 × 60), and its 2e18 is also the in-range liquidity.
const char* const kFullRangePool =
    R"({"sqrtPriceX96": "79228162514264337593543950336", "tick": 0,
        "liquidity": "2000000000000000000", "fee": 3000, "tickSpacing": 60,
        "ticks": [{"tick": -887220, "liquidityNet": "2000000000000000000"},
                  {"tick": 887220, "liquidityNet": "-2000000000000000000"}]})";

// `rest` is a list of JSON members without the outer braces. It must not be empty, since the comma
// before it would then leave invalid JSON.
std::string WithPool(const char* rest) {
  return std::string(R"({"pool": )") + kFullRangePool + ", " + rest + "}";
}

void RunCases(const std::vector<Case>& cases) {
  EvalContext context;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args);
    const CallResult result = Call(c.op, Json::parse(c.args), context);
    // A wrong status ends the table, since the result and error below only mean something when the
    // status is right.
    ASSERT_EQ(result.status, c.status) << result.error;
    if (c.status == CallStatus::kOk) {
      // `want` is parsed too, so its layout is free, but types count: wide integers are JSON
      // strings while a tick is a bare number.
      EXPECT_EQ(result.result, Json::parse(c.want)) << result.result.dump();
    } else {
      EXPECT_EQ(result.error, c.want);
    }
  }
}

TEST(ConcentratedEval, TickAndPriceMath) {
  // GetTickAtSqrtRatio gives the tick at or below the price: 2^96 gives 0 and one unit less gives
  // -1. The delta rows show rounding: 1e18 / 11 is 90909090909090909.09 and goes up to ...910,
  // while amount1 goes down to one below 1e17 because its upper price was itself cut to a whole
  // number.
  RunCases({
      {"TickMath.GetSqrtRatioAtTick", R"({"tick": -887272})", R"("4295128739")"},
      {"TickMath.GetSqrtRatioAtTick", R"({"tick": 887272})",
       R"("1461446703485210103287273052203988822378723970342")"},
      {"TickMath.GetTickAtSqrtRatio", R"({"sqrtPriceX96": "79228162514264337593543950336"})", "0"},
      {"TickMath.GetTickAtSqrtRatio", R"({"sqrtPriceX96": "79228162514264337593543950335"})", "-1"},
      {"SqrtPriceMath.GetNextSqrtPriceFromInput",
       R"({"sqrtPriceX96": "79228162514264337593543950336", "liquidity": "1000000000000000000",
           "amountIn": "100000000000000000", "zeroForOne": true})",
       R"("72025602285694852357767227579")"},
      {"SqrtPriceMath.GetNextSqrtPriceFromOutput",
       R"({"sqrtPriceX96": "79228162514264337593543950336", "liquidity": "1000000000000000000",
           "amountOut": "100000000000000000", "zeroForOne": false})",
       R"("88031291682515930659493278152")"},
      {"SqrtPriceMath.GetAmount0Delta",
       R"({"sqrtRatioAX96": "87150978765690771352898345369",
           "sqrtRatioBX96": "79228162514264337593543950336",
           "liquidity": "1000000000000000000", "roundUp": true})",
       R"("90909090909090910")"},
      {"SqrtPriceMath.GetAmount1Delta",
       R"({"sqrtRatioAX96": "79228162514264337593543950336",
           "sqrtRatioBX96": "87150978765690771352898345369",
           "liquidity": "1000000000000000000", "roundUp": false})",
       R"("99999999999999999")"},
      {"SwapMath.ComputeSwapStep",
       R"({"sqrtPriceCurrentX96": "79228162514264337593543950336",
           "sqrtPriceTargetX96": "80020444139406980969479389839",
           "liquidity": "2000000000000000000", "amountRemaining": "-10000000000000000",
           "feePips": 600})",
       R"({"sqrtPriceNextX96": "79626293984185263913109497826",
           "amountIn": "10050251256281408", "amountOut": "10000000000000000",
           "feeAmount": "6033771016379"})"},
  });
}

TEST(ConcentratedEval, PoolOps) {
  // The 0.3% fee leaves 0.997e18 to trade against 2e18, so the square-root price falls by a factor
  // of 1.4985, to tick -8090. A positive amount is paid to the pool and a negative one paid out.
  const std::string swap = WithPool(
      R"("zeroForOne": true, "amountSpecified": "1000000000000000000", "sqrtPriceLimitX96": null)");
  const std::string exactOutput = WithPool(
      R"("zeroForOne": false, "amountSpecified": "-1000", "sqrtPriceLimitX96": "79228162514264337593543950337")");
  const std::string marginal = std::string(R"({"pool": )") + kFullRangePool + "}";
  // About 2.5566e16 of token0 moves the price to this limit; amountIn adds the fee, 2.5566e16 /
  // 0.997 = 2.5643e16.
  const std::string maxInput =
      WithPool(R"("zeroForOne": true, "sqrtPriceLimitX96": "78228162514264337593543950336")");
  RunCases({
      {"ConcentratedPool.Swap", swap.c_str(),
       R"({"amount0": "1000000000000000000", "amount1": "-665331998665331998",
           "sqrtPriceX96": "52871646656165724119815782674", "tick": -8090,
           "liquidity": "2000000000000000000", "ticksCrossed": 0})"},
      // A limit one unit above the price stops the swap at once: no token0 comes out, and
      // the one unit of token1 that moves the price pays a fee of one more.
      {"ConcentratedPool.Swap", exactOutput.c_str(),
       R"({"amount0": "0", "amount1": "2", "sqrtPriceX96": "79228162514264337593543950337",
           "tick": 0, "liquidity": "2000000000000000000", "ticksCrossed": 0})"},
      {"ConcentratedPool.MarginalPrice", marginal.c_str(),
       R"({"numerator": "1", "denominator": "1"})"},
      {"ConcentratedPool.MaxInput", maxInput.c_str(),
       R"({"amountIn": "25643169795745933", "amountOut": "25243548967072377"})"},
  });
}

// kArgumentError marks arguments refused while they are decoded, with the path of the key in the
// message; kLibraryError marks values that decode well but that the pool maths rejects.
TEST(ConcentratedEval, Errors) {
  const std::string badLimit =
      WithPool(R"("zeroForOne": true, "amountSpecified": "1", "sqrtPriceLimitX96": "4295128739")");
  // Zero has no sign to tell exact input from exact output.
  const std::string zero =
      WithPool(R"("zeroForOne": true, "amountSpecified": "0", "sqrtPriceLimitX96": null)");
  const std::string badState =
      R"({"pool": {"sqrtPriceX96": "79228162514264337593543950336", "tick": 5,
          "liquidity": "0", "fee": 3000, "tickSpacing": 60, "ticks": []},
          "zeroForOne": true, "amountSpecified": "1", "sqrtPriceLimitX96": null})";
  const std::string unknownKey =
      R"({"pool": {"sqrtPriceX96": "79228162514264337593543950336", "tick": 0,
          "liquidity": "0", "fee": 3000, "tickSpacing": 60, "ticks": [], "extra": 1}})";
  // 2^32 would become the valid tick 0 if it were cut to 32 bits, so it has to be refused. The
  // amountRemaining value is -2^255 - 1, one below the smallest int256.
  RunCases({
      {"TickMath.GetSqrtRatioAtTick", R"({"tick": 887273})", "tick out of range: 887273",
       CallStatus::kLibraryError},
      {"TickMath.GetSqrtRatioAtTick", R"({"tick": "1"})", "argument tick: expected a JSON integer",
       CallStatus::kArgumentError},
      {"TickMath.GetSqrtRatioAtTick", R"({"tick": 4294967296})",
       "argument tick: expected a JSON integer from -2147483648 to 2147483647",
       CallStatus::kArgumentError},
      {"TickMath.GetTickAtSqrtRatio", R"({"sqrtPriceX96": "1"})", "sqrt price out of range: 1",
       CallStatus::kLibraryError},
      {"SwapMath.ComputeSwapStep",
       R"({"sqrtPriceCurrentX96": "1", "sqrtPriceTargetX96": "2", "liquidity": "1",
           "amountRemaining": "-57896044618658097711785492504343953926634992332820282019728792003956564819969",
           "feePips": 0})",
       "argument amountRemaining: integer out of int256 range: "
       "-57896044618658097711785492504343953926634992332820282019728792003956564819969",
       CallStatus::kArgumentError},
      {"ConcentratedPool.Swap", badLimit.c_str(),
       "invalid sqrt price limit for zeroForOne: 4295128739", CallStatus::kLibraryError},
      {"ConcentratedPool.Swap", zero.c_str(), "amount specified must not be zero",
       CallStatus::kLibraryError},
      {"ConcentratedPool.Swap", badState.c_str(),
       "tick 5 does not match sqrt price 79228162514264337593543950336", CallStatus::kLibraryError},
      {"ConcentratedPool.MarginalPrice", unknownKey.c_str(), "unknown argument pool.extra",
       CallStatus::kArgumentError},
  });
}

}  // namespace
}  // namespace arbmath::cli
