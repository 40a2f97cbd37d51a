// The full-text call points of the query processor: the FtsScan operator
// and the restriction of a node scan to the documents a full-text query
// finds (MATCH ... USING FTS INDEX). CREATE FTS INDEX is no operator here:
// the statement executor makes the index (core/main/executor/fts_index_ddl.h).
//
// Both run `score_fts_query` (core/fts/fts_scoring.h): first the catch-up
// of rows added to the source table since the build, then BM25 scoring,
// both for the statement's snapshot (its commit view and transaction):
// the rows whose bookkeeping or before-images matter to it are handed to
// the scoring as it reads them (core/fts/fts_snapshot.h).
// The term maps come from the context's `fts_term_cache` (the database's,
// installed by the connection); without one a statement-local cache is
// used, which gives the same answers but reads each terms table anew and
// does not serialise index writers across statements.
//
// Errors (ExecutionError, Execution kind):
//   "FTS scan requires a table catalog"   the context has no table registry
//   the scoring's texts, unchanged ("Terms table '{}' not found", "Docs
//   table '{}' not found", "Posting table '{}' not found", "storage: {}",
//   "FTS terms table '{}' not found. Has the index been created?").
//
// Thread safety: runs on the statement's thread and holds no registry guard
// when called or when it returns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/planner/plan_records.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// The FtsScan operator: the scoring's result, one chunk with the columns
// doc_id (Int64) and score (Double), best first. Its input is not read.
ExecResult<std::vector<DataChunk>> execute_fts_scan(const planner::LogicalFtsScan& op, OperatorContext& context);

// For the node scan: the doc_ids of the documents found, best first, which
// are row offsets of the source table. A live-document test already left
// out rows whose text is no longer a String.
ExecResult<std::vector<uint64_t>> fts_document_rows(const planner::LogicalFtsScan& query, OperatorContext& context);

}  // namespace tolv::processor
