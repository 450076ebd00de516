// The `drelvik` Python module: drelvik-cli's run for Python scripts. Its init
// binds the module's own names here, the report's classes (python/report_bindings.cpp,
// which travel by python/report_state.cpp's states), and run() and inspect()
// (python/run_call.cpp); what they convert is python/conversions.cpp's.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>

#include "core/base/run_types.hpp"
#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "python/conversions.hpp"
#include "python/report_bindings.hpp"
#include "python/run_call.hpp"

namespace drelvik::python {
namespace {

// A raw string: the \n in the join example stays a backslash and an n, as help() should show it.
// The text ends at the first closing parenthesis followed at once by a double quote, so an example
// added here must not contain that pair.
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
    R"(run(input, output, *, loader=False, format="raw", machine=None, byte_order=None,
    log=None, progress=None) -> Report

One run, with its outputs written as drelvik-cli writes them.

input, output: str, bytes or os.PathLike. Flash: output is the file written.
    Loader: the two files' names are formed from output's file name with
    _PROLOGUE and _PAYLOAD before its extension.
loader: split a loader file instead of laying a flash file out.
format: "raw" (the image, 0xFF in the holes), "elf", "ihex" or "srec" (the
    blocks' data at their addresses); flash only.
machine: format "elf" only: the e_machine field, a number or a name ("arm",
    "mips", "mipsel", "riscv", ...); a name also says the byte order.
byte_order: format "elf" only: "big" or "little", whatever the machine's
    name says; None: the name's, and little for a number.
log: a callable given each log line (str) as it is written; an exception it
    raises ends the run and is raised again.
progress: a callable given the bytes of input read and the input's size
    (two ints) a few times a second at most, the last call at the size; an
    exception it raises ends the run, its outputs gone, and is raised again
    with the report so far (a way to cancel a run).

Returns the Report. Raises RunError when a file cannot be opened, created or
written; ValueError or TypeError for arguments drelvik-cli would refuse, two
loader parts that are one file included (a link from one to the other).)";

constexpr const char* kInspectDoc =
    R"(inspect(input, *, loader=False, log=None, progress=None) -> Report

Reads input and reports its block map (flash) or its two parts (loader), as
drelvik-cli --map; nothing is written. Raises RunError when input cannot be
opened. log and progress: as run() takes them.)";

// FORMAT_ENDINGS: each format's usual ending of an output file, read-only.
void bindFormatEndings(py::module_& module) {
  py::dict endings;
  for (const ImageFormatName& row : kImageFormatNames) endings[row.name] = row.ending;
  module.attr("FORMAT_ENDINGS") =
      py::module_::import("types").attr("MappingProxyType")(std::move(endings));
}

void bindRunError(py::module_& module) {
  runErrorType = PyErr_NewExceptionWithDoc(
      "drelvik.RunError",
      "A run ended with an error: a file that could not be opened, created or written, or "
      "memory\nthat could not be had. str(error) is the text drelvik-cli and the window show; "
      ".report\nis the run's Report up to the error (its outputs are not written).",
      PyExc_OSError, nullptr);
  if (runErrorType == nullptr) throw py::error_already_set();
  module.attr("RunError") = py::handle(runErrorType);
}

void bindRunAndInspect(py::module_& module) {
  static std::array<PyMethodDef, 3> functions = {{
      {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&runEntry)),
       METH_VARARGS | METH_KEYWORDS, kRunDoc},
      {"inspect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&inspectEntry)),
       METH_VARARGS | METH_KEYWORDS, kInspectDoc},
      {nullptr, nullptr, 0, nullptr},
  }};
  if (PyModule_AddFunctions(module.ptr(), functions.data()) != 0) throw py::error_already_set();
}

}  // namespace
}  // namespace drelvik::python

PYBIND11_MODULE(drelvik, module) {
  using namespace drelvik;          // NOLINT(google-build-using-namespace): the engine's names
  using namespace drelvik::python;  // NOLINT(google-build-using-namespace): the module's own
  module.doc() = kModuleDoc;
  // A run on a daemon thread when the interpreter ends is never finished: its
  // temporary files go at the interpreter's last step, should the thread not
  // unwind in time to take them itself.
  Py_AtExit([] { removeLiveTemporaries(); });
  module.attr("__version__") = kVersion;
  bindFormatEndings(module);
  bindRunError(module);
  bindHeader(module);
  bindBlock(module);
  bindImage(module);
  bindRun(module);
  bindPart(module);
  bindLoader(module);
  bindOutput(module);
  bindReport(module);
  bindRestore(module);
  bindRunAndInspect(module);
}
