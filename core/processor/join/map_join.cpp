#include "core/processor/join/map_join.h"

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/join/hash_join.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/join/optional_match.h"
#include "core/processor/join/semi_join.h"
#include "core/processor/plan_executor.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

ExecResult<Chunks> run_child(const planner::LogicalOperator& plan, OperatorContext& context) {
  auto result = execute_plan(context.parent, flatten_plan(plan));
  if (!result) return result;
  return rows_or_shape(std::move(*result));
}

ExecResult<Chunks> run_hash_join(const planner::LogicalHashJoin& join, OperatorContext& context) {
  auto build = run_child(*join.build_side, context);
  if (!build) return build;
  auto probe = run_child(*join.probe_side, context);
  if (!probe) return probe;
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  if (join.join_keys.empty()) return cross_product(*build, *probe);
  if (build->empty() || probe->empty()) return Chunks{};
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  auto keys = join_key_rows(join.join_keys, *build, *probe, evaluator);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return hash_join(*build, keys->first, *probe, keys->second, context.parent.worker_pool.get());
}

ExecResult<Chunks> run_cross_product(const planner::LogicalCrossProduct& cross, OperatorContext& context) {
  auto left = run_child(*cross.left, context);
  if (!left) return left;
  auto right = run_child(*cross.right, context);
  if (!right) return right;
  return cross_product(*left, *right);
}

// SemiJoin and AntiJoin: left, then right; rows of right filtered by
// the keys of left.
template <typename Record>
ExecResult<Chunks> run_semi_join(const Record& join, SemiJoinKind kind, OperatorContext& context) {
  auto left = run_child(*join.left, context);
  if (!left) return left;
  auto right = run_child(*join.right, context);
  if (!right) return right;
  KeyRows left_keys, right_keys;
  if (!join.join_keys.empty() && !left->empty() && !right->empty()) {
    auto keys = join_key_rows(join.join_keys, *left, *right, ExpressionEvaluator::from(context));
    if (!keys) return std::unexpected(std::move(keys.error()));
    left_keys = std::move(keys->first);
    right_keys = std::move(keys->second);
  }
  return filter_by_keys(kind, *left, left_keys, *right, right_keys, !join.join_keys.empty());
}

// OptionalMatch: left, then right, both as they come (a right side that
// found nothing still names its columns).
ExecResult<Chunks> run_optional_match(const planner::LogicalOptionalMatch& match, OperatorContext& context) {
  auto left = execute_plan(context.parent, flatten_plan(*match.left));
  if (!left) return left;
  auto right = execute_plan(context.parent, flatten_plan(*match.right));
  if (!right) return right;
  return merge_optional_match(std::move(*left), std::move(*right), match.condition,
                              ExpressionEvaluator::from(context));
}

}  // namespace

ExecResult<Chunks> map_join(const planner::LogicalOperator& op, Chunks input, OperatorContext& context) {
  input.clear();
  if (const auto* j = op.as<planner::LogicalHashJoin>()) return run_hash_join(*j, context);
  if (const auto* c = op.as<planner::LogicalCrossProduct>()) return run_cross_product(*c, context);
  if (const auto* m = op.as<planner::LogicalOptionalMatch>()) return run_optional_match(*m, context);
  if (const auto* s = op.as<planner::LogicalSemiJoin>()) return run_semi_join(*s, SemiJoinKind::Semi, context);
  if (const auto* a = op.as<planner::LogicalAntiJoin>()) return run_semi_join(*a, SemiJoinKind::Anti, context);
  return std::unexpected(execution_error(fmt::format("Not a join operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
