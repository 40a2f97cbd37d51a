/*
 * Checks how an edge list is turned into a compact adjacency form, where an offset array marks
 * each node's run of neighbour records. Each edge is recorded at both of its ends, so the number
 * of records is twice the number of edges. The failure tests cover endpoints outside the node
 * range and a node count too large to size.
 */
#include "core/graph/csr_graph.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolv::graph {
namespace csr_graph_test {

// Joins the runs of all nodes in node order, so one comparison covers both the grouping and the
// order inside each run.
std::vector<std::uint64_t> targets_of(const CsrGraph& g) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t v = 0; v < g.node_count(); ++v) {
    for (const auto t : g.neighbours(v)) out.push_back(t);
  }
  return out;
}

TEST(CsrGraph, RecordsStandInEdgeOrderWithinEachRun) {
  const std::vector<EdgePair> edges = {{0, 1}, {1, 2}};
  const auto g = CsrGraph::from_edges(edges, 3);
  ASSERT_TRUE(g.has_value());
  // The runs have 1, 2 and 1 records, and the running sum gives 0, 1, 3, 4; node v owns the
  // records from offsets[v] up to offsets[v + 1].
  EXPECT_EQ(std::vector<std::uint64_t>(g->offsets().begin(), g->offsets().end()),
            (std::vector<std::uint64_t>{0, 1, 3, 4}));
  EXPECT_EQ(targets_of(*g), (std::vector<std::uint64_t>{1, 0, 2, 1}));
  // Positions refer to the input list: node 1 touches edge 0 and edge 1, in that order.
  EXPECT_EQ(std::vector<std::uint64_t>(g->edge_positions(1).begin(), g->edge_positions(1).end()),
            (std::vector<std::uint64_t>{0, 1}));
}

// A self loop gets two records at the same node, one for each end, and repeated pairs are kept,
// not merged.
TEST(CsrGraph, SelfLoopAndRepeatedPairs) {
  const std::vector<EdgePair> loop = {{2, 2}};
  const auto g = CsrGraph::from_edges(loop, 3);
  EXPECT_EQ(std::vector<std::uint64_t>(g->offsets().begin(), g->offsets().end()),
            (std::vector<std::uint64_t>{0, 0, 0, 2}));
  EXPECT_EQ(targets_of(*g), (std::vector<std::uint64_t>{2, 2}));
  const std::vector<EdgePair> twice = {{0, 1}, {0, 1}};
  EXPECT_EQ(CsrGraph::from_edges(twice, 2)->neighbours(0).size(), 2u);
}

TEST(CsrGraph, EmptyGraphs) {
  // Even with no nodes there is one offset, the closing one.
  EXPECT_EQ(CsrGraph::from_edges({}, 0)->offsets().size(), 1u);
  EXPECT_EQ(CsrGraph::from_edges({}, 3)->node_count(), 3u);
}

TEST(CsrGraph, FirstBadEndpointIsReported) {
  // Two edges are bad; the error must name 5, which comes first in input order, and not 9.
  const std::vector<EdgePair> edges = {{0, 1}, {5, 0}, {0, 9}};
  const auto g = CsrGraph::from_edges(edges, 3);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind, GraphErrorKind::NodeOutOfRange);
  EXPECT_EQ(g.error().message, "node position 5 is out of range for a graph of 3 nodes");
  const std::vector<EdgePair> one = {{0, 0}};
  EXPECT_FALSE(CsrGraph::from_edges(one, 0).has_value());
}

TEST(CsrGraph, NodeCountThatCannotBeSizedFails) {
  // Offsets need one entry more than there are nodes, and adding one to this maximum would wrap to
  // zero.
  const auto g = CsrGraph::from_edges({}, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind, GraphErrorKind::CapacityOverflow);
}

}  // namespace csr_graph_test
}  // namespace tolv::graph
