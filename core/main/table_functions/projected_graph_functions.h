// Table functions over the catalog's projected graphs. Each holds the
// catalog mutex for the whole of its work.
//
//   show_projected_graphs()       [name, entry type] per graph, in the
//                                 catalog's order (lower-cased names,
//                                 byte-wise)
//   projected_graph_info(name)    [stored name, entry type, detail] of the
//                                 graph under the lower-cased name; detail
//                                 "Node/rel tables defined at creation" for
//                                 "NATIVE", the query text (or "") for
//                                 "CYPHER"
//   drop_projected_graph(name)    ["Projected graph '{name}' dropped"];
//                                 the catalog counts the change in its
//                                 version. catalog.json is not written here:
//                                 the next statement the executor persists
//                                 carries the removal.
// Errors (Execution): the argument texts; "Projected graph '{}' not found"
// and "Unknown projected graph type: {}" (info); the catalog's error text,
// e.g. "not found: Projected graph '{}' not found" (drop).
#pragma once

#include <memory>

#include "core/main/database/engine_database.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

std::shared_ptr<const BuiltinTableFunction> make_show_projected_graphs(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_projected_graph_info(std::shared_ptr<EngineDatabase> database);
std::shared_ptr<const BuiltinTableFunction> make_drop_projected_graph(std::shared_ptr<EngineDatabase> database);

}  // namespace tolv
