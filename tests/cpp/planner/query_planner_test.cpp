// Plans of queries: clause order, segments, WHERE placement, projections
// and the writing clauses.
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace query_planner_test {

// Plans whole query texts against the fixture's catalog and checks the operators that come out. A
// plan is a list in running order, each operator working on the rows of those before it. Where a
// join needs the earlier steps as one input, they are wrapped in a Projection without expressions,
// which the outlines show as 0 cols. Some tests compare the outline, which shows the shape; others
// index into the list and read fields the outline leaves out. The size assertions come before the
// indexing because a failed plan comes back as an empty list.
class QueryPlannerTest : public PlannerTest {};

TEST_F(QueryPlannerTest, PlanShapesOfSimpleQueries) {
  struct Case {
    const char* query;
    const char* outline;
  };
  // Where a condition ends up depends on what it reads. The one after WITH stays a Filter behind
  // that projection, and a.age > b.age needs both ends of the relationship, so it can only run
  // after the Extend. Two unconnected patterns become a cross product of two wrapped scans.
  const Case cases[] = {
      {"RETURN 1", "Projection(1 cols) [cardinality=0]\n"},
      {"UNWIND [1, 2, 3] AS x RETURN x", "Unwind(x) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n"},
      {"MATCH (a:Person) WITH a WHERE a.age = 1 RETURN a",
       "ScanNode(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\nFilter [cardinality=0]\n"
       "Projection(1 cols) [cardinality=0]\n"},
      {"MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE a.age > b.age RETURN b.name ORDER BY b.name LIMIT 10",
       "ScanNode(Person) [cardinality=0]\nExtend(a->b via KNOWS) [cardinality=0]\nFilter [cardinality=0]\n"
       "Projection(1 cols) [cardinality=0]\nOrderBy(1 keys) [cardinality=0]\nLimit(10) [cardinality=0]\n"},
      {"MATCH (a:Person), (c:City) RETURN a, c",
       "CrossProduct [cardinality=0]\n  ├─ Projection(0 cols) [cardinality=0]\n    └─ ScanNode(Person) "
       "[cardinality=0]\n  └─ Projection(0 cols) [cardinality=0]\n    └─ ScanNode(City) [cardinality=0]\n"
       "Projection(2 cols) [cardinality=0]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline(c.query), c.outline) << c.query;
}

TEST_F(QueryPlannerTest, ExpansionPlanFields) {
  LogicalPlan p = planned("MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE a.age > 1 RETURN b.name ORDER BY b.name LIMIT 10");
  // Scan, Extend, Projection, OrderBy and Limit: five operators, so a leftover Filter would make
  // six and shift every index below.
  ASSERT_EQ(p.size(), 5u);
  // The WHERE on the source moves into its scan, so the expansion starts
  // from the kept rows only; nothing is left for a Filter after it.
  EXPECT_EQ(p[0].debug_string(),
            "ScanNode(LogicalScanNode { table_name: \"Person\", table_id: 0, alias: Some(\"a\"), columns: [], "
            "cardinality: 0, fts_query: None, predicate: Some(BinaryOp(GreaterThan, PropertyAccess(Variable(\"a\"), "
            "\"age\"), Constant(Integer(1)))) })");
  const auto& ext = *p[1].as<LogicalExtend>();
  EXPECT_EQ(ext.rel_table_id, 2u);
  EXPECT_EQ(ext.rel_var, "r");
  EXPECT_EQ(ext.dst_table_name, "Person");
  EXPECT_EQ(ext.direction, Direction::LeftToRight);
  EXPECT_TRUE(p[2].is<LogicalProjection>());
  // A LIMIT without SKIP gives an offset of 0.
  EXPECT_EQ(p[4].as<LogicalLimit>()->offset, 0u);
}

TEST_F(QueryPlannerTest, WheresOfOneSegmentCombineAndPushIntoScans) {
  LogicalPlan p = planned("MATCH (a:Person) WHERE a.age = 1 MATCH (c:City) WHERE c.name = 'x' RETURN a, c");
  ASSERT_EQ(p.size(), 3u);
  // The product is the first operator and holds both scans, each as the first child of a wrapper,
  // so the scans are reached through its sides and not through the list.
  const auto& join = *p[0].as<LogicalCrossProduct>();
  const auto& left = *join.left->as<LogicalProjection>()->children[0].as<LogicalScanNode>();
  const auto& right = *join.right->as<LogicalProjection>()->children[0].as<LogicalScanNode>();
  EXPECT_EQ(expr(*left.predicate), "BinaryOp(Equal, PropertyAccess(Variable(\"a\"), \"age\"), Constant(Integer(1)))");
  EXPECT_EQ(expr(*right.predicate),
            "BinaryOp(Equal, PropertyAccess(Variable(\"c\"), \"name\"), Constant(String(\"x\")))");
  // Here the pushed conditions are not dropped from the list: the Filter above the product repeats
  // both, joined by And in the order of their clauses. In the single expansion above, the pushed
  // condition leaves no Filter behind.
  EXPECT_EQ(expr(p[1].as<LogicalFilter>()->expression),
            "BinaryOp(And, " + expr(*left.predicate) + ", " + expr(*right.predicate) + ")");
}

TEST_F(QueryPlannerTest, WithHonoursOrderSkipAndLimit) {
  // The label shows the limit of 2 but not the offset, so this outline does not prove that SKIP 1
  // was kept.
  EXPECT_EQ(outline("MATCH (n:Person) WITH n ORDER BY n.age LIMIT 2 SKIP 1 RETURN n.name"),
            "ScanNode(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\nOrderBy(1 keys) [cardinality=0]\n"
            "Limit(2) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
  LogicalPlan p = planned("MATCH (n:Person) WITH n LIMIT 1 RETURN n");
  ASSERT_EQ(p.size(), 4u);
  // Index 2 is the WITH's own limit, placed after its projection and before the one of RETURN.
  EXPECT_EQ(p[2].as<LogicalLimit>()->limit, 1u);
}

// A MATCH after WITH runs after the WITH, joined with its rows; its
// expansion from a carried variable follows the join.
TEST_F(QueryPlannerTest, LaterMatchJoinsTheRowsSoFar) {
  // Since a is carried through the WITH, the second MATCH needs neither a new scan nor a join; it
  // extends straight from the rows it has.
  EXPECT_EQ(outline("MATCH (a:Person) WITH a MATCH (a)-[:KNOWS]->(b:Person) RETURN b"),
            "ScanNode(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n"
            "Extend(a->b via KNOWS) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
  LogicalPlan p = planned("MATCH (a:Person) WITH a.age AS x MATCH (b:Person) WHERE b.age = x RETURN b");
  // The join has taken in the earlier scan and projection, so only the Filter and the final
  // Projection stand beside it.
  ASSERT_EQ(p.size(), 3u);
  const auto* join = p[0].as<LogicalHashJoin>();
  ASSERT_NE(join, nullptr);
  ASSERT_EQ(join->join_keys.size(), 1u);
  // The key is the whole equality, with the new pattern's column on the left and the carried value
  // on the right, as the query wrote it.
  EXPECT_EQ(expr(join->join_keys[0]), "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"age\"), Variable(\"x\"))");
  // The rows so far, meaning the first scan and the WITH's projection, form the build side.
  EXPECT_EQ(outline_of(join->build_side->as<LogicalProjection>()->children),
            "ScanNode(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
  // Keying the join does not use up the WHERE: the equality is still checked by a Filter
  // afterwards.
  EXPECT_TRUE(p[1].is<LogicalFilter>());
  // Without a linking equality the new part meets the rows in a cross product.
  EXPECT_TRUE(planned("MATCH (a:Person) WITH a.age AS x MATCH (c:City) RETURN c")[0].is<LogicalCrossProduct>());
  // An equality on a node the segment's expansion reaches cannot key the
  // join that runs before the expansion: it stays in the Filter after it.
  LogicalPlan reached = planned("UNWIND [1] AS x MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age = x RETURN a");
  // Cross product, Extend, Filter, Projection: the value of b.age exists only from the second step
  // on.
  ASSERT_EQ(reached.size(), 4u);
  EXPECT_TRUE(reached[0].is<LogicalCrossProduct>());
  EXPECT_TRUE(reached[1].is<LogicalExtend>());
  EXPECT_EQ(expr(reached[2].as<LogicalFilter>()->expression),
            "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"age\"), Variable(\"x\"))");
  // One on the scanned source still keys it.
  LogicalPlan source = planned("UNWIND [1] AS x MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age = x RETURN b");
  // a is scanned before the join runs, so its age is available as a key, unlike that of b in the
  // query before.
  ASSERT_NE(source[0].as<LogicalHashJoin>(), nullptr);
  EXPECT_EQ(expr(source[0].as<LogicalHashJoin>()->join_keys[0]),
            "BinaryOp(Equal, PropertyAccess(Variable(\"a\"), \"age\"), Variable(\"x\"))");
}

TEST_F(QueryPlannerTest, MatchAfterOptionalMatchRunsOnItsRows) {
  LogicalPlan p = planned("MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) MATCH (c:City) RETURN a, b, c");
  ASSERT_EQ(p.size(), 2u);
  const auto& cross = *p[0].as<LogicalCrossProduct>();
  // The optional match is the wrapper's first child, with no scan listed ahead of it. The City
  // scan must be crossed with its output, including rows where b found no match.
  EXPECT_TRUE(cross.left->as<LogicalProjection>()->children[0].is<LogicalOptionalMatch>());
}

TEST_F(QueryPlannerTest, UnwindRunsOverTheMatchedRows) {
  // UNWIND after MATCH just continues the list, with no join. In the reverse order, as tested
  // above, the scan has to be joined with the unwound rows.
  EXPECT_EQ(outline("MATCH (a:Person) UNWIND [1, 2] AS x RETURN a, x"),
            "ScanNode(Person) [cardinality=0]\nUnwind(x) [cardinality=0]\nProjection(2 cols) [cardinality=0]\n");
}

TEST_F(QueryPlannerTest, SetAndDeleteNameTheirTargetVariable) {
  LogicalPlan del = planned("MATCH (a:Person)-[r:KNOWS]->(b:Person) DETACH DELETE b");
  // The scan and the Extend take indices 0 and 1, so the writing operator is at 2 here and in the
  // queries below.
  ASSERT_EQ(del.size(), 3u);
  const auto& d = *del[2].as<LogicalDelete>();
  EXPECT_EQ(d.variable, "b");
  EXPECT_TRUE(d.detach);
  EXPECT_EQ(planned("MATCH (a:Person)-[r:KNOWS]->(b:Person) DELETE r")[2].as<LogicalDelete>()->variable, "r");

  LogicalPlan two = planned("MATCH (a:Person)-[:KNOWS]->(b:Person) DETACH DELETE a, b");
  // One DELETE with two variables gives one operator for each, in the order written.
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[2].as<LogicalDelete>()->variable, "a");
  EXPECT_EQ(two[3].as<LogicalDelete>()->variable, "b");

  // Same table, different variables: one Set each, items grouped in order.
  LogicalPlan set = planned("MATCH (a:Person)-[:KNOWS]->(b:Person) SET a.age = 1, b.age = 2, a.name = 'x'");
  ASSERT_EQ(set.size(), 4u);
  // The assignments were a.age, b.age, a.name. Grouping by variable brings a.name forward into the
  // first Set, ahead of the one for b.
  const auto& sa = *set[2].as<LogicalSet>();
  EXPECT_EQ(sa.variable, "a");
  ASSERT_EQ(sa.items.size(), 2u);
  EXPECT_EQ(sa.items[0].column_name, "age");
  EXPECT_EQ(sa.items[1].column_name, "name");
  // Nothing follows the SET, so it reports a count; with a RETURN after it, as in the last check
  // of this test, the flag is off.
  EXPECT_TRUE(sa.emit_count);
  EXPECT_EQ(set[3].as<LogicalSet>()->variable, "b");
  // The node is called r and the relationship k, so the target must come from the SET item itself.
  EXPECT_EQ(planned("MATCH (r:Person)-[k:KNOWS]->(:Person) SET k.since = 1")[2].as<LogicalSet>()->variable, "k");
  EXPECT_FALSE(planned("MATCH (a:Person) SET a.age = 1 RETURN a")[1].as<LogicalSet>()->emit_count);
}

TEST_F(QueryPlannerTest, CreateAfterMatchCreatesOnlyNewNodes) {
  LogicalPlan p = planned("MATCH (a:Person) CREATE (a)-[:KNOWS]->(b:Person)");
  ASSERT_EQ(outline_of(p), "ScanNode(Person) [cardinality=0]\nCreateNode(Person) [cardinality=0]\n"
                           "CreateRel(KNOWS) [cardinality=0]\n");
  // a is already bound by the MATCH, so the only node created is b, and it must exist before the
  // relationship that refers to it.
  EXPECT_EQ(p[1].as<LogicalCreateNode>()->out_var_name, "b");
  const auto& rel = *p[2].as<LogicalCreateRel>();
  EXPECT_EQ(rel.src_node_name, "a");
  EXPECT_EQ(rel.dst_node_name, "b");

  LogicalPlan back = planned("MATCH (a:Person) CREATE (a)<-[:KNOWS]-(b:Person)");
  ASSERT_EQ(back.size(), 3u);
  // The arrow points left, so the source is b even though a is written first.
  EXPECT_EQ(back[2].as<LogicalCreateRel>()->src_node_name, "b");
  // An anonymous node is introduced under its hidden name and created.
  LogicalPlan anon = planned("MATCH (a:Person) CREATE (:City)");
  ASSERT_EQ(outline_of(anon), "ScanNode(Person) [cardinality=0]\nCreateNode(City) [cardinality=0]\n");
  EXPECT_EQ(anon[1].as<LogicalCreateNode>()->table_name, "City");
}

TEST_F(QueryPlannerTest, MergedAndCreatedVariablesAreBoundLater) {
  // The merged node counts as bound after the WITH, so the later pattern extends from a without
  // scanning Person.
  EXPECT_EQ(outline("MERGE (a:Person {id: 1}) WITH a MATCH (a)-[:KNOWS]->(b:Person) RETURN b"),
            "Merge(Person) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n"
            "Extend(a->b via KNOWS) [cardinality=0]\nProjection(1 cols) [cardinality=0]\n");
}

TEST_F(QueryPlannerTest, DistinctGroupsOnTheProjectedColumns) {
  LogicalPlan p = planned("MATCH (n:Person) RETURN DISTINCT n.name, n.age + 1 AS older, n.age  +  2, 7");
  ASSERT_EQ(p.size(), 3u);
  const auto& agg = *p[2].as<LogicalAggregate>();
  // Each returned item gives one key, read by its output name. The 7 is the fourth item, and
  // positions count from 0, so its key is 3.
  ASSERT_EQ(agg.group_by.size(), 4u);
  EXPECT_EQ(agg.group_by[0]->debug_string(), "Variable(\"n.name\")");
  EXPECT_EQ(agg.group_by[1]->debug_string(), "Variable(\"older\")");
  // A computed item is named by its text as written.
  EXPECT_EQ(agg.group_by[2]->debug_string(), "Variable(\"n.age  +  2\")");
  // A name that reads as a column position is read by the item's position.
  EXPECT_EQ(agg.group_by[3]->debug_string(), "Variable(\"3\")");
  // Grouping with no aggregate is what removes the duplicates.
  EXPECT_TRUE(agg.aggregates.empty());
}

TEST_F(QueryPlannerTest, ForeachBodyCreatesEveryNodeAndEdge) {
  LogicalPlan p = planned("FOREACH (x IN [1] | CREATE (a:Person)-[:KNOWS]->(b:Person))");
  ASSERT_EQ(p.size(), 1u);
  const auto& f = *p[0].as<LogicalForeach>();
  // The body's single CREATE gives one sub-plan, kept inside the operator and not among the
  // top-level steps.
  ASSERT_EQ(f.sub_plans.size(), 1u);
  EXPECT_EQ(outline_of(f.sub_plans[0]),
            "CreateNode(Person) [cardinality=0]\nCreateNode(Person) [cardinality=0]\n"
            "CreateRel(KNOWS) [cardinality=0]\n");
}

}  // namespace query_planner_test
}  // namespace tolv::planner::testing
