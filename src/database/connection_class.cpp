// The class Connection: statement texts through the statement runner.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

#include "src/binding/call.h"
#include "src/binding/convert.h"
#include "src/binding/release.h"
#include "src/database/database_classes.h"
#include "src/database/py_value.h"
#include "src/statement/statement_runner.h"
#include "src/statement/text_routines.h"
#include "src/statement/translate_statement.h"

namespace tolv::database {

namespace {

using namespace tolv::binding;

constexpr Param kDatabaseParams[] = {{"database"}};
constexpr Param kQueryParams[] = {{"cypher"}};
constexpr Param kExecuteParams[] = {{"cypher"}, {"params", false}};

PyObject* new_connection(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto bound = bind<1>({"Connection", kDatabaseParams}, args, kwargs);
    PyObject* database = argument("database", [&] {
      if (!PyObject_TypeCheck(bound[0], DatabaseType::type())) {
        raise(PyExc_TypeError, fmt::format("'{}' object is not a Database", Py_TYPE(bound[0])->tp_name));
      }
      return bound[0];
    });
    ConnectionState state;
    {
      SharedUse use(DatabaseType::borrow(database));
      const DatabaseState& owner = DatabaseType::value(database);
      if (!owner.engine) raise(PyExc_ValueError, "Database is closed");
      state.translator = owner.translator;
      state.engine = std::make_unique<EngineConnection>(owner.engine);
    }
    py::object connection = py::reinterpret_steal<py::object>(ConnectionType::create_in(type, std::move(state)));
    ExclusiveUse use(DatabaseType::borrow(database));
    DatabaseType::value(database).connections.push_back(connection);
    return connection.release().ptr();
  });
}

// Runs `cypher` on the connection; the caller holds shared use of it, which
// keeps `close` away, and keeps `cypher` and `params` alive. The statements
// run without the interpreter lock, after the connection's earlier calls
// (its statement mutex); Ctrl-C stops them (release.h).
PyObject* run(PyObject* self, std::string_view cypher, std::shared_ptr<const statement::ParamMap> params) {
  ConnectionState& state = ConnectionType::value(self);
  Interrupt interrupt;
  std::expected<statement::QueryResultState, std::string> result = std::unexpected(std::string(kInterruptedMessage));
  run_released(
      [&] {
        // Waiting for another thread's statements stops on Ctrl-C too.
        // Free at once in the usual case (no clock read); otherwise waited
        // for in slices.
        std::unique_lock serial(*state.statements, std::try_to_lock);
        while (!serial.owns_lock() && !serial.try_lock_for(std::chrono::milliseconds(50))) {
          if (interrupt.requested()) return;
        }
        if (interrupt.requested()) return;
        std::optional<statement::EngineConnectionStatements> engine;
        if (state.engine) engine.emplace(*state.engine);
        struct Watch {
          EngineConnection* engine;
          ~Watch() {
            if (engine != nullptr) engine->set_interrupt(nullptr);
          }
        } watch{state.engine.get()};
        if (state.engine) state.engine->set_interrupt(&interrupt);
        result = statement::run_statements_sharing(*state.translator, engine ? &*engine : nullptr, cypher, params,
                                                  state.placeholders.get());
      },
      interrupt);
  // A statement that finished despite a stop request returns its result;
  // Python raises the pending KeyboardInterrupt right after the call.
  if (!result && interrupt.requested()) {
    // Stopped and undone: the SIGINT handler's exception is the call's
    // outcome. A handler that raises nothing leaves the stopped statement's
    // error, which reads the same from every stage.
    if (PyErr_CheckSignals() != 0) throw_python_error();
    raise(PyExc_RuntimeError, kInterruptedMessage);
  }
  if (!result) raise(PyExc_RuntimeError, result.error());
  return QueryResultType::create(std::move(*result));
}

// The map the connection kept from its last call, taken over when nothing
// else holds it; else a new one. Converting values may run Python code,
// and with it another call on this connection, which then finds no map to
// take: a map in use is never refilled.
std::shared_ptr<statement::ParamMap> take_param_map(ConnectionState& state) {
  if (state.reusable_params != nullptr && state.reusable_params.use_count() == 1) {
    return std::exchange(state.reusable_params, nullptr);
  }
  return std::make_shared<statement::ParamMap>();
}

// Keeps `params` for the next call when its values are small: a large list
// or text is not held past the call that passed it.
void keep_param_map(ConnectionState& state, std::shared_ptr<statement::ParamMap> params) {
  constexpr std::size_t kKeptTextBytes = 256;
  for (const auto& [name, value] : *params) {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::String ? value.as_string().size() > kKeptTextBytes : kind > ValueKind::Float) {
      return;
    }
  }
  state.reusable_params = std::move(params);
}

// The value of `params` when its one entry is the str key `name` with an
// exact int value within Int64; none otherwise (nothing raised).
std::optional<int64_t> int_parameter_named(PyObject* params, std::string_view name) {
  if (!PyDict_CheckExact(params) || PyDict_GET_SIZE(params) != 1) return std::nullopt;
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  if (!PyDict_Next(params, &at, &key, &value) || !PyUnicode_CheckExact(key) || !PyLong_CheckExact(value)) {
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (name != std::string_view(text, static_cast<std::size_t>(size))) return std::nullopt;
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

// After a call that ran `text` with `params` on the general path: when the
// engine ran it as a key-bound count, the next call of the same text
// object with one int of the same name may run it again at once
// (`rerun_key_count`). Only a lone statement run as written gets there
// with its values beside it, as that call did.
void note_key_count(ConnectionState& state, PyObject* text, std::string_view cypher, PyObject* params) {
  std::unique_lock serial(*state.statements, std::try_to_lock);
  if (!serial.owns_lock() || !state.engine) return;
  std::optional<EngineConnection::KeyCountRead> read = state.engine->take_key_count_read();
  if (!read) return;
  const std::string_view only = statement::trim(cypher);
  if (!int_parameter_named(params, read->parameter) || cypher.find(';') != std::string_view::npos ||
      read->text != only || !statement::runs_as_written(only)) {
    return;
  }
  state.key_count = ConnectionState::KeyCountMemo{py::reinterpret_borrow<py::object>(text), std::move(*read)};
}

// A call repeating an earlier key-bound count (`note_key_count`) with a new
// int key runs it keeping the interpreter lock: the engine takes no lock
// another statement holds and reads one node's edges, so the call is
// short and never waits for another thread. Null when the general path
// must run (then nothing has run).
PyObject* rerun_key_count(ConnectionState& state, PyObject* text, PyObject* params) {
  if (!state.key_count || text != state.key_count->text.ptr() || !state.engine || state.translator->poisoned()) {
    return nullptr;
  }
  const std::string& name = state.key_count->read.parameter;
  const std::optional<int64_t> key = int_parameter_named(params, name);
  if (!key) return nullptr;
  std::unique_lock serial(*state.statements, std::try_to_lock);
  if (!serial.owns_lock()) return nullptr;
  std::shared_ptr<statement::ParamMap> values = take_param_map(state);
  if (values->size() == 1 && values->begin()->first == name) {
    values->begin()->second = Value::int64(*key);
  } else {
    values->clear();
    values->emplace(name, Value::int64(*key));
  }
  std::optional<EngineResult> result = state.engine->rerun_key_count(state.key_count->read, values);
  serial.unlock();
  keep_param_map(state, std::move(values));
  if (!result) return nullptr;
  return QueryResultType::create(statement::make_query_result(std::move(*result)));
}

PyObject* connection_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<1>({"query", kQueryParams}, args, nargs, kwnames);
    SharedUse use(ConnectionType::borrow(self));
    const std::string_view cypher = argument("cypher", [&] { return to_utf8(bound[0]); });
    return run(self, cypher, nullptr);
  });
}

PyObject* connection_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<2>({"execute", kExecuteParams}, args, nargs, kwnames);
    SharedUse use(ConnectionType::borrow(self));
    // Keep the text alive: converting parameters runs Python code.
    py::object cypher_object = py::reinterpret_borrow<py::object>(bound[0]);
    const std::string_view cypher = argument("cypher", [&] { return to_utf8(bound[0]); });
    PyObject* params_object = bound[1];
    if (params_object != nullptr && params_object != Py_None) {
      if (PyObject* again = rerun_key_count(ConnectionType::value(self), bound[0], params_object)) return again;
      argument("params", [&] {
        if (!PyDict_Check(params_object)) {
          raise(PyExc_TypeError, fmt::format("'{}' object is not a dict", Py_TYPE(params_object)->tp_name));
        }
        return 0;
      });
      py::object params_hold = py::reinterpret_borrow<py::object>(params_object);
      // Shared, so that a statement can take the values without a copy.
      std::shared_ptr<statement::ParamMap> params = take_param_map(ConnectionType::value(self));
      fill_param_map(params_object, *params);
      PyObject* result = run(self, cypher, params->empty() ? nullptr : params);
      keep_param_map(ConnectionType::value(self), std::move(params));
      note_key_count(ConnectionType::value(self), bound[0], cypher, params_object);
      return result;
    }
    return run(self, cypher, nullptr);
  });
}

PyObject* connection_close(PyObject* self, PyObject*) {
  return guarded([&] {
    ExclusiveUse use(ConnectionType::borrow(self));
    close_connection(ConnectionType::value(self));
    Py_RETURN_NONE;
  });
}

PyObject* connection_repr(PyObject* self) {
  return guarded([&] {
    SharedUse use(ConnectionType::borrow(self));
    return PyUnicode_FromString("<tolv.Connection>");
  });
}

PyMethodDef kConnectionMethods[] = {
    {"query", as_method(connection_query), kFastCall,
     "query($self, cypher)\n--\n\n`query(cypher: str)` — eksekusi tanpa parameter."},
    {"execute", as_method(connection_execute), kFastCall,
     "execute($self, cypher, params=None)\n--\n\n"
     "Eksekusi dengan parameter. Nilai `params` diinterpolasi sebagai literal Cypher, karena prepared statement "
     "native tidak bisa mengganti `LIMIT $n`, `ORDER BY`, atau pola properti."},
    {"close", connection_close, METH_NOARGS,
     "close($self)\n--\n\n"
     "Tutup koneksi: lepaskan pegangannya pada database, dan dengan itu file lock. Query berikutnya pada objek "
     "yang sama gagal dengan \"Connection is closed\"."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassSpec ConnectionClass::spec() {
  return {"tolv.Connection",
          "Connection(database)\n--\n\n`tolv.Connection` — eksekusi Cypher terhadap sebuah `Database`.",
          kConnectionMethods,
          nullptr,
          connection_repr,
          new_connection};
}

}  // namespace tolv::database
