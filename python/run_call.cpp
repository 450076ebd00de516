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

#include "core/base/log_sink.hpp"
#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/run_job.hpp"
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

// Hands each line to the caller's callable, if any, as it is written (the run keeps
// them for the report). The callable is borrowed: the call's arguments hold it, and
// nothing of Python's may be released where a thread ending with the interpreter
// unwinds without the GIL.
class PythonLog : public LogSink {
 public:
  PythonLog(py::handle callback, PyThreadState* const& saved,
            std::optional<py::error_already_set>& pending)
      : callback_(callback), saved_(saved), pending_(pending) {}

  void clear() override {}
  void appendLine(std::string_view line) override {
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

 private:
  py::handle callback_;
  PyThreadState* const& saved_;
  std::optional<py::error_already_set>& pending_;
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
// that ended it, ValueError for one it refused, and a Python error raised inside it
// (KeyboardInterrupt, the log or progress callable's) as it is, after the run has
// removed its outputs.
std::shared_ptr<Outcome> runOnce(RunJob job, const py::handle& logCallback,
                                 const py::handle& progressCallback) {
  // Whole paths from the moment of the call: a change of the current folder
  // while the run works (any thread may make one) moves none of its files.
  job.request.inputPath = absolutePath(job.request.inputPath);
  job.request.outputPath = absolutePath(job.request.outputPath);
  job.keepBlocks = true;
  job.keepLog = true;

  std::optional<py::error_already_set> pending;
  // Ctrl+C sets Python's flag only; the run looks at it now and then, and ends
  // as on any error when it is set.
  PyThreadState* saved = nullptr;  // this thread's, while the run works
  job.check = [&saved, &pending] {
    const WithGil gil(saved);
    if (PyErr_CheckSignals() != 0) {
      pending.emplace();
      throw PythonErrorInRun{};
    }
  };
  if (!progressCallback.is_none()) {
    job.progress = [&saved, &pending, &progressCallback](std::uint64_t done, std::uint64_t total) {
      const WithGil gil(saved);
      try {
        progressCallback(done, total);
      } catch (py::error_already_set& error) {
        pending = std::move(error);
        throw PythonErrorInRun{};
      }
    };
  }
  PythonLog log(logCallback, saved, pending);
  RunResult result;
  saved = PyEval_SaveThread();
  try {
    // SIGTERM and SIGHUP, which Python leaves to the system, take the run's
    // temporary files with them.
    const SignalCleanupScope signals;
    result = runJob(job, log);
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    // The interpreter is ending and ends this thread: the run's files go as
    // the stack unwinds, and the thread must not take the GIL back.
    throw;
#endif
  } catch (...) {
    PyEval_RestoreThread(saved);
    throw;
  }
  PyEval_RestoreThread(saved);
  // A choice the run cannot take is refused as its own text; two of its files that
  // are one as the error box shows it.
  if (result.refusal) {
    const std::string& text = result.choiceRefused ? *result.refusal : *result.error();
    PyErr_SetObject(PyExc_ValueError, fsText(text).ptr());
    throw py::error_already_set();
  }
  auto outcome = std::make_shared<Outcome>();
  outcome->mode = result.summary.mode;
  outcome->format = result.summary.format;
  outcome->byteOrder = result.summary.byteOrder;
  outcome->input = std::move(result.summary.input);
  outcome->report = std::move(result.report);
  outcome->log = std::move(result.summary.log);
  outcome->error = std::move(result.summary.error);
  outcome->exitStatus = result.summary.exitStatus;
  if (result.stopped) {
    outcome->error.reset();
    raiseWithReport(*pending, outcome);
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
                             const py::handle& log, const py::handle& progress) {
  if (output.is_none()) throw py::type_error("output must be str, bytes or os.PathLike, not None");
  RunJob job;
  job.request = requestOf(input, output, loader);
  checkLog(log);
  checkProgress(progress);
  // None given: the run's own default.
  if (format.ptr() != nullptr)
    job.choices.format = textArgument(format, "format", "unknown format");
  if (!machine.is_none()) job.choices.machine = machineText(machine);
  if (!byteOrder.is_none())
    job.choices.byteOrder = textArgument(byteOrder, "byte_order", "unknown byte order");
  return runOnce(std::move(job), log, progress);
}

std::shared_ptr<Outcome> inspect(const py::handle& input, const py::handle& loader,
                                 const py::handle& log, const py::handle& progress) {
  RunJob job;
  job.request = requestOf(input, py::none(), loader);
  checkLog(log);
  checkProgress(progress);
  job.target = OutputTarget::None;
  return runOnce(std::move(job), log, progress);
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
  static std::array<const char*, 9> names = {
      "input", "output", "loader", "format", "machine", "byte_order", "log", "progress", nullptr};
  PyObject* input = nullptr;
  PyObject* output = nullptr;
  PyObject* loader = Py_False;
  PyObject* format = nullptr;
  PyObject* machine = Py_None;
  PyObject* byteOrder = Py_None;
  PyObject* log = Py_None;
  PyObject* progress = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, keywords, "OO|$OOOOOO:run",
                                  const_cast<char**>(names.data()), &input, &output, &loader,
                                  &format, &machine, &byteOrder, &log, &progress) == 0) {
    return nullptr;
  }
  return entry([&] {
    return run(input, output, loader, py::handle(format), machine, byteOrder, log, progress);
  });
}

PyObject* inspectEntry(PyObject* /*module*/, PyObject* args, PyObject* keywords) {
  static std::array<const char*, 5> names = {"input", "loader", "log", "progress", nullptr};
  PyObject* input = nullptr;
  PyObject* loader = Py_False;
  PyObject* log = Py_None;
  PyObject* progress = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, keywords, "O|$OOO:inspect",
                                  const_cast<char**>(names.data()), &input, &loader, &log,
                                  &progress) == 0) {
    return nullptr;
  }
  return entry([&] { return inspect(input, loader, log, progress); });
}

}  // namespace drelvik::python
