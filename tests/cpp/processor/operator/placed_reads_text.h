// For the tests of the placing pass: bound trees from expression texts,
// and the reads of a bound tree with their placed positions, as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/binder/bound_expr.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::processor::testing {

// The bound tree of `RETURN <text>`'s expression.
inline binder::BoundExprHandle tree_of(const std::string& text) {
  auto statement = parser::parse_query("RETURN " + text);
  EXPECT_TRUE(statement.has_value()) << text;
  const auto& ret = statement->as<ast::Statement::Query>()->clauses.at(0).as<ast::Clause::Return>()->clause;
  return tolv::testing::bound_tree(ret.expressions.at(0).expression);
}

// "?": not placed, "-": no input column, else the column.
inline std::string position_text(std::uint32_t at) {
  if (at == binder::kNoPosition) return "?";
  if (at == binder::kNoInputColumn) return "-";
  return std::to_string(at);
}

// Every read of `e` in walk order as " name@position" (a property read of a
// variable as " v.k@position", followed by the variable's own read).
inline void positions(const binder::BoundExpr& e, std::string& out) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) out += " " + v->name + "@" + position_text(v->position);
  if (const auto* p = e.as<B::PropertyRef>()) {
    if (const auto* v = e.children[0].as<B::ColumnRef>()) {
      out += " " + v->name + "." + p->key + "@" + position_text(p->position);
    }
  }
  for (const B& child : e.children) positions(child, out);
}

}  // namespace tolv::processor::testing
