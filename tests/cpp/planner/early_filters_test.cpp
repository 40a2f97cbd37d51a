// WHERE conjuncts over what is bound before an expansion move before it:
// into the source's (or the joined destination's) scan, or into a Filter on
// the rows of an earlier clause. The closing Filter keeps the rest.
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace early_filters_test {

class EarlyFiltersTest : public PlannerTest {};

const LogicalPlan& children_of(const LogicalOperator& wrapper) { return wrapper.as<LogicalProjection>()->children; }

const LogicalScanNode& scan_at(const LogicalOperator& wrapper, std::size_t i) {
  return *children_of(wrapper)[i].as<LogicalScanNode>();
}

std::string predicate_of(const LogicalScanNode& scan) { return scan.predicate ? expr(*scan.predicate) : "none"; }

const std::string kSourceId = "BinaryOp(Equal, PropertyAccess(Variable(\"a\"), \"id\"), Constant(Integer(5)))";
const std::string kDestinationName =
    "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"name\"), Constant(String(\"x\")))";

TEST_F(EarlyFiltersTest, VariableLengthSourceAndDestinationScansTakeTheirConjuncts) {
  for (const char* q : {"MATCH (a:Person {id: 5})-[:KNOWS*1..3]->(b:Person {name: 'x'}) RETURN DISTINCT b.id",
                        "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id = 5 AND b.name = 'x' RETURN b.id",
                        // Two WHERE clauses of one segment are split as one.
                        "MATCH (a:Person) WHERE a.id = 5 MATCH (a)-[:KNOWS*1..3]->(b:Person) WHERE b.name = 'x' "
                        "RETURN b.id"}) {
    LogicalPlan p = planned(q);
    ASSERT_GE(p.size(), 2u) << q;
    const auto& join = *p[0].as<LogicalHashJoin>();
    // Probe side: the source scan, then the expansion over its kept rows.
    EXPECT_EQ(predicate_of(scan_at(*join.probe_side, 0)), kSourceId) << q;
    EXPECT_TRUE(children_of(*join.probe_side)[1].is<LogicalRecursiveExtend>()) << q;
    EXPECT_EQ(predicate_of(scan_at(*join.build_side, 0)), kDestinationName) << q;
    EXPECT_TRUE(p[1].is<LogicalProjection>()) << q;  // no conjunct is left for a Filter
  }
  LogicalPlan hop = planned("MATCH (a:Person {id: 5})-[:KNOWS]->(b:Person) WHERE b.age > a.age RETURN count(*)");
  ASSERT_EQ(hop.size(), 4u);
  EXPECT_EQ(predicate_of(*hop[0].as<LogicalScanNode>()), kSourceId);
  EXPECT_TRUE(hop[1].is<LogicalExtend>());
  EXPECT_EQ(expr(hop[2].as<LogicalFilter>()->expression),
            "BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"age\"), PropertyAccess(Variable(\"a\"), "
            "\"age\"))");
}

// Conjuncts that a scan cannot evaluate, that name two variables or none,
// or whose result may differ from one evaluation to the next stay in the
// closing Filter.
TEST_F(EarlyFiltersTest, ConjunctsThatMustNotMoveStayInTheFilter) {
  for (const char* where : {"a.age > 1 OR b.age > 1", "rand() < a.age", "CASE WHEN a.age > 1 THEN true ELSE false END",
                            "a.age > 1 OR EXISTS { MATCH (a)-[:KNOWS]->(:Person) }", "1 = 1", "a.age = b.age"}) {
    const std::string q = std::string("MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WHERE ") + where + " RETURN b";
    LogicalPlan p = planned(q);
    ASSERT_EQ(p.size(), 3u) << q;
    const auto& join = *p[0].as<LogicalHashJoin>();
    EXPECT_EQ(predicate_of(scan_at(*join.probe_side, 0)), "none") << q;
    EXPECT_EQ(predicate_of(scan_at(*join.build_side, 0)), "none") << q;
    EXPECT_TRUE(p[1].is<LogicalFilter>()) << q;
  }
  // Of several conjuncts only the movable ones move.
  LogicalPlan p = planned("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 1 AND (rand() < 0.5) = a.flag RETURN b");
  EXPECT_EQ(predicate_of(*p[0].as<LogicalScanNode>()),
            "BinaryOp(GreaterThan, PropertyAccess(Variable(\"a\"), \"age\"), Constant(Integer(1)))");
  EXPECT_EQ(expr(p[2].as<LogicalFilter>()->expression).rfind("BinaryOp(Equal, BinaryOp(LessThan, FunctionCall", 0),
            0u);
  // Joined parts obey the same limits: a CASE conjunct is not a scan's.
  LogicalPlan parts = planned("MATCH (a:Person), (c:City) WHERE CASE WHEN a.age > 1 THEN true END RETURN a, c");
  EXPECT_EQ(predicate_of(scan_at(*parts[0].as<LogicalCrossProduct>()->left, 0)), "none");
}

// A source bound by an earlier clause is filtered on the rows before the
// expansion; a conjunct that also names the new node waits for it.
TEST_F(EarlyFiltersTest, EarlierRowsAreFilteredBeforeTheExpansion) {
  LogicalPlan p = planned(
      "MATCH (a:Person) WITH a MATCH (a)-[:KNOWS*1..2]->(b:Person) WHERE CASE WHEN a.age > 1 THEN true END "
      "AND a.age < b.age AND rand() < a.age RETURN b");
  ASSERT_EQ(p.size(), 3u);
  const auto& probe = children_of(*p[0].as<LogicalHashJoin>()->probe_side);
  EXPECT_EQ(outline_of(probe),
            "ScanNode(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\nFilter [cardinality=0]\n"
            "RecursiveExtend(1..2) [cardinality=0]\n");
  EXPECT_EQ(expr(probe[2].as<LogicalFilter>()->expression).rfind("Case(", 0), 0u);
  const std::string rest = expr(p[1].as<LogicalFilter>()->expression);
  EXPECT_EQ(rest.rfind("BinaryOp(And, BinaryOp(LessThan, PropertyAccess(Variable(\"a\"), \"age\"), ", 0), 0u);
  EXPECT_EQ(rest.find("Case("), std::string::npos);
}

// The conditions of an OPTIONAL MATCH never reach its left side.
TEST_F(EarlyFiltersTest, OptionalMatchConditionsStayOnTheOptionalSide) {
  LogicalPlan p = planned(
      "MATCH (a:Person)-[:KNOWS]->(c:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person) WHERE a.id = 5 "
      "AND b.name = 'x' RETURN a, b");
  const auto& m = *p[0].as<LogicalOptionalMatch>();
  EXPECT_EQ(render_explain(*m.left, 0),
            "Projection(0 cols) [cardinality=0]\n  ├─ ScanNode(Person) [cardinality=0]\n"
            "  └─ Extend(a->c via KNOWS) [cardinality=0]\n");
  EXPECT_EQ(predicate_of(scan_at(*m.left, 0)), "none");
  EXPECT_FALSE(m.condition);
  // On the optional side the key's conjunct filters the key scan's rows
  // before the expansion, the destination's goes into its scan.
  const auto& join = *m.right->as<LogicalHashJoin>();
  const auto& probe = children_of(*join.probe_side);
  ASSERT_EQ(probe.size(), 3u);
  EXPECT_EQ(expr(probe[1].as<LogicalFilter>()->expression), kSourceId);
  EXPECT_EQ(predicate_of(scan_at(*join.build_side, 0)), kDestinationName);
}

}  // namespace early_filters_test
}  // namespace tolv::planner::testing
