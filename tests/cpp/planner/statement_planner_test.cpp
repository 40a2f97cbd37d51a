// plan_statement over every family of statements.
#include <algorithm>

#include "core/parser/ast/query_walk.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/planner/planner_fixture.h"

namespace tolv::planner::testing {
namespace statement_planner_test {

// Runs statements of many kinds through the planner: EXPLAIN, UNION, MERGE, CREATE, table and
// sequence definitions, and calls. The helper in the class plans an EXPLAIN statement and renders
// the operator inside it. For written properties the tests take two routes from the same text, one
// through the parser's tree and one through the finished plan, and compare the printed maps. The
// last test plans one bound statement twice, so there the order of the two calls matters.
class StatementPlannerTest : public PlannerTest {
 protected:
  // EXPLAIN text of the inner operator, as the DDL mapper renders it.
  std::string explain(std::string_view text) {
    LogicalPlan p = planned(text);
    // The size is tested first because a statement that failed to plan gives an empty list, which
    // must not be indexed. The marker text then fails the caller's comparison.
    if (p.size() != 1 || !p[0].is<LogicalExplain>()) return "<not one Explain>";
    return render_explain(*p[0].as<LogicalExplain>()->inner, 0);
  }
};

TEST_F(StatementPlannerTest, Explain) {
  EXPECT_EQ(explain("EXPLAIN RETURN 1"), "Projection(1 cols) [cardinality=0]\n");
  EXPECT_EQ(explain("EXPLAIN CREATE NODE TABLE Q(name STRING, PRIMARY KEY(name))"),
            "CreateNodeTable(Q) [cardinality=1]\n");
  // The COPY inside plans to no operators, which leaves EXPLAIN nothing to show, so it is an error
  // and not an empty text.
  EXPECT_EQ(plan_error("EXPLAIN COPY (MATCH (n:Person) RETURN n) TO '/tmp/x.csv'"), "Cannot EXPLAIN an empty plan");
  // Several operators are wrapped; the three explain types render alike.
  LogicalPlan p = planned("EXPLAIN MATCH (n:Person) WITH n RETURN n");
  const auto& inner = *p[0].as<LogicalExplain>()->inner->as<LogicalProjection>();
  // An empty expression list marks the wrapper: its three children are the scan and the
  // projections of WITH and RETURN.
  EXPECT_TRUE(inner.expressions.empty());
  EXPECT_EQ(inner.children.size(), 3u);
  EXPECT_EQ(p[0].cardinality(), 1u);
  EXPECT_EQ(explain("EXPLAIN LOGICAL MATCH (n:Person) RETURN n"), explain("EXPLAIN MATCH (n:Person) RETURN n"));
  EXPECT_EQ(explain("EXPLAIN PROFILE MATCH (n:Person) RETURN n"), explain("EXPLAIN MATCH (n:Person) RETURN n"));
}

TEST_F(StatementPlannerTest, UnionSides) {
  LogicalPlan p = planned("RETURN 1 UNION ALL MATCH (n:Person) WITH n RETURN n");
  ASSERT_EQ(p.size(), 1u);
  const auto& u = *p[0].as<LogicalUnion>();
  EXPECT_TRUE(u.all);
  // A side with a single operator is used as it is. The one expression is the 1 of RETURN 1; a
  // wrapper would have none.
  EXPECT_EQ(u.left->as<LogicalProjection>()->expressions.size(), 1u);
  // The right side has three operators, so it is wrapped to fit into one slot.
  EXPECT_EQ(u.right->as<LogicalProjection>()->children.size(), 3u);
  // An error in either side must surface as the error of the whole statement. The text comes from
  // planning, since a failed bind would read as the fixture's bind error marker.
  EXPECT_EQ(plan_error("RETURN 1 UNION MATCH (n) RETURN n"),
            "Node 'n' has no label and is not bound by an earlier clause");
}

TEST_F(StatementPlannerTest, MergePlans) {
  LogicalPlan node = planned("MERGE (n:Person {id: 1}) ON MATCH SET n.age = 1, n.name = 'x'");
  ASSERT_EQ(node.size(), 1u);
  const auto& m = *node[0].as<LogicalMerge>();
  // Each assignment stays a record of its own with one item, although both set n. A SET clause
  // after MATCH groups them instead.
  ASSERT_EQ(m.on_match.size(), 2u);
  EXPECT_EQ(m.on_match[0].items.size(), 1u);
  EXPECT_EQ(m.on_match[1].items[0].column_name, "name");
  EXPECT_EQ(m.on_match[0].variable, "n");
  EXPECT_EQ(m.variable, "n");
  // Endpoints given with a label and properties are merged first, under
  // their variables, so the relationship finds them bound.
  LogicalPlan rel = planned("MERGE (a:Person {id: 1})-[:KNOWS]->(b:Person {id: 2})");
  ASSERT_EQ(rel.size(), 3u);
  EXPECT_EQ(rel[0].as<LogicalMerge>()->variable, "a");
  EXPECT_EQ(rel[1].as<LogicalMerge>()->variable, "b");
  // An unnamed relationship has an empty name here, not a generated one.
  EXPECT_EQ(rel[2].as<LogicalMergeRel>()->edge_var, "");
  EXPECT_EQ(rel[2].as<LogicalMergeRel>()->src_node_var, "a");
}

// Every node and edge of a CREATE statement is created, nodes first.
TEST_F(StatementPlannerTest, CreateStatementPlansEveryElement) {
  // With no earlier clause to bind them, both endpoints are new and both are created before the
  // edge that joins them.
  EXPECT_EQ(outline("CREATE (a:Person {id: 1})-[:KNOWS]->(b:Person {id: 2})"),
            "CreateNode(Person) [cardinality=0]\nCreateNode(Person) [cardinality=0]\n"
            "CreateRel(KNOWS) [cardinality=0]\n");
}

// The written property maps of a statement's patterns, as the parser prints
// them, and those the plan's CREATE and MERGE records print.
std::vector<std::string> written_maps(ast::Statement statement) {
  // The statement is taken by value because the callback receives its patterns as mutable
  // references.
  std::vector<std::string> out;
  const auto add = [&out](ast::Pattern& p) {
    // Empty maps are skipped here and in planned_maps alike; counting them on one side only would
    // make the lists differ.
    if (p.node && !p.node->properties.empty()) out.push_back(debug_string(p.node->properties));
    if (p.edge && !p.edge->properties.empty()) out.push_back(debug_string(p.edge->properties));
  };
  // A statement of another kind matches no branch and gives an empty list, which the test below
  // rejects.
  if (auto* q = std::get_if<ast::Statement::Query>(&statement.kind)) {
    for (ast::Clause& clause : q->clauses) ast::for_each_pattern(clause, add);
  } else if (auto* c = std::get_if<ast::Statement::CreateDml>(&statement.kind)) {
    for (ast::Pattern& p : c->patterns) add(p);
  } else if (auto* m = std::get_if<ast::Statement::Merge>(&statement.kind)) {
    for (ast::Pattern& p : m->merge.patterns) add(p);
  }
  // Sorting makes the lists comparable: a pattern is written node, edge, node, while the plan
  // creates the nodes first. Duplicates are kept, so a map lost from the plan still shows.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> planned_maps(const LogicalPlan& plan) {
  std::vector<std::string> out;
  const auto add = [&out](const binder::BoundPropertyList& properties) {
    if (!properties.empty()) out.push_back(debug_string(properties));
  };
  // Only top-level operators are visited; a record nested in a child or a sub-plan would not be
  // found.
  for (const LogicalOperator& op : plan) {
    if (const auto* c = op.as<LogicalCreateNode>()) add(c->properties);
    if (const auto* c = op.as<LogicalCreateRel>()) add(c->properties);
    if (const auto* m = op.as<LogicalMerge>()) add(m->properties);
    if (const auto* m = op.as<LogicalMergeRel>()) add(m->properties);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// CREATE and MERGE records hold their properties bound; their debug text
// is the parser's, byte for byte.
TEST_F(StatementPlannerTest, WritePropertiesPrintAsWritten) {
  for (const char* text : {
           "CREATE (a:Person {id: 1 + 2, name: lower('X') + 'y'})-[:KNOWS {since: a.id}]->(b:Person {id: -4})",
           "UNWIND [1, 2] AS x CREATE (p:Person {id: x * 10, age: CASE WHEN x > 1 THEN x END, flag: true})",
           "MERGE (n:Person {id: 7, name: 'n'})",
           "UNWIND [3] AS i MERGE (a:Person {id: i})-[k:KNOWS {since: i + 1}]->(b:Person {id: [i, 2][1]})",
           "MATCH (a:Person), (b:Person) WHERE a.id = 1 MERGE (a)-[:KNOWS {since: coalesce(b.age, 0)}]->(b)",
       }) {
    // This parse serves only the expected side. The fixture parses the text again for the plan, so
    // the two results share no tree.
    auto statement = parser::parse_query(text);
    ASSERT_TRUE(statement) << text;
    const std::vector<std::string> written = written_maps(std::move(*statement));
    // Without this check, two empty lists would compare equal and the case would prove nothing.
    EXPECT_FALSE(written.empty()) << text;
    EXPECT_EQ(planned_maps(planned(text)), written) << text;
  }
}

TEST_F(StatementPlannerTest, SingleOperatorAndEmptyPlans) {
  struct Case {
    const char* text;
    const char* outline;
  };
  // An empty outline means the statement plans successfully to no operators. A planning error also
  // yields an empty outline, but the fixture records a failure for it first.
  const Case cases[] = {
      {"CREATE NODE TABLE Q(name STRING, PRIMARY KEY(name))", "CreateNodeTable(Q) [cardinality=1]\n"},
      {"DROP TABLE LIVES_IN", "DropTable(LIVES_IN) [cardinality=1]\n"},
      {"CREATE SEQUENCE s2", "CreateSequence(s2) [cardinality=1]\n"},
      {"CREATE MACRO m(x) AS x + 1", ""},
      {"ANALYZE Person", ""},
      {"BEGIN TRANSACTION", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outline(c.text), c.outline) << c.text;
}

TEST_F(StatementPlannerTest, CallPlannedByMoveEqualsTheCopyingPlan) {
  for (const char* text : {"CALL vector_similarity_scan('V', 'emb', [0.5, -1, 2.25], 10)", "CALL show_tables()"}) {
    SCOPED_TRACE(text);
    auto bound = bind(text);
    ASSERT_TRUE(bound);
    // The copying plan must come first, because the moving one empties the statement's arguments.
    auto copied = plan_statement(*bound);
    ASSERT_TRUE(copied);
    auto moved = plan_statement(std::move(*bound));
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->size(), 1u);
    // Comparing the debug text covers the function name and every argument, so an argument lost in
    // the move would show.
    EXPECT_EQ(moved->front().debug_string(), copied->front().debug_string());
    // The arguments now live in the plan only; the statement keeps its name.
    const auto* call = bound->as<binder::BoundStatement::StandaloneCall>();
    ASSERT_NE(call, nullptr);
    // The call without arguments passes this trivially; the one with four shows that they were
    // really moved out.
    EXPECT_TRUE(call->args.empty());
    EXPECT_FALSE(call->function_name.empty());
  }
}

}  // namespace statement_planner_test
}  // namespace tolv::planner::testing
