// Boolean, comparison, arithmetic, postfix, primary and composite forms.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace expression_test {

using testing::child_rules;
using testing::collect_pairs;
using testing::find_pair;

// Letter case and word ends decide many rows. The boolean words match in mixed case ("AnD",
// "xOr"), and so does the "and" inside BETWEEN, while IN, IS NULL, WHERE and CASE must be upper
// case. A keyword that runs on into another name character is not that keyword, so "a LIKELY"
// fails and "CASEx" is accepted as a plain name.
TEST(Expressions, AcceptsAndRejects) {
  // A row passes only if the statement parses to its end: "a < b < c" has a valid start but fails
  // on the second "<". One NOT is allowed per level, so "NOT NOT a" fails, while the parentheses
  // in "NOT (NOT a)" start a new expression. In "a BETWEEN 1 AND 2 AND b" the first AND separates
  // the bounds and the second joins two conditions.
  testing::expect_acceptance(
      {
      // boolean and comparison level
      {"a or b AnD c xOr d", true},
      {"not a", true},
      {"NOT NOT a", false},
      {"NOT (NOT a)", true},
      {"NOT", false},
      {"a AND NOT", false},
      {"a ORDER", false},
      {"a IS NULL", true},
      {"a ISNOTNULL", true},
      {"a IS not NULL", false},
      {"a is NULL", false},
      {"a IS NULLx", false},
      {"a IN [1]", true},
      {"a IN$p", true},
      {"a INx", false},
      {"a in [1]", false},
      {"a NOT IN [1]", true},
      {"a NOT INx", false},
      {"a not in [1]", false},
      {"a STARTS WITH 'x'", true},
      {"a STARTS\n// c\nWITH 'x'", true},
      {"a STARTSWITH 'x'", false},
      {"a ENDS WITH b.c", true},
      {"a NOT ENDS WITH 'x'", true},
      {"a CONTAINS'x'", true},
      {"a NOT CONTAINS 'x'", true},
      {"a CONTAINSx", false},
      {"a LIKE 'x%'", true},
      {"a LIKELY", false},
      {"a BETWEEN 1 and 2", true},
      {"a BETWEEN 1 AND 2 AND b", true},
      {"a BETWEEN 1", false},
      {"a BETWEEN 1 OR 2", false},
      {"a <> 1", true},
      {"a < = 1", false},
      {"a != 1", false},
      {"a == 1", false},
      {"a < b < c", false},
      {"a =", false},
      {"a=1", true},
      // arithmetic, postfix, primary
      {"1 - 2", true},
      {"1-2", true},
      {"a * -b", true},
      {"a - -b", true},
      {"2 ^ 3", false},
      {"7 % 2", true},
      {"a.b[0].c[1][2]", true},
      {"[1][0]", true},
      {"{a: 1}.a", true},
      {"f(x).y", true},
      {"$p[0]", true},
      {"(1 + 2).x", true},
      {"a. `b c`", true},
      {"a . b", true},
      {"a[]", false},
      {"a[1..2]", false},
      {"count(*)", true},
      {"count(*, 1)", false},
      {"f ()", true},
      {"f(1, 2)", true},
      {"f(1,)", false},
      {"f(DISTINCT a)", false},
      {"a.b(1)", false},
      {"$ name", true},
      {"$`a b`", true},
      {"$1", false},
      {"truex", false},
      {"CASE", true},
      {"EXISTS", true},
      {"EXISTS(1)", true},
      {"(a = 1) + (b OR c)", true},
      // CASE, lambda, list predicates, EXISTS
      {"CASE WHEN a THEN 1 END", true},
      {"CASE a WHEN 1 THEN 2 ELSE 3 END", true},
      {"CASE WHENx WHEN 1 THEN 2 END", true},
      {"CASE WHEN(a)THEN'x'ELSE-1 END", true},
      {"CASE WHEN a THEN 1 END.x", true},
      {"CASE ELSE 1 END", false},
      {"CASE WHEN a THEN 1 ELSE 2 ELSE 3 END", false},
      {"CASE WHEN a THEN 1 ELSE 2 WHEN b THEN 3 END", false},
      {"CASE WHEN a THEN 1", false},
      {"case when a then 1 end", false},
      {"CASEx", true},
      {"x -> x + 1", true},
      {"(x) -> x", false},
      {"x - > x", false},
      {"f(x -> x + 1, 2)", true},
      {"ANY(x IN [1] WHERE x > 0)", true},
      {"ALL(x IN[1]WHERE x)", true},
      {"ANY(x in [1] WHERE x)", false},
      {"ANY(x IN [1] where x)", false},
      {"NONE(x IN [1])", true},
      {"SINGLE(x IN [1] WHERE x)", true},
      {"EXISTS { MATCH (n) RETURN n }", true},
      {"EXISTS // c\n{ MATCH (n) }", true},
      {"EXISTS {}", false},
      },
      "RETURN ");
}

// The child rules of the first pair of `rule` in "RETURN <expr>".
std::string shape(const std::string& expr, Rule rule) { return testing::shape_of("RETURN " + expr, rule); }

// A level holds its operands and operators as siblings in source order, not as nested binary
// nodes, so code that walks the tree has to apply associativity itself. A level without an
// operator still leaves its pair: "1" gives an expression that holds an or_expr, and so on down.
TEST(Expressions, LevelsAreFlatLists) {
  EXPECT_EQ(shape("a OR b OR c", Rule::or_expr), "xor_expr or_kw xor_expr or_kw xor_expr");
  // The AND sits one level lower, inside the second xor_expr, so precedence shows as depth and
  // or_expr lists just three children.
  EXPECT_EQ(shape("a OR b AND c", Rule::or_expr), "xor_expr or_kw xor_expr");
  EXPECT_EQ(shape("a AND b OR c", Rule::and_expr), "not_expr and_kw not_expr");
  EXPECT_EQ(shape("a + b - c", Rule::additive_expr),
            "multiplicative_expr add_op multiplicative_expr add_op multiplicative_expr");
  EXPECT_EQ(shape("a + b * c", Rule::additive_expr), "multiplicative_expr add_op multiplicative_expr");
  EXPECT_EQ(shape("a * b + c", Rule::multiplicative_expr), "unary_expr mul_op unary_expr");
  EXPECT_EQ(shape("1", Rule::expression), "or_expr");
  EXPECT_EQ(shape("1", Rule::comparison_expr), "additive_expr");
  // ".b" leaves a property_access, but "[0]" leaves the bare index expression with no pair for the
  // brackets. The child's rule is what tells the two postfix forms apart.
  EXPECT_EQ(shape("a.b[0]", Rule::postfix_expr), "primary property_access expression");
  EXPECT_EQ(shape("count(*)", Rule::primary), "variable function_args");
  EXPECT_EQ(shape("count(*)", Rule::function_args), "star");
  EXPECT_EQ(shape("f()", Rule::function_args), "");
  EXPECT_EQ(shape("$p", Rule::parameter), "identifier");
}

// A leading NOT is a child of not_expr and negates the whole comparison. A NOT after the left
// operand goes into an operator pair of its own, such as not_in_op, and not_expr then has a single
// child. Both mean the same to a reader, but code that looks for negation has to check both
// places.
TEST(Expressions, NotFormsGiveDifferentTrees) {
  EXPECT_EQ(shape("NOT a IN [1]", Rule::not_expr), "not_kw comparison_expr");
  EXPECT_EQ(shape("NOT a IN [1]", Rule::comparison_expr), "additive_expr in_op");
  EXPECT_EQ(shape("a NOT IN [1]", Rule::not_expr), "comparison_expr");
  EXPECT_EQ(shape("a NOT IN [1]", Rule::comparison_expr), "additive_expr not_in_op");
  EXPECT_EQ(shape("a NOT IN [1]", Rule::not_in_op), "not_kw additive_expr");
  // STARTS WITH leaves a keyword pair between the NOT and the operand, while IN leaves none in
  // not_in_op, so the operand's child index differs between the two.
  EXPECT_EQ(shape("a NOT STARTS WITH 'x'", Rule::not_starts_with_op), "not_kw starts_with_kw additive_expr");
  // The bounds are additive_expr, a level below the boolean words, so the lower bound cannot
  // swallow the "and" that separates it from the upper one.
  EXPECT_EQ(shape("a BETWEEN 1 and 2", Rule::between_op), "between_kw additive_expr and_kw additive_expr");
  EXPECT_EQ(shape("a < b", Rule::comparison_expr), "additive_expr comparison_op additive_expr");
  EXPECT_EQ(shape("a IS NOT NULL", Rule::comparison_expr), "additive_expr is_check_op");
}

// These forms share their opening words with ordinary names and calls. When the special form does
// not fit, the same text is read as a variable or a call, and the shapes below show which reading
// won.
TEST(Expressions, CompositeShapes) {
  EXPECT_EQ(shape("CASE WHEN a THEN 1 ELSE 2 END", Rule::case_expr),
            "case_expr_start case_when case_else case_expr_end");
  EXPECT_EQ(shape("CASE a WHEN 1 THEN 2 WHEN 3 THEN 4 END", Rule::case_expr),
            "case_expr_start case_subject case_when case_when case_expr_end");
  // "WHENx" is not the keyword WHEN, so it becomes the subject, and the real WHEN after it starts
  // the only branch.
  EXPECT_EQ(shape("CASE WHENx WHEN 1 THEN 2 END", Rule::case_expr),
            "case_expr_start case_subject case_when case_expr_end");
  // WHEN and THEN have pairs of their own, so the condition is child 1 and the result child 3.
  EXPECT_EQ(shape("CASE WHEN a THEN 1 END", Rule::case_when), "case_when_start expression case_then expression");
  EXPECT_EQ(shape("CASE WHEN a THEN 1 ELSE 2 END", Rule::case_else), "case_else_start expression");
  EXPECT_EQ(shape("x -> x + 1", Rule::lambda_expr), "variable expression");
  // The children are the loop variable, the list and the condition. The word ANY leaves no child
  // pair, so it has to be read from the predicate's own text.
  EXPECT_EQ(shape("ANY(x IN [1] WHERE x)", Rule::list_predicate), "variable expression expression");
  // Without a WHERE there is no list predicate. The text becomes a call of a function named ALL,
  // with "x IN [1]" as its argument.
  EXPECT_EQ(shape("ALL(x IN [1])", Rule::list_predicate), "<none>");
  EXPECT_EQ(shape("ALL(x IN [1])", Rule::primary), "variable function_args");
  EXPECT_EQ(shape("any(x IN [1])", Rule::primary), "variable function_args");
  EXPECT_EQ(shape("EXISTS { MATCH (n) }", Rule::exists_subquery), "query_statement");
  EXPECT_EQ(shape("EXISTS(1)", Rule::primary), "variable function_args");
  EXPECT_EQ(shape("CASE", Rule::primary), "variable");
}

TEST(Expressions, SpansOfSignsAndKeywords) {
  const std::string text = "RETURN + 1, a Or b, x IS  NOT NULL";
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_pair(tree->root(), Rule::unary_expr)->text(), "+ 1");
  EXPECT_EQ(find_pair(tree->root(), Rule::or_kw)->text(), "Or");
  EXPECT_EQ(find_pair(tree->root(), Rule::is_check_op)->text(), "IS  NOT NULL");
  std::vector<Pair> postfix;
  collect_pairs(tree->root(), Rule::postfix_expr, postfix);
  EXPECT_EQ(postfix[0].text(), "1");  // ends at the "," that no postfix form takes
  // The span keeps the space before "Or", so the text of a postfix_expr can end in white space and
  // should not be compared with a bare name.
  EXPECT_EQ(postfix[1].text(), "a ");
}

// The text has 10 characters and the report points to column 11, just past the end. The operator
// was accepted and its right operand is what is missing, so the message names primary and not the
// operators that could follow "1".
TEST(Expressions, ReportsBehindADanglingOperator) {
  EXPECT_EQ(testing::location_of("RETURN 1 +"), "1:11");
  EXPECT_EQ(testing::message_of("RETURN 1 +"), "expected primary");
}

}  // namespace expression_test
}  // namespace tolv::parser
