#include "core/optimizer/expression_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "core/function/evaluator/scalar_evaluator.h"
#include "core/common/operator_kinds.h"
#include "core/optimizer/plan_kinds.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records

namespace {

// Which operators over two literals of one kind are folded. Everything else
// waits for the run: Float comparisons (NaN orders as the evaluator says),
// Int64 results that overflow, division or remainder by zero, INT64_MIN
// divided by -1, Float division by either zero.
// Over two values of one literal kind (Bool, Int64, Double, String), as
// the parser tree's literals give them and the bound tree's constants hold.
bool foldable(BinaryOperator op, const Value& a, const Value& b) {
  using B = BinaryOperator;
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ValueKind::Bool) {
    return op == B::Equal || op == B::NotEqual || op == B::Xor || op == B::And || op == B::Or;
  }
  if (a.kind() == ValueKind::Int64) {
    const std::int64_t l = a.as_int64();
    const std::int64_t r = b.as_int64();
    std::int64_t out = 0;
    const bool unsafe_division = r == 0 || (l == std::numeric_limits<std::int64_t>::min() && r == -1);
    switch (op) {
      case B::Add: return !__builtin_add_overflow(l, r, &out);
      case B::Subtract: return !__builtin_sub_overflow(l, r, &out);
      case B::Multiply: return !__builtin_mul_overflow(l, r, &out);
      case B::Divide:
      case B::Modulo: return !unsafe_division;
      case B::Equal:
      case B::NotEqual:
      case B::LessThan:
      case B::LessThanOrEqual:
      case B::GreaterThan:
      case B::GreaterThanOrEqual: return true;
      default: return false;
    }
  }
  if (a.kind() == ValueKind::Double) {
    if (op == B::Divide) return b.as_double() != 0.0;  // either sign of zero
    return op == B::Add || op == B::Subtract || op == B::Multiply;
  }
  if (a.kind() == ValueKind::String) return op == B::Add || op == B::Concat;
  return false;
}

// Whether Not or Negate over `operand` is folded: Not over a Bool, Negate
// over a Float or an Int64 other than INT64_MIN (whose negation has no
// Int64: left to the run).
bool foldable(UnaryOperator op, const Value& operand) {
  if (op == UnaryOperator::Not) return operand.kind() == ValueKind::Bool;
  if (op != UnaryOperator::Negate) return false;
  if (operand.kind() == ValueKind::Int64) return operand.as_int64() != std::numeric_limits<std::int64_t>::min();
  return operand.kind() == ValueKind::Double;
}

// Whether a folded value is of a kind a written literal has (Bool, Int64,
// Double, String): only those replace the operator they came from.
bool literal_kind(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
    case ValueKind::Int64:
    case ValueKind::Double:
    case ValueKind::String: return true;
    default: return false;
  }
}

using binder::BoundExpr;

// The bound tree's fold starting points: an operator over constants only.
// An EXISTS body folds in its own plan, which goes through this rule too.
bool may_fold(const BoundExpr& e) {
  const auto constant = [](const BoundExpr& c) { return c.is<BoundExpr::Constant>(); };
  if ((e.is<BoundExpr::BinaryOp>() || e.is<BoundExpr::UnaryOp>()) &&
      std::all_of(e.children.begin(), e.children.end(), constant)) {
    return true;
  }
  return std::any_of(e.children.begin(), e.children.end(), [](const BoundExpr& c) { return may_fold(c); });
}

// The value of an operator over constants, computed by the scalar function
// the node carries (the one the run calls); none when the folding table
// leaves it to the run, the call fails or gives Null, or the value is of no
// literal's kind.
std::optional<Value> folded_value(const BoundExpr& e) {
  Value args[2];
  const ScalarFunction* function = nullptr;
  if (const auto* b = e.as<BoundExpr::BinaryOp>()) {
    const auto* l = e.children[0].as<BoundExpr::Constant>();
    const auto* r = e.children[1].as<BoundExpr::Constant>();
    if (l == nullptr || r == nullptr || !foldable(b->op, l->value, r->value)) return std::nullopt;
    args[0] = l->value;
    args[1] = r->value;
    function = b->function;
  } else if (const auto* u = e.as<BoundExpr::UnaryOp>()) {
    const auto* c = e.children[0].as<BoundExpr::Constant>();
    if (c == nullptr || !foldable(u->op, c->value)) return std::nullopt;
    args[0] = c->value;
    function = u->function;
  }
  if (function == nullptr) return std::nullopt;
  ScalarResult result = evaluate_scalar_function(*function, std::span<const Value>(args, e.children.size()));
  if (!result || result->is_null() || !literal_kind(*result)) return std::nullopt;
  return std::move(*result);
}

// `e` folded; none when nothing in it folds.
std::optional<BoundExpr> fold_node(const BoundExpr& e) {
  std::optional<BoundExpr> out;
  for (std::size_t i = 0; i < e.children.size(); ++i) {
    if (auto child = fold_node(e.children[i])) {
      if (!out) out.emplace(e);
      out->children[i] = std::move(*child);
    }
  }
  if (auto value = folded_value(out ? *out : e)) {
    return BoundExpr(BoundExpr::Constant{std::move(*value)}, {}, e.type, true);
  }
  return out;
}

}  // namespace

binder::BoundExprHandle fold_bound_expression(const binder::BoundExprHandle& e) {
  if (e == nullptr || !may_fold(*e)) return e;
  std::optional<BoundExpr> folded = fold_node(*e);
  return folded ? std::make_shared<const BoundExpr>(std::move(*folded)) : e;
}

LogicalPlan constant_folding(LogicalPlan plan) {
  for (LogicalOperator& op : plan) {
    if (auto* f = op.as<LogicalFilter>()) {
      f->expression = fold_bound_expression(f->expression);
    } else if (auto* p = op.as<LogicalProjection>()) {
      for (ProjectionItem& item : p->expressions) item.bound = fold_bound_expression(item.bound);
    }
  }
  return plan;
}

LogicalPlan expression_inline(LogicalPlan plan) {
  // Only a pass-through Projection merges into the Projection after it; a
  // Filter before a Projection stays as it is.
  if (!has_pair<LogicalProjection, LogicalProjection>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i + 1 < plan.size()) {
      auto* next = plan[i + 1].as<LogicalProjection>();
      auto* p = plan[i].as<LogicalProjection>();
      if (p != nullptr && next != nullptr && p->expressions.size() == 1) {
        const auto* v = p->expressions[0].bound->as<BoundExpr::ColumnRef>();
        const bool repeated = v != nullptr && std::any_of(next->expressions.begin(), next->expressions.end(),
                                                          [v](const ProjectionItem& item) {
                                                            const auto* iv = item.bound->as<BoundExpr::ColumnRef>();
                                                            return iv != nullptr && iv->name == v->name;
                                                          });
        if (repeated) {
          out.push_back(LogicalProjection{std::move(next->expressions), std::move(next->children), p->cardinality,
                                            next->renames_variables});
          ++i;
          continue;
        }
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

}  // namespace tolv::optimizer
