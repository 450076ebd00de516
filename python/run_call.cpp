// One run of the `drelvik` module. The run works without the GIL; the log
// callable and the interrupt check take it back only for their own moment.
#include "python/run_call.hpp"

#include <cxxabi.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log_lines.hpp"
#include "core/base/log_sink.hpp"
#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/run_choices.hpp"
#include "core/run/run_end.hpp"
#include "python/conversions.hpp"

namespace drelvik::python {

PyObject* runErrorType = nullptr;

namespace {

// A Python error raised inside the run (by the log callable, or a signal seen
// by the interrupt check): it ends the run, and is raised again once the run has
// cleaned up.
struct PythonErrorInRun : RunStopped {};

// The GIL taken back, for a moment of Python's, by the thread that gave it up
// for a run (`saved` is its state). Were the interpreter ending, the thread
// ends here, its stack unwound: nothing may take the GIL on the way.
class WithGil {
 public:
  explicit WithGil(PyThreadState* saved) { PyEval_RestoreThread(saved); }
  ~WithGil() { PyEval_SaveThread(); }
  WithGil(const WithGil&) = delete;
  WithGil& operator=(const WithGil&) = delete;
};

// Keeps every line, and hands each to the caller's callable, if any, as it is
// written. The callable is borrowed: the call's arguments hold it, and nothing
// of Python's may be released where a thread ending with the interpreter
// unwinds without the GIL.
class PythonLog : public LogSink {
 public:
  PythonLog(py::handle callback, PyThreadState* const& saved,
            std::optional<py::error_already_set>& pending)
      : callback_(callback), saved_(saved), pending_(pending) {}

  void clear() override { lines_.clear(); }
  void appendLine(std::string_view line) override {
    lines_.push_back(line);
    if (callback_.is_none()) return;
    const WithGil gil(saved_);
    try {
      callback_(fsText(line));
    } catch (py::error_already_set& error) {
      pending_ = std::move(error);
      throw PythonErrorInRun{};
    }
  }
  void catchUp() override {}

  LogLines& lines() { return lines_; }

 private:
  py::handle callback_;
  PyThreadState* const& saved_;
  std::optional<py::error_already_set>& pending_;
  LogLines lines_;
};

// A Python error that ended a run, or came once it was through, carries the
// run's report: what the run did up to then, the files written included.
[[noreturn]] void raiseWithReport(py::error_already_set& error,
                                  const std::shared_ptr<Outcome>& outcome) {
  if (PyObject_SetAttrString(error.value().ptr(), "report", py::cast(outcome).ptr()) != 0)
    PyErr_Clear();
  throw error;
}

// One run, without the GIL while it works. Raises drelvik.RunError for an error
// that ended it, and a Python error raised inside it (KeyboardInterrupt, the log
// callable's) as it is, after the run has removed its outputs.
std::shared_ptr<Outcome> runOnce(ProcessRequest request, RunOptions options,
                                 const py::handle& logCallback) {
  // Whole paths from the moment of the call: a change of the current folder
  // while the run works (any thread may make one) moves none of its files.
  request.inputPath = absolutePath(request.inputPath);
  request.outputPath = absolutePath(request.outputPath);
  auto outcome = std::make_shared<Outcome>();
  outcome->mode = request.mode;
  outcome->format = options.format;
  if (options.format == ImageFormat::Elf) outcome->byteOrder = options.elfByteOrder;
  outcome->input = fullPath(request.inputPath);
  options.report = &outcome->report;

  std::optional<py::error_already_set> pending;
  // Ctrl+C sets Python's flag only; the run looks at it now and then, and ends
  // as on any error when it is set.
  PyThreadState* saved = nullptr;  // this thread's, while the run works
  options.progress = [&saved, &pending](std::uint64_t, std::uint64_t) {
    const WithGil gil(saved);
    if (PyErr_CheckSignals() != 0) {
      pending.emplace();
      throw PythonErrorInRun{};
    }
  };
  PythonLog log(logCallback, saved, pending);
  bool pythonError = false;
  saved = PyEval_SaveThread();
  try {
    // SIGTERM and SIGHUP, which Python leaves to the system, take the run's
    // temporary files with them.
    const SignalCleanupScope signals;
    const RunEnd end = runToEnd(request, log, options);
    outcome->error = end.error;
    outcome->exitStatus = end.exitStatus;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    // The interpreter is ending and ends this thread: the run's files go as
    // the stack unwinds, and the thread must not take the GIL back.
    throw;
#endif
  } catch (const PythonErrorInRun&) {
    pythonError = true;
  }
  PyEval_RestoreThread(saved);
  outcome->log = std::move(log.lines());
  if (pythonError) raiseWithReport(*pending, outcome);
  // A run that cannot be done as asked (two of its files are one) is refused
  // before anything is read or written, as a choice it cannot take is.
  if (outcome->error && outcome->exitStatus == exit_status::kUsage) {
    PyErr_SetObject(PyExc_ValueError, fsText(*outcome->error).ptr());
    throw py::error_already_set();
  }
  if (outcome->error) {
    py::object error = py::handle(runErrorType)(fsText(*outcome->error));
    error.attr("report") = py::cast(outcome);
    PyErr_SetObject(runErrorType, error.ptr());
    throw py::error_already_set();
  }
  // An interrupt that came while the outputs were put in place, where the run
  // no longer looks, is raised now with the finished report: its outputs are
  // written.
  if (PyErr_CheckSignals() != 0) {
    py::error_already_set interrupt;
    raiseWithReport(interrupt, outcome);
  }
  return outcome;
}

std::shared_ptr<Outcome> run(const py::handle& input, const py::handle& output,
                             const py::handle& loader, const py::handle& format,
                             const py::handle& machine, const py::handle& byteOrder,
                             const py::handle& log) {
  if (output.is_none()) throw py::type_error("output must be str, bytes or os.PathLike, not None");
  const ProcessRequest request = requestOf(input, output, loader);
  checkLog(log);
  RunChoices choices{request.mode, textArgument(format, "format", "unknown format"), std::nullopt,
                     std::nullopt};
  if (!machine.is_none()) choices.machine = machineText(machine);
  if (!byteOrder.is_none())
    choices.byteOrder = textArgument(byteOrder, "byte_order", "unknown byte order");
  RunOptions options;
  try {
    applyChoices(choices, options);
  } catch (const ChoiceError& error) {
    throw py::value_error(error.what());
  }
  return runOnce(request, std::move(options), log);
}

std::shared_ptr<Outcome> inspect(const py::handle& input, const py::handle& loader,
                                 const py::handle& log) {
  const ProcessRequest request = requestOf(input, py::none(), loader);
  checkLog(log);
  RunOptions options;
  options.target = OutputTarget::None;
  return runOnce(request, std::move(options), log);
}

}  // namespace

// run() and inspect() are functions of the interpreter's own kind, not
// pybind11's: a thread that the ending interpreter ends inside a run unwinds
// through them, and pybind11's wrapper would release Python objects on the
// way, without the GIL. Their arguments are borrowed, and nothing of Python's
// lives here while the run works.
template <typename Body>
PyObject* entry(const Body& body) {
  try {
    return py::cast(body()).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::exception& error) {  // the thread's forced end is none
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyObject* runEntry(PyObject* /*module*/, PyObject* args, PyObject* keywords) {
  static std::array<const char*, 8> names = {"input",   "output",     "loader", "format",
                                             "machine", "byte_order", "log",    nullptr};
  PyObject* input = nullptr;
  PyObject* output = nullptr;
  PyObject* loader = Py_False;
  PyObject* format = nullptr;
  PyObject* machine = Py_None;
  PyObject* byteOrder = Py_None;
  PyObject* log = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, keywords, "OO|$OOOOO:run", const_cast<char**>(names.data()),
                                  &input, &output, &loader, &format, &machine, &byteOrder,
                                  &log) == 0) {
    return nullptr;
  }
  return entry([&] {
    static const py::handle raw = py::str("raw").release();
    return run(input, output, loader, format != nullptr ? format : raw, machine, byteOrder, log);
  });
}

PyObject* inspectEntry(PyObject* /*module*/, PyObject* args, PyObject* keywords) {
  static std::array<const char*, 4> names = {"input", "loader", "log", nullptr};
  PyObject* input = nullptr;
  PyObject* loader = Py_False;
  PyObject* log = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, keywords, "O|$OO:inspect", const_cast<char**>(names.data()),
                                  &input, &loader, &log) == 0) {
    return nullptr;
  }
  return entry([&] { return inspect(input, loader, log); });
}

}  // namespace drelvik::python
