// DELETE and DETACH DELETE of the nodes or relationships whose ids the
// input carries in the column "{variable}._id" of the plan's variable.
//
// Nodes: without DETACH a node with an incident edge (any rel table whose
// source or destination table is the node's, with a live adjacency entry,
// or an edge another transaction deleted that the statement does not count
// yet, which would come back with that transaction's rollback) fails the
// statement before anything is deleted: "Cannot delete node {} because it
// has incident edges (use DETACH DELETE)". With DETACH every incident edge
// is deleted first (each once, with its Delete record and a delete undo
// entry holding its endpoints and properties), then the nodes; an edge of
// the second kind fails it: "DELETE of relationship {} failed in '{}':
// write conflict on table {} row {}: txn#{} also modified this row". So a
// deleted node never gets an edge back, and its row may be taken again.
// Relationships: each edge is deleted with its undo entry and record.
//
// A delete undo entry is pushed before its deletion and taken back when
// storage refuses it; a refusal fails the statement ("DELETE of node {}
// failed in '{}': {}", "DELETE of relationship {} failed in '{}': {}").
// An id listed twice is deleted twice (deleting a deleted row succeeds).
//
// Other errors: "DELETE: input has no column '{}' (fields: {})", "Rel table
// '{}' not found for DELETE", "Node table '{}' not found for DELETE".
// Result: per input chunk with rows, the unnamed Int64 column of the
// target's ids first (null where the row has none; the written rows are
// read from it), then the chunk's own columns, so a later target of the
// same DELETE and a RETURN still find their variables: a row whose target
// is Null deletes nothing and is handed on. Input without rows comes back
// with zero rows.
#pragma once

#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

// The edges a DETACH DELETE deleted with its nodes are added to `detached`
// (the written rows of their rel tables).
ExecResult<std::vector<DataChunk>> execute_delete(const planner::LogicalDelete& record, const WriteHandles& handles,
                                                  std::vector<DataChunk> input, std::vector<RowRef>& detached);

// The encoded old edge (UInt64 source, UInt64 destination, properties) for
// a delete undo entry.
std::vector<uint8_t> old_edge_bytes(const RelTable& table, uint64_t edge);

}  // namespace tolv::processor::write
