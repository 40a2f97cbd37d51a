// INSERT of literal rows and CREATE of nodes and relationships.
//
// execute_insert: the plan's rows go into the rel table of that name (rows
//   of fewer than two values skipped; values 0 and 1 are the endpoints,
//   which must be Int64 offsets), else the node table ("Table '{}' not
//   found for INSERT"). A row or edge batch that storage refuses fails the
//   statement ("INSERT NODE row {} failed in '{}': {}", "BatchInsert rel
//   error: {}"); what was inserted before stays for the rollback. Result:
//   the count chunk.
// execute_create_node: one node per input row (the executor's column-less
//   first chunk counts as one row; no chunk at all, or chunks that all lack
//   rows: nothing created, one empty chunk). Property values are evaluated over the
//   input (property_values.h) and take their column's type
//   (column_coercion.h). Errors: "Node table '{}' not found for INSERT",
//   "INSERT NODE row {} failed in '{}': {}" (row within its chunk). Result:
//   per input chunk with rows, its columns followed by the created nodes'
//   columns "{var}.{column}" and, last, "{var}._id" (the created offsets,
//   which the update branch records as written rows), so later clauses
//   read the new node like a matched one; with `ids_only`, the input's
//   columns and "{var}._id" alone.
// execute_create_rel: one edge per input row between the nodes whose ids
//   the row holds, when the planned endpoint tables are those the rel table
//   connects (check_endpoint_tables), in the ends' id columns "{v}._id"
//   (`variable_id_column`; a column of another name never stands for an
//   end). Errors: "Rel table '{}' not found for INSERT", "Source
//   node variable {} not found (fields: {})", "Destination node variable {}
//   not found (fields: {})", "INSERT REL row {} failed in '{}': {} node id
//   is not an Int64 offset ({})", "BatchInsert rel error: {}". All edges go
//   to storage in one call. Result: the input chunks that hold rows (the
//   count chunk of 0 when no edge was made), each followed, when the edge
//   has a variable, by the made edges' columns "{edge}.{column}" (as
//   stored) and, last, "{edge}._id", so later clauses read the new edge.
//
// Every insert logs an InsertAt record (the row or edge number it took) and
// pushes an insert undo entry. Thread safety: statement thread; the table's
// write guard is held from lookup to the result.
#pragma once

#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_insert(const planner::LogicalInsert& record, const WriteHandles& handles);
ExecResult<std::vector<DataChunk>> execute_create_node(const planner::LogicalCreateNode& record,
                                                       const WriteHandles& handles, std::vector<DataChunk> input);
ExecResult<std::vector<DataChunk>> execute_create_rel(const planner::LogicalCreateRel& record,
                                                      const WriteHandles& handles, std::vector<DataChunk> input);

// Whether any chunk counts a row.
bool any_rows(const std::vector<DataChunk>& input);

// Property values for one chunk in the table's column order: one list per
// column (all Null for columns no property names), one value per row, each
// coerced to its column. The last property naming a column wins.
ExecResult<std::vector<std::vector<Value>>> property_columns(const binder::BoundPropertyList& properties,
                                                             const std::vector<StorageColumn>& columns,
                                                             const WriteHandles& handles, const DataChunk& chunk);

// Refuses an edge of `rel` between nodes of other tables than it connects:
// "Relationship '{}' connects node tables {} -> {}, but the endpoints are
// from {} -> {}". An endpoint table not given is not checked.
ExecResult<void> check_endpoint_tables(const RelTable& rel, std::optional<uint64_t> src_table,
                                       std::optional<uint64_t> dst_table);

// Fills the Null cells of `table`'s SERIAL columns in `values` (one list per
// column, as `property_columns` gives) from the column's sequence
// "{table}_{column}_serial", row by row; the sequence's error fails it.
// Without a sequence resolver nothing is filled.
ExecResult<void> fill_serial_columns(const std::string& table, const std::vector<StorageColumn>& columns,
                                     const WriteHandles& handles, std::vector<std::vector<Value>>& values);

}  // namespace tolv::processor::write
