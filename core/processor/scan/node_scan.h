// The node scan operator (ScanNode).
//
// Reads one node table as the statement sees it and returns its rows in
// one chunk (a plain scan: one chunk for each hold of the table's guard, a
// few node groups' worth, that found rows): the table's columns in table
// order, then "_id" (the row offset, Int64), each
// named "{alias}.{column}" (the table name when there is no alias), each
// typed by its declared type (scan_column.h). When the running plan says
// which columns the operators after the scan read
// (`ExecutionContext::output_demand`, column_demand.h), only those are built
// (in the same order); a chunk without columns still counts its rows. With
// the context's worker pool, large scans build in parallel (scan_chunks.h).
//
// Rows: the visible rows (visible_rows.h) of the node groups a pushed-down
// comparison does not rule out by their zone maps, in offset order, or,
// when a primary-key equality names them soundly, only the rows the key map
// gives (key_lookup.h); then the
// full-text restriction (rows in the scorer's order), the scan's own
// predicate, and, for a table with a primary key, only rows whose key is
// not Null (rows emptied by a delete outside transaction bookkeeping).
// A plain scan (no key lookup, full-text or join-key rows) decides these
// on bits per group where it can (row_selection.h), with the same rows.
// The pushed-down comparison only prunes: it comes from the next operator
// when that is a Filter, else from a conjunct of the scan's predicate, of
// the form `v.k <op> constant` or `k <op> constant` with a comparison
// operator and `k` one of the scan's columns; the Filter or predicate still
// decides every row.
//
// A name that is a rel table's gives its properties (one row per live
// edge). An empty table, or one whose rows are all hidden or filtered out,
// gives its columns without rows; a missing table gives one chunk without
// columns or rows.
//
// Errors (ExecutionError, Execution kind): "Table catalog required for FTS
// scan", "Scan predicate evaluation failed:
// {}", the full-text scorer's errors unchanged, and the column conversion
// error of scan_column.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

// A comparison `v.k <op> constant` (or `k <op> constant`) of the AND tree
// `condition`, with `prefix` the scanned variable and `k` one of `columns`,
// that zone maps can rule chunks out by: the first one found, if any.
// Every row a chunk so ruled out holds makes `condition` false or null.
std::optional<ScanPredicate> pruning_comparison(const binder::BoundExpr& condition,
                                                std::span<const StorageColumn> columns, const std::string& prefix);

ExecResult<std::vector<DataChunk>> map_scan_node(const planner::LogicalScanNode& scan,
                                                 const planner::LogicalOperator* next, OperatorContext& context);

}  // namespace tolv::processor
