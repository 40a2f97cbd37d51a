/*
 * Picks the function that runs one row-shaping operator by testing the operator against each
 * handled type in turn, and returns that function's result as it is. The input is moved into the
 * matching call, so each row set has one owner at a time.
 */
#include "core/processor/mapper/map_projection.h"

#include <fmt/format.h>

#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_projection(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                                  OperatorContext& context) {
  using namespace planner;
  if (const auto* f = op.as<LogicalFilter>()) return run_filter(*f, std::move(input), context);
  if (const auto* p = op.as<LogicalProjection>()) return run_projection(*p, std::move(input), context);
  if (const auto* o = op.as<LogicalOrderBy>()) return run_order_by(*o, std::move(input), context);
  if (const auto* l = op.as<LogicalLimit>()) return run_limit(*l, std::move(input));
  if (const auto* t = op.as<LogicalTopK>()) return run_top_k(*t, std::move(input), context);
  if (const auto* fl = op.as<LogicalFlatten>()) {
    // A Flatten without children hands its input on. With children it drops the input and gives
    // the output of the nested plan, which runs under the parent execution context.
    if (fl->children.empty()) return input;
    return execute_plan(context.parent, fl->children);
  }
  if (const auto* u = op.as<LogicalUnwind>()) return run_unwind(*u, std::move(input), context);
  if (const auto* p = op.as<LogicalPartitioner>()) return run_partitioner(*p, std::move(input), context);
  return std::unexpected(execution_error(fmt::format("Not a projection/filter operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
