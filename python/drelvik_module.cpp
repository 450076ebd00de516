// The `drelvik` Python module: drelvik-cli's run for Python scripts. Its
// bindings: the report's classes, run() and inspect() (python/run_call.cpp),
// pickling (python/report_state.cpp); what they convert is
// python/conversions.cpp's.
#include <Python.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>

#include "core/base/run_types.hpp"
#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "core/run/picture.hpp"
#include "core/run/run_job.hpp"
#include "python/conversions.hpp"
#include "python/report_state.hpp"
#include "python/run_call.hpp"

namespace drelvik::python {
namespace {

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

constexpr const char* kPictureSvgDoc = R"(picture_svg(width=960) -> str

The run's picture as SVG text: where the image's data, filler and damaged
blocks lie along the address axis (flash), or the file's header, prologue and
payload (loader); each mark has a <title> shown on hover. At the default width
it is the file drelvik-cli --picture writes for the same run. width is in
pixels and kept within 320 to 8192 (a smaller one gives 320, a larger 8192).
As in every front end, only a run that wrote its outputs (exit status 0;
inspect: the file read to its end) has a picture: for any other, ValueError.
A run whose image is empty gives a picture saying so.)";

constexpr const char* kInspectDoc =
    R"(inspect(input, *, loader=False, log=None, progress=None) -> Report

Reads input and reports its block map (flash) or its two parts (loader), as
drelvik-cli --map; nothing is written. Raises RunError when input cannot be
opened. log and progress: as run() takes them.)";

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
  {
    py::dict endings;
    for (const ImageFormatName& row : kImageFormatNames) endings[row.name] = row.ending;
    module.attr("FORMAT_ENDINGS") =
        py::module_::import("types").attr("MappingProxyType")(std::move(endings));
  }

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
          "give.\nto_dict() is drelvik-cli's JSON report as Python data; picture_svg() its "
          "picture, which\na notebook shows.")
          .def_property_readonly(
              "input", [](const Outcome& o) { return fsText(o.input); },
              "The input's absolute path.")
          .def_property_readonly(
              "mode", [](const Outcome& o) { return nameOf(o.mode); }, "\"flash\" or \"loader\".")
          .def_property_readonly(
              "format", [](const Outcome& o) { return nameOf(o.format); },
              "\"raw\", \"elf\", \"ihex\" or \"srec\".")
          .def_property_readonly(
              "byte_order",
              [](const Outcome& o) {
                return o.byteOrder ? py::object(py::str(nameOf(*o.byteOrder))) : py::none();
              },
              "ELF: the file's byte order, \"big\" or \"little\"; else None.")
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
          .def(
              "picture_svg",
              [](const Outcome& o, const py::handle& width) { return pictureSvgOf(o, width); },
              py::arg("width") = kPictureWidth, kPictureSvgDoc)
          .def(
              "_repr_svg_",
              [](const Outcome& o) {
                return hasPictureAfter(o.exitStatus)
                           ? py::object(py::str(pictureSvgOf(o, py::int_(kPictureWidth))))
                           : py::object(py::none());
              },
              "picture_svg(), or None where the run has no picture: how a notebook shows the "
              "report.")
          .def("__repr__",
               [](const Outcome& o) {
                 return "<drelvik.Report " + std::string(nameOf(o.mode)) +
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
