// The choice among statement forms, EXPORT/IMPORT, UNION, CALL, CREATE.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace statement_level_test {

using testing::accepts;
using testing::child_rules;
using testing::statement_form;

// The rule of the statement form a text parses to; "" when it fails.
std::string form_of(std::string_view text) {
  // A failed parse yields a false tree, which becomes "" here. That is the same value the table
  // uses for rejected text, so one comparison checks both the accepted and the refused cases.
  const auto tree = parse_tolv_query(text);
  if (!tree) return "";
  return std::string(rule_name(statement_form(*tree).rule()));
}

// Neighbouring rows mark where one form ends and the next begins. A row that stops matching one
// form may still be taken by another: LOAD FROM "f.csv" is a multi_db_statement, but without the
// quoted path LOAD FROM becomes an extension_statement instead of an error. USE GRAPH without a
// name likewise moves from graph_statement to multi_db_statement.
TEST(StatementLevel, ChoosesTheForm) {
  struct Case {
    const char* text;
    const char* form;  // "" = rejected
  };
  const Case cases[] = {
      {"EXPORT DATABASE \"d\"", "export_database"},
      {"EXPORTDATABASE\"d\"", "export_database"},
      {"EXPORT DATABASE \"d\" (a = 1, b = 'x', c = true, d = NULL, e = 1.5)", "export_database"},
      {"EXPORT DATABASE \"d\" ()", ""},
      {"EXPORT DATABASE \"d\" (a = b)", ""},
      {"EXPORT DATABASE \"d\" (a = [1])", ""},
      {"EXPORT DATABASE \"d\" (a = {k: 1})", ""},
      {"IMPORT DATABASE \"d\" (a = 1)", "import_database"},
      {"export database \"d\"", ""},
      {"CALL db . labels ( )", "call_statement"},
      {"CALL f(1, 2) RETURN *", "call_statement"},
      {"CALL f", ""},
      {"CALL f() MATCH (n)", ""},
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN b", "union_statement"},
      {"RETURN 1 UNION RETURN 2 UNION RETURN 3", ""},
      {"CREATE (a), (b) RETURN a", "create_dml_statement"},
      {"CREATE (a) SET a.x = 1", ""},
      {"CREATE (a) WITH a", ""},
      {"CREATE NODE TABLE t (a INT64, PRIMARY KEY (a))", "ddl_statement"},
      {"CREATE ART INDEX i FOR (n:T) ON (n.p)", "ddl_statement"},
      {"MATCH (n) RETURN n", "query_statement"},
      {"ANALYZE t", "analyze_statement"},
      {"COMMIT", "transaction_statement"},
      {"USE GRAPH g", "graph_statement"},
      {"USE GRAPH", "multi_db_statement"},
      {"LOAD FROM \"f.csv\"", "multi_db_statement"},
      {"LOAD FROMX", "extension_statement"},
      {"LOAD FROM", "extension_statement"},
      {"DETACH DATABASE d", "multi_db_statement"},
      {"INSTALL json", "extension_statement"},
  };
  for (const Case& c : cases) {
    // The expectation below does not stop the loop, so the trace tells which text a failure
    // belongs to.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_of(c.text), c.form);
  }
}

TEST(StatementLevel, UnionKeywordSpanTellsAll) {
  const auto plain = parse_tolv_query("RETURN 1 UNION RETURN 2");
  ASSERT_TRUE(plain);
  const Pair union_statement = statement_form(*plain);
  EXPECT_EQ(child_rules(union_statement), "query_statement union_keyword query_statement");
  const Pair keyword = *union_statement.first_child(Rule::union_keyword);
  // The raw span keeps the blank after UNION, six characters in all. Code that compares the
  // keyword must use trimmed_text.
  EXPECT_EQ(keyword.text(), "UNION ");
  EXPECT_EQ(keyword.trimmed_text(), "UNION");

  const auto all = parse_tolv_query("RETURN 1 UNION // c\n ALL RETURN 2");
  ASSERT_TRUE(all);
  // With ALL, the one pair runs from UNION through the comment and the line break up to ALL. Its
  // text therefore need not equal "UNION ALL", even though both words are there.
  EXPECT_EQ(statement_form(*all).first_child(Rule::union_keyword)->text(), "UNION // c\n ALL");
}

TEST(StatementLevel, ChildrenOfTheForms) {
  const auto call = parse_tolv_query("CALL a.b(1) RETURN x");
  ASSERT_TRUE(call);
  const Pair call_statement = statement_form(*call);
  EXPECT_EQ(child_rules(call_statement), "call_clause return_clause");
  EXPECT_EQ(child_rules(*call_statement.first_child(Rule::call_clause)), "function_name call_args");
  // The dot of a.b leaves no pair, so a qualified name is read as its identifiers in order.
  // function_name sits below call_clause, not directly below the statement, hence find_pair rather
  // than first_child.
  EXPECT_EQ(child_rules(*testing::find_pair(call_statement, Rule::function_name)), "identifier identifier");

  const auto export_db = parse_tolv_query("EXPORT DATABASE 'p' (format = 'csv')");
  ASSERT_TRUE(export_db);
  EXPECT_EQ(child_rules(statement_form(*export_db)), "string export_options");
  EXPECT_EQ(child_rules(*testing::find_pair(export_db->root(), Rule::export_option)), "identifier literal");

  const auto create = parse_tolv_query("CREATE (a), (b)-[:R]->(c)");
  ASSERT_TRUE(create);
  // Each comma-separated path is one pattern, however many nodes it has: (b)-[:R]->(c) counts
  // once.
  EXPECT_EQ(child_rules(statement_form(*create)), "pattern pattern");
}

}  // namespace statement_level_test
}  // namespace tolv::parser
