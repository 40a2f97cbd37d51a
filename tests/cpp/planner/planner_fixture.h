// Statements go through parse, bind and plan_statement as the connection
// runs them, over the binder tests' catalog: Person(id, name, age, flag) id
// 0, City id 1, KNOWS Person->Person id 2, LIVES_IN Person->City id 3.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/planner/explain.h"
#include "core/planner/statement_planner.h"
#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::planner::testing {

// Every top-level operator rendered as EXPLAIN text, one after another.
inline std::string outline_of(const LogicalPlan& plan) {
  std::string out;
  for (const LogicalOperator& op : plan) out += render_explain(op, 0);
  return out;
}

class PlannerTest : public binder::testing::BinderTest {
 protected:
  std::expected<LogicalPlan, PlanError> plan(std::string_view text) {
    auto bound = bind(text);
    if (!bound) {
      ADD_FAILURE() << text << ": " << bound.error().to_string();
      return std::unexpected(PlanError("<bind error>"));
    }
    return plan_statement(*bound);
  }

  // The plan of a statement that must plan.
  LogicalPlan planned(std::string_view text) {
    auto p = plan(text);
    if (!p) {
      ADD_FAILURE() << text << ": " << p.error().text();
      return {};
    }
    return std::move(*p);
  }

  // The planning error's text, or "<planned>".
  std::string plan_error(std::string_view text) {
    auto p = plan(text);
    return p ? std::string("<planned>") : p.error().text();
  }

  // Every top-level operator rendered as EXPLAIN text, one after another.
  std::string outline(std::string_view text) { return outline_of(planned(text)); }
};

// The debug text of an expression.
inline std::string expr(const Expression& e) { return e.debug_string(); }
inline std::string expr(const binder::BoundExpr& e) { return e.debug_string(); }
inline std::string expr(const binder::BoundExprHandle& e) { return e->debug_string(); }

}  // namespace tolv::planner::testing
