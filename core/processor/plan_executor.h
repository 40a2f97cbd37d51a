// `execute_plan`: runs a plan operator by operator. The first operator
// receives one chunk without columns that counts one row (so `RETURN 1`
// gives one row); every operator's complete result replaces the running
// list; an empty plan gives one chunk with no columns and no rows. Union
// and Accumulate run here (Accumulate over the result of its children when
// it has any, else over the running list; without rows it keeps the
// columns, as every operator does); the row-shaping operators go to
// `map_projection`; the other families (scans, joins, aggregation, writes,
// DDL) fail with "Operator {} is not supported yet" naming the variant until
// their mappers land. After an operator succeeds its written rows are
// merged into the context. The first error ends the run and is returned
// unchanged.
//
// UNION runs both sides on the same context; without ALL it always removes
// duplicate rows (first occurrences kept, IEEE equality: NaN never equal,
// -0.0 equal to 0.0), whether or not a side returned chunks. Error: "UNION
// column count mismatch: left has {} columns, right has {} columns".
//
// Thread safety: runs on the calling thread; re-entered for nested plans.
#pragma once

#include <span>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_plan(ExecutionContext& context,
                                               std::span<const planner::LogicalOperator> operators);

// As `execute_plan`, with `input` as the running list the first operator
// receives (FOREACH runs its body over one row this way); an empty plan
// gives `input` back.
ExecResult<std::vector<DataChunk>> execute_plan_over(ExecutionContext& context,
                                                    std::span<const planner::LogicalOperator> operators,
                                                    std::vector<DataChunk> input);

}  // namespace tolv::processor
