// The opportunity records: read-only attributes, their JSON form as a dict or as text, and the
// way back. Pickling goes through the JSON text, which keeps every value exactly.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/types/opportunity.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace arbmath::python {
namespace {

using namespace py::literals;
using types::ArbitrageOpportunity;
using types::DecimalAmount;
using types::OpportunityQuantities;

// Python caches imported modules, so after the first call this is a lookup. The GIL must be held.
py::object JsonModule() {
  return py::module_::import("json");
}

// Gives a signed count, negative for a time before the epoch; 1.5 seconds after it is 1500000000.
std::int64_t Nanoseconds(ArbitrageOpportunity::Time time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The methods every record type shares: JSON text both ways, dict both ways, equality and
// pickling. `read` parses JSON text into a Result of the record.
template <class Record, class Read>
void AddJsonForm(py::class_<Record>& cls, Read readText) {
  // The tool's bound on a line: the integers of a record become GMP integers.
  const auto read = [readText](std::string_view text) {
    // Counts bytes, not characters, and runs ahead of the parser. Text of exactly the limit
    // passes. from_json, from_dict and unpickling all go through this lambda, so the bound holds
    // for each of them.
    if (text.size() > cli::kMaxLineBytes) {
      throw LibraryError("text longer than " + std::to_string(cli::kMaxLineBytes) + " bytes");
    }
    return readText(text);
  };
  // The class keeps these closures after AddJsonForm has returned, so they capture read by value;
  // a reference would dangle. to_json returns the Result itself and leaves the unwrapping to the
  // caster.
  cls.def(
         "to_json", [](const Record& record) { return types::ToJsonText(record); },
         "The record's JSON text.")
      .def(
          "to_dict",
          [](const Record& record) {
            // Goes through the text instead of walking the fields, so the dict cannot differ from
            // to_json. It is a fresh object, and editing it leaves the record alone.
            return JsonModule().attr("loads")(Take(types::ToJsonText(record)));
          },
          "The record's JSON form as a dict.")
      .def_static(
          "from_json", [read](std::string_view text) { return Take(read(text)); }, "text"_a,
          "Reads the record from JSON text.")
      .def_static(
          "from_dict",
          [read](const py::dict& value) {
            // A value json cannot write raises Python's own TypeError before the reader runs. The
            // byte limit applies to the text dumps makes, where an accented letter is escaped to
            // six bytes.
            return Take(read(JsonModule().attr("dumps")(value).cast<std::string>()));
          },
          "value"_a, "Reads the record from its JSON form as a dict.")
      .def("__eq__", [](const Record& a, const Record& b) { return a == b; })
      .def("__repr__",
           [](const Record& record) {
             // Prints an expression that rebuilds the record, such as
             // DecimalAmount.from_json('...'). Taking repr of the text adds the quotes and
             // escapes, and the class name is read from the registered type.
             return std::string(py::str(py::type::of<Record>().attr("__name__"))) + ".from_json(" +
                    std::string(py::repr(py::str(Take(types::ToJsonText(record))))) + ")";
           })
      .def(py::pickle([](const Record& record) { return Take(types::ToJsonText(record)); },
                      [read](const std::string& text) { return Take(read(text)); }));
  // Records are mutable-free value objects without a hash of their own: equality is by content.
  cls.attr("__hash__") = py::none();
}

// DecimalAmount is the one record Python can build field by field; the others come from JSON or
// from the library.
void BindAmounts(py::module_& m) {
  py::class_<DecimalAmount> amount(m, "DecimalAmount",
                                   "An amount as text: base units, decimals and symbol.");
  amount
      .def(py::init([](std::string value, std::uint8_t decimals, std::string symbol) {
             // The value is stored as given and is not parsed as a number here. Decimals must fit
             // 0 to 255, so 256 fails conversion with a TypeError.
             return DecimalAmount{std::move(value), decimals, std::move(symbol)};
           }),
           "value"_a, "decimals"_a, "symbol"_a)
      .def_readonly("value", &DecimalAmount::Value)
      .def_readonly("decimals", &DecimalAmount::Decimals)
      .def_readonly("symbol", &DecimalAmount::Symbol);
  // The reader must return a Result of the same record type as the class it is attached to, as
  // from_json returns what it yields.
  AddJsonForm(amount, [](std::string_view text) { return types::DecimalAmountFromJsonText(text); });

  py::class_<OpportunityQuantities> quantities(m, "OpportunityQuantities",
                                               "The seven money figures of an opportunity.");
  // The Python names are an interface of their own: profit_percentage reads ProfitPercent, so
  // renaming the C++ field need not touch callers.
  quantities.def_readonly("amount_in", &OpportunityQuantities::AmountIn)
      .def_readonly("amount_out", &OpportunityQuantities::AmountOut)
      .def_readonly("gross_profit", &OpportunityQuantities::GrossProfit)
      .def_readonly("net_profit", &OpportunityQuantities::NetProfit)
      .def_readonly("gas_cost", &OpportunityQuantities::GasCost)
      .def_readonly("profit_percentage", &OpportunityQuantities::ProfitPercent)
      .def_readonly("price_impact", &OpportunityQuantities::PriceImpact);
  AddJsonForm(quantities,
              [](std::string_view text) { return types::OpportunityQuantitiesFromJsonText(text); });
}

// Runs after BindAmounts, so OpportunityQuantities is registered by the time the quantities
// attribute is bound.
void BindOpportunity(py::module_& m) {
  using Op = ArbitrageOpportunity;
  py::class_<Op> cls(m, "ArbitrageOpportunity", R"doc(
An evaluated arbitrage opportunity. Attributes are read-only; integers are ints or None, times
are integer nanoseconds since 1970 and addresses are "0x" hex text. to_dict() is the JSON form.)doc");
  // Integers held by shared pointer go through Optional, which copies the value or gives None for
  // a null pointer. An absent profit thus stays distinct from a profit of 0. Addresses and times
  // are converted on each access.
  cls.def_readonly("id", &Op::ID)
      .def_readonly("path", &Op::Path)
      .def_readonly("pools", &Op::Pools)
      .def_property_readonly("amount_in", [](const Op& o) { return Optional(o.AmountIn); })
      .def_property_readonly("profit", [](const Op& o) { return Optional(o.Profit); })
      .def_property_readonly("net_profit", [](const Op& o) { return Optional(o.NetProfit); })
      .def_property_readonly("gas_estimate", [](const Op& o) { return Optional(o.GasEstimate); })
      .def_property_readonly("gas_cost", [](const Op& o) { return Optional(o.GasCost); })
      .def_property_readonly("estimated_profit",
                             [](const Op& o) { return Optional(o.EstimatedProfit); })
      .def_property_readonly("required_amount",
                             [](const Op& o) { return Optional(o.RequiredAmount); })
      .def_readonly("roi", &Op::ROI)
      .def_readonly("protocol", &Op::Protocol)
      .def_readonly("execution_time", &Op::ExecutionTime)
      .def_readonly("confidence", &Op::Confidence)
      .def_readonly("price_impact", &Op::PriceImpact)
      .def_readonly("max_slippage", &Op::MaxSlippage)
      .def_property_readonly("token_in", [](const Op& o) { return o.TokenIn.Hex(); })
      .def_property_readonly("token_out", [](const Op& o) { return o.TokenOut.Hex(); })
      .def_readonly("timestamp", &Op::Timestamp)
      .def_property_readonly("detected_at", [](const Op& o) { return Nanoseconds(o.DetectedAt); })
      .def_property_readonly("expires_at", [](const Op& o) { return Nanoseconds(o.ExpiresAt); })
      .def_readonly("urgency", &Op::Urgency)
      .def_readonly("risk", &Op::Risk)
      .def_readonly("profitable", &Op::Profitable)
      .def_readonly("quantities", &Op::Quantities);
  // Added last, on the class that already has its attributes; it also turns hashing off, so an
  // opportunity cannot be a dict key or set member.
  AddJsonForm(cls,
              [](std::string_view text) { return types::ArbitrageOpportunityFromJsonText(text); });
}

}  // namespace

void BindRecords(py::module_& m) {
  BindAmounts(m);
  BindOpportunity(m);
}

}  // namespace arbmath::python
