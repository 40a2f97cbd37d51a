// A variable-length expansion joined with its labelled destination's scan
// reads the destination rows itself; the scan's predicate follows as a
// Filter and an equality on a property pins the destination.
#include "core/optimizer/reached_rows.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace reached_rows_test {

class ReachedRowsTest : public PlannerTest {
 protected:
  LogicalPlan rewritten(std::string_view q) { return optimizer::read_reached_rows(planned(q)); }
};

// Replaces the constant of `{var}.k = constant` in the predicate of the
// scan of `var` (at any depth of joins and Projections) by Parameter "t".
bool with_parameter(LogicalPlan& plan, const std::string& var) {
  for (LogicalOperator& op : plan) {
    if (auto* scan = op.as<LogicalScanNode>(); scan != nullptr && scan->alias == var && scan->predicate) {
      using B = binder::BoundExpr;
      if (!scan->predicate->is<B::BinaryOp>() || !scan->predicate->children[1].is<B::Constant>()) return false;
      B replaced = *scan->predicate;
      replaced.children[1] = B(B::Parameter{"t"});
      scan->predicate = std::make_shared<const B>(std::move(replaced));
      return true;
    }
    if (auto* p = op.as<LogicalProjection>(); p != nullptr && with_parameter(p->children, var)) return true;
    if (auto* j = op.as<LogicalHashJoin>()) {
      for (OperatorBox* side : {&j->build_side, &j->probe_side}) {
        LogicalPlan one;
        one.push_back(std::move(**side));
        const bool done = with_parameter(one, var);
        **side = std::move(one.front());
        if (done) return true;
      }
    }
  }
  return false;
}

const LogicalRecursiveExtend& expansion(const LogicalPlan& p) {
  const auto& children = p.at(0).as<LogicalProjection>()->children;
  return *children.back().as<LogicalRecursiveExtend>();
}

TEST_F(ReachedRowsTest, JoinWithDestinationScanBecomesReachedRows) {
  // Walked from the bound end: the expansion goes backwards and reads a's rows.
  LogicalPlan back = rewritten("MATCH (b:Person {id: 2}) MATCH (a:Person)-[:KNOWS*1..3]->(b) RETURN a.id");
  EXPECT_EQ(expansion(back).reached_rows->node_var, "a");

  LogicalPlan p = rewritten("MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id = 5 RETURN DISTINCT b.id");
  ASSERT_TRUE(p.at(0).is<LogicalProjection>());
  const auto& rec = expansion(p);
  ASSERT_TRUE(rec.reached_rows);
  EXPECT_EQ(rec.reached_rows->node_var, "b");
  EXPECT_EQ(rec.reached_rows->table_name, "Person");
  EXPECT_FALSE(rec.reached_rows->key_property);
  // No Filter: the destination scan had no predicate.
  EXPECT_FALSE(p.at(1).is<LogicalFilter>());
  for (const LogicalOperator& op : p) EXPECT_FALSE(op.is<LogicalHashJoin>());
}

TEST_F(ReachedRowsTest, DestinationPredicateFollowsAndPinsTheKey) {
  for (const char* q : {"MATCH (a:Person)-[r:KNOWS*1..6]->(b:Person) WHERE a.id = 1 AND b.id = 7 RETURN r",
                        "MATCH (a:Person {id: 1})-[r:KNOWS*1..6]->(b:Person {id: 7}) RETURN r"}) {
    LogicalPlan p = rewritten(q);
    const auto& rec = expansion(p);
    ASSERT_TRUE(rec.reached_rows) << q;
    EXPECT_EQ(rec.reached_rows->key_property, std::optional<std::string>("id")) << q;
    EXPECT_EQ(expr(*rec.reached_rows->key_literal), "Constant(Integer(7))") << q;
    EXPECT_EQ(expr(p.at(1).as<LogicalFilter>()->expression),
              "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"id\"), Constant(Integer(7)))")
        << q;
  }
  // A parameter is a key too: the run reads its value.
  LogicalPlan param = planned("MATCH (a:Person)-[r:KNOWS*1..6]->(b:Person) WHERE a.id = 1 AND b.id = 7 RETURN r");
  ASSERT_TRUE(with_parameter(param, "b"));
  param = optimizer::read_reached_rows(std::move(param));
  ASSERT_TRUE(expansion(param).reached_rows);
  EXPECT_EQ(expansion(param).reached_rows->key_property, std::optional<std::string>("id"));
  EXPECT_EQ(expr(*expansion(param).reached_rows->key_literal), "Parameter(\"t\")");
  // The Filter of the key's equality alone is named as the key's Filter
  // (the same expression), with a literal or a parameter.
  EXPECT_EQ(expansion(param).reached_rows->key_filter.get(), param.at(1).as<LogicalFilter>()->expression.get());
  LogicalPlan literal = rewritten("MATCH (a:Person {id: 1})-[r:KNOWS*1..6]->(b:Person {id: 7}) RETURN r");
  EXPECT_EQ(expansion(literal).reached_rows->key_filter.get(), literal.at(1).as<LogicalFilter>()->expression.get());
  // Of a conjunction the equality with a literal is the key; the Filter
  // keeps every conjunct and is not the key's Filter.
  LogicalPlan p = rewritten("MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WHERE b.age > 3 AND b.name = 'x' RETURN b.id");
  const auto& rec = expansion(p);
  EXPECT_EQ(rec.reached_rows->key_property, std::optional<std::string>("name"));
  EXPECT_NE(expr(p.at(1).as<LogicalFilter>()->expression).find("GreaterThan"), std::string::npos);
  EXPECT_EQ(rec.reached_rows->key_filter, nullptr);
  // An equality with no literal side pins nothing.
  LogicalPlan other = rewritten("MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WHERE b.age = b.id RETURN b.id");
  EXPECT_FALSE(expansion(other).reached_rows->key_literal);
  EXPECT_EQ(expansion(other).reached_rows->key_filter, nullptr);
}

TEST_F(ReachedRowsTest, OtherPlansStay) {
  for (const char* q : {// both ends bound by an earlier clause: a Filter ties the target
                        "MATCH (a:Person {id: 1}), (b:Person {id: 2}) MATCH (a)-[:KNOWS*1..3]->(b) RETURN a.id",
                        // a join on properties, no expansion
                        "MATCH (a:Person), (b:Person) WHERE a.age = b.age RETURN a.id",
                        // single hop
                        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id"}) {
    LogicalPlan before = planned(q);
    LogicalPlan after = optimizer::read_reached_rows(planned(q));
    ASSERT_EQ(before.size(), after.size()) << q;
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].debug_string(), after[i].debug_string()) << q;
  }
}

}  // namespace reached_rows_test
}  // namespace tolv::planner::testing

namespace tolv::planner::testing {
namespace reached_rows_test {

// Every operator's debug text, one after another.
std::string plan_text(const LogicalPlan& p) {
  std::string out;
  for (const LogicalOperator& op : p) out += op.debug_string();
  return out;
}

TEST_F(ReachedRowsTest, DestinationBoundEarlierEndsEachSearch) {
  LogicalPlan p = planned("MATCH (a:Person {id: 1}), (b:Person {id: 2}) MATCH (a)-[:KNOWS*1..3]->(b) RETURN a.id");
  const std::string text = plan_text(p);
  EXPECT_NE(text.find("bound_target_var: \"b\", bound_target_table: 0"), std::string::npos) << text;
  // The Filter tying target and destination stays.
  EXPECT_NE(text.find("LogicalFilter"), std::string::npos) << text;
  // A destination first met in this pattern is searched for as before.
  EXPECT_EQ(plan_text(planned("MATCH (a:Person {id: 1})-[:KNOWS*1..3]->(b:Person) RETURN b.id")).find("bound_target"),
            std::string::npos);
}

}  // namespace reached_rows_test
}  // namespace tolv::planner::testing
