// Expansion inside whole statements over stored tables.
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace expand_query_test {

using Strings = std::vector<std::string>;

// Both tests query one chain, ann to bob to cy, so cy has no outgoing edge and ann no incoming
// one.
class ExpandQueryTest : public ReadOpsTest {
 protected:
  void SetUp() override {
    person(1, "ann", Value::int64(30));
    person(2, "bob", Value::int64(40));
    person(3, "cy", Value::int64(50));
    // Endpoints count persons from zero in insertion order, not by the 1 to 3 passed above: 0, 1
    // joins ann to bob.
    edge("KNOWS", 0, 1, {Value::int64(2001)});
    edge("KNOWS", 1, 2, {Value::int64(2002)});
  }
};

TEST_F(ExpandQueryTest, SingleHopReturnsBothEnds) {
  // The comparison is order-sensitive, so ORDER BY pins the two rows.
  EXPECT_EQ(table("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name, k.since, b.name ORDER BY a.name"),
            (Strings{"String(\"ann\"), Int64(2001), String(\"bob\")", "String(\"bob\"), Int64(2002), String(\"cy\")"}));
  EXPECT_EQ(table("MATCH (a:Person)<-[:KNOWS]-(b:Person) WHERE a.name = 'cy' RETURN b.name"),
            Strings{"String(\"bob\")"});
  // A point query that finds nothing still names its columns.
  EXPECT_EQ(table("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.name = 'cy' RETURN b.name"), Strings{});
}

TEST_F(ExpandQueryTest, InvertedRangeMatchesNothing) {
  // Ann does reach cy in two hops, but no length is both at least 2 and at most 1.
  EXPECT_EQ(table("MATCH (a:Person)-[:KNOWS*2..1]->(b:Person) RETURN a.name"), Strings{});
}

}  // namespace expand_query_test
}  // namespace tolv::processor::testing
