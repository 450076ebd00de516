// The report's classes in the `drelvik` module, one bind function each, and the
// function that makes them again from their states (drelvik._restore).
#pragma once

#include "python/conversions.hpp"

namespace drelvik::python {

void bindHeader(py::module_& module);
void bindBlock(py::module_& module);
void bindImage(py::module_& module);
void bindRun(py::module_& module);
void bindPart(py::module_& module);
void bindLoader(py::module_& module);
void bindOutput(py::module_& module);
void bindReport(py::module_& module);
// drelvik._restore(kind, state), which every class's __reduce__ names.
void bindRestore(py::module_& module);

}  // namespace drelvik::python
