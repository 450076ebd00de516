// The `drelvik` Python module: drelvik-cli's run for Python scripts. The run
// works without the GIL; the log callable and the interrupt check take it back
// only for their own moment.
#include <Python.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/log_sink.hpp"
#include "core/base/run_error.hpp"
#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/report_walk.hpp"
#include "core/run/run_choices.hpp"
#include "core/run/run_end.hpp"

namespace py = pybind11;

namespace drelvik {
namespace {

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

template <typename T>
py::object orNone(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::none();
}

// Addresses are the unsigned 32-bit values, as a disassembler shows them.
py::object address(const std::optional<std::int32_t>& value) {
  return value ? py::cast(static_cast<std::uint32_t>(*value)) : py::none();
}

// What one run left behind: the report, the log, how it ended.
struct Outcome {
  ProcessMode mode = ProcessMode::Flash;
  ImageFormat format = ImageFormat::Raw;
  std::string input;  // made absolute
  RunReport report;
  std::vector<std::string> log;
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

py::list eventNames(const BlockRecord& block) {
  py::list events;
  for (const BlockEvent event : block.events.list()) events.append(namesOf(event).key);
  return events;
}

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

py::dict Header::dict() const {
  DictWriter writer;
  walkHeader(mode, facts, writer);
  return writer.result();
}

// The report as drelvik-cli --json prints it: the same walk.
py::dict outcomeDict(const Outcome& outcome) {
  const RunSummary summary{outcome.input, outcome.mode,  outcome.format,
                           outcome.log,   outcome.error, outcome.exitStatus};
  DictWriter writer;
  walkReport(summary, outcome.report, writer);
  return writer.result();
}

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
    lines_.emplace_back(line);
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

  std::vector<std::string>& lines() { return lines_; }

 private:
  py::handle callback_;
  PyThreadState* const& saved_;
  std::optional<py::error_already_set>& pending_;
  std::vector<std::string> lines_;
};

// drelvik.RunError, made at import; it lives as long as the interpreter.
PyObject* runErrorType = nullptr;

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

std::shared_ptr<Outcome> run(const py::handle& input, const py::handle& output,
                             const py::handle& loader, const py::handle& format,
                             const py::handle& machine, const py::handle& log) {
  if (output.is_none()) throw py::type_error("output must be str, bytes or os.PathLike, not None");
  const ProcessRequest request = requestOf(input, output, loader);
  checkLog(log);
  RunChoices choices{request.mode, textArgument(format, "format", "unknown format"), std::nullopt};
  if (!machine.is_none()) choices.machine = machineText(machine);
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
  static std::array<const char*, 7> names = {"input",   "output", "loader", "format",
                                             "machine", "log",    nullptr};
  PyObject* input = nullptr;
  PyObject* output = nullptr;
  PyObject* loader = Py_False;
  PyObject* format = nullptr;
  PyObject* machine = Py_None;
  PyObject* log = Py_None;
  if (PyArg_ParseTupleAndKeywords(args, keywords, "OO|$OOOO:run", const_cast<char**>(names.data()),
                                  &input, &output, &loader, &format, &machine, &log) == 0) {
    return nullptr;
  }
  return entry([&] {
    static const py::handle raw = py::str("raw").release();
    return run(input, output, loader, format != nullptr ? format : raw, machine, log);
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

template <typename Items>
py::list listOf(const Items& items) {
  py::list list;
  for (const auto& item : items) list.append(py::cast(item));
  return list;
}

// Reports and their parts travel by value (pickle, copy, process pools) as
// tuples of their fields, texts as the system's bytes so that no name is lost;
// drelvik._restore makes them again, and nothing else makes them: a report
// comes from a run.
py::tuple stateOf(const LoaderPart& part);
py::tuple stateOf(const ImageFacts& image);
py::tuple stateOf(const LoaderFacts& loader);
template <typename T>
py::object stateOr(const std::optional<T>& value) {
  return value ? py::object(stateOf(*value)) : py::none();
}

py::tuple stateOf(const LoaderPart& part) { return py::make_tuple(part.offset, part.size); }

py::tuple stateOf(const Header& header) {
  const HeaderFacts& facts = header.facts;
  return py::make_tuple(header.mode == ProcessMode::Flash ? "flash" : "loader", facts.valid,
                        facts.family, facts.platform, facts.cid, facts.colour, facts.blockCount,
                        facts.entryWidth, facts.prologueSize);
}

py::tuple stateOf(const BlockRecord& block) {
  py::list events;
  for (const BlockEvent event : block.events.list()) events.append(namesOf(event).key);
  return py::make_tuple(block.number, block.address, block.statedSize, block.size, block.fileOffset,
                        block.imageOffset, py::tuple(events));
}

py::tuple stateOf(const ImageFacts& image) {
  return py::make_tuple(image.origin, image.length, image.fillerBytes);
}

py::tuple stateOf(const DataRun& run) {
  return py::make_tuple(run.address, run.imageOffset, run.length);
}

py::tuple stateOf(const LoaderFacts& loader) {
  return py::make_tuple(loader.fileSize, stateOr(loader.prologue), stateOr(loader.payload));
}

py::tuple stateOf(const OutputRecord& output) {
  return py::make_tuple(py::bytes(output.path), output.bytes);
}

template <typename Items>
py::tuple statesOf(const Items& items) {
  py::list states;
  for (const auto& item : items) states.append(stateOf(item));
  return py::tuple(states);
}

py::tuple stateOf(const Outcome& outcome) {
  const RunReport& report = outcome.report;
  py::list log;
  for (const std::string& line : outcome.log) log.append(py::bytes(line));
  return py::make_tuple(stateOf(Header{report.header, outcome.mode}), nameOf(outcome.format),
                        py::bytes(outcome.input), report.keepBlocks, report.blockEvents,
                        statesOf(report.blocks), stateOr(report.image), statesOf(report.runs),
                        stateOr(report.loader), statesOf(report.outputs), py::tuple(log),
                        outcome.error ? py::object(py::bytes(*outcome.error)) : py::none(),
                        outcome.exitStatus);
}

// The fields of a state, or TypeError when it is not one of `kind`.
template <typename... T>
std::tuple<T...> fieldsOf(const py::handle& state, const char* kind) {
  try {
    if (!PyTuple_Check(state.ptr())) throw py::cast_error();
    return state.cast<std::tuple<T...>>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string("not the state of a drelvik.") + kind);
  }
}

// The one of `names` that `text` is, as a lasting pointer.
template <std::size_t N>
const char* nameAmong(const std::string& text, const std::array<const char*, N>& names,
                      const char* kind) {
  for (const char* name : names) {
    if (text == name) return name;
  }
  throw py::value_error(std::string("not the state of a drelvik.") + kind);
}

template <typename T>
T restored(const py::handle& state);

template <typename T>
std::optional<T> restoredOr(const py::handle& state) {
  return state.is_none() ? std::nullopt : std::optional<T>(restored<T>(state));
}

template <>
LoaderPart restored(const py::handle& state) {
  const auto [offset, size] = fieldsOf<std::uint64_t, std::uint64_t>(state, "Part");
  return {offset, size};
}

template <>
Header restored(const py::handle& state) {
  static constexpr std::array<const char*, 2> kModes = {"flash", "loader"};
  static constexpr std::array<const char*, 4> kPlatforms = {"DB2000", "DB2010", "DB2020",
                                                            "unknown"};
  static constexpr std::array<const char*, 3> kColours = {"Brown", "Blue", "Red"};
  const auto [mode, valid, family, platform, cid, colour, blockCount, entryWidth, prologueSize] =
      fieldsOf<std::string, bool, std::uint8_t, std::string, std::uint8_t, std::string,
               std::int32_t, int, std::int32_t>(state, "Header");
  Header header{
      {},
      nameAmong(mode, kModes, "Header") == kModes[0] ? ProcessMode::Flash : ProcessMode::Loader};
  header.facts = {valid,
                  family,
                  nameAmong(platform, kPlatforms, "Header"),
                  cid,
                  nameAmong(colour, kColours, "Header"),
                  blockCount,
                  entryWidth,
                  prologueSize};
  return header;
}

template <>
BlockRecord restored(const py::handle& state) {
  const auto [number, address, statedSize, size, fileOffset, imageOffset, events] =
      fieldsOf<std::int64_t, std::optional<std::int32_t>, std::optional<std::int32_t>,
               std::uint64_t, std::uint64_t, std::optional<std::uint64_t>,
               std::vector<std::string>>(state, "Block");
  BlockRecord block{number, address, statedSize, size, fileOffset, imageOffset, {}};
  for (const std::string& key : events) {
    const auto* row =
        std::find_if(std::begin(kBlockEventNames), std::end(kBlockEventNames),
                     [&key](const BlockEventNames& names) { return key == names.key; });
    if (row == std::end(kBlockEventNames) || block.events.list().size() >= kBlockEventKinds)
      throw py::value_error("not the state of a drelvik.Block");
    block.events.add(row->event);
  }
  return block;
}

template <>
ImageFacts restored(const py::handle& state) {
  const auto [origin, length, fillerBytes] =
      fieldsOf<std::optional<std::int32_t>, std::uint64_t, std::uint64_t>(state, "Image");
  return {origin, length, fillerBytes};
}

template <>
DataRun restored(const py::handle& state) {
  const auto [address, imageOffset, length] =
      fieldsOf<std::uint32_t, std::uint64_t, std::uint64_t>(state, "Run");
  return {address, imageOffset, length};
}

template <>
LoaderFacts restored(const py::handle& state) {
  const auto [fileSize, prologue, payload] =
      fieldsOf<std::uint64_t, py::object, py::object>(state, "Loader");
  return {fileSize, restoredOr<LoaderPart>(prologue), restoredOr<LoaderPart>(payload)};
}

template <>
OutputRecord restored(const py::handle& state) {
  const auto [path, bytes] = fieldsOf<py::bytes, std::uint64_t>(state, "Output");
  return {std::string(path), bytes};
}

template <typename T>
std::vector<T> restoredList(const py::handle& states, const char* kind) {
  std::vector<T> items;
  for (const py::handle& state : std::get<0>(fieldsOf<py::tuple>(py::make_tuple(states), kind)))
    items.push_back(restored<T>(state));
  return items;
}

template <>
std::shared_ptr<Outcome> restored(const py::handle& state) {
  const auto [header, format, input, keepBlocks, blockEvents, blocks, image, runs, loader, outputs,
              log, error, exitStatus] =
      fieldsOf<py::object, std::string, py::bytes, bool, std::uint64_t, py::object, py::object,
               py::object, py::object, py::object, py::tuple, std::optional<py::bytes>, int>(
          state, "Report");
  auto outcome = std::make_shared<Outcome>();
  const Header facts = restored<Header>(header);
  outcome->mode = facts.mode;
  const std::optional<ImageFormat> named = imageFormatNamed(format);
  if (!named) throw py::value_error("not the state of a drelvik.Report");
  outcome->format = *named;
  outcome->input = std::string(input);
  RunReport& report = outcome->report;
  report.keepBlocks = keepBlocks;
  report.header = facts.facts;
  report.blockEvents = blockEvents;
  for (const BlockRecord& block : restoredList<BlockRecord>(blocks, "Report")) {
    if (!BlockRecords::fits(block)) throw py::value_error("not the state of a drelvik.Report");
    report.blocks.push_back(block);
  }
  report.image = restoredOr<ImageFacts>(image);
  report.runs = restoredList<DataRun>(runs, "Report");
  report.loader = restoredOr<LoaderFacts>(loader);
  report.outputs = restoredList<OutputRecord>(outputs, "Report");
  for (const py::handle& line : log) {
    if (!PyBytes_Check(line.ptr())) throw py::type_error("not the state of a drelvik.Report");
    outcome->log.emplace_back(py::reinterpret_borrow<py::bytes>(line));
  }
  if (error) outcome->error = std::string(*error);
  outcome->exitStatus = exitStatus;
  return outcome;
}

// drelvik._restore(kind, state): what __reduce__ hands pickle and copy.
py::object restore(const std::string& kind, const py::handle& state) {
  if (kind == "Report") return py::cast(restored<std::shared_ptr<Outcome>>(state));
  if (kind == "Header") return py::cast(restored<Header>(state));
  if (kind == "Block") return py::cast(restored<BlockRecord>(state));
  if (kind == "Image") return py::cast(restored<ImageFacts>(state));
  if (kind == "Run") return py::cast(restored<DataRun>(state));
  if (kind == "Part") return py::cast(restored<LoaderPart>(state));
  if (kind == "Loader") return py::cast(restored<LoaderFacts>(state));
  if (kind == "Output") return py::cast(restored<OutputRecord>(state));
  throw py::value_error("drelvik has no kind " + kind);
}

std::string madeByRunsOnly(const py::handle& type) {
  return std::string(py::str(type.attr("__qualname__"))) +
         " objects come from runs only: drelvik.run() and drelvik.inspect()";
}

// A class of the report's: pickled and copied through its state, and never
// made from Python (an object without a run behind it has nothing to show).
template <typename Class>
Class& fromRunsOnly(Class& cls, const char* kind) {
  using Value = typename Class::type;
  cls.def("__reduce__", [kind](const Value& value) {
    return py::make_tuple(py::module_::import("drelvik").attr("_restore"),
                          py::make_tuple(kind, stateOf(value)));
  });
  cls.attr("__new__") = py::staticmethod(py::cpp_function(
      [](const py::handle& type, const py::args&, const py::kwargs&) -> py::object {
        throw py::type_error(madeByRunsOnly(type));
      }));
  // Set after __new__, which sets it too: the type's own slot refuses as well,
  // so that no base's __new__ (object's, pybind11's) makes one either.
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = [](PyTypeObject* made, PyObject*, PyObject*) -> PyObject* {
    PyErr_SetString(PyExc_TypeError, madeByRunsOnly(reinterpret_cast<PyObject*>(made)).c_str());
    return nullptr;
  };
  PyType_Modified(type);
  return cls;
}

constexpr const char* kModuleDoc = R"(Takes apart BABE flash files, as drelvik-cli does.

A BABE file starts with an 896-byte header (0xBA 0xBE). A flash file's blocks
are laid out by their load addresses into one image (0xFF in the holes); a
loader file's bytes behind the header are split into a prologue and a payload
file. Every step of a run is a line of its log.

    import drelvik

    report = drelvik.run("fw.mbn", "fw.raw")            # lay the image out
    print("\n".join(report.log))
    drelvik.run("fw.mbn", "fw.elf", format="elf", machine="arm")
    drelvik.run("ldr.mbn", "ldr.bin", loader=True)      # ldr_PROLOGUE.bin, ldr_PAYLOAD.bin

    report = drelvik.inspect("fw.mbn")                  # the block map; nothing written
    for block in report.blocks:
        print(block.number, hex(block.address or 0), block.size, block.events)

    try:
        drelvik.run("missing.mbn", "out.raw")
    except drelvik.RunError as error:                   # an OSError
        print(error)                                    # Cannot open file "...". ...
        print(error.report.log)                         # the log up to the error

A file whose header is not valid is no error: report.header.valid is False,
the log says why and report.exit_status is 1. report.to_dict() is the report
drelvik-cli --json prints, as Python data.

A run releases the GIL, so threads run files in parallel, any number at once.
Relative paths are taken against the current folder at the call.

Ctrl+C ends a run as it ends drelvik-cli (no temporary file is left, an
existing output stays as it was) and raises KeyboardInterrupt; so does any
exception of the log callable or of a Python signal handler. The exception
carries the run's Report as .report. Outputs are put in place at the run's
end: an exception that comes while or after they are (a loader run's last
line, "Done!", follows them) is raised with the finished report, whose
outputs name the files written. SIGTERM and SIGHUP, where Python leaves them
to the system, remove the run's temporary files and then end the process as
they would have. Reports and their parts pickle and copy, so RunError crosses
process pools with its report.
)";

constexpr const char* kRunDoc =
    R"(run(input, output, *, loader=False, format="raw", machine=None, log=None) -> Report

One run, with its outputs written as drelvik-cli writes them.

input, output: str, bytes or os.PathLike. Flash: output is the file written.
    Loader: the two files' names are formed from output's file name with
    _PROLOGUE and _PAYLOAD before its extension.
loader: split a loader file instead of laying a flash file out.
format: "raw" (the image, 0xFF in the holes), "elf", "ihex" or "srec" (the
    blocks' data at their addresses); flash only.
machine: format "elf" only: the e_machine field, a number or a name ("arm",
    "mips", "riscv", ...).
log: a callable given each log line (str) as it is written; an exception it
    raises ends the run and is raised again.

Returns the Report. Raises RunError when a file cannot be opened, created or
written; ValueError or TypeError for arguments drelvik-cli would refuse.)";

constexpr const char* kInspectDoc = R"(inspect(input, *, loader=False, log=None) -> Report

Reads input and reports its block map (flash) or its two parts (loader), as
drelvik-cli --map; nothing is written. Raises RunError when input cannot be
opened.)";

}  // namespace
}  // namespace drelvik

PYBIND11_MODULE(drelvik, module) {
  using namespace drelvik;  // NOLINT(google-build-using-namespace): the module's own names
  module.doc() = kModuleDoc;
  // A run on a daemon thread when the interpreter ends is never finished: its
  // temporary files go at the interpreter's last step, should the thread not
  // unwind in time to take them itself.
  Py_AtExit([] { removeLiveTemporaries(); });
  module.attr("__version__") = kVersion;

  runErrorType = PyErr_NewExceptionWithDoc(
      "drelvik.RunError",
      "A run ended with an error: a file that could not be opened, created or written, or "
      "memory\nthat could not be had. str(error) is the text drelvik-cli and the window show; "
      ".report\nis the run's Report up to the error (its outputs are not written).",
      PyExc_OSError, nullptr);
  if (runErrorType == nullptr) throw py::error_already_set();
  module.attr("RunError") = py::handle(runErrorType);

  fromRunsOnly(
      py::class_<Header>(
          module, "Header",
          "The BABE header's fields. All but `valid` are None when the header is not "
          "valid;\nblock_count and entry_width belong to flash files, prologue_size to "
          "loader files.")
          .def_property_readonly(
              "valid", [](const Header& h) { return h.facts.valid; },
              "Whether the file starts with a BABE header.")
          .def_property_readonly(
              "family", [](const Header& h) { return h.fact(h.facts.family); }, "The family byte.")
          .def_property_readonly(
              "platform", [](const Header& h) { return h.fact(std::string(h.facts.platform)); },
              "\"DB2000\", \"DB2010\", \"DB2020\" or \"unknown\".")
          .def_property_readonly(
              "cid", [](const Header& h) { return h.fact(h.facts.cid); }, "The CID.")
          .def_property_readonly(
              "colour", [](const Header& h) { return h.fact(std::string(h.facts.colour)); },
              "\"Brown\", \"Blue\" or \"Red\".")
          .def_property_readonly(
              "block_count", [](const Header& h) { return h.fact(h.facts.blockCount, h.flash()); },
              "Flash: the number of blocks the header states.")
          .def_property_readonly(
              "entry_width", [](const Header& h) { return h.fact(h.facts.entryWidth, h.flash()); },
              "Flash: the width of a block table entry in bytes.")
          .def_property_readonly(
              "prologue_size",
              [](const Header& h) { return h.fact(h.facts.prologueSize, !h.flash()); },
              "Loader: the prologue's size as the header states it.")
          .def("__repr__",
               [](const Header& h) {
                 return "<drelvik.Header " + std::string(py::repr(h.dict())) + ">";
               }),
      "Header");

  fromRunsOnly(
      py::class_<BlockRecord>(module, "Block", "One block of a flash file, in file order.")
          .def_readonly("number", &BlockRecord::number, "1-based, as in the log.")
          .def_property_readonly(
              "address", [](const BlockRecord& b) { return address(b.address); },
              "The load address (unsigned 32-bit); None when the block header is cut short.")
          .def_property_readonly(
              "stated_size", [](const BlockRecord& b) { return orNone(b.statedSize); },
              "The size the block header states (signed 32-bit); None when it is cut short.")
          .def_readonly("size", &BlockRecord::size, "Bytes taken from the file.")
          .def_readonly("file_offset", &BlockRecord::fileOffset,
                        "Where the block's data start in the input.")
          .def_property_readonly(
              "image_offset", [](const BlockRecord& b) { return orNone(b.imageOffset); },
              "Where the data went in the image; None when the block was not placed.")
          .def_property_readonly("events", &eventNames,
                                 "What happened to it: \"invalid\", \"truncated\", \"outOfRange\", "
                                 "\"overlaps\"; empty when it was placed as it is.")
          .def("__repr__",
               [](const BlockRecord& b) {
                 return "<drelvik.Block #" + std::to_string(b.number) + " size " +
                        std::to_string(b.size) + ">";
               }),
      "Block");

  fromRunsOnly(py::class_<ImageFacts>(module, "Image", "A flash file's image in memory.")
                   .def_property_readonly(
                       "origin", [](const ImageFacts& i) { return address(i.origin); },
                       "The first block's address; None without blocks.")
                   .def_readonly("length", &ImageFacts::length, "The image's length in bytes.")
                   .def_readonly("filler_bytes", &ImageFacts::fillerBytes,
                                 "Image bytes no block covers (0xFF)."),
               "Image");

  fromRunsOnly(
      py::class_<DataRun>(module, "Run",
                          "A stretch of data (no filler) at one address, as ELF, Intel HEX and "
                          "S-records hold it.")
          .def_readonly("address", &DataRun::address)
          .def_readonly("image_offset", &DataRun::imageOffset)
          .def_readonly("length", &DataRun::length),
      "Run");

  fromRunsOnly(py::class_<LoaderPart>(module, "Part", "A loader file's prologue or payload.")
                   .def_readonly("offset", &LoaderPart::offset, "Where it starts in the input.")
                   .def_readonly("size", &LoaderPart::size),
               "Part");

  fromRunsOnly(py::class_<LoaderFacts>(module, "Loader", "A loader file's two parts.")
                   .def_readonly("file_size", &LoaderFacts::fileSize)
                   .def_property_readonly(
                       "prologue", [](const LoaderFacts& l) { return orNone(l.prologue); },
                       "None when the stated prologue does not fit the file.")
                   .def_property_readonly(
                       "payload", [](const LoaderFacts& l) { return orNone(l.payload); },
                       "None when the stated prologue does not fit the file."),
               "Loader");

  fromRunsOnly(
      py::class_<OutputRecord>(module, "Output", "A file the run wrote.")
          .def_property_readonly(
              "path", [](const OutputRecord& o) { return fsText(o.path); }, "Its absolute path.")
          .def_readonly("bytes", &OutputRecord::bytes, "Its size."),
      "Output");

  fromRunsOnly(
      py::class_<Outcome, std::shared_ptr<Outcome>>(
          module, "Report",
          "What a run did: the header, the blocks, the image and its runs of data (flash), the "
          "two\nparts (loader), the files written, the log and the exit status drelvik-cli would "
          "give.\nto_dict() is drelvik-cli's JSON report as Python data.")
          .def_property_readonly(
              "input", [](const Outcome& o) { return fsText(o.input); },
              "The input's absolute path.")
          .def_property_readonly(
              "mode",
              [](const Outcome& o) { return o.mode == ProcessMode::Flash ? "flash" : "loader"; },
              "\"flash\" or \"loader\".")
          .def_property_readonly(
              "format", [](const Outcome& o) { return nameOf(o.format); },
              "\"raw\", \"elf\", \"ihex\" or \"srec\".")
          .def_property_readonly(
              "header",
              [](const Outcome& o) {
                return Header{o.report.header, o.mode};
              },
              "The header's fields.")
          .def_property_readonly(
              "blocks", [](const Outcome& o) { return listOf(o.report.blocks); },
              "Flash: every block reached, in file order.")
          .def_property_readonly(
              "image", [](const Outcome& o) { return orNone(o.report.image); },
              "Flash: the image, once laid out; else None.")
          .def_property_readonly(
              "runs", [](const Outcome& o) { return listOf(o.report.runs); },
              "Flash: the image's stretches of data, in address order.")
          .def_property_readonly(
              "loader", [](const Outcome& o) { return orNone(o.report.loader); },
              "Loader: the two parts; else None.")
          .def_property_readonly(
              "outputs", [](const Outcome& o) { return listOf(o.report.outputs); },
              "The files written, in order.")
          .def_property_readonly(
              "log",
              [](const Outcome& o) {
                py::list lines;
                for (const std::string& line : o.log) lines.append(fsText(line));
                return lines;
              },
              "The log's lines, as drelvik-cli prints them.")
          .def_property_readonly(
              "error",
              [](const Outcome& o) { return o.error ? py::object(fsText(*o.error)) : py::none(); },
              "The error text that ended the run (on RunError.report); else None.")
          .def_readonly("exit_status", &Outcome::exitStatus,
                        "drelvik-cli's exit status for the run: 0 every output written (inspect: "
                        "the file\nread to its end), 1 not.")
          .def("to_dict", &outcomeDict,
               "The report as drelvik-cli --json prints it (the same keys, order and nulls); "
               "text that is\nnot UTF-8 has U+FFFD in it, as there.")
          .def("__repr__",
               [](const Outcome& o) {
                 return "<drelvik.Report " +
                        std::string(o.mode == ProcessMode::Flash ? "flash" : "loader") +
                        " exit_status=" + std::to_string(o.exitStatus) + ">";
               }),
      "Report");

  // pickle finds what makes an object again by its name: a function of Python's
  // own, since a bound function of the module's is not found that way.
  module.def("_restored", &restore, py::arg("kind"), py::arg("state"),
             "Makes a report or a part of one again from its state.");
  py::exec(
      "def _restore(kind, state):\n"
      "    \"Makes a report or a part of one again from its state (pickle and copy use "
      "it).\"\n"
      "    return _restored(kind, state)\n",
      module.attr("__dict__"));

  static std::array<PyMethodDef, 3> functions = {{
      {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&runEntry)),
       METH_VARARGS | METH_KEYWORDS, kRunDoc},
      {"inspect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&inspectEntry)),
       METH_VARARGS | METH_KEYWORDS, kInspectDoc},
      {nullptr, nullptr, 0, nullptr},
  }};
  if (PyModule_AddFunctions(module.ptr(), functions.data()) != 0) throw py::error_already_set();
}
