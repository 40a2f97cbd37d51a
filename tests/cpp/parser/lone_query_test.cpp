// The first parse runs a statement that is one query with no "UNION" after
// it once (ParserState::lone_query); the plain parse (memo off) runs the
// statement rule as written: union_statement first, then the other
// alternatives. Both must give the same pairs or the same failure report.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace lone_query_test {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LoneQueryShortcut, SameTreeOrReportAsThePlainParse) {
  const char* texts[] = {
      // Lone queries of every clause kind a query can begin with.
      "MATCH (a:N {id: 123})-[:E]->(b) RETURN count(*)",
      "OPTIONAL MATCH (a) RETURN a",
      "UNWIND [1, 2] AS x RETURN x",
      "WITH 1 AS x RETURN x",
      "RETURN 1",
      "MATCH (a) SET a.x = 1",
      "MATCH (a) DELETE a",
      "MERGE (a:N {id: 1})",
      "MATCH (a) WHERE EXISTS { MATCH (a)-->(b) RETURN b } RETURN a",
      // "UNION" anywhere after the start, as a keyword or not, and in other cases.
      "RETURN 1 UNION RETURN 2",
      "RETURN 1 UNION ALL RETURN 2",
      "RETURN 'UNION'",
      "RETURN 1 // UNION\n",
      "RETURN `UNION`",
      "RETURN 1 union RETURN 2",
      "RETURN 1 UNION",
      "MATCH (a) RETURN a UNION MATCH (b) RETURN b UNION RETURN 3",
      // Statements of the other alternatives, before and after union_statement.
      "CREATE (a:N {id: 1})",
      "CREATE (a:N {id: 1}) RETURN a",
      "CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))",
      "CALL show_tables() RETURN *",
      "COPY N FROM 'x.csv'",
      "ANALYZE",
      "BEGIN TRANSACTION",
      "ROLLBACK",
      "COMMIT",
      "USE db",
      "EXPORT DATABASE 'x'",
      // Texts that fail, in and after the query.
      "MATCH (a) RETRN a",
      "MATCH (a) RETURN a b",
      "MATCH (a)",
      "RETURN",
      "ROLLBAK",
      "",
      " RETURN 1",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testing::outcome(text, Memoisation::on), testing::outcome(text, Memoisation::off));
  }
}

TEST(LoneQueryShortcut, DepthLimitStopsTheParseWhereThePlainParseStops) {
  // The query runs one rule level deeper, as inside union_statement: at every
  // depth around the limit (levels of "[" cost 12 rule calls, of "(" 11) the
  // outcome is the plain parse's, and the deepest nesting that parses is the
  // same.
  const auto text_at = [](int depth) {
    const int brackets = depth % 11;
    const int parens = (depth - 12 * brackets) / 11;
    return "MATCH (a) WHERE " + repeat("[", brackets) + repeat("(", parens) + "a.x" + repeat(")", parens) +
           repeat("]", brackets) + " RETURN a";
  };
  int parsed = 0;
  int stopped = 0;
  for (int depth = 4900; depth <= 5010; ++depth) {
    const std::string text = text_at(depth);
    SCOPED_TRACE(depth);
    const std::string first_pass = testing::outcome(text, Memoisation::on);
    ASSERT_TRUE(first_pass == testing::outcome(text, Memoisation::off)) << first_pass.substr(0, 200);
    (first_pass.starts_with("error") ? stopped : parsed) += 1;
  }
  EXPECT_GT(parsed, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace lone_query_test
}  // namespace tolv::parser
