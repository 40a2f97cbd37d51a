/*
 * Lists, describes and drops the projected graphs kept in the database's catalog. Each function
 * captures the database's shared pointer and works under the catalog mutex, the two readers until
 * they return and the drop only around its change. Argument errors are returned before the lock is
 * taken.
 */
#include "core/main/table_functions/projected_graph_functions.h"

#include <fmt/format.h>

#include <mutex>

#include "core/common/text/unicode.h"

namespace tolv {

namespace {

using Args = std::span<const binder::BoundExprHandle>;
using Rows = std::expected<TableFunctionRows, ExecutionError>;

}  // namespace

std::shared_ptr<const BuiltinTableFunction> make_show_projected_graphs(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("show_projected_graphs", [db](Args) -> Rows {
    TableFunctionRows rows;
    std::lock_guard lock(db->catalog()->mutex);
    for (const auto& [key, graph] : db->catalog()->catalog.projected_graphs()) {
      rows.push_back({Value::string(graph.name), Value::string(graph.entry_type)});
    }
    return rows;
  });
}

std::shared_ptr<const BuiltinTableFunction> make_projected_graph_info(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("projected_graph_info", [db](Args args) -> Rows {
    auto name = table_function_argument(args, 0);
    if (!name) return table_function_error(std::move(name.error()));
    std::lock_guard lock(db->catalog()->mutex);
    const auto& graphs = db->catalog()->catalog.projected_graphs();
    // The map is keyed by lower-cased names, so the argument is folded before the search:
    // "MyGraph" looks for "mygraph". The error keeps the caller's spelling, while a hit answers
    // with the stored name.
    const auto found = graphs.find(to_lower_full(*name));
    if (found == graphs.end()) return table_function_error(fmt::format("Projected graph '{}' not found", *name));
    const ProjectedGraphInfo& graph = found->second;
    std::string detail;
    if (graph.entry_type == "NATIVE") {
      detail = "Node/rel tables defined at creation";
    } else if (graph.entry_type == "CYPHER") {
      // The query text is optional in the entry, and a missing one gives an empty cell.
      detail = graph.cypher_query.value_or("");
    } else {
      return table_function_error(fmt::format("Unknown projected graph type: {}", graph.entry_type));
    }
    return TableFunctionRows{
        {Value::string(graph.name), Value::string(graph.entry_type), Value::string(std::move(detail))}};
  });
}

std::shared_ptr<const BuiltinTableFunction> make_drop_projected_graph(std::shared_ptr<EngineDatabase> db) {
  return make_table_function("drop_projected_graph", [db](Args args) -> Rows {
    auto name = table_function_argument(args, 0);
    if (!name) return table_function_error(std::move(name.error()));
    {
      // The block ends the lock before the answer is formatted. The error text is made inside it,
      // and the answer repeats the name as the caller spelled it.
      std::lock_guard lock(db->catalog()->mutex);
      auto dropped = db->catalog()->catalog.drop_projected_graph(*name);
      if (!dropped) return table_function_error(dropped.error().to_string());
    }
    return TableFunctionRows{{Value::string(fmt::format("Projected graph '{}' dropped", *name))}};
  });
}

}  // namespace tolv
