#include "core/optimizer/destination_filter.h"

#include <optional>
#include <string>
#include <vector>

#include "core/optimizer/plan_kinds.h"
#include "core/planner/early_filters.h"

namespace tolv::optimizer {

namespace {

using planner::Expression;
using planner::LogicalExtend;
using planner::LogicalFilter;
using planner::LogicalFlatten;
using planner::LogicalOperator;
using planner::LogicalPlan;
using planner::LogicalProjection;
using E = Expression;

void conjuncts(const E& e, std::vector<const E*>& out) {
  if (const auto* b = e.as<E::BinaryOp>(); b != nullptr && b->op == ast::BinaryOperator::And) {
    conjuncts(*b->left, out);
    conjuncts(*b->right, out);
    return;
  }
  out.push_back(&e);
}

// Whether `e` names no variable but `var`, and that only as `var.k`
// (k not "_id"); `reads` becomes true at the first such access.
bool reads_only(const E& e, const std::string& var, bool& reads) {
  if (const auto* p = e.as<E::PropertyAccess>()) {
    if (const auto* v = p->object->as<E::Variable>()) {
      if (v->name != var || p->key == "_id") return false;
      reads = true;
      return true;
    }
    return reads_only(*p->object, var, reads);
  }
  if (e.is<E::Variable>()) return false;
  if (e.is<E::Constant>() || e.is<E::Parameter>()) return true;
  if (const auto* f = e.as<E::FunctionCall>()) {
    for (const E& a : f->args) {
      if (!reads_only(a, var, reads)) return false;
    }
    return true;
  }
  if (const auto* b = e.as<E::BinaryOp>()) return reads_only(*b->left, var, reads) && reads_only(*b->right, var, reads);
  if (const auto* u = e.as<E::UnaryOp>()) return reads_only(*u->operand, var, reads);
  if (const auto* l = e.as<E::List>()) {
    for (const E& item : l->items) {
      if (!reads_only(item, var, reads)) return false;
    }
    return true;
  }
  return false;
}

bool movable(const E& conjunct, const std::string& var) {
  bool reads = false;
  return planner::can_evaluate_in_scan(conjunct) && reads_only(conjunct, var, reads) && reads;
}

std::optional<E> and_of(std::vector<E> parts) {
  if (parts.empty()) return std::nullopt;
  E out = std::move(parts.front());
  for (size_t i = 1; i < parts.size(); ++i) out = ast::make_binary(ast::BinaryOperator::And, std::move(out), std::move(parts[i]));
  return out;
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
    std::vector<const E*> parts;
    conjuncts(filter->expression, parts);
    std::vector<E> moved, kept;
    if (extend->dst_predicate) moved.push_back(*extend->dst_predicate);
    for (const E* part : parts) (movable(*part, extend->dst_node_var) ? moved : kept).push_back(*part);
    if (moved.size() == (extend->dst_predicate ? 1u : 0u)) {
      out.push_back(std::move(plan[i]));
      continue;
    }
    extend->dst_predicate = and_of(std::move(moved));
    out.push_back(std::move(plan[i]));
    if (auto rest = and_of(std::move(kept))) {
      filter->expression = std::move(*rest);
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
