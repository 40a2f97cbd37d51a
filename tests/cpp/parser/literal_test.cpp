// Strings, numbers, truth values, null, lists and maps.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace literal_test {

using testing::find_pair;

// The rule and text of the literal-level pair of "RETURN <expr>", or "" when
// the statement fails.
std::string literal_of(const std::string& expr) {
  const std::string text = "RETURN " + expr;
  const auto tree = parse_tolv_query(text);
  // An empty result cannot be mistaken for a match, because a successful one has at least a rule
  // name and a space.
  if (!tree) return "";
  const Pair primary = *find_pair(tree->root(), Rule::primary);
  Pair inner = *primary.first_child();
  // A literal pair only wraps the specific kind, so "1." is unwrapped from literal to float. Other
  // primaries, such as variables, keep their first child.
  if (inner.rule() == Rule::literal) inner = *inner.first_child();
  return std::string(rule_name(inner.rule())) + " " + std::string(inner.text());
}

// TRUE and FALSE match in any mix of case, but NULL only in upper case. An exponent needs the dot
// before it and may carry a minus but no plus, so "1.E-3" passes while "1e3" and "1.5e+3" fail.
// Quotes and escapes stay in the text undecoded.
TEST(Literals, ReadAsTheirRule) {
  struct Case {
    const char* expr;
    const char* literal;
  };
  const Case cases[] = {
      {"TRUE", "boolean_literal TRUE"},
      {"true", "boolean_literal true"},
      {"True", "boolean_literal True"},
      {"fAlSe", "boolean_literal fAlSe"},
      {"NULL", "null_literal NULL"},
      {"null", "primary null"},  // a variable; checked below
      {"TRUEx", ""},
      {"NULLx", ""},
      {"1.", "float 1."},
      {"1.5e10", "float 1.5e10"},
      {"1.E-3", "float 1.E-3"},
      {"1.5e+3", ""},
      {"1e3", ""},
      {"007", "integer 007"},
      {".5", ""},
      {"'say \"hi\"'", "string 'say \"hi\"'"},
      {"\"it's\"", "string \"it's\""},
      {"'a\nb'", "string 'a\nb'"},
      {"'a\\'b'", "string 'a\\'b'"},
      {"'\\q\\1'", "string '\\q\\1'"},
      {"'\\\\'", "string '\\\\'"},
      {"'a''b'", ""},
      {"''", "string ''"},
      {"\"\"", "string \"\""},
      {"'open", ""},
      {"[]", "list_literal []"},
      {"[1, [2, {a: $p}], f(x)]", "list_literal [1, [2, {a: $p}], f(x)]"},
      {"[1,]", ""},
      {"{a: 1, `b c`: 'x'}", "map_literal {a: 1, `b c`: 'x'}"},
      {"{}", ""},
      {"{a: 1,}", ""},
      {"{'a': 1}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    const std::string got = literal_of(c.expr);
    // This row's literal is a marker, not the expected output: the inner pair is a variable, so
    // its rule is checked directly. The string_view makes the comparison look at characters and
    // not at pointers.
    if (std::string_view(c.literal) == "primary null") {
      const std::string text = std::string("RETURN ") + c.expr;
      const auto tree = parse_tolv_query(text);
      ASSERT_TRUE(tree);
      EXPECT_EQ(find_pair(tree->root(), Rule::primary)->first_child()->rule(), Rule::variable);
    } else {
      EXPECT_EQ(got, c.literal);
    }
  }
}

TEST(Literals, FloatBeforeIntegerAndRangeDots) {
  // In an expression "1..2" reads the float "1."; the second "." then
  // starts a property access that finds no name.
  EXPECT_TRUE(testing::accepts("MATCH (a)-[*1..2]->(b) RETURN 1"));
  // The "1" is in column 8 and the dots in 9 and 10, so the missing name is reported at the "2" in
  // column 11.
  EXPECT_EQ(testing::location_of("RETURN 1..2"), "1:11");
  EXPECT_EQ(testing::message_of("RETURN 1..2"), "expected identifier");
}

// The unary level takes one sign, with or without a space after it. A second sign has to belong to
// the number and touch its digits: "- -5" holds the integer "-5", while "- - 5" and "--x" fail.
// Code that computes the value must therefore combine both signs.
TEST(Literals, SignsBelongToTheUnaryLevel) {
  const auto tree = parse_tolv_query("RETURN -5");
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_pair(tree->root(), Rule::unary_expr)->text(), "-5");
  EXPECT_EQ(find_pair(tree->root(), Rule::integer)->text(), "5");
  const auto negative = parse_tolv_query("RETURN - -5");
  ASSERT_TRUE(negative);
  EXPECT_EQ(find_pair(negative->root(), Rule::integer)->text(), "-5");
  EXPECT_FALSE(testing::accepts("RETURN - - 5"));
  EXPECT_FALSE(testing::accepts("RETURN +-+5"));
  EXPECT_FALSE(testing::accepts("RETURN --x"));
  EXPECT_TRUE(testing::accepts("RETURN +5"));
}

}  // namespace literal_test
}  // namespace tolv::parser
