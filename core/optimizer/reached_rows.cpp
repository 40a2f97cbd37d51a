#include "core/optimizer/reached_rows.h"

#include <memory>
#include <optional>
#include <string>


namespace tolv::optimizer {

namespace {

using planner::LogicalFilter;
using planner::LogicalFlatten;
using planner::LogicalHashJoin;
using planner::LogicalOperator;
using planner::LogicalPlan;
using planner::LogicalProjection;
using planner::LogicalRecursiveExtend;
using planner::LogicalScanNode;
using planner::ReachedRows;

// The variable of `v._id`.
std::optional<std::string> id_variable(const binder::BoundExpr& e) {
  const auto* p = e.as<binder::BoundExpr::PropertyRef>();
  if (p == nullptr || p->key != "_id") return std::nullopt;
  const auto* v = e.children.front().as<binder::BoundExpr::ColumnRef>();
  if (v == nullptr) return std::nullopt;
  return v->name;
}

// The expansion a join side ends in: a Projection without expressions
// whose child list ends in a RecursiveExtend.
LogicalRecursiveExtend* expansion_of(LogicalOperator& side) {
  auto* p = side.as<LogicalProjection>();
  if (p == nullptr || !p->expressions.empty() || p->children.empty()) return nullptr;
  auto* rec = p->children.back().as<LogicalRecursiveExtend>();
  return rec != nullptr && !rec->reached_rows ? rec : nullptr;
}

// The node scan a join side is (alone, or inside a Projection without
// expressions).
const LogicalScanNode* scan_of(const LogicalOperator& side) {
  const LogicalOperator* op = &side;
  if (const auto* p = side.as<LogicalProjection>()) {
    if (!p->expressions.empty() || p->children.size() != 1) return nullptr;
    op = &p->children.front();
  }
  const auto* scan = op->as<LogicalScanNode>();
  return scan != nullptr && !scan->fts_query && scan->alias ? scan : nullptr;
}

// The pinned key as the expansion reads it: the literal's value, or the
// parameter (read by name when the plan runs).
binder::BoundExprHandle bound_key(const binder::BoundExpr& e) {
  using B = binder::BoundExpr;
  if (const auto* c = e.as<B::Constant>()) {
    return std::make_shared<const B>(B::Constant{c->value}, B::Children{}, LogicalType::Any, true);
  }
  return std::make_shared<const B>(B::Parameter{e.as<B::Parameter>()->name});
}

// A conjunct `var.k = literal` or `var.k = $parameter` (either way round)
// of a predicate.
void find_pinned_key(const binder::BoundExpr& e, const std::string& var, ReachedRows& out) {
  using B = binder::BoundExpr;
  const auto* b = e.as<B::BinaryOp>();
  if (b == nullptr) return;
  if (b->op == binder::BinaryOperator::And) {
    find_pinned_key(e.children[0], var, out);
    if (!out.key_property) find_pinned_key(e.children[1], var, out);
    return;
  }
  if (b->op != binder::BinaryOperator::Equal) return;
  for (const auto& [prop, lit] : {std::pair{&e.children[0], &e.children[1]}, std::pair{&e.children[1], &e.children[0]}}) {
    const auto* p = prop->as<B::PropertyRef>();
    const auto* v = p != nullptr ? prop->children.front().as<B::ColumnRef>() : nullptr;
    if (v == nullptr || v->name != var || !(lit->is<B::Constant>() || lit->is<B::Parameter>())) continue;
    out.key_property = p->key;
    out.key_literal = bound_key(*lit);
    return;
  }
}

// The replacement of a matching join: the expansion side, then the scan's
// predicate as a Filter.
std::optional<std::vector<LogicalOperator>> rewrite(LogicalHashJoin& join) {
  if (join.join_keys.size() != 1) return std::nullopt;
  const binder::BoundExpr& key = *join.join_keys.front();
  const auto* equality = key.as<binder::BoundExpr::BinaryOp>();
  if (equality == nullptr || equality->op != binder::BinaryOperator::Equal) return std::nullopt;
  const auto left = id_variable(key.children[0]);
  const auto right = id_variable(key.children[1]);
  if (!left || !right) return std::nullopt;
  for (auto [rec_side, scan_side] : {std::pair{&join.probe_side, &join.build_side},
                                     std::pair{&join.build_side, &join.probe_side}}) {
    LogicalRecursiveExtend* rec = expansion_of(**rec_side);
    const LogicalScanNode* scan = scan_of(**scan_side);
    if (rec == nullptr || scan == nullptr) continue;
    const std::string& node = *scan->alias;
    if (!((rec->target_var == *left && node == *right) || (rec->target_var == *right && node == *left))) continue;
    if (rec->target_var == node) continue;
    ReachedRows rows;
    rows.node_var = node;
    rows.table_name = scan->table_name;
    rows.table_id = scan->table_id;
    if (scan->predicate) find_pinned_key(*scan->predicate, node, rows);
    binder::BoundExprHandle predicate = scan->predicate;
    // The key's equality is the whole predicate (not one conjunct of it).
    if (const auto* b = predicate ? predicate->as<binder::BoundExpr::BinaryOp>() : nullptr;
        b != nullptr && b->op == binder::BinaryOperator::Equal && rows.key_literal) {
      rows.key_filter = predicate;
    }
    rec->reached_rows = std::move(rows);
    std::vector<LogicalOperator> out;
    out.push_back(std::move(**rec_side));
    if (predicate) out.push_back(LogicalFilter{std::move(predicate), {}, 0});
    return out;
  }
  return std::nullopt;
}

void rewrite_list(LogicalPlan& plan) {
  bool joins = false;
  for (LogicalOperator& op : plan) {
    if (auto* p = op.as<LogicalProjection>()) rewrite_list(p->children);
    if (auto* f = op.as<LogicalFlatten>()) rewrite_list(f->children);
    joins = joins || op.is<LogicalHashJoin>();
  }
  // Only a join is rewritten: without one the list stays where it is.
  if (!joins) return;
  LogicalPlan out;
  out.reserve(plan.size());
  for (LogicalOperator& op : plan) {
    if (auto* join = op.as<LogicalHashJoin>()) {
      if (auto replaced = rewrite(*join)) {
        for (LogicalOperator& r : *replaced) out.push_back(std::move(r));
        continue;
      }
    }
    out.push_back(std::move(op));
  }
  plan = std::move(out);
}

}  // namespace

LogicalPlan read_reached_rows(LogicalPlan plan) {
  rewrite_list(plan);
  return plan;
}

}  // namespace tolv::optimizer
