// MERGE of a relationship pattern between two bound nodes.
//
// For every row the endpoints come from "{src}._id" and "{dst}._id" (a
// chunk without them fails: "Bound node '{}' not found in MERGE input.
// Available fields: {}"); a row whose endpoints are not both Int64 is
// skipped. The live forward adjacency of the source is searched, so an edge
// created for one row is found by later rows: the first edge to the
// destination whose properties equal the pattern's (a pattern property
// naming no column, met while comparing: "Rel column '{}' not found").
// Without a match the edge is created with the pattern's values in their
// columns' types (logged, undo entry pushed; refusal: "MERGE CREATE edge
// failed: {}"). Once every chunk's rows are merged, ON CREATE items run
// over the created edges, then ON MATCH items over the matched ones, in
// row order (so what they read does not depend on where chunks end); an
// item on a bound node runs over that node ("{node}._id" of the same
// rows), not over the edge.
//
// Errors also: "Rel table '{}' not found", and the refusal of an edge
// between other node tables than the rel table connects, when the plan
// names the endpoints' tables (check_endpoint_tables, insert.h). Input without rows merges
// nothing and gives one chunk of the result's columns without rows (input
// without any column comes back unchanged). Result: per input chunk one chunk, one row per merged row:
// the Int64 column "{edge_var}._id" of its edge first, the edge's
// "{edge_var}.{property}" columns after the SET items, then the columns of
// the input row (so a RETURN reads the edge and the bound nodes).
#pragma once

#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_merge_rel(const planner::LogicalMergeRel& record,
                                                     const WriteHandles& handles, std::vector<DataChunk> input);

}  // namespace tolv::processor::write
