// The first parse lets lambda_expr fail before it enters when no "->"
// follows the name it would begin with (ParserState::lambda_lacks_arrow);
// the plain parse (memo off) runs the rule as written. Both must give the
// same pairs or the same failure report, also at the depth limit, where the
// depth the skipped variable would reach decides whether the parse stops.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace lambda_arrow_test {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LambdaArrowShortcut, SameTreeOrReportAsThePlainParse) {
  const char* texts[] = {
      "RETURN x, x1_, _x, f(x), x.y, x[1]",
      "RETURN list_transform([1, 2], x -> x + 1)",
      "RETURN list_transform([1, 2], x->x)",
      "RETURN list_transform([1, 2], x // the item\n -> x)",
      "RETURN list_transform([1, 2], x\t\r\n->x)",
      "RETURN x - > 1",
      "RETURN x -1, x-1, x--1",
      "RETURN x->",
      "RETURN x -",
      "RETURN x //",
      "RETURN x",
      "RETURN list_transform([1], x -> y -> 1)",
      "MATCH (a) WHERE a.x = 1 AND b RETURN count(*)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

TEST(LambdaArrowShortcut, DepthLimitStopsTheParseWhereThePlainParseStops) {
  // Innermost names with and without an arrow, bare and inside a list
  // predicate whose argument is parsed twice (the second time from the memo),
  // at every depth around the limit (levels of "[" cost 12 rule calls, of
  // "(" 11).
  const char* innermost[] = {"x", "x -> x", "f(x)", "ANY(y IN [x] WHERE y)", "ANY(y IN x)"};
  for (const char* inner : innermost) {
    int parsed = 0;
    int stopped = 0;
    for (int depth = 4940; depth <= 5010; ++depth) {
      const int brackets = depth % 11;
      const int parens = (depth - 12 * brackets) / 11;
      const std::string text = "RETURN " + repeat("[", brackets) + repeat("(", parens) + inner +
                               repeat(")", parens) + repeat("]", brackets);
      SCOPED_TRACE(std::string(inner) + " at " + std::to_string(depth));
      const std::string first_pass = testing::outcome(text, Memoisation::on);
      ASSERT_TRUE(first_pass == testing::outcome(text, Memoisation::off)) << first_pass.substr(0, 200);
      (first_pass.starts_with("error") ? stopped : parsed) += 1;
    }
    EXPECT_GT(parsed, 0) << inner;
    EXPECT_GT(stopped, 0) << inner;
  }
}

}  // namespace lambda_arrow_test
}  // namespace tolv::parser
