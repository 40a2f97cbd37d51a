// The arms of `map_ddl_operator` that hand work to another component or
// only answer: TableFunctionCall, StandaloneCall, the four catalog
// requests, ExtensionClause and Explain. Each drops its input chunks.
//
// TableFunctionCall looks the name up (lower-cased) among the table
// functions of the parent context's function registry:
//   no registry     "Cannot execute table function '{}': no function
//                   registry available"
//   not found       "Table function '{}' not found" (name as written)
//   kinds 0 to 5    "Table function '{}' cannot be executed dynamically (no
//                   callback)"
//   kind 6          a carried name other than "vector_similarity_scan":
//                   "Custom table function '{}' has no registered handler"
//                   (the carried name); the vector scan itself is not run
//                   by the processor yet: "Table function '{}' cannot be
//                   executed here: vector search is not available"
//   kinds 7 and 8   the callable fills an empty chunk (kind 8 also gets a
//                   view of `collect_graph_edges` of the parent's table
//                   registry, as the statement's snapshot sees it), which is the one result chunk; its error
//                   text is the failure. Arguments are the operator's
//                   argument expressions evaluated as constants
//                   (expression/constant_value.h).
// The registry mutex is held only to find and copy the entry, never while a
// callable runs, so a callable may look functions up.
//
// StandaloneCall: "No standalone call handler available to execute '{}'"
// without a dispatcher, else the dispatcher's chunks or error, unchanged
// (the dispatcher is handed the statement's snapshot).
//
// CreateSequence, DropSequence, ExportDatabase, ImportDatabase: without a
// catalog request handler "CREATE SEQUENCE requires schema catalog
// access" (DROP SEQUENCE, EXPORT DATABASE, IMPORT DATABASE alike); else the
// handler's text as the "result" reply, or its error text.
//
// ExtensionClause: nothing is installed or loaded; a one-row "message"
// reply: "Extension '{}' installed successfully.", "Extension '{}'
// uninstalled.", and for load "Extension '{}' loaded (HTTP/S3 virtual file
// system)." (httpfs, any case), "Extension '{}' loaded (Full Text
// Search)." (fts, any case) or "Extension '{}' loaded.".
//
// Explain: one row holding `render_explain` of the inner plan at depth 0,
// without a column name, whatever the explain type; the inner plan is not
// run.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_table_function_call(const planner::LogicalTableFunctionCall& op,
                                                               const OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_standalone_call(const planner::LogicalStandaloneCall& op,
                                                           const OperatorContext& context);
// One of the four catalog-request operators; any other operator is refused
// with "DDL operator not implemented in mapper: {}".
ExecResult<std::vector<DataChunk>> execute_catalog_request(const planner::LogicalOperator& op,
                                                           const OperatorContext& context);
std::vector<DataChunk> execute_extension_clause(const planner::LogicalExtensionClause& op);
std::vector<DataChunk> execute_explain(const planner::LogicalExplain& op);

}  // namespace tolv::processor
