// join_optimization: the dynamic-programming search and the soundness of
// the rebuilt runs.
#include <fmt/format.h>

#include "core/optimizer/join_order.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace join_order_test {

using B = BinaryOperator;

// The debug texts of a join's keys (a bound tree prints as its parser tree).
std::vector<std::string> texts(const std::vector<binder::BoundExprHandle>& keys) {
  std::vector<std::string> out;
  for (const binder::BoundExprHandle& k : keys) out.push_back(k->debug_string());
  return out;
}
std::vector<std::string> texts(const Expression& key) { return {key.debug_string()}; }

TEST(JoinOrderTest, ThreeScansJoinOnTheirEqualities) {
  LogicalPlan p = join_optimization(plan_of({scan("a", 1000), scan("b", 10), scan("c", 100),
                                             filter(eq(prop("a", "x"), prop("b", "y"))),
                                             filter(eq(prop("b", "z"), prop("c", "w")))}));
  ASSERT_EQ(names(p), "HashJoin");
  const auto& outer = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(outer.probe_side->as<LogicalScanNode>()->alias, "a");
  EXPECT_EQ(texts(outer.join_keys), texts(eq(prop("a", "x"), prop("b", "y"))));
  EXPECT_EQ(outer.cardinality, 10000u);
  const auto& inner = *outer.build_side->as<LogicalHashJoin>();
  EXPECT_EQ(inner.build_side->as<LogicalScanNode>()->alias, "b");
  EXPECT_EQ(inner.probe_side->as<LogicalScanNode>()->alias, "c");
  EXPECT_EQ(texts(inner.join_keys), texts(eq(prop("b", "z"), prop("c", "w"))));
  EXPECT_EQ(inner.cardinality, 100u);
}

// Computed operands key the join that brings their relations together:
// one relation per operand connects two scans; an operand over two
// relations connects the split that puts them on one side.
TEST(JoinOrderTest, ComputedOperandsKeyJoins) {
  const Expression plus_one = eq(bin(B::Add, prop("a", "x"), lit(1)), prop("b", "y"));
  LogicalPlan two = join_optimization(plan_of({scan("a", 100), scan("b", 100), filter(plus_one)}));
  ASSERT_EQ(names(two), "HashJoin");
  EXPECT_EQ(texts(two[0].as<LogicalHashJoin>()->join_keys), texts(plus_one));

  const Expression sum = eq(prop("c", "z"), bin(B::Add, prop("a", "x"), prop("b", "y")));
  LogicalPlan three = join_optimization(plan_of({scan("a", 10), scan("c", 1000), scan("b", 10), filter(sum)}));
  ASSERT_EQ(names(three), "HashJoin");
  const auto& outer = *three[0].as<LogicalHashJoin>();
  EXPECT_EQ(texts(outer.join_keys), texts(sum));
  const LogicalOperator& ab = outer.build_side->is<LogicalCrossProduct>() ? *outer.build_side : *outer.probe_side;
  ASSERT_TRUE(ab.is<LogicalCrossProduct>());
}

// Conjuncts that no join key enforces keep filtering after the new tree.
TEST(JoinOrderTest, KeepsEveryConjunctNoKeyEnforces) {
  const Expression other = bin(B::GreaterThan, prop("a", "k"), lit(1));
  LogicalPlan p = join_optimization(plan_of({scan("a", 10), scan("b", 10),
                                             filter(bin(B::And, eq(prop("a", "x"), prop("b", "y")), other)),
                                             filter(eq(prop("a", "u"), prop("zz", "v")))}));
  ASSERT_EQ(names(p), "HashJoin Filter");
  EXPECT_EQ(p[1].as<LogicalFilter>()->expression->debug_string(),
            bin(B::And, other, eq(prop("a", "u"), prop("zz", "v"))).debug_string());
}

// A join key that no join of the rebuilt tree takes filters after it, as
// written: here the search joins a with c first, and the key's operand over
// a and b meets no split.
TEST(JoinOrderTest, KeysTheNewTreeDoesNotTakeFilterAfterIt) {
  const Expression sum = eq(prop("c", "z"), bin(B::Add, prop("a", "x"), prop("b", "y")));
  LogicalOperator ab = LogicalCrossProduct{OperatorBox(scan("a", 10)), OperatorBox(scan("b", 1000)), 0};
  LogicalOperator join = LogicalHashJoin{{tolv::testing::bound_tree(sum)}, OperatorBox(wrap_plan({ab})),
                                         OperatorBox(wrap_plan({scan("c", 10)})), 0, false};
  LogicalPlan p = join_optimization(plan_of({join}));
  ASSERT_EQ(names(p), "CrossProduct Filter");
  EXPECT_EQ(p[1].as<LogicalFilter>()->expression->debug_string(), sum.debug_string());
}

TEST(JoinOrderTest, UnconnectedScansCross) {
  LogicalPlan p = join_optimization(plan_of({scan("a", 7), scan("b", 6)}));
  ASSERT_EQ(names(p), "CrossProduct");
  EXPECT_EQ(p[0].cardinality(), 42u);
  EXPECT_EQ(names(join_optimization(plan_of({scan("a", 7), filter(eq(prop("a", "x"), prop("b", "y")))}))),
            "ScanNode Filter");
}

// A join side the search cannot rebuild (an expansion) leaves the run as it
// is, filters included.
TEST(JoinOrderTest, RunsWithUnrebuildableOperatorsStayUnchanged) {
  LogicalOperator ext = LogicalExtend{.rel_table_name = "K", .rel_table_id = 1, .rel_var = "r", .bound_node_var = "b",
                                             .direction = Direction::LeftToRight, .dst_node_var = "c", .dst_table_name = "T"};
  LogicalOperator join = LogicalHashJoin{{tolv::testing::bound_tree(eq(prop("a", "x"), prop("b", "x")))}, OperatorBox(wrap_plan({scan("a")})),
                                         OperatorBox(wrap_plan({scan("b"), ext})), 0, false};
  LogicalPlan p = join_optimization(plan_of({join, filter(eq(prop("a", "x"), prop("b", "x"))),
                                             filter(bin(B::GreaterThan, prop("a", "k"), lit(1))), projection({})}));
  EXPECT_EQ(names(p), "HashJoin Filter Filter Projection");
  EXPECT_EQ(outline(p), outline(plan_of({join, filter(eq(prop("a", "x"), prop("b", "x"))),
                                         filter(bin(B::GreaterThan, prop("a", "k"), lit(1))), projection({})})));

  LogicalOperator rec = LogicalRecursiveExtend{};
  LogicalOperator cross = LogicalCrossProduct{OperatorBox(wrap_plan({scan("a")})), OperatorBox(wrap_plan({rec})), 0};
  EXPECT_EQ(outline(join_optimization(plan_of({cross}))), outline(plan_of({cross})));
}

// The planner's wrapped join sides are rebuilt; its keys survive as keys.
TEST(JoinOrderTest, RebuildsPlannedJoins) {
  const Expression key = eq(prop("a", "k"), prop("b", "k"));
  LogicalOperator join = LogicalHashJoin{{tolv::testing::bound_tree(key)}, OperatorBox(wrap_plan({scan("a", 5)})), OperatorBox(wrap_plan({scan("b", 50)})),
                                         0, false};
  LogicalPlan p = join_optimization(plan_of({join, filter(key), projection({item(var("a"))})}));
  ASSERT_EQ(names(p), "HashJoin Projection");
  const auto& j = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(texts(j.join_keys), texts(key));
  EXPECT_EQ(j.build_side->as<LogicalScanNode>()->alias, "a");
}

TEST(JoinOrderTest, SixteenRelationsAreNotSearched) {
  LogicalPlan run;
  for (int i = 0; i < 16; ++i) run.push_back(scan(fmt::format("s{}", i), 10));
  EXPECT_FALSE(optimize_join_order(run));
  run.pop_back();
  EXPECT_TRUE(optimize_join_order(run));
}

}  // namespace join_order_test
}  // namespace tolv::optimizer::testing
