// Conversions of Python arguments into engine values. Each raises the
// host's own error (TypeError, OverflowError, ...) as a Python error and
// throws; `argument()` (call.h) turns that into the parameter's error.
//
// Sequences: any object that passes the host's sequence check except a str;
// exact lists and tuples are read in place, others through their iterator.
// Exact float and int items take a fast path with no attribute lookups.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "core/vector/vector_set.h"
#include "src/binding/call.h"

namespace tolv::binding {

// An int (bool included) or an object with an integer-index conversion that
// fits 0 .. 2^64 - 1; floats are refused.
std::uint64_t to_u64(PyObject* object);

// The host's float conversion (floats, ints, objects with __float__ or
// __index__).
double to_f64(PyObject* object);

// A Python bool only.
bool to_bool(PyObject* object);

// A Python bool or a NumPy boolean scalar (recognised by its type name, so
// NumPy need not be loaded); none for any other object.
std::optional<bool> bool_like(PyObject* object);

// `bool_like`, refusing other objects with TypeError.
bool to_bool_like(PyObject* object);

// A str as UTF-8; the view lives as long as the object.
std::string_view to_utf8(PyObject* object);

// Refuses a str and an object that is not a sequence.
void check_sequence(PyObject* object);

// A tuple (or subclass) of exactly two items; returns them borrowed.
std::pair<PyObject*, PyObject*> to_pair(PyObject* object);

// Calls f(item) for each item of a sequence, in iteration order; `item` is
// a borrowed reference valid during the call.
template <class F>
void for_each_item(PyObject* sequence, F&& f);

std::vector<double> to_f64_vector(PyObject* object);
std::vector<std::uint64_t> to_u64_vector(PyObject* object);

// A sequence of vectors into one VectorSet.
vector::VectorSet to_vector_set(PyObject* object);

// Python objects from engine values (new references; throw on failure).
PyObject* new_float(double value);
PyObject* new_int(std::uint64_t value);
PyObject* new_float_list(const std::vector<double>& values);

// A tuple of the given items, each a new reference that the tuple takes
// over (also when building it fails).
PyObject* new_tuple(std::initializer_list<PyObject*> items);

// The sequence's length when it reports one, else 0 (only to size buffers).
Py_ssize_t sequence_size_hint(PyObject* sequence);

// --- implementation of the template ---------------------------------------

template <class F>
void for_each_item(PyObject* sequence, F&& f) {
  check_sequence(sequence);
  if (PyList_CheckExact(sequence)) {
    // Re-read the size each step: an item's conversion may run Python code
    // that changes the list, as the list's own iterator allows.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sequence); ++i) {
      PyObject* item = PyList_GET_ITEM(sequence, i);
      Py_INCREF(item);
      py::object hold = py::reinterpret_steal<py::object>(item);
      f(item);
    }
    return;
  }
  if (PyTuple_CheckExact(sequence)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < n; ++i) f(PyTuple_GET_ITEM(sequence, i));
    return;
  }
  py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sequence));
  if (!iterator) throw_python_error();
  while (true) {
    py::object item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
    if (!item) {
      if (PyErr_Occurred()) throw_python_error();
      return;
    }
    f(item.ptr());
  }
}

}  // namespace tolv::binding
