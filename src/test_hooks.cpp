// Private hooks for the module's own tests. They are attributes of `tolv`
// whose names start with an underscore and are not in `__all__`.
//
// `_hold_at_poll(poll, notify_path)`: the next statement (or `get_all`
// collection) of the process that reaches its `poll`-th interrupt check
// writes "held\n" to `notify_path` and waits there until it is interrupted
// (core/common/interrupt_hold.h), so that a test sends Ctrl-C while the
// work is certainly running. `poll` 0 disarms.
#include <Python.h>

#include <string>

#include "core/common/interrupt_hold.h"
#include "src/binding/call.h"
#include "src/submodules.h"

namespace tolv::module {

namespace {

using namespace binding;

constexpr Param kHoldParams[] = {{"poll"}, {"notify_path"}};

PyObject* hold_at_poll(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<2>({"_hold_at_poll", kHoldParams}, args, nargs, kwnames);
    const unsigned long long poll = argument("poll", [&] {
      const unsigned long long value = PyLong_AsUnsignedLongLong(bound[0]);
      if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
      return value;
    });
    std::string path = argument("notify_path", [&] {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(bound[1], &size);
      if (text == nullptr) throw_python_error();
      return std::string(text, static_cast<std::size_t>(size));
    });
    arm_interrupt_hold(poll, std::move(path));
    Py_RETURN_NONE;
  });
}

PyMethodDef kHoldDef = {"_hold_at_poll", as_method(hold_at_poll), kFastCall,
                        "_hold_at_poll(poll, notify_path)\n--\n\nTests only: hold the work at an interrupt check."};

}  // namespace

void add_test_hooks(PyObject* parent) {
  py::object module_name = py::reinterpret_steal<py::object>(PyModule_GetNameObject(parent));
  if (!module_name) throw_python_error();
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&kHoldDef, parent, module_name.ptr()));
  if (!function || PyModule_AddObjectRef(parent, kHoldDef.ml_name, function.ptr()) != 0) throw_python_error();
}

}  // namespace tolv::module
