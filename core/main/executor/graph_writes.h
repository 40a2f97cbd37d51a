// MERGE and pure CREATE statements, run straight on the storage tables
// without a plan: property values are computed by the query evaluator over
// one row without columns (ON MATCH items over the matched node, named
// "{variable}.{column}") and converted to their columns' types
// (column_coercion.h); each node or edge is written at once, and every change
// is recorded in `run.changes`: the written row (for the write-conflict
// test), its undo entry, and its log record (InsertAt / Update), handed to
// the transaction's pending log at the statement's end. Without a
// transaction nothing is recorded.
//
// MERGE looks a node up by its primary key when the pattern gives it, and
// otherwise by all the pattern's properties (the first live row whose
// columns equal them); found rows of the target table take the ON MATCH
// items, created ones the ON CREATE items. An existing edge between the two
// rows is not created again. CREATE, and MERGE when it creates, fill
// SERIAL columns left without a value from the column's sequence
// "{table}_{column}_serial".
//
// An expression that does not evaluate, or a value its column refuses,
// fails the statement with that error.
//
// Replies: "Matched existing node in '{}'", "Created new node in '{}' ({}
// element(s) created)", "Created {} element(s)". Errors: "Table '{}' not
// found in storage", "Rel table '{}' not found in storage", "storage: {}",
// "MERGE ON MATCH SET: {}", "MERGE relationship '{}': source node '{}' has
// no row id" (and destination), "CREATE relationship '{}': source node '{}'
// not created in this statement" (and destination), "Relationship '{}'
// connects node tables {} -> {}, but the endpoints are from {} -> {}", a
// sequence's overflow error. A failure leaves the rows written so far to
// the statement's undo.
#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/engine_connection.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

ExecutorOutcome execute_merge(EngineDatabase& db, const binder::BoundMerge& merge, StatementRun& run);
ExecutorOutcome execute_create(EngineDatabase& db, const std::vector<binder::BoundWritePattern>& patterns,
                               StatementRun& run);

}  // namespace tolv
