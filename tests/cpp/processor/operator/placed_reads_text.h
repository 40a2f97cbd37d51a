// For the tests of the placing pass: bound trees from expression texts,
// the reads of a bound tree with their placed positions, as text, the
// optimised plan of a statement text and rows as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/binder/bind_statement.h"
#include "core/binder/bound_expr.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "core/processor/row_conversions.h"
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

// The optimised plan of `text` over `db`'s tables, or which step failed
// ("parse error", "bind error", "plan error").
inline std::expected<planner::LogicalPlan, std::string> optimised_plan(const EngineDatabase& db,
                                                                       const std::string& text) {
  auto statement = parser::parse_query(text);
  if (!statement) return std::unexpected("parse error");
  binder::BinderContext context{db.catalog()};
  auto bound = binder::bind_statement(context, std::move(*statement));
  if (!bound) return std::unexpected("bind error");
  auto plan = plan_and_optimize(db, *bound);
  if (!plan) return std::unexpected("plan error");
  return std::move(*plan);
}

// The chunks' rows, each as its values' debug texts "a, b".
inline std::vector<std::string> rows_text(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> rows;
  for (const DataChunk& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) {
      std::string line;
      for (const Value& v : row) {
        if (!line.empty()) line += ", ";
        v.fmt_debug(line);
      }
      rows.push_back(std::move(line));
    }
  }
  return rows;
}

}  // namespace tolv::processor::testing
