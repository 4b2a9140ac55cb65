#pragma once
// One registration function a part of the library; module.cpp calls them in order.
#include <pybind11/pybind11.h>

namespace arbmath::python {

void BindNumbers(pybind11::module_& m);
void BindCalculators(pybind11::module_& m);
void BindPools(pybind11::module_& m);
void BindRecords(pybind11::module_& m);
void BindEvaluation(pybind11::module_& m);
void BindArbitrage(pybind11::module_& m);
void BindChain(pybind11::module_& m);

}  // namespace arbmath::python
