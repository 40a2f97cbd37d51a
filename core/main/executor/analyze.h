// ANALYZE [table]: per column of each listed table, the number of distinct
// non-null values (compared by their debug text, so Int64 5 and Int32 5
// differ and NaN equals NaN) and of Null values, plus the table's row
// count (a rel table's edge count), stored in the database's statistics
// (replacing a table's earlier record). Ids that name no storage table are
// skipped. Reply "Statistics collected for {}" (the name, or "all tables").
//
// Reads each table under its read guard; thread-safe.
#pragma once

#include "core/binder/bound_statement.h"
#include "core/main/database/engine_database.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

ExecutorOutcome execute_analyze(EngineDatabase& db, const binder::BoundStatement::Analyze& s);

}  // namespace tolv
