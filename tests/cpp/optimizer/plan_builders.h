// Small builders of expressions and operators for the optimizer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/planner/explain.h"
#include "core/planner/logical_operator.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::optimizer::testing {

using namespace planner;  // NOLINT: the plan records
using ast::BinaryOperator;
using ast::Literal;

inline Expression var(const std::string& name) { return Expression::Variable{name}; }
inline Expression prop(const std::string& v, const std::string& key) {
  return Expression::PropertyAccess{ast::Box<Expression>(var(v)), key};
}
inline Expression lit(std::int64_t n) { return ast::make_constant(Literal::Integer{n}); }
inline Expression flt(double x) { return ast::make_constant(Literal::Float{x}); }
inline Expression str(std::string s) { return ast::make_constant(Literal::String{std::move(s)}); }
inline Expression boolean(bool b) { return ast::make_constant(Literal::Bool{b}); }
inline Expression bin(BinaryOperator op, Expression a, Expression b) {
  return ast::make_binary(op, std::move(a), std::move(b));
}
inline Expression eq(Expression a, Expression b) { return bin(BinaryOperator::Equal, std::move(a), std::move(b)); }
inline Expression call(std::string name, std::vector<Expression> args) {
  return Expression::FunctionCall{std::move(name), std::move(args)};
}

// The bound tree of a hand-built expression, as binding makes it.
inline binder::BoundExprHandle bound(const Expression& e) { return tolv::testing::bound_tree(e); }

inline LogicalOperator scan(const std::string& alias, std::uint64_t card = 0, std::uint64_t table_id = 0) {
  LogicalScanNode s;
  s.table_name = "T";
  s.table_id = table_id;
  s.alias = alias;
  s.cardinality = card;
  return s;
}
// With its bound tree, as the planner makes Filters.
inline LogicalOperator filter(const Expression& e) { return LogicalFilter{tolv::testing::bound_tree(e), {}, 0}; }
// With its bound tree, as binding makes RETURN and WITH items.
inline ProjectionItem item(const Expression& e, std::optional<std::string> alias = std::nullopt) {
  return tolv::testing::bound_item(e, std::move(alias));
}
inline LogicalOperator projection(std::vector<ProjectionItem> items) {
  return LogicalProjection{std::move(items), {}, 0};
}

// Variant names of a plan, space-separated.
inline std::string names(const LogicalPlan& plan) {
  std::string out;
  for (const LogicalOperator& op : plan) {
    if (!out.empty()) out += ' ';
    out += op.variant_name();
  }
  return out;
}

inline std::string outline(const LogicalPlan& plan) {
  std::string out;
  for (const LogicalOperator& op : plan) out += render_explain(op, 0);
  return out;
}

inline LogicalPlan plan_of(std::vector<LogicalOperator> ops) { return ops; }

}  // namespace tolv::optimizer::testing
