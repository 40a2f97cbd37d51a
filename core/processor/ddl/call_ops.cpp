/*
 * Runs operators that take no rows from other operators and answer with a callback's result or a
 * short text built here. A table function is copied out of the registry, given its evaluated
 * arguments and asked to fill one chunk. Standalone calls and catalog requests go through hooks on
 * the operator context, and a missing hook is an error that names the call or statement. Extension
 * clauses and EXPLAIN need no context, since their reply depends on the operator alone. Error
 * strings from callables and the catalog handler are wrapped as execution errors.
 */
#include "core/processor/ddl/call_ops.h"

#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/planner/explain.h"
#include "core/processor/ddl/graph_snapshot.h"
#include "core/processor/catalog_request.h"
#include "core/processor/expression/constant_value.h"
#include "core/processor/ddl/reply_chunk.h"
#include "core/processor/table_function_dispatcher.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;
using planner::LogicalOperator;


// Value i of the result belongs to argument i, so the callables read their arguments by position.
ValueList constant_arguments(const std::vector<binder::BoundExprHandle>& args, const FunctionRegistryHandle& registry,
                             const EnclosingValues* parameters) {
  ValueList values;
  values.reserve(args.size());
  for (const binder::BoundExprHandle& arg : args) values.push_back(evaluate_constant(*arg, registry, parameters));
  return values;
}

// Shared path of the catalog requests. `statement` serves only the error for a missing handler;
// the request itself carries everything the handler gets. The handler answers with text on
// success, which becomes the reply chunk, or with an error string.
ExecResult<Chunks> ask_handler(const OperatorContext& context, std::string_view statement, CatalogRequest request) {
  if (!context.catalog_request_handler) {
    return std::unexpected(ExecutionError::execution(fmt::format("{} requires schema catalog access", statement)));
  }
  auto answered = (*context.catalog_request_handler)(request);
  if (!answered) return std::unexpected(ExecutionError::execution(std::move(answered.error())));
  return make_result_chunk(std::move(*answered));
}

}  // namespace

ExecResult<Chunks> execute_table_function_call(const planner::LogicalTableFunctionCall& op,
                                               const OperatorContext& context) {
  const FunctionRegistryHandle& registry = context.parent.function_registry;
  // Holds a copy because `found` points into the registry, whose entries are guarded by the mutex.
  // Once the block ends the pointer must not be used, while the copy stays usable through the
  // whole switch.
  std::optional<TableFunction> function;
  {
    std::lock_guard lock(registry->mutex);
    if (const TableFunction* found = registry->registry.get_table_function(op.function_name)) function = *found;
  }
  if (!function) return std::unexpected(ExecutionError::execution(fmt::format("Table function '{}' not found", op.function_name)));

  switch (function->kind) {
    case TableFunctionKind::Custom:
      if (function->name != "vector_similarity_scan") {
        return std::unexpected(
            ExecutionError::execution(fmt::format("Custom table function '{}' has no registered handler", function->name)));
      }
      return std::unexpected(ExecutionError::execution(fmt::format(
          "Table function '{}' cannot be executed here: vector search is not available", op.function_name)));
    case TableFunctionKind::Callable:
    case TableFunctionKind::GraphCallable: {
      // The mutex is already released here. That matters because the evaluation is handed the same
      // registry and can look up functions in it. The parent's parameters let an argument be a
      // statement parameter instead of a literal.
      const ValueList args = constant_arguments(op.args, registry, context.parent.parameters.get());
      DataChunk out;
      std::expected<void, std::string> filled;
      if (function->kind == TableFunctionKind::Callable) {
        if (!function->callable) return std::unexpected(ExecutionError::execution("Table function callable missing"));
        filled = (*function->callable)(args, out);
      } else {
        if (!function->graph_callable) return std::unexpected(ExecutionError::execution("Table function callable missing"));
        // The snapshot borrows the commit view from the context instead of copying it, and holds
        // null when there is none. It is valid only while the context keeps that view.
        const Snapshot seen{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
        // Kept in a named local so that the edges outlive the callable's run, as the GraphView
        // handed to it is built from them.
        const GraphEdges snapshot = collect_graph_edges(context.parent.table_catalog.get(), &seen);
        filled = (*function->graph_callable)(args, GraphView(snapshot), out);
      }
      // On failure `out` is dropped with whatever the callable had already written, so a caller
      // gets either the finished chunk or the error.
      if (!filled) return std::unexpected(ExecutionError::execution(std::move(filled.error())));
      Chunks result;
      result.push_back(std::move(out));
      return result;
    }
    default:
      return std::unexpected(ExecutionError::execution(
          fmt::format("Table function '{}' cannot be executed dynamically (no callback)", op.function_name)));
  }
}

ExecResult<Chunks> execute_standalone_call(const planner::LogicalStandaloneCall& op, const OperatorContext& context) {
  if (!context.table_function_dispatcher) {
    return std::unexpected(
        ExecutionError::execution(fmt::format("No standalone call handler available to execute '{}'", op.function_name)));
  }
  // The dispatcher receives the address of this local, so the pointer is good only until `call`
  // returns. Unlike for table functions, the arguments are passed on as they stand in the
  // operator, with the parameters beside them.
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  return context.table_function_dispatcher->call(op.function_name, op.args, &snapshot,
                                                 context.parent.parameters.get());
}

// Tries the operator types one after another and copies the fields of the one that matches into
// its request. A new kind of catalog request needs its own branch here, or it ends in the error at
// the bottom.
ExecResult<Chunks> execute_catalog_request(const LogicalOperator& op, const OperatorContext& context) {
  if (const auto* r = op.as<planner::LogicalCreateSequence>()) {
    // The fields are matched by position, not by name. Their order must follow the declaration of
    // CreateSequence, because swapping two of the same type, such as the bounds, would still
    // compile.
    return ask_handler(context, "CREATE SEQUENCE",
                       {CatalogRequest::CreateSequence{r->name, r->start_with, r->increment, r->min_value,
                                                       r->max_value, r->if_not_exists, r->cycle}});
  }
  if (const auto* r = op.as<planner::LogicalDropSequence>()) {
    return ask_handler(context, "DROP SEQUENCE", {CatalogRequest::DropSequence{r->name, r->if_exists}});
  }
  if (const auto* r = op.as<planner::LogicalExportDatabase>()) {
    return ask_handler(context, "EXPORT DATABASE",
                       {CatalogRequest::ExportDatabase{r->file_path, r->file_type, r->schema_only}});
  }
  if (const auto* r = op.as<planner::LogicalImportDatabase>()) {
    return ask_handler(context, "IMPORT DATABASE",
                       {CatalogRequest::ImportDatabase{r->file_path, r->query, r->index_query}});
  }
  return std::unexpected(ExecutionError::execution(fmt::format("DDL operator not implemented in mapper: {}", op.debug_string())));
}

Chunks execute_extension_clause(const planner::LogicalExtensionClause& op) {
  const std::string& name = op.extension_name;
  switch (op.action) {
    case planner::ExtensionAction::Install:
      return make_message_chunk(fmt::format("Extension '{}' installed successfully.", name));
    case planner::ExtensionAction::Uninstall:
      return make_message_chunk(fmt::format("Extension '{}' uninstalled.", name));
    // Load is the only action that leaves the switch; its text depends on the name and is chosen
    // below.
    case planner::ExtensionAction::Load:
      break;
  }
  // The lowered name is used only for comparing, and the reply keeps the spelling of the
  // statement: 'HTTPFS' matches "httpfs" and is answered with "Extension 'HTTPFS' loaded (HTTP/S3
  // virtual file system)."
  const std::string lower = to_lower_full(name);
  if (lower == "httpfs") return make_message_chunk(fmt::format("Extension '{}' loaded (HTTP/S3 virtual file system).", name));
  if (lower == "fts") return make_message_chunk(fmt::format("Extension '{}' loaded (Full Text Search).", name));
  return make_message_chunk(fmt::format("Extension '{}' loaded.", name));
}

// Needs `op.inner` to be set, as it is dereferenced directly. The plan is only turned into text.
Chunks execute_explain(const planner::LogicalExplain& op) {
  return make_plan_text_chunk(planner::render_explain(*op.inner, 0));
}

}  // namespace tolv::processor
