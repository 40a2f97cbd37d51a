#include "core/processor/operator/read_positions_joins.h"

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/processor/operator/key_sides.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using JoinExpr = binder::BoundExpr;

// The names of `fields` when every field is an exact column (the names a
// run gives its chunks); none when an element group or an optional column
// leaves them to the run.
std::optional<std::vector<std::string>> exact_names(const std::optional<PlanFields>& fields) {
  if (!fields) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(fields->size());
  for (const PlanField& f : *fields) {
    if (f.element || f.optional) return std::nullopt;
    names.push_back(f.name);
  }
  return names;
}

// `tree` with its reads placed among `fields`, or `tree` itself when none is.
void place_in(JoinExpr& tree, const PlanFields& fields) {
  if (auto placed = placed_tree(tree, fields)) tree = std::move(*placed);
}

// A copy of the equality `key` with its operands placed among their
// sides' fields; none when the key is no equality or the side of an
// operand is not decided by the names alone.
binder::BoundExprHandle placed_key(const JoinExpr& key, const std::vector<std::string>& build_names,
                                   const PlanFields& build, const std::vector<std::string>& probe_names,
                                   const PlanFields& probe) {
  const auto* eq = key.as<JoinExpr::BinaryOp>();
  if (eq == nullptr || eq->op != binder::BinaryOperator::Equal) return nullptr;
  const JoinExpr& left = key.children[0];
  const JoinExpr& right = key.children[1];
  const bool as_written = names_columns_of(left, build_names) && names_columns_of(right, probe_names);
  const bool turned = names_columns_of(right, build_names) && names_columns_of(left, probe_names);
  // The run takes the key as written when both ways fit; an operand placed
  // for one side must never be read over the other (a side keyed by its
  // table's primary key picks its operand by the key column it reads).
  if (as_written == turned) return nullptr;
  auto copy = std::make_shared<JoinExpr>(key);
  place_in(copy->children[0], as_written ? build : probe);
  place_in(copy->children[1], as_written ? probe : build);
  return copy;
}

}  // namespace

void place_join_keys(std::vector<binder::BoundExprHandle>& keys, planner::LogicalOperator& build,
                     planner::LogicalOperator& probe) {
  const std::span<planner::LogicalOperator> build_plan(&build, 1);
  const std::span<planner::LogicalOperator> probe_plan(&probe, 1);
  place_reads(build_plan);
  place_reads(probe_plan);
  const std::optional<PlanFields> build_fields = nested_plan_fields(build_plan);
  const std::optional<PlanFields> probe_fields = nested_plan_fields(probe_plan);
  const auto build_names = exact_names(build_fields);
  const auto probe_names = exact_names(probe_fields);
  if (!build_names || !probe_names) return;
  for (binder::BoundExprHandle& key : keys) {
    if (auto placed = placed_key(*key, *build_names, *build_fields, *probe_names, *probe_fields)) key = std::move(placed);
  }
}

void place_aggregate(planner::LogicalAggregate& aggregate, const std::optional<PlanFields>& input) {
  if (!input) return;
  for (binder::BoundExprHandle& key : aggregate.group_by) {
    if (auto placed = placed_tree(*key, *input)) key = std::move(placed);
  }
  for (planner::AggregateCall& call : aggregate.aggregates) {
    if (auto placed = placed_tree(*call.call, *input)) call.call = std::move(placed);
  }
}

}  // namespace tolv::processor
