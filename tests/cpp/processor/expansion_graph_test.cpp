#include <gtest/gtest.h>

#include <string>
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
  // A node numbered after the copy has no steps.
  const uint32_t late = copied.intern({person, 7});
  EXPECT_TRUE(copied.for_each_step(late, true, true, [](uint32_t, EdgeRef, double) { ADD_FAILURE(); }));
}

}  // namespace expansion_graph_test
}  // namespace tolv::processor::testing
