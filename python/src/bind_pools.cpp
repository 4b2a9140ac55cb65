// The exact pool models: constant product, stable swap and concentrated liquidity. Each pool is
// an immutable state; a swap returns the next state.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/pools/concentrated_pool.hpp"
#include "pkg/pools/constant_product.hpp"
#include "pkg/pools/sqrt_price_math.hpp"
#include "pkg/pools/stable_swap.hpp"
#include "pkg/pools/swap_math.hpp"
#include "pkg/pools/tick_math.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

namespace arbmath::python {
namespace {

using namespace py::literals;
using pools::ConcentratedPool;
using pools::ConstantProductPool;
using pools::StableSwapPool;
using pools::StableSwapVariant;
using ReleaseGil = py::call_guard<py::gil_scoped_release>;

// Registers the fraction type first, then the free quote functions, then the pool class. pybind11
// writes the signature text when def runs, so a type registered earlier appears there under its
// Python name. Where a bound function returns a Result, the caster in convert.hpp unwraps it or
// raises its error, so such functions can be bound by plain pointer.
void BindConstantProduct(py::module_& m) {
  // There is no py::init, so Python code can read a Rational it is handed but cannot construct
  // one.
  py::class_<pools::Rational>(m, "Rational", "An unreduced fraction of two 256-bit integers.")
      .def_readonly("numerator", &pools::Rational::numerator)
      .def_readonly("denominator", &pools::Rational::denominator)
      .def(
          "to_fraction",
          [](const pools::Rational& r) {
            // Both parts are widened to BigInt because FractionToPython takes that type. Python
            // does the reducing, so a stored 6/4 becomes Fraction(3, 2), and a zero denominator
            // raises ZeroDivisionError there.
            return FractionToPython(platform::ToBigInt(r.numerator),
                                    platform::ToBigInt(r.denominator));
          },
          "The value as a fractions.Fraction (reduced).")
      .def("__repr__", [](const pools::Rational& r) {
        // Shows the stored pair as it is: 6/4 prints as Rational(6, 4), not as 3/2.
        return "Rational(" + platform::ToDecimalString(r.numerator) + ", " +
               platform::ToDecimalString(r.denominator) + ")";
      });

  // These take the reserves on each call and hold no state. Here the caller picks the direction by
  // the order of the reserves, where the pool class below takes zero_for_one instead.
  py::module_ functions = m.def_submodule(
      "constant_product", "Constant-product quotes from reserves (fee in basis points).");
  functions.def("get_amount_out", &pools::constant_product::GetAmountOut, "amount_in"_a,
                "reserve_in"_a, "reserve_out"_a, "fee_bps"_a);
  functions.def("get_amount_in", &pools::constant_product::GetAmountIn, "amount_out"_a,
                "reserve_in"_a, "reserve_out"_a, "fee_bps"_a);
  functions.def("get_marginal_price", &pools::constant_product::GetMarginalPrice, "reserve_in"_a,
                "reserve_out"_a, "fee_bps"_a);
  functions.def("get_max_amount_in", &pools::constant_product::GetMaxAmountIn, "reserve_in"_a,
                "reserve_out"_a, "fee_bps"_a);

  // The getters and quotes bind straight to the C++ methods. Nothing here has a setter, so a
  // changed state comes only as a new object from after_swap, the constructor or unpickling.
  py::class_<ConstantProductPool>(m, "ConstantProductPool", R"doc(
A constant-product pair state exactly as the pair contract computes: two reserves (each below
2**112) and the fee in basis points of the input. zero_for_one pays token0 in for token1.)doc")
      .def(py::init([](const U256& reserve0, const U256& reserve1, std::uint32_t feeBps) {
             // Make returns a Result, and Take turns a failed one into an exception, so Python
             // never holds a pool that Make refused.
             return Take(ConstantProductPool::Make(reserve0, reserve1, feeBps));
           }),
           "reserve0"_a, "reserve1"_a, "fee_bps"_a)
      .def_property_readonly("reserve0", &ConstantProductPool::Reserve0)
      .def_property_readonly("reserve1", &ConstantProductPool::Reserve1)
      .def_property_readonly("fee_bps", &ConstantProductPool::FeeBps)
      .def("get_amount_out", &ConstantProductPool::GetAmountOut, "zero_for_one"_a, "amount_in"_a)
      .def("get_amount_in", &ConstantProductPool::GetAmountIn, "zero_for_one"_a, "amount_out"_a)
      .def("get_marginal_price", &ConstantProductPool::GetMarginalPrice, "zero_for_one"_a)
      .def("get_max_amount_in", &ConstantProductPool::GetMaxAmountIn, "zero_for_one"_a)
      .def("after_swap", &ConstantProductPool::AfterSwap, "zero_for_one"_a, "amount_in"_a,
           "The state after paying amount_in and taking its output.")
      .def(
          "quote_many",
          [](const ConstantProductPool& pool, py::handle amounts, bool zeroForOne) {
            // Each amount is quoted against this same state; outputs do not build on one another
            // as after_swap would. QuoteMany drops and retakes the GIL itself, 600 amounts running
            // as blocks of 256, 256 and 88. The binding must therefore not add ReleaseGil, since
            // QuoteMany first builds a tuple and needs the GIL for it. The lambda runs without the
            // GIL and must touch no Python object.
            return QuoteMany<U256, U256>(amounts, [&](const U256& amountIn) {
              return pool.GetAmountOut(zeroForOne, amountIn);
            });
          },
          "amounts"_a, "zero_for_one"_a = true, "get_amount_out for every amount.")
      .def("__repr__",
           [](const ConstantProductPool& pool) {
             // Lists the values in constructor order, for example ConstantProductPool(1000, 2000,
             // 30).
             return "ConstantProductPool(" + platform::ToDecimalString(pool.Reserve0()) + ", " +
                    platform::ToDecimalString(pool.Reserve1()) + ", " +
                    std::to_string(pool.FeeBps()) + ")";
           })
      .def(py::pickle(
          [](const ConstantProductPool& pool) {
            // The order of this tuple is the pickle format. The reading lambda below picks the
            // entries by index, so both must change together, and pickles already written would
            // then no longer match.
            return py::make_tuple(pool.Reserve0(), pool.Reserve1(), pool.FeeBps());
          },
          [](const py::tuple& state) {
            // Restoring goes through Make as the constructor does, so a pickled state has to pass
            // the same checks as one given by hand.
            return Take(ConstantProductPool::Make(state[0].cast<U256>(), state[1].cast<U256>(),
                                                  state[2].cast<std::uint32_t>()));
          }));
}

// The enum has to be registered before anything else here: pybind11 converts a default argument to
// a Python object when def runs, and variant defaults to kPrecise in three of the bindings below.
// With the enum missing at that point the import of the module would fail.
void BindStableSwap(py::module_& m) {
  // The two variants read the same amp number differently: A = 200 is passed as 20000 with PRECISE
  // and as 200 with LEGACY.
  py::enum_<StableSwapVariant>(m, "StableSwapVariant")
      .value("PRECISE", StableSwapVariant::kPrecise, "amp holds A * 100")
      .value("LEGACY", StableSwapVariant::kLegacy, "amp holds A");

  py::module_ functions =
      m.def_submodule("stable_swap", "The stable-swap invariant on scaled balances.");
  // The sequence from Python is first copied into a vector that lives for the length of the call,
  // so GetD works on C++ data only.
  functions.def(
      "get_d",
      [](const std::vector<U256>& xp, const U256& amp, StableSwapVariant variant) {
        return pools::stable_swap::GetD(xp, amp, variant);
      },
      "xp"_a, "amp"_a, "variant"_a = StableSwapVariant::kPrecise);
  // The indices are unsigned, so a negative one fails argument conversion with a TypeError; it
  // does not count from the end as in a Python list.
  functions.def(
      "get_y",
      [](std::size_t i, std::size_t j, const U256& x, const std::vector<U256>& xp, const U256& amp,
         StableSwapVariant variant) { return pools::stable_swap::GetY(i, j, x, xp, amp, variant); },
      "i"_a, "j"_a, "x"_a, "xp"_a, "amp"_a, "variant"_a = StableSwapVariant::kPrecise);

  // ReleaseGil on a method covers just the C++ call: pybind11 converts the arguments before it and
  // the result after it, both with the GIL held. Methods whose own body makes Python objects, such
  // as get_marginal_price, go without it.
  py::class_<StableSwapPool>(m, "StableSwapPool", R"doc(
A stable-swap pool of 2 to 4 coins exactly as the pool contracts compute: balances in each coin's
own units, rates 10**(36 - decimals), the amplification as the contract stores it and the fee in
units of 10**-10.)doc")
      .def(py::init([](const std::vector<U256>& balances, const std::vector<U256>& rates,
                       const U256& amp, const U256& fee, StableSwapVariant variant) {
             // The vectors are copies of the Python lists, so changing a list afterwards does not
             // alter the pool.
             return Take(StableSwapPool::Make(balances, rates, amp, fee, variant));
           }),
           "balances"_a, "rates"_a, "amp"_a, "fee"_a, "variant"_a = StableSwapVariant::kPrecise)
      .def_property_readonly("coins", &StableSwapPool::Coins)
      .def_property_readonly("balances",
                             [](const StableSwapPool& pool) {
                               // Copies into a vector, which reaches Python as a new list on each
                               // access; editing that list leaves the pool as it was.
                               return std::vector<U256>(pool.Balances().begin(),
                                                        pool.Balances().end());
                             })
      .def_property_readonly("rates",
                             [](const StableSwapPool& pool) {
                               // A coin of 6 decimals has the rate 10**(36 - 6) = 10**30, and one
                               // whole coin of it, 10**6 units, stands in xp as 10**18.
                               return std::vector<U256>(pool.Rates().begin(), pool.Rates().end());
                             })
      .def_property_readonly("amp", &StableSwapPool::Amp)
      .def_property_readonly("fee", &StableSwapPool::Fee)
      .def_property_readonly("variant", &StableSwapPool::Variant)
      .def(
          "xp",
          [](const StableSwapPool& pool) {
            // Only the first Coins() entries are copied, so for a pool of 3 coins the list holds
            // entries 0 to 2 and nothing that may follow them. The cast gives the iterator a
            // signed offset.
            const auto xp = Take(pool.Xp());
            return std::vector<U256>(xp.begin(), xp.begin() + static_cast<long>(pool.Coins()));
          },
          "The balances scaled to 18 decimals.")
      .def("get_d", &StableSwapPool::GetD, ReleaseGil())
      .def("get_dy", &StableSwapPool::GetDy, "i"_a, "j"_a, "dx"_a, ReleaseGil())
      .def("get_dx", &StableSwapPool::GetDx, "i"_a, "j"_a, "dy"_a, ReleaseGil(),
           "The least input of coin i whose get_dy covers dy.")
      .def(
          "get_marginal_price",
          [](const StableSwapPool& pool, std::size_t i, std::size_t j) {
            // Take raises before a Fraction is built if the price has an error. The GIL stays held
            // because FractionToPython imports a module and calls into Python.
            const pools::BigRational price = Take(pool.GetMarginalPrice(i, j));
            return FractionToPython(price.numerator, price.denominator);
          },
          "i"_a, "j"_a, "The exact marginal rate of coin j per coin i, fee included.")
      .def("get_max_amount_in", &StableSwapPool::GetMaxAmountIn, "i"_a, "j"_a, ReleaseGil())
      .def(
          "quote_many",
          [](const StableSwapPool& pool, py::handle amounts, std::size_t i, std::size_t j) {
            // The indices are fixed for the whole batch and the pool does not change between
            // amounts. A failing get_dy ends the batch with its error, and no partial list is
            // returned.
            return QuoteMany<U256, U256>(amounts,
                                         [&](const U256& dx) { return pool.GetDy(i, j, dx); });
          },
          "amounts"_a, "i"_a = 0, "j"_a = 1, "get_dy for every amount.");
}

// Accepts TickLiquidity objects and pairs mixed in one iterable, which is read once, so a
// generator works too. The order is kept and duplicates are passed on; judging the ticks is left
// to ConcentratedPool::Make. An empty iterable gives an empty vector. It reads Python objects, so
// the GIL must be held.
std::vector<pools::TickLiquidity> TicksFromPython(const py::iterable& ticks) {
  std::vector<pools::TickLiquidity> result;
  for (const py::handle tick : ticks) {
    // Tested first because a TickLiquidity is not a sequence and the pair cast below would reject
    // it.
    if (py::isinstance<pools::TickLiquidity>(tick)) {
      result.push_back(tick.cast<pools::TickLiquidity>());
      continue;
    }
    std::pair<std::int32_t, pools::Int256> pair;
    try {
      // (60, -5) becomes tick 60 with net -5. A tick of 2**31 does not fit int32 and ends in the
      // catch below. A net of 2**255 raises LibraryError inside the Int256 caster instead, which
      // is not a cast_error and so passes through with the library's message.
      pair = tick.cast<std::pair<std::int32_t, pools::Int256>>();
    } catch (const py::cast_error&) {
      // Replaces pybind11's general cast message with one that shows the offending entry, raised
      // in Python as TypeError.
      throw py::type_error(
          "a tick must be a TickLiquidity or a (tick, liquidity_net) pair of ints with the tick "
          "in int32, got " +
          std::string(py::repr(tick)));
    }
    result.push_back(pools::TickLiquidity{pair.first, pair.second});
  }
  return result;
}

// Tests whether a limit is present, not its value: an explicit 0 is handed on as 0, and only None
// selects the extreme of the direction. It works on C++ values alone, so it may run with the GIL
// released.
U256 LimitOrExtreme(bool zeroForOne, const std::optional<U256>& limit) {
  return limit ? *limit : pools::ExtremeSqrtPriceLimit(zeroForOne);
}

// Registers the value types ahead of the pool. TickLiquidity in particular must be known to
// pybind11 by the time a pool is constructed, since TicksFromPython recognizes its objects by the
// registered type.
void BindConcentratedPool(py::module_& m) {
  py::class_<pools::TickLiquidity>(m, "TickLiquidity", "An initialized tick and its liquidity_net.")
      .def(py::init([](std::int32_t tick, const pools::Int256& liquidityNet) {
             // A plain aggregate without a Result: the only bounds applied at this point are those
             // of the argument casters, int32 for the tick and int256 for the net.
             return pools::TickLiquidity{tick, liquidityNet};
           }),
           "tick"_a, "liquidity_net"_a)
      .def_readonly("tick", &pools::TickLiquidity::tick)
      .def_readonly("liquidity_net", &pools::TickLiquidity::liquidityNet)
      .def("__repr__", [](const pools::TickLiquidity& t) {
        // The net is signed and so uses the formatter from pools, giving text such as
        // TickLiquidity(60, -5).
        return "TickLiquidity(" + std::to_string(t.tick) + ", " +
               pools::ToDecimalString(t.liquidityNet) + ")";
      });
  // Like SwapResult below it has no constructor in Python; objects come from the quote methods.
  py::class_<pools::Quote>(m, "Quote", "Amounts of a quote, both as paid (amount_in with fee).")
      .def_readonly("amount_in", &pools::Quote::amountIn)
      .def_readonly("amount_out", &pools::Quote::amountOut)
      .def("__repr__", [](const pools::Quote& q) {
        return "Quote(amount_in=" + platform::ToDecimalString(q.amountIn) +
               ", amount_out=" + platform::ToDecimalString(q.amountOut) + ")";
      });
  // These amounts carry a sign, unlike those of Quote, so the two types cannot be swapped for one
  // another in calling code.
  py::class_<pools::SwapResult>(m, "SwapResult", "The signed amounts and the state after a swap.")
      .def_readonly("amount0", &pools::SwapResult::amount0)
      .def_readonly("amount1", &pools::SwapResult::amount1)
      .def_readonly("after", &pools::SwapResult::after)
      .def_readonly("ticks_crossed", &pools::SwapResult::ticksCrossed);

  py::class_<ConcentratedPool>(m, "ConcentratedPool", R"doc(
A concentrated-liquidity pool as its contract holds it: square-root price (Q96), current tick,
liquidity in range, fee in millionths, tick spacing and the initialized ticks (TickLiquidity or
(tick, liquidity_net) pairs, any order). Swaps step through ticks exactly as the contract. A
price limit of None is the extreme limit of the direction.)doc")
      .def(py::init([](const U256& sqrtPriceX96, std::int32_t tick, const U256& liquidity,
                       std::uint32_t fee, std::int32_t tickSpacing, const py::iterable& ticks) {
             // The ticks are converted before Make is entered, so a malformed entry raises its
             // TypeError first. The default for ticks is a single list made at import and shared
             // by all calls, which works because TicksFromPython only iterates it.
             return Take(ConcentratedPool::Make(sqrtPriceX96, tick, liquidity, fee, tickSpacing,
                                                TicksFromPython(ticks)));
           }),
           "sqrt_price_x96"_a, "tick"_a, "liquidity"_a, "fee"_a, "tick_spacing"_a,
           "ticks"_a = py::list())
      .def_property_readonly("sqrt_price_x96", &ConcentratedPool::SqrtPriceX96)
      .def_property_readonly("tick", &ConcentratedPool::Tick)
      .def_property_readonly("liquidity", &ConcentratedPool::Liquidity)
      .def_property_readonly("fee", &ConcentratedPool::Fee)
      .def_property_readonly("tick_spacing", &ConcentratedPool::TickSpacing)
      .def_property_readonly("ticks",
                             [](const ConcentratedPool& pool) {
                               // The list and its TickLiquidity entries are copies, detached from
                               // the pool.
                               return std::vector<pools::TickLiquidity>(pool.Ticks().begin(),
                                                                        pool.Ticks().end());
                             })
      .def_static("extreme_sqrt_price_limit", &pools::ExtremeSqrtPriceLimit, "zero_for_one"_a)
      .def(
          "swap",
          [](const ConcentratedPool& pool, bool zeroForOne, const pools::Int256& amountSpecified,
             const std::optional<U256>& limit) {
            // Runs without the GIL: the arguments are C++ values by now, and pybind11 wraps the
            // result after the GIL is back. The sign picks the mode, so 1000 asks to pay exactly
            // 1000 and -1000 to receive exactly 1000.
            return pools::Swap(pool, zeroForOne, amountSpecified,
                               LimitOrExtreme(zeroForOne, limit));
          },
          "zero_for_one"_a, "amount_specified"_a, "sqrt_price_limit_x96"_a = py::none(),
          ReleaseGil(),
          "A whole swap: amount_specified > 0 is an exact input, < 0 an exact output.")
      .def(
          "quote_exact_input",
          [](const ConcentratedPool& pool, bool zeroForOne, const U256& amountIn,
             const std::optional<U256>& limit) {
            // The amount is unsigned, as the mode lies in the method's name. A negative int raises
            // arbmath.Error during argument conversion, before any quote is run.
            return pools::QuoteExactInput(pool, zeroForOne, amountIn,
                                          LimitOrExtreme(zeroForOne, limit));
          },
          "zero_for_one"_a, "amount_in"_a, "sqrt_price_limit_x96"_a = py::none(), ReleaseGil())
      .def(
          "quote_exact_output",
          [](const ConcentratedPool& pool, bool zeroForOne, const U256& amountOut,
             const std::optional<U256>& limit) {
            // The limit follows the direction of the trade and not the fixed side, so it is
            // resolved just as for an exact input.
            return pools::QuoteExactOutput(pool, zeroForOne, amountOut,
                                           LimitOrExtreme(zeroForOne, limit));
          },
          "zero_for_one"_a, "amount_out"_a, "sqrt_price_limit_x96"_a = py::none(), ReleaseGil())
      .def(
          "max_input",
          [](const ConcentratedPool& pool, bool zeroForOne, const std::optional<U256>& limit) {
            // The limit bounds how far the price may move, so a nearer one than the extreme asks
            // for the maximum over a shorter stretch.
            return pools::MaxInput(pool, zeroForOne, LimitOrExtreme(zeroForOne, limit));
          },
          "zero_for_one"_a, "sqrt_price_limit_x96"_a = py::none(), ReleaseGil())
      .def(
          "marginal_price",
          [](const ConcentratedPool& pool) {
            // A square-root price of 2**96 gives 1, and 2**97 gives 2**194 / 2**192 = 4. The GIL
            // stays held for building the Fraction.
            const pools::Fraction price = pools::MarginalPrice(pool);
            return FractionToPython(price.numerator, price.denominator);
          },
          "sqrt_price_x96**2 / 2**192 exactly, without the fee.")
      .def(
          "quote_many",
          [](const ConcentratedPool& pool, py::handle amounts, bool zeroForOne,
             const std::optional<U256>& limit) {
            // Resolved once ahead of the batch; the lambda refers to it, so every amount is quoted
            // under the same limit.
            const U256 priceLimit = LimitOrExtreme(zeroForOne, limit);
            // The return type has to be spelled out: one return gives an error and the other a
            // U256, and the compiler could not deduce a common type from them.
            return QuoteMany<U256, U256>(amounts, [&](const U256& amountIn) -> Result<U256> {
              Result<pools::Quote> quote =
                  pools::QuoteExactInput(pool, zeroForOne, amountIn, priceLimit);
              // Hands the error to QuoteMany, which stops there and raises it once it holds the
              // GIL again.
              if (!quote) return quote.error();
              return quote->amountOut;
            });
          },
          "amounts"_a, "zero_for_one"_a = true, "sqrt_price_limit_x96"_a = py::none(),
          "The amount out of quote_exact_input for every amount.");
}

// The concentrated-liquidity building blocks that the pool's swap is made of, for those who
// simulate a range or a step of their own.
void BindConcentratedMath(py::module_& m) {
  // The constants are converted to Python objects once, at import. Assigning to the attribute from
  // Python does not change the bound the library uses.
  m.attr("MIN_TICK") = pools::kMinTick;
  m.attr("MAX_TICK") = pools::kMaxTick;
  m.attr("MIN_SQRT_RATIO") = pools::kMinSqrtRatio;
  m.attr("MAX_SQRT_RATIO") = pools::kMaxSqrtRatio;
  // Tick 0 gives sqrt(1) in Q64.96, which is 2**96.
  m.def("get_sqrt_ratio_at_tick", &pools::GetSqrtRatioAtTick, "tick"_a,
        "sqrt(1.0001**tick) in Q64.96, rounded up, exactly as the pool contracts compute it.");
  // Rounds toward the lower tick, also below zero: 2**96 gives tick 0, while 2**96 - 1 already
  // gives tick -1.
  m.def("get_tick_at_sqrt_ratio", &pools::GetTickAtSqrtRatio, "sqrt_price_x96"_a,
        "The greatest tick whose ratio is at or below sqrt_price_x96 "
        "(MIN_SQRT_RATIO <= sqrt_price_x96 < MAX_SQRT_RATIO).");
  // Adding token0 lowers the price and adding token1 raises it, so zero_for_one selects both the
  // token and the way the price moves.
  m.def("get_next_sqrt_price_from_input", &pools::GetNextSqrtPriceFromInput, "sqrt_price_x96"_a,
        "liquidity"_a, "amount_in"_a, "zero_for_one"_a,
        "The price after adding amount_in of token0 (zero_for_one) or token1.");
  // The token is the opposite one to the input function for the same flag, but the price moves the
  // same way: taking out token1 lowers it.
  m.def("get_next_sqrt_price_from_output", &pools::GetNextSqrtPriceFromOutput, "sqrt_price_x96"_a,
        "liquidity"_a, "amount_out"_a, "zero_for_one"_a,
        "The price after removing amount_out of token1 (zero_for_one) or token0.");
  // A pool rounds what it is owed up and what it pays out down. An exact value of 10/3 is thus 4
  // with round_up and 3 without, and a wrong flag shifts a result by one unit.
  m.def("get_amount0_delta", &pools::GetAmount0Delta, "sqrt_ratio_a_x96"_a, "sqrt_ratio_b_x96"_a,
        "liquidity"_a, "round_up"_a, "Token0 between two prices (either order).");
  m.def("get_amount1_delta", &pools::GetAmount1Delta, "sqrt_ratio_a_x96"_a, "sqrt_ratio_b_x96"_a,
        "liquidity"_a, "round_up"_a, "Token1 between two prices (either order).");
  // There is no round_up here or in the token1 counterpart, because the sign of liquidity settles
  // the rounding.
  m.def("get_amount0_delta_signed", &pools::GetAmount0DeltaSigned, "sqrt_ratio_a_x96"_a,
        "sqrt_ratio_b_x96"_a, "liquidity"_a,
        "Token0 for a signed liquidity change (int128): rounded up when adding, down when "
        "removing.");
  m.def("get_amount1_delta_signed", &pools::GetAmount1DeltaSigned, "sqrt_ratio_a_x96"_a,
        "sqrt_ratio_b_x96"_a, "liquidity"_a,
        "Token1 for a signed liquidity change (int128): rounded up when adding, down when "
        "removing.");

  // Reports the price reached along with the amounts, so a caller simulating several steps can
  // feed sqrt_price_next_x96 into the next one as the current price.
  py::class_<pools::SwapStep>(m, "SwapStep", "One step of a swap within one liquidity range.")
      .def_readonly("sqrt_price_next_x96", &pools::SwapStep::sqrtPriceNextX96)
      .def_readonly("amount_in", &pools::SwapStep::amountIn)
      .def_readonly("amount_out", &pools::SwapStep::amountOut)
      .def_readonly("fee_amount", &pools::SwapStep::feeAmount)
      .def("__repr__", [](const pools::SwapStep& s) {
        return "SwapStep(sqrt_price_next_x96=" + platform::ToDecimalString(s.sqrtPriceNextX96) +
               ", amount_in=" + platform::ToDecimalString(s.amountIn) +
               ", amount_out=" + platform::ToDecimalString(s.amountOut) +
               ", fee_amount=" + platform::ToDecimalString(s.feeAmount) + ")";
      });
  // No direction flag is passed, so swapping the current and target prices reverses the trade.
  // With fee_pips 3000 an exact input of 1,000,000 leaves at most 997,000 to move the price.
  m.def("compute_swap_step", &pools::ComputeSwapStep, "sqrt_price_current_x96"_a,
        "sqrt_price_target_x96"_a, "liquidity"_a, "amount_remaining"_a, "fee_pips"_a,
        "One step from the current price toward the target (zero_for_one when current >= "
        "target): amount_remaining >= 0 is an exact input (fee included), < 0 an exact "
        "output. fee_pips in millionths.");
}

}  // namespace

// To be called once per process for the module: pybind11 throws when a C++ type is registered a
// second time.
void BindPools(py::module_& m) {
  BindConstantProduct(m);
  BindStableSwap(m);
  BindConcentratedPool(m);
  BindConcentratedMath(m);
}

}  // namespace arbmath::python
