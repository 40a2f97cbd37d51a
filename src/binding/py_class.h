// Heap types of the module's classes, built from slot tables.
//
// A class is described by a traits struct:
//   struct LstmModelClass { using Value = ml::Lstm; static ClassSpec spec(); };
// PyClass<Traits> builds the type object the first time it is needed and
// keeps it for the life of the process, so running the module's start-up
// again reuses it. Every object carries a BorrowFlag beside its value:
// SharedUse / ExclusiveUse take it for the duration of a call and refuse a
// conflicting use at once with RuntimeError.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

#include "src/binding/borrow_flag.h"
#include "src/binding/call.h"

namespace tolv::binding {

struct ClassSpec {
  // The type name: "<module part>.<class name>", or the bare class name for
  // a class without a module part.
  const char* name;
  // Begins with the text signature, a line "--" and an empty line when the
  // class has a constructor.
  const char* doc;
  PyMethodDef* methods = nullptr;  // terminated by an empty entry
  PyGetSetDef* getset = nullptr;   // terminated by an empty entry
  reprfunc repr = nullptr;
  newfunc constructor = nullptr;  // none: instances cannot be made from Python
  getiterfunc iter = nullptr;     // iteration
  lenfunc length = nullptr;       // len()
  inquiry truth = nullptr;        // truth value
};

// Builds a type object; throws the Python error when that fails.
PyTypeObject* build_type(const ClassSpec& spec, Py_ssize_t basic_size, destructor dealloc);

template <class Value>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  Value value;
};

template <class Traits>
class PyClass {
 public:
  using Value = typename Traits::Value;

  // Borrowed; built on first use; throws when it cannot be built (the next
  // request tries again).
  static PyTypeObject* type() {
    static PyTypeObject* cell = nullptr;
    if (cell == nullptr) cell = build_type(Traits::spec(), sizeof(Instance<Value>), &dealloc);
    return cell;
  }

  // A new object of the class holding `value` (new reference).
  static PyObject* create(Value value) { return create_in(type(), std::move(value)); }
  static PyObject* create_in(PyTypeObject* type, Value value) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) throw_python_error();
    auto* instance = reinterpret_cast<Instance<Value>*>(object);
    new (&instance->borrow) BorrowFlag();
    new (&instance->value) Value(std::move(value));
    return object;
  }

  static Value& value(PyObject* self) { return reinterpret_cast<Instance<Value>*>(self)->value; }
  static BorrowFlag& borrow(PyObject* self) { return reinterpret_cast<Instance<Value>*>(self)->borrow; }

 private:
  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* instance = reinterpret_cast<Instance<Value>*>(self);
    instance->value.~Value();
    instance->borrow.~BorrowFlag();
    type->tp_free(self);
    Py_DECREF(type);
  }
};

// Shared use of an object for one reading call.
class SharedUse {
 public:
  explicit SharedUse(BorrowFlag& flag);
  ~SharedUse() { flag_.release_shared(); }
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;

 private:
  BorrowFlag& flag_;
};

// Exclusive use of an object for one changing call.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(BorrowFlag& flag);
  ~ExclusiveUse() { flag_.release_exclusive(); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  BorrowFlag& flag_;
};

}  // namespace tolv::binding
