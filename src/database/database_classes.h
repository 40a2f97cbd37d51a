// The classes Database, Connection and QueryResult of the module `tolv`.
//
// Database owns the shared engine database (until `close`), the translator
// state shared with its connections, and a strong reference to every
// Connection made on it (until `close`). A Connection owns one engine
// connection (until closed) and a share of the translator state; it holds
// no reference to its Database. A QueryResult owns one complete result.
//
// Every call is entered with the interpreter lock held and guards the
// object with its use counter (py_class.h): reading calls take shared use,
// changing calls (`close`, `get_next`, `get_all`, `rows_as_dict`)
// exclusive use. `query` and `execute` release the lock while the engine
// runs their statements (src/binding/release.h) and take it back to build
// the result (a repeated key-bound count, which waits for nothing, keeps
// it: connection_class.cpp); the statements of one connection run one at a time under its
// statement mutex, so threads sharing a connection wait for each other.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/main/connection/engine_connection.h"
#include "core/main/database/engine_database.h"
#include "src/binding/py_class.h"
#include "src/statement/interpolate_params.h"
#include "src/statement/query_result_state.h"
#include "src/statement/translator_state.h"

namespace tolv::database {

struct DatabaseState {
  std::vector<binding::py::object> connections;  // creation order
  std::shared_ptr<statement::SharedTranslator> translator;
  std::shared_ptr<EngineDatabase> engine;  // null once closed
};

struct ConnectionState {
  std::shared_ptr<statement::SharedTranslator> translator;
  std::unique_ptr<EngineConnection> engine;  // null once closed
  // Held (without the interpreter lock) while a call runs statements on
  // `engine`. `close` needs exclusive use, which no running call leaves it.
  std::unique_ptr<std::timed_mutex> statements = std::make_unique<std::timed_mutex>();
  // The placeholder scan of the text run last; used under `statements`.
  std::unique_ptr<statement::PlaceholderMemo> placeholders = std::make_unique<statement::PlaceholderMemo>();
  // The parameter map of the last call, refilled by the next one when
  // nothing else holds it (a statement run again with new values makes
  // no map); kept only while its values are small (connection_class.cpp).
  std::shared_ptr<statement::ParamMap> reusable_params;
  // The statement of an earlier call that the engine ran as a key-bound
  // count (EngineConnection::take_key_count_read), with that call's text
  // object, held so that the same object is known again by identity.
  struct KeyCountMemo {
    binding::py::object text;
    EngineConnection::KeyCountRead read;
  };
  std::optional<KeyCountMemo> key_count;
};

struct DatabaseClass {
  using Value = DatabaseState;
  static binding::ClassSpec spec();
};
struct ConnectionClass {
  using Value = ConnectionState;
  static binding::ClassSpec spec();
};
struct QueryResultClass {
  using Value = statement::QueryResultState;
  static binding::ClassSpec spec();
};

using DatabaseType = binding::PyClass<DatabaseClass>;
using ConnectionType = binding::PyClass<ConnectionClass>;
using QueryResultType = binding::PyClass<QueryResultClass>;

// Drops the connection's engine connection (rolling back its open
// transaction); nothing when it is closed already.
void close_connection(ConnectionState& connection);

}  // namespace tolv::database
