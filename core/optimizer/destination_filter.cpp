/*
 * Rebuilds operator lists so that conditions on an Extend's destination run inside the step
 * instead of in the Filter behind it. Child lists are rewritten before the list that holds them.
 * In each list the Filter's condition is split into conjuncts, movable sorts them into two groups,
 * and bound_and joins each group again, one as the step's predicate and one as the reduced Filter.
 */
#include "core/optimizer/destination_filter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/binder/query/bind_expression.h"
#include "core/optimizer/plan_kinds.h"
#include "core/planner/early_filters.h"

namespace tolv::optimizer {

namespace {

using planner::LogicalExtend;
using planner::LogicalFilter;
using planner::LogicalFlatten;
using planner::LogicalOperator;
using planner::LogicalPlan;
using planner::LogicalProjection;
using B = binder::BoundExpr;
using Handle = binder::BoundExprHandle;

// The conjuncts of an And tree, each sharing its root's handle.
void conjuncts(const Handle& e, std::vector<Handle>& out) {
  if (const auto* b = e->as<B::BinaryOp>(); b != nullptr && b->op == binder::BinaryOperator::And) {
    // Left before right keeps the written order: (a AND b) AND c yields a, b, c.
    conjuncts(Handle(e, &e->children[0]), out);
    conjuncts(Handle(e, &e->children[1]), out);
    return;
  }
  out.push_back(e);
}

// Whether `e` names no variable but `var`, and that only as `var.k`
// (k not "_id"); `reads` becomes true at the first such access.
bool reads_only(const B& e, const std::string& var, bool& reads) {
  if (const auto* p = e.as<B::PropertyRef>()) {
    if (const auto* v = e.children.front().as<B::ColumnRef>()) {
      if (v->name != var || p->key == "_id") return false;
      reads = true;
      return true;
    }
    return reads_only(e.children.front(), var, reads);
  }
  // A variable used bare, even the destination itself, is more than a property access and blocks
  // the move.
  if (e.is<B::ColumnRef>()) return false;
  if (e.is<B::Constant>() || e.is<B::Parameter>()) return true;
  if (e.is<B::FunctionCall>() || e.is<B::BinaryOp>() || e.is<B::UnaryOp>() || e.is<B::List>()) {
    return std::ranges::all_of(e.children, [&](const B& c) { return reads_only(c, var, reads); });
  }
  return false;
}

// The flag is tested last because reads_only sets it. It keeps a conjunct such as 1 = 1, which
// reads no variable, in the Filter.
bool movable(const B& conjunct, const std::string& var) {
  bool reads = false;
  return planner::can_evaluate_in_scan(conjunct) && reads_only(conjunct, var, reads) && reads;
}

void rewrite_list(LogicalPlan& plan) {
  for (LogicalOperator& op : plan) {
    if (auto* p = op.as<LogicalProjection>()) rewrite_list(p->children);
    if (auto* f = op.as<LogicalFlatten>()) rewrite_list(f->children);
  }
  // Only a step followed by a Filter changes: without one the list stays.
  if (!has_pair<LogicalExtend, LogicalFilter>(plan)) return;
  LogicalPlan out;
  out.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    auto* extend = plan[i].as<LogicalExtend>();
    auto* filter = i + 1 < plan.size() ? plan[i + 1].as<LogicalFilter>() : nullptr;
    if (extend == nullptr || filter == nullptr || !filter->children.empty() || extend->dst_node_var.empty()) {
      out.push_back(std::move(plan[i]));
      continue;
    }
    std::vector<Handle> parts;
    conjuncts(filter->expression, parts);
    std::vector<Handle> moved, kept;
    // An existing predicate goes first, so "nothing moved" means a size of 1 here and 0 otherwise.
    if (extend->dst_predicate) moved.push_back(extend->dst_predicate);
    for (Handle& part : parts) (movable(*part, extend->dst_node_var) ? moved : kept).push_back(std::move(part));
    if (moved.size() == (extend->dst_predicate ? 1u : 0u)) {
      // The index does not skip ahead, so the untouched Filter is copied by the next iteration.
      out.push_back(std::move(plan[i]));
      continue;
    }
    // Set before the move below, since `extend` points into plan[i].
    extend->dst_predicate = binder::bound_and(moved);
    out.push_back(std::move(plan[i]));
    if (!kept.empty()) {
      filter->expression = binder::bound_and(kept);
      out.push_back(std::move(plan[i + 1]));
    }
    ++i;
  }
  plan = std::move(out);
}

}  // namespace

LogicalPlan destination_filter(LogicalPlan plan) {
  rewrite_list(plan);
  return plan;
}

}  // namespace tolv::optimizer
