#include "core/optimizer/expression_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/evaluator/scalar_evaluator.h"
#include "core/function/registry/function_registry.h"
#include "core/optimizer/plan_kinds.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/literal_value.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records
using ast::BinaryOperator;
using ast::Literal;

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
bool foldable(ast::UnaryOperator op, const Value& operand) {
  if (op == ast::UnaryOperator::Not) return operand.kind() == ValueKind::Bool;
  if (op != ast::UnaryOperator::Negate) return false;
  if (operand.kind() == ValueKind::Int64) return operand.as_int64() != std::numeric_limits<std::int64_t>::min();
  return operand.kind() == ValueKind::Double;
}

// The literal of `function` run over `args` by the scalar evaluator, as a
// projection computes it; none when the call fails or its value is no
// literal, so the expression stays as written and fails (or not) at run
// time as it would unfolded.
std::optional<Literal> evaluate_to_literal(const ScalarFunction& function, std::span<const Value> args) {
  ScalarResult result = evaluate_scalar_function(function, args);
  if (!result || result->is_null()) return std::nullopt;
  return ast::value_literal(*result);
}

std::optional<Literal> run_builtin(std::string_view name, std::span<const Value> args) {
  std::optional<ScalarFunction> function;
  {
    const FunctionRegistryHandle& builtins = builtin_function_registry();
    std::lock_guard lock(builtins->mutex);
    if (const ScalarFunction* entry = builtins->registry.get_scalar(name)) function = *entry;
  }
  if (!function) return std::nullopt;
  return evaluate_to_literal(*function, args);
}

std::optional<Literal> fold_literals(BinaryOperator op, const Literal& a, const Literal& b) {
  const Value args[] = {ast::literal_value(a), ast::literal_value(b)};
  if (!foldable(op, args[0], args[1])) return std::nullopt;
  return run_builtin(ast::scalar_function_name(op), args);
}

bool may_fold(const Expression& e);

// Whether a WHERE of an EXISTS body may fold.
bool where_may_fold(const ast::Query& query) {
  for (const ast::Clause& clause : query.clauses) {
    const auto* w = clause.as<ast::Clause::Where>();
    if (w != nullptr && may_fold(w->clause.expression)) return true;
  }
  return false;
}

// An EXISTS body with its WHERE clauses folded.
ast::Query fold_where(const ast::Query& body) {
  ast::Query query = body;
  for (ast::Clause& clause : query.clauses) {
    if (auto* w = clause.as<ast::Clause::Where>()) w->clause.expression = fold_expression(w->clause.expression);
  }
  return query;
}

// Folding starts at a BinaryOp over two literals or a UnaryOp over one:
// an expression holding neither (most of them) folds to itself, and the
// rule then leaves it in place instead of rebuilding it node by node.
bool may_fold(const Expression& e) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Expression::PropertyAccess>) {
          return may_fold(*node.object);
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          return std::any_of(node.args.begin(), node.args.end(), [](const Expression& a) { return may_fold(a); });
        } else if constexpr (std::is_same_v<T, Expression::BinaryOp>) {
          return (node.left->template is<Expression::Constant>() && node.right->template is<Expression::Constant>()) ||
                 may_fold(*node.left) || may_fold(*node.right);
        } else if constexpr (std::is_same_v<T, Expression::UnaryOp>) {
          return node.operand->template is<Expression::Constant>() || may_fold(*node.operand);
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          return std::any_of(node.items.begin(), node.items.end(), [](const Expression& i) { return may_fold(i); });
        } else if constexpr (std::is_same_v<T, Expression::Map>) {
          return std::any_of(node.entries.begin(), node.entries.end(), [](const auto& kv) { return may_fold(kv.second); });
        } else if constexpr (std::is_same_v<T, Expression::ExistsSubquery>) {
          return where_may_fold(*node.query);
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          const ast::CaseExpr& c = *node.expr;
          if (c.subject && may_fold(**c.subject)) return true;
          for (const auto& alt : c.alternatives) {
            if (may_fold(alt.when) || may_fold(alt.then)) return true;
          }
          return c.else_expr && may_fold(**c.else_expr);
        } else if constexpr (std::is_same_v<T, Expression::ListPredicate>) {
          return may_fold(*node.list) || may_fold(*node.predicate);
        } else if constexpr (std::is_same_v<T, Expression::Lambda>) {
          return may_fold(*node.body);
        } else {
          return false;  // Constant, Variable, Parameter, Star
        }
      },
      e.kind);
}

ast::Box<Expression> fold_box(const ast::Box<Expression>& e) { return ast::Box<Expression>(fold_expression(*e)); }

Expression fold_unary(const Expression::UnaryOp& u) {
  Expression operand = fold_expression(*u.operand);
  if (const auto* c = operand.as<Expression::Constant>()) {
    const Value args[] = {ast::literal_value(c->literal)};
    std::optional<Literal> folded;
    if (foldable(u.op, args[0])) {
      if (u.op == ast::UnaryOperator::Not) {
        folded = run_builtin("NOT", args);
      } else {
        const auto negate = ScalarFunction::builtin(FunctionCategory::Arithmetic,
                                                    static_cast<std::uint8_t>(ArithmeticFunction::Negate));
        folded = evaluate_to_literal(negate, args);
      }
    }
    if (folded) return Expression::Constant{std::move(*folded)};
  }
  return ast::make_unary(u.op, std::move(operand));
}

}  // namespace

Expression fold_expression(const Expression& e) {
  return std::visit(
      [&e](const auto& node) -> Expression {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Expression::PropertyAccess>) {
          return Expression::PropertyAccess{fold_box(node.object), node.key};
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          Expression::FunctionCall call{node.name, {}};
          for (const auto& a : node.args) call.args.push_back(fold_expression(a));
          return call;
        } else if constexpr (std::is_same_v<T, Expression::BinaryOp>) {
          Expression left = fold_expression(*node.left);
          Expression right = fold_expression(*node.right);
          const auto* l = left.as<Expression::Constant>();
          const auto* r = right.as<Expression::Constant>();
          if (l != nullptr && r != nullptr) {
            if (auto folded = fold_literals(node.op, l->literal, r->literal)) return Expression::Constant{*folded};
          }
          return ast::make_binary(node.op, std::move(left), std::move(right));
        } else if constexpr (std::is_same_v<T, Expression::UnaryOp>) {
          return fold_unary(node);
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          Expression::List list;
          for (const auto& i : node.items) list.items.push_back(fold_expression(i));
          return list;
        } else if constexpr (std::is_same_v<T, Expression::Map>) {
          Expression::Map map;
          for (const auto& [k, v] : node.entries) map.entries.emplace_back(k, fold_expression(v));
          return map;
        } else if constexpr (std::is_same_v<T, Expression::ExistsSubquery>) {
          return Expression::ExistsSubquery{fold_where(*node.query)};
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          ast::CaseExpr c;
          if (node.expr->subject) c.subject.emplace(fold_box(*node.expr->subject));
          for (const auto& alt : node.expr->alternatives) {
            c.alternatives.push_back(ast::CaseAlternative{fold_expression(alt.when), fold_expression(alt.then)});
          }
          if (node.expr->else_expr) c.else_expr.emplace(fold_box(*node.expr->else_expr));
          return Expression::Case{ast::Box<ast::CaseExpr>(std::move(c))};
        } else if constexpr (std::is_same_v<T, Expression::ListPredicate>) {
          return Expression::ListPredicate{node.quantifier, fold_box(node.list), node.var_name,
                                           fold_box(node.predicate)};
        } else if constexpr (std::is_same_v<T, Expression::Lambda>) {
          return Expression::Lambda{node.var_name, fold_box(node.body)};
        } else {
          return e;  // Constant, Variable, Parameter, Star
        }
      },
      e.kind);
}

namespace {

using binder::BoundExpr;

// The bound tree's fold starting points: an operator over constants only,
// or an EXISTS body whose WHERE may fold.
bool may_fold(const BoundExpr& e) {
  if (const auto* x = e.as<BoundExpr::Exists>()) return where_may_fold(*x->query);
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
  if (!result || result->is_null() || !ast::value_literal(*result)) return std::nullopt;
  return std::move(*result);
}

// `e` folded; none when nothing in it folds.
std::optional<BoundExpr> fold_node(const BoundExpr& e) {
  if (const auto* x = e.as<BoundExpr::Exists>()) {
    if (!where_may_fold(*x->query)) return std::nullopt;
    BoundExpr out(e);
    std::get<BoundExpr::Exists>(out.kind).query = std::make_shared<const ast::Query>(fold_where(*x->query));
    return out;
  }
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
