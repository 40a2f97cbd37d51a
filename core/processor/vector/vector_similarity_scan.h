// The vector similarity scan: the k nearest nodes of one vector index with
// their rows and distances. Two entries: the table function
// `vector_similarity_scan(table_name, column_name, query_vector, top_k)`
// (`vector_similarity_scan_call`) and the VectorSimilarityScan plan
// operator (`run_vector_similarity_scan`).
//
// Result: one chunk. For a non-empty answer: one column per column of the
// node table, in table order, typed with the physical type of the column's
// declared type (cells of any length kept whole), then a Double column of
// distances; rows ascending by distance; no field names. An empty answer
// is one chunk without columns or rows (the table is then not looked up).
// Nodes whose rows no longer hold a vector (`VectorIndexRecord::removed`)
// are never returned: the search asks for top_k plus their number and
// drops them, so it is the plain top_k search while there are none. A
// top_k at least the number of live nodes answers every one of them,
// ranked exactly (`hnsw_rank_all`), whatever the graph's links reach.
//
// Snapshot: the index and the stored cells follow every write at once,
// committed or not. With a statement snapshot (`Snapshot`, nullptr: rows
// as stored) for which some row of the table does not read as stored
// (another transaction's insert, delete or SET not yet settled for it, or
// the statement's own transaction's), the answer is the exact top_k over
// the rows and vectors the snapshot sees, ranked by the index's metric in
// the search's order (ascending, NaN last, ties by row); otherwise it is the
// index's answer as before.
//
// Errors: ExecutionError of kind Execution with the texts listed at each
// function. Argument checks happen before any lock is taken.
//
// Locks: the index record's read guard for the search alone, then the node
// table's read guard to read rows; never both at once. The caller holds no
// guard of the registry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/binder/bound_expr.h"
#include "core/planner/plan_records.h"
#include "core/processor/table_function_dispatcher.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

struct Snapshot;

// An argument expression as a value, computed as every constant expression
// is (expression/constant_value.h: literals, lists, signs, operators,
// function calls); none when that gives Null. A list item that reads a row
// is a Null item, which the scan refuses as no number. A `$name` parameter
// found in `parameters` reads its value, alone or inside the argument (the
// value of a passable parameter is what its literal computes to).
std::optional<Value> call_argument_to_value(const binder::BoundExpr& expression,
                                            const CallParameters* parameters = nullptr);

struct VectorScanRequest {
  // Empty: the table's first index by id.
  std::string_view index_name;
  std::span<const double> query;
  std::string_view table_name;
  uint64_t top_k = 0;
  // None when the execution context has no table registry.
  TableRegistry* registry = nullptr;
  // The statement's snapshot; nullptr reads the rows as stored.
  const Snapshot* snapshot = nullptr;
};

// Errors, in the order checked:
//   "No table catalog available for VectorSimilarityScan"
//   "No vector index found on table '{table}'"   (empty index name)
//   "Vector index '{name}' not found"
//   "Node table '{table}' not found"             (only for a non-empty answer)
std::expected<std::vector<DataChunk>, ExecutionError> run_vector_similarity_scan(const VectorScanRequest& request);

// The table function. Checks, in order:
//   "vector_similarity_scan requires 4 arguments: table_name, column_name,
//    query_vector, top_k"  (arguments after the fourth are ignored)
//   "First argument to vector_similarity_scan must be a table name string"
//   "Second argument to vector_similarity_scan must be a column name string"
//   "Third argument to vector_similarity_scan must be a list of numbers"
//   "query_vector must be a list of numbers"  (an element not Int64, Int32,
//                                               Double or Float)
//   "Fourth argument to vector_similarity_scan must be a positive integer"
//   "No table catalog available for vector_similarity_scan"
//   "No vector index found on table '{table}'"  (no index over that table
//                                                and column)
// then runs the scan over the first index (by id) of that table and
// column, with its errors.
std::expected<std::vector<DataChunk>, ExecutionError> vector_similarity_scan_call(
    TableRegistry* registry, std::span<const binder::BoundExprHandle> args, const CallParameters* parameters = nullptr,
    const Snapshot* snapshot = nullptr);

// The VectorSimilarityScan plan operator: the scan with the operator's
// index name, query vector, top_k and table name over `registry`. Its input
// chunks are not read.
std::expected<std::vector<DataChunk>, ExecutionError> run_vector_scan_operator(
    const planner::LogicalVectorSimilarityScan& op, TableRegistry* registry, const Snapshot* snapshot = nullptr);

}  // namespace tolv::processor
