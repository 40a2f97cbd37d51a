// The row-stream arms of `map_ddl_operator`: EmptyResult, duplicate
// elimination (MultiplicityReducer) and SKIP.
//
// Duplicate elimination and SKIP work on the output of their child plan
// when it is not empty (run in the parent context; its error is theirs),
// else on the incoming chunks.
//
// MultiplicityReducer keeps a row when the values of its key columns (in
// `key_columns` order) were not seen before in the whole input. Keys
// compare by identity of representation: the same kind and payload (Int64
// 1 and Int32 1 differ; two Nulls are equal; floats by bit pattern), a null
// cell and a position beyond a chunk's columns read as Null. With no key
// columns only the first row of the input stays. A chunk that keeps no row
// is dropped; the others keep their columns, types and names.
//
// SKIP drops the first `offset` rows over the chunks in order: chunks
// wholly inside the offset are dropped, the chunk it ends in is cut, the
// rest pass unchanged.
//
// Kept cells are taken from the input arrays as they are (every kind and
// length kept). Errors: the child plan's, or the take kernel's text.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_multiplicity_reducer(const planner::LogicalMultiplicityReducer& op,
                                                                std::vector<DataChunk> input,
                                                                OperatorContext& context);
ExecResult<std::vector<DataChunk>> execute_skip(const planner::LogicalSkip& op, std::vector<DataChunk> input,
                                                OperatorContext& context);

}  // namespace tolv::processor
