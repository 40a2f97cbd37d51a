// The dense node storage of the HNSW record (core/storage/index/hnsw_index.h):
// slots, vectors of any length, lists per level.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/storage/index/hnsw_index.h"

namespace tolv {
namespace hnsw_nodes_test {

std::vector<double> vector_of(const HnswNodes& nodes, uint64_t id) {
  const auto v = nodes.vector(*nodes.find(id));
  return {v.begin(), v.end()};
}

std::vector<uint32_t> links_of(const HnswNodes& nodes, uint64_t id, uint32_t level) {
  const auto l = nodes.links(*nodes.find(id), level);
  return {l.begin(), l.end()};
}

TEST(HnswNodes, ReplacedVectorsOfAnyLengthReadBackAndSpaceIsReclaimed) {
  HnswNodes nodes;
  EXPECT_EQ(nodes.put(30, std::vector<double>{1, 2}, 0), 0u);
  EXPECT_EQ(nodes.put(10, std::vector<double>{3, 4}, 1), 1u);
  EXPECT_EQ(nodes.put(20, std::vector<double>{5, 6}, 0), 2u);
  EXPECT_FALSE(nodes.find(11).has_value());
  // Replacements of every kind, many times over: same length (in place),
  // longer, shorter, empty; dead space is reclaimed along the way.
  const std::vector<std::vector<double>> replacements = {{7, 8}, {1, 2, 3}, {}, {9}, {4, 5, 6, 7, 8}, {0, 1}};
  for (int round = 0; round < 20; ++round) {
    for (const auto& v : replacements) {
      EXPECT_EQ(nodes.put(10, v, 0), 1u) << "a present id keeps its slot";
      EXPECT_EQ(vector_of(nodes, 10), v);
      EXPECT_EQ(vector_of(nodes, 30), (std::vector<double>{1, 2}));
      EXPECT_EQ(vector_of(nodes, 20), (std::vector<double>{5, 6}));
    }
  }
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes.id(2), 20u);
  // A new node after lengths differed is placed by its own offset.
  EXPECT_EQ(nodes.put(40, std::vector<double>{2, 2}, 0), 3u);
  EXPECT_EQ(vector_of(nodes, 40), (std::vector<double>{2, 2}));
}

TEST(HnswNodes, ListsPerLevelSurviveARaisedLevel) {
  HnswNodes nodes;
  nodes.put(1, std::vector<double>{0}, 2);
  nodes.put(2, std::vector<double>{1}, 0);
  nodes.set_links(0, 0, std::vector<uint32_t>{1});
  nodes.set_links(0, 2, std::vector<uint32_t>{1, 1});
  nodes.set_links(1, 0, std::vector<uint32_t>(40, 0));  // cut to the level's width
  EXPECT_EQ(links_of(nodes, 2, 0).size(), HnswNodes::kLevel0Width);
  EXPECT_TRUE(links_of(nodes, 2, 1).empty()) << "above the node's level";

  // Raising a level keeps the lists the node had; lowering never happens.
  nodes.put(1, std::vector<double>{0}, 4);
  EXPECT_EQ(nodes.level(0), 4u);
  EXPECT_EQ(links_of(nodes, 1, 0), (std::vector<uint32_t>{1}));
  EXPECT_EQ(links_of(nodes, 1, 2), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(links_of(nodes, 1, 4).empty());
  nodes.put(1, std::vector<double>{0}, 1);
  EXPECT_EQ(nodes.level(0), 4u);

  nodes.clear();
  EXPECT_TRUE(nodes.empty());
  EXPECT_FALSE(nodes.find(1).has_value());
  EXPECT_EQ(nodes.put(2, std::vector<double>{1, 2, 3}, 0), 0u) << "slots start again at 0";
  EXPECT_EQ(vector_of(nodes, 2), (std::vector<double>{1, 2, 3}));
}

// Each list keeps the length of its settled run beside it: never longer
// than the list or its distances, none for a list written without
// distances, kept through a raised level (upper lists move), and none for
// the lists of nodes added after a clear or in bulk.
TEST(HnswNodes, SettledRunsFollowTheirLists) {
  HnswNodes nodes;
  nodes.put(1, std::vector<double>{0}, 2);
  nodes.put(2, std::vector<double>{1}, 1);
  const std::vector<uint32_t> list = {1, 0, 1};
  const std::vector<double> distances = {1.0, 2.0, 3.0};
  nodes.set_links(0, 0, list, distances, 2);
  nodes.set_links(0, 1, list, distances, 9);
  nodes.set_links(0, 2, list, std::span(distances).first(1), 3);
  nodes.set_links(1, 1, list, distances, 3);
  EXPECT_EQ(nodes.settled_links(0, 0), 2u);
  EXPECT_EQ(nodes.settled_links(0, 1), 3u) << "cut to the list";
  EXPECT_EQ(nodes.settled_links(0, 2), 1u) << "cut to the distances";
  EXPECT_EQ(nodes.settled_links(1, 0), 0u) << "a new node's";
  EXPECT_EQ(nodes.settled_links(1, 1), 3u);

  nodes.put(1, std::vector<double>{0}, 5);
  EXPECT_EQ(nodes.settled_links(0, 0), 2u);
  EXPECT_EQ(nodes.settled_links(0, 1), 3u);
  EXPECT_EQ(nodes.settled_links(0, 2), 1u);
  EXPECT_EQ(nodes.settled_links(0, 3), 0u) << "a raised level's new list";
  EXPECT_EQ(nodes.settled_links(1, 1), 3u);
  nodes.set_links(0, 1, list);
  EXPECT_EQ(nodes.settled_links(0, 1), 0u) << "written without distances";

  nodes.clear();
  nodes.put(7, std::vector<double>{0}, 1);
  const std::vector<uint64_t> ids = {8, 9};
  const std::vector<uint32_t> levels = {1, 0};
  ASSERT_EQ(nodes.add_nodes(ids, levels, 1, true), 1u);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    for (uint32_t level = 0; level <= nodes.level(slot); ++level) {
      EXPECT_EQ(nodes.settled_links(slot, level), 0u) << "slot " << slot << " level " << level;
    }
  }
}

// A list is as long as its last rewrite, however long it was before, and
// a copy (what a search beside a parallel build reads) equals it.
TEST(HnswNodes, RewrittenListsReadBackAtTheirNewLength) {
  HnswNodes nodes;
  nodes.reserve_more(3, 3);
  for (uint64_t id = 0; id < 3; ++id) nodes.put(id, std::vector<double>{0}, 1);
  const std::vector<std::vector<uint32_t>> rewrites = {
      std::vector<uint32_t>(HnswNodes::kLevel0Width, 2), {1, 2, 0}, {}, {2}};
  for (const uint32_t level : {0u, 1u}) {
    for (const auto& list : rewrites) {
      nodes.set_links(1, level, list);
      const std::size_t width = level == 0 ? HnswNodes::kLevel0Width : HnswNodes::kUpperWidth;
      const std::vector<uint32_t> expected(list.begin(), list.begin() + std::min(list.size(), width));
      EXPECT_EQ(links_of(nodes, 1, level), expected) << "level " << level;
      uint32_t copy[HnswNodes::kLevel0Width];
      const auto copied = nodes.copy_links(1, level, copy);
      EXPECT_EQ(std::vector<uint32_t>(copied.begin(), copied.end()), expected) << "level " << level;
    }
  }
  uint32_t copy[HnswNodes::kLevel0Width];
  EXPECT_TRUE(nodes.copy_links(1, 2, copy).empty()) << "above the node's level";
  EXPECT_TRUE(links_of(nodes, 0, 0).empty()) << "a new node's lists are empty";
}

// Vectors are kept as floats while every value is a float exactly (bit for
// bit once widened: -0.0, infinities and a quiet NaN are; a double with
// more bits, a float subnormal's neighbour or a NaN payload a float drops
// are not), and as doubles from the first that is not, every vector
// reading back unchanged; a clear starts over in floats.
TEST(HnswNodes, VectorsAreKeptAsFloatsUntilOneIsNot) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double payload_nan = std::bit_cast<double>(uint64_t{0x7ff8000000000001});
  struct Case {
    std::vector<double> vector;
    bool float_exact;
  };
  const std::vector<Case> cases = {
      {{1.5, -0.0, 0.0, 0x1p127, -inf, inf, nan, static_cast<double>(1e-40f)}, true},
      {{0.1}, false},
      {{1.0 + 0x1p-30}, false},
      {{1e-320}, false},
      {{4e38}, false},
      {{payload_nan}, false},
  };
  const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
             return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
           });
  };
  for (const Case& c : cases) {
    HnswNodes nodes;
    nodes.put(1, std::vector<double>{2.0, -1.0}, 0);
    nodes.put(2, c.vector, 0);
    EXPECT_EQ(nodes.stores_floats(), c.float_exact) << c.vector[0];
    EXPECT_TRUE(same_bits(vector_of(nodes, 2), c.vector)) << c.vector[0];
    EXPECT_TRUE(nodes.holds_vector(*nodes.find(2), c.vector));
    EXPECT_EQ(vector_of(nodes, 1), (std::vector<double>{2.0, -1.0}));
    nodes.put(3, std::vector<double>{4.0, 5.0}, 0);
    EXPECT_EQ(vector_of(nodes, 3), (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(nodes.stores_floats(), c.float_exact);
    nodes.clear();
    nodes.put(1, std::vector<double>{2.0}, 0);
    EXPECT_TRUE(nodes.stores_floats());
  }
}

// Nodes added in bulk (ids and levels at once, vectors written after, in
// any order) are the nodes that put gives one after another: slots,
// levels, vectors (floats while every value is one), empty lists. A
// present or repeated id, or a length other than the stored vectors',
// changes nothing.
TEST(HnswNodes, BulkAddedNodesEqualThoseStoredOneAfterAnother) {
  struct Case {
    std::vector<double> first;  // the node stored before the bulk
    std::vector<std::vector<double>> vectors;
    bool floats;  // every value of the bulk is a float
  };
  const std::vector<Case> cases = {
      {{1.0, 2.0}, {{0.5, -1.0}, {3.0, 4.0}, {-0.0, 8.0}}, true},
      {{1.0, 2.0}, {{0.5, -1.0}, {0.1, 4.0}, {-0.0, 8.0}}, false},
      {{0.1, 2.0}, {{0.5, -1.0}, {3.0, 4.0}}, true},
  };
  const std::vector<uint32_t> levels = {0, 2, 1};
  for (const Case& c : cases) {
    HnswNodes one_by_one;
    HnswNodes bulk;
    one_by_one.put(7, c.first, 3);
    bulk.put(7, c.first, 3);
    std::vector<uint64_t> ids;
    for (std::size_t i = 0; i < c.vectors.size(); ++i) {
      ids.push_back(100 - i);
      one_by_one.put(ids.back(), c.vectors[i], levels[i]);
    }
    const bool floats = std::all_of(c.vectors.begin(), c.vectors.end(),
                                    [](const std::vector<double>& v) { return every_value_is_a_float(v); });
    EXPECT_EQ(floats, c.floats);
    const auto first = bulk.add_nodes(ids, std::span(levels).first(ids.size()), 2, floats);
    ASSERT_EQ(first, std::optional<uint32_t>(1));
    for (std::size_t i = c.vectors.size(); i-- > 0;) {
      bulk.write_vector(*first + static_cast<uint32_t>(i), c.vectors[i]);
    }
    EXPECT_EQ(bulk.stores_floats(), c.floats && c.first[0] == 1.0);
    EXPECT_TRUE(bulk == one_by_one) << c.vectors[1][0];
    EXPECT_EQ(links_of(bulk, 99, 2), std::vector<uint32_t>{});
    EXPECT_EQ(vector_of(bulk, 99), c.vectors[1]);

    const HnswNodes before = bulk;
    const std::vector<uint64_t> present = {200, 99};
    const std::vector<uint64_t> repeated = {300, 301, 300};
    const std::vector<uint32_t> zeros(3, 0);
    EXPECT_FALSE(bulk.add_nodes(present, std::span(zeros).first(2), 2, floats).has_value());
    EXPECT_FALSE(bulk.add_nodes(repeated, zeros, 2, floats).has_value());
    EXPECT_FALSE(bulk.add_nodes(std::vector<uint64_t>{400}, std::span(zeros).first(1), 3, floats).has_value());
    EXPECT_TRUE(bulk == before);
    EXPECT_FALSE(bulk.find(200).has_value());
    EXPECT_FALSE(bulk.find(300).has_value());
  }
}

}  // namespace hnsw_nodes_test
}  // namespace tolv
