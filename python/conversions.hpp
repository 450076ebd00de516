// What the `drelvik` module converts between Python and the engine: paths and
// texts, the arguments of a run, and the run's report as Python objects and as
// drelvik-cli's JSON report in Python data.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log_lines.hpp"
#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/run/exit_status.hpp"

namespace drelvik::python {

namespace py = pybind11;

// Text from the engine (paths, log lines) as Python sees file names: bytes that
// are not UTF-8 come back as os.fsdecode() gives them, so they survive a round trip.
py::str fsText(std::string_view text);
// The same text as drelvik-cli's JSON report carries it: bytes that are not
// UTF-8 become U+FFFD.
py::str jsonText(std::string_view text);
std::string typeName(const py::handle& value);

// A path as Python takes one: str, bytes or any os.PathLike, as the system's
// bytes. An exception raised by __fspath__ passes through as it is.
std::string pathBytes(const py::handle& path, const char* what);
// Python's True or False, and nothing else.
bool flagOf(const py::handle& value, const char* what);
// The request of a run from its arguments (no output: None).
ProcessRequest requestOf(const py::handle& input, const py::handle& output,
                         const py::handle& loader);
// A str argument as UTF-8; text that cannot be (lone surrogates) is no name
// of anything.
std::string textArgument(const py::handle& value, const char* what, const char* unknown);
// The ELF machine as drelvik-cli's --machine takes it: a number (as its decimal
// digits) or a name; the run's choices check it.
std::string machineText(const py::handle& machine);
void checkLog(const py::handle& log);
void checkProgress(const py::handle& progress);

template <typename T>
py::object orNone(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::none();
}

// Addresses are the unsigned 32-bit values, as a disassembler shows them.
py::object address(const std::optional<std::int32_t>& value);

template <typename Items>
py::list listOf(const Items& items) {
  py::list list;
  for (const auto& item : items) list.append(py::cast(item));
  return list;
}

// What one run left behind: the report, the log, how it ended.
struct Outcome {
  ProcessMode mode = ProcessMode::Flash;
  ImageFormat format = ImageFormat::Raw;
  std::optional<ByteOrder> byteOrder;  // an ELF file's
  std::string input;                   // made absolute
  RunReport report;
  LogLines log;
  std::optional<std::string> error;
  int exitStatus = exit_status::kNoOutput;
};

// The header's fields as the report shows them: none where the header is not
// valid, and each mode's own fields only in that mode.
struct Header {
  HeaderFacts facts;
  ProcessMode mode;

  template <typename T>
  py::object fact(T value, bool applies = true) const {
    return facts.valid && applies ? py::cast(value) : py::none();
  }
  bool flash() const { return mode == ProcessMode::Flash; }

  py::dict dict() const;
};

py::list eventNames(const BlockRecord& block);

// The report as drelvik-cli --json prints it: the same walk.
py::dict outcomeDict(const Outcome& outcome);

// The run's picture as SVG text, `width` pixels wide (a Python int, kept within
// the picture's limits as every front end's is), drawn from the blocks and runs
// the report keeps: what drelvik-cli --picture writes at its width. A run that
// wrote no outputs has none (ValueError), as in every front end.
std::string pictureSvgOf(const Outcome& outcome, const py::handle& width);

}  // namespace drelvik::python
