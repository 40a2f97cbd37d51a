// The class QueryResult: a forward-only cursor over one complete result,
// rows as lists or (in dict mode) dicts keyed by column name.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include <arrow/array.h>

#include "core/common/interrupt_hold.h"
#include "src/binding/call.h"
#include "src/binding/convert.h"
#include "src/database/database_classes.h"
#include "src/database/py_value.h"

namespace tolv::database {

namespace {

using namespace tolv::binding;
using statement::QueryResultState;
using statement::RowCursor;

constexpr Param kStateParams[] = {{"state"}};

// A Double array's entry as a new float or None.
PyObject* double_entry_to_py(const arrow::DoubleArray& array, int64_t i) {
  if (array.IsNull(i)) Py_RETURN_NONE;
  return new_float(array.Value(i));
}

// Row `i` of a list<int64> column as a new Python list of ints (None for
// a null list or item), straight from the arrays (a path's node and edge
// lists).
PyObject* int64_list_to_py(const arrow::ListArray& list, int64_t i) {
  if (list.IsNull(i)) Py_RETURN_NONE;
  const auto& items = static_cast<const arrow::Int64Array&>(*list.values());
  const int64_t begin = list.value_offset(i);
  const int64_t length = list.value_offset(i + 1) - begin;
  py::object out = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(length)));
  if (!out) throw_python_error();
  for (int64_t k = 0; k < length; ++k) {
    PyObject* item = nullptr;
    if (items.IsNull(begin + k)) {
      item = Py_NewRef(Py_None);
    } else if ((item = PyLong_FromLongLong(items.Value(begin + k))) == nullptr) {
      throw_python_error();
    }
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), item);
  }
  return out.release().ptr();
}

// One cell as a new Python object: Int64, Double and String columns and
// lists of doubles (vectors) or of Int64 straight from their arrays, any
// other cell through its value. Each direct path gives what the value
// would.
PyObject* cell_to_py(const DataChunk& chunk, std::size_t column, uint64_t row) {
  const arrow::Array& array = *chunk.column(column);
  const PhysicalType type = chunk.column_type(column);
  if (row < static_cast<uint64_t>(array.length())) {
    const auto i = static_cast<int64_t>(row);
    switch (array.type_id()) {
      case arrow::Type::INT64: {
        if (type != PhysicalType::Int64) break;
        if (array.IsNull(i)) Py_RETURN_NONE;
        PyObject* number = PyLong_FromLongLong(static_cast<const arrow::Int64Array&>(array).Value(i));
        if (number == nullptr) throw_python_error();
        return number;
      }
      case arrow::Type::DOUBLE:
        if (type != PhysicalType::Double) break;
        return double_entry_to_py(static_cast<const arrow::DoubleArray&>(array), i);
      case arrow::Type::STRING: {
        if (type != PhysicalType::String) break;
        if (array.IsNull(i)) Py_RETURN_NONE;
        const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(i);
        PyObject* string = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (string == nullptr) throw_python_error();
        return string;
      }
      case arrow::Type::LIST: {
        const auto& list = static_cast<const arrow::ListArray&>(array);
        if (type == PhysicalType::List && list.values()->type_id() == arrow::Type::INT64) {
          return int64_list_to_py(list, i);
        }
        if ((type != PhysicalType::List && type != PhysicalType::Array) ||
            list.values()->type_id() != arrow::Type::DOUBLE) {
          break;
        }
        if (list.IsNull(i)) Py_RETURN_NONE;
        const auto& items = static_cast<const arrow::DoubleArray&>(*list.values());
        const int64_t begin = list.value_offset(i);
        const int64_t length = list.value_offset(i + 1) - begin;
        py::object out = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(length)));
        if (!out) throw_python_error();
        if (items.null_count() == 0) {
          const double* numbers = items.raw_values() + begin;
          for (int64_t k = 0; k < length; ++k) {
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), new_float(numbers[k]));
          }
        } else {
          for (int64_t k = 0; k < length; ++k) {
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), double_entry_to_py(items, begin + k));
          }
        }
        return out.release().ptr();
      }
      default: break;
    }
  }
  return value_to_py(chunk.get_value(column, row));
}

// The row at `at` (which stands on a row) as a new list or dict.
PyObject* row_to_py(const QueryResultState& state, RowCursor at) {
  const DataChunk& chunk = state.result.chunks[at.chunk];
  const std::size_t columns = chunk.num_columns();
  if (!state.dict_mode) {
    py::object row = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(columns)));
    if (!row) throw_python_error();
    for (std::size_t i = 0; i < columns; ++i) {
      PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(i), cell_to_py(chunk, i, at.row));
    }
    return row.release().ptr();
  }
  // Every cell is converted first, as in list mode; pairs are stored while
  // both a name and a value exist, a later equal name replacing an earlier.
  std::vector<py::object> values;
  values.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    values.push_back(py::reinterpret_steal<py::object>(cell_to_py(chunk, i, at.row)));
  }
  py::object row = py::reinterpret_steal<py::object>(PyDict_New());
  if (!row) throw_python_error();
  const std::vector<std::string>& names = state.column_names();
  const std::size_t pairs = std::min(values.size(), names.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string& name = names[i];
    py::object key = py::reinterpret_steal<py::object>(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key || PyDict_SetItem(row.ptr(), key.ptr(), values[i].ptr()) != 0) throw_python_error();
  }
  return row.release().ptr();
}

// The next row, the cursor moved past it; null at the end. A failing
// conversion leaves the cursor on the row.
PyObject* fetch_row(QueryResultState& state) {
  if (!state.seek_row(state.cursor)) return nullptr;
  PyObject* row = row_to_py(state, state.cursor);
  state.cursor = state.next_after(state.cursor);
  return row;
}

// Rows converted between two runs of the pending signal handlers while a
// long result is collected, so Ctrl-C stops `get_all` too.
constexpr uint64_t kRowsBetweenSignalChecks = 4096;

// A test holds the collection here (core/common/interrupt_hold.h) until a
// signal is pending; the caller's check then runs its handler.
void wait_for_signal() {
  const auto give_up = std::chrono::steady_clock::now() + kInterruptHoldLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (PyErr_CheckSignals() != 0) throw_python_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Rows from `at` on, as a new list; `at` ends after the last row. A signal
// handler that raises (KeyboardInterrupt) ends the collection with its
// exception; callers then leave the result's cursor as it was.
PyObject* collect_rows(const QueryResultState& state, RowCursor& at) {
  // Rows are lists the cycle collector tracks, yet none can be part of a
  // cycle while the result is built: collection waits until the rows are
  // handed over, so a long result does not start passes (and promote rows
  // the caller drops right after) on the way.
  struct CollectionPause {
    int was_enabled = PyGC_Disable();
    ~CollectionPause() {
      if (was_enabled == 1) PyGC_Enable();
    }
  } pause;
  // The list is made at its final length and filled in place (a slot not
  // yet filled is null, which dropping the list on a failure allows).
  uint64_t remaining = 0;
  for (std::size_t c = at.chunk; c < state.result.chunks.size(); ++c) {
    const uint64_t rows = state.result.chunks[c].num_rows();
    remaining += c == at.chunk ? rows - std::min(rows, at.row) : rows;
  }
  if (remaining > static_cast<uint64_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  py::object rows = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(remaining)));
  if (!rows) throw_python_error();
  uint64_t collected = 0;
  while (state.seek_row(at)) {
    if (++collected % kRowsBetweenSignalChecks == 0) {
      if (interrupt_hold_armed() && take_interrupt_hold()) wait_for_signal();
      if (PyErr_CheckSignals() != 0) throw_python_error();
    }
    PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(collected - 1), row_to_py(state, at));
    at = state.next_after(at);
  }
  return rows.release().ptr();
}

PyObject* get_column_names(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedUse use(QueryResultType::borrow(self));
    const auto& names = QueryResultType::value(self).column_names();
    py::object list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) throw_python_error();
    for (std::size_t i = 0; i < names.size(); ++i) {
      PyObject* name = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
      if (name == nullptr) throw_python_error();
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), name);
    }
    return list.release().ptr();
  });
}

PyObject* rows_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<1>({"rows_as_dict", kStateParams}, args, nargs, kwnames);
    ExclusiveUse use(QueryResultType::borrow(self));
    const bool state = argument("state", [&] { return to_bool_like(bound[0]); });
    QueryResultType::value(self).dict_mode = state;
    Py_RETURN_NONE;
  });
}

PyObject* has_next(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedUse use(QueryResultType::borrow(self));
    const QueryResultState& state = QueryResultType::value(self);
    RowCursor at = state.cursor;
    return PyBool_FromLong(state.seek_row(at) ? 1 : 0);
  });
}

PyObject* get_next(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    ExclusiveUse use(QueryResultType::borrow(self));
    PyObject* row = fetch_row(QueryResultType::value(self));
    if (row == nullptr) Py_RETURN_NONE;
    return row;
  });
}

PyObject* get_all(PyObject* self, PyObject*) {
  return guarded([&] {
    ExclusiveUse use(QueryResultType::borrow(self));
    QueryResultState& state = QueryResultType::value(self);
    RowCursor at = state.cursor;
    PyObject* rows = collect_rows(state, at);
    state.cursor = at;
    return rows;
  });
}

PyObject* result_close(PyObject* self, PyObject*) {
  return guarded([&] {
    ExclusiveUse use(QueryResultType::borrow(self));
    Py_RETURN_NONE;
  });
}

PyObject* result_iter(PyObject* self) {
  return guarded([&] {
    SharedUse use(QueryResultType::borrow(self));
    const QueryResultState& state = QueryResultType::value(self);
    RowCursor at = state.cursor;
    py::object rows = py::reinterpret_steal<py::object>(collect_rows(state, at));
    PyObject* iterator = PyObject_GetIter(rows.ptr());
    if (iterator == nullptr) throw_python_error();
    return iterator;
  });
}

Py_ssize_t result_length(PyObject* self) {
  Py_ssize_t length = -1;
  const PyObject* ok = guarded([&]() -> PyObject* {
    SharedUse use(QueryResultType::borrow(self));
    const uint64_t rows = QueryResultType::value(self).result.row_count;
    if (rows > static_cast<uint64_t>(INT64_MAX)) {
      PyErr_SetNone(PyExc_OverflowError);
      throw_python_error();
    }
    length = static_cast<Py_ssize_t>(rows);
    return Py_None;
  });
  return ok == nullptr ? -1 : length;
}

int result_truth(PyObject* self) {
  int truth = -1;
  const PyObject* ok = guarded([&]() -> PyObject* {
    SharedUse use(QueryResultType::borrow(self));
    truth = QueryResultType::value(self).result.row_count != 0 ? 1 : 0;
    return Py_None;
  });
  return ok == nullptr ? -1 : truth;
}

PyMethodDef kQueryResultMethods[] = {
    {"get_column_names", get_column_names, METH_NOARGS, "get_column_names($self)\n--\n\n"},
    {"rows_as_dict", as_method(rows_as_dict), kFastCall,
     "rows_as_dict($self, state)\n--\n\n"
     "Aktifkan mode dict: `get_next()` dan `get_all()` lalu mengembalikan dict `{nama_kolom: nilai}`. "
     "Mengembalikan `None` demi kompatibilitas dengan moru."},
    {"has_next", has_next, METH_NOARGS, "has_next($self)\n--\n\n"},
    {"get_next", get_next, METH_NOARGS, "get_next($self)\n--\n\n"},
    {"get_all", get_all, METH_NOARGS,
     "get_all($self)\n--\n\nAmbil seluruh sisa baris sebagai `list` (dict bila `rows_as_dict(True)`)."},
    {"close", result_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassSpec QueryResultClass::spec() {
  ClassSpec spec{"tolv.QueryResult", "`tolv.QueryResult` — hasil query dengan surface kompatibel moru.",
                 kQueryResultMethods};
  spec.iter = result_iter;
  spec.length = result_length;
  spec.truth = result_truth;
  return spec;
}

}  // namespace tolv::database
