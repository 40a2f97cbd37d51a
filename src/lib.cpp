// The extension module `tolv`: the interpreter's only entry into the engine.
//
// PyInit_tolv returns a module definition for multi-phase initialisation
// with exactly one slot, the execution slot init_tolv_module. The slot may
// run more than once per process (once per module object created from the
// definition); type objects are built once and reused, so a second run
// registers nothing twice.
#include <Python.h>

#include "src/binding/call.h"
#include "src/submodules.h"

namespace tolv::module {

namespace {

using StartupStep = void (*)(PyObject* module);

// Names are added to `tolv` (and its __all__) in this order: the database
// classes Database, Connection and QueryResult first, then the submodules;
// the private test hooks are attributes only.
constexpr StartupStep kStartupSteps[] = {
    add_database_classes, add_knn_module, add_lstm_module, add_spread_module, init_louvain_module, init_search_module, init_dream_module, add_test_hooks,
};

int init_tolv_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to 'PyModule'", Py_TYPE(module)->tp_name);
    return -1;
  }
  // The first failing step ends start-up; what was added stays in place.
  const PyObject* ok = binding::guarded([&]() -> PyObject* {
    for (const StartupStep step : kStartupSteps) step(module);
    return Py_None;
  });
  return ok == nullptr ? -1 : 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&init_tolv_module)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "tolv",
    "Modul `tolv`.",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace tolv::module

PyMODINIT_FUNC PyInit_tolv() { return PyModuleDef_Init(&tolv::module::kModuleDef); }
