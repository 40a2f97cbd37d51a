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

// The names of `fields` when every field is an exact column or a group of
// decided columns (the names a run gives its chunks); none when a group of
// run-time width or an optional column leaves them to the run.
std::optional<std::vector<std::string>> decided_names(const std::optional<PlanFields>& fields) {
  if (!fields) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(fields->size());
  for (const PlanField& f : *fields) {
    if (f.optional || (f.element && !f.columns)) return std::nullopt;
    if (f.element) {
      names.insert(names.end(), f.columns->begin(), f.columns->end());
    } else {
      names.push_back(f.name);
    }
  }
  return names;
}

// `tree` with its reads placed among `fields`, or `tree` itself when none is.
void place_in(JoinExpr& tree, const PlanFields& fields) {
  if (auto placed = placed_tree(tree, fields)) tree = std::move(*placed);
}

// Which way round the join reads the equality `key`: false as written (its
// left operand on the build side), true turned; none when the key is no
// equality or the names do not decide one way alone.
std::optional<bool> key_turned(const JoinExpr& key, const std::vector<std::string>& build_names,
                               const std::vector<std::string>& probe_names) {
  const auto* eq = key.as<JoinExpr::BinaryOp>();
  if (eq == nullptr || eq->op != binder::BinaryOperator::Equal) return std::nullopt;
  const JoinExpr& left = key.children[0];
  const JoinExpr& right = key.children[1];
  const bool as_written = names_columns_of(left, build_names) && names_columns_of(right, probe_names);
  const bool turned = names_columns_of(right, build_names) && names_columns_of(left, probe_names);
  // The run takes the key as written when both ways fit; an operand placed
  // for one side must never be read over the other (a side keyed by its
  // table's primary key picks its operand by the key column it reads).
  if (as_written == turned) return std::nullopt;
  return turned;
}

// Places each key's operands among the fields of its own side, and keeps
// which way round each is read when every key's is decided.
void place_keys(std::vector<binder::BoundExprHandle>& keys, std::vector<bool>& keys_turned,
                const std::optional<PlanFields>& build, const std::optional<PlanFields>& probe) {
  const auto build_names = decided_names(build);
  const auto probe_names = decided_names(probe);
  if (!build_names || !probe_names) return;
  std::vector<bool> turned;
  turned.reserve(keys.size());
  for (binder::BoundExprHandle& key : keys) {
    const std::optional<bool> way = key_turned(*key, *build_names, *probe_names);
    if (!way) continue;
    turned.push_back(*way);
    auto copy = std::make_shared<JoinExpr>(*key);
    place_in(copy->children[0], *way ? *probe : *build);
    place_in(copy->children[1], *way ? *build : *probe);
    key = std::move(copy);
  }
  if (turned.size() == keys.size()) keys_turned = std::move(turned);
}

// OPTIONAL MATCH: the condition among the candidate pairs' fields, and
// the key and kept columns where the sides decide them.
void place_optional_match(planner::LogicalOptionalMatch& match, const std::optional<PlanFields>& left,
                          const std::optional<PlanFields>& right) {
  if (!left || !right) return;
  if (match.condition) {
    PlanFields pairs = *left;
    pairs.insert(pairs.end(), right->begin(), right->end());
    if (auto placed = placed_tree(*match.condition, pairs)) match.condition = std::move(placed);
  }
  bool exact = false;
  optional_match_output(*left, *right, exact);
  if (exact) match.columns = optional_match_columns(*left, *right);
}

}  // namespace

void place_join(planner::LogicalOperator& op, const TableColumns* tables, const DemandRange& tails) {
  const auto both = [&](planner::LogicalOperator& first, planner::LogicalOperator& second) {
    std::optional<PlanFields> a = place_side(first, tables, tails);
    return std::pair{std::move(a), place_side(second, tables, tails)};
  };
  if (auto* j = op.as<planner::LogicalHashJoin>()) {
    auto [build, probe] = both(*j->build_side, *j->probe_side);
    place_keys(j->join_keys, j->keys_turned, build, probe);
  } else if (auto* c = op.as<planner::LogicalCrossProduct>()) {
    both(*c->left, *c->right);
  } else if (auto* s = op.as<planner::LogicalSemiJoin>()) {
    auto [left, right] = both(*s->left, *s->right);
    place_keys(s->join_keys, s->keys_turned, left, right);
  } else if (auto* n = op.as<planner::LogicalAntiJoin>()) {
    auto [left, right] = both(*n->left, *n->right);
    place_keys(n->join_keys, n->keys_turned, left, right);
  } else if (auto* m = op.as<planner::LogicalOptionalMatch>()) {
    auto [left, right] = both(*m->left, *m->right);
    place_optional_match(*m, left, right);
  }
}

void place_union(planner::LogicalUnion& u, const TableColumns* tables) {
  // The executor runs a union's sides under no demand of their own.
  static const DemandRange everything{ColumnDemand::all(), ColumnDemand::all()};
  place_side(*u.left, tables, everything);
  place_side(*u.right, tables, everything);
}

std::optional<planner::OptionalMatchColumns> optional_match_columns(const PlanFields& left, const PlanFields& right) {
  const auto left_names = decided_names(left);
  const auto right_names = decided_names(right);
  if (!left_names || !right_names) return std::nullopt;
  planner::OptionalMatchColumns out;
  out.left_width = static_cast<std::uint32_t>(left_names->size());
  out.right_width = static_cast<std::uint32_t>(right_names->size());
  out.key = optional_match_key(*left_names, *right_names);
  out.right_kept = optional_match_kept(*left_names, *right_names);
  return out;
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
