// The first parse runs the operator levels below or_expr as one loop per
// operand (ParserState::operator_chain); the plain parse (memo off) runs the
// rules as written.  Both must give the same pairs (rule, spans, nesting,
// count) or the same failure report.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace operator_chain_test {

TEST(OperatorChainShortcut, SameTreeOrReportAsThePlainParse) {
  const char* texts[] = {
      // Every level, alone and mixed, in upper and lower case.
      "RETURN 1 + 2 * 3 - 4 / 5 % 6",
      "RETURN NOT a OR b XOR c AND NOT d",
      "RETURN a or b and not c xor d",
      "RETURN -a.b[1].c + +2, - - 1, NOT NOT a",
      "RETURN a IS NOT NULL AND b IS NULL",
      "RETURN a NOT IN [1, 2] OR a IN [3] OR a STARTS WITH 'x' OR a NOT STARTS WITH 'y'",
      "RETURN a ENDS WITH 'e' AND a NOT ENDS WITH 'f' AND a CONTAINS 'g' AND a NOT CONTAINS 'h' AND a LIKE 'i%'",
      "RETURN a BETWEEN 1 AND 2 AND b BETWEEN -1 and x + 1",
      "RETURN a < b, a <= b, a > b, a >= b, a = b, a <> b",
      "RETURN (((1 + 2) * 3) - ((4)))",
      // Names that begin like an operator word, separators and comments
      // between operands.
      "RETURN orx, andy, notz, xorq, isx, inx, starts, ends, contains, likes, between",
      "RETURN a // note\n + 1 // more\n",
      "RETURN a /1, a/ 2",
      // Operands inside other forms.
      "RETURN CASE WHEN a THEN b ELSE c END + 1, {a: 1 + 2}, [x IN [1, 2] WHERE x > 1]",
      "RETURN x -> x + 1",
      "RETURN ANY(x IN [1, 2] WHERE x > 1) AND NONE(y IN [] WHERE y)",
      "MATCH (a)-[r*1..2 {w: 1 + 2}]->(b {x: -1}) WHERE a.id = 7 RETURN count(*)",
      // Plain-number operands (their pairs queued without running
      // postfix_expr) and operands that only begin like one.
      "RETURN 1, 25, 1.5, 1., 1.e3, 1.5E-3, 2.5e, 7e3, 0x1F, 12abc",
      "RETURN 2 .x, 3[0], 4 [0], 5. x, 6 // c\n + 1, 9.5.x, 1..2, 3 .. 4",
      "RETURN -6, - -7, +8, 1 IS NULL, 2 IN [3], 4 = 4.0, (5), [6, a], {k: 7}",
      "MATCH (a {id: 5})-[:E {w: 2.5}]->(b) WHERE a.x > 3 AND 10 < b.y RETURN 1 + 2 * 3 LIMIT 4",
      // An operator whose operand is missing ends its level before it.
      "RETURN a OR",
      "RETURN a AND",
      "RETURN 1 +",
      "RETURN a =",
      "RETURN a NOT",
      "RETURN a IS",
      "RETURN a BETWEEN 1",
      "RETURN a NOT IN",
      "RETURN -",
      "RETURN NOT",
      "MATCH (a) WHERE a.x = 1 RETRN a",
      "RETURN a.b c",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

TEST(OperatorChainShortcut, DepthLimitStopsTheParseWhereThePlainParseStops) {
  // Each level of parentheses costs eleven rule calls: these depths straddle
  // the limit, with operators at every level.
  for (int levels = 440; levels <= 460; ++levels) {
    SCOPED_TRACE(levels);
    std::string text = "RETURN ";
    for (int i = 0; i < levels; ++i) text += "-(NOT 1 + ";
    text += "a.b";
    for (int i = 0; i < levels; ++i) text += " * 2)";
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

}  // namespace operator_chain_test
}  // namespace tolv::parser
