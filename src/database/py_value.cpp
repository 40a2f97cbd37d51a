/*
 * Turns Python parameters into engine values on the way in and engine values into Python objects
 * on the way out. Incoming dicts are walked entry by entry and each value goes through one
 * recursive converter, which tries the possible kinds in a fixed order; results go back through a
 * switch over the value's kind that recurses into lists, maps, structs, unions and JSON trees.
 * Converting a parameter can run Python code (`__index__`, `__float__`), so containers are read as
 * things that may change between two steps. A failed attempt that has a fallback clears its Python
 * error first; other failures leave as C++ exceptions, and half-built objects are freed by their
 * holders.
 */
#include "src/database/py_value.h"

#include <fmt/format.h>

#include <utility>

#include "core/parser/ast/expression.h"
#include "src/binding/call.h"
#include "src/binding/convert.h"

namespace tolv::database {

namespace {

using namespace tolv::binding;

// The text of repr(type(object)); empty when repr fails.
std::string type_repr(PyObject* object) {
  // A metaclass may define its own repr, so this can fail. The failure is cleared because the
  // caller is about to raise its own error and needs only the text.
  py::object text = py::reinterpret_steal<py::object>(PyObject_Repr(reinterpret_cast<PyObject*>(Py_TYPE(object))));
  if (!text) {
    PyErr_Clear();
    return {};
  }
  // The UTF-8 buffer belongs to `text`, hence the copy into a string before returning. A repr with
  // lone surrogates has no UTF-8 form and gives the empty result.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// The integer as Int64, or nothing when it does not fit; no Python error stays set either way.
// 2**63 - 1 is returned, while 2**63 sets `overflow` and gives nothing.
std::optional<int64_t> exact_int64(PyObject* integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (overflow != 0) return std::nullopt;
  // -1 is both a legal result and the error mark, so only a pending error tells them apart.
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

// Walks a dict in iteration order; a change of its size or keys during the
// walk is a fault of the call (the panic exception).
template <class F>
void for_each_entry(PyObject* dict, F&& f) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t seen = 0;
  while (true) {
    // Checked before every step because `f` may have run Python code that resized the dict, and
    // PyDict_Next must not go on over a resized one.
    if (PyDict_Size(dict) != size) throw Panic("dictionary changed size during iteration");
    if (!PyDict_Next(dict, &pos, &key, &value)) break;
    // Catches keys swapped at an unchanged size: if `f` removes one key and adds another, the walk
    // can meet more entries than the dict had at the start.
    if (++seen > size) throw Panic("dictionary keys changed during iteration");
    // PyDict_Next only lends its references. Holding them keeps key and value alive should `f`
    // cause the entry to be removed.
    py::object key_hold = py::reinterpret_borrow<py::object>(key);
    py::object value_hold = py::reinterpret_borrow<py::object>(value);
    f(key, value);
  }
  // The opposite case: an entry moved behind the walk's position ends it early, with fewer entries
  // seen than counted.
  if (seen != size) throw Panic("dictionary keys changed during iteration");
}

// Field name for a nested dict. The keys of the outermost `params` dict do not come here;
// `fill_param_map` passes them to `to_utf8` directly, so the two levels report a wrong key
// differently.
std::string extract_param_key(PyObject* key) {
  if (!PyUnicode_Check(key)) {
    raise(PyExc_TypeError, fmt::format("Parameter dict key must be str, got {}", type_repr(key)));
  }
  return std::string(to_utf8(key));
}

}  // namespace

namespace {

// Lists and dicts nest at most as deep as a statement may: a deeper (or
// self-containing) parameter would only exhaust the stack.
constexpr size_t kMaxParameterDepth = ast::kMaxSyntaxTreeDepth;

// `depth` counts the lists and dicts around `object`, 0 for a parameter itself. `name` serves only
// the error messages and is handed down unchanged, so a bad item deep inside a list is reported
// under its parameter's name. The order of the checks decides the kind wherever an object would
// fit several.
Value convert_parameter(PyObject* object, std::string_view name, size_t depth) {
  if (object == Py_None) return Value::null();
  // The common numbers first (a vector is a list of floats): an exact float
  // or int is neither a bool nor bytes.
  if (PyFloat_CheckExact(object)) return Value::float64(PyFloat_AS_DOUBLE(object));
  if (PyBytes_Check(object)) {
    const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(object));
    return Value::blob(Blob(data, data + PyBytes_GET_SIZE(object)));
  }
  // Must come before the integer check: Python's bool is a subclass of int, so True would pass
  // PyLong_Check and be stored as the integer 1.
  if (auto flag = bool_like(object)) return Value::boolean(*flag);
  // An integer outside Int64 is refused: as a float it would change value.
  const auto out_of_range = [&]() -> Value {
    raise(PyExc_ValueError, fmt::format("Parameter '{}' is out of range for INT64", name));
  };
  if (PyLong_Check(object)) {
    if (auto value = exact_int64(object)) return Value::int64(*value);
    return out_of_range();
  } else if (Py_TYPE(object)->tp_as_number != nullptr && Py_TYPE(object)->tp_as_number->nb_index != nullptr) {
    // Objects with `__index__` count as integers. One whose `__index__` raises may still read as a
    // float below, but one that yields an integer too large is refused at once.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
    if (index) {
      if (auto value = exact_int64(index.ptr())) return Value::int64(*value);
      return out_of_range();
    } else {
      PyErr_Clear();
    }
  }
  // Only a type with a float or index conversion can read as a float: any
  // other (a str, a list) would raise and clear a TypeError, whose message
  // is built each time.
  if (PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
      PyFloat_Check(object) || (number != nullptr && (number->nb_float != nullptr || number->nb_index != nullptr))) {
    // Also takes float subclasses and types with `__float__` such as Decimal, which becomes a
    // Double. As with integers, -1.0 is an error only when one is pending.
    const double value = PyFloat_AsDouble(object);
    if (!(value == -1.0 && PyErr_Occurred())) return Value::float64(value);
    PyErr_Clear();
  }
  if (PyUnicode_Check(object)) return Value::string(std::string(to_utf8(object)));
  // Only containers are limited. With a limit of 1000 the outermost list has depth 0 and the
  // thousandth depth 999, which passes; one more list inside it has depth 1000 and raises, while a
  // number there is accepted.
  if ((PyList_Check(object) || PyDict_Check(object)) && depth >= kMaxParameterDepth) {
    raise(PyExc_ValueError, fmt::format("Parameter '{}' is nested deeper than the limit of {} levels", name,
                                        kMaxParameterDepth));
  }
  if (PyList_Check(object)) {
    const Py_ssize_t initial = PyList_GET_SIZE(object);
    ValueList items;
    items.reserve(static_cast<std::size_t>(initial));
    // The size is read again each round because converting an item may run code that shrinks the
    // list. Items appended meanwhile are ignored, so a list that keeps growing cannot prolong the
    // loop.
    for (Py_ssize_t i = 0; i < initial && i < PyList_GET_SIZE(object); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(object, i));
      items.push_back(convert_parameter(item.ptr(), name, depth + 1));
    }
    return Value::list(std::move(items));
  }
  if (PyDict_Check(object)) {
    ValueStruct fields;
    for_each_entry(object, [&](PyObject* key, PyObject* value) {
      std::string field = extract_param_key(key);
      fields.emplace_back(std::move(field), convert_parameter(value, name, depth + 1));
    });
    return Value::struct_value(std::move(fields));
  }
  raise(PyExc_TypeError, fmt::format("Unsupported parameter type: {}", type_repr(object)));
}

}  // namespace

Value py_to_value(PyObject* object) { return convert_parameter(object, "", 0); }

statement::ParamMap to_param_map(PyObject* dict) {
  statement::ParamMap params;
  fill_param_map(dict, params);
  return params;
}

// The old entries are moved out first, so `into` starts empty and a throw leaves in it only the
// entries converted so far; old values never mix with new ones.
void fill_param_map(PyObject* dict, statement::ParamMap& into) {
  statement::ParamMap earlier = std::exchange(into, {});
  for_each_entry(dict, [&](PyObject* key, PyObject* value) {
    std::string name(to_utf8(key));
    Value converted = convert_parameter(value, name, 0);
    // Reuses the old map node, and with it the stored name, for the new value. With earlier {a: 1,
    // b: 2} and a dict {a: 5}, the node of `a` is moved over holding 5, and `b` is freed with
    // `earlier`.
    if (auto it = earlier.find(name); it != earlier.end()) {
      auto node = earlier.extract(it);
      node.mapped() = std::move(converted);
      auto placed = into.insert(std::move(node));
      if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
      return;
    }
    // Taken for new names, and for a name met twice in one walk (str subclasses may compare
    // unequal yet hold the same text): its old node is gone by then, and assigning lets the later
    // value win.
    into.insert_or_assign(std::move(name), std::move(converted));
  });
}

namespace {

// Takes over a new reference, or throws the Python error that the failed call has set.
py::object steal(PyObject* object) {
  if (object == nullptr) throw_python_error();
  return py::reinterpret_steal<py::object>(object);
}

// Builds high * 2**64 + low out of Python integers. Only the high half carries the sign: for -1 it
// is -1, shifted to -2**64, and OR with the low half 2**64 - 1 gives -1 again. A signed low half
// would spread its top bit over the high one.
PyObject* int128_to_py(UInt128 bits, bool is_signed) {
  const auto high = static_cast<uint64_t>(bits >> 64);
  const auto low = static_cast<uint64_t>(bits);
  py::object high_py = steal(is_signed ? PyLong_FromLongLong(static_cast<long long>(static_cast<int64_t>(high)))
                                       : PyLong_FromUnsignedLongLong(high));
  py::object shift = steal(PyLong_FromLong(64));
  py::object shifted = steal(PyNumber_Lshift(high_py.ptr(), shift.ptr()));
  py::object low_py = steal(PyLong_FromUnsignedLongLong(low));
  return steal(PyNumber_Or(shifted.ptr(), low_py.ptr())).release().ptr();
}

PyObject* list_of(const ValueList& values) {
  py::object list = steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The slot takes over the new reference. Should a later item throw, `list` frees those already
    // stored; slots still null are allowed there.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), value_to_py(values[i]));
  }
  return list.release().ptr();
}

PyObject* new_str(std::string_view text) {
  return steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release().ptr();
}

}  // namespace

PyObject* value_to_py(const std::optional<Value>& value) {
  if (!value) Py_RETURN_NONE;
  return value_to_py(*value);
}

PyObject* value_to_py(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Interval:
      Py_RETURN_NONE;
    case ValueKind::Bool:
      return PyBool_FromLong(value.as_bool() ? 1 : 0);
    case ValueKind::Int64:
      return steal(PyLong_FromLongLong(value.as_int64())).release().ptr();
    case ValueKind::Int32:
      return steal(PyLong_FromLongLong(value.as_int32())).release().ptr();
    case ValueKind::Int16:
      return steal(PyLong_FromLongLong(value.as_int16())).release().ptr();
    case ValueKind::Int8:
      return steal(PyLong_FromLongLong(value.as_int8())).release().ptr();
    case ValueKind::UInt64:
      // Unsigned kinds use the unsigned constructor, since 2**63 would turn negative through the
      // signed one.
      return steal(PyLong_FromUnsignedLongLong(value.as_uint64())).release().ptr();
    case ValueKind::UInt32:
      return steal(PyLong_FromUnsignedLongLong(value.as_uint32())).release().ptr();
    case ValueKind::UInt16:
      return steal(PyLong_FromUnsignedLongLong(value.as_uint16())).release().ptr();
    case ValueKind::UInt8:
      return steal(PyLong_FromUnsignedLongLong(value.as_uint8())).release().ptr();
    case ValueKind::Int128:
      return int128_to_py(static_cast<UInt128>(value.as_int128()), true);
    case ValueKind::UInt128:
      return int128_to_py(value.as_uint128(), false);
    case ValueKind::Double:
      return new_float(value.as_double());
    case ValueKind::Float:
      // Widening is exact, so the digits of the 32-bit number show: a stored 0.1 reads as
      // 0.10000000149011612.
      return new_float(static_cast<double>(value.as_float()));
    case ValueKind::String:
      return new_str(value.as_string());
    case ValueKind::Blob: {
      const Blob& bytes = value.as_blob();
      return steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<Py_ssize_t>(bytes.size())))
          .release()
          .ptr();
    }
    case ValueKind::Date:
      // Python gets the plain day number, not a date object; the time kinds below likewise give
      // their stored integer without scaling.
      return steal(PyLong_FromLongLong(value.as_date().days)).release().ptr();
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      return steal(PyLong_FromLongLong(value.as_timestamp().value)).release().ptr();
    case ValueKind::TimestampTz:
      return steal(PyLong_FromLongLong(value.as_timestamp_tz().value)).release().ptr();
    case ValueKind::DTime:
      return steal(PyLong_FromLongLong(value.as_dtime())).release().ptr();
    case ValueKind::InternalID: {
      const InternalID& id = value.as_internal_id();
      return new_tuple({new_int(id.table_id), new_int(id.offset)});
    }
    case ValueKind::Json:
      return json_to_py(value.as_json());
    case ValueKind::Union:
      // Only the held value is passed on; the result does not show which member of the union it
      // was.
      return value_to_py(*value.as_union().value);
    case ValueKind::List:
      return list_of(value.as_list());
    case ValueKind::Map: {
      py::object dict = steal(PyDict_New());
      for (const auto& [key, entry] : value.as_map()) {
        py::object k = steal(value_to_py(key));
        py::object v = steal(value_to_py(entry));
        // The dict takes its own references. Keys that are equal in Python, such as 1 and 1.0,
        // fall together and the later entry's value stays; a list as key raises here.
        if (PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) throw_python_error();
      }
      return dict.release().ptr();
    }
    case ValueKind::Struct: {
      py::object dict = steal(PyDict_New());
      for (const auto& [name, entry] : value.as_struct()) {
        py::object k = steal(new_str(name));
        py::object v = steal(value_to_py(entry));
        if (PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) throw_python_error();
      }
      return dict.release().ptr();
    }
  }
  throw Panic("value of an unknown kind");
}

PyObject* json_to_py(const JsonValue& json) {
  switch (json.kind()) {
    case JsonValue::Kind::Null:
      Py_RETURN_NONE;
    case JsonValue::Kind::Bool:
      return PyBool_FromLong(json.as_bool() ? 1 : 0);
    case JsonValue::Kind::Number: {
      const JsonNumber& number = json.as_number();
      if (number.is_int()) return steal(PyLong_FromLongLong(number.as_int())).release().ptr();
      if (number.is_uint()) {
        const uint64_t v = number.as_uint();
        // Numbers above Int64's maximum become floats and may lose digits: 2**64 - 1 comes out as
        // 18446744073709551616.0. A UInt64 value outside JSON stays an exact int.
        if (v <= static_cast<uint64_t>(INT64_MAX)) return steal(PyLong_FromLongLong(static_cast<int64_t>(v))).release().ptr();
        return new_float(static_cast<double>(v));
      }
      return new_float(number.as_float());
    }
    case JsonValue::Kind::String:
      return new_str(json.as_string());
    case JsonValue::Kind::Array: {
      const JsonArray& items = json.as_array();
      py::object list = steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), json_to_py(items[i]));
      }
      return list.release().ptr();
    }
    case JsonValue::Kind::Object: {
      py::object dict = steal(PyDict_New());
      for (const auto& [name, member] : json.as_object()) {
        py::object k = steal(new_str(name));
        py::object v = steal(json_to_py(member));
        if (PyDict_SetItem(dict.ptr(), k.ptr(), v.ptr()) != 0) throw_python_error();
      }
      return dict.release().ptr();
    }
  }
  throw Panic("JSON value of an unknown kind");
}

}  // namespace tolv::database
