// Expression trees built through the real grammar, compared by debug text.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_expression_test {

// Compares the trees built for single expressions with expected debug text. The one-letter helpers
// each render one kind of node and take already rendered operands, so nested calls mirror the
// shape of the expected tree. Tables of such pairs go through expect_all, which has each
// expression parsed behind a RETURN. The last test uses whole statements instead and checks that
// failures deep inside an expression surface unchanged.
std::string I(long long v) { return "Constant(Integer(" + std::to_string(v) + "))"; }
// The text is pasted in unescaped, so it suits only strings that the debug text prints as they
// are.
std::string S(const std::string& v) { return "Constant(String(\"" + v + "\"))"; }
std::string V(const std::string& name) { return "Variable(\"" + name + "\")"; }
std::string P(const std::string& object, const std::string& key) {
  return "PropertyAccess(" + object + ", \"" + key + "\")";
}
// Operands are rendered text: B("Add", I(1), I(2)) gives BinaryOp(Add, Constant(Integer(1)),
// Constant(Integer(2))).
std::string B(const std::string& op, const std::string& l, const std::string& r) {
  return "BinaryOp(" + op + ", " + l + ", " + r + ")";
}
std::string U(const std::string& op, const std::string& operand) { return "UnaryOp(" + op + ", " + operand + ")"; }

struct Case {
  const char* text;
  std::string expected;
};

// An expression that fails to build is compared as "error: ..." text, so it fails its own row and
// the rest still run.
void expect_all(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expression_text(c.text), c.expected);
  }
}

// Operators of equal rank group to the left: 10 - 4 - 3 is (10 - 4) - 3. Parentheses leave no node
// and only change the shape. NOT binds looser than a comparison, so NOT a = b negates the whole
// equality. Unary plus vanishes, and unary minus applies after property access. In - -5 the inner
// sign belongs to the literal, giving Negate of -5, but in 3 - -2 the first minus is the
// subtraction, so the second becomes a Negate of 2.
TEST(AstExpression, ArithmeticAndBooleanPrecedence) {
  expect_all({
      {"1 + 2 * 3", B("Add", I(1), B("Multiply", I(2), I(3)))},
      {"(1 + 2) * 3", B("Multiply", B("Add", I(1), I(2)), I(3))},
      {"10 - 4 - 3", B("Subtract", B("Subtract", I(10), I(4)), I(3))},
      {"7 % 4 / 2", B("Divide", B("Modulo", I(7), I(4)), I(2))},
      {"a OR b AND c", B("Or", V("a"), B("And", V("b"), V("c")))},
      {"a XOR b OR c", B("Or", B("Xor", V("a"), V("b")), V("c"))},
      {"a and b", B("And", V("a"), V("b"))},
      {"NOT a = b", U("Not", B("Equal", V("a"), V("b")))},
      {"-x", U("Negate", V("x"))},
      {"+x", V("x")},
      {"- -5", U("Negate", I(-5))},
      {"3 - -2", B("Subtract", I(3), U("Negate", I(2)))},
      {"-n.age", U("Negate", P(V("n"), "age"))},
  });
}

// Indexing has no node type of its own: x[0] is a call of the function "[]" with the container and
// the index as arguments. Suffixes apply from left to right, so in a.b[0].c the outermost node is
// the access to c. Map entries keep their order and repeated keys stay, a parameter loses its $
// and a quoted property name keeps its backticks.
TEST(AstExpression, PostfixFormsAndPrimaries) {
  expect_all({
      {"x[0]", "FunctionCall(\"[]\", [" + V("x") + ", " + I(0) + "])"},
      {"x[i][j]", "FunctionCall(\"[]\", [FunctionCall(\"[]\", [" + V("x") + ", " + V("i") + "]), " + V("j") + "])"},
      {"a.b[0].c", P("FunctionCall(\"[]\", [" + P(V("a"), "b") + ", " + I(0) + "])", "c")},
      {"n.name", P(V("n"), "name")},
      {"n.`first name`", P(V("n"), "`first name`")},
      {"toUpper(s)", "FunctionCall(\"toUpper\", [" + V("s") + "])"},
      {"COUNT(*)", "FunctionCall(\"COUNT\", [Star])"},
      {"f()", "FunctionCall(\"f\", [])"},
      {"$p", "Parameter(\"p\")"},
      {"[]", "List([])"},
      {"[1, 'a']", "List([" + I(1) + ", " + S("a") + "])"},
      {"{a: 1, a: 2}", "Map([(\"a\", " + I(1) + "), (\"a\", " + I(2) + ")])"},
      {"x -> x + 1", "Lambda { var_name: \"x\", body: " + B("Add", V("x"), I(1)) + " }"},
      {"TRUE", "Constant(Bool(true))"},
      {"false", "Constant(Bool(false))"},
      {"NULL", "Constant(Null)"},
      {"2.5", "Constant(Float(2.5))"},
  });
}

TEST(AstExpression, ListPredicatesAndExists) {
  // Shared by the rows that differ only in what stands between ANY and its parenthesis. One has a
  // comment with parentheses of its own, which must not be taken for the start of the predicate.
  const std::string pred = "ListPredicate { quantifier: Any, list: " + V("list") + ", var_name: \"x\", predicate: " +
                           B("GreaterThan", V("x"), I(1)) + " }";
  expect_all({
      {"ANY(x IN list WHERE x > 1)", pred},
      {"ANY (x IN list WHERE x > 1)", pred},
      {"ANY // some (of them)\n (x IN list WHERE x > 1)", pred},
      {"SINGLE(y IN [1] WHERE true)", "ListPredicate { quantifier: Single, list: List([" + I(1) +
                                          "]), var_name: \"y\", predicate: Constant(Bool(true)) }"},
      {"EXISTS { MATCH (n) RETURN n }",
       "ExistsSubquery(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"n\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: " +
           V("n") + ", alias: None }], distinct: false, order_by: None, limit: None, skip: None })] })"},
  });
}

// NOT before IN has an operator of its own, NotIn, while NOT before STARTS WITH, ENDS WITH or
// CONTAINS wraps the positive form in Not. A NOT in front of the whole expression wraps too, so
// NOT x IN [1, 2] and x NOT IN [1, 2] give different trees.
TEST(AstExpression, ComparisonsAndSuffixes) {
  const std::string list12 = "List([" + I(1) + ", " + I(2) + "])";
  // BETWEEN becomes two comparisons joined by And, with the tested operand appearing in both: x
  // BETWEEN 1 AND 5 is x >= 1 And x <= 5. The first AND after BETWEEN belongs to the range, so in
  // x BETWEEN 1 and 5 AND y only the second joins y.
  expect_all({
      {"a = b", B("Equal", V("a"), V("b"))},
      {"a <> b", B("NotEqual", V("a"), V("b"))},
      {"a >= b", B("GreaterThanOrEqual", V("a"), V("b"))},
      {"a <= b", B("LessThanOrEqual", V("a"), V("b"))},
      {"x IS NULL", U("IsNull", V("x"))},
      {"x IS NOT NULL", U("IsNotNull", V("x"))},
      // A word inside a comment is no keyword.
      {"x IS // NOT\n NULL", U("IsNull", V("x"))},
      {"x IS NOT // null check\n NULL", U("IsNotNull", V("x"))},
      {"x IN [1, 2]", B("In", V("x"), list12)},
      {"x NOT IN [1, 2]", B("NotIn", V("x"), list12)},
      {"NOT x IN [1, 2]", U("Not", B("In", V("x"), list12))},
      {"name NOT STARTS WITH 'A'", U("Not", B("StartsWith", V("name"), S("A")))},
      {"name STARTS WITH 'A'", B("StartsWith", V("name"), S("A"))},
      {"name ENDS WITH 'z'", B("EndsWith", V("name"), S("z"))},
      {"name not ENDS WITH 'z'", U("Not", B("EndsWith", V("name"), S("z")))},
      {"name CONTAINS 'z'", B("Contains", V("name"), S("z"))},
      {"name NOT CONTAINS 'z'", U("Not", B("Contains", V("name"), S("z")))},
      {"s LIKE 'a%'", B("Like", V("s"), S("a%"))},
      {"x BETWEEN 1 AND 5",
       B("And", B("GreaterThanOrEqual", V("x"), I(1)), B("LessThanOrEqual", V("x"), I(5)))},
      {"x BETWEEN 1 and 5 AND y",
       B("And", B("And", B("GreaterThanOrEqual", V("x"), I(1)), B("LessThanOrEqual", V("x"), I(5))), V("y"))},
      {"a + 1 < b * 2", B("LessThan", B("Add", V("a"), I(1)), B("Multiply", V("b"), I(2)))},
  });
}

// Without a subject, each WHEN holds a condition; with one, it holds a value. Both forms share one
// node type and are told apart by the subject being None or Some. A missing ELSE stays None and is
// not filled in with a null constant.
TEST(AstExpression, CaseExpressions) {
  expect_all({
      {"CASE WHEN a > 1 THEN 'big' END",
       "Case(CaseExpr { subject: None, alternatives: [CaseAlternative { when: " + B("GreaterThan", V("a"), I(1)) +
           ", then: " + S("big") + " }], else_expr: None })"},
      {"CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END",
       "Case(CaseExpr { subject: Some(" + V("x") + "), alternatives: [CaseAlternative { when: " + I(1) +
           ", then: " + S("one") + " }, CaseAlternative { when: " + I(2) + ", then: " + S("two") +
           " }], else_expr: Some(" + S("many") + ") })"},
  });
}

// The same kind of bad number is placed at the top, in a call inside a list, in a comparison of a
// WHERE and in the upper bound of BETWEEN. Each must reach the caller with the message unchanged,
// so no level may drop or reword an operand's error.
TEST(AstExpression, FailuresOfOperandsReachTheStatement) {
  EXPECT_EQ(error_of("RETURN 9223372036854775808"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
  EXPECT_EQ(error_of("RETURN [1, f(9223372036854775808)]"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
  EXPECT_EQ(error_of("MATCH (a) WHERE a.x = 99999999999999999999 RETURN a"),
            "Int: number too large to fit in target type (for string '99999999999999999999')");
  EXPECT_EQ(error_of("RETURN x BETWEEN 1 AND 9223372036854775808"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
}

}  // namespace ast_expression_test
}  // namespace tolv::parser::testing
