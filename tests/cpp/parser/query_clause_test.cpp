// Query structure, reading, update and projection clauses.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace query_clause_test {

using testing::accepts;
using testing::child_rules;
using testing::collect_pairs;
using testing::find_pair;
using testing::location_of;
using testing::message_of;


// Child rules of every query_clause, one string per clause.
std::vector<std::string> clause_shapes(std::string_view text) {
  // Shapes come in text order, since collect_pairs visits a pair before its children. RETURN adds
  // no entry, because return_clause is a sibling of the query_clause pairs.
  std::vector<std::string> out;
  const auto tree = parse_tolv_query(text);
  // A failed parse yields one marker string, so the comparison shows "<failed>" and the empty
  // result is never dereferenced. An empty vector would instead mean a query without any
  // query_clause.
  if (!tree) return {"<failed>"};
  std::vector<Pair> clauses;
  collect_pairs(tree->root(), Rule::query_clause, clauses);
  for (const Pair& clause : clauses) out.push_back(child_rules(clause));
  return out;
}

using Shapes = std::vector<std::string>;

// No prefix or suffix is added here, so each row is a complete query. Clause keywords are matched
// in upper case, unlike operator words such as "and", and need no blank after them: "SETn.a=1" and
// "LIMIT1SKIP2" parse. SKIP is taken only after LIMIT. The alias of UNWIND is a variable and
// refuses backquotes, while the alias of a return item is an identifier and accepts them.
TEST(QueryClauses, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"OPTIONAL MATCH (a), (b) RETURN a", false},
      {"MATCH (a), (b), (c) RETURN a", true},
      {"WITH 1 AS x ORDER BY x LIMIT 1 RETURN x", true},
      {"WITH 1 AS x SKIP 1 RETURN x", false},
      {"WITH DISTINCT x RETURN x", false},
      {"WITH DISTINCT RETURN 1", true},  // DISTINCT is a variable there
      {"UNWIND [1] AS `x`", false},
      {"UNWIND [1] AS x RETURN x", true},
      {"UNWIND [1] x", false},
      {"MERGE (a) ON CREATE SET a.x = 1 ON MATCH SET a.y = 2", true},
      {"MERGE (a) ON MATCH SET a.y = 2 ON CREATE SET a.x = 1", false},
      {"MERGE (a) ON CREATE SET a.x = 1 ON CREATE SET a.x = 2", false},
      {"MERGE (a), (b)", true},
      {"RETURN 1", true},
      {"MATCH (n) RETURN n MATCH (m)", false},
      {"MATCH (n) SET n.x = 1", true},
      {"MATCH (n)", true},
      {"OPTIONAL//c\nMATCH (n) RETURN n", true},
      {"MATCH (n) USING FTS INDEX i ('text') RETURN n", true},
      {"MATCH (n) USING FTS INDEX i RETURN n", false},
      // update clauses
      {"MATCH (n) SET n.a = 1, n.b = {k: 2}", true},
      {"MATCH (n) SET n = {k: 2}", true},
      {"MATCH (n) SET n.a += 1", false},
      {"MATCH (n) SET n:Label", false},
      {"MATCH (n) SETn.a=1", true},
      {"MATCH (n) DETACH DELETE n", true},
      {"MATCH (n) DETACHDELETE n", true},
      {"MATCH (n) DETACH n", false},
      {"MATCH (n) DELETE n, n.x, 1 + 2", true},
      {"MATCH (n) DELETE n,", false},
      {"FOREACH (x IN [1, 2] | CREATE (:T {v: x}))", true},
      {"FOREACH (x IN[1] | SET x.a = 1, x.b = 2)", true},
      {"FOREACH (x IN [1] | DETACH DELETE x)", true},
      {"FOREACH (x IN [1] | CREATE (a) CREATE (b))", false},
      {"FOREACH (x IN [1] | MERGE (a))", false},
      {"FOREACH (x IN [1] | FOREACH (y IN [2] | CREATE (a)))", false},
      {"FOREACH (x IN [1] CREATE (a))", false},
      {"FOREACH (x IN [1] | CREATE (a)", false},
      {"MATCH (a) CREATE (b)-[:R]->(c) RETURN b", true},
      {"MATCH (a) CREATE (b), (c)", false},
      {"CALL f()", true},
      {"CALL f(1, 2,)", false},
      {"CALL f(1,,2)", false},
      {"match (n) set n.x = 1", false},
      {"MATCH (n) delete n", false},
      // projection clauses
      {"RETURN *", true},
      {"RETURN DISTINCT *", true},
      {"RETURN *, a", false},
      {"RETURN a, *", false},
      {"RETURN DISTINCTa", true},
      {"RETURN DISTINCT", false},
      {"RETURN DISTINCT, a", false},
      {"RETURN 1 AS `a b`", true},
      {"RETURN 1 x", false},
      {"MATCH (n) RETURN n ORDERBY n.x DESC", true},
      {"MATCH (n) RETURN n ORDER BY n.x ASC, n.y DESC, n.z", true},
      {"RETURN 1 LIMIT 1 SKIP 2", true},
      {"RETURN 1 LIMIT1SKIP2", true},
      {"RETURN 1 SKIP 2 LIMIT 1", false},
      {"RETURN 1 SKIP 2", false},
      {"RETURN 1 LIMIT", false},
      {"RETURN 1 LIMIT $n", false},
      {"RETURN 1 LIMIT 1 + 1", false},
      {"RETURN 1 LIMIT -1", true},
      {"RETURN 1 ORDER BY 1 ORDER BY 1", false},
      {"RETURN 1 LIMIT 1 ORDER BY 1", false},
      {"RETURN 1 order by 1", false},
      {"MATCH (n) where n.x = 1 RETURN n", false},
  });
}

TEST(QueryClauses, WhereAfterOptionalMatchBelongsToIt) {
  // One query_clause holds both MATCH and the OPTIONAL MATCH that follows it. The WHERE is missing
  // from this shape because it sits one level deeper, inside optional_match_clause.
  EXPECT_EQ(clause_shapes("MATCH (a) OPTIONAL MATCH (b) WHERE b.x = 1 RETURN a"),
            (Shapes{"match_clause optional_match_clause"}));
  const auto tree = parse_tolv_query("MATCH (a) OPTIONAL MATCH (b) WHERE b.x = 1 RETURN a");
  ASSERT_TRUE(tree);
  EXPECT_EQ(child_rules(*find_pair(tree->root(), Rule::optional_match_clause)), "pattern where_clause");

  // A WHERE before OPTIONAL MATCH closes the first query_clause, so the optional match starts a
  // second one.
  EXPECT_EQ(clause_shapes("MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) RETURN a"),
            (Shapes{"match_clause where_clause", "optional_match_clause"}));
  // The optional match takes only the first WHERE. The second becomes its sibling in the
  // query_clause, so code that gathers conditions has to look at both levels.
  EXPECT_EQ(clause_shapes("OPTIONAL MATCH (b) WHERE b.x = 1 WHERE b.y = 2 RETURN b"),
            (Shapes{"optional_match_clause where_clause"}));
  EXPECT_EQ(clause_shapes("MATCH (a) OPTIONAL MATCH (b) WHERE 1 WHERE 2 RETURN a"),
            (Shapes{"match_clause optional_match_clause where_clause"}));
  EXPECT_EQ(clause_shapes("WITH 1 AS x WHERE x > 0 RETURN x"), (Shapes{"with_clause where_clause"}));
  // The SET inside FOREACH gives no entry of its own, as it is nested in foreach_clause.
  EXPECT_EQ(clause_shapes("UNWIND [1] AS x MERGE (a) FOREACH (y IN [1] | SET a.v = y) MATCH (n) DELETE n"),
            (Shapes{"unwind_clause", "merge_clause", "foreach_clause", "match_clause", "delete_clause"}));
}

TEST(QueryClauses, ShapesOfClauseNodes) {
  // Several rules occur twice in this text, and find_pair returns the first in text order. The
  // WITH clause has its own ORDER BY and LIMIT ahead of those of RETURN, so where a search starts
  // decides which one is checked.
  const auto tree = parse_tolv_query(
      "MATCH (a), (b) WITH a, b ORDER BY a LIMIT 2 UNWIND [1] AS x MERGE (c) ON CREATE SET c.x = 1, c.y = 2 "
      "ON MATCH SET c.z = 3 DETACH DELETE a RETURN DISTINCT a AS n, b ORDER BY n DESC LIMIT 5 SKIP 1");
  ASSERT_TRUE(tree);
  const Pair root = tree->root();
  // The five query_clause pairs are MATCH, WITH, UNWIND, MERGE and DETACH DELETE.
  EXPECT_EQ(child_rules(*find_pair(root, Rule::query_statement)),
            "query_clause query_clause query_clause query_clause query_clause return_clause");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::match_clause)), "pattern pattern");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::with_clause)), "return_item return_item order_by limit");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::unwind_clause)), "expression variable");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::merge_clause)), "pattern on_create_set on_match_set");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::on_create_set)), "set_item set_item");
  // The target of an assignment is a postfix_expr, not an expression, so the two sides can be told
  // apart by rule.
  EXPECT_EQ(child_rules(*find_pair(root, Rule::set_item)), "postfix_expr expression");
  EXPECT_EQ(child_rules(*find_pair(root, Rule::delete_clause)), "detach_kw expression");
  EXPECT_EQ(find_pair(root, Rule::detach_kw)->text(), "DETACH");
  // Later searches start from this pair. From the root, the first sort_item would be the WITH
  // clause's "a", which has no sort_dir, and the first limit would be "LIMIT 2".
  const Pair ret = *find_pair(root, Rule::return_clause);
  EXPECT_EQ(child_rules(ret), "distinct_flag return_item return_item order_by limit");
  EXPECT_EQ(ret.first_child(Rule::distinct_flag)->text(), "DISTINCT");
  EXPECT_EQ(child_rules(*ret.first_child(Rule::return_item)), "expression identifier");
  EXPECT_EQ(child_rules(*find_pair(ret, Rule::sort_item)), "expression sort_dir");
  EXPECT_EQ(find_pair(ret, Rule::sort_dir)->text(), "DESC");
  const Pair limit = *ret.first_child(Rule::limit);
  // SKIP is nested in limit as offset, so a reader of return_clause finds it only by going through
  // limit.
  EXPECT_EQ(child_rules(limit), "integer offset");
  EXPECT_EQ(limit.text(), "LIMIT 5 SKIP 1");
  EXPECT_EQ(find_pair(limit, Rule::offset)->text(), "SKIP 1");

  const auto foreach_tree = parse_tolv_query("FOREACH (x IN [1] | CREATE (a))");
  ASSERT_TRUE(foreach_tree);
  EXPECT_EQ(child_rules(*find_pair(foreach_tree->root(), Rule::foreach_clause)),
            "variable expression foreach_body");
  EXPECT_EQ(child_rules(*find_pair(foreach_tree->root(), Rule::foreach_body)), "create_clause_inline");
  const auto star = parse_tolv_query("RETURN DISTINCT *");
  ASSERT_TRUE(star);
  // The star leaves no pair. Here it shows only as a return_clause without a return_item.
  EXPECT_EQ(child_rules(*find_pair(star->root(), Rule::return_clause)), "distinct_flag");
}

TEST(QueryClauses, SpansKeepTheSeparatorBeforeAnAbsentTail) {
  // The blank at the end of the text matters: it is the separator whose owner is checked below.
  const auto tree = parse_tolv_query("MATCH (n) RETURN n LIMIT 3 ");
  ASSERT_TRUE(tree);
  // return_clause without ... ends after the LIMIT; limit without SKIP keeps
  // the separator after its number.
  const Pair ret = *find_pair(tree->root(), Rule::return_clause);
  EXPECT_EQ(ret.text(), "RETURN n LIMIT 3 ");
  // trimmed_text() drops the trailing separator that text() keeps, so use it where the exact
  // source of a clause is wanted.
  EXPECT_EQ(ret.trimmed_text(), "RETURN n LIMIT 3");
  EXPECT_EQ(find_pair(ret, Rule::limit)->text(), "LIMIT 3 ");
  // An alias could still follow the item, so the blank read while looking for AS stays in its
  // span.
  EXPECT_EQ(find_pair(ret, Rule::return_item)->text(), "n ");

  const auto no_limit = parse_tolv_query("RETURN n // c\n");
  ASSERT_TRUE(no_limit);
  // A comment counts as a separator too, so it ends up inside the clause's span, line break
  // included.
  EXPECT_EQ(find_pair(no_limit->root(), Rule::return_clause)->text(), "RETURN n // c\n");
  const auto where = parse_tolv_query("MATCH (n) WHERE n.x RETURN n");
  ASSERT_TRUE(where);
  EXPECT_EQ(find_pair(where->root(), Rule::where_clause)->text(), "WHERE n.x ");
  EXPECT_EQ(find_pair(where->root(), Rule::where_clause)->trimmed_text(), "WHERE n.x");
}

TEST(QueryClauses, AliasesAndDirectionsReadPrefixes) {
  // "ASC" after an item is AS + alias "C"; inside ORDER BY "ASCx" is ASC + x.
  const auto alias = parse_tolv_query("RETURN 1 ASC");
  ASSERT_TRUE(alias);
  // The item's expression is the number 1, which holds no identifier, so the first one found is
  // the alias.
  EXPECT_EQ(find_pair(alias->root(), Rule::identifier)->text(), "C");
  const auto distinct_name = parse_tolv_query("RETURN DISTINCT_x");
  ASSERT_TRUE(distinct_name);
  // The text parses without a distinct_flag, so DISTINCT_x is read as one name. Code must look for
  // the flag pair and not for the leading word.
  EXPECT_FALSE(find_pair(distinct_name->root(), Rule::distinct_flag));
}

TEST(QueryClauses, ReportsAtTheMissingPart) {
  EXPECT_EQ(location_of("MATCH n RETURN n"), "1:7");
  EXPECT_EQ(message_of("MATCH n RETURN n"), "expected node_pattern");
  EXPECT_EQ(message_of("OPTIONAL MATCH RETURN 1"), "expected node_pattern");
  // The text has 15 characters, so column 16 is one past its end: a part missing at the end of
  // input is reported there.
  EXPECT_EQ(location_of("UNWIND [1,2] AS"), "1:16");
  EXPECT_EQ(message_of("UNWIND [1,2] AS"), "expected variable");
  // The report lists what could still have continued the query at the second MATCH. After "n" that
  // includes each operator level and postfix form as well as the clauses that may follow RETURN,
  // so adding an operator or a tail to the grammar changes this string.
  EXPECT_EQ(message_of("MATCH (n) RETURN n MATCH (m)"),
            "expected EOI, union_keyword, order_by, limit, or_kw, and_kw, not_kw, xor_kw, comparison_op, "
            "is_check_op, in_kw, starts_with_kw, ends_with_kw, contains_kw, like_kw, between_kw, add_op, mul_op, "
            "property_access, or function_args");
  // Without a RETURN the query could already end here, hence EOI. edge_pattern is listed because
  // the pattern "(n)" could still grow.
  EXPECT_EQ(message_of("MATCH (n) FOO"),
            "expected EOI, union_keyword, using_fts_clause, query_clause, optional_match_clause, edge_pattern, "
            "where_clause, or return_clause");
}

}  // namespace query_clause_test
}  // namespace tolv::parser
