// The parse entry: trimming, EXPLAIN prefixes, statement dispatch and the
// small statements built beside it.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_statement_test {

// Exercises the parse entry itself: trimming, EXPLAIN prefixes, the text of grammar failures and
// the choice of statement type for short statements. The expected tree of one small query is kept
// here and wrapped by explain, so the prefix tests spell out only the layers around it. The last
// test checks that a parsed statement depends neither on the text it came from nor on the object
// it was copied from.
const std::string kQueryN =
    "Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"n\"), "
    "labels: [], properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: "
    "[ReturnItem { expression: Variable(\"n\"), alias: None }], distinct: false, order_by: None, limit: None, "
    "skip: None })] }";

// The inner text may itself come from this function, which is how stacked prefixes are written.
std::string explain(const std::string& inner, const char* type) {
  return "Explain { inner: " + inner + ", explain_type: " + type + " }";
}

// EXPLAIN needs no space after it, and without LOGICAL or PROFILE it means the physical plan.
// Prefixes nest from the outside in: in EXPLAIN EXPLAIN PROFILE the word PROFILE belongs to the
// inner one, so the outer stays PhysicalPlan.
TEST(AstStatement, ExplainPrefixes) {
  EXPECT_EQ(statement_text("MATCH (n) RETURN n"), kQueryN);
  EXPECT_EQ(statement_text(" \n EXPLAIN \t LOGICAL\n MATCH (n) RETURN n  "), explain(kQueryN, "LogicalPlan"));
  EXPECT_EQ(statement_text("EXPLAINMATCH (n) RETURN n"), explain(kQueryN, "PhysicalPlan"));
  EXPECT_EQ(statement_text("EXPLAIN PROFILE MATCH (n) RETURN n"), explain(kQueryN, "Profile"));
  EXPECT_EQ(statement_text("EXPLAIN EXPLAIN PROFILE MATCH (n) RETURN n"),
            explain(explain(kQueryN, "Profile"), "PhysicalPlan"));
}

TEST(AstStatement, GrammarFailuresAreTheBareReport) {
  // The prefix is case-sensitive, so lower-case explain goes to the grammar as ordinary text and
  // fails at its first character.
  const std::string lower = error_of("explain match (n) return n");
  EXPECT_TRUE(lower.starts_with(" --> 1:1")) << lower;
  const std::string alone = error_of("EXPLAIN");
  EXPECT_TRUE(alone.starts_with(" --> 1:1")) << alone;
  // The rest after EXPLAIN is reported from its own start.
  const std::string logica = error_of("EXPLAIN LOGICA");
  EXPECT_TRUE(logica.starts_with(" --> 1:1")) << logica;
  EXPECT_NE(logica.find("LOGICA"), std::string::npos) << logica;
  // A closing semicolon is refused. Comments are accepted after a statement but not before it.
  EXPECT_NE(error_of("MATCH (n) RETURN n;"), "<parsed>");
  EXPECT_EQ(error_of("MATCH (n) RETURN n // trailing comment"), "<parsed>");
  EXPECT_NE(error_of("// leading comment\nMATCH (n) RETURN n"), "<parsed>");
  // The report carries no label of its own in front, so callers can add one without doubling it.
  EXPECT_EQ(error_of("RETURN 1 RETURN 2").find("Parse error"), std::string::npos);
}

TEST(AstStatement, SmallStatements) {
  struct Case {
    const char* text;
    const char* debug;
  };
  // TABLE is skipped only when a name follows; alone, or as the start of a longer word such as
  // TABLES, it is the name itself. In a path, each node's pattern holds the edge that leads to the
  // next node, so the edge of (a)-[:R]->(b) sits with a and the last pattern has none.
  for (const Case& c : std::initializer_list<Case>{
           {"BEGIN TRANSACTION", "Transaction { kind: Begin }"},
           {"BEGIN", "Transaction { kind: Begin }"},
           {"COMMIT WORK", "Transaction { kind: Commit }"},
           {"ROLLBACK", "Transaction { kind: Rollback }"},
           {"CHECKPOINT", "Transaction { kind: Checkpoint }"},
           {"ANALYZE *", "Analyze { table_name: None }"},
           {"ANALYZE Person", "Analyze { table_name: Some(\"Person\") }"},
           {"ANALYZE TABLE Person", "Analyze { table_name: Some(\"Person\") }"},
           // The name is the one the grammar matched, whatever stands around it.
           {"ANALYZE TABLE", "Analyze { table_name: Some(\"TABLE\") }"},
           {"ANALYZE TABLES", "Analyze { table_name: Some(\"TABLES\") }"},
           {"ANALYZE TABLE_STATS", "Analyze { table_name: Some(\"TABLE_STATS\") }"},
           {"ANALYZE TABLE`P q`", "Analyze { table_name: Some(\"`P q`\") }"},
           {"ANALYZE // statistics\n  Person", "Analyze { table_name: Some(\"Person\") }"},
           {"CALL show_tables()", "Call { function_name: \"show_tables\", args: [] }"},
           {"CALL db.f(1, 'x')",
            "Call { function_name: \"db.f\", args: [Constant(Integer(1)), Constant(String(\"x\"))] }"},
           {"INSTALL EXTENSION Json", "Extension { extension_name: \"Json\", action: Install }"},
           {"LOAD fts", "Extension { extension_name: \"fts\", action: Load }"},
           {"UNINSTALL vector", "Extension { extension_name: \"vector\", action: Uninstall }"},
           {"CREATE (a:P)-[:R]->(b:P)",
            "CreateDml { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"a\"), labels: [\"P\"], "
            "properties: [] }), edge: Some(EdgePattern { variable: None, labels: [\"R\"], direction: LeftToRight, "
            "properties: [], lower_bound: None, upper_bound: None }) }, Pattern { node: Some(NodePattern { "
            "variable: Some(\"b\"), labels: [\"P\"], properties: [] }), edge: None }] }"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(statement_text(c.text), c.debug);
  }
  // Call arguments are full expressions, so their failures end the statement.
  EXPECT_EQ(error_of("CALL f(9223372036854775808)"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

// A CREATE on its own becomes CreateDml, but with a RETURN it becomes a Query whose first clause
// is Create, so the returned items are kept.
TEST(AstStatement, CreateWithReturnKeepsTheReturn) {
  EXPECT_EQ(statement_text("CREATE (a:P) RETURN a"),
            "Query { clauses: [Create(CreateClause { patterns: [Pattern { node: Some(NodePattern { variable: "
            "Some(\"a\"), labels: [\"P\"], properties: [] }), edge: None }] }), Return(ReturnClause { expressions: "
            "[ReturnItem { expression: Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, "
            "skip: None })] }");
  // The RETURN part is really built here, since its LIMIT is checked.
  EXPECT_EQ(error_of("CREATE (a:P) RETURN a LIMIT -1"), "LIMIT must be a non-negative 64-bit integer, got `-1`");
}

TEST(AstStatement, ResultOutlivesTheText) {
  std::string text = "MATCH (n:Person {name: 'Ann'}) RETURN n.name AS name";
  auto parsed = parse_query(text);
  ASSERT_TRUE(parsed);
  // Rendered while the text is still intact, to have something to compare with later.
  const std::string before = parsed->debug_string();
  // Overwrites the characters with the same number of x, so a name still pointing into the text
  // would read differently afterwards.
  text.assign(text.size(), 'x');
  text.shrink_to_fit();
  const ast::Statement copy = *parsed;
  // Drops the original tree, so the copy must own all its nodes to print the same text.
  parsed.value() = ast::Statement{};
  EXPECT_EQ(copy.debug_string(), before);
}

}  // namespace ast_statement_test
}  // namespace tolv::parser::testing
