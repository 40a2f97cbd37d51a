// ORDER BY placement, DISTINCT and SKIP/LIMIT of RETURN.
#include "core/planner/projection_planner.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace projection_planner_test {

class ProjectionPlannerTest : public PlannerTest {};

// The operator names after the scan of n.
std::string tail_of(const LogicalPlan& plan) {
  std::string out;
  for (std::size_t i = 1; i < plan.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += plan[i].variant_name();
  }
  return out;
}

TEST_F(ProjectionPlannerTest, OrderByPlacement) {
  struct Case {
    const char* query;
    const char* tail;
  };
  const Case cases[] = {
      {"MATCH (n:Person) RETURN n.name ORDER BY n.age", "OrderBy Projection"},
      {"MATCH (n:Person) RETURN n ORDER BY n.age", "Projection OrderBy"},
      {"MATCH (n:Person) RETURN n.age AS x ORDER BY x", "Projection OrderBy"},
      {"MATCH (n:Person) RETURN DISTINCT n.name ORDER BY n.name", "Projection Aggregate OrderBy"},
      {"MATCH (n:Person) RETURN n.name ORDER BY n.age LIMIT 3", "OrderBy Projection Limit"},
      {"MATCH (n:Person) RETURN n", "Projection"},
      {"MATCH (n:Person) RETURN count(n)", "Projection"},
      // A WITH outputs n as x: x.age is there after it, n.age is not.
      {"MATCH (n:Person) WITH n AS x ORDER BY x.age RETURN x.name", "Projection OrderBy Projection"},
      {"MATCH (n:Person) WITH n AS x ORDER BY n.age RETURN x.name", "OrderBy Projection Projection"},
      {"MATCH (n:Person) WITH n ORDER BY n.age RETURN n.name", "Projection OrderBy Projection"},
  };
  for (const Case& c : cases) EXPECT_EQ(tail_of(planned(c.query)), c.tail) << c.query;
}

TEST_F(ProjectionPlannerTest, SkipAndLimitBecomeOneLimit) {
  const auto last_limit = [this](const char* q) { return *planned(q).back().as<LogicalLimit>(); };
  LogicalPlan skip_only;  // the grammar has no SKIP without LIMIT
  plan_projection(skip_only, ProjectionSpec{LogicalProjection{}, std::nullopt, false, std::nullopt, 5});
  ASSERT_EQ(skip_only.size(), 2u);
  EXPECT_EQ(skip_only[1].as<LogicalLimit>()->limit, UINT64_MAX);
  EXPECT_EQ(skip_only[1].as<LogicalLimit>()->offset, 5u);
  LogicalLimit both = last_limit("MATCH (n:Person) RETURN n LIMIT 2 SKIP 1");
  EXPECT_EQ(both.limit, 2u);
  EXPECT_EQ(both.offset, 1u);
  LogicalLimit zero = last_limit("MATCH (n:Person) RETURN n LIMIT 0");
  EXPECT_EQ(zero.limit, 0u);
  EXPECT_EQ(zero.offset, 0u);
  LogicalPlan desc = planned("MATCH (n:Person) RETURN n ORDER BY n.age DESC");
  EXPECT_FALSE(desc.back().as<LogicalOrderBy>()->sort_keys[0].second);
}

TEST_F(ProjectionPlannerTest, SortKeyCoverage) {
  const auto item = [](Expression e, std::optional<std::string> alias) {
    return tolv::testing::bound_item(std::move(e), std::move(alias));
  };
  const Expression n = Expression::Variable{"n"};
  const Expression n_age = Expression::PropertyAccess{ast::Box<Expression>(n), "age"};
  EXPECT_TRUE(sort_key_covered(*tolv::testing::bound_tree(n_age), {item(n, std::nullopt)}));
  EXPECT_TRUE(sort_key_covered(*tolv::testing::bound_tree(n_age), {item(ast::make_constant(ast::Literal::Integer{1}), "n.age")}));
  EXPECT_FALSE(sort_key_covered(*tolv::testing::bound_tree(n_age), {item(Expression::PropertyAccess{ast::Box<Expression>(n), "name"}, std::nullopt)}));
  const Expression sum = ast::make_binary(ast::BinaryOperator::Add, n_age, ast::make_constant(ast::Literal::Float{0.5}));
  EXPECT_TRUE(sort_key_covered(*tolv::testing::bound_tree(sum), {item(sum, "s")}));
}

TEST_F(ProjectionPlannerTest, SortAfterProjectionReadsRenamedOutputs) {
  // The first sort key's text, as the parser tree it reads as prints.
  const auto key_of = [this](const char* q) {
    for (const LogicalOperator& op : planned(q)) {
      if (const auto* o = op.as<LogicalOrderBy>()) return o->sort_keys[0].first->debug_string();
      if (const auto* t = op.as<LogicalTopK>()) return t->sort_keys[0].first->debug_string();
    }
    return std::string{};
  };
  const auto column = [](const char* name) { return Expression(Expression::Variable{name}).debug_string(); };
  // The key n.age is computed by the projection under the name a.
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n.age AS a ORDER BY n.age"), column("a"));
  // Still present under its own name: unchanged.
  const Expression n_age = Expression::PropertyAccess{ast::Box<Expression>(Expression::Variable{"n"}), "age"};
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n.age AS a, n.age ORDER BY n.age"), n_age.debug_string());
  // RETURN n AS x ORDER BY x.age reads n's own column.
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n AS x ORDER BY x.age"), n_age.debug_string());
  // A computed item is read under its text as written, however the key is
  // spaced; a text that would read as a column position by the item's
  // position.
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n.age+1 ORDER BY n.age + 1"), column("n.age+1"));
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n.name, 7 ORDER BY 7"), column("1"));
  // A variable the projection renames is read under its new name, alone,
  // beside an aggregate and under DISTINCT; a node keeps its own columns.
  EXPECT_EQ(key_of("MATCH (n:Person) WITH n.age AS v RETURN v AS w ORDER BY v"), column("w"));
  EXPECT_EQ(key_of("MATCH (n:Person) WITH n.age AS v RETURN v AS w, count(*) ORDER BY v"), column("w"));
  EXPECT_EQ(key_of("MATCH (n:Person) WITH n.age AS v RETURN DISTINCT v AS w ORDER BY v"), column("w"));
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n AS x ORDER BY n"), column("n"));
  // Sorted before the projection (n.age is not returned), an alias reads
  // the expression it names; a volatile item stays a name. After an
  // aggregation no key reads n, which no item returns: refused when bound.
  const Expression n_name = Expression::PropertyAccess{ast::Box<Expression>(Expression::Variable{"n"}), "name"};
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN n.name AS x ORDER BY x, n.age"), n_name.debug_string());
  EXPECT_FALSE(bind("MATCH (n:Person) RETURN count(*) AS c ORDER BY c, n.age").has_value());
  EXPECT_EQ(key_of("MATCH (n:Person) RETURN rand() AS r ORDER BY r, n.age"), column("r"));
}

}  // namespace projection_planner_test
}  // namespace tolv::planner::testing
