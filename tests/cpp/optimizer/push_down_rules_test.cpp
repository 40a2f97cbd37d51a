// remove_unnecessary, filter/predicate/projection/limit push-down.
#include "core/optimizer/push_down_rules.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace push_down_rules_test {

// Four operators go from the second plan: a Filter on true, a Filter on an equality of equal
// integers, a scan left at its defaults and an empty Projection.
TEST(PushDownTest, RemoveUnnecessary) {
  LogicalScanNode unnamed;
  // These stay. 1 = 2 rejects every row, so dropping it would change the result; equal floats and
  // equal strings do hold, yet the rule leaves them, unlike the integers 2 = 2 below.
  const Expression kept[] = {eq(lit(1), lit(2)), eq(flt(1.0), flt(1.0)), eq(str("a"), str("a"))};
  for (const Expression& e : kept) {
    EXPECT_EQ(names(remove_unnecessary(plan_of({filter(e), scan("p")}))), "Filter ScanNode") << e.debug_string();
  }
  EXPECT_EQ(names(remove_unnecessary(plan_of({filter(boolean(true)), filter(eq(lit(2), lit(2))), scan("p"),
                                              LogicalOperator(unnamed), projection({})}))),
            "ScanNode");
}

TEST(PushDownTest, FiltersMergeIntoTheScanBeforeThem) {
  // Both Filters end in the scan's predicate, joined by And in plan order: the age test of the
  // first Filter is the left operand, the name test of the second the right one.
  LogicalPlan p = filter_push_down(plan_of({scan("p"), filter(bin(BinaryOperator::GreaterThan, prop("p", "age"), lit(30))),
                                            filter(eq(prop("p", "name"), str("x"))), projection({item(var("p"))})}));
  ASSERT_EQ(names(p), "ScanNode Projection");
  EXPECT_EQ(p[0].as<LogicalScanNode>()->predicate->debug_string(),
            bin(BinaryOperator::And, bin(BinaryOperator::GreaterThan, prop("p", "age"), lit(30)),
                eq(prop("p", "name"), str("x")))
                .debug_string());
  // Two variables, or only constants: the Filter stays right after the scan.
  for (const Expression& e : {eq(prop("p", "k"), prop("q", "k")), eq(lit(1), lit(2))}) {
    LogicalPlan q = filter_push_down(plan_of({scan("p"), filter(e), projection({})}));
    EXPECT_EQ(names(q), "ScanNode Filter Projection");
    EXPECT_FALSE(q[0].as<LogicalScanNode>()->predicate);
  }
}

// Only a Filter over the scan's own variable becomes its predicate.
TEST(PushDownTest, PredicatePushDownNeedsTheScanVariable) {
  // Here the Filter stands before the scan in the plan, the reverse of the order filter_push_down
  // is tested with.
  LogicalPlan p = predicate_push_down(plan_of({filter(eq(prop("p", "k"), lit(1))), scan("p")}));
  ASSERT_EQ(names(p), "ScanNode");
  EXPECT_EQ(p[0].as<LogicalScanNode>()->predicate->debug_string(), eq(prop("p", "k"), lit(1)).debug_string());
  for (const Expression& e : {eq(prop("q", "k"), lit(1)), eq(prop("p", "k"), prop("q", "k")), eq(lit(1), lit(1))}) {
    EXPECT_EQ(names(predicate_push_down(plan_of({filter(e), scan("p")}))), "Filter ScanNode") << e.debug_string();
  }
  LogicalOperator with_predicate = scan("p");
  // A scan that already has a predicate is left alone: the Filter is neither merged into it nor
  // put in its place, so both conditions still apply.
  with_predicate.as<LogicalScanNode>()->predicate = bound(boolean(true));
  EXPECT_EQ(names(predicate_push_down(plan_of({filter(eq(prop("p", "k"), lit(1))), with_predicate}))),
            "Filter ScanNode");
}

TEST(PushDownTest, ProjectionPushDownNarrowsColumns) {
  LogicalOperator s = scan("p");
  s.as<LogicalScanNode>()->columns = {"name", "p"};
  EXPECT_EQ(projection_push_down(plan_of({s}))[0].as<LogicalScanNode>()->columns,
            (std::vector<std::string>{"name", "p"}));
  // The Filter uses variable p, so the list shrinks to "p": "name" goes because no later operator
  // refers to it, and "age" is not added. With no later operator, as above, the list stays whole.
  LogicalPlan p = projection_push_down(plan_of({s, filter(eq(prop("p", "age"), lit(1)))}));
  EXPECT_EQ(p[0].as<LogicalScanNode>()->columns, std::vector<std::string>{"p"});
}

// A Limit never moves past a Filter: that would limit before filtering.
TEST(PushDownTest, LimitMovesOnlyPastAProjection) {
  const LogicalOperator limit = LogicalLimit{1, 0, {}, 0};
  EXPECT_EQ(names(limit_push_down(plan_of({scan("n"), limit, filter(boolean(false))}))), "ScanNode Limit Filter");
  // The Limit trades places with the Projection, which keeps the number of rows, and then stops at
  // the Filter.
  EXPECT_EQ(names(limit_push_down(plan_of({limit, projection({}), filter(boolean(false))}))),
            "Projection Limit Filter");
  EXPECT_EQ(names(limit_push_down(plan_of({LogicalOperator(LogicalOrderBy{}), limit, filter(boolean(false))}))),
            "OrderBy Limit Filter");
}

}  // namespace push_down_rules_test
}  // namespace tolv::optimizer::testing
