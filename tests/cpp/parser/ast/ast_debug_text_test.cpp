// The one-line debug text of the syntax-tree records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/parser/ast/clause.h"
#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_debug_text_test {

using ast::Expression;
using ast::Literal;

TEST(AstDebugText, ExamplesFromParsedStatements) {
  EXPECT_EQ(expression_text("n.age > 30"),
            "BinaryOp(GreaterThan, PropertyAccess(Variable(\"n\"), \"age\"), Constant(Integer(30)))");
  // The star of count(*) is an entry in the argument list, so the call prints differently from one
  // with no arguments.
  EXPECT_EQ(expression_text("count(*)"), "FunctionCall(\"count\", [Star])");
  EXPECT_EQ(expression_text("{name: 1.5}"), "Map([(\"name\", Constant(Float(1.5)))])");
  // Clauses are joined by " | ". An absent optional field prints None, while an empty list prints
  // [].
  EXPECT_EQ(clauses_text("MATCH (n) DETACH DELETE n"),
            "Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"n\"), labels: [], "
            "properties: [] }), edge: None }], fts_query: None }) | "
            "Delete(DeleteClause { detach: true, expressions: [Variable(\"n\")] })");
  EXPECT_EQ(clauses_text("MATCH (n:Person)"),
            "Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"n\"), labels: "
            "[\"Person\"], properties: [] }), edge: None }], fts_query: None })");
}

TEST(AstDebugText, Floats) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e16 and 1e-5 take the exponent form, while 0.0001 is still written out. A whole value keeps
  // its ".0", so that 3.0 cannot be taken for an integer, and negative zero keeps its sign.
  for (const Case& c : std::initializer_list<Case>{
           {1e16, "Constant(Float(1e16))"},
           {0.0001, "Constant(Float(0.0001))"},
           {0.00001, "Constant(Float(1e-5))"},
           {3.0, "Constant(Float(3.0))"},
           {-0.0, "Constant(Float(-0.0))"},
           {123.25, "Constant(Float(123.25))"},
           {1.5e-5, "Constant(Float(1.5e-5))"},
           {std::numeric_limits<double>::quiet_NaN(), "Constant(Float(NaN))"},
           {std::numeric_limits<double>::infinity(), "Constant(Float(inf))"},
           {-std::numeric_limits<double>::infinity(), "Constant(Float(-inf))"},
       }) {
    // Comparing text lets NaN be checked too; as a value it would not equal itself.
    EXPECT_EQ(ast::make_constant(Literal::Float{c.value}).debug_string(), c.text);
  }
  // Through the grammar as well.
  EXPECT_EQ(expression_text("10000000000000000.0"), "Constant(Float(1e16))");
  EXPECT_EQ(expression_text("0.00001"), "Constant(Float(1e-5))");
}

TEST(AstDebugText, TextEscapes) {
  EXPECT_EQ(Expression(Expression::Variable{"a\"b"}).debug_string(), "Variable(\"a\\\"b\")");
  // The literal is passed as a C string, so it ends at \x00 and the expected text stops after z.
  // The next case gives a length to keep the zero byte and what follows it.
  EXPECT_EQ(ast::make_constant(Literal::String{"t\tn\nr\rz\x00q\\'"}).debug_string(),
            "Constant(String(\"t\\tn\\nr\\rz\"))");
  // The five characters are z, a zero byte, q, a backslash and a single quote. The backslash is
  // doubled; the single quote needs no escape inside double quotes.
  EXPECT_EQ(ast::make_constant(Literal::String{std::string("z\0q\\'", 5)}).debug_string(),
            "Constant(String(\"z\\0q\\\\'\"))");
  // The accented letter passes through as its UTF-8 bytes; the zero-width space, which would be
  // invisible, prints as its code point.
  EXPECT_EQ(ast::make_constant(Literal::String{"caf\xc3\xa9 \xe2\x80\x8b"}).debug_string(),
            "Constant(String(\"caf\xc3\xa9 \\u{200b}\"))");
}

TEST(AstDebugText, UnitFormsAndEmptyLists) {
  EXPECT_EQ(Expression(Expression::Star{}).debug_string(), "Star");
  EXPECT_EQ(ast::make_constant(Literal::Null{}).debug_string(), "Constant(Null)");
  EXPECT_EQ(Expression(Expression::FunctionCall{"f", {}}).debug_string(), "FunctionCall(\"f\", [])");
  EXPECT_EQ(clauses_text("RETURN *"),
            "Return(ReturnClause { expressions: [ReturnItem { expression: Star, alias: None }], distinct: false, "
            "order_by: None, limit: None, skip: None })");
  // The limit prints as a bare number, not as a Constant expression like the projected 1.
  EXPECT_EQ(clauses_text("RETURN 1 AS one LIMIT 10"),
            "Return(ReturnClause { expressions: [ReturnItem { expression: Constant(Integer(1)), alias: "
            "Some(\"one\") }], distinct: false, order_by: None, limit: Some(10), skip: None })");
}

// A star without bounds means at least one hop and no upper end, hence Some(1) and None. The edge
// sits in the Pattern of the node written before it; the unnamed node after it gets a Pattern of
// its own.
TEST(AstDebugText, VariableLengthEdge) {
  EXPECT_EQ(clauses_text("MATCH (a)-[r:KNOWS*]->()"),
            "Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"a\"), labels: [], "
            "properties: [] }), edge: Some(EdgePattern { variable: Some(\"r\"), labels: [\"KNOWS\"], direction: "
            "LeftToRight, properties: [], lower_bound: Some(1), upper_bound: None }) }, Pattern { node: Some(NodePattern { variable: None, labels: [], properties: [] }), "
            "edge: None }], fts_query: None })");
}

}  // namespace ast_debug_text_test
}  // namespace tolv::parser::testing
