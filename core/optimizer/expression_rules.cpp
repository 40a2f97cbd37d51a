#include "core/optimizer/expression_rules.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "core/optimizer/plan_kinds.h"
#include "core/parser/ast/clause.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records
using ast::BinaryOperator;
using ast::Literal;

namespace {

std::optional<Literal> fold_bool(BinaryOperator op, bool a, bool b) {
  switch (op) {
    case BinaryOperator::Equal: return Literal{Literal::Bool{a == b}};
    case BinaryOperator::NotEqual:
    case BinaryOperator::Xor: return Literal{Literal::Bool{a != b}};
    case BinaryOperator::And: return Literal{Literal::Bool{a && b}};
    case BinaryOperator::Or: return Literal{Literal::Bool{a || b}};
    default: return std::nullopt;
  }
}

std::optional<Literal> fold_integer(BinaryOperator op, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  const auto integer = [](std::int64_t v) { return Literal{Literal::Integer{v}}; };
  const auto boolean = [](bool v) { return Literal{Literal::Bool{v}}; };
  const bool unsafe_division = b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1);
  switch (op) {
    case BinaryOperator::Add:
      if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
      return integer(r);
    case BinaryOperator::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
      return integer(r);
    case BinaryOperator::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
      return integer(r);
    case BinaryOperator::Divide:
      if (unsafe_division) return std::nullopt;
      return integer(a / b);
    case BinaryOperator::Modulo:
      if (unsafe_division) return std::nullopt;
      return integer(a % b);
    case BinaryOperator::Equal: return boolean(a == b);
    case BinaryOperator::NotEqual: return boolean(a != b);
    case BinaryOperator::LessThan: return boolean(a < b);
    case BinaryOperator::LessThanOrEqual: return boolean(a <= b);
    case BinaryOperator::GreaterThan: return boolean(a > b);
    case BinaryOperator::GreaterThanOrEqual: return boolean(a >= b);
    default: return std::nullopt;
  }
}

// Float comparisons are left to the evaluator: it orders NaN above every
// number and equal to itself, which the C++ operators do not.
std::optional<Literal> fold_float(BinaryOperator op, double a, double b) {
  const auto number = [](double v) { return Literal{Literal::Float{v}}; };
  switch (op) {
    case BinaryOperator::Add: return number(a + b);
    case BinaryOperator::Subtract: return number(a - b);
    case BinaryOperator::Multiply: return number(a * b);
    case BinaryOperator::Divide:
      if (b == 0.0) return std::nullopt;  // either sign of zero
      return number(a / b);
    default: return std::nullopt;
  }
}

std::optional<Literal> fold_literals(BinaryOperator op, const Literal& a, const Literal& b) {
  if (a.kind.index() != b.kind.index()) return std::nullopt;
  if (const auto* x = a.as<Literal::Bool>()) return fold_bool(op, x->value, b.as<Literal::Bool>()->value);
  if (const auto* x = a.as<Literal::Integer>()) return fold_integer(op, x->value, b.as<Literal::Integer>()->value);
  if (const auto* x = a.as<Literal::Float>()) return fold_float(op, x->value, b.as<Literal::Float>()->value);
  if (const auto* x = a.as<Literal::String>()) {
    if (op != BinaryOperator::Add && op != BinaryOperator::Concat) return std::nullopt;
    return Literal{Literal::String{x->value + b.as<Literal::String>()->value}};
  }
  return std::nullopt;
}

ast::Box<Expression> fold_box(const ast::Box<Expression>& e) { return ast::Box<Expression>(fold_expression(*e)); }

Expression fold_unary(const Expression::UnaryOp& u) {
  Expression operand = fold_expression(*u.operand);
  if (const auto* c = operand.as<Expression::Constant>()) {
    if (u.op == ast::UnaryOperator::Not) {
      if (const auto* b = c->literal.as<Literal::Bool>()) return ast::make_constant(Literal::Bool{!b->value});
    } else if (u.op == ast::UnaryOperator::Negate) {
      if (const auto* i = c->literal.as<Literal::Integer>();
          i != nullptr && i->value != std::numeric_limits<std::int64_t>::min()) {
        return ast::make_constant(Literal::Integer{-i->value});
      }
      if (const auto* f = c->literal.as<Literal::Float>()) return ast::make_constant(Literal::Float{-f->value});
    }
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
          ast::Query query = *node.query;
          for (ast::Clause& clause : query.clauses) {
            if (auto* w = clause.as<ast::Clause::Where>()) w->clause.expression = fold_expression(w->clause.expression);
          }
          return Expression::ExistsSubquery{std::move(query)};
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

Expression inline_projection_aliases(const Expression& e, const std::vector<BoundExpression>& items) {
  if (const auto* v = e.as<Expression::Variable>()) {
    for (const BoundExpression& item : items) {
      const auto* iv = item.expression.as<Expression::Variable>();
      if (iv != nullptr && iv->name == v->name) return item.expression;
    }
    return e;
  }
  if (const auto* b = e.as<Expression::BinaryOp>()) {
    return ast::make_binary(b->op, inline_projection_aliases(*b->left, items),
                            inline_projection_aliases(*b->right, items));
  }
  if (const auto* u = e.as<Expression::UnaryOp>()) {
    return ast::make_unary(u->op, inline_projection_aliases(*u->operand, items));
  }
  return e;
}

LogicalPlan constant_folding(LogicalPlan plan) {
  for (LogicalOperator& op : plan) {
    if (auto* f = op.as<LogicalFilter>()) {
      f->expression = fold_expression(f->expression);
    } else if (auto* p = op.as<LogicalProjection>()) {
      for (BoundExpression& item : p->expressions) item.expression = fold_expression(item.expression);
    }
  }
  return plan;
}

LogicalPlan expression_inline(LogicalPlan plan) {
  // Both rewrites fold a Filter or a Projection into the Projection after it.
  if (!has_pair<LogicalFilter, LogicalProjection>(plan) && !has_pair<LogicalProjection, LogicalProjection>(plan)) {
    return plan;
  }
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i + 1 < plan.size()) {
      auto* next = plan[i + 1].as<LogicalProjection>();
      if (auto* f = plan[i].as<LogicalFilter>(); f != nullptr && next != nullptr) {
        Expression inlined = inline_projection_aliases(f->expression, next->expressions);
        if (!(inlined == f->expression)) {
          out.push_back(LogicalFilter{std::move(inlined), std::move(next->children), f->cardinality});
          ++i;
          continue;
        }
      }
      auto* p = plan[i].as<LogicalProjection>();
      if (p != nullptr && next != nullptr && p->expressions.size() == 1) {
        const auto* v = p->expressions[0].expression.as<Expression::Variable>();
        const bool repeated = v != nullptr && std::any_of(next->expressions.begin(), next->expressions.end(),
                                                          [v](const BoundExpression& item) {
                                                            const auto* iv = item.expression.as<Expression::Variable>();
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
