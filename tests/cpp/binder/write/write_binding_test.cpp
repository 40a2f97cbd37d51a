// CREATE, MERGE, SET and DELETE binding.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/binder/write/bind_set_delete.h"
#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::binder {
namespace write_binding_test {

using testing::BinderTest;
using testing::ErrorCase;

// Each statement is bound from its text, and one string holds the outcome: the error message, or
// <bound> when binding succeeds. Accepted forms sit beside refused ones, so a row pair marks where
// a rule stops.
TEST_F(BinderTest, WriteClauseErrors) {
  // In a SET clause a key is checked only when the variable's table is known: n.nosuch fails for
  // (n:Person) but binds for (n). A MERGE node without a label must name a variable that already
  // stands for a node with a table. A matched n does, while a relationship r, an unwound x, or an
  // a first named in the same pattern does not. With faults in both ON CREATE and ON MATCH, the ON
  // CREATE one is reported.
  const ErrorCase cases[] = {
      // CREATE statement
      {"CREATE (:Person)", "<bound>"},
      // every key names a column of its table, byte for byte, in every CREATE
      {"CREATE (a:Person {id: 1, nosuch: 1})", "Property 'nosuch' not found on table 'Person'"},
      {"CREATE (a:Person {ID: 1})", "Property 'ID' not found on table 'Person'"},
      {"CREATE (a:Person {id: 1})-[:KNOWS {since: 1, sinse: 2}]->(b:Person {id: 2})",
       "Property 'sinse' not found on table 'KNOWS'"},
      {"CREATE (a:Person {id: 1})-[:KNOWS {since: 1}]->(b:Person {id: 2, name: 'b'})", "<bound>"},
      {"MATCH (a:Person) CREATE (b:Person {nosuch: a.id})", "Property 'nosuch' not found on table 'Person'"},
      {"MATCH (a:Person), (b:Person) CREATE (a)-[:KNOWS {nosuch: 1}]->(b)",
       "Property 'nosuch' not found on table 'KNOWS'"},
      {"MATCH (a:Person), (b:Person) CREATE (a)-[:KNOWS {since: 1}]->(b)", "<bound>"},
      {"FOREACH (x IN [1] | CREATE (:City {id: x, nosuch: x}))", "Property 'nosuch' not found on table 'City'"},
      {"CREATE (a:Person)-[:KNOWS]->(:Person)", "Edge endpoints must be named node variables"},
      {"CREATE (a:Person)-[:KNOWS]->(b)", "CREATE/MERGE requires a label (table name)"},
      {"CREATE (a:KNOWS)", "'KNOWS' is not a node table"},
      {"CREATE (a:Town)", "Table 'Town' not found"},
      {"CREATE (a:Person)-[:City]->(b:Person)", "'City' is not a rel table"},
      {"CREATE (a:Person)-[:X]->(b:Person)", "Rel table 'X' not found"},
      {"CREATE (a:Person)-[]->(b:Person)", "Edge requires a label (rel table name)"},
      // MERGE statement
      {"MERGE (n:Person {id: 1})", "<bound>"},
      {"MERGE (n)", "MERGE references unknown variable 'n' (no label to resolve table)"},
      {"MERGE ()", "MERGE node requires a label or a variable"},
      {"MERGE (a:Person)-[:KNOWS]->(:Person)", "Edge endpoints must be named node variables"},
      {"MATCH ()-[r:KNOWS]->() MERGE (r)", "MERGE references unknown variable 'r' (no label to resolve table)"},
      {"MATCH (n:Person) MERGE (n) RETURN n", "<bound>"},
      {"UNWIND [1] AS x MERGE (x)", "MERGE references unknown variable 'x' (no label to resolve table)"},
      {"MERGE (a:Person)-[:KNOWS]->(a)", "MERGE references unknown variable 'a' (no label to resolve table)"},
      {"MERGE (n:Person) ON MATCH SET n.nosuch = 1", "Property 'nosuch' not found on table 'Person'"},
      {"MERGE (n:Person) ON CREATE SET x.nosuch = 1", "Property 'nosuch' not found in any table"},
      {"MERGE (n:Person) ON CREATE SET x.since = 1", "<bound>"},
      {"MERGE (n:Person) ON CREATE SET n = 1", "Expected property assignment in SET, got: Variable(\"n\")"},
      {"MERGE (n:Person) ON CREATE SET f(n).a = 1",
       "Unsupported SET target: FunctionCall(\"f\", [Variable(\"n\")])"},
      {"MERGE (n:Person) ON CREATE SET n.nosuch = 1 ON MATCH SET n = 1",
       "Property 'nosuch' not found on table 'Person'"},
      // SET
      {"MATCH (n:Person) SET n.age = 5", "<bound>"},
      {"MATCH (n:Person) SET n.nosuch = 1", "Property 'nosuch' not found on table 'Person'"},
      {"MATCH (n) SET n.nosuch = 1", "<bound>"},
      {"MATCH (n) SET n = 5", "SET requires property access expression (e.g., n.age)"},
      {"MATCH (n) SET f(n).age = 5", "SET property must be on a variable"},
      {"MATCH (n) SET n.a.b = 1", "SET property must be on a variable"},
      {"MATCH (n) SET m.age = 5", "Variable 'm' not in scope for SET"},
      // DELETE
      {"MATCH (n) DELETE n, m", "Variable 'm' not found in scope for DELETE"},
      {"MATCH (n) DELETE n.age", "DELETE only supports variable references, got: PropertyAccess(Variable(\"n\"), \"age\")"},
      {"MATCH (n) DETACH DELETE n", "<bound>"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error(c.text), c.error);
  }
}

// Arrows are resolved at bind time into source and destination variables, so later steps need not
// know how the pattern was drawn. An undirected relationship is written from left to right.
TEST_F(BinderTest, CreateStatementPatterns) {
  auto bound = bind("CREATE (a:Person)<-[r:KNOWS {since: 1}]-(b:Person)");
  ASSERT_TRUE(bound.has_value());
  // This reference points into bound, which must stay alive while the patterns are read.
  const auto& patterns = bound->as<BoundStatement::CreateDml>()->patterns;
  // Two nodes and one relationship give two entries; the relationship is held by the entry of the
  // node on its left.
  ASSERT_EQ(patterns.size(), 2u);
  const BoundWriteRel& edge = *patterns[0].edge;
  // The arrow points left, so b, written last, is the source and a the destination.
  EXPECT_EQ(edge.src_node_var, "b");
  EXPECT_EQ(edge.dst_node_var, "a");
  // Node and rel tables share one id sequence here: Person is 0, City 1 and KNOWS 2.
  EXPECT_EQ(edge.rel_table_id, 2u);
  EXPECT_EQ(edge.edge_var, "r");
  EXPECT_EQ(edge.properties.size(), 1u);
  auto undirected = bind("CREATE (a:Person)-[:KNOWS]-(b:Person)");
  ASSERT_TRUE(undirected.has_value());
  EXPECT_EQ(undirected->as<BoundStatement::CreateDml>()->patterns[0].edge->src_node_var, "a");
  // A write makes one relationship per step: a walk's bounds are refused.
  auto walk = bind("CREATE (a:Person)-[:KNOWS*1..3]-(b:Person)");
  ASSERT_FALSE(walk.has_value());
  // Only this part of the message is pinned, so the wording around it may change.
  EXPECT_NE(walk.error().to_string().find("cannot write a variable-length relationship"), std::string::npos);
}

// MERGE takes two forms. Alone it is a statement of its own kind, BoundStatement::Merge; after a
// MATCH it is a clause inside a BoundQuery. Both carry the same BoundMerge record.
TEST_F(BinderTest, MergeRecordsAndNewVariables) {
  auto statement = bind("MERGE (a:Person {id: 1})-[k:KNOWS]->(b:Person)");
  ASSERT_TRUE(statement.has_value());
  const BoundMerge& m = statement->as<BoundStatement::Merge>()->merge;
  EXPECT_EQ(m.table_name, "Person");
  EXPECT_EQ(m.properties.size(), 1u);
  // As with CREATE, there is an entry for each node, and the first holds the relationship to the
  // second.
  ASSERT_EQ(m.patterns.size(), 2u);
  EXPECT_EQ(m.patterns[0].edge->src_node_var, "a");
  EXPECT_EQ(m.patterns[0].edge->dst_node_var, "b");

  BoundQuery q = query("MATCH (n:Person) MERGE (n)-[k:KNOWS]->(m:Person) RETURN n, k, m");
  std::vector<std::string> names;
  for (const ScopeEntry& e : q.variables) names.push_back(e.name);
  // MERGE adds only the variables it introduces, in pattern order. The n from MATCH is reused and
  // must not appear twice, or a later lookup by name would have two entries to choose from.
  EXPECT_EQ(names, (std::vector<std::string>{"n", "k", "m"}));
  const BoundMerge& clause = q.clauses[1].as<BoundClause::Merge>()->merge;
  // The MERGE pattern gives n no label, so table 0, Person, comes from the scope entry that MATCH
  // made.
  EXPECT_EQ(clause.table_id, 0u);
}

// ON MATCH / ON CREATE keys used to be looked up in every table, so n.name
// could bind to City's column while n is a Person. The key now resolves in
// the variable's own table; only a variable without a table searches.
TEST_F(BinderTest, MergeSetItemsResolveInTheVariablesTable) {
  // The SET items cover both origins of a variable: p is created by this MERGE, and c comes from
  // the MATCH before it.
  BoundQuery q = query("MATCH (c:City) MERGE (p:Person {id: 1}) ON CREATE SET p.name = 'x' ON MATCH SET c.name = 'y'");
  const BoundMerge& m = q.clauses[1].as<BoundClause::Merge>()->merge;
  ASSERT_EQ(m.on_create.size(), 1u);
  EXPECT_EQ(m.on_create[0].table_name, "Person");
  // The name column has position 1 in Person and in City alike, so the index alone cannot show
  // which table was chosen. The table name asserted beside it does.
  EXPECT_EQ(m.on_create[0].column_idx, 1u);
  EXPECT_TRUE(m.on_create[0].is_node);
  ASSERT_EQ(m.on_match.size(), 1u);
  EXPECT_EQ(m.on_match[0].table_name, "City");
  EXPECT_EQ(m.on_match[0].table_id, 1u);
  EXPECT_EQ(m.on_match[0].column_idx, 1u);

  auto edge = bind("MERGE (a:Person)-[k:KNOWS]->(b:Person) ON CREATE SET k.since = 1");
  ASSERT_TRUE(edge.has_value());
  const BoundSetItem& item = edge->as<BoundStatement::Merge>()->merge.on_create[0];
  EXPECT_EQ(item.table_name, "KNOWS");
  EXPECT_FALSE(item.is_node);
  // The since column is the first of KNOWS, so positions of a rel table count its property columns
  // and leave out the endpoints.
  EXPECT_EQ(item.column_idx, 0u);

  // A variable of no known table: the first table (ascending id) with the
  // column.
  auto loose = bind("MERGE (n:Person) ON CREATE SET x.since = 1");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->as<BoundStatement::Merge>()->merge.on_create[0].table_name, "KNOWS");
}

// SET n.nosuch used to bind with column_idx 0, and the SET operator then
// wrote column 0 (the key).
TEST_F(BinderTest, SetItemsResolveTheColumnPosition) {
  // One SET covers three ways to reach a table: a labelled node, a relationship, and an unlabelled
  // node whose table follows from KNOWS.
  BoundQuery q = query("MATCH (n:Person)-[r:KNOWS]->(m) SET n.flag = true, r.since = 2, m.flag = false");
  const auto& items = q.clauses[1].as<BoundClause::Set>()->items;
  ASSERT_EQ(items.size(), 3u);
  // The flag column sits at position 3, so an index left at its zero default would show up here.
  EXPECT_EQ(items[0].column_idx, 3u);
  EXPECT_EQ(items[0].table_name, "Person");
  EXPECT_TRUE(items[0].is_node);
  // Zero is the true position of since in KNOWS, not a sign of a failed lookup.
  EXPECT_EQ(items[1].column_idx, 0u);
  EXPECT_FALSE(items[1].is_node);
  // m has no label: it writes the table its relationship reaches it in.
  EXPECT_EQ(items[2].table_name, "Person");
  EXPECT_EQ(items[2].column_idx, 3u);
  // The item keeps the property access as it was parsed, next to the resolved table and column.
  EXPECT_EQ(items[2].property.debug_string(), "PropertyAccess(Variable(\"m\"), \"flag\")");
  auto missing = bind("MATCH (n:Person)-[r:KNOWS]->(m) SET m.x = 1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Property 'x' not found on table 'Person'");
  // A node no relationship fixes the table of has none.
  BoundQuery loose = query("MATCH (m) SET m.x = 1");
  // With no table to check the key against, x binds here although the same key was refused just
  // above.
  EXPECT_EQ(loose.clauses[1].as<BoundClause::Set>()->items[0].table_name, "");
}

// Delete targets are resolved against the scope, from which each takes its table and whether it is
// a node or a relationship. The first half goes through the whole binder, the second calls
// bind_delete directly with a scope built by hand.
TEST_F(BinderTest, DeleteTargetsTakeTheFirstScopeEntry) {
  BoundQuery q = query("MATCH (n:Person)-[r:KNOWS]->(m) DETACH DELETE n, r, m");
  const BoundDelete& d = q.clauses[1].as<BoundClause::Delete>()->del;
  EXPECT_TRUE(d.detach);
  ASSERT_EQ(d.targets.size(), 3u);
  EXPECT_EQ(d.targets[0].table_name, "Person");
  EXPECT_TRUE(d.targets[0].is_node);
  // Id 2 is KNOWS, so the target must be marked as a relationship.
  EXPECT_EQ(d.targets[1].table_id, 2u);
  EXPECT_FALSE(d.targets[1].is_node);
  EXPECT_EQ(d.targets[2].table_name, "Person");  // reached over KNOWS
  EXPECT_EQ(d.targets[0].primary_key_column, "");

  // Many targets over a large scope go through the name index; duplicates
  // still resolve to their first entry.
  Scope scope;
  // The names run from v0 to v149 and then repeat, so v3 stands at positions 3 and 153.
  for (int i = 0; i < 300; ++i) scope.push_back(ScopeEntry::value(fmt::format("v{}", i % 150)));
  // Only the earlier v3 gets this table name, so a lookup that let the later duplicate win would
  // be caught.
  scope[3].table_name = "First";
  ast::DeleteClause clause;
  // The same variable may be listed more than once; each mention gives a target of its own.
  for (int i = 0; i < 8; ++i) clause.expressions.emplace_back(ast::Expression::Variable{"v3"});
  auto bound = bind_delete(clause, scope);
  ASSERT_TRUE(bound.has_value());
  for (const BoundDeleteTarget& t : bound->targets) EXPECT_EQ(t.table_name, "First");
  // One unknown name among eight good ones fails the whole clause, and no partial list of targets
  // is returned.
  clause.expressions.emplace_back(ast::Expression::Variable{"nope"});
  EXPECT_EQ(bind_delete(clause, scope).error().to_string(), "Variable 'nope' not found in scope for DELETE");
  EXPECT_EQ(bind_delete(ast::DeleteClause{}, scope).error().to_string(), "DELETE requires at least one expression");
}

}  // namespace write_binding_test
}  // namespace tolv::binder
