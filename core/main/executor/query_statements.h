// The statements the executor runs by handing queries to the query
// processor through the connection's runner (engine_connection.h):
//
// UNION [ALL]: each side planned (or taken as planned when the statement
// was cached) and run in turn with the statement's one snapshot; errors "Plan left UNION: {}", "Execute left UNION: {}" and the
// same for the right side, which runs only after the left succeeded. The
// sides' rows are combined by `processor::union_rows`
// (core/processor/aggregate/union_rows.h), as a UNION inside another run is.
//
// COPY (query) TO 'path': the query's rows written as CSV
// (csv_result_writer.h, header only when asked) or Parquet ("Parquet export
// error: storage: {}"); reply "COPY TO '{}' completed, {} rows exported".
// Query errors pass through unchanged.

#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

ExecutorOutcome execute_union(EngineConnection& connection, const binder::BoundStatement::Union& s, StatementRun& run);
ExecutorOutcome execute_copy_to(EngineConnection& connection, const binder::BoundStatement::CopyTo& s,
                                StatementRun& run);

}  // namespace tolv
