#include <algorithm>
#include <string_view>

#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

namespace {

namespace py = pybind11;

// Pickle protocols 0 and 1 make an instance through the first base class that Python did not
// define, which for these classes is pybind11's own: that aborts the interpreter. Every class
// of the module is reduced as protocol 2 reduces it instead, which pickles the classes that
// define a state and raises TypeError for the others.
void ReduceAsProtocolTwo(const py::module_& m) {
  const py::object reduceEx = py::module_::import("builtins").attr("object").attr("__reduce_ex__");
  for (const auto& item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
    const py::handle value = item.second;
    if (py::isinstance<py::module_>(value)) {
      ReduceAsProtocolTwo(py::reinterpret_borrow<py::module_>(value));
    } else if (PyType_Check(value.ptr()) != 0 &&
               std::string_view(Py_TYPE(value.ptr())->tp_name) == "pybind11_type") {
      value.attr("__reduce_ex__") = py::cpp_function(
          [reduceEx](const py::object& self, int protocol) {
            return reduceEx(self, std::max(protocol, 2));
          },
          py::is_method(value), py::name("__reduce_ex__"), py::arg("protocol"));
    }
  }
}

}  // namespace

PYBIND11_MODULE(_arbmath, m) {
  m.doc() = "Exact pricing mathematics for AMM exchanges (native part of the arbmath package).";
  m.attr("__version__") = ARBMATH_VERSION;
  py::register_exception<arbmath::python::LibraryError>(m, "Error", PyExc_ValueError);
  arbmath::python::BindNumbers(m);
  arbmath::python::BindCalculators(m);
  py::module_ pools = m.def_submodule("pools", "Pool models exact to the deployed contracts.");
  arbmath::python::BindPools(pools);
  arbmath::python::BindRecords(m);
  arbmath::python::BindEvaluation(m);
  py::module_ arbitrage =
      m.def_submodule("arbitrage", "Market snapshots, scans for cycles and their sizing.");
  arbmath::python::BindArbitrage(arbitrage);
  py::module_ chain = m.def_submodule("chain", "Markets read from a node.");
  arbmath::python::BindChain(chain);
  ReduceAsProtocolTwo(m);
}
