// The class Database: opening, closing and the representation.
#include <fmt/format.h>

#include "src/binding/call.h"
#include "src/binding/convert.h"
#include "src/database/database_classes.h"

namespace tolv::database {

namespace {

using namespace tolv::binding;

constexpr Param kPathParams[] = {{"path"}};

PyObject* new_database(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto bound = bind<1>({"Database", kPathParams}, args, kwargs);
    const std::string_view path = argument("path", [&] { return to_utf8(bound[0]); });
    // The engine's open error already reads "Cannot open Tolv database at
    // {path}: {reason}". Opening (recovery included) touches no Python
    // object, so other threads run meanwhile; `path` stays alive through
    // the caller's reference.
    std::expected<std::shared_ptr<EngineDatabase>, std::string> engine = std::unexpected(std::string());
    {
      PyThreadState* saved = PyEval_SaveThread();
      try {
        engine = EngineDatabase::open(path);
      } catch (...) {
        PyEval_RestoreThread(saved);
        throw;
      }
      PyEval_RestoreThread(saved);
    }
    if (!engine) raise(PyExc_ValueError, engine.error());
    DatabaseState state;
    state.translator = std::make_shared<statement::SharedTranslator>();
    state.engine = std::move(*engine);
    return DatabaseType::create_in(type, std::move(state));
  });
}

PyObject* database_close(PyObject* self, PyObject*) {
  return guarded([&] {
    ExclusiveUse use(DatabaseType::borrow(self));
    DatabaseState& state = DatabaseType::value(self);
    std::vector<py::object> connections = std::move(state.connections);
    state.connections.clear();
    for (const py::object& connection : connections) {
      // A connection in the middle of a call stays open; it keeps the
      // engine database until it is closed or freed.
      BorrowFlag& flag = ConnectionType::borrow(connection.ptr());
      if (!flag.try_acquire_exclusive()) continue;
      close_connection(ConnectionType::value(connection.ptr()));
      flag.release_exclusive();
    }
    connections.clear();
    state.engine.reset();
    Py_RETURN_NONE;
  });
}

PyObject* database_repr(PyObject* self) {
  return guarded([&] {
    SharedUse use(DatabaseType::borrow(self));
    return PyUnicode_FromString("<tolv.Database>");
  });
}

PyMethodDef kDatabaseMethods[] = {
    {"close", database_close, METH_NOARGS,
     "close($self)\n--\n\n"
     "Tutup database: lepaskan file lock dan sumber daya, lalu paksa tutup setiap koneksi yang masih hidup, "
     "sehingga `Database` pada path yang sama bisa dibuka lagi (pola close, checkpoint, buka ulang)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void close_connection(ConnectionState& connection) {
  connection.key_count.reset();
  connection.engine.reset();
}

ClassSpec DatabaseClass::spec() {
  return {"tolv.Database",
          "Database(path)\n--\n\n"
          "`tolv.Database` — membungkus database engine bersama beserta state penerjemah statement yang dipakai "
          "bersama oleh semua `Connection` di atasnya.",
          kDatabaseMethods,
          nullptr,
          database_repr,
          new_database};
}

}  // namespace tolv::database
