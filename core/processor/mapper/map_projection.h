// The executor's mapper for the row-shaping operators: Filter, Projection,
// OrderBy, Limit, TopK, Flatten, Unwind and Partitioner. Takes the running
// input by value and returns the operator's complete output.
//
// Errors (ExecutionError, Execution kind): "Not a projection/filter
// operator: {}" (the operator's debug text), and the evaluator's and
// nested plans' errors.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_projection(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                                  OperatorContext& context);

}  // namespace tolv::processor
