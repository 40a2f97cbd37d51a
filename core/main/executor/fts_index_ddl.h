// CREATE FTS INDEX: the catalog change, the storage tables and the build,
// made together by the statement executor.
//
// Binding only checked the statement; this step re-checks under the
// catalog mutex (the catalog may have changed since) and then, under that
// one hold, registers the index and enters its three tables
// ("fts_{}_docs", "fts_{}_terms", "fts_{}_appears_in", binder/schema/
// fts_tables.h). The storage tables are registered under the entries' ids
// (never under the registry's own counter, whose ids part from the
// catalog's) before `build_fts_index` fills them from the source column,
// with the database's term cache.
//
// Reply on success: one chunk, one String column "result", one row "FTS
// index '{}' built successfully.". With IF NOT EXISTS and the index already
// registered nothing changes and the row reads "FTS index '{}' already
// exists".
//
// Errors: "Execute error: {}" around these texts (the wording the query
// processor gives an operator's failure), checked before anything changes:
//   "Table '{}' not found"              no node table of the source name; a
//                                       rel table is no source, so it is
//                                       refused here rather than after the
//                                       registration
//   "Column '{}' not found in '{}'"     column name compared byte for byte
//   "Failed to register FTS index: invalid operation: FTS index '{}'
//    already exists"                    registered, without IF NOT EXISTS
//   "Table '{}' already exists"         one of the three table names taken
// then the build's texts ("storage: {}", ...). A requested `interrupt` is
// polled while the documents are split and once more after the build; a
// stopped or failed build takes back the registration, the three tables
// and what it wrote, so the statement leaves nothing behind; a stop fails
// with "Interrupted" (without the "Execute error: " part).
//
// Thread-safe; the catalog mutex is never held while the build runs.
#pragma once

#include "core/binder/bound_statement.h"
#include "core/common/interrupt.h"
#include "core/main/database/engine_database.h"
#include "core/main/executor/executor_outcome.h"

namespace tolv {

// The reply chunk, or the worded failure.
ExecutorOutcome execute_create_fts_index(EngineDatabase& db, const binder::BoundStatement::CreateFtsIndex& s,
                                         const Interrupt* interrupt = nullptr);

}  // namespace tolv
