// A count grouped by what a step starts from reads per-node match counts:
// the step gives counts, the Aggregate sums them, the Projection reads the
// sum; other counts keep their plans.
#include "core/optimizer/aggregate_rules.h"
#include "core/optimizer/destination_filter.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace out_degree_test {

class OutDegreeTest : public PlannerTest {
 protected:
  LogicalPlan before(std::string_view q) {
    return optimizer::aggregate_detection(optimizer::destination_filter(planned(q)));
  }
  LogicalPlan rewritten(std::string_view q) { return optimizer::out_degree(before(q)); }
  // The last step of the top-level list.
  static const LogicalExtend* step_of(const LogicalPlan& p) {
    const LogicalExtend* last = nullptr;
    for (const LogicalOperator& op : p) {
      if (const auto* e = op.as<LogicalExtend>()) last = e;
    }
    return last;
  }
};

TEST_F(OutDegreeTest, CountGroupedBySourceSumsPerNodeCounts) {
  for (const char* q : {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(*) AS d ORDER BY d DESC LIMIT 10",
                        "MATCH (a:Person)<-[r:KNOWS]-(b:Person) WHERE b.age > 3 RETURN a.name, a.age, count(*)",
                        "MATCH (c:City)<-[:LIVES_IN]-(a:Person)-[:KNOWS]-(b:Person) RETURN c.id, a, count(*)"}) {
    LogicalPlan p = rewritten(q);
    const LogicalExtend* step = step_of(p);
    ASSERT_NE(step, nullptr) << q;
    EXPECT_EQ(step->degree_column, std::optional<std::string>("_degree#a")) << q;
    const LogicalAggregate* agg = nullptr;
    size_t at = 0;
    for (; at < p.size() && agg == nullptr; ++at) agg = p[at].as<LogicalAggregate>();
    ASSERT_NE(agg, nullptr) << q;
    ASSERT_EQ(agg->aggregates.size(), 1u);
    EXPECT_EQ(agg->aggregates[0].name, "SUM") << q;
    EXPECT_EQ(agg->aggregates[0].args().at(0).debug_string(), "Variable(\"_degree#a\")") << q;
    EXPECT_NE(agg->aggregates[0].call->as<binder::BoundExpr::FunctionCall>()->aggregate(), nullptr) << q;
    const auto& reader = *p.at(at).as<LogicalProjection>();
    EXPECT_EQ(reader.expressions.back().bound->debug_string(), "Variable(\"SUM(_degree#a)\")") << q;
  }
}

TEST_F(OutDegreeTest, SumsOverTheSourceScanMayBeRowsOfTheirOwn) {
  // The step reads the scan of its source: each row is another node, so a
  // key that is the node or its primary key makes every row a group (the
  // keys are listed; the run checks the primary key). After another step,
  // rows repeat nodes and nothing is listed.
  struct Case {
    const char* query;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(*) AS d ORDER BY d DESC LIMIT 10", {"id"}},
      {"MATCH (a:Person)<-[r:KNOWS]-(b:Person) WHERE b.age > 3 RETURN a.name, a.age, count(*)", {"name", "age"}},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a, count(*)", {"_id"}},
      {"MATCH (c:City)<-[:LIVES_IN]-(a:Person)-[:KNOWS]-(b:Person) RETURN c.id, a, count(*)", {}},
  };
  for (const Case& c : cases) {
    LogicalPlan p = rewritten(c.query);
    const LogicalAggregate* agg = nullptr;
    for (size_t at = 0; at < p.size() && agg == nullptr; ++at) agg = p[at].as<LogicalAggregate>();
    ASSERT_NE(agg, nullptr) << c.query;
    if (c.keys.empty()) {
      EXPECT_FALSE(agg->unique_rows.has_value()) << c.query;
      continue;
    }
    ASSERT_TRUE(agg->unique_rows.has_value()) << c.query;
    EXPECT_EQ(agg->unique_rows->table_id, p.front().as<LogicalScanNode>()->table_id) << c.query;
    EXPECT_EQ(agg->unique_rows->keys, c.keys) << c.query;
  }
}

TEST_F(OutDegreeTest, OtherCountsStay) {
  for (const char* q : {// the destination is a group key
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, b.id, count(*)",
                        // the relationship is a group key
                        "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.id, r, count(*)",
                        // no group key: the whole count (zero without rows)
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)",
                        // a count of values, another call, a computed key
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(b)",
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(*), min(b.age)",
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.age % 2, count(*)",
                        // the count read inside an expression
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, count(*) + 1"}) {
    LogicalPlan p = rewritten(q);
    LogicalPlan kept = before(q);
    ASSERT_EQ(p.size(), kept.size()) << q;
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].debug_string(), kept[i].debug_string()) << q;
  }
}

}  // namespace out_degree_test
}  // namespace tolv::planner::testing
