/*
 * Checks what a failed parse reports: the position, the framed source line and the list of
 * expected rules. Some tests send whole statements through the parser, while others call the
 * formatting and joining functions directly with chosen offsets and rules, which fixes the layout
 * apart from the grammar. Offsets count bytes from 0, while the printed line and column count from
 * 1.
 */
#include <gtest/gtest.h>

#include <array>

#include "core/parser/parse_error.h"
#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace failure_report_test {

using testing::location_of;
using testing::message_of;
using testing::report;

// No alternative gets past the first character, so the message names statement itself and not the
// keywords that could begin one.
TEST(FailureReport, LowerCaseKeywordFailsAtStartWithStatementExpected) {
  EXPECT_EQ(report("match (n) return n"),
            " --> 1:1\n  |\n1 | match (n) return n\n  | ^---\n  |\n  = expected statement");
}

// A column one past the text means that input ended too early: "CREATE SEQUENCE" has 15 characters
// and fails at 16. In the COPY row column 32 lies inside the word DELIMITER: "DELIM" in columns 27
// to 31 is taken as the option name, and a string is wanted where "ITER" stands.
TEST(FailureReport, ExamplesFromTheStatementForms) {
  testing::expect_reports({
      {"// c\nRETURN 1", "1:1", "expected statement"},
      {"CHECKPOINT NOW", "1:12", "expected EOI"},
      {"CREATE SEQUENCE", "1:16", "expected if_not_exists or identifier"},
      {"DROP SEQUENCE", "1:14", "expected if_exists or identifier"},
      {"CREATE SEQUENCE s START", "1:24", "expected minus or integer"},
      {"CREATE SEQUENCE s NO START", "1:19",
       "expected EOI, sequence_start_with, sequence_increment_by, sequence_minvalue, sequence_maxvalue, or "
       "sequence_cycle"},
      {"BEGIN TRANSACTION READ ONLY", "1:19", "expected EOI"},
      {"COPY person FROM \"a.csv\" (DELIMITER \",\")", "1:32", "expected string"},
      {"MATCH n RETURN n", "1:7", "expected node_pattern"},
      {"UNWIND [1,2] AS", "1:16", "expected variable"},
      {"RETURN 1 +", "1:11", "expected primary"},
      {"CALL db.labels", "1:1", "expected statement"},
      {"EXPORT DATABASE \"d\" ()", "1:22", "expected identifier"},
      {"CREATE ART INDEX", "1:17", "expected if_not_exists or identifier"},
      {"CREATE VECTOR INDEX i ON (t.c) WITH ()", "1:38", "expected vector_index_option"},
  });
}

TEST(FailureReport, TenthLineWidensTheFrame) {
  const std::string text = "MATCH (a)\n\n\n\n\n\n\n\n\nRETURN a b";
  EXPECT_EQ(report(text), "  --> 10:10\n   |\n10 | RETURN a b\n   |          ^---\n   |\n   = expected EOI, "
                          "union_keyword, order_by, limit, or_kw, and_kw, not_kw, xor_kw, comparison_op, "
                          "is_check_op, in_kw, starts_with_kw, ends_with_kw, contains_kw, like_kw, between_kw, "
                          "add_op, mul_op, property_access, or function_args");
}

// The accented letter takes two bytes, so byte 5 is "c", the fifth character. The underline copies
// the tab and puts one space for each other character, which keeps the caret aligned at any tab
// width.
TEST(FailureReport, TabsStayInTheUnderlineAndColumnsCountCharacters) {
  EXPECT_EQ(format_report("a\tb\u00e9c", 5, "m"), " --> 1:5\n  |\n1 | a\tb\u00e9c\n  |  \t  ^---\n  |\n  = m");
}

TEST(FailureReport, LineBreakAtThePositionIsDrawn) {
  EXPECT_EQ(format_report("ab\r\ncd", 2, "m"), " --> 1:3\n  |\n1 | ab\u240d\u240a\n  |   ^---\n  |\n  = m");
  // Elsewhere on the line the ending is left out.
  EXPECT_EQ(format_report("ab\r\ncd", 1, "m"), " --> 1:2\n  |\n1 | ab\n  |  ^---\n  |\n  = m");
  EXPECT_EQ(format_report("ab\r\ncd", 5, "m"), " --> 2:2\n  |\n2 | cd\n  |  ^---\n  |\n  = m");
  // At the end of the text there is no character to draw.
  EXPECT_EQ(format_report("ab", 2, "m"), " --> 1:3\n  |\n1 | ab\n  |   ^---\n  |\n  = m");
}

TEST(FailureReport, MessagesJoinRulesAsAList) {
  const std::array<Rule, 3> three = {Rule::EOI, Rule::statement, Rule::identifier};
  const std::array<Rule, 1> one = {Rule::string};
  EXPECT_EQ(join_rule_names(std::span(three).first(1)), "EOI");
  EXPECT_EQ(join_rule_names(std::span(three).first(2)), "EOI or statement");
  EXPECT_EQ(join_rule_names(three), "EOI, statement, or identifier");
  EXPECT_EQ(failure_message(three, {}), "expected EOI, statement, or identifier");
  // The first argument holds the expected rules and the second the unexpected ones. An empty side
  // drops out together with its separator.
  EXPECT_EQ(failure_message({}, one), "unexpected string");
  EXPECT_EQ(failure_message(std::span(three).first(2), one), "unexpected string; expected EOI or statement");
  EXPECT_EQ(failure_message({}, {}), "unknown parsing error");
}

TEST(FailureReport, ExpectedRulesAreInIndexOrderWithoutRepeats) {
  const auto result = parse_tolv_query("RETURN 1 2");
  ASSERT_FALSE(result);
  const auto& expected = result.error().expected;
  ASSERT_FALSE(expected.empty());
  // Strict less-than checks order and uniqueness at once, since a repeated rule would compare
  // equal to its neighbour.
  for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_LT(expected[i - 1], expected[i]);
  EXPECT_EQ(expected.front(), Rule::EOI);
}

}  // namespace failure_report_test
}  // namespace tolv::parser
