// The statement runners: how code running inside a statement runs another
// statement. `QueryTextRunner` (builtin_table_function.h) runs a statement
// text for the exporting table functions; `BoundStatementRunner`
// (core/processor/execution_context.h) runs the subquery of an EXISTS.
//
// Each call goes straight through the query processor: parse (text runner
// only), bind, plan, optimise and execute in a fresh execution context over
// the transaction manager's current snapshot, with no transaction, plan
// cache, statement executor or catalog persistence. Both hold the database
// and the connection's catalog-request handler, never the connection.
//
// Context slots of a run:
//   text runner      catalog-request handler; a table-function registry
//                    built anew without a query runner (so no exporting
//                    functions); no sequence resolver, no subquery runner
//   subquery runner  the same, plus a new sequence resolver and a subquery
//                    runner of its own (an EXISTS inside an EXISTS body)
//
// Writes are refused: a run has no transaction, so its changes could never
// be logged or undone. A statement that writes by the statement guard's
// classification (written_tables.h) fails before planning with
// "Cannot run a write statement inside another statement".
//
// Errors (texts): "Parse error: {}" (text runner), "Bind error: {}",
// "Plan error: {}", "Execute error: {}", the write refusal. A failed run
// leaves nothing behind.
//
// The subquery runner correlates the EXISTS body, as the binder shaped it
// (the record's shape, core/binder/exists_subquery.h), with the enclosing
// rows by their keys and values (correlated_exists.h). When the values
// type its parameters as the binder bound them, it runs the plan the
// record holds of the body bound with the statement (`ExistsShape::body`,
// planned once for the record); other kinds of values get the shaped body
// bound and planned for them, once per kinds (kept in the operator's
// `SubqueryMemo`, or, for an EXISTS inside a body, with that body's plan
// for all its runs). It runs the plan with each set of values
// as the run context's parameters, beside the enclosing run's. It reads
// the snapshot of the enclosing statement (its transaction's writes
// included) when the evaluator passes one. A body without a shape (never
// bound) fails with "EXISTS subquery was not bound".
//
// Thread safety: both runners may be called from any thread, any number of
// times; a runner made for a body's run keeps that run's nested shapes and
// serves the one thread that runs the body.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/main/database/engine_database.h"
#include "core/main/executor/catalog_requests.h"
#include "core/main/table_functions/builtin_table_function.h"
#include "core/processor/execution_context.h"

namespace tolv {

inline constexpr std::string_view kNestedWriteRefusal = "Cannot run a write statement inside another statement";

std::shared_ptr<const QueryTextRunner> make_query_text_runner(std::shared_ptr<EngineDatabase> database,
                                                              std::shared_ptr<const CatalogRequestHandler> handler);

std::shared_ptr<const processor::BoundStatementRunner> make_bound_statement_runner(
    std::shared_ptr<EngineDatabase> database, std::shared_ptr<const CatalogRequestHandler> handler);

// How many EXISTS bodies held by their records a run had to plan in this
// process (for tests: the statement's planning plans them, so none).
std::uint64_t bodies_planned_by_runs();

// What the table functions of `database` read beside it: the row counts
// ANALYZE recorded, and the graph-edge snapshot (`collect_graph_edges`).
TableFunctionServices database_table_function_services(const EngineDatabase& database);

// The sequence callback of execution contexts: nextval (advance) and
// currval over `catalog` (sequence_functions.h), errors as execution
// errors carrying the text.
std::shared_ptr<const processor::SequenceResolver> make_processor_sequence_resolver(
    std::shared_ptr<SharedCatalog> catalog);

}  // namespace tolv
