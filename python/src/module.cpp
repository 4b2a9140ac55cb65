#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

PYBIND11_MODULE(_arbmath, m) {
  namespace py = pybind11;
  m.doc() = "Exact pricing mathematics for AMM exchanges (native part of the arbmath package).";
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
}
