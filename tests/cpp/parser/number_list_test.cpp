// List literals of plain numbers take the runtime's shortcut; the plain
// parse (memo off) runs the full rule chain.  Both must give the same pairs
// (rule, spans, nesting, count) or the same failure report.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace number_list_test {

TEST(NumberListShortcut, SameTreeOrReportAsThePlainParse) {
  const char* texts[] = {
      // Taken by the shortcut: signs, floats, exponents, separators, comments.
      "RETURN [1]",
      "RETURN [1.5 , -2, +3]",
      "RETURN [ 1 // note\n , +2.5e-3 ,3.,\t-0.25E7 ]",
      "RETURN [1, 2][0]",
      "RETURN [1, 2].x",
      "RETURN [[1, 2], [3.5]]",
      "RETURN [1, 2] + [3]",
      "CALL vector_similarity_scan('V', 'emb', [0.1, -0.2, 0.3], 10)",
      "MATCH (a {v: [1, 2]}) WHERE a.v = [1, -2] RETURN a",
      "RETURN [1,2] // trailing",
      // Declined: other items or forms, which the rule runs as written.
      "RETURN []",
      "RETURN [1, x]",
      "RETURN [1, 2.x]",
      "RETURN [- 1, 2]",
      "RETURN [--1, 2]",
      "RETURN [1, 2 + 3]",
      "RETURN [1e5, 2]",
      "RETURN [1.5e+3]",
      "RETURN [1 2]",
      // Damaged: the report must not change.
      "RETURN [1.5 , -2,3e]",
      "RETURN [1, 2",
      "RETURN [1, 2,]",
      "RETURN [1,2] [",
      "RETURN [1, 2] RETURN",
      "RETURN [1, 2]]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

TEST(NumberListShortcut, DepthLimitStopsTheParseWhereThePlainParseStops) {
  // Each level of parentheses costs eleven rule calls: these depths straddle
  // the limit, with the list's items at the deepest point.
  for (int levels = 440; levels <= 460; ++levels) {
    SCOPED_TRACE(levels);
    const std::string text =
        "RETURN " + std::string(static_cast<std::size_t>(levels), '(') + "[1, -2.5]" +
        std::string(static_cast<std::size_t>(levels), ')');
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

}  // namespace number_list_test
}  // namespace tolv::parser
