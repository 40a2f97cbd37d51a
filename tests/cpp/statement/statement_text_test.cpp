/*
 * Checks the text helpers that work on statements before they are parsed: splitting at semicolons,
 * reading and quoting names, splitting arguments, matching parentheses, stripping array sizes and
 * matching keywords. Most cases put a delimiter inside a string, a backticked name or a comment,
 * where it must not count as code. The helpers are called directly, with no engine or translator.
 */
#include <gtest/gtest.h>

#include "src/statement/split_statements.h"
#include "src/statement/text_routines.h"

namespace tolv::statement {
namespace statement_text_test {

// Copies the pieces into strings so that they compare with the expected lists.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (const auto piece : split_statements(text)) out.emplace_back(piece);
  return out;
}

TEST(SplitStatements, SplitsOnlyAtSemicolonsInCode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("RETURN 1; RETURN 2"), (V{"RETURN 1", "RETURN 2"}));
  EXPECT_EQ(split(" ; ;\n "), V{});
  EXPECT_EQ(split(""), V{});
  EXPECT_EQ(split("RETURN 'a;b'; RETURN \"c;d\"; MATCH (`e;f`) RETURN 1"),
            (V{"RETURN 'a;b'", "RETURN \"c;d\"", "MATCH (`e;f`) RETURN 1"}));
  // A doubled quote closes one string and opens the next, so the semicolon after it is code.
  EXPECT_EQ(split("RETURN 'it''s'; RETURN 2"), (V{"RETURN 'it''s'", "RETURN 2"}));
  // A backslash-escaped quote keeps the string open; a comment hides ";".
  EXPECT_EQ(split("RETURN 'x\\';y'; RETURN 2"), (V{"RETURN 'x\\';y'", "RETURN 2"}));
  EXPECT_EQ(split("RETURN 1 // a; b\n; RETURN 2"), (V{"RETURN 1 // a; b", "RETURN 2"}));
  // Wide and non-breaking spaces are trimmed from the ends as well.
  EXPECT_EQ(split("\u3000RETURN 1\u00a0"), (V{"RETURN 1"}));
  EXPECT_EQ(split(" \n\u3000"), V{});
  EXPECT_EQ(split("RETURN '//' // x"), (V{"RETURN '//' // x"}));
}

TEST(TextRoutines, TakeIdentifier) {
  const struct {
    const char* text;
    const char* name;
    const char* rest;
    bool backticked;
  } cases[] = {
      {"  Person (x)", "Person", " (x)", false},
      {"my-name rest", "my-name", " rest", false},
      {"`a b`c", "a b", "c", true},
      {"`open", "open", "", true},
      {"12 x ", "12 x ", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    // Leading blanks are skipped, and an unclosed backtick runs to the end but still counts as
    // backticked.
    const Identifier id = take_identifier(c.text);
    EXPECT_EQ(id.name, c.name) << c.text;
    EXPECT_EQ(id.rest, c.rest) << c.text;
    EXPECT_EQ(id.backticked, c.backticked) << c.text;
  }
}

TEST(TextRoutines, QuoteAndUnquote) {
  EXPECT_EQ(quote_identifier("_a1"), "_a1");
  EXPECT_EQ(quote_identifier("a b"), "`a b`");
  EXPECT_EQ(quote_identifier("1a"), "`1a`");
  EXPECT_EQ(quote_identifier(""), "``");
  // A backtick inside the name is doubled, so it cannot end the quoting.
  EXPECT_EQ(quote_identifier("a`b"), "`a``b`");
  EXPECT_EQ(quote_identifier("ä"), "`ä`");
  EXPECT_EQ(unquote(" 'x' "), "x");
  // Quotes come off only as a matching pair, and a single quote character is not a pair.
  EXPECT_EQ(unquote("'x\""), "'x\"");
  EXPECT_EQ(unquote("'"), "'");
}

TEST(TextRoutines, CommasAndParens) {
  using V = std::vector<std::string_view>;
  // Empty text gives one empty piece, not none; blanks around the pieces are kept.
  EXPECT_EQ(split_top_level_commas(""), V{""});
  // A list or map literal is one argument (a query vector written inline).
  EXPECT_EQ(split_top_level_commas("a, f(b, c), 'd,e', [1, 2], {k: 1, j: 2}"),
            (V{"a", " f(b, c)", " 'd,e'", " [1, 2]", " {k: 1, j: 2}"}));
  // The ")" at 4 is in a string and the one at 6 closes the inner pair, which leaves 8.
  EXPECT_EQ(find_closing_paren("(a(')')b)c", 0), std::optional<std::size_t>(8));
  EXPECT_EQ(find_closing_paren("((a)", 0), std::nullopt);
  // Inside quotes of one kind the other kinds are plain text.
  const std::string_view mixed = "(\"it's (\" `a\"b)` ')' [1.5, -2])x";
  EXPECT_EQ(find_closing_paren(mixed, 0), std::optional<std::size_t>(mixed.size() - 2));
  // The string never closes, so the ")" belongs to it.
  EXPECT_EQ(find_closing_paren("(a 'b)", 0), std::nullopt);
}

TEST(TextRoutines, StripArrayDimensionsSkipsQuotedRegions) {
  // Only the number goes and the brackets stay, so INT64[3][2] becomes INT64[][].
  EXPECT_EQ(strip_array_dimensions("v FLOAT[384], w INT64[3][2], s STRING DEFAULT 'a[1]', `c[2]` x[5]"),
            "v FLOAT[], w INT64[][], s STRING DEFAULT 'a[1]', `c[2]` x[]");
  EXPECT_EQ(strip_array_dimensions("a FLOAT[] // keep [3]\n b DOUBLE[2]"), "a FLOAT[] // keep [3]\n b DOUBLE[]");
}

TEST(TextRoutines, AfterKeyword) {
  // One space in the keyword matches a run of blanks, but a vertical tab is not a blank.
  EXPECT_EQ(after_keyword("drop table  T", "DROP TABLE", true), std::optional<std::string_view>("T"));
  EXPECT_EQ(after_keyword("DROP TABLEX", "DROP TABLE", true), std::nullopt);
  EXPECT_EQ(after_keyword("DROP TABLE\vT", "DROP TABLE", true), std::nullopt);
  // A keyword that ends the text is a match with an empty rest, unlike the nullopt of no match.
  EXPECT_EQ(after_keyword("CALL", "CALL", true), std::optional<std::string_view>(""));
  // With false the keyword may end inside a word, so the rest is "ED".
  EXPECT_EQ(after_keyword("INSTALLED", "INSTALL", false), std::optional<std::string_view>("ED"));
}

}  // namespace statement_text_test
}  // namespace tolv::statement
