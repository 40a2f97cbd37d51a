#include "core/processor/join/map_join.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/join/hash_join.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/join/optional_match.h"
#include "core/processor/join/semi_join.h"
#include "core/processor/scan/key_lookup.h"
#include "core/processor/value_column.h"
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

// The node scan a join side consists of, when nothing over it can add,
// merge or reorder rows (Flatten, Filter and Projection only, each over
// the scan or over another of them): then leaving out scanned rows only
// leaves out the side's rows made from them.
const planner::OperatorList* row_wise_children(const planner::LogicalOperator& op) {
  if (const auto* f = op.as<planner::LogicalFlatten>()) return &f->children;
  if (const auto* f = op.as<planner::LogicalFilter>()) return &f->children;
  if (const auto* p = op.as<planner::LogicalProjection>()) return &p->children;
  return nullptr;
}

const planner::LogicalScanNode* plain_scan(const planner::LogicalPlan& side);

const planner::LogicalScanNode* plain_scan(const planner::LogicalOperator& op) {
  if (const auto* scan = op.as<planner::LogicalScanNode>()) return scan->fts_query ? nullptr : scan;
  const planner::OperatorList* children = row_wise_children(op);
  return children == nullptr ? nullptr : plain_scan(*children);
}

const planner::LogicalScanNode* plain_scan(const planner::LogicalPlan& side) {
  if (side.empty()) return nullptr;
  const planner::LogicalScanNode* scan = plain_scan(side.front());
  for (size_t i = 1; scan != nullptr && i < side.size(); ++i) {
    const planner::OperatorList* children = row_wise_children(side[i]);
    if (children == nullptr || !children->empty()) return nullptr;
  }
  return scan;
}

// A side scanning a node table, joined on its primary key with the other
// side, and the other side's operand of that key.
struct KeyedSide {
  const planner::LogicalScanNode* scan = nullptr;
  const ast::Expression* other_operand = nullptr;
  LogicalType key_type = LogicalType::Any;
  uint64_t table_rows = 0;
};

std::optional<KeyedSide> keyed_side(const planner::LogicalHashJoin& join, const planner::LogicalOperator& side,
                                    OperatorContext& context) {
  const planner::LogicalScanNode* scan = plain_scan(side);
  if (scan == nullptr || !context.table_catalog) return std::nullopt;
  auto guard = context.table_catalog->node_table(scan->table_id);
  if (!guard) return std::nullopt;
  const NodeTable& table = **guard;
  const auto pk = table.primary_key_column();
  if (!pk || *pk >= table.columns().size()) return std::nullopt;
  const StorageColumn& key = table.columns()[*pk];
  const std::string prefix = scan->alias.value_or(scan->table_name);
  for (const ast::Expression& k : join.join_keys) {
    const auto* eq = k.as<ast::Expression::BinaryOp>();
    if (eq == nullptr || eq->op != ast::BinaryOperator::Equal) continue;
    const ast::Expression* other = reads_key_column(*eq->left, prefix, key.name)    ? &*eq->right
                                   : reads_key_column(*eq->right, prefix, key.name) ? &*eq->left
                                                                                    : nullptr;
    if (other != nullptr) {
      return KeyedSide{scan, other, static_cast<LogicalType>(key.logical_type), table.num_rows()};
    }
  }
  return std::nullopt;
}

// The keys the rows of `other` hold for the keyed side, each once; none
// when a value is of another kind than the key's (`=` may still match it),
// or when there are too many for lookups to beat the scan.
std::optional<std::vector<Value>> other_side_keys(const KeyedSide& keyed, const Chunks& other,
                                                  const ExpressionEvaluator& evaluator) {
  std::vector<std::string> fields = other.front().field_names();
  if (!names_columns_of(*keyed.other_operand, fields)) return std::nullopt;
  auto column = evaluate_whole_column(*keyed.other_operand, other, evaluator);
  if (!column) return std::nullopt;
  const arrow::Array& array = **column;
  std::vector<Value> keys;
  keys.reserve(static_cast<size_t>(array.length()));
  for (int64_t r = 0; r < array.length(); ++r) {
    if (array.IsNull(r)) continue;
    auto key = as_key_value(cell_value(array, r), keyed.key_type);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
    // Looked up one by one, keys beat the scan only while they are few.
    if (keys.size() * 8 > keyed.table_rows) return std::nullopt;
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

ExecResult<Chunks> run_hash_join(const planner::LogicalHashJoin& join, OperatorContext& context) {
  // A join on a node table's primary key against few rows: the other side
  // runs first and the scan reads only its keys' rows from the key map.
  std::optional<ExecResult<Chunks>> build_rows;
  std::optional<ExecResult<Chunks>> probe_rows;
  for (const bool scan_builds : {true, false}) {
    const planner::LogicalOperator& scan_side = scan_builds ? *join.build_side : *join.probe_side;
    const planner::LogicalOperator& other_side = scan_builds ? *join.probe_side : *join.build_side;
    auto keyed = keyed_side(join, scan_side, context);
    if (!keyed) continue;
    auto other = run_child(other_side, context);
    if (!other) return other;
    if (!other->empty()) {
      if (auto keys = other_side_keys(*keyed, *other, ExpressionEvaluator::from(context))) {
        context.parent.join_keys =
            ExecutionContext::JoinKeys{keyed->scan->table_name, keyed->scan->alias.value_or(keyed->scan->table_name),
                                       std::move(*keys)};
      }
    }
    auto scanned = run_child(scan_side, context);
    context.parent.join_keys.reset();
    (scan_builds ? build_rows : probe_rows) = std::move(scanned);
    (scan_builds ? probe_rows : build_rows) = std::move(other);
    break;
  }
  auto build = build_rows ? std::move(*build_rows) : run_child(*join.build_side, context);
  if (!build) return build;
  auto probe = probe_rows ? std::move(*probe_rows) : run_child(*join.probe_side, context);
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
