// MERGE of a node pattern, with ON MATCH and ON CREATE SET items.
//
// For every input row (no input chunk, or chunks without rows: one empty
// chunk, no change) the pattern's values are evaluated (property_values.h,
// taking their columns' types). Every stored node the pattern describes
// matches, in offset order, each giving a row: a pattern that gives the
// primary key searches the key map (with or without an ART index, also
// after a reopen); otherwise every live row holding every pattern property
// matches: the first property is looked up in a value -> offsets map built
// once per run from the live table, the others are compared on each
// candidate (a Null pattern or stored value matches nothing); a pattern
// without properties matches every live row of the table. Without a match
// the node is created (logged, undo entry pushed) and is found by later
// rows of the same run.
// ON MATCH items then run over the matched ids, ON CREATE items over the
// created ones (set.h), each once per run.
//
// Errors: "Table '{}' not found for MERGE", "MERGE CREATE requires primary
// key '{}'", "MERGE CREATE failed: {}", the SET items' and the evaluator's.
// Result: one chunk: the merged nodes' columns after the SET items (bare
// names), the input's other columns, "_id"; one row per input row and
// merged node.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_merge(const planner::LogicalMerge& record, const WriteHandles& handles,
                                                 std::vector<DataChunk> input);

// Runs each SET request over a chunk of `ids` named "{request.variable}._id"
// ("_id" without a variable), followed by the columns of each id's input
// row (`positions[k]` into `input`, when given), so ON CREATE / ON MATCH
// values read the row's other variables; the first failure is returned.
// Does nothing without ids.
ExecResult<void> run_set_requests(std::span<const planner::LogicalSet> requests, const WriteHandles& handles,
                                  const std::vector<int64_t>& ids, const std::vector<DataChunk>* input = nullptr,
                                  const std::vector<std::pair<size_t, uint64_t>>* positions = nullptr);

}  // namespace tolv::processor::write
