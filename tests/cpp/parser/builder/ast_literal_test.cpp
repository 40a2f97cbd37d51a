// Literal values: integer range and errors, floats, booleans, strings and
// their escapes, through the real grammar.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/parser/builder/builders.h"
#include "tests/cpp/parser/builder/ast_helpers.h"

namespace tolv::parser::testing {
namespace ast_literal_test {

// Checks how literal text becomes values: the integer range and its error messages, floating-point
// numbers, booleans and quoted strings. Where the grammar would keep odd input out, the tests call
// read_int64, read_double and unquote_string directly; otherwise they go through a RETURN and
// compare debug text. No test depends on another.
TEST(AstLiteral, IntegerRange) {
  EXPECT_EQ(expression_text("9223372036854775807"), "Constant(Integer(9223372036854775807))");
  EXPECT_EQ(error_of("RETURN 9223372036854775808"),
            "Int: number too large to fit in target type (for string '9223372036854775808')");
  // A sign directly before the digits belongs to the literal when a unary
  // minus already stands before it.
  EXPECT_EQ(expression_text("- -9223372036854775808"), "UnaryOp(Negate, Constant(Integer(-9223372036854775808)))");
  EXPECT_EQ(error_of("RETURN - -9223372036854775809"),
            "Int: number too small to fit in target type (for string '-9223372036854775809')");
}

TEST(AstLiteral, IntegerReading) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    long long value;
  };
  // Digits are read from the left and the first problem is reported, so twenty nines followed by x
  // count as too large, not as an invalid digit. A single leading sign is accepted, but a sign
  // alone or a second one is an invalid digit.
  for (const Case& c : std::initializer_list<Case>{
           {"0", nullptr, 0},
           {"+12", nullptr, 12},
           {"-9223372036854775808", nullptr, std::numeric_limits<long long>::min()},
           {"", "cannot parse integer from empty string", 0},
           {"-", "invalid digit found in string", 0},
           {"1 2", "invalid digit found in string", 0},
           {"--1", "invalid digit found in string", 0},
           {"99999999999999999999x", "number too large to fit in target type", 0},
           {"-99999999999999999999", "number too small to fit in target type", 0},
       }) {
    SCOPED_TRACE(c.text);
    const auto v = read_int64(c.text);
    if (c.error) {
      // Has to stop the test when it fails, because the next line reads the error, which exists
      // only on failure.
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.error);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, c.value);
    }
  }
}

// Values beyond the range of a double are no error: 1.0e400 becomes infinity and 1.0e-400 becomes
// zero. The word nan is refused, as is anything left over after the number.
TEST(AstLiteral, FloatReading) {
  EXPECT_EQ(expression_text("1.5e3"), "Constant(Float(1500.0))");
  EXPECT_EQ(expression_text("0.1"), "Constant(Float(0.1))");
  EXPECT_EQ(expression_text("1.0E-5"), "Constant(Float(1e-5))");
  EXPECT_EQ(expression_text("1."), "Constant(Float(1.0))");
  EXPECT_EQ(expression_text("1.0e400"), "Constant(Float(inf))");
  EXPECT_EQ(expression_text("1.0e-400"), "Constant(Float(0.0))");
  EXPECT_EQ(*read_double("-2.5"), -2.5);
  EXPECT_EQ(read_double("").error(), "cannot parse float from empty string");
  EXPECT_EQ(read_double("1.5x").error(), "invalid float literal");
  EXPECT_EQ(read_double("nan").error(), "invalid float literal");
}

TEST(AstLiteral, Booleans) {
  for (const char* t : {"TRUE", "True", "true"}) EXPECT_EQ(expression_text(t), "Constant(Bool(true))") << t;
  for (const char* t : {"FALSE", "False", "false"}) EXPECT_EQ(expression_text(t), "Constant(Bool(false))") << t;
}

TEST(AstLiteral, StringsAndEscapes) {
  struct Case {
    const char* literal;
    const char* content;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"''", ""},
           {"\"'word'\"", "'word'"},
           {"'it\\''", "it'"},
           {"'a\\nb'", "a\nb"},
           {"'a\\\\nb'", "a\\nb"},
           {"'\\x'", "\\x"},
           {"'\\u00e9'", "\\u00e9"},
           {"'\\r\\t\\\"'", "\r\t\""},
           {"'caf\xc3\xa9'", "caf\xc3\xa9"},
       }) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(unquote_string(c.literal), c.content);
  }
  // Text without quotes comes back as it is.
  EXPECT_EQ(unquote_string("abc"), "abc");
  // With no closing quote, only the opening one is dropped, and the lone backslash at the end is
  // kept.
  EXPECT_EQ(unquote_string("'a\\"), "a\\");
  EXPECT_EQ(expression_text("'tab\\there'"), "Constant(String(\"tab\\there\"))");
}

}  // namespace ast_literal_test
}  // namespace tolv::parser::testing
