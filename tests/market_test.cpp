/*
 * Checks how Market is read from JSON lines, looked up and updated. Small helpers assemble
 * snapshot text, Market::FromJsonLines turns it into a market or an error, and the tests compare
 * pools, indices and error messages, nearly always in full. Updates go through WithPool, which
 * returns a new market, so the tests look at both the result and the market it came from. Results
 * hold either a value or an error, and each test asserts which one before it reads further.
 */
#include "pkg/arbitrage/market.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace arbmath::arbitrage {
namespace {

// Addresses are written in lower case because Hex() and the error messages give them that way,
// even when the input had upper-case digits.
const std::string kA = "0x00000000000000000000000000000000000000aa";
const std::string kB = "0x00000000000000000000000000000000000000bb";
const std::string kC = "0x00000000000000000000000000000000000000cc";
const std::string kP = "0x00000000000000000000000000000000000000f1";
const std::string kQ = "0x00000000000000000000000000000000000000f2";

// The symbol is pasted in without escaping, so a caller can pass a JSON escape: the C++ text
// "P\\nQ" reaches the parser as a backslash and an n, and becomes a real line break only there.
std::string TokenLine(const std::string& address, const std::string& symbol) {
  return R"({"token": {"address": ")" + address + R"(", "symbol": ")" + symbol +
         R"(", "decimals": 18}})";
}

// reserve0 is raw JSON, quotes included, so that a case can pass a bare number instead of decimal
// text. extra goes in after the last field and must bring its own leading comma.
std::string CpLine(const std::string& address, const std::string& t0, const std::string& t1,
                   const std::string& reserve0 = "\"1000\"", const std::string& extra = "") {
  return R"({"pool": {"address": ")" + address + R"(", "family": "constant_product", "token0": ")" +
         t0 + R"(", "token1": ")" + t1 + R"(", "reserve0": )" + reserve0 +
         R"(, "reserve1": "2000", "feeBps": 30)" + extra + "}}";
}

// Three tokens, then the given lines.
std::string File(const std::vector<std::string>& lines) {
  std::string text =
      TokenLine(kA, "AAA") + "\n" + TokenLine(kB, "BBB") + "\n" + TokenLine(kC, "CCC") + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(MarketTest, ReadsEveryFamily) {
  // The square-root price is 2^96, which is a price of 1 in this fixed-point form and belongs to
  // tick 0. The tick list agrees with the liquidity: crossing -60 adds 1000000, which is the
  // amount active at tick 0, and crossing 60 takes it away again.
  const std::string concentrated =
      R"({"pool": {"address": ")" + kQ + R"(", "family": "concentrated", "token0": ")" + kB +
      R"(", "token1": ")" + kC +
      R"(", "fee": 3000, "tickSpacing": 60, "sqrtPriceX96": "79228162514264337593543950336", "tick": 0, "liquidity": "1000000", "ticks": [{"tick": -60, "liquidityNet": "1000000"}, {"tick": 60, "liquidityNet": "-1000000"}]}})";
  const std::string stable =
      R"({"pool": {"address": "0x00000000000000000000000000000000000000F3", "family": "stable_swap", "tokens": [")" +
      kA + R"(", ")" + kB + R"(", ")" + kC +
      R"("], "balances": ["10", "20", "30"], "rates": ["1", "1", "1"], "amp": "2000", "fee": "4000000", "variant": "legacy"}})";
  // Upper-case hex digits name the same token; blank lines are skipped.
  const auto market =
      Market::FromJsonLines(File({CpLine(kP, "0x00000000000000000000000000000000000000AA", kB), "",
                                  concentrated, "   ", stable}));
  // The streamed error is evaluated only when the assertion fails, so error() is not called on a
  // market that was read.
  ASSERT_TRUE(market) << market.error().Message();
  ASSERT_EQ(market->Pools().size(), 3U);
  EXPECT_EQ(market->Pools()[0].Family(), PoolFamily::kConstantProduct);
  EXPECT_EQ(market->Pools()[0].tokens[0].Hex(), kA);
  // std::get throws when the state holds another family, so this line also checks which kind of
  // pool was built.
  const auto& cl = std::get<pools::ConcentratedPool>(market->Pools()[1].state);
  EXPECT_EQ(cl.Ticks().size(), 2U);
  const auto& ss = std::get<pools::StableSwapPool>(market->Pools()[2].state);
  EXPECT_EQ(ss.Coins(), 3U);
  EXPECT_EQ(ss.Variant(), pools::StableSwapVariant::kLegacy);
  // The snapshot wrote this address with an upper-case F; the lookup matches because both texts
  // parse to the same bytes.
  EXPECT_EQ(market->FindPool(types::ParseAddress("0x00000000000000000000000000000000000000f3")),
            std::optional<std::size_t>(2));
  // The same call takes a symbol or an address as text and gives the token's place in the order of
  // declaration.
  EXPECT_EQ(*market->FindToken(std::string_view("BBB")), 1U);
  EXPECT_EQ(*market->FindToken(std::string_view(kC)), 2U);
  EXPECT_EQ(market->FindToken(std::string_view("ZZZ")).error().Message(), "unknown token ZZZ");
}

struct BadCase {
  const char* name;
  std::vector<std::string> lines;  // after the three token lines
  std::string want;
};

TEST(MarketTest, BadSnapshotsNameTheLineAndTheField) {
  // The price is 2^96, which belongs to tick 0, so the stated tick 5 contradicts it. The fields
  // are well formed one by one; only the pool's own checks can refuse them.
  const std::string badConcentrated =
      R"({"pool": {"address": ")" + kQ + R"(", "family": "concentrated", "token0": ")" + kA +
      R"(", "token1": ")" + kB +
      R"(", "fee": 3000, "tickSpacing": 60, "sqrtPriceX96": "79228162514264337593543950336", "tick": 5, "liquidity": "1", "ticks": []}})";
  // Several lines stop right after the field at fault, yet the error names that field and not the
  // ones left out, so a new case needs to be valid only up to its fault. Some values sit at a
  // limit: 78 nines exceed 2^256, which is about 1.16e77, and 4294967296 is 2^32, which would turn
  // into 0 if it were narrowed to 32 bits. The repeated kind is made by replacing the opening
  // brace with one that already carries an empty "token".
  const BadCase cases[] = {
      {"unknown family",
       {R"({"pool": {"address": ")" + kP + R"(", "family": "weighted"}})"},
       R"(line 4: field "family": unknown family "weighted")"},
      {"missing field",
       {R"({"pool": {"address": ")" + kP + R"(", "family": "constant_product", "token0": ")" + kA +
        R"("}})"},
       "line 4: field \"token1\": missing"},
      {"extra field",
       {CpLine(kP, kA, kB, "\"1000\"", R"(, "owner": "me")")},
       "line 4: field \"owner\": unexpected"},
      {"negative reserve",
       {CpLine(kP, kA, kB, "\"-5\"")},
       R"(line 4: field "reserve0": invalid unsigned decimal "-5")"},
      {"reserve as a number",
       {CpLine(kP, kA, kB, "1000")},
       "line 4: field \"reserve0\": expected decimal text"},
      {"reserve beyond 256 bits",
       {CpLine(kP, kA, kB, "\"" + std::string(78, '9') + "\"")},
       "line 4: field \"reserve0\": value " + std::string(78, '9') + " overflows 256 bits"},
      {"empty reserve",
       {CpLine(kP, kA, kB, "\"0\"")},
       "line 4: pool " + kP + ": reserves must be above 0 (reserve0 0, reserve1 2000)"},
      {"short address",
       {CpLine("0x1234", kA, kB)},
       R"(line 4: field "address": expected 0x and 40 hexadecimal digits, got "0x1234")"},
      {"undeclared token",
       {CpLine(kP, kA, "0x00000000000000000000000000000000000000dd")},
       "line 4: pool " + kP + ": token 0x00000000000000000000000000000000000000dd is not declared"},
      {"same two tokens",
       {CpLine(kP, kA, kA)},
       "line 4: pool " + kP + ": token " + kA + " appears twice"},
      {"duplicate pool", {CpLine(kP, kA, kB), CpLine(kP, kB, kC)}, "line 5: duplicate pool " + kP},
      {"duplicate token",
       {TokenLine("0x00000000000000000000000000000000000000BB", "B2")},
       "line 4: duplicate token " + kB},
      {"concentrated state fails its checks",
       {badConcentrated},
       "line 4: pool " + kQ + ": tick 5 does not match sqrt price 79228162514264337593543950336"},
      {"tick out of int32",
       {R"({"pool": {"address": ")" + kQ + R"(", "family": "concentrated", "token0": ")" + kA +
        R"(", "token1": ")" + kB + R"(", "fee": 3000, "tickSpacing": 4294967296}})"},
       "line 4: field \"tickSpacing\": expected an integer from -2147483648 to 2147483647"},
      {"tick entry lacks its liquidity",
       {R"({"pool": {"address": ")" + kQ + R"(", "family": "concentrated", "token0": ")" + kA +
        R"(", "token1": ")" + kB +
        R"(", "fee": 3000, "tickSpacing": 60, "sqrtPriceX96": "1", "tick": 0, "liquidity": "1", "ticks": [{"tick": 60}]}})"},
       R"(line 4: field "ticks": element 0: field "liquidityNet": missing)"},
      {"stable balances do not match the tokens",
       {R"({"pool": {"address": ")" + kP + R"(", "family": "stable_swap", "tokens": [")" + kA +
        R"(", ")" + kB + R"("], "balances": ["1"]}})"},
       "line 4: field \"balances\": 1 entries for 2 tokens"},
      {"not json", {"{\"pool\": "}, "line 4: invalid json: "},
      {"two kinds on one line",
       {R"({"pool": {}, "token": {}})"},
       R"(line 4: expected an object with one key, "token" or "pool")"},
      {"repeated key",
       {CpLine(kP, kA, kB, "\"1000\"", R"(, "reserve0": "5")")},
       R"(line 4: duplicate key "reserve0")"},
      {"repeated key in a tick",
       {R"({"pool": {"address": ")" + kQ +
        R"(", "family": "concentrated", "ticks": [{"tick": 60, "tick": 120}]}})"},
       R"(line 4: duplicate key "tick")"},
      {"repeated kind",
       {TokenLine(kP, "P").replace(0, 1, "{\"token\": {}, ")},
       R"(line 4: duplicate key "token")"},
      {"line break in a symbol",
       {TokenLine(kP, "P\\nQ")},
       "line 4: token " + kP + ": symbol has the control character U+000A"},
      {"C1 control in a symbol",
       {TokenLine(kP, "P\\u009bQ")},
       "line 4: token " + kP + ": symbol has the control character U+009B"},
      {"decimals out of range",
       {R"({"token": {"address": "0x00000000000000000000000000000000000000dd", "symbol": "D", "decimals": 256}})"},
       "line 4: field \"decimals\": expected an integer from 0 to 255"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto market = Market::FromJsonLines(File(c.lines));
    // error() needs a failed result, so a snapshot that is wrongly accepted ends the test here,
    // and the trace names the case.
    ASSERT_FALSE(market);
    // A parser's own reason follows "invalid json: "; everything else is exact.
    if (c.want.ends_with("invalid json: ")) {
      // The rest of this message is the JSON library's wording, which may differ between its
      // releases, so only the start is compared.
      EXPECT_TRUE(market.error().Message().starts_with(c.want)) << market.error().Message();
    } else {
      EXPECT_EQ(market.error().Message(), c.want);
    }
  }
}

TEST(MarketTest, WithPoolReplacesOrAddsAndKeepsTheOriginal) {
  // More pools than a leaf, so that a replacement shares the other leaves.
  std::vector<std::string> lines;
  lines.reserve(70);
  // With leaves of 16, 70 pools fill four leaves and put six in a fifth. Pool 65 is in that fifth
  // leaf and pool 3 in the first, so replacing one should leave the other's leaf alone.
  for (int i = 0; i < 70; ++i) {
    lines.push_back(CpLine(fmt::format("0x{:040x}", 0x1000 + i), kA, kB));
  }
  const auto market = Market::FromJsonLines(File(lines));
  ASSERT_TRUE(market) << market.error().Message();
  // The same address and tokens as pool 65 with another reserve0. A pool is replaced when its
  // address is already in the market, and added when it is not.
  const auto replacement =
      ParseMarketLine(CpLine(fmt::format("0x{:040x}", 0x1000 + 65), kA, kB, "\"7777\""));
  ASSERT_TRUE(replacement);
  const auto replaced = market->WithPool(std::get<MarketPool>(*replacement));
  ASSERT_TRUE(replaced) << replaced.error().Message();
  ASSERT_EQ(replaced->Pools().size(), 70U);
  const auto reserve0 = [](const Market& m, std::size_t i) {
    return platform::ToDecimalString(
        std::get<pools::ConstantProductPool>(m.Pools()[i].state).Reserve0());
  };
  EXPECT_EQ(reserve0(*replaced, 65), "7777");
  // The market the update started from must still show its old reserve, because other holders may
  // go on reading it.
  EXPECT_EQ(reserve0(*market, 65), "1000");
  EXPECT_EQ(&replaced->Pools()[3], &market->Pools()[3]);  // the first leaf is shared

  // kP is a new address, so the pool goes to the end: 70 pools held indices 0 to 69, and this one
  // gets 70.
  const auto added = replaced->WithPool(std::get<MarketPool>(*ParseMarketLine(CpLine(kP, kB, kC))));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Pools().size(), 71U);
  EXPECT_EQ(added->FindPool(types::ParseAddress(kP)), std::optional<std::size_t>(70));
  // The address index has to be as independent as the pool list: an entry added for the new market
  // must not show up in the one before it.
  EXPECT_FALSE(replaced->FindPool(types::ParseAddress(kP)));

  const std::string first = fmt::format("0x{:040x}", 0x1000);
  // Rules that hold between an update and the market it is applied to. The order of the tokens
  // counts, so the swapped pair is refused like a different one. The stable_swap line keeps both
  // tokens, which leaves the family as the only difference.
  const struct {
    std::string line;
    std::string want;
  } refused[] = {
      {CpLine(first, kA, kC), "pool " + first + ": its tokens cannot change"},
      {CpLine(first, kB, kA), "pool " + first + ": its tokens cannot change"},
      {CpLine(kQ, kA, "0x00000000000000000000000000000000000000dd"),
       "pool " + kQ + ": token 0x00000000000000000000000000000000000000dd is not declared"},
      {R"({"pool": {"address": ")" + first + R"(", "family": "stable_swap", "tokens": [")" + kA +
           R"(", ")" + kB +
           R"("], "balances": ["1", "1"], "rates": ["1", "1"], "amp": "1", "fee": "0", "variant": "precise"}})",
       "pool " + first + ": family constant_product cannot change to stable_swap"},
  };
  for (const auto& c : refused) {
    const auto pool = ParseMarketLine(c.line);
    // Each line parses by itself, because a single line knows nothing of the declared tokens or
    // the existing pools; the refusal has to come from WithPool.
    ASSERT_TRUE(pool) << pool.error().Message();
    const auto result = market->WithPool(std::get<MarketPool>(*pool));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.want);
  }
}

// A pool built in C++ (or Python) is held to the token count of its state, in a new market and
// in an update, as a pool read from a line is by its format.
TEST(MarketTest, PoolsListAsManyTokensAsTheirStateTrades) {
  // MarketPool holds its token list beside its state, so code that fills it in directly can make
  // the two disagree.
  const auto address = [](const std::string& text) { return types::ParseAddress(text); };
  const std::vector<Token> tokens = {
      {address(kA), "AAA", 18}, {address(kB), "BBB", 18}, {address(kC), "CCC", 18}};
  const auto pair = pools::ConstantProductPool::Make(U256(1000), U256(2000), 30);
  const std::vector<U256> three(3, U256(1000));
  const auto stable = pools::StableSwapPool::Make(three, std::vector<U256>(3, U256(1)), U256(100),
                                                  U256(0), pools::StableSwapVariant::kPrecise);
  // Both results are dereferenced while the table below is built, so they have to be checked
  // before it.
  ASSERT_TRUE(pair && stable);
  const struct {
    const char* name;
    MarketPool pool;
    std::string want;
  } cases[] = {
      {"pair of three",
       {address(kP), {address(kA), address(kB), address(kC)}, *pair},
       "pool " + kP + ": 3 tokens for a constant_product pool of 2"},
      {"pair of one",
       {address(kP), {address(kA)}, *pair},
       "pool " + kP + ": 1 tokens for a constant_product pool of 2"},
      {"three coins, two tokens",
       {address(kP), {address(kA), address(kB)}, *stable},
       "pool " + kP + ": 2 tokens for a stable_swap pool of 3"},
  };
  // A market with the tokens but no pools sends each case through the adding path of WithPool,
  // with every token declared, so that only the count can be at fault.
  const auto empty = Market::Make(tokens, {});
  ASSERT_TRUE(empty);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = Market::Make(tokens, {c.pool});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Message(), c.want);
    const auto updated = empty->WithPool(c.pool);
    ASSERT_FALSE(updated);
    // Make and WithPool must refuse the same pool with the same words, whichever way it enters a
    // market.
    EXPECT_EQ(updated.error().Message(), c.want);
  }
  // The counterpart that must pass: the same three-coin state with three tokens listed.
  const auto fits =
      Market::Make(tokens, {{address(kP), {address(kA), address(kB), address(kC)}, *stable}});
  EXPECT_TRUE(fits) << fits.error().Message();
}

// Pools are kept in leaves of 16 within branches of 1 024: adding and replacing pools where a
// leaf or a branch is full, or has just begun, keeps every other pool where it was.
TEST(MarketTest, WithPoolAcrossLeavesAndBranches) {
  // Each index has its own address, so address(size) is the first one the market does not hold
  // yet.
  const auto address = [](std::size_t i) { return fmt::format("0x{:040x}", 0x10000 + i); };
  // The added pool gets index size. From 15 it fills the first leaf, from 16 it begins the second,
  // from 1024 it begins a second branch, and from 1030 it joins a leaf of that branch that is
  // partly filled.
  for (const std::size_t size :
       {std::size_t{15}, std::size_t{16}, std::size_t{1024}, std::size_t{1030}}) {
    SCOPED_TRACE(size);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < size; ++i) lines.push_back(CpLine(address(i), kA, kB));
    const auto market = Market::FromJsonLines(File(lines));
    ASSERT_TRUE(market) << market.error().Message();
    const auto added =
        market->WithPool(std::get<MarketPool>(*ParseMarketLine(CpLine(address(size), kA, kB))));
    ASSERT_TRUE(added) << added.error().Message();
    // Replaces the last of the original pools, next to the one just added. At 16 and 1024 the two
    // lie on either side of a boundary; at 15 and 1030 they share a leaf.
    const auto replaced = added->WithPool(
        std::get<MarketPool>(*ParseMarketLine(CpLine(address(size - 1), kA, kB, "\"7\""))));
    ASSERT_TRUE(replaced) << replaced.error().Message();
    ASSERT_EQ(market->Pools().size(), size);
    ASSERT_EQ(replaced->Pools().size(), size + 1);
    // The range includes size itself, the added pool. Position and lookup are checked together,
    // since the list and the address index must agree after both updates.
    for (std::size_t i = 0; i <= size; ++i) {
      EXPECT_EQ(replaced->Pools()[i].address.Hex(), address(i));
      EXPECT_EQ(replaced->FindPool(types::ParseAddress(address(i))), std::optional(i));
    }
    EXPECT_FALSE(market->FindPool(types::ParseAddress(address(size))));
    EXPECT_EQ(std::get<pools::ConstantProductPool>(replaced->Pools()[size - 1].state).Reserve0(),
              platform::U256(7));
    EXPECT_EQ(std::get<pools::ConstantProductPool>(market->Pools()[size - 1].state).Reserve0(),
              platform::U256(1000));
    // For 15 and 16 pools the replaced one, at 14 or 15, is in the same leaf as pool 0, so that
    // leaf had to be copied. With more pools it is in a later leaf, and pool 0 must still be the
    // very same object.
    if (size > 16) {
      EXPECT_EQ(&replaced->Pools()[0], &market->Pools()[0]);
    }
  }
}

// Addresses that differ in one byte only, wherever it is, hash apart, and their high bits,
// which pick a shard of the pool index, spread.
TEST(MarketTest, AddressHashUsesEveryByte) {
  // The first and last of the 20 bytes, and the two on either side of an eight-byte boundary,
  // where a hash that reads whole words could drop or overlap input.
  for (const std::size_t byte : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{19}}) {
    SCOPED_TRACE(byte);
    std::set<std::size_t> hashes;
    std::set<std::size_t> tops;
    for (std::size_t value = 0; value < 256; ++value) {
      types::Address::ByteArray bytes{};
      bytes[byte] = static_cast<std::uint8_t>(value);
      const std::size_t hash = AddressHash{}(types::Address(bytes));
      hashes.insert(hash);
      // The top eight bits of a 64-bit hash, which gives at most 256 different values.
      tops.insert(hash >> 56);
    }
    EXPECT_EQ(hashes.size(), 256U);
    // 256 values thrown at random into 256 slots would hit about 162 of them, so the limit of 128
    // leaves room for chance but fails a hash whose high bits hardly change.
    EXPECT_GT(tops.size(), 128U);
  }
}

}  // namespace
}  // namespace arbmath::arbitrage

namespace arbmath::arbitrage {
namespace {

// A file read from a node starts with the block it was read at; files without it still read.
TEST(MarketTest, ChainLineComesFirstOrNotAtAll) {
  // Ends in an upper-case digit so that the comparison below shows the hash being stored in lower
  // case.
  const std::string hash = "0x" + std::string(63, 'a') + "B";
  const std::string chain =
      R"({"chain": {"chainId": 31337, "block": 12, "hash": ")" + hash + R"("}})";
  const auto market = Market::FromJsonLines("\n" + chain + "\n" + File({CpLine(kP, kA, kB)}));
  ASSERT_TRUE(market) << market.error().Message();
  ASSERT_TRUE(market->Chain());
  EXPECT_EQ(*market->Chain(), (ChainHeader{31337, 12, "0x" + std::string(63, 'a') + "b"}));
  EXPECT_FALSE(Market::FromJsonLines(File({}))->Chain());

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {File({chain}), "line 4: the chain line must be the first"},
      {R"({"chain": {"chainId": 1, "block": 2}})",
       R"(line 1: field "chain": field "hash": missing)"},
      {R"({"chain": {"chainId": 1, "block": -2, "hash": ")" + hash + R"("}})",
       R"(line 1: field "chain": field "block": expected an integer from 0 to 18446744073709551615)"},
      {R"({"chain": {"chainId": 1, "block": 2, "hash": "0x12"}})",
       R"(line 1: field "chain": field "hash": expected 0x and 64 hexadecimal digits)"},
      {R"({"chain": {"chainId": 1, "block": 2, "hash": ")" + hash + R"(", "at": 0}})",
       R"(line 1: field "chain": field "at": unexpected)"},
      {R"({"chain": 5})", R"(line 1: field "chain": expected an object)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bad = Market::FromJsonLines(c.text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), c.error);
  }
}

TEST(MarketTest, TicksMayCarryTheirGrossLiquidity) {
  // Only the first tick carries the gross amount, so a list may mix entries with and without it.
  // The net amounts, 5 and -5, cancel out, and 5 is the liquidity active at tick 0.
  const auto line = [](const std::string& gross) {
    return R"({"pool": {"address": ")" + kQ + R"(", "family": "concentrated", "token0": ")" + kA +
           R"(", "token1": ")" + kB +
           R"(", "fee": 3000, "tickSpacing": 60, "sqrtPriceX96": "79228162514264337593543950336", "tick": 0, "liquidity": "5", "ticks": [{"tick": -60, "liquidityNet": "5", "liquidityGross": )" +
           gross + R"(}, {"tick": 60, "liquidityNet": "-5"}]}})";
  };
  EXPECT_TRUE(Market::FromJsonLines(File({line("\"5\"")})));
  // 2^128, the smallest value that does not fit. The error gives the element's index within
  // "ticks", counted from 0.
  const auto tooWide =
      Market::FromJsonLines(File({line("\"340282366920938463463374607431768211456\"")}));
  ASSERT_FALSE(tooWide);
  EXPECT_EQ(tooWide.error().Message(),
            R"(line 4: field "ticks": element 0: field "liquidityGross": exceeds 128 bits)");
}

}  // namespace
}  // namespace arbmath::arbitrage
