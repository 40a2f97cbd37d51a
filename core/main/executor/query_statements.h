// The statements the executor runs by handing queries to the query
// processor through the connection's runner (engine_connection.h):
//
// UNION [ALL]: each side planned and run in turn with the statement's one
// snapshot; errors "Plan left UNION: {}", "Execute left UNION: {}" and the
// same for the right side, which runs only after the left succeeded. UNION
// ALL keeps both sides' chunks; UNION keeps the first of equal rows (Null
// equals Null, a NaN equals nothing) in one chunk named after the left side.
//
// COPY (query) TO 'path': the query's rows written as CSV
// (csv_result_writer.h, header only when asked) or Parquet ("Parquet export
// error: storage: {}"); reply "COPY TO '{}' completed, {} rows exported".
// Query errors pass through unchanged.
//
// FOREACH (x IN [list] | body): the list's items must be constants (a
// literal, or an expression over literals and functions that
// `eval_constant` computes); anything else is refused ("FOREACH list items
// must be constants") rather than taken as Null. For each item and each body
// statement, the statement with `x` replaced by the item everywhere
// (functions, maps, CASE, lists included; not inside a subquery or a
// lambda of its own `x`) runs through the executor, or the runner when the
// executor leaves it; the catalog is persisted after each statement the
// executor ran. Replies "FOREACH: empty list", "FOREACH: processed {} items
// with {} statements"; errors "FOREACH requires a list expression" and the
// first failing statement's text.
#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

ExecutorOutcome execute_union(EngineConnection& connection, const binder::BoundStatement::Union& s, StatementRun& run);
ExecutorOutcome execute_copy_to(EngineConnection& connection, const binder::BoundStatement::CopyTo& s,
                                StatementRun& run);
ExecutorOutcome execute_foreach(EngineConnection& connection, const binder::BoundForeach& foreach, StatementRun& run);

// A copy of `expression` with every free `variable` replaced by the literal
// of `value` (Null for a kind without a literal).
ast::Expression substitute_foreach_variable(const ast::Expression& expression, std::string_view variable,
                                            const Value& value);

}  // namespace tolv
