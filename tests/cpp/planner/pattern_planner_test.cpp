// Plans of MATCH and OPTIONAL MATCH patterns.
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace pattern_planner_test {

class PatternPlannerTest : public PlannerTest {};

TEST_F(PatternPlannerTest, ChainsExpandFromOneScan) {
  EXPECT_EQ(outline("MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) RETURN c"),
            "ScanNode(Person) [cardinality=0]\nExtend(a->b via KNOWS) [cardinality=0]\n"
            "Extend(b->c via LIVES_IN) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
  // A second MATCH from a bound variable adds no scan.
  EXPECT_EQ(outline("MATCH (a:Person) MATCH (a)-[:LIVES_IN]->(c:City) RETURN c"),
            "ScanNode(Person) [cardinality=0]\nExtend(a->c via LIVES_IN) [cardinality=0]\n"
            "Projection(1 cols) [cardinality=0]\n");
}

TEST_F(PatternPlannerTest, VariableLengthBounds) {
  struct Case {
    const char* range;
    std::uint64_t lower;
    std::uint64_t upper;
  };
  for (const Case& c : {Case{"*2..3", 2, 3}, Case{"*", 1, 1}, Case{"*3..1", 3, 1}}) {
    LogicalPlan p = planned(std::string("MATCH (a:Person)-[:KNOWS") + c.range + "]->(b:Person) RETURN b");
    ASSERT_EQ(p.size(), 2u) << c.range;
    const auto& join = *p[0].as<LogicalHashJoin>();
    const auto& rec = *join.probe_side->as<LogicalProjection>()->children[1].as<LogicalRecursiveExtend>();
    EXPECT_EQ(rec.lower_bound, c.lower) << c.range;
    EXPECT_EQ(rec.upper_bound, c.upper) << c.range;
    EXPECT_EQ(rec.rel_labels, std::vector<std::string>{"KNOWS"});
    EXPECT_EQ(rec.direction, ExtendDirection::Fwd);
  }
}

// The expansion runs over its source's rows; its target is then tied to the
// destination node: joined with the destination's scan, or checked against
// a destination bound earlier.
TEST_F(PatternPlannerTest, VariableLengthChainsFromItsSource) {
  LogicalPlan p = planned("MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) RETURN b");
  ASSERT_EQ(p.size(), 2u);
  const auto& join = *p[0].as<LogicalHashJoin>();
  EXPECT_EQ(render_explain(*join.build_side, 0),
            "Projection(0 cols) [cardinality=0]\n  └─ ScanNode(Person) [cardinality=0]\n");
  const auto& probe = join.probe_side->as<LogicalProjection>()->children;
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_EQ(probe[0].as<LogicalScanNode>()->alias, "a");
  const auto& rec = *probe[1].as<LogicalRecursiveExtend>();
  EXPECT_EQ(rec.source_var, "a");
  EXPECT_EQ(rec.target_var, "_reach#1");
  ASSERT_EQ(join.join_keys.size(), 1u);
  EXPECT_EQ(expr(join.join_keys[0]),
            "BinaryOp(Equal, PropertyAccess(Variable(\"_reach#1\"), \"_id\"), PropertyAccess(Variable(\"b\"), "
            "\"_id\"))");

  LogicalPlan bound = planned("MATCH (a:Person), (b:Person) MATCH (a)<-[:KNOWS*1..3]-(b) RETURN a, b");
  ASSERT_EQ(bound.size(), 4u);
  EXPECT_TRUE(bound[0].is<LogicalCrossProduct>());
  EXPECT_EQ(bound[1].as<LogicalRecursiveExtend>()->direction, ExtendDirection::Bwd);
  EXPECT_EQ(expr(bound[2].as<LogicalFilter>()->expression),
            "BinaryOp(Equal, PropertyAccess(Variable(\"_reach#1\"), \"_id\"), PropertyAccess(Variable(\"b\"), "
            "\"_id\"))");
}

// A path that starts at an unbound node and ends at a bound one is walked
// from the bound end; an unlabelled destination takes its table from the
// relationship's end (undirected: only when both ends share one table).
TEST_F(PatternPlannerTest, PathsExpandFromTheirBoundEnd) {
  LogicalPlan p = planned("MATCH (c:City) MATCH (a)-[:LIVES_IN]->(c) RETURN a");
  ASSERT_EQ(p.size(), 3u);
  const auto& e = *p[1].as<LogicalExtend>();
  EXPECT_EQ(e.bound_node_var, "c");
  EXPECT_EQ(e.dst_node_var, "a");
  EXPECT_EQ(e.direction, Direction::RightToLeft);
  EXPECT_EQ(e.dst_table_name, "Person");

  EXPECT_EQ(planned("MATCH (a:Person)-[:LIVES_IN]->(c) RETURN c")[1].as<LogicalExtend>()->dst_table_name, "City");
  EXPECT_EQ(planned("MATCH (a:Person)-[:KNOWS]-(b) RETURN b")[1].as<LogicalExtend>()->dst_table_name, "Person");
  // Undirected between two tables: the end opposite the source's table.
  EXPECT_EQ(planned("MATCH (a:Person)-[:LIVES_IN]-(c) RETURN c")[1].as<LogicalExtend>()->dst_table_name, "City");
  EXPECT_EQ(planned("MATCH (c:City)-[:LIVES_IN]-(a) RETURN a")[1].as<LogicalExtend>()->dst_table_name, "Person");
}

TEST_F(PatternPlannerTest, FullTextQueryGoesToTheFirstScanOnly) {
  binder::BoundPatternElement a;
  a.node_variable = "a";
  a.node_table_name = "Person";
  a.node_table_id = 0;
  binder::BoundPatternElement b = a;
  b.node_variable = "b";
  binder::BoundQuery q;
  q.clauses.push_back(binder::BoundClause{binder::BoundClause::Match{
      binder::BoundMatch{{a, b}, {}, binder::BoundFtsQuery{"idx", "alice", "d", "t", "p", "Person", "name"}, {}}}});
  binder::BoundStatement s{std::move(q)};
  auto p = plan_statement(s);
  ASSERT_TRUE(p);
  const auto& cross = *(*p)[0].as<LogicalCrossProduct>();
  EXPECT_EQ(cross.left->as<LogicalProjection>()->children[0].as<LogicalScanNode>()->fts_query->query_string, "alice");
  EXPECT_FALSE(cross.right->as<LogicalProjection>()->children[0].as<LogicalScanNode>()->fts_query);
}

TEST_F(PatternPlannerTest, TriangleBecomesAnIntersect) {
  LogicalPlan p = planned("MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (a:Person)-[:KNOWS]->(c:Person) "
                          "RETURN a, b, c");
  ASSERT_EQ(p.size(), 4u);
  const auto& in = *p[0].as<LogicalIntersect>();
  EXPECT_EQ(in.num_build_sides, 2u);
  ASSERT_EQ(in.build_key_exprs.size(), 2u);
  for (const binder::BoundExprHandle& key : in.build_key_exprs) EXPECT_EQ(expr(*key), "Variable(\"a\")");
  EXPECT_EQ(render_explain(*in.left, 0),
            "Union(ALL) [cardinality=0]\n  ├─ Projection(0 cols) [cardinality=0]\n"
            "    ├─ ScanNode(Person) [cardinality=0]\n    └─ Extend(a->b via KNOWS) [cardinality=0]\n"
            "  └─ Projection(0 cols) [cardinality=0]\n    ├─ ScanNode(Person) [cardinality=0]\n"
            "    └─ Extend(a->c via KNOWS) [cardinality=0]\n");
  EXPECT_EQ(in.right->as<LogicalScanNode>()->alias, "a");
  EXPECT_EQ(p[1].as<LogicalExtend>()->dst_node_var, "__wcoj_closure_KNOWS_c");
  EXPECT_EQ(p[1].as<LogicalExtend>()->bound_node_var, "b");
  EXPECT_EQ(expr(p[2].as<LogicalFilter>()->expression),
            "BinaryOp(Equal, PropertyAccess(Variable(\"__wcoj_closure_KNOWS_c\"), \"_id\"), "
            "PropertyAccess(Variable(\"c\"), \"_id\"))");
  // One relationship right to left: the ordinary walk.
  EXPECT_FALSE(planned("MATCH (a:Person)-[:KNOWS]->(b:Person)<-[:KNOWS]-(c:Person), (a:Person)-[:KNOWS]->(c:Person) "
                       "RETURN a")[0]
                   .is<LogicalIntersect>());
}

// Closing a pattern on a bound node checks it instead of binding it twice.
TEST_F(PatternPlannerTest, ExpansionIntoABoundVariableFiltersOnIdentity) {
  LogicalPlan p = planned("MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(a) RETURN a, b");
  ASSERT_EQ(outline_of(p),
            "ScanNode(Person) [cardinality=0]\nExtend(a->b via KNOWS) [cardinality=0]\n"
            "Extend(b->_rebound#1 via KNOWS) [cardinality=0]\nFilter [cardinality=0]\n"
            "Projection(2 cols) [cardinality=0]\n");
  EXPECT_EQ(expr(p[3].as<LogicalFilter>()->expression),
            "BinaryOp(Equal, PropertyAccess(Variable(\"_rebound#1\"), \"_id\"), PropertyAccess(Variable(\"a\"), "
            "\"_id\"))");
}

// A walk back to its start is its first step and the rest of the walk; a
// named relationship keeps the first step's edge so that its path is the
// whole walk.
TEST_F(PatternPlannerTest, NamedWalkBackToItsStartCarriesTheWholePath) {
  LogicalPlan p = planned("MATCH (a:Person)-[r:KNOWS*1..3]->(a) RETURN a");
  ASSERT_EQ(outline_of(p),
            "ScanNode(Person) [cardinality=0]\nExtend(a->_step#1 via KNOWS) [cardinality=0]\n"
            "RecursiveExtend(0..2) [cardinality=0]\nFilter [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
  EXPECT_EQ(p[1].as<LogicalExtend>()->rel_var, "_first#2");
  const auto& rest = *p[2].as<LogicalRecursiveExtend>();
  EXPECT_EQ(rest.source_var, "_step#1");
  EXPECT_EQ(rest.edge_var, std::optional<std::string>("r"));
  EXPECT_EQ(rest.head_node_var, std::optional<std::string>("a"));
  EXPECT_EQ(rest.head_edge_var, std::optional<std::string>("_first#2"));
  // Anonymous: no path is kept, so no head either.
  LogicalPlan anonymous = planned("MATCH (a:Person)-[:KNOWS*1..3]->(a) RETURN a");
  ASSERT_EQ(anonymous.size(), 5u);
  EXPECT_EQ(anonymous[1].as<LogicalExtend>()->rel_var, "");
  EXPECT_FALSE(anonymous[2].as<LogicalRecursiveExtend>()->head_edge_var);
  EXPECT_FALSE(anonymous[2].as<LogicalRecursiveExtend>()->edge_var);
  // Undirected: the first step is a one-hop walk whose path holds the edge.
  LogicalPlan both = planned("MATCH (a:Person)-[r:KNOWS*1..3]-(a) RETURN a");
  ASSERT_EQ(both.size(), 5u);
  EXPECT_EQ(both[1].as<LogicalRecursiveExtend>()->edge_var, std::optional<std::string>("_first#2"));
  EXPECT_EQ(both[2].as<LogicalRecursiveExtend>()->head_edge_var, std::optional<std::string>("_first#2"));
}

TEST_F(PatternPlannerTest, UnlabelledElementsNothingProducesAreRefused) {
  const binder::testing::ErrorCase cases[] = {
      {"MATCH (n) RETURN count(n)", "Node 'n' has no label and is not bound by an earlier clause"},
      {"MATCH (a:Person)-[]->(b:Person) RETURN a", "Relationship '_anon_edge_' has no label"},
      {"MATCH (a:Person)-[r*1..2]->(b:Person) RETURN a", "Relationship 'r' has no label"},
      // An undirected step between two tables from an unlabelled node.
      {"MATCH ()-[:LIVES_IN]-(b) RETURN b", "Node '_anon_' has no label and is not bound by an earlier clause"},
      {"MATCH (a:Person) OPTIONAL MATCH (x)-[:LIVES_IN]-(y) RETURN a",
       "Node 'x' has no label and is not bound by an earlier clause"},
      // An unlabelled node is given its table by its relationship: the
      // destination of an expansion, the source of a directed first hop, the
      // far end of an undirected hop from a known table.
      {"MATCH (a:Person)-[:KNOWS]->(b) RETURN b", "<planned>"},
      {"MATCH ()-[:KNOWS]->(b:Person) RETURN b", "<planned>"},
      {"MATCH ()-[:LIVES_IN]-(b:City) RETURN b", "<planned>"},
      {"MATCH (a:Person) OPTIONAL MATCH (x)-[:KNOWS]->(y:Person) RETURN a", "<planned>"},
      {"MATCH (c:City) OPTIONAL MATCH (c)-[:LIVES_IN]-(x)-[:KNOWS]->(y) RETURN c", "<planned>"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_error(c.text), c.error) << c.text;
}

TEST_F(PatternPlannerTest, OptionalMatchShapes) {
  LogicalPlan ext = planned("MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(:Person) RETURN a, r");
  ASSERT_EQ(ext.size(), 2u);
  const auto& oe = *ext[0].as<LogicalOptionalExtend>();
  EXPECT_EQ(outline_of(oe.children), "ScanNode(Person) [cardinality=0]\n");
  EXPECT_EQ(oe.src_node_var, "a");
  EXPECT_EQ(oe.dst_node_var, "");
  EXPECT_EQ(oe.rel_var, "r");

  // The optional side is planned from the bound node's table; the join keys
  // on its identity.
  LogicalPlan om = planned("MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b:Person) RETURN b");
  const auto& m = *om[0].as<LogicalOptionalMatch>();
  EXPECT_TRUE(m.left->is<LogicalScanNode>());
  EXPECT_EQ(render_explain(*m.right, 0),
            "Projection(0 cols) [cardinality=0]\n  ├─ ScanNode(Person) [cardinality=0]\n"
            "  └─ Extend(a->b via KNOWS) [cardinality=0]\n");
  EXPECT_EQ(m.right->as<LogicalProjection>()->children[0].as<LogicalScanNode>()->alias, "a");
  EXPECT_FALSE(m.condition);

  // Without earlier rows the left side is the plan's starting row.
  LogicalPlan first = planned("OPTIONAL MATCH (b:Person {name: 'x'}) RETURN b");
  const auto& f = *first[0].as<LogicalOptionalMatch>();
  EXPECT_TRUE(f.left->is<LogicalLimit>());
  EXPECT_EQ(render_explain(*f.right, 0),
            "Projection(0 cols) [cardinality=0]\n  ├─ ScanNode(Person) [cardinality=0]\n"
            "  └─ Filter [cardinality=0]\n");

  // A second bound node is a fresh variable on the right, tied in the
  // join condition.
  LogicalPlan both = planned("MATCH (a:Person), (b:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN r");
  const auto& j = *both[0].as<LogicalOptionalMatch>();
  EXPECT_EQ(j.right->as<LogicalProjection>()->children[1].as<LogicalExtend>()->dst_node_var, "_optbound#1");
  ASSERT_TRUE(j.condition);
  EXPECT_EQ(expr(*j.condition),
            "BinaryOp(Equal, PropertyAccess(Variable(\"_optbound#1\"), \"_id\"), PropertyAccess(Variable(\"b\"), "
            "\"_id\"))");
}

// The WHERE of an OPTIONAL MATCH filters inside the optional join: the
// conjuncts over the pattern's own variables and its key on the optional
// side, those naming other left variables on the join.
TEST_F(PatternPlannerTest, OptionalMatchWhereStaysInsideTheJoin) {
  LogicalPlan p = planned(
      "MATCH (a:Person), (c:City) OPTIONAL MATCH (a)-[r:KNOWS]->(b:Person) WHERE b.age > 3 AND b.age < a.age "
      "AND b.name = c.name RETURN a, b");
  ASSERT_EQ(p.size(), 2u);
  const auto& m = *p[0].as<LogicalOptionalMatch>();
  const auto& right = m.right->as<LogicalProjection>()->children;
  ASSERT_EQ(right.size(), 3u);
  EXPECT_EQ(expr(right[2].as<LogicalFilter>()->expression),
            "BinaryOp(And, BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"age\"), Constant(Integer(3))), "
            "BinaryOp(LessThan, PropertyAccess(Variable(\"b\"), \"age\"), PropertyAccess(Variable(\"a\"), "
            "\"age\")))");
  ASSERT_TRUE(m.condition);
  EXPECT_EQ(expr(*m.condition),
            "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"name\"), PropertyAccess(Variable(\"c\"), \"name\"))");
  // With a WHERE the single-hop shortcut does not apply.
  EXPECT_TRUE(planned("MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(:Person) WHERE r.since > 1 RETURN a")[0]
                  .is<LogicalOptionalMatch>());
}

}  // namespace pattern_planner_test
}  // namespace tolv::planner::testing
