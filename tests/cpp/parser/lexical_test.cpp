// Separator, comments, names and keyword case.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace lexical_test {

using testing::accepts;
using testing::find_pair;

TEST(Lexical, AcceptsAndRejects) {
  testing::expect_acceptance({
      {"// c\nRETURN 1", false},              // no separator before the statement
      {"RETURN 1 // trailing", true},         // comment to the end, no line feed
      {"RETURN 1 // c\r\n, 2", true},         // comment keeps the CR, LF is white space
      {"RETURN\t1\r\n,\n2", true},            // the four white-space characters
      {"RETURN 1 /* c */", false},            // no block comments
      {"MATCH (n) -- c\nRETURN n", false},    // no other comment introducer
      {"RETURN 1 # c", false},                //
      {"RETURN\f1", false},                   // form feed is not white space
      {"RETURN\u00a01", false},               // nor is a non-breaking space
      {"match (n) RETURN n", false},          // keywords are upper case
      {"RETURN 1 RETURN 2", false},           // text left over
      {"RETURN `a b`", false},                // a variable has no backtick form
      {"RETURN 1 AS `a b`", true},            //
      {"RETURN 1 AS ``", true},               // empty backtick name
      {"RETURN 1 AS `a\nb`", true},           // spans lines
      {"RETURN 1 AS `a``b`", false},          // no doubled-backtick escape
      {"RETURN 1 AS `ab", false},             // unclosed
      {"RETURN _1", true},                    // underscore then digit
      {"RETURN 1a", false},                   // a word may not begin with a digit
      {"RETURN caf\u00e9", false},            // names end before non-ASCII letters
      {"MATCH (MATCH) RETURN MATCH", true},   // no reserved words
      {"RETURN \"a // b\"", true},            // "//" inside a string
      {"MATCH//c\n(n)RETURN n", true},        // comment between tokens
  });
}

TEST(Lexical, NameSpansIncludeBackticks) {
  const auto tree = parse_tolv_query("RETURN 1 AS `x y`");
  ASSERT_TRUE(tree);
  EXPECT_EQ(find_pair(tree->root(), Rule::identifier)->text(), "`x y`");
  // identifier is atomic: its inner backtick_identifier leaves no pair.
  EXPECT_EQ(find_pair(tree->root(), Rule::identifier)->child_count(), 0u);
  EXPECT_FALSE(find_pair(tree->root(), Rule::backtick_identifier));
}

TEST(Lexical, EoiIsEmptyAfterTrailingSeparators) {
  const std::string text = "RETURN 1 // c\n  ";
  const auto tree = parse_tolv_query(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(testing::child_rules(tree->root()), "statement EOI");
  const Pair eoi = *tree->root().first_child(Rule::EOI);
  EXPECT_EQ(eoi.start(), text.size());
  EXPECT_EQ(eoi.end(), text.size());
}

TEST(Lexical, NonAsciiNameBreaksTheWord) {
  const auto result = parse_tolv_query("RETURN caf\u00e9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().position, 10u);
  EXPECT_EQ(testing::location_of("RETURN caf\u00e9"), "1:11");
}

}  // namespace lexical_test
}  // namespace tolv::parser
