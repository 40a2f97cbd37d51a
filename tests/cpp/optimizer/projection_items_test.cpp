// Projection items after planning and optimisation: every item, the ones
// the planner and the rules make among them (an Aggregate's readers, a
// degree sum), carries a bound tree, and prints as the bound expression it
// is made from, over every statement of the statement-test files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/binder/bind_statement.h"
#include "core/binder/unsupplied_parameter.h"
#include "core/main/connection/engine_connection.h"
#include "core/main/connection/query_processing.h"
#include "core/main/database/engine_database.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/binder/statement_files.h"

namespace tolv::optimizer {
namespace {

using binder::bound_expr_test::statement_files;
using binder::bound_expr_test::statement_texts;

void each_projection(const planner::LogicalOperator& op,
                     const std::function<void(const planner::LogicalProjection&)>& visit) {
  if (const auto* p = op.as<planner::LogicalProjection>()) visit(*p);
  for (const planner::LogicalOperator* child : op.children()) each_projection(*child, visit);
}

TEST(ProjectionItems, EveryOptimizedItemCarriesItsBoundTree) {
  std::size_t items = 0;
  std::size_t aggregated = 0;
  for (const std::filesystem::path& file : statement_files()) {
    auto db = EngineDatabase::open(":memory:");
    ASSERT_TRUE(db.has_value()) << db.error();
    EngineConnection connection(*db);
    for (const std::string& text : statement_texts(file)) {
      if (auto statement = parser::parse_query(text)) {
        binder::BinderContext context{(*db)->catalog()};
        binder::for_each_parameter(*statement, [&](ast::Expression& e) {
          context.supplied_parameters.insert(e.as<ast::Expression::Parameter>()->name);
        });
        auto bound = binder::bind_statement(context, std::move(*statement));
        // An item made from a bound expression prints as the expression
        // with its parser tree did.
        if (bound) {
          binder::bound_expr_test::each_bound(*bound, [&](const binder::BoundExpression& e) {
            EXPECT_EQ(tolv::debug_string(planner::projection_item(e)), tolv::debug_string(e)) << file << ": " << text;
          });
        }
        planner::LogicalPlan plan;
        if (bound) plan = plan_and_optimize(**db, *bound).value_or(planner::LogicalPlan{});
        for (const planner::LogicalOperator& op : plan) {
          each_projection(op, [&](const planner::LogicalProjection& p) {
            for (const planner::ProjectionItem& item : p.expressions) {
              ++items;
              ASSERT_NE(item.bound, nullptr) << file << ": " << text;
            }
          });
          aggregated += op.is<planner::LogicalAggregate>() ? 1 : 0;
        }
      }
      // Run it, so that later statements plan against the tables it makes.
      (void)connection.query(text);
    }
  }
  EXPECT_GT(items, 1000u);
  EXPECT_GT(aggregated, 50u);
}

}  // namespace
}  // namespace tolv::optimizer
