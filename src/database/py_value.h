// Conversions between Python objects and engine values for the database
// classes: parameters in (`py_to_value`, `to_param_map`), result cells out
// (`value_to_py`, `json_to_py`).
//
// Every function runs with the interpreter lock held and throws the Python
// error it sets (pybind11::error_already_set):
//   TypeError "Unsupported parameter type: {type repr}"
//   ValueError "Parameter '{}' is out of range for INT64"  (an int outside
//     Int64, at any depth; the name of the `params` entry)
//   ValueError "Parameter '{}' is nested deeper than the limit of 1000
//     levels"  (lists and dicts, self-containing ones included)
//   TypeError "Parameter dict key must be str, got {type repr}"  (nested dicts)
//   the binding layer's str conversion error for a non-str `params` key
//   the panic exception when a dict changes while it is read
//   the host's TypeError for a Map key that cannot be a dict key
#pragma once

#include <Python.h>

#include <optional>

#include "core/common/json/json_value.h"
#include "core/common/value.h"
#include "src/statement/interpolate_params.h"

namespace tolv::database {

// Null, Bool, Int64, Double, String, Blob, List or Struct (never Map).
Value py_to_value(PyObject* object);

// The `params` dict of Connection.execute; later equal names replace
// earlier ones.
statement::ParamMap to_param_map(PyObject* dict);
// The same into `into`, whose entries are taken over (their nodes reused)
// where a name comes again and dropped otherwise; errors as
// `to_param_map`, after which `into` holds some of the entries.
void fill_param_map(PyObject* dict, statement::ParamMap& into);

// New reference. Absent, Null and Interval give None.
PyObject* value_to_py(const std::optional<Value>& value);
PyObject* value_to_py(const Value& value);

// New reference; objects keep the tree's (byte-wise) member order.
PyObject* json_to_py(const JsonValue& json);

}  // namespace tolv::database
