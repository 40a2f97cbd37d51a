// Batch insert of the plan's literal rows with one storage call.
//
// Empty `rows`: count 0, nothing looked up. A node table of the name takes
// precedence over a rel table ("Table '{}' not found in storage catalog for
// BatchInsert" when neither exists). Rel rows need an Int64 source and
// destination offset first ("BatchInsert rel row {}: source and destination
// must be Int64 node offsets"). Storage refusals: "BatchInsert node error:
// {}", "BatchInsert rel error: {}" (nothing is stored then). Each added row
// or edge is logged (InsertAt) and gets an insert undo entry. Result: the
// count chunk.
#pragma once

#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_batch_insert(const planner::LogicalBatchInsert& record,
                                                        const WriteHandles& handles);

}  // namespace tolv::processor::write
