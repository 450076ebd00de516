// Reports and their parts as values that pickle and copy: tuples of their
// fields (a report's blocks, runs and log packed into bytes), texts as the
// system's bytes, so that no name is lost.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/base/run_report.hpp"
#include "python/conversions.hpp"

namespace drelvik::python {

py::tuple stateOf(const LoaderPart& part);
py::tuple stateOf(const Header& header);
py::tuple stateOf(const BlockRecord& block);
py::tuple stateOf(const ImageFacts& image);
py::tuple stateOf(const DataRun& run);
py::tuple stateOf(const LoaderFacts& loader);
py::tuple stateOf(const OutputRecord& output);
py::tuple stateOf(const Outcome& outcome);

// drelvik._restore(kind, state): what __reduce__ hands pickle and copy; a
// state that is not one of `kind`, or a report's whose parts disagree, is a
// TypeError or ValueError.
py::object restore(const std::string& kind, const py::handle& state);

}  // namespace drelvik::python
