// The mapper of the source operators other than ScanNode: ScanRel,
// VectorSimilarityScan, ArtIndexRangeScan, IndexLookup, ExpressionsScan and
// PathPropertyProbe. Each takes the running input over (only
// PathPropertyProbe without child plan reads it) and returns its complete
// output.
//
// - ScanRel: the rel table's edges as the statement's snapshot sees them,
//   their properties named "{rel_var or table}.{column}" (execute_rel_scan,
//   extend.h); without a table catalog, or for a missing table, one empty
//   chunk. When `next` is a Filter, chunks of edges its comparisons rule
//   out by their zone maps are left out (the Filter still runs).
// - VectorSimilarityScan: the vector component's result, unchanged.
// - ArtIndexRangeScan: the rows of the key range in key order, every column
//   and "_id", named "{alias or table}.{column}", in chunks of 1024 rows
//   (one chunk of those columns without rows when the range is empty).
// - IndexLookup: the row of the key (bare column names, no "_id"), or
//   those columns without rows.
// - ExpressionsScan: one empty chunk.
// - PathPropertyProbe: each source chunk with one column per listed
//   property of the node whose offset ends the path list in column
//   `node_ids_col_idx` (Null where the list is empty or does not end in an
//   Int64); chunks without rows or without that column pass unchanged.
// Index reads are not filtered by the snapshot. Every column is typed by its
// declared type (scan_column.h).
//
// Errors (ExecutionError, Execution kind): "Not a scan operator: {}",
// "No table catalog available for VectorSimilarityScan", "Vector search is
// not available", "No table catalog available for ArtIndexRangeScan",
// "Node table '{}' not found", "Table '{}' does not have an ART index",
// "No table catalog available for INDEX LOOKUP", "Node table '{}' not found
// for IndexLookup", "table catalog required for PathPropertyProbe", the
// column conversion error, and child-plan and vector-search errors
// unchanged.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

inline constexpr uint64_t kRangeScanChunkRows = 1024;

ExecResult<std::vector<DataChunk>> map_scan(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                            OperatorContext& context, const planner::LogicalOperator* next = nullptr);

}  // namespace tolv::processor
