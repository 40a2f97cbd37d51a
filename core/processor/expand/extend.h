// Single-hop expansion: Extend (a MATCH step) and OptionalExtend (an
// OPTIONAL MATCH step that never loses an input row).
//
// Both read the rel table (and Extend the destination node table) in place
// under the registry's read guards, held for the whole run; adjacency is
// probed by row offset and output columns are gathered per column (input
// columns with Arrow take, properties and destination cells into columns
// that keep each value's kind). No snapshot filter applies: deleted edges
// are absent from the adjacency lists. Nothing is written.
//
// Extend output, per input chunk (one output chunk each): the input
// columns (unnamed ones as "field_{i}"), one "{prefix}.{column}" per rel
// property, "{rel_var}._id" (the edge index) when `rel_var` is set, one
// "{dst}.{column}" per destination column, and "{dst}._id". The prefix is
// `rel_var`, else the rel table's name. A chunk without a match keeps these
// columns with zero rows. Under Both a self-loop gives two rows.
// Input that has no chunk, or only chunks without rows, is returned as is.
//
// OptionalExtend output: the input columns, the rel properties and
// "{prefix}._id", one row per edge found and one row with nulls for a row
// that found none. A self-loop under Both counts once. Chunks without rows
// pass through untouched.
//
// Errors (ExecutionError): "Rel table {} not found", "Node table {} not
// found", "Bound node variable {} not found in Extend input. Available
// fields: {}", "Node variable {} not found in OptionalExtend input.
// Available fields: {}", and the take kernel's failure text.
//
// Thread safety: runs on the caller's thread; read guards only.
#pragma once

#include <vector>

#include "core/planner/plan_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/scan/visible_rows.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

// With a snapshot, edges and their properties, and the neighbours' cells,
// are read as the snapshot sees them (edge_versions.h, cell_versions.h):
// edges of transactions it does not count are left out, edges they deleted
// are walked, values they overwrote read as before.
ExecResult<std::vector<DataChunk>> execute_extend(const planner::LogicalExtend& extend, const TableRegistry& tables,
                                                  std::vector<DataChunk> input, const Snapshot* snapshot = nullptr);

ExecResult<std::vector<DataChunk>> execute_optional_extend(const planner::LogicalOptionalExtend& extend,
                                                           const TableRegistry& tables, std::vector<DataChunk> input,
                                                           const Snapshot* snapshot = nullptr);

}  // namespace tolv::processor
