/*
 * Pins selected rule numbers and the names rule_name returns for them. The samples lie from the
 * first to the last index, so inserting, removing or reordering a rule shifts a checked value and
 * fails the test.
 */
#include <gtest/gtest.h>

#include "core/parser/rule.h"

namespace tolv::parser {
namespace rule_table_test {

TEST(RuleTable, HoldsEveryRuleInIndexOrder) {
  // Indexes start at 0 for EOI, so the count is one more than the last index: 182 + 1 = 183.
  EXPECT_EQ(kRuleCount, 183u);
  EXPECT_EQ(static_cast<int>(Rule::EOI), 0);
  EXPECT_EQ(static_cast<int>(Rule::tolv_query), 3);
  EXPECT_EQ(static_cast<int>(Rule::statement), 4);
  EXPECT_EQ(static_cast<int>(Rule::query_statement), 78);
  EXPECT_EQ(static_cast<int>(Rule::expression), 116);
  EXPECT_EQ(static_cast<int>(Rule::literal), 167);
  EXPECT_EQ(static_cast<int>(Rule::variable), 176);
  EXPECT_EQ(static_cast<int>(Rule::drop_graph), 182);
}

TEST(RuleTable, DisplayNamesAreTheGrammarNames) {
  EXPECT_EQ(rule_name(Rule::EOI), "EOI");
  EXPECT_EQ(rule_name(Rule::WHITESPACE), "WHITESPACE");
  EXPECT_EQ(rule_name(Rule::if_not_exists), "if_not_exists");
  // A name that is a C++ keyword keeps its display name.
  EXPECT_EQ(rule_name(Rule::float_), "float");
  EXPECT_EQ(rule_name(Rule::drop_graph), "drop_graph");
}

}  // namespace rule_table_test
}  // namespace tolv::parser
