// The pool calculators, price movement and price impact.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/math/dex_math.hpp"
#include "pkg/math/exchange_math.hpp"
#include "pkg/math/price_impact.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

namespace arbmath::python {
namespace {

using namespace py::literals;

// The calculators whose amount out reads an input and two reserves (or balances) and a fee.
template <class Calculator, class AmountOut>
py::class_<Calculator> BindReserveCalculator(py::module_& m, const char* name, const char* doc,
                                             const char* amountOutName, AmountOut amountOut,
                                             const char* reserveIn, const char* reserveOut) {
  // The caller supplies the method and the Python names of its arguments, so that each family
  // keeps its own vocabulary while the shape stays the same: amount, input side, output side, fee.
  // The returned class_ is a handle to the registered type, through which callers add further
  // methods.
  py::class_<Calculator> cls(m, name, doc);
  // The calculators are made without arguments; pool figures are passed at each call, so one
  // instance serves many pools.
  cls.def(py::init<>())
      .def(amountOutName, amountOut, "amount_in"_a, py::arg(reserveIn), py::arg(reserveOut),
           "fee"_a = 0, "The swap output, rounded down; a fee of 0 is the family's default.")
      .def(
          "quote_many",
          [amountOut](const Calculator& calculator, py::handle amounts, const BigInt& in,
                      const BigInt& out, std::uint32_t fee) {
            // pybind11 converts the two reserves and the fee once, and only the amounts vary. Each
            // output is computed against the same unchanged reserves: amounts [5, 5] give the same
            // output twice, not the effect of two swaps in a row. The method pointer is captured
            // by copy because this lambda outlives the binder that made it.
            return QuoteMany<BigInt, BigInt>(amounts, [&](const BigInt& amountIn) {
              // The parentheses are required, since a call binds more tightly than the
              // pointer-to-member operator.
              return (calculator.*amountOut)(amountIn, in, out, fee);
            });
          },
          "amounts"_a, py::arg(reserveIn), py::arg(reserveOut), "fee"_a = 0,
          "The outputs for every input amount against the same pool.");
  // Dropping this handle, as is done for IntegralMath, does not remove the class; the module keeps
  // the type.
  return cls;
}

// Works for a calculator with a const CalculatePriceImpact that takes three BigInts. The parameter
// types are spelled out so that the right overload is chosen if the name has several.
template <class Calculator>
void AddPriceImpact(py::class_<Calculator>& cls, const char* reserveIn, const char* reserveOut) {
  // All three arguments have the same C++ type, so the compiler cannot notice two names given in
  // the wrong order. The names must follow the order of the method's parameters.
  cls.def("calculate_price_impact",
          py::overload_cast<const BigInt&, const BigInt&, const BigInt&>(
              &Calculator::CalculatePriceImpact, py::const_),
          "amount_in"_a, py::arg(reserveIn), py::arg(reserveOut),
          "The relative price change of the swap as a non-negative float.");
}

// Each block registers one family, and its argument names for the price impact repeat those of its
// amount out, so a caller can pass the same keywords to both.
void BindFamilies(py::module_& m) {
  auto v2 = BindReserveCalculator<math::UniswapV2Math>(
      m, "UniswapV2Math", "Constant-product pools; fee in ten-thousandths (0 means 3000).",
      "calculate_amount_out", &math::UniswapV2Math::CalculateAmountOut, "reserve_in",
      "reserve_out");
  AddPriceImpact(v2, "reserve_in", "reserve_out");
  // Compares two outputs and takes no reserves, so it is bound here by itself and not through a
  // shared helper.
  v2.def("calculate_slippage", &math::UniswapV2Math::CalculateSlippage, "expected_out"_a,
         "actual_out"_a);
  // In the shared binder balance0 takes the place of the input-side reserve and balance1 that of
  // the output side. To quote the opposite direction, the caller swaps the balances.
  auto curve = BindReserveCalculator<math::CurveMath>(
      m, "CurveMath", "Two-coin stable-swap pools, A = 100; fee in millionths (0 means 400).",
      "calculate_amount_out", &math::CurveMath::CalculateAmountOut, "balance0", "balance1");
  AddPriceImpact(curve, "balance0", "balance1");
  // These are static and need no instance, as in CurveMath.calculate_d(...). The fee and the
  // amplification have no defaults here and must both be given. In stable-swap arithmetic the
  // invariant from calculate_d is what get_y expects as `d`, with the same amplification.
  curve.def_readonly_static("A", &math::CurveMath::kA)
      .def_static("calculate_amount_out_with_amplification",
                  &math::CurveMath::CalculateAmountOutWithAmplification, "amount_in"_a,
                  "balance0"_a, "balance1"_a, "fee"_a, "amplification"_a)
      .def_static("calculate_d", &math::CurveMath::calculateD, "balance0"_a, "balance1"_a,
                  "amplification"_a)
      .def_static("get_y", &math::CurveMath::getY, "new_x"_a, "d"_a, "amplification"_a);
  auto balancer = BindReserveCalculator<math::BalancerMath>(
      m, "BalancerMath", "Weighted pools of two equal weights; fee in ten-thousandths (0: 1000).",
      "calculate_amount_out", &math::BalancerMath::CalculateAmountOut, "reserve_in", "reserve_out");
  AddPriceImpact(balancer, "reserve_in", "reserve_out");
  auto constantSum = BindReserveCalculator<math::ConstantSumMath>(
      m, "ConstantSumMath", "Constant-sum pools; fee in ten-thousandths (0 means 3000).",
      "calculate_amount_out", &math::ConstantSumMath::CalculateAmountOut, "reserve_in",
      "reserve_out");
  AddPriceImpact(constantSum, "reserve_in", "reserve_out");
  // This family exposes its amount out under a name of its own, but quote_many is called the same
  // as for the others.
  auto algebra = BindReserveCalculator<math::AlgebraV1Math>(
      m, "AlgebraV1Math", "Constant-product pools; fee in ten-thousandths (0 means 500).",
      "calculate_amount_out_algebra", &math::AlgebraV1Math::CalculateAmountOutAlgebra, "reserve_in",
      "reserve_out");
  // Bound by hand because the method has a different name, while AddPriceImpact looks for
  // CalculatePriceImpact.
  algebra.def("calculate_price_impact_algebra", &math::AlgebraV1Math::CalculatePriceImpactAlgebra,
              "amount_in"_a, "reserve_in"_a, "reserve_out"_a);
  // No price impact is added for this family, so the returned handle is not needed.
  BindReserveCalculator<math::IntegralMath>(
      m, "IntegralMath", "Constant-product pools; base fee in ten-thousandths (0 means 100).",
      "calculate_amount_out_integral", &math::IntegralMath::CalculateAmountOutIntegral,
      "reserve_in", "reserve_out");
}

// Separate from BindReserveCalculator because the pool is described by a root price and a
// liquidity and not by two reserves. The method name is the same for each calculator bound this
// way, so no method pointer is passed in.
template <class Calculator>
void BindConcentrated(py::module_& m, const char* name, const char* doc) {
  // In the usual X96 format the root price is scaled by 2^96: a price of 4 has the root 2 and is
  // passed as 2 * 2^96. Passing the price itself, or an unscaled root, is not detected by the
  // binding, as any integer converts.
  py::class_<Calculator> cls(m, name, doc);
  cls.def(py::init<>())
      .def("calculate_amount_out", &Calculator::CalculateAmountOut, "amount_in"_a,
           "sqrt_price_x96"_a, "liquidity"_a, "fee"_a = 0)
      .def(
          "quote_many",
          [](const Calculator& calculator, py::handle amounts, const BigInt& sqrtPriceX96,
             const BigInt& liquidity, std::uint32_t fee) {
            // Price and liquidity stay fixed for the whole batch, so the outputs are alternatives
            // to each other and not successive swaps.
            return QuoteMany<BigInt, BigInt>(amounts, [&](const BigInt& amountIn) {
              return calculator.CalculateAmountOut(amountIn, sqrtPriceX96, liquidity, fee);
            });
          },
          "amounts"_a, "sqrt_price_x96"_a, "liquidity"_a, "fee"_a = 0,
          "The outputs for every input amount against the same pool.");
  // The helper serves here too, as this overload also takes three BigInts; only the names of the
  // last two differ.
  AddPriceImpact(cls, "sqrt_price_x96", "liquidity");
}

// PathElement is registered before OneInchMath, whose signature mentions it, and PriceMovement
// before the two functions that return it.
void BindPathAndMovement(py::module_& m) {
  py::class_<math::PathElement>(m, "PathElement", "One hop of an aggregator path.")
      .def(py::init([](std::string protocol, std::optional<BigInt> reserveIn,
                       std::optional<BigInt> reserveOut, std::optional<BigInt> sqrtPriceX96,
                       std::optional<BigInt> liquidity, std::uint32_t fee) {
             // A figure left as None stays absent and is not turned into zero, so a hop on a
             // reserve pool can be told from one with empty reserves. Whether the figures suit the
             // protocol is not checked at construction.
             return math::PathElement{std::move(protocol),   std::move(reserveIn),
                                      std::move(reserveOut), std::move(sqrtPriceX96),
                                      std::move(liquidity),  fee};
           }),
           "protocol"_a, "reserve_in"_a = py::none(), "reserve_out"_a = py::none(),
           "sqrt_price_x96"_a = py::none(), "liquidity"_a = py::none(), "fee"_a = 0)
      .def_readwrite("protocol", &math::PathElement::Protocol)
      .def_readwrite("reserve_in", &math::PathElement::ReserveIn)
      .def_readwrite("reserve_out", &math::PathElement::ReserveOut)
      .def_readwrite("sqrt_price_x96", &math::PathElement::SqrtPriceX96)
      .def_readwrite("liquidity", &math::PathElement::Liquidity)
      .def_readwrite("fee", &math::PathElement::Fee);
  // The list of hops is converted to a vector at each call, so later changes to a PathElement
  // affect only later calls. An empty list is passed on as an empty path.
  py::class_<math::OneInchMath>(m, "OneInchMath", "Aggregator paths of hops.")
      .def(py::init<>())
      .def(
          "calculate_amount_out_one_inch",
          [](const math::OneInchMath& calculator, const BigInt& amountIn,
             const std::vector<math::PathElement>& path) {
            return calculator.CalculateAmountOutOneInch(amountIn, path);
          },
          "amount_in"_a, "multi_hop_path"_a);

  // There is no constructor, and the fields are read-only: Python receives these values from the
  // two functions below.
  py::class_<math::PriceMovement>(m, "PriceMovement",
                                  "Whether a change moves a price, and how much.")
      .def_readonly("moves_price", &math::PriceMovement::movesPrice)
      .def_readonly("impact", &math::PriceMovement::impact)
      .def("__repr__", [](const math::PriceMovement& movement) {
        // Python's own float repr gives the shortest exact text, so an impact of 0.1 prints as
        // 0.1, where std::to_string would print 0.100000. The flag is spelled as a Python literal
        // for the same reason: the text reads as Python values.
        return "PriceMovement(moves_price=" + std::string(movement.movesPrice ? "True" : "False") +
               ", impact=" + std::string(py::repr(py::float_(movement.impact))) + ")";
      });
  // The threshold has no default here, unlike in calculate_price_movement_threshold, so the caller
  // has to choose one.
  m.def("will_swap_move_price", &math::WillSwapMovePrice, "amount_in"_a, "reserve_in"_a,
        "reserve_out"_a, "threshold"_a);
  m.def("will_liquidity_move_price", &math::WillLiquidityMovePrice, "amount0"_a, "amount1"_a,
        "reserve0"_a, "reserve1"_a, "threshold"_a);
}

// Packs the loose keyword arguments of the three bindings below into the struct the library takes.
// The four optionals share one type, so a swapped pair would compile without complaint; keep the
// order in step with the fields. Values are moved through, which spares copies of large integers.
math::PoolAmounts Amounts(BigInt amountIn, std::optional<BigInt> reserveIn,
                          std::optional<BigInt> reserveOut, std::optional<BigInt> sqrtPriceX96,
                          std::optional<BigInt> liquidity) {
  return math::PoolAmounts{std::move(amountIn), std::move(reserveIn), std::move(reserveOut),
                           std::move(sqrtPriceX96), std::move(liquidity)};
}

// The protocol arrives as a string_view into the Python string, which lives as long as the call;
// it must not be stored.
void BindPriceImpact(py::module_& m) {
  py::class_<math::PriceImpactCalculator>(m, "PriceImpactCalculator",
                                          "Price impact of a swap on a pool of a named protocol.")
      .def(py::init<>())
      .def(
          "calculate_price_impact",
          [](const math::PriceImpactCalculator& calculator, std::string_view protocol,
             BigInt amountIn, std::optional<BigInt> reserveIn, std::optional<BigInt> reserveOut,
             std::optional<BigInt> sqrtPriceX96, std::optional<BigInt> liquidity) {
            // Which figures matter depends on the protocol, so all but the amount are optional
            // keywords. A caller with a root price and a liquidity names those two and leaves the
            // reserves as None.
            return calculator.CalculatePriceImpact(
                protocol, Amounts(std::move(amountIn), std::move(reserveIn), std::move(reserveOut),
                                  std::move(sqrtPriceX96), std::move(liquidity)));
          },
          "protocol"_a, "amount_in"_a, "reserve_in"_a = py::none(), "reserve_out"_a = py::none(),
          "sqrt_price_x96"_a = py::none(), "liquidity"_a = py::none())
      .def(
          "calculate_price_movement_threshold",
          [](const math::PriceImpactCalculator& calculator, std::string_view protocol,
             BigInt amountIn, std::optional<BigInt> reserveIn, std::optional<BigInt> reserveOut,
             std::optional<BigInt> sqrtPriceX96, std::optional<BigInt> liquidity,
             double threshold) {
            // The threshold describes the question and not the pool, so it is passed beside the
            // amounts and not inside them. It comes last in the Python signature, and leaving it
            // out means 0.0.
            return calculator.CalculatePriceMovementThreshold(
                protocol,
                Amounts(std::move(amountIn), std::move(reserveIn), std::move(reserveOut),
                        std::move(sqrtPriceX96), std::move(liquidity)),
                threshold);
          },
          "protocol"_a, "amount_in"_a, "reserve_in"_a = py::none(), "reserve_out"_a = py::none(),
          "sqrt_price_x96"_a = py::none(), "liquidity"_a = py::none(), "threshold"_a = 0.0);
  // A module-level function and not a method: the protocol name selects the calculator, so the
  // caller does not construct one.
  m.def(
      "calculate_amount_out",
      [](std::string_view protocol, BigInt amountIn, std::optional<BigInt> reserveIn,
         std::optional<BigInt> reserveOut, std::optional<BigInt> sqrtPriceX96,
         std::optional<BigInt> liquidity, std::uint32_t fee) {
        // The fee travels separately because PoolAmounts has no place for it. An omitted fee is
        // passed on as 0.
        return math::CalculateAmountOut(
            protocol,
            Amounts(std::move(amountIn), std::move(reserveIn), std::move(reserveOut),
                    std::move(sqrtPriceX96), std::move(liquidity)),
            fee);
      },
      "protocol"_a, "amount_in"_a, "reserve_in"_a = py::none(), "reserve_out"_a = py::none(),
      "sqrt_price_x96"_a = py::none(), "liquidity"_a = py::none(), "fee"_a = 0,
      "The swap output on a pool of a named protocol, from that protocol's calculator.");
}

}  // namespace

// The only entry point of the calculators; each helper registers its classes on the same module.
// Both concentrated calculators go through one template, so a method added there appears on both.
void BindCalculators(py::module_& m) {
  BindFamilies(m);
  BindConcentrated<math::UniswapV3Math>(
      m, "UniswapV3Math", "Concentrated-liquidity pools; fee in millionths (0 means 3000).");
  BindConcentrated<math::KyberMath>(
      m, "KyberMath", "Concentrated-liquidity pools; fee in millionths (0 means 1000).");
  BindPathAndMovement(m);
  BindPriceImpact(m);
}

}  // namespace arbmath::python
