// One run of the `drelvik` module: run() and inspect(), the functions Python
// calls, with the log, the interrupt check and the GIL around the engine's run.
#pragma once

#include <Python.h>

namespace drelvik::python {

// drelvik.RunError, made at import; it lives as long as the interpreter.
extern PyObject* runErrorType;

// drelvik.run(input, output, *, loader, format, machine, byte_order, log) and
// drelvik.inspect(input, *, loader, log), as the interpreter's own functions.
PyObject* runEntry(PyObject* module, PyObject* args, PyObject* keywords);
PyObject* inspectEntry(PyObject* module, PyObject* args, PyObject* keywords);

}  // namespace drelvik::python
