// Node and edge patterns, variable lengths, labels and property maps.
#include <gtest/gtest.h>

#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace pattern_test {

using testing::accepts;
using testing::child_rules;
using testing::collect_pairs;
using testing::find_pair;

// Each text becomes "MATCH " + text + " RETURN 1", so a false row means the whole query fails, not
// just the pattern. A directed edge without brackets has one dash, "->", and an undirected one has
// two, which is why "(a)-->(b)" fails. A variable length takes both bounds or neither.
TEST(Patterns, AcceptsAndRejects) {
  testing::expect_acceptance(
      {
      {"()", true},
      {"(n:L {a: 1})", true},
      {"(n {a: 1}:L)", false},
      {"(:L n)", false},
      {"(a)-->(b)", false},
      {"(a)<--(b)", false},
      {"(a)->(b)", true},
      {"(a)<-(b)", true},
      {"(a)--(b)", true},
      {"(a)- // c\n >(b)", true},
      {"(a) - [ ] - > (b)", true},
      {"(a)-[]->(b)", true},
      {"(a)<-[]-(b)", true},
      {"(a)-[]-(b)", true},
      {"(a)<-[]->(b)", false},
      {"(a)-[*]->(b)", true},
      {"(a)-[* 1 .. 3]->(b)", true},
      {"(a)-[*2]->(b)", false},
      {"(a)-[*1..]->(b)", false},
      {"(a)-[*..3]->(b)", false},
      {"(a)-[*-1..-2]->(b)", true},
      {"(a)-[r:R*1..2 {w: 1}]->(b)", true},
      {"(a)-[*1..2:R]->(b)", false},
      {"(n: L)", true},
      {"(n:A:B)", false},
      {"(n:A|B)", false},
      {"(n:`a b` {`k k`: 1})", true},
      {"(n {})", false},
      {"(n {a: 1,})", false},
      {"(n {'a': 1})", false},
      {"(n $props)", false},
      {"(a)-[r]->", false},
      },
      "MATCH ", " RETURN 1");
}

// The edge_pattern pairs of a MATCH pattern.
std::vector<Pair> edges(const ParseTree& tree) {
  std::vector<Pair> out;
  collect_pairs(tree.root(), Rule::edge_pattern, out);
  return out;
}

TEST(Patterns, DirectionIsReadFromTheEdgeText) {
  const auto tree = parse_tolv_query("MATCH (a)< - [r] -(b)-[s]- >(c)- -(d) RETURN a");
  ASSERT_TRUE(tree);
  const auto found = edges(*tree);
  // This has to stop the test on a mismatch, because the lines below index found[0] to found[2].
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text(), "< - [r] -");
  EXPECT_EQ(found[1].text(), "-[s]- >");
  EXPECT_EQ(found[2].text(), "- -");
  // No child pair carries the direction, so it comes from the outer characters. Blanks inside the
  // arrow stay in the span, so comparing with "->" would miss "- >".
  EXPECT_EQ(found[0].text().front(), '<');
  EXPECT_EQ(found[1].text().back(), '>');
}

TEST(Patterns, ChildrenAreToldByRule) {
  const auto tree = parse_tolv_query("MATCH (a:L)-[r:R*1..3 {w: 2}]->(:M {x: 1, y: 2}) RETURN a");
  ASSERT_TRUE(tree);
  const Pair pattern = *find_pair(tree->root(), Rule::pattern);
  EXPECT_EQ(child_rules(pattern), "node_pattern edge_pattern node_pattern");
  EXPECT_EQ(child_rules(*find_pair(pattern, Rule::edge_pattern)), "variable label var_length property_map");
  const Pair var_length = *find_pair(pattern, Rule::var_length);
  EXPECT_EQ(child_rules(var_length), "integer integer");
  EXPECT_EQ(var_length.first_child()->text(), "1");
  EXPECT_EQ(child_rules(*find_pair(pattern, Rule::label)), "identifier");
  // next() advances the range, so the two bare calls drop (a:L) and the edge, and the third yields
  // (:M ...). That node has no variable, so its first child is the label: children can't be told
  // by position.
  PairRange nodes = pattern.children();
  nodes.next();
  nodes.next();
  EXPECT_EQ(child_rules(*nodes.next()), "label property_map");
  EXPECT_EQ(child_rules(*find_pair(pattern, Rule::property_key_value)), "identifier expression");

  const auto star = parse_tolv_query("MATCH (a)-[* ]->(b) RETURN a");
  ASSERT_TRUE(star);
  const Pair bare = *find_pair(star->root(), Rule::var_length);
  // With no bounds there are no integer children, yet the blank after the star is in the span.
  // Test the child count, not whether the text equals "*".
  EXPECT_EQ(bare.child_count(), 0u);
  EXPECT_EQ(bare.text(), "* ");
}

TEST(Patterns, SpansOfPatterns) {
  const auto single = parse_tolv_query("MATCH (a) RETURN a");
  ASSERT_TRUE(single);
  // A lone node keeps the blank before RETURN in its pattern, while a pattern that ends after an
  // edge and node does not.
  EXPECT_EQ(find_pair(single->root(), Rule::pattern)->text(), "(a) ");
  const auto path = parse_tolv_query("MATCH (a)--(b) RETURN a");
  ASSERT_TRUE(path);
  EXPECT_EQ(find_pair(path->root(), Rule::pattern)->text(), "(a)--(b)");
}

TEST(Patterns, DanglingEdgeIsLeftToTheCaller) {
  // Column 17 is the R of RETURN: the edge and the blank after it are read before the node is
  // missed.
  EXPECT_EQ(testing::location_of("MATCH (a)-[r]-> RETURN a"), "1:17");
  EXPECT_EQ(testing::message_of("MATCH (a)-[r]-> RETURN a"), "expected node_pattern");
}

}  // namespace pattern_test
}  // namespace tolv::parser
