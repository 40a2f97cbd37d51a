// The mapper of the operators that combine child plans: HashJoin and
// CrossProduct here (the other join kinds are dispatched elsewhere). Each
// runs its child plans to completion in the statement's context, build (or
// left) side first, ignores the running input, and returns its kernel's
// output (hash_join.h). A HashJoin without keys is a cross product.
//
// Errors (ExecutionError, Execution kind): "Not a join operator: {}" (the
// operator's debug text), child-plan errors unchanged, and the errors of
// join_keys.h and hash_join.h.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_join(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                            OperatorContext& context);

}  // namespace tolv::processor
