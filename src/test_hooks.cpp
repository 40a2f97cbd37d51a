// Private hooks for the module's own tests. They are attributes of `tolv`
// whose names start with an underscore and are not in `__all__`.
//
// `_hold_at_poll(poll, notify_path)`: the next statement (or `get_all`
// collection) of the process that reaches its `poll`-th interrupt check
// writes "held\n" to `notify_path` and waits there until it is interrupted
// (core/common/interrupt_hold.h), so that a test sends Ctrl-C while the
// work is certainly running. `poll` 0 disarms.
//
// `_kill_at_point(name, hit)`: the process kills itself (SIGKILL) when a
// storage operation reaches the storage fail point `name` for the `hit`-th
// time (core/storage/fail_point.h), so that the crash suite's kills land
// inside a checkpoint's steps and not only wherever the clock puts them.
#include <Python.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>

#include "core/common/interrupt_hold.h"
#include "core/storage/fail_point.h"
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

constexpr Param kKillParams[] = {{"name"}, {"hit"}};

PyObject* kill_at_point(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<2>({"_kill_at_point", kKillParams}, args, nargs, kwnames);
    std::string name = argument("name", [&] {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(bound[0], &size);
      if (text == nullptr) throw_python_error();
      return std::string(text, static_cast<std::size_t>(size));
    });
    const unsigned long long hit = argument("hit", [&] {
      const unsigned long long value = PyLong_AsUnsignedLongLong(bound[1]);
      if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
      return value;
    });
    auto seen = std::make_shared<std::atomic<unsigned long long>>(0);
    set_fail_point_hook([name = std::move(name), hit, seen](std::string_view point) {
      if (point == name && seen->fetch_add(1) + 1 == hit) std::raise(SIGKILL);
      return false;
    });
    Py_RETURN_NONE;
  });
}

PyMethodDef kKillDef = {"_kill_at_point", as_method(kill_at_point), kFastCall,
                        "_kill_at_point(name, hit)\n--\n\nTests only: kill the process at a storage fail point."};

}  // namespace

void add_test_hooks(PyObject* parent) {
  py::object module_name = py::reinterpret_steal<py::object>(PyModule_GetNameObject(parent));
  if (!module_name) throw_python_error();
  for (PyMethodDef* def : {&kHoldDef, &kKillDef}) {
    py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, parent, module_name.ptr()));
    if (!function || PyModule_AddObjectRef(parent, def->ml_name, function.ptr()) != 0) throw_python_error();
  }
}

}  // namespace tolv::module
