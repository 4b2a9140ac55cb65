// Arbitrage evaluation: tokens and pool data, the pricing registry with its pricers, the gas
// estimator that Python implements, and the arbitrage calculator that turns a path of pools
// into an opportunity record.
#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/math/arbitrage_calculator.hpp"
#include "pkg/math/exchange_pricing.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

namespace arbmath::python {
namespace {

using namespace py::literals;
using math::ArbitrageCalculator;
using math::ExchangePricer;
using math::ExchangePricingEngine;
using math::ExchangeStep;
using math::GasEstimator;
using math::PoolData;
using math::RiskAssessment;
using math::TokenInfo;
using math::UniversalDecimal;
using types::ArbitrageOpportunity;

// Pool data is shared with the library as pointers to const; Python holds the same objects
// through a mutable holder type but never changes them (every attribute is read-only), so
// that an estimator can tell pools apart by identity.
using PoolHandle = std::shared_ptr<PoolData>;
using PoolList = std::vector<PoolHandle>;

// The cast shares ownership with the given pointer and copies nothing. As the address stays the
// same, pybind11 finds the Python object that already wraps this pool and returns it instead of
// making a second one. A null pointer stays null and reaches Python as None.
PoolHandle Handle(const std::shared_ptr<const PoolData>& pool) {
  return std::const_pointer_cast<PoolData>(pool);
}

// Copies the pointers, not the pools. The new vector holds its own share of each pool, in the same
// order, so the pools live at least as long as the library call that reads them.
std::vector<std::shared_ptr<const PoolData>> ConstPath(const PoolList& path) {
  return std::vector<std::shared_ptr<const PoolData>>(path.begin(), path.end());
}

// Turns an argument that may be None into the pointer form PoolData stores. Absence becomes a null
// pointer, while a given zero becomes a pointer to zero, so "not known" and "zero" stay distinct.
// The property getters make the opposite trip with Optional.
template <class T>
std::shared_ptr<const T> Shared(std::optional<T> value) {
  if (!value) return nullptr;
  return std::make_shared<const T>(std::move(*value));
}

// Python's own repr quotes the two texts, so a quote or control character in a symbol comes out
// escaped. A token of address 0xab, symbol WETH and 18 decimals prints as TokenInfo('0xab',
// 'WETH', 18). std::to_string promotes the 8-bit decimals to int, so they print as a number and
// not as a character.
std::string TokenRepr(const TokenInfo& t) {
  return "TokenInfo(" + std::string(py::repr(py::str(t.Address))) + ", " +
         std::string(py::repr(py::str(t.Symbol))) + ", " + std::to_string(t.Decimals) + ")";
}

void BindPoolData(py::module_& m) {
  py::class_<TokenInfo>(m, "TokenInfo", R"doc(
A token of a pool: its address text (routes match tokens by exact equality of this text), its
symbol and its decimal places.)doc")
      .def(py::init([](std::string address, std::string symbol, std::uint8_t decimals) {
             // The std::uint8_t parameter sets the range of decimals: pybind11 refuses a Python
             // int outside 0 to 255 with a TypeError before this body runs.
             return TokenInfo{std::move(address), std::move(symbol), decimals};
           }),
           "address"_a, "symbol"_a, "decimals"_a)
      .def_readonly("address", &TokenInfo::Address)
      .def_readonly("symbol", &TokenInfo::Symbol)
      .def_readonly("decimals", &TokenInfo::Decimals)
      .def("__eq__", [](const TokenInfo& a, const TokenInfo& b) { return a == b; })
      .def("__hash__",
           [](const TokenInfo& t) {
             // A Python class that defines __eq__ alone is unhashable, so the hash is given
             // explicitly. It is taken from a tuple of the three constructor values, which gives
             // tokens built from the same values the same hash and lets them serve as dict keys. A
             // field that joins the comparison may join this tuple; one that leaves the comparison
             // must leave it too.
             return py::hash(py::make_tuple(t.Address, t.Symbol, t.Decimals));
           })
      .def("__repr__", &TokenRepr);

  // No __eq__ or __hash__ is bound, so Python falls back to identity: two pools built from equal
  // arguments are unequal and make two dict keys. The shared_ptr holder lets Python and library
  // records own one pool together.
  py::class_<PoolData, PoolHandle>(m, "PoolData", R"doc(
One pool's state for the pricers and the arbitrage calculator. Every field but the address, the
exchange type and the tokens may be None; each pricer's validate_pool_data says which ones it
needs. fee and swap_fee_rate are fractions of the traded amount (0.003 is 0.3 %). Immutable:
the calculator and an estimator see this very object.)doc")
      .def(py::init([](std::string address, std::string exchangeType, TokenInfo token0,
                       TokenInfo token1, std::optional<UniversalDecimal> reserve0,
                       std::optional<UniversalDecimal> reserve1,
                       std::optional<UniversalDecimal> fee, std::optional<BigInt> sqrtPriceX96,
                       std::optional<BigInt> tick, std::optional<BigInt> liquidity,
                       std::optional<BigInt> a, std::vector<UniversalDecimal> weights,
                       std::optional<UniversalDecimal> swapFeeRate) {
             // The constructor checks nothing about the combination of fields. A "uniswap_v3" pool
             // without sqrt_price_x96 can be built, and the lack shows when a pricer validates the
             // pool.
             auto pool = std::make_shared<PoolData>();
             pool->Address = std::move(address);
             pool->ExchangeType = std::move(exchangeType);
             pool->Token0 = std::move(token0);
             pool->Token1 = std::move(token1);
             pool->Reserve0 = Shared(std::move(reserve0));
             pool->Reserve1 = Shared(std::move(reserve1));
             pool->Fee = Shared(std::move(fee));
             pool->SqrtPriceX96 = Shared(std::move(sqrtPriceX96));
             pool->Tick = Shared(std::move(tick));
             pool->Liquidity = Shared(std::move(liquidity));
             pool->A = Shared(std::move(a));
             // Each weight gets a pointer of its own, in the order given. An omitted argument
             // leaves Weights empty, which is how a pool without weights is represented.
             for (UniversalDecimal& weight : weights) {
               pool->Weights.push_back(std::make_shared<const UniversalDecimal>(std::move(weight)));
             }
             pool->SwapFeeRate = Shared(std::move(swapFeeRate));
             return pool;
           }),
           "address"_a, "exchange_type"_a, "token0"_a, "token1"_a, "reserve0"_a = py::none(),
           "reserve1"_a = py::none(), "fee"_a = py::none(), "sqrt_price_x96"_a = py::none(),
           "tick"_a = py::none(), "liquidity"_a = py::none(), "a"_a = py::none(),
           "weights"_a = std::vector<UniversalDecimal>(), "swap_fee_rate"_a = py::none())
      .def_readonly("address", &PoolData::Address)
      .def_readonly("exchange_type", &PoolData::ExchangeType)
      .def_readonly("token0", &PoolData::Token0)
      .def_readonly("token1", &PoolData::Token1)
      .def_property_readonly("reserve0", [](const PoolData& p) { return Optional(p.Reserve0); })
      .def_property_readonly("reserve1", [](const PoolData& p) { return Optional(p.Reserve1); })
      .def_property_readonly("fee", [](const PoolData& p) { return Optional(p.Fee); })
      .def_property_readonly("sqrt_price_x96",
                             [](const PoolData& p) { return Optional(p.SqrtPriceX96); })
      .def_property_readonly("tick", [](const PoolData& p) { return Optional(p.Tick); })
      .def_property_readonly("liquidity", [](const PoolData& p) { return Optional(p.Liquidity); })
      .def_property_readonly("a", [](const PoolData& p) { return Optional(p.A); })
      .def_property_readonly("weights",
                             [](const PoolData& p) {
                               // Builds a new list on every read, so a caller who changes the list
                               // does not change the pool. An entry is optional because the
                               // library stores weights as pointers, and a null one must show as
                               // None rather than be dereferenced.
                               std::vector<std::optional<UniversalDecimal>> weights;
                               for (const auto& w : p.Weights) weights.push_back(Optional(w));
                               return weights;
                             })
      .def_property_readonly("swap_fee_rate",
                             [](const PoolData& p) { return Optional(p.SwapFeeRate); })
      .def("__repr__", [](const PoolData& p) {
        // The trailing dots stand for the optional fields, which are left out to keep the text
        // short; it is not an expression that rebuilds the pool.
        return "PoolData(" + std::string(py::repr(py::str(p.Address))) + ", " +
               std::string(py::repr(py::str(p.ExchangeType))) + ", " + TokenRepr(p.Token0) + ", " +
               TokenRepr(p.Token1) + ", ...)";
      });

  // The pool property goes through Handle because the step stores a pointer to const while the
  // Python class is held by a pointer to mutable. A step therefore returns the very PoolData
  // object it was built from.
  py::class_<ExchangeStep>(m, "ExchangeStep", R"doc(
One hop of an execution route: the exchange, the pool, the tokens and amounts in and out, the
price impact (a percentage with 4 decimals: 10000 is 1 %) and the estimated gas units.)doc")
      .def(py::init([](std::string exchange, PoolHandle pool, TokenInfo tokenIn, TokenInfo tokenOut,
                       UniversalDecimal amountIn, UniversalDecimal amountOut,
                       UniversalDecimal priceImpact, std::uint64_t estimatedGas) {
             // The values are matched to the members by position. Neighbours of one type, such as
             // the two tokens or the three decimals, could be swapped without a compile error, so
             // this order must follow the struct's declaration.
             return ExchangeStep{std::move(exchange),    std::move(pool),     std::move(tokenIn),
                                 std::move(tokenOut),    std::move(amountIn), std::move(amountOut),
                                 std::move(priceImpact), estimatedGas};
           }),
           "exchange"_a, "pool"_a, "token_in"_a, "token_out"_a, "amount_in"_a, "amount_out"_a,
           "price_impact"_a, "estimated_gas"_a = 0)
      .def_readonly("exchange", &ExchangeStep::Exchange)
      .def_property_readonly("pool", [](const ExchangeStep& s) { return Handle(s.Pool); })
      .def_readonly("token_in", &ExchangeStep::TokenIn)
      .def_readonly("token_out", &ExchangeStep::TokenOut)
      .def_readonly("amount_in", &ExchangeStep::AmountIn)
      .def_readonly("amount_out", &ExchangeStep::AmountOut)
      .def_readonly("price_impact", &ExchangeStep::PriceImpact)
      .def_readonly("estimated_gas", &ExchangeStep::EstimatedGas);
}

// A pricer family's class: the type says which model prices it, and it is built from a
// converter (a new one when none is given) as the library's factory builds it.
template <class Pricer>
void BindFamily(py::module_& m, const char* name, const char* doc,
                std::shared_ptr<Pricer> (*make)(std::shared_ptr<math::DecimalConverter>)) {
  // ExchangePricer is named as the base, so a family class inherits the pricing methods and adds
  // only a constructor. pybind11 refuses a class whose base is not registered yet, hence
  // BindPricing registers ExchangePricer before its first call to this template.
  py::class_<Pricer, ExchangePricer, std::shared_ptr<Pricer>>(m, name, doc)
      .def(py::init([make](std::shared_ptr<math::DecimalConverter> converter) {
             // None arrives as a null pointer and is replaced here, so make always receives a
             // converter. Two pricers built without an argument have separate converters; passing
             // one converter to both makes them share it.
             if (!converter) converter = std::make_shared<math::DecimalConverter>();
             return make(std::move(converter));
           }),
           "converter"_a = nullptr);
}

void BindPricing(py::module_& m) {
  py::class_<ExchangePricer, std::shared_ptr<ExchangePricer>>(m, "ExchangePricer", R"doc(
Prices trades in the pools of one exchange family. An amount names its token by its symbol: the
pool token of that symbol is the one paid in (or out). Obtained from ExchangePricingEngine, or
built as one of the family classes below, e.g. UniswapV2Pricer(converter=None).)doc")
      .def("calculate_amount_in", &ExchangePricer::CalculateAmountIn, "amount"_a, "pool"_a,
           "The input needed to receive `amount` of the token paid out.")
      .def("calculate_amount_out", &ExchangePricer::CalculateAmountOut, "amount"_a, "pool"_a,
           "The output received for `amount` of the token paid in.")
      .def("calculate_price_impact", &ExchangePricer::CalculatePriceImpact, "amount"_a, "pool"_a,
           "The price impact of paying in `amount`: a percentage with 4 decimals (10000 is 1 %).")
      .def("get_minimum_liquidity", &ExchangePricer::GetMinimumLiquidity, "pool"_a,
           "The smaller of the pool's two token balances by decimal value.")
      .def("get_spot_price", &ExchangePricer::GetSpotPrice, "pool"_a,
           "The price of one whole token0 in token1, with 18 decimals and token1's symbol.")
      .def(
          "validate_pool_data",
          [](const ExchangePricer& pricer, const PoolData& pool) {
            // The lambda returns nothing, so success is None in Python. Check turns a failed
            // validation into an exception, which keeps the C++ Result out of the Python
            // interface.
            Check(pricer.ValidatePoolData(pool));
          },
          "pool"_a, "None when the pool holds what this pricer needs; else raises what it lacks.");
  // The concrete families, so that a pricer's type says which model prices it.
  BindFamily<math::UniswapV2Pricer>(
      m, "UniswapV2Pricer", "Constant-product pools (reserves and a fee in ten-thousandths).",
      &math::NewUniswapV2Pricer);
  BindFamily<math::UniswapV3Pricer>(
      m, "UniswapV3Pricer", "Concentrated-liquidity pools (sqrt_price_x96, liquidity, fee).",
      &math::NewUniswapV3Pricer);
  BindFamily<math::BalancerPricer>(m, "BalancerPricer", "Weighted pools of two equal weights.",
                                   &math::NewBalancerPricer);
  BindFamily<math::CurvePricer>(m, "CurvePricer",
                                "Two-coin stable-swap pools (balances, A and a fee in millionths).",
                                &math::NewCurvePricer);
  BindFamily<math::SushiSwapPricer>(
      m, "SushiSwapPricer", "A constant-product exchange priced by its own UniswapV2Pricer.",
      &math::NewSushiSwapPricer);
  BindFamily<math::CamelotPricer>(
      m, "CamelotPricer", "A concentrated-liquidity exchange priced by its own UniswapV3Pricer.",
      &math::NewCamelotPricer);

  py::class_<ExchangePricingEngine, std::shared_ptr<ExchangePricingEngine>>(
      m, "ExchangePricingEngine", R"doc(
The registry of pricers by exchange type ("uniswap_v3", "uniswap_v2", "sushiswap", "camelot",
"balancer", "traderjoe", "ramses", "curve"), sharing one converter. Read-only once built.)doc")
      .def(py::init(&math::NewExchangePricingEngine))
      .def("calculate_spot_price", &ExchangePricingEngine::CalculateSpotPrice, "pool"_a,
           "The spot price of `pool` from the pricer of its exchange type.")
      .def("pricer", &ExchangePricingEngine::Pricer, "exchange"_a,
           "The pricer registered for `exchange`, or None.")
      .def_property_readonly(
          "pricers",
          [](const ExchangePricingEngine& engine) {
            // Copies the registry into a sorted map, which becomes a new dict with its keys in
            // alphabetical order, "balancer" before "camelot". The pricers themselves are shared,
            // not copied. Adding to or removing from the dict leaves the engine as it was.
            return std::map<std::string, std::shared_ptr<ExchangePricer>>(engine.Pricers().begin(),
                                                                          engine.Pricers().end());
          },
          "Every registered pricer by exchange type.")
      .def_property_readonly(
          "converter", [](const ExchangePricingEngine& engine) { return engine.Converter(); });
}

/// The estimator as Python implements it: a subclass of arbmath.GasEstimator defines
/// estimate_flash_swap_gas(route), estimate_swap_gas(exchange, pool_data) and
/// get_current_gas_price(). An arbmath.Error raised there is the estimator's failure, which the
/// library reports in its own words; any other exception is kept and raised again when the
/// calculator's call returns, since the library cannot carry it.
class PyGasEstimator : public GasEstimator {
 public:
  using GasEstimator::GasEstimator;

  // The list is built inside the lambda because creating Python objects needs the interpreter
  // lock, which Ask takes before it calls makeArgs. The route is wrapped in a tuple of one
  // element, so the override receives one list argument and not one argument per pool.
  Result<std::uint64_t> EstimateFlashSwapGas(math::PoolPath route) override {
    return Ask<std::uint64_t>("estimate_flash_swap_gas", [&] {
      PoolList pools;
      for (const auto& pool : route) pools.push_back(Handle(pool));
      return py::make_tuple(pools);
    });
  }

  // Passes two arguments, the exchange text and the pool. Handle gives the override the same
  // Python object the caller put in the path, so an estimator may look up its figures by pool
  // identity.
  Result<std::uint64_t> EstimateSwapGas(const math::ExchangeType& exchange,
                                        const std::shared_ptr<const PoolData>& poolData) override {
    return Ask<std::uint64_t>("estimate_swap_gas",
                              [&] { return py::make_tuple(exchange, Handle(poolData)); });
  }

  Result<UniversalDecimal> GetCurrentGasPrice() override {
    return Ask<UniversalDecimal>("get_current_gas_price", [] { return py::tuple(); });
  }

  /// Raises the exception that an override raised during the last call, if any.
  void RaisePending() {
    // The slot is emptied before the exception is thrown; otherwise the next call, even a
    // successful one, would raise the old exception again. Rethrown from here, it passes through
    // pybind11 and appears in Python as the exception the override raised.
    std::exception_ptr pending = std::exchange(pending_, nullptr);
    if (pending) std::rethrow_exception(pending);
  }

 private:
  template <class T, class MakeArgs>
  Result<T> Ask(const char* name, MakeArgs makeArgs) {
    // Taking the lock is harmless when this thread already holds it. The guard stands outside the
    // try block so that it outlives the Python objects made within it and is still held while the
    // handlers below read the exception.
    py::gil_scoped_acquire gil;
    try {
      // get_override searches the Python object registered for this address, so the pointer is
      // cast to GasEstimator, the type that was bound. It yields an empty function when the
      // subclass does not define the method; that is answered with an ordinary error and leaves
      // nothing pending.
      const py::function method = py::get_override(static_cast<const GasEstimator*>(this), name);
      if (!method) return platform::Errorf("the gas estimator does not define {}", name);
      const py::object answer = method(*makeArgs());
      try {
        // A wrong answer fails in this cast. An estimate_swap_gas that returns -1 cannot fit
        // std::uint64_t, so pybind11 throws a cast_error, which is replaced by a TypeError reading
        // "estimate_swap_gas must return an int from 0 to 2**64 - 1, got -1".
        return answer.template cast<T>();
      } catch (const py::cast_error&) {
        // Thrown inside the outer try block, so the last handler below catches it and keeps it. It
        // never passes through the library's own frames.
        throw py::type_error(fmt::format("{} must return {}, got {}", name, kReturns<T>,
                                         std::string(py::repr(answer))));
      }
    } catch (py::error_already_set& e) {
      // arbmath.Error and its subclasses are the agreed way to say that a figure is unknown. Only
      // their text goes on, as a library error, and nothing is kept, so the calculator decides
      // what the failure means.
      if (e.matches(ErrorType())) return platform::Error(py::str(e.value()).cast<std::string>());
      return Keep(name);
    } catch (const std::exception&) {
      return Keep(name);
    }
  }

  // What an override must return, for the message when it returns something else.
  template <class T>
  static constexpr const char* kReturns =
      std::is_same_v<T, UniversalDecimal> ? "a UniversalDecimal" : "an int from 0 to 2**64 - 1";

  // Call this only from within a catch block, because std::current_exception returns the exception
  // being handled there. The first exception wins: if the library goes on to ask another question
  // that also fails, the original cause is still the one raised. The returned error merely makes
  // the library stop in its usual way.
  platform::Error Keep(const char* name) {
    if (!pending_) pending_ = std::current_exception();
    return platform::Errorf("the gas estimator's {} raised an exception", name);
  }

  static py::handle ErrorType() {
    // The class is looked up once, at first use, and cached. release() gives up ownership on
    // purpose: a static py::object would drop its reference at process exit, when the interpreter
    // may already be gone.
    static const py::handle kType =
        py::object(py::module_::import("arbmath._arbmath").attr("Error")).release();
    return kType;
  }

  // One slot for each estimator object, not for each call. Keep fills it and RaisePending empties
  // it, so it should be null when a calculator call begins.
  std::exception_ptr pending_;
};

/// Runs `call` on `calculator` and raises an exception that its Python estimator kept.
template <class Call>
auto Asking(const ArbitrageCalculator& calculator, GasEstimator* estimator, Call call) {
  // The result is held back until the estimators have been checked. A kept exception takes
  // precedence over it, whether the library reported a failure or a value.
  auto result = call();
  // Both candidates are checked because the call may have asked either one. The dynamic_cast skips
  // a null pointer and an estimator written in C++. If both entries are the same object, the
  // second check simply finds an empty slot.
  for (GasEstimator* asked : {estimator, calculator.Estimator().get()}) {
    if (auto* python = dynamic_cast<PyGasEstimator*>(asked)) python->RaisePending();
  }
  return result;
}

void BindEstimator(py::module_& m) {
  // PyGasEstimator is named as the alias class, so an instance of a Python subclass holds one, and
  // the library's virtual calls reach the Python methods through it. The three estimate and price
  // methods are not bound here, hence a subclass has no base version to call through super().
  py::class_<GasEstimator, PyGasEstimator, std::shared_ptr<GasEstimator>>(m, "GasEstimator", R"doc(
Supplies gas figures to an arbitrage evaluation. Subclass it and define
estimate_flash_swap_gas(route) -> int (gas units of a flash swap through the route, a list of
PoolData), estimate_swap_gas(exchange, pool_data) -> int (gas units of one swap) and
get_current_gas_price() -> UniversalDecimal (the price of one gas unit). Raise arbmath.Error
when a figure is unknown: the calculator reports it with the library's message.)doc")
      .def(py::init<>());
}

void BindRisk(py::module_& m) {
  py::class_<RiskAssessment>(m, "RiskAssessment", R"doc(
The graded risks of a route: "low", "medium", "high" or "critical" (any other text ranks below
all four). competition and slippage are not graded and warnings is always empty.)doc")
      .def(py::init([](std::string overall, std::string liquidity, std::string priceImpact,
                       std::string competition, std::string slippage, std::string gasPrice,
                       std::vector<std::string> warnings, double overallRisk) {
             // Six of these values are plain texts matched by position, so a wrong order would
             // compile and mislabel the grades. The order must follow the struct's members.
             return RiskAssessment{std::move(overall),     std::move(liquidity),
                                   std::move(priceImpact), std::move(competition),
                                   std::move(slippage),    std::move(gasPrice),
                                   std::move(warnings),    overallRisk};
           }),
           "overall"_a = "", "liquidity"_a = "", "price_impact"_a = "", "competition"_a = "",
           "slippage"_a = "", "gas_price"_a = "", "warnings"_a = std::vector<std::string>(),
           "overall_risk"_a = 0.0)
      .def_readonly("overall", &RiskAssessment::Overall)
      .def_readonly("liquidity", &RiskAssessment::Liquidity)
      .def_readonly("price_impact", &RiskAssessment::PriceImpact)
      .def_readonly("competition", &RiskAssessment::Competition)
      .def_readonly("slippage", &RiskAssessment::Slippage)
      .def_readonly("gas_price", &RiskAssessment::GasPrice)
      .def_readonly("warnings", &RiskAssessment::Warnings)
      .def_readonly("overall_risk", &RiskAssessment::OverallRisk);
  // No constructor is bound, so Python cannot create a Profits; it only receives one, as from
  // calculate_profits.
  py::class_<math::Profits>(m, "Profits", "Gross profit, net profit and the profit percentage.")
      .def_readonly("gross_profit", &math::Profits::GrossProfit)
      .def_readonly("net_profit", &math::Profits::NetProfit)
      .def_readonly("profit_percent", &math::Profits::ProfitPercent);
}

// Sorts the records of a Python list in place, None standing for an absent record; the list
// keeps its objects, only their order changes.
void SortRecords(const ArbitrageCalculator& calculator, const py::list& records) {
  // The library orders a vector of C++ pointers, and the map leads from each address back to its
  // Python object. For [a, None, b] the vector is a, null, b; if the library returns b, a, null,
  // the list becomes [b, a, None] with the same objects a and b.
  std::vector<std::shared_ptr<ArbitrageOpportunity>> pointers;
  std::unordered_map<const ArbitrageOpportunity*, py::object> objects;
  py::object none = py::none();
  for (const py::handle item : records) {
    if (item.is_none()) {
      pointers.push_back(nullptr);
      continue;
    }
    // An item that is neither None nor a record makes this cast throw. That happens before the
    // first write to the list, so a failed call leaves its order unchanged.
    auto* record = item.cast<ArbitrageOpportunity*>();
    // Non-owning: the list keeps every record alive while the library orders them.
    pointers.emplace_back(std::shared_ptr<ArbitrageOpportunity>(), record);
    // Holds a reference of its own to each object. The loop below overwrites list entries one by
    // one, and without this reference a record whose entry is overwritten before it is put back
    // could be destroyed. A record listed twice has one map entry and two pointers, so it is still
    // written back twice.
    objects.emplace(record, py::reinterpret_borrow<py::object>(item));
  }
  calculator.SortOpportunitiesByProfitability(pointers);
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    records[i] = pointers[i] ? objects.at(pointers[i].get()) : none;
  }
}

void BindCalculator(py::module_& m) {
  using Calc = ArbitrageCalculator;
  py::class_<Calc, std::shared_ptr<Calc>>(m, "ArbitrageCalculator", R"doc(
Evaluates arbitrage paths (lists of PoolData in trading order) with a gas estimator, its own
converter and pricing registry and fixed thresholds (net profit 0.01 ETH, price impact 0.02,
slippage allowance 0.01, gas price 50 GWEI). Without an estimator every gas question fails with
"no gas estimator". Records come back as ArbitrageOpportunity.)doc")
      .def(py::init([](std::shared_ptr<GasEstimator> estimator) {
             // The keep_alive below ties the estimator's Python object to the calculator. The
             // shared pointer alone keeps the C++ part alive; if the Python part were collected,
             // get_override would no longer find the subclass's methods. With None there is
             // nothing to hold.
             return math::NewArbitrageCalculator(std::move(estimator));
           }),
           "gas_estimator"_a = py::none(), py::keep_alive<1, 2>())
      .def_static("decimal_amount_to_universal", &Calc::decimalAmountToUniversal, "dec"_a,
                  "The UniversalDecimal that a record's DecimalAmount describes.")
      .def(
          "calculate_arbitrage_opportunity",
          [](const Calc& c, const PoolList& path, const UniversalDecimal& inputAmount,
             const TokenInfo& inputToken, const TokenInfo& outputToken, GasEstimator* estimator) {
            const auto pools = ConstPath(path);
            return Asking(c, estimator, [&] {
              // The overload with an estimator uses it for this call only and does not replace the
              // calculator's own. The pointer is borrowed from the Python argument, which lives
              // until the call returns.
              return estimator != nullptr
                         ? c.CalculateArbitrageOpportunity(pools, inputAmount, inputToken,
                                                           outputToken, *estimator)
                         : c.CalculateArbitrageOpportunity(pools, inputAmount, inputToken,
                                                           outputToken);
            });
          },
          "path"_a, "input_amount"_a, "input_token"_a, "output_token"_a, "estimator"_a = py::none(),
          "The opportunity record of `path` for `input_amount` of `input_token`; `estimator`, "
          "when given, answers the gas questions in place of the calculator's own.")
      .def(
          "calculate_execution_route",
          [](const Calc& c, const PoolList& path, const UniversalDecimal& inputAmount,
             const TokenInfo& inputToken) {
            const auto pools = ConstPath(path);
            // The null pointer means that no estimator was given for this call. Asking still
            // checks the calculator's own one.
            return Asking(c, nullptr, [&] {
              return c.calculateExecutionRoute(pools, inputAmount, inputToken);
            });
          },
          "path"_a, "input_amount"_a, "input_token"_a,
          "One step per pool on \"uniswap_v3\", the amount passed through, gas from the "
          "estimator.")
      .def(
          "calculate_total_gas_cost",
          [](const Calc& c, const std::vector<ExchangeStep>& route) {
            // A binding whose call may reach the estimator has to go through Asking. Called
            // directly, it would show the library's error text instead of the Python exception,
            // which would stay in the slot and be raised by a later, unrelated call.
            return Asking(c, nullptr, [&] { return c.calculateTotalGasCost(route); });
          },
          "route"_a, "The route's gas (and a flash swap for several steps) times the gas price.")
      .def("calculate_profits", &Calc::calculateProfits, "input_amount"_a, "output_amount"_a,
           "gas_cost"_a, "input_token"_a, "output_token"_a)
      .def(
          "calculate_total_price_impact",
          [](const Calc& c, const std::vector<ExchangeStep>& route) {
            return c.calculateTotalPriceImpact(route);
          },
          "route"_a)
      .def("calculate_minimum_output", &Calc::calculateMinimumOutput, "expected_output"_a)
      .def_static(
          "estimate_execution_time",
          [](const std::vector<ExchangeStep>& route) { return Calc::estimateExecutionTime(route); },
          "route"_a)
      .def("convert_to_eth", &Calc::convertToETH, "amount"_a, "token"_a)
      .def(
          "assess_risks",
          [](const Calc& c, const std::vector<ExchangeStep>& route,
             const UniversalDecimal& priceImpact, const UniversalDecimal& netProfit) {
            return Asking(c, nullptr, [&] { return c.assessRisks(route, priceImpact, netProfit); });
          },
          "route"_a, "price_impact"_a, "net_profit"_a)
      .def(
          "assess_liquidity_risk",
          [](const Calc& c, const std::vector<ExchangeStep>& route) {
            return c.assessLiquidityRisk(route);
          },
          "route"_a)
      .def("assess_price_impact_risk", &Calc::assessPriceImpactRisk, "price_impact"_a)
      .def("assess_profitability_risk", &Calc::assessProfitabilityRisk, "net_profit"_a)
      .def("assess_gas_price_risk",
           [](const Calc& c) { return Asking(c, nullptr, [&] { return c.assessGasPriceRisk(); }); })
      .def_static(
          "calculate_overall_risk",
          [](const std::vector<std::string>& risks) { return Calc::calculateOverallRisk(risks); },
          "risks"_a)
      .def("calculate_confidence", &Calc::calculateConfidence, "risk"_a, "net_profit"_a,
           "price_impact"_a)
      .def(
          "is_opportunity_profitable",
          [](const Calc& c, const ArbitrageOpportunity* record) {
            // The parameter is a pointer so that None can arrive as nullptr and be answered by the
            // library; pybind11 would refuse None for a reference.
            return c.IsOpportunityProfitable(record);
          },
          "opportunity"_a, "Whether the record passes the four gates; None does not.")
      .def("check_profit_threshold", &Calc::checkProfitThreshold, "opportunity"_a)
      .def("check_price_impact_threshold", &Calc::checkPriceImpactThreshold, "opportunity"_a)
      .def_static("check_risk_level", &Calc::checkRiskLevel, "opportunity"_a)
      .def_static("check_confidence_threshold", &Calc::checkConfidenceThreshold, "opportunity"_a)
      .def("sort_opportunities_by_profitability", &SortRecords, "opportunities"_a,
           "Sorts a list of records (None for an absent one) in place by net profit, highest "
           "first.")
      .def_property_readonly("pricing_engine", &Calc::PricingEngine)
      .def_property_readonly("converter", [](const Calc& c) { return c.Converter(); })
      .def_property_readonly("estimator", &Calc::Estimator)
      .def_property_readonly("min_profit_threshold", &Calc::MinProfitThreshold)
      .def_property_readonly("max_price_impact", &Calc::MaxPriceImpact)
      .def_property_readonly("max_slippage", &Calc::MaxSlippage)
      .def_property_readonly("max_gas_price_gwei", &Calc::MaxGasPriceGwei);
}

}  // namespace

void BindEvaluation(py::module_& m) {
  // Pools and tokens come first because the later groups use them in their signatures. pybind11
  // writes a function's signature text when the function is defined, and a type not registered by
  // then would appear under its C++ name in Python's help.
  BindPoolData(m);
  BindPricing(m);
  BindEstimator(m);
  BindRisk(m);
  BindCalculator(m);
}

}  // namespace arbmath::python
