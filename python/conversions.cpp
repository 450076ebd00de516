// Paths, texts, arguments and the report between Python and the engine.
#include "python/conversions.hpp"

#include <cstdint>
#include <string>

#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/report_walk.hpp"
#include "core/run/run_job.hpp"

namespace drelvik::python {

// Text from the engine (paths, log lines) as Python sees file names: bytes that
// are not UTF-8 come back as os.fsdecode() gives them, so they survive a round trip.
py::str fsText(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// The same text as drelvik-cli's JSON report carries it: bytes that are not
// UTF-8 become U+FFFD.
py::str jsonText(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::string typeName(const py::handle& value) {
  return std::string(py::str(py::type::handle_of(value).attr("__name__")));
}

// A path as Python takes one: str, bytes or any os.PathLike, as the system's
// bytes. An exception raised by __fspath__ passes through as it is.
std::string pathBytes(const py::handle& path, const char* what) {
  py::object text;
  if (PyUnicode_Check(path.ptr()) || PyBytes_Check(path.ptr())) {
    text = py::reinterpret_borrow<py::object>(path);
  } else {
    const py::handle type = py::type::handle_of(path);
    if (!py::hasattr(type, "__fspath__")) {
      throw py::type_error(std::string(what) + " must be str, bytes or os.PathLike, not " +
                           typeName(path));
    }
    text = type.attr("__fspath__")(path);
    if (!PyUnicode_Check(text.ptr()) && !PyBytes_Check(text.ptr())) {
      throw py::type_error(std::string(what) + ": " + typeName(path) + ".__fspath__() gave " +
                           typeName(text) + ", not str or bytes");
    }
  }
  std::string bytes;
  if (PyBytes_Check(text.ptr())) {
    bytes = std::string(py::reinterpret_borrow<py::bytes>(text));
  } else {
    PyObject* encoded = PyUnicode_EncodeFSDefault(text.ptr());
    if (encoded == nullptr) {
      const py::error_already_set error;
      throw py::value_error(std::string(what) + ": " + std::string(py::str(error.value())));
    }
    bytes = std::string(py::reinterpret_steal<py::bytes>(encoded));
  }
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error(std::string(what) + ": a path cannot hold a NUL character");
  return bytes;
}

// Addresses are the unsigned 32-bit values, as a disassembler shows them.
py::object address(const std::optional<std::int32_t>& value) {
  return value ? py::cast(unsignedAddress(*value)) : py::none();
}

py::list eventNames(const BlockRecord& block) {
  py::list events;
  for (const BlockEvent event : block.events.list()) events.append(namesOf(event).key);
  return events;
}

namespace {

// The report as Python data, built as it is walked: dicts and lists, texts as
// drelvik-cli's JSON report carries them.
class DictWriter final : public ReportWriter {
 public:
  void beginObject() override { open(py::dict()); }
  void endObject() override { open_.pop_back(); }
  void beginArray() override { open(py::list()); }
  void endArray() override { open_.pop_back(); }
  void key(std::string_view name) override { key_ = py::str(name.data(), name.size()); }
  void null() override { put(py::none()); }
  void boolean(bool value) override { put(py::bool_(value)); }
  void integer(std::int64_t value) override { put(py::int_(value)); }
  void unsignedInteger(std::uint64_t value) override { put(py::int_(value)); }
  void text(std::string_view value) override { put(jsonText(value)); }

  py::dict result() const { return py::reinterpret_borrow<py::dict>(result_); }

 private:
  void put(const py::object& value) {
    if (open_.empty()) {
      result_ = value;
    } else if (PyDict_Check(open_.back().ptr())) {
      if (PyDict_SetItem(open_.back().ptr(), key_.ptr(), value.ptr()) != 0)
        throw py::error_already_set();
    } else if (PyList_Append(open_.back().ptr(), value.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  void open(const py::object& container) {
    put(container);
    open_.push_back(container);
  }

  std::vector<py::object> open_;  // the dicts and lists not yet closed, innermost last
  py::str key_;
  py::object result_;
};

}  // namespace

py::dict Header::dict() const {
  DictWriter writer;
  walkHeader(mode, facts, writer);
  return writer.result();
}

// The report as drelvik-cli --json prints it: the same walk.
py::dict outcomeDict(const Outcome& outcome) {
  const RunSummary summary{outcome.input, outcome.mode,  outcome.format,    outcome.byteOrder,
                           outcome.log,   outcome.error, outcome.exitStatus};
  DictWriter writer;
  walkReport(summary, outcome.report, writer);
  return writer.result();
}

std::string pictureSvgOf(const Outcome& outcome, const py::handle& width) {
  if (!PyLong_Check(width.ptr()) || PyBool_Check(width.ptr()))
    throw py::type_error("width must be an int, not " + typeName(width));
  // Any int: one beyond the machine's is as far out of range as the limit next to it.
  int overflow = 0;
  const long long asked = PyLong_AsLongLongAndOverflow(width.ptr(), &overflow);
  if (asked == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  const std::int64_t pixels = overflow != 0 ? (overflow > 0 ? INT64_MAX : INT64_MIN) : asked;
  const RunReport& report = outcome.report;
  if (!report.keepBlocks)
    throw py::value_error("this report keeps no record per block: it has no picture");
  if (!hasPictureAfter(outcome.exitStatus))
    throw py::value_error("this run wrote no outputs: it has no picture");
  return pictureSvg(pictureOf(report, outcome.mode, outcome.format, pixels));
}

// Python's True or False, and nothing else.
bool flagOf(const py::handle& value, const char* what) {
  if (!PyBool_Check(value.ptr()))
    throw py::type_error(std::string(what) + " must be a bool, not " + typeName(value));
  return value.ptr() == Py_True;
}

ProcessRequest requestOf(const py::handle& input, const py::handle& output,
                         const py::handle& loader) {
  ProcessRequest request;
  request.inputPath = pathBytes(input, "input");
  if (!output.is_none()) request.outputPath = pathBytes(output, "output");
  request.mode = flagOf(loader, "loader") ? ProcessMode::Loader : ProcessMode::Flash;
  return request;
}

// A str argument as UTF-8; text that cannot be (lone surrogates) is no name
// of anything.
std::string textArgument(const py::handle& value, const char* what, const char* unknown) {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(std::string(what) + " must be a str, not " + typeName(value));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    throw py::value_error(std::string(what) + ": " + unknown + " " + std::string(py::repr(value)));
  }
  return {text, static_cast<std::size_t>(size)};
}

// The ELF machine as drelvik-cli's --machine takes it: a number (as its decimal
// digits) or a name; the run's choices check it.
std::string machineText(const py::handle& machine) {
  if (PyBool_Check(machine.ptr()) ||
      (!PyLong_Check(machine.ptr()) && !PyUnicode_Check(machine.ptr())))
    throw py::type_error("machine must be an int or a str, not " + typeName(machine));
  if (PyLong_Check(machine.ptr())) return std::string(py::str(machine));
  return textArgument(machine, "machine", "unknown machine");
}

void checkLog(const py::handle& log) {
  if (!log.is_none() && PyCallable_Check(log.ptr()) == 0)
    throw py::type_error("log must be callable or None, not " + typeName(log));
}

void checkProgress(const py::handle& progress) {
  if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0)
    throw py::type_error("progress must be callable or None, not " + typeName(progress));
}

}  // namespace drelvik::python
