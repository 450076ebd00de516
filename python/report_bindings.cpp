// The report's classes as Python sees them: their fields with their docstrings, each
// class made by runs only and travelling (pickle, copy) as its state.
#include "python/report_bindings.hpp"

#include <Python.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>

#include "core/run/picture.hpp"
#include "core/run/run_job.hpp"
#include "python/report_state.hpp"

namespace drelvik::python {
namespace {

std::string madeByRunsOnly(const py::handle& type) {
  return std::string(py::str(type.attr("__qualname__"))) +
         " objects come from runs only: drelvik.run() and drelvik.inspect()";
}

// A class of the report's: pickled and copied through its state under its own
// name, and never made from Python (an object without a run behind it has
// nothing to show).
template <typename Class>
Class& fromRunsOnly(Class& cls) {
  using Value = typename Class::type;
  const std::string kind = py::str(cls.attr("__name__"));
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

constexpr const char* kPictureSvgDoc = R"(picture_svg(width=960) -> str

The run's picture as SVG text: where the image's data, filler and damaged
blocks lie along the address axis (flash), or the file's header, prologue and
payload (loader); each mark has a <title> shown on hover. At the default width
it is the file drelvik-cli --picture writes for the same run. width is in
pixels and kept within 320 to 8192 (a smaller one gives 320, a larger 8192).
As in every front end, only a run that wrote its outputs (exit status 0;
inspect: the file read to its end) has a picture: for any other, ValueError.
A run whose image is empty gives a picture saying so.)";

// drelvik._restore is a function of the interpreter's own kind, which pickle finds
// by its name in the module; a function of pybind11's is bound to an object that
// pickle cannot name.
PyObject* restoreEntry(PyObject* /*module*/, PyObject* args) {
  PyObject* kind = nullptr;
  PyObject* state = nullptr;
  if (PyArg_ParseTuple(args, "OO:_restore", &kind, &state) == 0) return nullptr;
  try {
    return restore(py::handle(kind).cast<std::string>(), state).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  }
  return nullptr;
}

}  // namespace

void bindHeader(py::module_& module) {
  py::class_<Header> cls(module, "Header",
                         "The BABE header's fields. All but `valid` are None when the header is "
                         "not valid;\nblock_count and entry_width belong to flash files, "
                         "prologue_size to loader files.");
  cls.def_property_readonly(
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
          "prologue_size", [](const Header& h) { return h.fact(h.facts.prologueSize, !h.flash()); },
          "Loader: the prologue's size as the header states it.")
      .def("__repr__", [](const Header& h) {
        return "<drelvik.Header " + std::string(py::repr(h.dict())) + ">";
      });
  fromRunsOnly(cls);
}

void bindBlock(py::module_& module) {
  py::class_<BlockRecord> cls(module, "Block", "One block of a flash file, in file order.");
  cls.def_readonly("number", &BlockRecord::number, "1-based, as in the log.")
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
      .def("__repr__", [](const BlockRecord& b) {
        return "<drelvik.Block #" + std::to_string(b.number) + " size " + std::to_string(b.size) +
               ">";
      });
  fromRunsOnly(cls);
}

void bindImage(py::module_& module) {
  py::class_<ImageFacts> cls(module, "Image", "A flash file's image in memory.");
  cls.def_property_readonly(
         "origin", [](const ImageFacts& i) { return address(i.origin); },
         "The first block's address; None without blocks.")
      .def_readonly("length", &ImageFacts::length, "The image's length in bytes.")
      .def_readonly("filler_bytes", &ImageFacts::fillerBytes,
                    "Image bytes no block covers (0xFF).");
  fromRunsOnly(cls);
}

void bindRun(py::module_& module) {
  py::class_<DataRun> cls(
      module, "Run",
      "A stretch of data (no filler) at one address, as ELF, Intel HEX and S-records hold it.");
  cls.def_readonly("address", &DataRun::address)
      .def_readonly("image_offset", &DataRun::imageOffset)
      .def_readonly("length", &DataRun::length);
  fromRunsOnly(cls);
}

void bindPart(py::module_& module) {
  py::class_<LoaderPart> cls(module, "Part", "A loader file's prologue or payload.");
  cls.def_readonly("offset", &LoaderPart::offset, "Where it starts in the input.")
      .def_readonly("size", &LoaderPart::size);
  fromRunsOnly(cls);
}

void bindLoader(py::module_& module) {
  py::class_<LoaderFacts> cls(module, "Loader", "A loader file's two parts.");
  cls.def_readonly("file_size", &LoaderFacts::fileSize)
      .def_property_readonly(
          "prologue", [](const LoaderFacts& l) { return orNone(l.prologue); },
          "None when the stated prologue does not fit the file.")
      .def_property_readonly(
          "payload", [](const LoaderFacts& l) { return orNone(l.payload); },
          "None when the stated prologue does not fit the file.");
  fromRunsOnly(cls);
}

void bindOutput(py::module_& module) {
  py::class_<OutputRecord> cls(module, "Output", "A file the run wrote.");
  cls.def_property_readonly(
         "path", [](const OutputRecord& o) { return fsText(o.path); }, "Its absolute path.")
      .def_readonly("bytes", &OutputRecord::bytes, "Its size.");
  fromRunsOnly(cls);
}

namespace {

// The report's parts: what the header, the layout and the loader found.
void bindReportParts(py::class_<Outcome, std::shared_ptr<Outcome>>& cls) {
  cls.def_property_readonly(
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
          "The files written, in order.");
}

// What the run was asked.
void bindReportRequest(py::class_<Outcome, std::shared_ptr<Outcome>>& cls) {
  cls.def_property_readonly(
         "input", [](const Outcome& o) { return fsText(o.input); }, "The input's absolute path.")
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
          "ELF: the file's byte order, \"big\" or \"little\"; else None.");
}

// How the run ended, and its views: the JSON report and the picture.
void bindReportEnd(py::class_<Outcome, std::shared_ptr<Outcome>>& cls) {
  cls.def_property_readonly(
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
          "report.");
}

}  // namespace

void bindReport(py::module_& module) {
  py::class_<Outcome, std::shared_ptr<Outcome>> cls(
      module, "Report",
      "What a run did: the header, the blocks, the image and its runs of data (flash), the "
      "two\nparts (loader), the files written, the log and the exit status drelvik-cli would "
      "give.\nto_dict() is drelvik-cli's JSON report as Python data; picture_svg() its "
      "picture, which\na notebook shows.");
  bindReportRequest(cls);
  bindReportParts(cls);
  bindReportEnd(cls);
  cls.def("__repr__", [](const Outcome& o) {
    return "<drelvik.Report " + std::string(nameOf(o.mode)) +
           " exit_status=" + std::to_string(o.exitStatus) + ">";
  });
  fromRunsOnly(cls);
}

void bindRestore(py::module_& module) {
  static std::array<PyMethodDef, 2> functions = {{
      {"_restore", &restoreEntry, METH_VARARGS,
       "_restore(kind, state)\n\nMakes a report or a part of one again from its state (pickle "
       "and copy use it)."},
      {nullptr, nullptr, 0, nullptr},
  }};
  if (PyModule_AddFunctions(module.ptr(), functions.data()) != 0) throw py::error_already_set();
}

}  // namespace drelvik::python
