// The table functions that describe the schema. Each reads the database's
// catalog (show_functions: its function registry) under that object's
// mutex, collects all its rows, and releases the mutex before returning.
// Listings follow the catalog's maps: entries by id ascending.
//
//   show_tables()          [name, kind] per entry; kind "NODE", "REL",
//                          "VECTOR_INDEX", "SEQUENCE", "FOREIGN", "MACRO".
//                          Also answers to "show tables", "list_tables",
//                          "list tables" and "tables".
//   table_info(name)       [name, column, type name, "NO" for the primary
//                          key else "YES"] per column of a node, rel or
//                          foreign table; no rows for the other kinds
//   show_functions()       [name, "SCALAR"|"AGGREGATE"|"TABLE"] per key of
//                          the function registry's three maps, sorted by the
//                          names' bytes (stable: scalar, aggregate, table)
//   show_indexes()         [index name or "", table, "ART", key column or
//                          ""] per node table with an index; [name, table,
//                          "HNSW", column] per vector index
//   show_sequences()       [name, current value (Int64)]
//   show_macros()          [name, "p=default, q=default" in stored order]
//   show_connection(name)  rel table: [name, source, destination] (an id
//                          that names no entry shown as decimal); node
//                          table: [name, "NODE", Null]
//
// Errors (Execution): the argument texts of `table_function_argument`;
// "Table '{}' not found" when the catalog has no entry of exactly that name
// (show_connection: also for an entry that is neither node nor rel table).
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

std::shared_ptr<const BuiltinTableFunction> make_show_tables(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_table_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_functions(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_indexes(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_sequences(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_macros(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_show_connection(std::shared_ptr<EngineDatabase> database);

}  // namespace tolv
