// Query binding: clauses, scope, patterns and the generated WHERE.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/binder/query/exists_binding.h"
#include "core/common/text/debug_text.h"
#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::binder {
namespace query_binding_test {

using testing::BinderTest;
using testing::ErrorCase;

// Each statement is bound against the fixture's catalog and must give either "<bound>" or the
// exact message. Many rows come in near pairs that show where a check begins. In MATCH (n) WITH n
// AS m, m has no known table, so m.nickname binds; with n:Person the alias carries the table along
// and the same property is refused. A condition whose type stays open, such as a call to my_udf,
// is let through, while String, Node and Int64 are not.
TEST_F(BinderTest, QueryErrorsAndAcceptedForms) {
  // The LIVES_IN rows follow from its ends, Person and City. Undirected from a Person, *1..2 ends
  // on City after one hop and back on Person after two, so an unlabelled x is refused, whereas
  // *2..2 can end on Person alone and binds. Directed *0..1 is refused too, because zero hops stay
  // on Person and one reaches City. In the UNION rows, RETURN * over a and b counts as two
  // columns, hence "2 and 1" against a single column.
  const ErrorCase cases[] = {
      // scope
      {"MATCH (n:Person) RETURN m", "Variable 'm' not in scope"},
      {"MATCH (n) WITH n.name AS nm RETURN n", "Variable 'n' not in scope"},
      {"MATCH (n) WITH n, n.age AS a RETURN n, a", "<bound>"},
      {"MATCH (n) WITH n AS m RETURN m.nickname", "<bound>"},
      {"MATCH (n:Person) WITH n AS m RETURN m.nickname", "Property 'nickname' not found on table 'Person'"},
      {"RETURN count, COUNT", "<bound>"},
      {"MATCH (n) RETURN Person", "<bound>"},
      {"RETURN ANY(v IN [1, 2] WHERE v > 1), v", "Variable 'v' not in scope"},
      {"RETURN {a: missing}", "Variable 'missing' not in scope"},
      {"RETURN list_transform([1], x -> x + 1)", "<bound>"},
      {"RETURN list_transform([1], x -> y)", "Variable 'y' not in scope"},
      // WHERE typing
      {"MATCH (n:Person) WHERE n.name RETURN n", "WHERE clause must be boolean, got String"},
      {"MATCH (n:Person) WHERE n RETURN n", "WHERE clause must be boolean, got Node"},
      {"MATCH (n:Person) WHERE 1 + 2 RETURN n", "WHERE clause must be boolean, got Int64"},
      {"MATCH (n:Person) WHERE my_udf(1) AND some_udf(n) RETURN n", "<bound>"},
      {"MATCH (n:Person) WHERE NULL RETURN n", "<bound>"},
      {"MATCH (n:Person) WHERE boolean(n.flag) RETURN n", "<bound>"},
      {"OPTIONAL MATCH (n:Person) WHERE n.name RETURN n", "WHERE clause must be boolean, got String"},
      // properties
      {"MATCH (n:Person) RETURN n.nickname", "Property 'nickname' not found on table 'Person'"},
      {"MATCH (a:Person {nickname: 'x'}) RETURN a", "Property 'nickname' not found on table 'Person'"},
      {"MATCH (a)-[r:KNOWS]->(b) RETURN r.since, r.weight", "Property 'weight' not found on table 'KNOWS'"},
      {"MATCH (a) RETURN a.anything", "<bound>"},
      {"MATCH (a {x: b.y}), (b) RETURN a", "<bound>"},
      // labels and variables
      {"MATCH (c:Town) RETURN c", "Table 'Town' not found"},
      {"MATCH (x:KNOWS) RETURN x", "'KNOWS' is not a node table"},
      {"MATCH (a)-[:X]->(b) RETURN a", "Rel table 'X' not found"},
      {"MATCH (a)-[:City]->(b) RETURN a", "'City' is not a rel table"},
      // An undirected walk of several lengths between two tables may end on
      // either table; one of a single length ends on a known one.
      {"MATCH (a:Person)-[:LIVES_IN*1..2]-(x) RETURN x",
       "Node 'x' may be a node of 'Person' or of 'City' at the end of a variable-length walk over "
       "'LIVES_IN': give it a label"},
      {"MATCH (a:Person)-[:LIVES_IN*]-(x) RETURN count(*)",
       "Node 'x' may be a node of 'Person' or of 'City' at the end of a variable-length walk over 'LIVES_IN': give it a "
       "label"},
      // Directed, such a walk takes one hop at most: none ends on the start.
      {"MATCH (a:Person)-[:LIVES_IN*0..1]->(x) RETURN x",
       "Node 'x' may be a node of 'Person' or of 'City' at the end of a variable-length walk over 'LIVES_IN': give it a "
       "label"},
      {"MATCH (a:Person)-[:LIVES_IN*0..0]->(x) RETURN x", "<bound>"},
      {"MATCH (a:Person)-[:LIVES_IN*1..2]->(x) RETURN x", "<bound>"},
      {"MATCH (a:Person)-[:LIVES_IN*1..2]-(x:City) RETURN x", "<bound>"},
      {"MATCH (a:Person)-[:LIVES_IN*1..2]-() RETURN a", "<bound>"},
      {"MATCH (a:Person)-[:LIVES_IN*2..2]-(x) RETURN x", "<bound>"},
      {"MATCH (a:Person)-[:KNOWS*1..2]-(x) RETURN x", "<bound>"},
      {"MATCH (a:Person), (a:Person) RETURN a", "<bound>"},
      {"MATCH (a:Person), (a:City) RETURN a", "Variable 'a' already defined"},
      {"MATCH ()-[r:KNOWS]->(), ()-[r]->() RETURN r", "Variable 'r' already defined"},
      {"MATCH (a)-[a]->(b) RETURN a", "Variable 'a' already defined"},
      {"MATCH ()-[r]->() MATCH (r) RETURN r", "Variable 'r' already defined"},
      {"MATCH ()-[r]->() CREATE (r)", "<bound>"},
      {"MATCH (a:Town), (a:City) RETURN a", "Table 'Town' not found"},
      // projections
      {"RETURN *", "RETURN or WITH * is not allowed when there are no variables in scope."},
      {"MATCH (n:Person) RETURN n.age AS age ORDER BY age + 1", "Variable 'age' not in scope"},
      {"MATCH (n:Person) WITH n.age RETURN n", "Variable 'n' not in scope"},
      // UNWIND and FOREACH
      {"UNWIND 5 AS x RETURN x", "UNWIND requires a list expression, got: Constant(Integer(5))"},
      {"UNWIND missing AS x RETURN x", "Variable 'missing' not in scope"},
      {"FOREACH (x IN range(1, 2) | CREATE (:Person {id: x}))",
       "FOREACH requires a list expression, got: FunctionCall(\"range\", [Constant(Integer(1)), Constant(Integer(2))])"},
      {"FOREACH (x IN [1] | CREATE (:Person {id: x})) RETURN x", "<bound>"},
      {"MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) RETURN x", "<bound>"},
      // A parameter still in the text was not given (given ones are written
      // in as literals before the engine sees the statement), wherever it
      // stands.
      {"MATCH (n:Person) WHERE $flag AND some_udf(n) RETURN n", "Parameter 'flag' was not given"},
      {"UNWIND $list AS x RETURN x", "Parameter 'list' was not given"},
      {"FOREACH (x IN $list | CREATE (:Person {id: x}))", "Parameter 'list' was not given"},
      {"FOREACH (x IN [1] | CREATE (:Person {id: $id}))", "Parameter 'id' was not given"},
      {"MATCH (n:Person {age: $age}) RETURN n", "Parameter 'age' was not given"},
      {"MATCH (n:Person) SET n.age = $age", "Parameter 'age' was not given"},
      {"MATCH (n:Person) RETURN n ORDER BY n.age + $k", "Parameter 'k' was not given"},
      {"MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.age > $min } RETURN n",
       "Parameter 'min' was not given"},
      {"CREATE (:Person {id: 1, age: [1, {a: $deep}]})", "Parameter 'deep' was not given"},
      {"MERGE (n:Person {id: 1}) ON CREATE SET n.age = $a", "Parameter 'a' was not given"},
      {"RETURN 1 AS x UNION RETURN $second AS x", "Parameter 'second' was not given"},
      {"EXPLAIN RETURN $p", "Parameter 'p' was not given"},
      {"CALL no_such_function($p)", "Parameter 'p' was not given"},
      {"RETURN '$not_a_parameter' AS s", "<bound>"},
      // UNION sides return the same number of columns, * expanded
      {"RETURN 1 AS a UNION RETURN 1 AS a, 2 AS b", "UNION sides must return the same number of columns (1 and 2)"},
      {"MATCH (a:Person), (b:City) RETURN * UNION ALL RETURN 1 AS x",
       "UNION sides must return the same number of columns (2 and 1)"},
      {"MATCH (a:Person), (b:City) RETURN * UNION ALL MATCH (p:Person) RETURN p, p.age", "<bound>"},
      // UNION and EXPLAIN pass the inner failure on unchanged
      {"MATCH (a:Person) RETURN a UNION MATCH (b:Person) RETURN a", "Variable 'a' not in scope"},
      {"EXPLAIN MATCH (n:Person) RETURN n.nickname", "Property 'nickname' not found on table 'Person'"},
      {"COPY (MATCH (n) RETURN m) TO 'out.csv'", "Variable 'm' not in scope"},
      // no check at all
      {"CALL no_such_function(1)", "<bound>"},
      {"DROP SEQUENCE nothing", "<bound>"},
      {"BEGIN TRANSACTION", "<bound>"},
  };
  // The trace names the statement in a failure, and EXPECT lets the remaining rows run after one
  // has failed.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Success and failure share one string, so an accepted row that starts to fail shows its new
    // message directly.
    EXPECT_EQ(error(c.text), c.error);
  }
}

// A parameter whose value the caller gives the run (an EXISTS body's value
// of its enclosing row) binds; any other still fails.
TEST_F(BinderTest, SuppliedParametersBind) {
  // The context takes bare names, without the dollar sign and without values: binding needs to
  // know that a value will come, not what it is. It must be set before error() binds the text.
  context_.supplied_parameters = {"k"};
  EXPECT_EQ(error("MATCH (n:Person) WHERE n.age > $k RETURN n"), "<bound>");
  // Both parameters stand in one condition and the missing one is named, so supplying k does not
  // switch the check off for j.
  EXPECT_EQ(error("MATCH (n:Person) WHERE n.age > $k AND n.age < $j RETURN n"), "Parameter 'j' was not given");
}

// The map in the node pattern is turned into a Where clause of its own, placed between Match and
// Return, so a text of two clauses binds to three.
TEST_F(BinderTest, MatchWithPropertyMapGetsGeneratedWhere) {
  BoundQuery q = query("MATCH (a:Person {name: 'x'}) RETURN a");
  // The lines below index clauses 0 to 2, so a wrong count has to stop the test here.
  ASSERT_EQ(q.clauses.size(), 3u);
  const BoundMatch& match = q.clauses[0].as<BoundClause::Match>()->match;
  ASSERT_EQ(match.patterns.size(), 1u);
  EXPECT_EQ(match.patterns[0].node_variable, "a");
  EXPECT_EQ(match.patterns[0].node_table_name, "Person");
  // Person holds table id 0 in the fixture's catalog; other tests in this file rely on the same
  // number.
  EXPECT_EQ(match.patterns[0].node_table_id, 0u);
  // new_variables lists what this clause adds to the scope, here the single node a.
  ASSERT_EQ(match.new_variables.size(), 1u);
  EXPECT_TRUE(match.new_variables[0].is_node());
  const BoundExpression& where = q.clauses[1].as<BoundClause::Where>()->condition;
  // The entry name: 'x' becomes the comparison a.name = 'x', built from the variable, the map key
  // and the map value.
  EXPECT_EQ(where.expression.debug_string(),
            "BinaryOp(Equal, PropertyAccess(Variable(\"a\"), \"name\"), Constant(String(\"x\")))");
  // The generated condition carries the same boolean type that a written WHERE must have.
  EXPECT_EQ(where.resolved_type, LogicalType::Bool);
  EXPECT_TRUE(q.clauses[2].is<BoundClause::Return>());
  // The query keeps its final scope. The entry for a still knows its table, which is what property
  // checks on a labelled variable need.
  ASSERT_EQ(q.variables.size(), 1u);
  EXPECT_EQ(q.variables[0].table_name, "Person");
}

// Predicates are joined from left to right as the path is written, nesting to the left: ((a.x = 1
// AND r.since = 2) AND b.y = 3). A change in the order of collection changes this tree even though
// the filter means the same.
TEST_F(BinderTest, GeneratedWhereFollowsPathOrder) {
  // Neither a nor b has a label, so x and y bind without a column check; since has to be a column
  // of KNOWS, because the edge names its table.
  BoundQuery q = query("MATCH (a {x: 1})-[r:KNOWS {since: 2}]->(b {y: 3}) RETURN a");
  ASSERT_EQ(q.clauses.size(), 3u);
  EXPECT_EQ(q.clauses[1].as<BoundClause::Where>()->condition.expression.debug_string(),
            "BinaryOp(And, BinaryOp(And, "
            "BinaryOp(Equal, PropertyAccess(Variable(\"a\"), \"x\"), Constant(Integer(1))), "
            "BinaryOp(Equal, PropertyAccess(Variable(\"r\"), \"since\"), Constant(Integer(2)))), "
            "BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"y\"), Constant(Integer(3))))");
  // A variable taken over from an earlier MATCH still gets its predicate.
  EXPECT_EQ(tags("MATCH (a) MATCH (a {x: 1}) RETURN a"), "0 0 2 1");
}

// Maps on anonymous elements used to be dropped: the statement then counted
// every Person. They now filter through hidden, unspellable variables.
TEST_F(BinderTest, AnonymousElementMapsBecomePredicates) {
  // Nothing in the RETURN refers to the node, so only the generated Where can narrow the count.
  BoundQuery q = query("MATCH (:Person {name: 'x'}) RETURN count(*)");
  ASSERT_EQ(q.clauses.size(), 3u);
  const BoundPatternElement& node = q.clauses[0].as<BoundClause::Match>()->match.patterns[0];
  // The pattern element gets a variable although the text gives none, since a predicate needs a
  // name to refer to.
  ASSERT_TRUE(node.node_variable.has_value());
  EXPECT_TRUE(is_hidden_name(*node.node_variable));
  const std::string where = q.clauses[1].as<BoundClause::Where>()->condition.expression.debug_string();
  // The predicate has to use the very name stored in the pattern; under another name it would not
  // constrain this node.
  EXPECT_NE(where.find(*node.node_variable), std::string::npos) << where;

  // The map is checked against the label's columns like a named one.
  EXPECT_EQ(error("MATCH (:Person {nickname: 'x'}) RETURN 1"), "Property 'nickname' not found on table 'Person'");
  // tags() yields one number per clause: 0 for Match, 2 for Where and 1 for Return. The 2 shows
  // that a map on an unnamed edge also yields a Where.
  EXPECT_EQ(tags("MATCH (a)-[:KNOWS {since: 1}]->(b) RETURN a"), "0 2 1");
  // An unnamed edge is checked against its rel table's columns just as a named one is; weight is
  // not a column of KNOWS.
  EXPECT_EQ(error("MATCH (a)-[:KNOWS {weight: 1}]->(b) RETURN a"), "Property 'weight' not found on table 'KNOWS'");

  // Hidden names are unique per statement and cannot clash with a user's.
  BoundQuery two = query("MATCH (:Person), (_anon_1:City)-[]->() RETURN *");
  // Scope entries come in the order of the pattern: the unnamed Person, _anon_1, the edge and the
  // end node. That makes four, so elements without a property map receive hidden names too.
  std::vector<std::string> names;
  for (const ScopeEntry& e : two.variables) names.push_back(e.name);
  ASSERT_EQ(names.size(), 4u);
  // A user's name that merely looks generated is kept as written and stays at its own place in the
  // scope.
  EXPECT_EQ(names[1], "_anon_1");
  EXPECT_NE(names[0], names[2]);
  EXPECT_TRUE(is_hidden_name(names[0]) && is_hidden_name(names[2]) && is_hidden_name(names[3]));
}

// The map and the written WHERE both belong to the optional match itself. As a separate clause
// after it, the filter would also drop rows for which no b was found, since a comparison with null
// is not true, and the optional match would then act like a plain one.
TEST_F(BinderTest, OptionalMatchCarriesMapsAndWrittenCondition) {
  BoundQuery q = query("MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person {age: 3}) WHERE b.age > 1 RETURN b");
  ASSERT_EQ(q.clauses.size(), 3u);  // no Where clause: the filter stays inside the optional join
  const BoundMatch& opt = q.clauses[1].as<BoundClause::OptionalMatch>()->match;
  // The condition is optional, so it is checked before the dereference below.
  ASSERT_TRUE(opt.condition.has_value());
  // The map's predicate comes first and the written condition second: b.age = 3 AND b.age > 1.
  EXPECT_EQ(opt.condition->expression.debug_string(),
            "BinaryOp(And, BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"age\"), Constant(Integer(3))), "
            "BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"age\"), Constant(Integer(1))))");
  // With neither a map nor a WHERE the condition stays empty rather than becoming a constant true.
  // The query is a temporary here, so the whole chain has to stay in one expression; a pointer
  // kept from it would dangle.
  EXPECT_FALSE(query("OPTIONAL MATCH (a:Person) RETURN a").clauses[0].as<BoundClause::OptionalMatch>()
                   ->match.condition.has_value());
}

// UNWIND, FOREACH and WITH-alias variables used to be typed Rel.
TEST_F(BinderTest, ValueVariablesAreTypedByTheirExpression) {
  EXPECT_EQ(error("UNWIND [true] AS b WITH b WHERE b RETURN b"), "<bound>");
  // The elements of the list are not used to type x. It is Any, so even a list of integers passes
  // the boolean check while binding.
  EXPECT_EQ(error("UNWIND [1] AS x WITH x WHERE x RETURN x"), "<bound>");
  // An alias takes the type of its expression: name is a String column, so nm is refused just as
  // n.name would be.
  EXPECT_EQ(error("MATCH (n:Person) WITH n.name AS nm WHERE nm RETURN nm"), "WHERE clause must be boolean, got String");
  EXPECT_EQ(error("MATCH (n:Person) WITH n.flag AS f WHERE f RETURN f"), "<bound>");
  // A value variable belongs to no table, so x.name has no columns to be checked against and binds
  // with type Any.
  BoundQuery q = query("UNWIND [1, 2] AS x RETURN x, x.name");
  const auto& items = q.clauses[1].as<BoundClause::Return>()->projection.items;
  EXPECT_EQ(items[0].resolved_type, LogicalType::Any);
  EXPECT_EQ(items[1].resolved_type, LogicalType::Any);
}

TEST_F(BinderTest, ExistsSubquerySeesTheOuterScope) {
  // The outer `a` is taken over, not redefined: a different label refuses
  // it and its properties are checked against Person.
  EXPECT_EQ(error("MATCH (a:Person) WHERE EXISTS { MATCH (a:City) RETURN a } RETURN a"),
            "Variable 'a' already defined");
  EXPECT_EQ(error("MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) RETURN a.nickname } RETURN a"),
            "Property 'nickname' not found on table 'Person'");
  // This is the accepted form: a is reused without a label and b is new, declared inside the
  // subquery.
  EXPECT_EQ(error("MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b:Person) RETURN b } RETURN a"), "<bound>");
  // The subquery's own variables stay inside it.
  EXPECT_EQ(error("MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b) RETURN b } RETURN b"),
            "Variable 'b' not in scope");
}

// Each EXISTS of a statement is bound with its shape once, however deep it
// sits: checking a body in its enclosing scope does not bind the bodies
// inside it again (which bound a body d deep 2^d times).
TEST_F(BinderTest, EachExistsBodyIsBoundOnce) {
  // Larger depths separate a linear count from a doubling one: at depth 5 the count has to be
  // exactly 5.
  for (const int depth : {1, 2, 3, 5}) {
    // EXISTS { MATCH (b1:Person) WHERE b1.age > a.age AND EXISTS { MATCH (b2:Person) ... } }
    std::string body;
    // The text grows from the innermost body outwards, each round wrapping the previous one. For
    // depth 2, the round with k = 2 gives MATCH (b2:Person) WHERE b2.age > b1.age, and the round
    // with k = 1 puts that inside the EXISTS of b1's body.
    for (int k = depth; k >= 1; --k) {
      // Each body compares with the variable one level up, and the first with a, so no body can
      // bind without its enclosing scope.
      std::string where = fmt::format("b{}.age > {}.age", k, k == 1 ? std::string("a") : fmt::format("b{}", k - 1));
      // The body is empty only in the first round, so the innermost level gets no EXISTS.
      if (!body.empty()) where += " AND EXISTS { " + body + " }";
      body = fmt::format("MATCH (b{}:Person) WHERE {}", k, where);
    }
    const std::string text = "MATCH (a:Person) WHERE EXISTS { " + body + " } RETURN a";
    // The counter is a running total, so the test takes the difference around a single bind.
    // Another bind between the two readings would spoil it.
    const std::uint64_t before = exists_body_bind_count();
    EXPECT_EQ(error(text), "<bound>") << text;
    EXPECT_EQ(exists_body_bind_count() - before, static_cast<std::uint64_t>(depth)) << text;
  }
}

TEST_F(BinderTest, PatternVariablesAndTables) {
  BoundQuery q = query("MATCH (a:Person), (a) RETURN a");
  const auto& patterns = q.clauses[0].as<BoundClause::Match>()->match.patterns;
  ASSERT_EQ(patterns.size(), 2u);
  // The second (a) has no label of its own: it takes the table id from the first mention, while
  // its table name stays empty. Code that needs the table should therefore go by the id.
  EXPECT_EQ(patterns[1].node_table_id, 0u);
  EXPECT_FALSE(patterns[1].node_table_name.has_value());
  // Two patterns mention a, but it enters the scope once.
  EXPECT_EQ(q.clauses[0].as<BoundClause::Match>()->match.new_variables.size(), 1u);

  BoundQuery path = query("MATCH (a:Person)<-[r:KNOWS*1..3]-(b) RETURN r");
  const auto& elements = path.clauses[0].as<BoundClause::Match>()->match.patterns;
  // An edge is stored with the element that precedes it in the path, so elements[0] holds both a
  // and the KNOWS edge.
  ASSERT_TRUE(elements[0].edge.has_value());
  EXPECT_EQ(elements[0].edge->rel_table_name, "KNOWS");
  // Rel tables share one id sequence with node tables: Person is 0, City is 1 and KNOWS is 2.
  EXPECT_EQ(elements[0].edge->rel_table_id, 2u);
  // The path keeps its written order and the arrow is recorded as a direction; the two ends are
  // not swapped.
  EXPECT_EQ(elements[0].edge->direction, ast::Direction::RightToLeft);
  EXPECT_EQ(elements[0].edge->lower_bound, 1u);
  EXPECT_EQ(elements[0].edge->upper_bound, 3u);

  // CREATE takes over the matched nodes and names its anonymous edge.
  BoundQuery create = query("MATCH (a:Person)-[r:KNOWS]->(b) CREATE (a)-[:LIVES_IN]->(b)");
  const BoundMatch& created = create.clauses[1].as<BoundClause::Create>()->match;
  // a and b come from the MATCH, so the unnamed LIVES_IN edge is the one new variable, and it is
  // not a node.
  ASSERT_EQ(created.new_variables.size(), 1u);
  EXPECT_FALSE(created.new_variables[0].is_node());
  // The CREATE pattern writes (a) without a label; its table id comes from the scope that the
  // MATCH left.
  EXPECT_EQ(created.patterns[0].node_table_id, 0u);
}

TEST_F(BinderTest, FtsQueryReadsTheRegistration) {
  // The registration has to precede the query, because the binder looks the index up in the
  // catalog while it binds.
  ASSERT_TRUE(catalog().register_fts_index("docs_idx", "Person", "name").has_value());
  BoundQuery q = query("MATCH (n:Person) USING FTS INDEX docs_idx ('alice') RETURN n");
  const auto& fts = q.clauses[0].as<BoundClause::Match>()->match.fts_query;
  ASSERT_TRUE(fts.has_value());
  EXPECT_EQ(fts->query_string, "alice");
  // The three table names are built from the index name: docs_idx gives "fts_" + "docs_idx" +
  // "_docs", and likewise for the other two.
  EXPECT_EQ(fts->docs_table, "fts_docs_idx_docs");
  EXPECT_EQ(fts->terms_table, "fts_docs_idx_terms");
  EXPECT_EQ(fts->appears_in_table, "fts_docs_idx_appears_in");
  EXPECT_EQ(fts->table_name, "Person");
  // The query text never mentions this column, so it can come only from the registration.
  EXPECT_EQ(fts->column_name, "name");

  // An index name without a registration still binds, with empty table and column names, so a
  // reader of this payload cannot assume that they are filled in.
  BoundQuery unknown = query("MATCH (n:Person) USING FTS INDEX other ('x') RETURN n");
  const auto& none = unknown.clauses[0].as<BoundClause::Match>()->match.fts_query;
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->table_name, "");
  EXPECT_EQ(none->column_name, "");
}

TEST_F(BinderTest, ForeachBodyStatementsAndLoopVariable) {
  BoundQuery q = query("MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = x)");
  const BoundForeach& loop = q.clauses[1].as<BoundClause::Foreach>()->foreach;
  ASSERT_EQ(loop.body.size(), 1u);
  // A SET in the loop body is held as a whole BoundQuery with a Set clause, not as a statement
  // kind of its own.
  const BoundQuery* set = loop.body[0].as<BoundQuery>();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->clauses[0].is<BoundClause::Set>());
  // The loop variable is the last entry of the body's scope, after the outer n.
  EXPECT_EQ(set->variables.back().name, "x");
  // The loop variable also remains in the enclosing query's scope, which is why RETURN x after a
  // FOREACH binds in the table of accepted forms.
  EXPECT_EQ(q.variables.back().name, "x");

  BoundQuery create = query("FOREACH (x IN [1] | CREATE (:City {id: x}))");
  const BoundForeach& creating = create.clauses[0].as<BoundClause::Foreach>()->foreach;
  ASSERT_EQ(creating.body.size(), 1u);
  // A body that is a bare CREATE becomes a CreateDml statement, unlike the SET above, so code that
  // walks a loop body has to handle both kinds.
  EXPECT_TRUE(creating.body[0].is<BoundStatement::CreateDml>());
}

TEST_F(BinderTest, UnionBindsEachSideInItsOwnScope) {
  // Both sides use the name a with different labels. In one shared scope this would fail with
  // "Variable 'a' already defined".
  auto bound = bind("MATCH (a:Person) RETURN a UNION ALL MATCH (a:City) RETURN a");
  ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
  const auto* u = bound->as<BoundStatement::Union>();
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->all);
  EXPECT_EQ(u->left->variables[0].table_name, "Person");
  EXPECT_EQ(u->right->variables[0].table_name, "City");
}

TEST_F(BinderTest, ExplainWrapsTheInnerStatement) {
  auto bound = bind("EXPLAIN LOGICAL MATCH (n:Person) RETURN n");
  ASSERT_TRUE(bound.has_value());
  const auto* e = bound->as<BoundStatement::Explain>();
  ASSERT_NE(e, nullptr);
  // The word LOGICAL in the text selects this plan type; the statement behind it is bound as
  // usual.
  EXPECT_EQ(e->explain_type, ast::ExplainType::LogicalPlan);
  EXPECT_TRUE(e->inner->is<BoundQuery>());
  // Bound statements are values: a copy owns its own parts.
  const BoundStatement copy = *bound;
  EXPECT_EQ(copy.as<BoundStatement::Explain>()->inner->as<BoundQuery>()->variables[0].table_name, "Person");
}

TEST_F(BinderTest, NoCheckStatementsKeepTheirPayload) {
  // Neither the function name nor its arguments are checked while binding, so the payload must
  // carry the name on unchanged.
  auto call = bind("CALL show_tables(1)");
  ASSERT_TRUE(call.has_value());
  ASSERT_TRUE(call->is<BoundStatement::StandaloneCall>());
  EXPECT_EQ(call->as<BoundStatement::StandaloneCall>()->function_name, "show_tables");
  auto graph = bind("CREATE GRAPH g");
  ASSERT_TRUE(graph.has_value());
  EXPECT_TRUE(graph->is<BoundStatement::CreateGraph>());
}

}  // namespace query_binding_test
}  // namespace tolv::binder
