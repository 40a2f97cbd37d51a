// SET of node or relationship properties.
//
// The targets are the ids in the input column "{variable}._id" (no such
// column: "SET: input has no column '{}._id' (fields: {})"; a request
// without a variable takes the first "_id"/"*._id" column, else column 0);
// Null and non-Int64 cells write nothing, and their rows are handed on
// (below). No input rows: with `emit_count` one
// unnamed Int64 chunk holding 0, else no chunk, and no table is looked up.
//
// Every item is evaluated before anything is written, over a chunk of the
// targets' stored values named "{variable}.{column}" beside the input's
// other columns, so `SET n.name = m.name` reads m's name and `SET n.a =
// n.b, n.b = n.a` swaps. Values take their column's type (a value that does
// not fit fails the statement before any write). Writes go item by item,
// over all targets in input order (a repeated target is written each time);
// each pushes an update undo entry holding the old value first, and logs an
// Update record after it succeeded; a refused write takes its entry back
// and fails the statement ("SET of column '{}' failed for row {} in '{}':
// {}").
//
// Result: one chunk, one row per input row: the written count (unnamed,
// every row), the table's columns after the writes as "{variable}.{column}"
// (Null where the row has no target), "{variable}._id",
// then every other input column (other variables' columns and ids), so a
// RETURN or a later SET reads each variable by its own name. A request
// without a variable gives the bare-name layout: count, columns, the
// input's other columns (set_rows.h's result rule), "_id". With `output`
// (what the operators after it read, column_demand.h) and a variable, only
// the target's columns read there are handed on (a write without RETURN
// reads none of them, and reading them back costs more than the write).
// Errors also: "Node table '{}' not found for SET", "Rel table '{}' not
// found for SET", the evaluator's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/column_demand.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_set(const planner::LogicalSet& request, const WriteHandles& handles,
                                               std::vector<DataChunk> input, const ColumnDemand* output = nullptr);

}  // namespace tolv::processor::write
