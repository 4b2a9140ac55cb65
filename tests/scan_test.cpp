/*
 * Checks the arbitrage Scanner mainly against a slower, independent route to the same answer.
 * BruteForce walks the cycles over the pools' own token lists, and ById turns a scan's answer into
 * the same map from cycle id to figures, so the two can be compared whole. SmallMarket, Build and
 * MakeScanner set up the market and scanner that the tests share in form. The update tests carry
 * one scanner through a chain of states in which each step starts from the last, so their order
 * matters. The remaining tests pin limits, thread counts and refused options down to the error
 * text.
 */
#include "pkg/arbitrage/scan.hpp"

#include <fmt/format.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pkg/arbitrage/generated_market_bench.hpp"
#include "tests/address_space.hpp"

namespace arbmath::arbitrage {
namespace {

using platform::ToBigInt;
using platform::ToString;

// A small market: 40 tokens, 160 pools of every family, 4 planted mispricings.
GeneratedMarket SmallMarket() {
  // The fixed seed makes repeated calls describe the same market. Some tests lean on its size, for
  // instance on more than 100 cycles or more than three paying ones, so changing these numbers can
  // empty them of meaning.
  GeneratedMarketSpec spec;
  spec.seed = 7;
  spec.tokens = 40;
  spec.pools = 160;
  spec.planted = 4;
  return GenerateMarket(spec);
}

// Reports a failed Make with EXPECT because gtest's ASSERT macros return without a value and so
// need a void function.
Market Build(const GeneratedMarket& generated) {
  auto market = Market::Make(generated.tokens, generated.pools);
  EXPECT_TRUE(market) << market.error().Message();
  return *market;
}

// The default gas price of "0" makes net profit equal gross profit, which is what lets callers
// compare the scan with BruteForce under NoGas.
Scanner MakeScanner(const Market& market, const GeneratedMarket& generated,
                    const std::string& gasPriceGwei = "0", std::uint32_t threads = 0) {
  ScanOptions options;
  options.bases = generated.bases;
  options.gas.gasPriceGwei = gasPriceGwei;
  options.threads = threads;
  auto scanner = Scanner::Make(market, options);
  EXPECT_TRUE(scanner) << scanner.error().Message();
  return *scanner;
}

// What a found opportunity must match: id, input, output, net profit.
struct Figures {
  // The amounts are decimal texts so that the cycle result's numbers and the record's big integers
  // meet in one form. The cycle id is not a field: it is the key of the maps that hold these.
  std::string amountIn;
  std::string amountOut;
  std::string netProfit;
  friend bool operator==(const Figures&, const Figures&) = default;
};

// Keying by id drops the order of the list, so tests that care about order compare the lists
// themselves.
std::map<std::string, Figures> ById(const std::vector<Opportunity>& found) {
  std::map<std::string, Figures> byId;
  for (const Opportunity& o : found) {
    byId[o.record.ID] = {ToString(ToBigInt(o.result.amountIn)),
                         ToString(ToBigInt(o.result.amountOut)), ToString(*o.record.NetProfit)};
  }
  return byId;
}

// Every cycle of 2 or 3 hops from each base, walked over the pools' own token lists without
// the scanner's index, sized with OptimizeCycle and netted with `gasPerUnit` base units per
// gas unit (a fraction, rounded up): what the scan must report.
std::map<std::string, Figures> BruteForce(const Market& market,
                                          const std::vector<std::string>& bases,
                                          const std::map<std::string, Ratio>& gasPerUnit,
                                          std::size_t maxHops = 3) {
  std::map<std::string, Figures> expected;
  // The hops built below point into this list, so it has to stay alive for the whole walk.
  const PoolList pools = market.Pools();
  // Turns a position in a pool's token list into the token's index in the market. Positions differ
  // from pool to pool, so cycles are joined and closed by these indices.
  const auto tokenOf = [&](std::size_t pool, std::size_t position) {
    return *market.FindToken(pools[pool].tokens[position]);
  };
  // Sizes one closed cycle and records it if it pays. It returns nothing, which allows ASSERT
  // inside; a failure there ends this cycle's turn, not the walk.
  const auto consider = [&](std::size_t base, const std::vector<HopView>& hops) {
    const auto sized = OptimizeCycle(hops);
    ASSERT_TRUE(sized) << sized.error().Message();
    // Two layers: a failed result is an error and fails the test, while an empty value inside a
    // good result is a cycle with no input worth trading, left out quietly.
    if (!*sized) return;
    BigInt units = 0;
    for (const HopView& hop : hops) {
      units += kDefaultGasUnits[static_cast<std::size_t>(hop.pool->Family())];
    }
    // Rates are looked up by symbol, so `bases` must name tokens by symbol and `gasPerUnit` needs
    // an entry for each base whose cycles get this far; at() throws for a missing one.
    const Ratio& rate = gasPerUnit.at(market.Tokens()[base].symbol);
    BigInt gas = units * rate.numerator;
    // Rounds up once, on the whole cycle's gas and not hop by hop. With 7 gas units at a rate of
    // 3/2 the product is 21, and 21 / 2 gives 11.
    mpz_cdiv_q(gas.get_mpz_t(), gas.get_mpz_t(), rate.denominator.get_mpz_t());
    const BigInt net = (*sized)->GrossProfit() - gas;
    // A cycle that exactly covers its gas is not reported: net 0 is dropped, net 1 is kept.
    if (net <= 0) return;
    // Rebuilds the scanner's record id: the base's address, then the pools' addresses in hop
    // order, joined by dashes. The same pools in another order are another cycle.
    std::string id = market.Tokens()[base].address.Hex();
    for (const HopView& hop : hops) id += "-" + hop.pool->address.Hex();
    expected[id] = {ToString(ToBigInt((*sized)->amountIn)), ToString(ToBigInt((*sized)->amountOut)),
                    ToString(net)};
  };
  // Lists the hops that enter a pool with the token `from`, one for each other token it holds: one
  // for a pair, two for a pool of three tokens, none when the pool does not hold `from`.
  const auto directions = [&](std::size_t pool, std::size_t from) {
    std::vector<HopView> out;
    const auto& tokens = pools[pool].tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokenOf(pool, i) != from) continue;
      for (std::size_t j = 0; j < tokens.size(); ++j) {
        if (j != i) {
          out.push_back({&pools[pool], static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)});
        }
      }
    }
    return out;
  };
  const auto outToken = [&](const HopView& h) { return *market.FindToken(h.pool->tokens[h.out]); };
  for (const std::string& symbol : bases) {
    const std::size_t base = *market.FindToken(std::string_view(symbol));
    for (std::size_t p1 = 0; p1 < pools.size(); ++p1) {
      for (const HopView& h1 : directions(p1, base)) {
        const std::size_t t1 = outToken(h1);
        for (std::size_t p2 = 0; p2 < pools.size(); ++p2) {
          // A cycle passes through a pool at most once; the third hop below is held to the same
          // rule against both earlier pools.
          if (p2 == p1) continue;
          for (const HopView& h2 : directions(p2, t1)) {
            const std::size_t t2 = outToken(h2);
            // Back at the base after two hops, the cycle is complete. The continue keeps it from
            // being extended, so the base is never a stop in the middle of a longer cycle.
            if (t2 == base) {
              consider(base, {h1, h2});
              continue;
            }
            // The hop limit stands in the loop condition, so with maxHops 2 the third level runs
            // zero times and only two-hop cycles are considered.
            for (std::size_t p3 = 0; maxHops > 2 && p3 < pools.size(); ++p3) {
              if (p3 == p1 || p3 == p2) continue;
              for (const HopView& h3 : directions(p3, t2)) {
                if (outToken(h3) == base) consider(base, {h1, h2, h3});
              }
            }
          }
        }
      }
    }
  }
  return expected;
}

// A rate of 0/1 for each base makes the gas 0. The denominator is 1 because BruteForce divides by
// it.
std::map<std::string, Ratio> NoGas(const std::vector<std::string>& bases) {
  std::map<std::string, Ratio> rates;
  for (const std::string& base : bases) rates[base] = Ratio{0, 1};
  return rates;
}

TEST(ScanTest, FindsExactlyTheCyclesThatPayThroughThePlantedPools) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  const Scanner scanner = MakeScanner(market, generated);
  const auto found = scanner.Scan();
  ASSERT_TRUE(found) << found.error().Message();

  // Equality of the maps works both ways: a missed cycle, an extra one, or one sized differently
  // all fail.
  EXPECT_EQ(ById(*found), BruteForce(market, generated.bases, NoGas(generated.bases)));
  // Collects the planted pools that appear in the answer. Each opportunity must use at least one,
  // and by the end each planted pool must have been used, so neither side can hold by default.
  std::set<std::string> plantedUsed;
  for (const Opportunity& o : *found) {
    bool throughPlanted = false;
    for (const std::size_t p : generated.planted) {
      const std::string address = generated.pools[p].address.Hex();
      if (std::find(o.record.Pools.begin(), o.record.Pools.end(), address) !=
          o.record.Pools.end()) {
        throughPlanted = true;
        plantedUsed.insert(address);
      }
    }
    EXPECT_TRUE(throughPlanted) << o.record.ID;
    // The trace is the cycle evaluated at the chosen input.
    const auto again = EvaluateCycle(o.hops, o.result.amountIn);
    ASSERT_TRUE(again);
    EXPECT_EQ(ToBigInt(again->amountOut), ToBigInt(o.result.amountOut));
  }
  EXPECT_EQ(plantedUsed.size(), generated.planted.size());
}

TEST(ScanTest, TwoHopsOnlyWhenAsked) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  ScanOptions options;
  options.bases = generated.bases;
  options.maxHops = 2;
  const auto scanner = Scanner::Make(market, options);
  ASSERT_TRUE(scanner);
  const auto found = scanner->Scan();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->empty());
  // The reference walk is cut to two hops as well; left at its default of three it would list
  // cycles this scanner is told to skip.
  EXPECT_EQ(ById(*found), BruteForce(market, generated.bases, NoGas(generated.bases), 2));

  // The gate keeps exactly the records it judges profitable.
  options.gate = true;
  const auto gated = Scanner::Make(market, options)->Scan();
  ASSERT_TRUE(gated);
  // The expected list comes from the ungated scan's own Profitable flags, so this checks that the
  // gate follows that verdict, not that the verdict itself is right.
  std::vector<Opportunity> judged;
  for (const Opportunity& o : *found) {
    if (o.record.Profitable) judged.push_back(o);
  }
  EXPECT_EQ(ById(*gated), ById(judged));
  // Strictly fewer: the gate has to drop something here, or the comparison above would also hold
  // for a gate that does nothing.
  EXPECT_LT(gated->size(), found->size());
}

TEST(ScanTest, RecordsCarryTheFiguresInOrder) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  const auto found = MakeScanner(market, generated, "0").Scan();
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->empty());
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Opportunity& o = (*found)[i];
    const types::ArbitrageOpportunity& r = o.record;
    // The record names tokens by address while the opportunity holds the base's index in the
    // market's token list; this joins the two.
    const Token& base = market.Tokens()[o.base];
    EXPECT_EQ(r.TokenIn, base.address);
    EXPECT_EQ(r.TokenOut, base.address);
    EXPECT_EQ(r.Path, r.Pools);
    EXPECT_EQ(*r.AmountIn, ToBigInt(o.result.amountIn));
    EXPECT_EQ(*r.RequiredAmount, *r.AmountIn);
    EXPECT_EQ(*r.Profit, ToBigInt(o.result.amountOut) - ToBigInt(o.result.amountIn));
    EXPECT_EQ(*r.EstimatedProfit, *r.Profit);
    EXPECT_EQ(*r.NetProfit, *r.Profit);  // no gas price
    EXPECT_EQ(*r.GasCost, 0);
    // Gas units and the protocol text are worked out again from the hops. The protocol is the
    // family names in hop order with commas between, a family repeated if two hops share it.
    BigInt units = 0;
    std::string protocol;
    for (const HopView& hop : o.hops) {
      units += kDefaultGasUnits[static_cast<std::size_t>(hop.pool->Family())];
      protocol += (protocol.empty() ? "" : ",") + std::string(FamilyName(hop.pool->Family()));
    }
    EXPECT_EQ(*r.GasEstimate, units);
    EXPECT_EQ(r.Protocol, protocol);
    // The token list ends with the base, since the last hop brings the cycle back to where it
    // began.
    EXPECT_EQ(o.tokens.back(), o.base);
    ASSERT_TRUE(r.Quantities);
    EXPECT_EQ(r.Quantities->NetProfit,
              (types::DecimalAmount{ToString(*r.NetProfit), base.decimals, base.symbol}));
    EXPECT_GT(r.PriceImpact, 0);
    // A percentage of the input: a net profit of 5 on an input of 200 is 2.5.
    EXPECT_DOUBLE_EQ(r.ROI,
                     platform::ToDouble(*r.NetProfit) / platform::ToDouble(*r.AmountIn) * 100);
    EXPECT_EQ(r.DetectedAt, found->front().record.DetectedAt);  // one clock reading
    if (i > 0) {
      // Sorted by net profit, largest first, with ties allowed. The raw integers are compared even
      // between bases with different decimals.
      EXPECT_GE(*(*found)[i - 1].record.NetProfit, *r.NetProfit);
    }
  }
}

TEST(ScanTest, GasIsNettedAtTheBasesNativePrice) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  ScanOptions options;
  options.bases = generated.bases;
  options.gas.gasPriceGwei = "2.5";
  // Sets up the ways a base gets its native price: WETH is the native token itself, DAI is given a
  // price here, and the remaining bases must be priced from a pool.
  options.gas.nativePrice["DAI"] = "3000.5";
  const auto made = Scanner::Make(market, options);
  ASSERT_TRUE(made) << made.error().Message();
  const Scanner& scanner = *made;
  const std::size_t weth = *market.FindToken(std::string_view("WETH"));
  // No native token is named in the options, so WETH is the scanner's own choice.
  ASSERT_EQ(scanner.NativeToken(), std::optional<std::size_t>(weth));
  const auto asDouble = [](const Ratio& r) {
    return platform::ToDouble(r.numerator) / platform::ToDouble(r.denominator);
  };
  // Rates for BruteForce, in base units per gas unit. For WETH with 18 decimals at price 1 this is
  // 25·10^8, or 2.5 gwei in wei. For a base with 6 decimals at a price of 3000 it is 25·10^8 ·
  // 3000 · 10^6 / 10^18 = 7.5. Such fractions are why the rate stays a ratio and is rounded only
  // per cycle.
  std::map<std::string, Ratio> gasPerUnit;
  for (const BaseNativePrice& entry : scanner.NativePrices()) {
    const Token& base = market.Tokens()[entry.base];
    SCOPED_TRACE(base.symbol);
    ASSERT_TRUE(entry.price);
    if (base.symbol == "WETH") {
      EXPECT_EQ(asDouble(*entry.price), 1);
      EXPECT_FALSE(entry.pool);
    } else if (base.symbol == "DAI") {
      // 3000.5 is 30005/10. Multiplying crosswise checks the price exactly, however the ratio is
      // reduced, where a double could hide a small error.
      EXPECT_EQ(entry.price->numerator * 10, entry.price->denominator * 30005);
      EXPECT_FALSE(entry.pool);
    } else {
      // The generated market prices a WETH at 3000 USDC, up to its noise.
      ASSERT_TRUE(entry.pool);
      const auto& tokens = market.Pools()[*entry.pool].tokens;
      // A pool can give this price only if it trades the native token against the base, so both
      // must be among its tokens.
      EXPECT_NE(std::find(tokens.begin(), tokens.end(), market.Tokens()[weth].address),
                tokens.end());
      EXPECT_NE(std::find(tokens.begin(), tokens.end(), base.address), tokens.end());
      // Allows 3 in 3000, a tenth of a percent, for the noise.
      EXPECT_NEAR(asDouble(*entry.price), 3000, 3);
    }
    // 2.5 gwei = 25·10^8 wei; price base per native; 10^decimals base units; 10^18 wei.
    gasPerUnit[base.symbol] = Ratio{
        BigInt(25) * platform::Pow10(8) * entry.price->numerator * platform::Pow10(base.decimals),
        entry.price->denominator * platform::Pow10(18)};
  }
  const auto found = scanner.Scan();
  ASSERT_TRUE(found) << found.error().Message();
  // The reference uses the prices the scanner reported, checked above, so a difference here lies
  // in how gas is converted, rounded or subtracted.
  EXPECT_EQ(ById(*found), BruteForce(market, generated.bases, gasPerUnit));
  for (const Opportunity& o : *found) {
    EXPECT_EQ(*o.record.NetProfit, *o.record.Profit - *o.record.GasCost);
    // With a gas price above 0 and rounding up, even a tiny cost comes to at least one base unit.
    EXPECT_GT(*o.record.GasCost, 0);
  }
}

TEST(ScanTest, ThreadsChangeNothing) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  const auto one = MakeScanner(market, generated, "1", 1).Scan();
  const auto many = MakeScanner(market, generated, "1", 5).Scan();
  ASSERT_TRUE(one);
  ASSERT_TRUE(many);
  ASSERT_EQ(one->size(), many->size());
  // Compared place by place and not through ById, since the order too must not depend on how the
  // work was split.
  for (std::size_t i = 0; i < one->size(); ++i) {
    EXPECT_EQ((*one)[i].record.ID, (*many)[i].record.ID);
    EXPECT_EQ(*(*one)[i].record.NetProfit, *(*many)[i].record.NetProfit);
  }
}

TEST(ScanTest, UpdateRemovingOneMispricingVanishesOnlyItsCycles) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  Scanner scanner = MakeScanner(market, generated);
  const auto before = scanner.Scan();
  ASSERT_TRUE(before);
  const std::size_t planted = generated.planted.front();
  const std::string address = generated.pools[planted].address.Hex();
  // The ids that pass through the planted pool before the update; these and no others are expected
  // to vanish.
  std::set<std::string> through;
  for (const Opportunity& o : *before) {
    if (std::find(o.record.Pools.begin(), o.record.Pools.end(), address) != o.record.Pools.end()) {
      through.insert(o.record.ID);
    }
  }
  // With no such cycle the checks below would hold for an update that does nothing.
  ASSERT_FALSE(through.empty());

  const auto update =
      scanner.Update(RepricedLike(generated.pools[planted], generated.pools[planted + 1]));
  ASSERT_TRUE(update) << update.error().Message();
  // None of the pool's cycles may survive at a smaller profit, which would show under `changed`,
  // and no new one may open at the corrected price.
  EXPECT_TRUE(update->appeared.empty());
  EXPECT_TRUE(update->changed.empty());
  EXPECT_EQ(std::set<std::string>(update->vanished.begin(), update->vanished.end()), through);

  // The scan after the update is the one before without those cycles.
  const auto after = scanner.Scan();
  ASSERT_TRUE(after);
  auto expected = ById(*before);
  for (const std::string& id : through) expected.erase(id);
  EXPECT_EQ(ById(*after), expected);

  // The same state again changes nothing; the mispricing back brings its cycles back.
  const auto same =
      scanner.Update(RepricedLike(generated.pools[planted], generated.pools[planted + 1]));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->appeared.empty() && same->changed.empty() && same->vanished.empty());
  const auto back = scanner.Update(generated.pools[planted]);
  ASSERT_TRUE(back);
  // Only the number is checked here; the full figures follow in the comparison of the whole scan
  // with the first one.
  EXPECT_EQ(ById(back->appeared).size(), through.size());
  EXPECT_EQ(ById(*scanner.Scan()), ById(*before));
}

TEST(ScanTest, UpdateAddingAPoolFindsTheCyclesItCloses) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  Scanner scanner = MakeScanner(market, generated);
  const std::size_t cyclesBefore = scanner.CycleCount();
  // A copy of a planted pool under a new address: every cycle it closes pays as the original's.
  MarketPool copy = generated.pools[generated.planted[1]];
  // Changing the first byte gives the copy an address of its own, so the update adds a pool where
  // the original address would have replaced one.
  Address::ByteArray bytes = copy.address.Bytes();
  bytes[0] = 0xdd;
  copy.address = Address(bytes);
  const auto update = scanner.Update(copy);
  ASSERT_TRUE(update) << update.error().Message();
  EXPECT_GT(scanner.CycleCount(), cyclesBefore);
  EXPECT_FALSE(update->appeared.empty());
  for (const Opportunity& o : update->appeared) {
    EXPECT_NE(std::find(o.record.Pools.begin(), o.record.Pools.end(), copy.address.Hex()),
              o.record.Pools.end());
  }
  // The reference has to walk the scanner's current market: the local `market` does not hold the
  // copy.
  EXPECT_EQ(ById(*scanner.Scan()),
            BruteForce(scanner.CurrentMarket(), generated.bases, NoGas(generated.bases)));
  // Every cycle through it, paying or not, as a scanner built on the new market indexes.
  EXPECT_EQ(scanner.CycleCount(), MakeScanner(scanner.CurrentMarket(), generated).CycleCount());
}

// A scanner whose updates ran on worker threads, used in a child forked afterwards (where those
// threads do not exist), updates there as one thread does. The child reports through its exit
// status; the alarm turns a hang into a failure.
TEST(ScanTest, UpdatesWorkAfterAFork) {
  GeneratedMarketSpec spec;
  spec.seed = 5;
  spec.tokens = 30;
  spec.pools = 150;
  spec.concentratedShare = 0.5;  // enough cycles of the slower families for the workers
  spec.stableShare = 0.2;
  spec.planted = 3;
  const GeneratedMarket generated = GenerateMarket(spec);
  const Market market = Build(generated);
  // Two scanners over the same market: one with workers, whose state must survive the fork, and
  // one on a single thread that supplies the expected answer.
  Scanner spread = MakeScanner(market, generated, "0", 2);
  Scanner alone = MakeScanner(market, generated, "0", 1);
  const std::size_t planted = generated.planted.front();
  const MarketPool fair = RepricedLike(generated.pools[planted], generated.pools[planted + 1]);
  // This update comes before the fork so that worker threads have already been used. It also
  // removes the mispricing, which leaves the child an update that must make cycles appear.
  ASSERT_TRUE(spread.Update(fair));
  ASSERT_TRUE(alone.Update(fair));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // If the child waits for threads that were not carried over, the alarm's signal kills it after
    // 60 seconds and the parent sees a child that did not exit normally.
    alarm(60);
    const auto mine = spread.Update(generated.pools[planted]);
    const auto expected = alone.Update(generated.pools[planted]);
    // Status 1 means an update failed or brought nothing, status 2 that the two answers differ.
    // _exit leaves without running exit handlers or flushing buffers inherited from the test
    // process.
    if (!mine || !expected || mine->appeared.empty()) _exit(1);
    _exit(ById(mine->appeared) == ById(expected->appeared) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stable-swap pool whose invariant cannot be computed at its own balances (amp 1) is left out
// of the scan and of every update alike, and an update of it that makes it quotable again
// brings its cycles back.
TEST(ScanTest, APoolThatCannotBeQuotedIsLeftOutOfScanAndUpdates) {
  // Builds tokens and pools by parsing market lines, the text form a market is read from. In the
  // fmt strings below, doubled braces stand for single braces in the JSON.
  const auto line = [](const std::string& text) {
    auto entry = ParseMarketLine(text);
    EXPECT_TRUE(entry) << entry.error().Message();
    return *entry;
  };
  // Gives the address with its quotation marks, ready to go into the JSON: address(1) is 0x, 39
  // zeros and a 1.
  const auto address = [](int last) { return fmt::format("\"0x{:040x}\"", last); };
  // A pair of the same two tokens with a 30 basis point fee. Only the second reserve varies, and
  // with it the price.
  const auto pair = [&](int last, const char* reserve1) {
    return fmt::format(
        R"({{"pool": {{"address": {}, "family": "constant_product", "token0": {}, "token1": {}, )"
        R"("reserve0": "1000000000000000000000", "reserve1": "{}", "feeBps": 30}}}})",
        address(last), address(1), address(2), reserve1);
  };
  const auto stable = [&](const char* amp) {
    return fmt::format(R"({{"pool": {{"address": {}, "family": "stable_swap", "tokens": [{}, {}], )"
                       R"("balances": ["1000000000000000000000000", "1000000000000000000000000"], )"
                       R"("rates": ["1000000000000000000", "1000000000000000000"], "amp": "{}", )"
                       R"("fee": "4000000", "variant": "precise"}}}})",
                       address(0x102), address(1), address(2), amp);
  };
  std::vector<Token> tokens;
  for (const char* symbol : {"WETH", "TKN"}) {
    const std::string text = fmt::format(R"({{"token": {{"address": {}, "symbol": "{}", )"
                                         R"("decimals": 18}}}})",
                                         address(symbol[0] == 'W' ? 1 : 2), symbol);
    tokens.push_back(std::get<Token>(line(text)));
  }
  // Three parallel pools between WETH and TKN. The pairs stand at 1000:1000 and 1000:1100, a gap
  // of about 10 %, which two fees of 0.3 % do not use up, so one direction between them pays.
  std::vector<MarketPool> pools;
  for (const std::string& text : {pair(0x100, "1000000000000000000000"),
                                  pair(0x101, "1100000000000000000000"), stable("1")}) {
    pools.push_back(std::get<MarketPool>(line(text)));
  }
  const auto market = Market::Make(tokens, pools);
  ASSERT_TRUE(market) << market.error().Message();
  const auto pool = [&](const std::string& text) { return std::get<MarketPool>(line(text)); };
  // Counts the opportunities that pass through the stable-swap pool at 0x102.
  const auto withStable = [](const std::vector<Opportunity>& found) {
    return std::count_if(found.begin(), found.end(), [](const Opportunity& o) {
      return std::find(o.record.Pools.begin(), o.record.Pools.end(),
                       fmt::format("0x{:040x}", 0x102)) != o.record.Pools.end();
    });
  };
  for (const std::uint32_t threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    ScanOptions options;
    options.bases = {"WETH"};
    options.threads = threads;
    auto scanner = Scanner::Make(*market, options);
    ASSERT_TRUE(scanner) << scanner.error().Message();
    ScanStats stats;
    const auto found = scanner->Scan(stats);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1U);
    // Three parallel pools give six ordered pairs, hence six two-hop cycles from WETH. Four of
    // them use the stable-swap pool and fail; of the other two, one pays.
    EXPECT_EQ(stats.failedCycles, 4U);

    // Another pool of its cycles changes: the update goes on and leaves them out the same way.
    const auto other = scanner->Update(pool(pair(0x100, "1001000000000000000000")));
    ASSERT_TRUE(other) << other.error().Message();
    // The update moves 0x100's second reserve from 1000 to 1001 tokens. The paying cycle still
    // pays but at other figures, so it counts as changed and not as new.
    EXPECT_EQ(other->changed.size(), 1U);
    // An update weighs only the cycles through the updated pool: of the four failing ones, two use
    // 0x100, one in each order.
    EXPECT_EQ(other->unsized.failedCycles, 2U);
    ASSERT_TRUE(other->unsized.firstFailure);
    // A scan and an update must give the same reason for leaving a cycle out.
    EXPECT_EQ(other->unsized.firstFailure->Message(), stats.firstFailure->Message());

    // Quotable again: its cycles are back, as a scanner built on the new market finds them.
    const auto mended = scanner->Update(pool(stable("100")));
    ASSERT_TRUE(mended) << mended.error().Message();
    EXPECT_EQ(mended->unsized.failedCycles, 0U);
    EXPECT_GT(withStable(mended->appeared), 0);
    auto fresh = Scanner::Make(scanner->CurrentMarket(), options);
    ASSERT_TRUE(fresh);
    // The scanner that went through the updates must agree with one that never saw the unquotable
    // state, so nothing of it may linger.
    EXPECT_EQ(ById(*scanner->Scan()), ById(*fresh->Scan()));

    // And broken again: those cycles vanish and are counted as left out.
    const auto broken = scanner->Update(pool(stable("1")));
    ASSERT_TRUE(broken) << broken.error().Message();
    // What the mended pool brought must go again, even though its cycles now fail to be sized
    // instead of merely not paying.
    EXPECT_EQ(broken->vanished.size(), static_cast<std::size_t>(withStable(mended->appeared)));
    // The updated pool is now the broken one itself, so all four of its cycles are counted, not
    // the two seen when 0x100 changed.
    EXPECT_EQ(broken->unsized.failedCycles, 4U);
  }
}

// The cycle index is bounded before it is kept: a market with more cycles than the limit is
// refused with their count, and so is a new pool that would take the index beyond it, which
// leaves the scanner as it was.
TEST(ScanTest, CyclesBeyondTheLimitAreRefusedWithTheirCount) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  const Scanner unbounded = MakeScanner(market, generated);
  const std::size_t count = unbounded.CycleCount();
  // Keeps count / 10 a useful limit further down: above zero and far below the number of cycles.
  ASSERT_GT(count, 100U);
  ScanOptions options;
  options.bases = generated.bases;
  // The whole expected message. The 3 hops and 3 bases in it are those of the options used here,
  // so changing either means changing this text.
  const auto refusal = [&](std::size_t total, std::size_t limit) {
    return fmt::format(
        "{} cycles of up to 3 hops from 3 bases, beyond the limit of {}: fewer hops "
        "(--max-hops), fewer bases or fewer parallel pools make fewer; --max-cycles raises the "
        "limit",
        total, limit);
  };
  // One below the count is the tightest limit that refuses, and the message must still give the
  // exact total.
  options.maxCycles = count - 1;
  const auto over = Scanner::Make(market, options);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), refusal(count, count - 1));
  // Far beyond the limit the walk stops counting.
  options.maxCycles = count / 10;
  const auto far = Scanner::Make(market, options);
  ASSERT_FALSE(far);
  // Only the start of the text is compared, because the number after it depends on where the walk
  // gave up.
  EXPECT_EQ(far.error().Message().rfind("at least ", 0), 0U) << far.error().Message();

  // A limit equal to the count is accepted. It leaves no room, so a pool that closes even one more
  // cycle must be refused.
  options.maxCycles = count;
  auto scanner = Scanner::Make(market, options);
  ASSERT_TRUE(scanner) << scanner.error().Message();
  const auto before = scanner->Scan();
  ASSERT_TRUE(before);
  MarketPool copy = generated.pools[generated.planted[1]];
  Address::ByteArray bytes = copy.address.Bytes();
  bytes[0] = 0xdd;
  copy.address = Address(bytes);
  const auto added = scanner->Update(copy);
  ASSERT_FALSE(added);
  const auto withCopy = market.WithPool(copy);
  ASSERT_TRUE(withCopy);
  // The expected total comes from another scanner, with the default limit, built on the market
  // with the copy added, since the refused scanner never holds that index.
  EXPECT_EQ(added.error().Message(),
            refusal(MakeScanner(*withCopy, generated).CycleCount(), count));
  // The refusal must come before anything is kept: the same count and the same answer as before
  // the update.
  EXPECT_EQ(scanner->CycleCount(), count);
  EXPECT_EQ(ById(*scanner->Scan()), ById(*before));
  // The scanner goes on: the pool's own update works as before.
  EXPECT_TRUE(scanner->Update(generated.pools[generated.planted[1]]));
}

// --top keeps the first N of the full answer, on any number of threads; a least profit keeps
// the cycles of its base that earn at least that much, in base units or whole tokens.
TEST(ScanTest, TopAndLeastProfitNarrowTheFullAnswer) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  const auto all = MakeScanner(market, generated).Scan();
  ASSERT_TRUE(all);
  ASSERT_GT(all->size(), 3U);
  // Unlike ById this keeps the order, which is what `top` cuts by.
  const auto ids = [](const std::vector<Opportunity>& found) {
    std::vector<std::string> list;
    list.reserve(found.size());
    for (const Opportunity& o : found) list.push_back(o.record.ID);
    return list;
  };
  const std::vector<std::string> full = ids(*all);
  ScanOptions options;
  options.bases = generated.bases;
  for (const std::uint32_t threads : {1U, 3U}) {
    // Covers nothing kept, one, a few, and more than there are. The last must return the whole
    // list, hence the min() below.
    for (const std::size_t top :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, full.size() + 5}) {
      SCOPED_TRACE(fmt::format("threads {}, top {}", threads, top));
      options.threads = threads;
      options.top = top;
      auto scanner = Scanner::Make(market, options);
      ASSERT_TRUE(scanner);
      ScanStats stats;
      const auto best = scanner->Scan(stats);
      ASSERT_TRUE(best);
      const std::size_t kept = std::min(top, full.size());
      EXPECT_EQ(ids(*best), std::vector<std::string>(
                                full.begin(), full.begin() + static_cast<std::ptrdiff_t>(kept)));
      // The paying cycles are counted before the cut and the reported ones after it: with top 1
      // the first stays at the full number and the second is 1.
      EXPECT_EQ(stats.payingCycles, full.size());
      EXPECT_EQ(stats.reportedCycles, kept);
      EXPECT_GE(stats.sizedCycles, full.size());
    }
  }
  // Removes the limit left by the last round of the loop, so that from here on only the least
  // profit narrows the answer.
  options.top.reset();
  // The third's profit, in base units and as whole tokens of its base.
  const Opportunity& third = (*all)[2];
  const Token& base = market.Tokens()[third.base];
  const BigInt& profit = *third.record.NetProfit;
  const BigInt unit = platform::Pow10(base.decimals);
  // The remainder is padded with zeros to the token's decimals. With 6 decimals, 1000005 base
  // units become 1.000005; without the padding they would read 1.5.
  const std::string tokens =
      fmt::format("{}.{:0>{}}", ToString(profit / unit), ToString(profit % unit), base.decimals);
  // The same threshold written as base units and as whole tokens must select the same cycles; a
  // text with a point is read as whole tokens.
  for (const std::string& amount : {ToString(profit), tokens}) {
    SCOPED_TRACE(amount);
    options.minProfit = {{base.symbol, amount}};
    auto scanner = Scanner::Make(market, options);
    ASSERT_TRUE(scanner) << scanner.error().Message();
    const auto narrowed = scanner->Scan();
    ASSERT_TRUE(narrowed);
    std::vector<std::string> want;
    for (const Opportunity& o : *all) {
      // The third opportunity earns exactly the threshold and stays, so the limit is inclusive.
      // Cycles of other bases stay whatever they earn.
      if (o.base != third.base || *o.record.NetProfit >= *third.record.NetProfit) {
        want.push_back(o.record.ID);
      }
    }
    EXPECT_EQ(ids(*narrowed), want);
  }
  // The token in the second row exists but is not a base. The amount in the third has 19 decimals,
  // one too many for WETH. The last row names WETH by symbol and by address, two keys for the map
  // but one token.
  const std::pair<std::map<std::string, std::string>, std::string> bad[] = {
      {{{"NOPE", "1"}}, "min profit of NOPE: unknown token NOPE"},
      {{{generated.tokens[5].symbol, "1"}},
       "min profit of " + generated.tokens[5].symbol + ": not a base token"},
      {{{"WETH", "1.0000000000000000001"}},
       "min profit of WETH: 1.0000000000000000001 has more decimals than the token's 18"},
      {{{"WETH", "-1"}},
       "min profit of WETH: expected decimal digits with an optional point, got \"-1\""},
      {{{"WETH", "1"}, {generated.tokens[0].address.Hex(), "2"}},
       "min profit of WETH: given twice"},
  };
  for (const auto& [minProfit, want] : bad) {
    options.minProfit = minProfit;
    const auto refused = Scanner::Make(market, options);
    ASSERT_FALSE(refused) << want;
    EXPECT_EQ(refused.error().Message(), want);
  }
}

// Decimal texts with a leading zero are decimal, not octal: "0.5" gwei is half of "1", and
// "08" is 8.
TEST(ScanTest, GasPricesWithALeadingZero) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  // Prices a single hop through the first pool. The hop and the base are the same on each call, so
  // the costs differ only by how the price text is read.
  const auto gasOf = [&](const std::string& price) {
    const Scanner scanner = MakeScanner(market, generated, price);
    const std::vector<HopView> hops = {HopView{&market.Pools()[0], 0, 1}};
    return scanner.GasOf(0, hops).cost;
  };
  // Doubling the cost instead of halving it keeps the comparison in whole numbers.
  EXPECT_EQ(gasOf("0.5") * 2, gasOf("1"));
  EXPECT_EQ(gasOf("08"), gasOf("8"));
}

// Threads the system refuses end the scan with an error, not the process.
TEST(ScanTest, RefusedThreadsAreAnError) {
  if (testing::kSanitized) GTEST_SKIP() << "address-space limits mean nothing under a sanitizer";
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  // Asks for 256 threads, whose stacks need far more address space than the few megabytes allowed
  // below.
  const Scanner scanner = MakeScanner(market, generated, "0", 256);
  // The statement runs in a process of its own, so the limit does not outlast it. Status 2 means
  // the limit could not be set and 3 that the scan succeeded; only 0 with the matching text on
  // stderr passes.
  EXPECT_EXIT(
      {
        // Room for the scan's own lists, not for a thread's stack.
        if (!testing::LimitAddressSpace(std::size_t{4} << 20)) std::_Exit(2);
        const auto found = scanner.Scan();
        if (found) std::_Exit(3);  // every thread started: the limit did not bite
        std::fputs(found.error().Message().c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^cannot start [0-9]+ scan threads: ");
}

TEST(ScanTest, BadOptionsAreRefused) {
  const GeneratedMarket generated = SmallMarket();
  const Market market = Build(generated);
  // The address of WETH, the market's first token. The "base twice" row uses it next to the symbol
  // to show that duplicates are found by token and not by spelling.
  const std::string weth = generated.tokens[0].address.Hex();
  struct Case {
    const char* name;
    std::vector<std::string> bases;
    std::uint32_t maxHops;
    const char* gasPrice;
    const char* native;
    const char* priced;  // a base given the native price below
    const char* price;
    std::string want;
  };
  // Each row breaks one option and keeps the others acceptable, so the message can be traced to
  // that option. A native price of "0.00" is a well-formed number and is refused for its value,
  // with a message of its own.
  const Case cases[] = {
      {"too many hops", {"WETH"}, 5, "0", "", "", "", "max hops must be between 2 and 4, got 5"},
      {"no base", {}, 3, "0", "", "", "", "no base token"},
      {"unknown base", {"XYZ"}, 3, "0", "", "", "", "base: unknown token XYZ"},
      {"base twice", {"WETH", weth}, 3, "0", "", "", "", "base " + weth + " given twice"},
      {"bad gas price",
       {"WETH"},
       3,
       "1.2.3",
       "",
       "",
       "",
       "gas price: expected decimal digits with an optional point, got \"1.2.3\""},
      {"unknown native", {"WETH"}, 3, "1", "NOPE", "", "", "native token: unknown token NOPE"},
      {"bad native price",
       {"USDC"},
       3,
       "1",
       "",
       "USDC",
       "-3",
       "native price of USDC: expected decimal digits with an optional point, got \"-3\""},
      {"zero native price",
       {"USDC"},
       3,
       "1",
       "",
       "USDC",
       "0.00",
       "native price of USDC: must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.bases = c.bases;
    options.maxHops = c.maxHops;
    options.gas.gasPriceGwei = c.gasPrice;
    options.gas.native = c.native;
    // Rows that name no priced base add no entry at all, so a native price cannot be what gets
    // them refused.
    if (*c.priced != 0) options.gas.nativePrice[c.priced] = c.price;
    const auto scanner = Scanner::Make(market, options);
    ASSERT_FALSE(scanner);
    EXPECT_EQ(scanner.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace arbmath::arbitrage
