#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/processor/expand/expansion_graph.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace expansion_graph_test {

class ExpansionGraphTest : public GraphTest {
 protected:
  // Every node's steps as "table:offset->table:offset via rel/edge (w)",
  // forward then backward, visiting nodes in (table, offset) order.
  static std::vector<std::string> steps(ExpansionGraph& g, const std::vector<NodeKey>& nodes) {
    std::vector<std::string> out;
    for (const NodeKey& k : nodes) {
      const uint32_t v = g.intern(k);
      for (int fwd = 1; fwd >= 0; --fwd) {
        g.for_each_step(v, fwd == 1, fwd == 0, [&](uint32_t n, EdgeRef e, double w) {
          const NodeKey& to = g.key(n);
          out.push_back(std::to_string(k.table) + ":" + std::to_string(k.offset) + (fwd ? "->" : "<-") +
                        std::to_string(to.table) + ":" + std::to_string(to.offset) + " via " +
                        std::to_string(e.rel) + "/" + std::to_string(e.index) + " (" + std::to_string(w) + ")");
        });
      }
    }
    return out;
  }
};

TEST_F(ExpansionGraphTest, CompactCopyStepsLikeTheTablesInPlace) {
  // Two node tables sharing offsets, a rel table listed twice, parallel
  // edges, a self-loop, a deleted edge (its key keeps an empty list) and a
  // weight column on one table only.
  const uint64_t person = node_table("Person", {{Value::string("a")}, {Value::string("b")}, {Value::string("c")}});
  const uint64_t city = node_table("City", {{Value::string("x")}});
  const uint64_t knows = rel_table("Knows", person, person, {storage_column("w", LogicalType::Double)},
                                   {{0, 1}, {0, 1}, {1, 2}, {2, 2}, {2, 0}, {1, 0}},
                                   {{Value::float64(0.5)}, {Value::int64(3)}, {Value::string("x")}, {Value()}, {Value()}, {Value()}});
  const uint64_t lives = rel_table("Lives", person, city, {}, {{0, 0}, {2, 0}});
  ASSERT_TRUE((*tables_->rel_table_mut(knows))->delete_edge(5).has_value());
  const std::vector<uint64_t> ids{knows, lives, knows};
  const std::optional<std::string> weight = "w";

  ExpansionGraph in_place = ExpansionGraph::open(*tables_, ids, weight);
  in_place.copy_after(UINT64_MAX);
  ExpansionGraph copied = ExpansionGraph::open(*tables_, ids, weight);
  copied.copy_after(0);
  const std::vector<NodeKey> nodes = copied.nodes_with_edges();
  EXPECT_EQ(nodes, (std::vector<NodeKey>{{person, 0}, {person, 1}, {person, 2}, {city, 0}}));
  const auto want = steps(in_place, nodes);
  EXPECT_EQ(want.size(), 2u * 2 * 5 + 2 * 2);  // each live edge twice per listing
  EXPECT_EQ(steps(copied, nodes), want);
  // A view (a numbering of its own over the same tables) steps alike.
  ExpansionGraph view = copied.view();
  EXPECT_EQ(steps(view, nodes), want);
  // A node numbered after the copy has no steps.
  const uint32_t late = copied.intern({person, 7});
  EXPECT_TRUE(copied.for_each_step(late, true, true, [](uint32_t, EdgeRef, double) { ADD_FAILURE(); }));
}

TEST_F(ExpansionGraphTest, NumbersStayAsTheNumberingGrows) {
  // Scattered offsets, far ones among them, well past the first hashed
  // numbers: dense in order of first sight, the same when met again.
  ExpansionGraph g = ExpansionGraph::open(*tables_, {}, std::nullopt);
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < 10'000; ++i) offsets.push_back(i % 9 == 4 ? (uint64_t{1} << 33) + i : i * 7919 % 1'000'003);
  for (uint64_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(g.intern({1, offsets[i]}), i);
  for (uint64_t i = offsets.size(); i-- > 0;) {
    ASSERT_EQ(g.intern({1, offsets[i]}), i);
    ASSERT_EQ(g.key(static_cast<uint32_t>(i)), (NodeKey{1, offsets[i]}));
  }
  EXPECT_EQ(g.intern({2, offsets[0]}), offsets.size());  // another table's offset is another node
}

TEST_F(ExpansionGraphTest, SnapshotSeesTheGraphOfItsCommittedWriters) {
  // Stored: 0->1 (w 1), 1->2 (w 1), 0->2 (w 5), 2->3 (w 1), 3->4 (w 1).
  // Transaction 7, which the reader does not count, inserted 0->3 (w 2),
  // deleted 1->2 and 3->4 (node 4's only edge) and set the weight of 0->2
  // to 0.5, as the write path records them.
  const uint64_t person = node_table("Person", {{Value::string("a")}, {Value::string("b")}, {Value::string("c")},
                                                {Value::string("d")}, {Value::string("e")}});
  const uint64_t road = rel_table(
      "Road", person, person, {storage_column("w", LogicalType::Double)}, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}},
      {{Value::float64(1)}, {Value::float64(1)}, {Value::float64(5)}, {Value::float64(1)}, {Value::float64(1)}});
  {
    RelTable& rel = **tables_->rel_table_mut(road);
    EdgeVersions& versions = rel.mutable_edge_versions();
    ASSERT_TRUE(rel.insert_edge(0, 3, {Value::float64(2)}).has_value());
    versions.record_insert(5, 7);
    for (auto [edge, src, dst] : {std::tuple{1, 1, 2}, {4, 3, 4}}) {
      ASSERT_TRUE(rel.delete_edge(edge).has_value());
      versions.record_delete(edge, 7, src, dst);
      versions.record_before(edge, 0, 7, Value::float64(1));
    }
    ASSERT_TRUE(rel.update_edge_property(2, 0, Value::float64(0.5)).has_value());
    versions.record_before(2, 0, 7, Value::float64(5));
  }
  const std::vector<uint64_t> ids{road};
  const std::optional<std::string> weight = "w";
  const CommitView none;  // counts no transaction
  const Snapshot reader{&none, std::nullopt};
  const Snapshot writer{&none, 7};
  std::vector<NodeKey> all;
  for (uint64_t i = 0; i < 5; ++i) all.push_back({person, i});
  struct Seen {
    std::vector<std::string> steps;
    std::vector<NodeKey> nodes;
    uint64_t edges;
  };
  const auto in_place_and_copied = [&](const Snapshot* snapshot) {
    ExpansionGraph in_place = ExpansionGraph::open(*tables_, ids, weight, snapshot);
    in_place.copy_after(UINT64_MAX);
    ExpansionGraph copied = ExpansionGraph::open(*tables_, ids, weight, snapshot);
    copied.copy_after(0);
    Seen seen{steps(in_place, all), in_place.nodes_with_edges(), in_place.num_edges()};
    EXPECT_EQ(steps(copied, all), seen.steps);
    return seen;
  };
  const auto p = [&](uint64_t offset) { return std::to_string(person) + ":" + std::to_string(offset); };
  const Seen seen = in_place_and_copied(&reader);
  // A deleted edge comes after the node's stored ones.
  EXPECT_EQ(seen.steps, (std::vector<std::string>{
                            p(0) + "->" + p(1) + " via 0/0 (1.000000)", p(0) + "->" + p(2) + " via 0/2 (5.000000)",
                            p(1) + "->" + p(2) + " via 0/1 (1.000000)", p(1) + "<-" + p(0) + " via 0/0 (1.000000)",
                            p(2) + "->" + p(3) + " via 0/3 (1.000000)", p(2) + "<-" + p(0) + " via 0/2 (5.000000)",
                            p(2) + "<-" + p(1) + " via 0/1 (1.000000)", p(3) + "->" + p(4) + " via 0/4 (1.000000)",
                            p(3) + "<-" + p(2) + " via 0/3 (1.000000)", p(4) + "<-" + p(3) + " via 0/4 (1.000000)"}));
  EXPECT_EQ(seen.nodes, all);
  EXPECT_EQ(seen.edges, 5u);
  const Seen own = in_place_and_copied(&writer);
  EXPECT_EQ(own.steps, (std::vector<std::string>{
                           p(0) + "->" + p(1) + " via 0/0 (1.000000)", p(0) + "->" + p(2) + " via 0/2 (0.500000)",
                           p(0) + "->" + p(3) + " via 0/5 (2.000000)", p(1) + "<-" + p(0) + " via 0/0 (1.000000)",
                           p(2) + "->" + p(3) + " via 0/3 (1.000000)", p(2) + "<-" + p(0) + " via 0/2 (0.500000)",
                           p(3) + "<-" + p(2) + " via 0/3 (1.000000)", p(3) + "<-" + p(0) + " via 0/5 (2.000000)"}));
  EXPECT_EQ(own.nodes, std::vector<NodeKey>(all.begin(), all.end() - 1));
  EXPECT_EQ(own.edges, 4u);
  // Without a snapshot the tables are read as stored, as the writer sees them.
  ExpansionGraph stored = ExpansionGraph::open(*tables_, ids, weight);
  EXPECT_EQ(steps(stored, all), own.steps);
}

}  // namespace expansion_graph_test
}  // namespace tolv::processor::testing
