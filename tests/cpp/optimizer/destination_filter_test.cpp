// Conditions on a single step's destination alone move into the Extend.
#include "core/optimizer/destination_filter.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace destination_filter_test {

class DestinationFilterTest : public PlannerTest {
 protected:
  LogicalPlan rewritten(std::string_view q) { return optimizer::destination_filter(planned(q)); }
  static const LogicalExtend* extend_of(const LogicalPlan& p) {
    for (const LogicalOperator& op : p) {
      if (const auto* e = op.as<LogicalExtend>()) return e;
    }
    return nullptr;
  }
  static const LogicalFilter* filter_of(const LogicalPlan& p) {
    for (const LogicalOperator& op : p) {
      if (const auto* f = op.as<LogicalFilter>()) return f;
    }
    return nullptr;
  }
};

const std::string kOld = "BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"age\"), Constant(Integer(50)))";

TEST_F(DestinationFilterTest, DestinationConjunctsMoveTheRestStays) {
  LogicalPlan p = rewritten("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age > 50 RETURN count(*)");
  ASSERT_NE(extend_of(p), nullptr);
  ASSERT_TRUE(extend_of(p)->dst_predicate);
  EXPECT_EQ(expr(*extend_of(p)->dst_predicate), kOld);
  EXPECT_EQ(filter_of(p), nullptr);

  p = rewritten("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age > 50 AND b.age > a.age RETURN count(*)");
  EXPECT_EQ(expr(*extend_of(p)->dst_predicate), kOld);
  ASSERT_NE(filter_of(p), nullptr);
  EXPECT_EQ(expr(filter_of(p)->expression),
            "BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"age\"), PropertyAccess(Variable(\"a\"), \"age\"))");
}

TEST_F(DestinationFilterTest, ConditionsThatMustStay) {
  for (const char* where : {"b.age > 50 OR a.age > 1", "rand() < b.age", "id(b) = 3", "b IS NULL",
                            "r.since > 3", "EXISTS { MATCH (b)-[:KNOWS]->(:Person) }"}) {
    const std::string q = std::string("MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE ") + where + " RETURN count(*)";
    LogicalPlan p = rewritten(q);
    ASSERT_NE(extend_of(p), nullptr) << q;
    EXPECT_FALSE(extend_of(p)->dst_predicate) << q;
    EXPECT_NE(filter_of(p), nullptr) << q;
  }
}

}  // namespace destination_filter_test
}  // namespace tolv::planner::testing
