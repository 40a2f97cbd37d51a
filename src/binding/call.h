// What every Python-callable entry point of the module shares: binding
// positional and keyword arguments to parameters, wrapping conversion
// failures as TypeError naming the parameter, and turning failures inside a
// call into the panic exception.
//
// Entry points run with the interpreter lock held. Inside them a Python
// error travels as pybind11::error_already_set; a fault of the call (a
// broken invariant, an index that does not fit) as Panic.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace tolv::binding {

namespace py = pybind11;

// The calling convention of every function and method of the module.
inline constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// A failure inside a call that the code does not report as an error; it
// reaches Python as the panic exception carrying the message.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws the Python error that is currently set.
[[noreturn]] void throw_python_error();

// Sets a Python exception of `type` with `message` and throws it.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// The panic exception type (derived from BaseException), created on first
// use and kept for the process. Borrowed; throws when it cannot be created.
PyObject* panic_exception_type();

// Sets the panic exception with `message` as the current Python error.
void set_panic(std::string_view message) noexcept;

// Runs `body` (returning a new reference) and converts whatever it throws
// into the current Python error; returns nullptr in that case.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const Panic& p) {
    set_panic(p.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_panic(e.what());
  } catch (...) {
    set_panic("unknown failure inside the call");
  }
  return nullptr;
}

struct Param {
  const char* name;
  bool required = true;
};

// `function` is the name used in argument errors ("knn_search",
// "LstmModel.forward_cell").
struct Signature {
  const char* function;
  std::span<const Param> params;
};

// Matches positional and keyword arguments to the parameters; every slot of
// `out` (one per parameter) is a borrowed reference or nullptr when omitted.
// Too many positional arguments, an unknown keyword, a parameter given twice
// and a missing required parameter raise TypeError.
void bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** out);
void bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

template <std::size_t N>
std::array<PyObject*, N> bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  std::array<PyObject*, N> out{};
  bind_fastcall(signature, args, nargs, kwnames, out.data());
  return out;
}

template <std::size_t N>
std::array<PyObject*, N> bind(const Signature& signature, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, N> out{};
  bind_tuple(signature, args, kwargs, out.data());
  return out;
}

// Replaces the current error `cause` by TypeError("argument '<name>': ...")
// chained to it, and throws. The panic exception passes unchanged.
[[noreturn]] void throw_argument_error(const char* name, py::error_already_set& cause);

// Runs a conversion of the parameter `name`; a Python error it raises
// becomes the argument error of that parameter.
template <class Convert>
auto argument(const char* name, Convert&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (py::error_already_set& e) {
    throw_argument_error(name, e);
  }
}

// Casts an entry point of the fast calling convention for a PyMethodDef.
template <class Function>
PyCFunction as_method(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace tolv::binding
