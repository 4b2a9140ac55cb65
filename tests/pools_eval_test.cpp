// The eval ops of the exact pool models, called in process: arguments in, exact JSON out.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/platform/bigint.hpp"
#include "tools/arbmath/eval_ops.hpp"
#include "tools/arbmath/json_codec.hpp"

namespace arbmath::cli {
namespace {

// One op call and its whole expected outcome. Success and failure rows share the want field, and
// status decides which text Expect compares with it.
struct Case {
  std::string op;
  std::string args;  // JSON object
  // Compared as text, so key order, spacing and quotes count: an amount is written with its JSON
  // quotes, as in "95", while an error is written bare.
  std::string want;  // the result as one JSON line, or the exact error
  // Success is the default, so only rows that expect a refusal name a status, and they must say
  // whether the arguments or the library refused.
  CallStatus status = CallStatus::kOk;
};

// Runs one row through the same Call entry point that Ok uses. The checks do not stop the test, so
// a row that fails unexpectedly still gets to the text comparison, which then prints the error it
// returned.
void Expect(const Case& c) {
  SCOPED_TRACE(c.op + " " + c.args);
  // A new context for each call, so no row can depend on what an earlier one left there.
  EvalContext context;
  const CallResult got = Call(c.op, Json::parse(c.args), context);
  EXPECT_EQ(got.status, c.status);
  // An error has no result to dump, so the status received, not the one expected, picks the text
  // to compare.
  EXPECT_EQ(got.status == CallStatus::kOk ? DumpLine(got.result) : got.error, c.want);
}

// Amounts travel as decimal strings and feeBps as a JSON number, and the last row shows that a
// quoted fee is refused.
TEST(PoolsEvalTest, ConstantProductOps) {
  // The first two rows are a round trip: floor(9970·10^19 / 59970) is 1662497915624478906, and
  // asking for that output gives back 10^18. The marginal price is 9970·10 over 10000·5, left
  // unreduced as 99700/50000. The largest input is the room below 2^112:
  // 5192296858534827628530496329220095 less the reserve leaves 95.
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

// Covers both variants on one pool, then the refusals, which come from the pool's own rules (coin
// count, equal indices) or from the argument decoder (unknown variant, unknown key, negative
// index).
TEST(PoolsEvalTest, StableSwapOps) {
  // One 18-decimal coin against two 6-decimal coins, A = 200, fee 0.04%.
  constexpr std::string_view kPrecise =
      R"({"balances": ["1000000000000000000000000", "1200000000000", "900000000000"],
          "rates": ["1000000000000000000", "1000000000000000000000000000000",
                    "1000000000000000000000000000000"],
          "amp": "20000", "fee": "4000000", "variant": "precise"})";
  // The same pool for the other variant. Its amp is 200 where the precise one has 20000, because
  // the precise form carries A times 100; giving both the same number would describe two different
  // curves.
  constexpr std::string_view kLegacy =
      R"({"balances": ["1000000000000000000000000", "1200000000000", "900000000000"],
          "rates": ["1000000000000000000", "1000000000000000000000000000000",
                    "1000000000000000000000000000000"],
          "amp": "200", "fee": "4000000", "variant": "legacy"})";
  // Both variants sell 10^21 units of coin 0 for coin 1. Their answers, 1000470892 and 1000470893,
  // differ by one unit, so a mix-up of the variants shows.
  const std::string getDyPrecise = R"({"pool": )" + std::string(kPrecise) +
                                   R"(, "i": 0, "j": 1, "dx": "1000000000000000000000"})";
  const std::string getDyLegacy = R"({"pool": )" + std::string(kLegacy) +
                                  R"(, "i": 0, "j": 1, "dx": "1000000000000000000000"})";
  // Asks for exactly what the precise pool pays for 10^21. The answer is 568304155652 below 10^21:
  // one unit of the 6-decimal coin is worth about 10^12 units of the 18-decimal one, so many
  // inputs round down to the same output.
  const std::string getDx =
      R"({"pool": )" + std::string(kPrecise) + R"(, "i": 0, "j": 1, "dy": "1000470892"})";
  // The expected bound equals floor((2^256 - 1) / 10^18), where 10^18 is the rate of coin 0.
  const std::string maxIn = R"({"pool": )" + std::string(kPrecise) + R"(, "i": 0, "j": 1})";
  // Index 2 is valid in this three-coin pool, so the refusal can come only from i and j being
  // equal.
  const std::string sameCoin = R"({"pool": )" + std::string(kLegacy) + R"(, "i": 2, "j": 2})";
  // In the marginal price row the two balances and rates are equal, so the price before the fee is
  // 1 and the fee alone remains: 1 - 4000000/10^10 = 2499/2500.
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

// The pools of the example market, one of each family.
constexpr std::string_view kPair =
    R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "constant_product",
        "token0": "0x1111111111111111111111111111111111111111",
        "token1": "0x2222222222222222222222222222222222222222",
        "reserve0": "1000000000000000000000", "reserve1": "2000000000000", "feeBps": 30})";
// The state is consistent in itself: tick -200163 lies between -200200 and -200100, so the active
// liquidity is the sum of the nets at or below it, 4·10^16 + 2·10^16 = 6·10^16, and all four nets
// add up to 0. Keep both when changing a tick.
constexpr std::string_view kConcentrated =
    R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2", "family": "concentrated",
        "token0": "0x1111111111111111111111111111111111111111",
        "token1": "0x2222222222222222222222222222222222222222", "fee": 500, "tickSpacing": 10,
        "sqrtPriceX96": "3569666164060017804872670", "tick": -200163,
        "liquidity": "60000000000000000",
        "ticks": [{"tick": -201000, "liquidityNet": "40000000000000000"},
                  {"tick": -200200, "liquidityNet": "20000000000000000"},
                  {"tick": -200100, "liquidityNet": "-20000000000000000"},
                  {"tick": -199000, "liquidityNet": "-40000000000000000"}]})";
// The rates bring both coins to 18 decimals: 10^12·10^30/10^18 = 10^24 for the first and
// 1.01·10^24 for the second, so the pool is close to balance.
constexpr std::string_view kStable =
    R"({"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3", "family": "stable_swap",
        "tokens": ["0x2222222222222222222222222222222222222222",
                   "0x3333333333333333333333333333333333333333"],
        "balances": ["1000000000000", "1010000000000000000000000"],
        "rates": ["1000000000000000000000000000000", "1000000000000000000"],
        "amp": "20000", "fee": "4000000", "variant": "precise"})";
constexpr std::string_view kWeth = "0x1111111111111111111111111111111111111111";
// The token all three pools share, but in different places: token1 of the pair and the
// concentrated pool, coin 0 of the stable pool. Selling it therefore tests both orientations.
constexpr std::string_view kUsdc = "0x2222222222222222222222222222222222222222";
constexpr std::string_view kDai = "0x3333333333333333333333333333333333333333";

// For calls that must succeed and whose result feeds a later check. A failure is recorded with the
// op, its arguments and the error, but the test goes on with whatever result came back, since a
// fatal assertion cannot be used in a function that returns a value.
Json Ok(std::string_view op, const Json& args) {
  EvalContext context;
  const CallResult got = Call(op, args, context);
  EXPECT_EQ(got.status, CallStatus::kOk) << op << " " << args.dump() << ": " << got.error;
  return got.result;
}

// The ops write amounts as JSON strings; a JSON number here would make get throw and end the test.
platform::BigInt Int(const Json& decimal) {
  return platform::BigInt(decimal.get<std::string>());
}

// For amounts held as constants of this test rather than taken from an op's answer.
platform::BigInt Int(std::string_view decimal) {
  return platform::BigInt(std::string(decimal));
}

// Gives base 10 digits, so that a computed amount can be put back into arguments or compared with
// an op's answer as a string.
std::string Text(const platform::BigInt& x) {
  return x.get_str();
}

// The arguments shared by the Pool ops. They suffice for MarginalRate and MaxAmountIn; a quote
// needs amountIn or amountOut added by the caller.
Json PoolArgs(std::string_view pool, std::string_view in, std::string_view out) {
  return Json{{"pool", Json::parse(pool)}, {"tokenIn", in}, {"tokenOut", out}};
}

// Figures of the pair worked by hand from its formula floor(in·9970·rOut / (rIn·10000 + in·9970)).
TEST(PoolsEvalTest, AnyPoolOpsOnAPair) {
  const std::string pool = std::string(kPair);
  const std::string tokens =
      R"("tokenIn": "0x1111111111111111111111111111111111111111",
         "tokenOut": "0x2222222222222222222222222222222222222222")";
  // The state after selling 10^18: reserve0 grows by the whole input, fee included, and reserve1
  // falls to 2·10^12 - 1992013962 = 1998007986038.
  const std::string after =
      R"({"address":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","family":"constant_product",)"
      R"("token0":"0x1111111111111111111111111111111111111111",)"
      R"("token1":"0x2222222222222222222222222222222222222222",)"
      R"("reserve0":"1001000000000000000000","reserve1":"1998007986038","feeBps":30})";
  // Dividing the formula through by 10^18 gives floor(9970·2·10^12 / (10^7 + 9970)) = 1992013962.
  const std::string exactInput =
      R"({"pool": )" + pool + ", " + tokens + R"(, "amountIn": "1000000000000000000"})";
  // Asks for the output of the exact input case, so both cases end with the same reserve1 and
  // differ only in amountIn and reserve0.
  const std::string exactOutput =
      R"({"pool": )" + pool + ", " + tokens + R"(, "amountOut": "1992013962"})";
  const std::string both = R"({"pool": )" + pool + ", " + tokens + "}";
  // The rate 9970·2·10^12 / (10^4·10^21) comes back in lowest terms, 997/(5·10^11). The largest
  // input fills reserve0 up to 2^112 - 1, that is 2^112 - 1 - 10^21, and even that leaves one unit
  // of reserve1 unpaid.
  const Case cases[] = {
      {"Pool.QuoteExactInput", exactInput, R"({"amountOut":"1992013962","pool":)" + after + "}"},
      // The least input that pays it: less than 10^18, whose output it is too.
      {"Pool.QuoteExactOutput", exactOutput,
       R"({"amountIn":"999999999959896868","pool":{"address":)"
       R"("0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1","family":"constant_product",)"
       R"("token0":"0x1111111111111111111111111111111111111111",)"
       R"("token1":"0x2222222222222222222222222222222222222222",)"
       R"("reserve0":"1000999999999959896868","reserve1":"1998007986038","feeBps":30}})"},
      {"Pool.MarginalRate", both, R"({"numerator":"997","denominator":"500000000000"})"},
      {"Pool.MaxAmountIn", both,
       R"({"amountIn":"5192296858533827628530496329220095","amountOut":"1999999999999"})"},
  };
  for (const Case& c : cases) Expect(c);
}

// Every family's answers are its own ops' answers: outputs, states after, rates, largest inputs.
TEST(PoolsEvalTest, AnyPoolOpsAgreeWithEachFamilysOps) {
  // One swap to compare: a pool as JSON text, the token sold, the token bought and the exact input
  // in units of the token sold.
  struct Direction {
    std::string_view pool;
    std::string_view in;
    std::string_view out;
    std::string_view amount;
  };
  // The concentrated and stable pools are swapped both ways. The pair is sold only from token1, as
  // the test above works its other direction by hand.
  const Direction directions[] = {
      {kConcentrated, kWeth, kUsdc, "1000000000000000000"},
      {kConcentrated, kUsdc, kWeth, "2000000000"},
      {kStable, kUsdc, kDai, "1000000000"},
      {kStable, kDai, kUsdc, "1000000000000000000000"},
      {kPair, kUsdc, kWeth, "2000000000"},
  };
  for (const Direction& d : directions) {
    // The first 60 characters reach past the pool's address, which tells the pools apart in a
    // failure message.
    SCOPED_TRACE(std::string(d.pool.substr(0, 60)) + " " + std::string(d.in));
    const Json pool = Json::parse(d.pool);
    // Kept mutable because the check of the least input at the end of the loop reuses it with
    // other amounts.
    Json args = PoolArgs(d.pool, d.in, d.out);
    args["amountIn"] = d.amount;
    const Json quote = Ok("Pool.QuoteExactInput", args);
    const Json rate = Ok("Pool.MarginalRate", PoolArgs(d.pool, d.in, d.out));
    const Json most = Ok("Pool.MaxAmountIn", PoolArgs(d.pool, d.in, d.out));
    // Whether the token sold is the pool's first one. The family ops know no token addresses, so
    // this flag becomes zeroForOne, the coin indices or the order of the reserves.
    const bool first = pool.contains("token0") ? pool["token0"] == d.in : pool["tokens"][0] == d.in;
    const std::string family = pool["family"];
    if (family == "concentrated") {
      // The family op takes the bare state. Fields that only the Pool ops know must go, because
      // the decoder refuses unknown keys, as the pool.admin case above shows.
      Json state = pool;
      for (const char* key : {"address", "family", "token0", "token1"}) state.erase(key);
      // A positive amountSpecified is an exact input, matching the quote. The quote has no price
      // limit argument, so the limit is passed as null.
      const Json swap = Ok("ConcentratedPool.Swap", {{"pool", state},
                                                     {"zeroForOne", first},
                                                     {"amountSpecified", d.amount},
                                                     {"sqrtPriceLimitX96", nullptr}});
      // The swap reports signed amounts and the output is the negative one, so the first
      // character, its minus sign, is dropped before comparing with the unsigned quote.
      EXPECT_EQ(quote["amountOut"], std::string(swap[first ? "amount1" : "amount0"]).substr(1));
      for (const char* key : {"sqrtPriceX96", "tick", "liquidity"}) {
        EXPECT_EQ(quote["pool"][key], swap[key]) << key;
      }
      // A swap moves the price and perhaps the active liquidity, but the positions behind the
      // ticks stay as they were.
      EXPECT_EQ(quote["pool"]["ticks"], pool["ticks"]);
      const Json max = Ok("ConcentratedPool.MaxInput",
                          {{"pool", state}, {"zeroForOne", first}, {"sqrtPriceLimitX96", nullptr}});
      // Both ops return an input and an output under the same names, so the whole objects are
      // compared.
      EXPECT_EQ(most, max);
      // The price token1 per token0 with the fee (500 pips) taken off, in lowest terms.
      const Json price = Ok("ConcentratedPool.MarginalPrice", {{"pool", state}});
      mpq_class want(Int(price["numerator"]), Int(price["denominator"]));
      // The price is token1 per token0, so selling token1 needs the inverse. The fee factor is
      // applied after inverting, since it lowers the rate in either direction.
      if (!first) want = 1 / want;
      want *= mpq_class(999500, 1000000);
      // The class does not reduce a fraction built from two integers, and 999500/1000000 is not in
      // lowest terms either; without this step the digits could differ for equal rates.
      want.canonicalize();
      EXPECT_EQ(rate["numerator"], want.get_num().get_str());
      EXPECT_EQ(rate["denominator"], want.get_den().get_str());
    } else if (family == "stable_swap") {
      Json state = pool;
      for (const char* key : {"address", "family", "tokens"}) state.erase(key);
      // The indices follow the order of the removed tokens array, which is also the order of
      // balances and rates.
      const Json i = first ? 0 : 1;
      const Json j = first ? 1 : 0;
      const Json dy =
          Ok("StableSwap.GetDy", {{"pool", state}, {"i", i}, {"j", j}, {"dx", d.amount}});
      EXPECT_EQ(quote["amountOut"], dy);
      Json balances = pool["balances"];
      // Rebuilds the expected state: the whole input is added and only the output actually paid is
      // taken off, so the fee stays in the balances.
      balances[first ? 0 : 1] = Text(Int(balances[first ? 0 : 1]) + Int(d.amount));
      balances[first ? 1 : 0] = Text(Int(balances[first ? 1 : 0]) - Int(dy));
      EXPECT_EQ(quote["pool"]["balances"], balances);
      EXPECT_EQ(rate, Ok("StableSwap.GetMarginalPrice", {{"pool", state}, {"i", i}, {"j", j}}));
      // The family op returns a bare number, so only the input side can be compared here.
      EXPECT_EQ(most["amountIn"],
                Ok("StableSwap.GetMaxAmountIn", {{"pool", state}, {"i", i}, {"j", j}}));
    } else {
      // Turned into input first and output second, because the family op speaks of reserveIn and
      // reserveOut rather than token order.
      const Json reserves = {pool[first ? "reserve0" : "reserve1"],
                             pool[first ? "reserve1" : "reserve0"]};
      // The arguments common to both ops below; amountIn goes into a copy so that GetMaxAmountIn
      // does not receive it. The fee is repeated by hand and must match the one in kPair.
      const Json terms = {{"reserveIn", reserves[0]}, {"reserveOut", reserves[1]}, {"feeBps", 30}};
      Json amountArgs = terms;
      amountArgs["amountIn"] = d.amount;
      EXPECT_EQ(quote["amountOut"], Ok("ConstantProduct.GetAmountOut", amountArgs));
      EXPECT_EQ(most["amountIn"], Ok("ConstantProduct.GetMaxAmountIn", terms));
    }
    // The least input for the output pays it, one unit less does not.
    Json exactOutput = PoolArgs(d.pool, d.in, d.out);
    exactOutput["amountOut"] = quote["amountOut"];
    const Json least = Ok("Pool.QuoteExactOutput", exactOutput);
    // The original amount already pays this output, so the least one cannot be larger; rounding
    // may make it smaller.
    EXPECT_LE(Int(least["amountIn"]), Int(d.amount));
    for (const int less : {0, 1}) {
      // One unit less must still be above 0, because the quote refuses a zero input and Ok would
      // then report a failure.
      args["amountIn"] = Text(Int(least["amountIn"]) - less);
      const Json paid = Ok("Pool.QuoteExactInput", args);
      const bool covers = Int(paid["amountOut"]) >= Int(quote["amountOut"]);
      EXPECT_EQ(covers, less == 0);
    }
  }
}

TEST(PoolsEvalTest, AnyPoolOpsRefuseWhatThePoolCannotDo) {
  // Left without its closing brace on purpose: each row appends its tokens and amount and then
  // closes the object.
  const std::string pair = R"({"pool": )" + std::string(kPair);
  // The status tells two kinds of refusal apart. A well-formed question that the pool cannot
  // answer is a library error; arguments that do not decode are argument errors, and these include
  // a pool whose own values are refused, such as a zero reserve.
  const Case cases[] = {
      {"Pool.QuoteExactInput", pair + R"(, "tokenIn": "0x3333333333333333333333333333333333333333",
                 "tokenOut": "0x2222222222222222222222222222222222222222", "amountIn": "1"})",
       "token 0x3333333333333333333333333333333333333333 is not in pool "
       "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1",
       CallStatus::kLibraryError},
      {"Pool.MarginalRate", pair + R"(, "tokenIn": "0x1111111111111111111111111111111111111111",
                 "tokenOut": "0x1111111111111111111111111111111111111111"})",
       "token 0x1111111111111111111111111111111111111111 cannot be swapped for itself",
       CallStatus::kLibraryError},
      {"Pool.QuoteExactInput", pair + R"(, "tokenIn": "0x1111111111111111111111111111111111111111",
                 "tokenOut": "0x2222222222222222222222222222222222222222", "amountIn": "0"})",
       "amount in must be above 0", CallStatus::kLibraryError},
      {"Pool.QuoteExactOutput", pair + R"(, "tokenIn": "0x1111111111111111111111111111111111111111",
                 "tokenOut": "0x2222222222222222222222222222222222222222",
                 "amountOut": "2000000000000"})",
       "amount out 2000000000000 must be below reserve out 2000000000000",
       CallStatus::kLibraryError},
      {"Pool.MaxAmountIn",
       pair + R"(, "tokenIn": "0x11", "tokenOut": "0x2222222222222222222222222222222222222222"})",
       R"(argument tokenIn: expected 0x and 40 hexadecimal digits, got "0x11")",
       CallStatus::kArgumentError},
      {"Pool.MaxAmountIn",
       R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "family": "weighted"},
           "tokenIn": "0x1111111111111111111111111111111111111111",
           "tokenOut": "0x2222222222222222222222222222222222222222"})",
       R"(argument pool: field "family": unknown family "weighted")", CallStatus::kArgumentError},
      {"Pool.QuoteExactOutput",
       R"({"pool": {"address": "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1",
                    "family": "constant_product",
                    "token0": "0x1111111111111111111111111111111111111111",
                    "token1": "0x2222222222222222222222222222222222222222",
                    "reserve0": "0", "reserve1": "1", "feeBps": 30},
           "tokenIn": "0x1111111111111111111111111111111111111111",
           "tokenOut": "0x2222222222222222222222222222222222222222", "amountOut": "1"})",
       "argument pool: pool 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1: reserves must be above 0 "
       "(reserve0 0, reserve1 1)",
       CallStatus::kArgumentError},
  };
  for (const Case& c : cases) Expect(c);
}

}  // namespace
}  // namespace arbmath::cli
