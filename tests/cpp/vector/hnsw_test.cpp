#include "core/vector/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/vector/hnsw_distance.h"

namespace tolv::vector {
namespace {

uint32_t level_of(const HnswIndex& index, uint64_t id) {
  return static_cast<uint32_t>(index.nodes.at(id).neighbours.size() - 1);
}

// Points round cluster centres; the clusters overlap (centres and points
// spread alike), so every cluster stays reachable from every other.
std::vector<std::vector<double>> clustered(std::size_t n, std::size_t dim, std::size_t clusters, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> centre(0.0, 1.0);
  std::normal_distribution<double> spread(0.0, 1.0);
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  for (auto& c : centres) {
    for (double& x : c) x = centre(gen);
  }
  std::vector<std::vector<double>> out(n, std::vector<double>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < dim; ++d) out[i][d] = centres[i % clusters][d] + spread(gen);
  }
  return out;
}

// Exact nearest ids by the same distance, ties by id, NaN last.
std::vector<uint64_t> exact_nearest(VectorMetric metric, const std::vector<std::vector<double>>& data,
                                    const std::vector<double>& query, std::size_t k) {
  std::vector<HnswNeighbour> all;
  for (std::size_t i = 0; i < data.size(); ++i) all.push_back({vector_distance(metric, data[i], query), i});
  std::sort(all.begin(), all.end(), [](const HnswNeighbour& a, const HnswNeighbour& b) {
    const bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
    if (an != bn) return bn;
    if (!an && a.distance != b.distance) return a.distance < b.distance;
    return a.id < b.id;
  });
  std::vector<uint64_t> ids;
  for (std::size_t i = 0; i < std::min(k, all.size()); ++i) ids.push_back(all[i].id);
  return ids;
}

TEST(HnswInsert, LevelSequenceFromSeed42ContinuesAcrossClear) {
  HnswIndex index;
  const std::vector<uint32_t> expected = {32, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1};
  for (uint64_t id = 0; id < expected.size(); ++id) {
    hnsw_insert(index, {static_cast<double>(id), 1.0}, id);
    if (id == 0) {
      EXPECT_EQ(index.rng_state, 42u) << "the first node takes the cap without a draw";
      EXPECT_EQ(index.nodes.at(0).neighbours.size(), 33u);
    }
  }
  for (uint64_t id = 0; id < expected.size(); ++id) EXPECT_EQ(level_of(index, id), expected[id]) << "node " << id;
  EXPECT_EQ(index.entry_point, 0u);
  EXPECT_EQ(index.max_level, 32u);

  // Six inserts, a clear, then the next node is the cap again and the rest
  // take the levels the uncleared sequence gives its 7th to 11th nodes.
  HnswIndex cleared;
  cleared.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < 6; ++id) hnsw_insert(cleared, {static_cast<double>(id)}, id);
  hnsw_clear(cleared);
  EXPECT_TRUE(cleared.nodes.empty());
  EXPECT_FALSE(cleared.entry_point.has_value());
  EXPECT_EQ(cleared.max_level, 0u);
  EXPECT_EQ(cleared.metric, VectorMetric::Euclidean);
  for (uint64_t id = 100; id < 106; ++id) hnsw_insert(cleared, {static_cast<double>(id)}, id);
  const std::vector<uint32_t> after_clear = {32, 1, 1, 0, 0, 1};
  for (uint64_t i = 0; i < after_clear.size(); ++i) EXPECT_EQ(level_of(cleared, 100 + i), after_clear[i]);
  EXPECT_EQ(cleared.entry_point, 100u);
}

TEST(HnswSearch, SmallIndexReturnsEveryNodeInExactOrder) {
  // At most 33 nodes: every level-0 list holds every other node, so a
  // search reaches all of them; a NaN vector ranks last without failing.
  std::vector<std::vector<double>> data = clustered(32, 4, 3, 5);
  data.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0, 0});
  for (const VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::Manhattan,
                                    VectorMetric::SquaredEuclidean, VectorMetric::NegativeDot}) {
    HnswIndex index;
    index.metric = metric;
    for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(index, data[id], id);
    const std::vector<double> query = {1.0, -2.0, 0.5, 3.0};
    const auto found = hnsw_search(index, query, 100);
    std::vector<uint64_t> ids;
    for (const HnswNeighbour& n : found) ids.push_back(n.id);
    EXPECT_EQ(ids, exact_nearest(metric, data, query, 100)) << "metric " << static_cast<int>(metric);
    EXPECT_EQ(ids.back(), 32u);
    // The answer is cut to ef / top_k; 0 asks for nothing.
    EXPECT_EQ(search_layer(index, *index.entry_point, query, 0, 10).size(), 10u);
    EXPECT_TRUE(search_layer(index, *index.entry_point, query, 0, 0).empty());
    EXPECT_TRUE(hnsw_search(index, query, 0).empty());
  }
  EXPECT_TRUE(hnsw_search(HnswIndex{}, std::vector<double>{1.0}, 5).empty());
}

// A hand-made level-0 path 0 - 1 - 2 - 3 over the line: from node 0 the
// distances to the query 0 rise before they fall.
HnswIndex path_index() {
  HnswIndex index;
  index.metric = VectorMetric::Euclidean;
  const std::vector<double> xs = {5, 6, 7, 1};
  for (uint64_t id = 0; id < xs.size(); ++id) {
    HnswNode node{{xs[id]}, {{}}};
    if (id > 0) node.neighbours[0].push_back(id - 1);
    if (id + 1 < xs.size()) node.neighbours[0].push_back(id + 1);
    index.nodes.emplace(id, node);
  }
  index.entry_point = 0;
  return index;
}

TEST(HnswSearch, NarrowSearchStillExploresFiftyWide) {
  const HnswIndex index = path_index();
  const std::vector<double> query = {0.0};
  // A breadth of 1 would stop at node 0; the working breadth of 50 walks
  // over the hump to node 3 and then returns the single nearest.
  EXPECT_EQ(search_layer(index, 0, query, 0, 1), (std::vector<HnswNeighbour>{{1.0, 3}}));
  // Greedy search stops at the local minimum.
  EXPECT_EQ(greedy_search(index, 0, query, 0), (HnswNeighbour{5.0, 0}));
  EXPECT_EQ(greedy_search(index, 2, query, 0), (HnswNeighbour{1.0, 3}));
  // A level the nodes have no list for: the start is the answer.
  EXPECT_EQ(search_layer(index, 1, query, 4, 5), (std::vector<HnswNeighbour>{{6.0, 1}}));
  // Ids that name no node give empty answers instead of faults.
  EXPECT_TRUE(search_layer(index, 99, query, 0, 5).empty());
  EXPECT_TRUE(std::isnan(greedy_search(index, 99, query, 0).distance));
}

// Node 0 at the origin with a full level-0 list of the 32 unit vectors
// e_0..e_31 (ids 1..32), each listing node 0 back.
HnswIndex star_index() {
  HnswIndex index;
  index.metric = VectorMetric::Euclidean;
  HnswNode centre{std::vector<double>(32, 0.0), {{}}};
  for (uint64_t id = 1; id <= 32; ++id) {
    std::vector<double> v(32, 0.0);
    v[id - 1] = 1.0;
    index.nodes.emplace(id, HnswNode{v, {{0}}});
    centre.neighbours[0].push_back(id);
  }
  index.nodes.emplace(0, centre);
  index.entry_point = 0;
  index.max_level = 0;
  return index;  // rng_state 42: the next draw gives level 0
}

TEST(HnswInsert, FullListKeepsTheNewNodeOnlyWhenStrictlyNearer) {
  std::vector<uint64_t> old_list;
  for (uint64_t id = 1; id <= 32; ++id) old_list.push_back(id);

  // -e_0 lies at 1 from the centre, like every listed node: the older
  // entries stay and the new node does not get in.
  HnswIndex tie = star_index();
  std::vector<double> v(32, 0.0);
  v[0] = -1.0;
  hnsw_insert(tie, v, 100);
  EXPECT_EQ(level_of(tie, 100), 0u);
  EXPECT_EQ(tie.nodes.at(0).neighbours[0], old_list);
  // Its own list: the 32 nearest of 33, e_0 (at 2) cut off.
  std::vector<uint64_t> own = {0};
  for (uint64_t id = 2; id <= 32; ++id) own.push_back(id);
  EXPECT_EQ(tie.nodes.at(100).neighbours[0], own);
  // A list with room takes it, in distance order.
  EXPECT_EQ(tie.nodes.at(2).neighbours[0], (std::vector<uint64_t>{0, 100}));

  // -e_0 / 2 lies nearer: it goes first and the farthest-last entry goes.
  HnswIndex nearer_node = star_index();
  v[0] = -0.5;
  hnsw_insert(nearer_node, v, 100);
  std::vector<uint64_t> expected = {100};
  for (uint64_t id = 1; id <= 31; ++id) expected.push_back(id);
  EXPECT_EQ(nearer_node.nodes.at(0).neighbours[0], expected);
}

TEST(HnswInsert, ReinsertReplacesTheNodeAndOthersKeepTheirLinks) {
  HnswIndex index;
  index.metric = VectorMetric::SquaredEuclidean;
  for (uint64_t id = 0; id < 5; ++id) hnsw_insert(index, {static_cast<double>(id)}, id);
  ASSERT_NE(std::find(index.nodes.at(0).neighbours[0].begin(), index.nodes.at(0).neighbours[0].end(), 2u),
            index.nodes.at(0).neighbours[0].end());
  hnsw_insert(index, {100.0}, 2);
  EXPECT_EQ(index.nodes.size(), 5u);
  EXPECT_EQ(index.nodes.at(2).vector, (std::vector<double>{100.0}));
  const auto& list = index.nodes.at(0).neighbours[0];
  EXPECT_NE(std::find(list.begin(), list.end(), 2u), list.end());
  const auto found = hnsw_search(index, std::vector<double>{99.0}, 1);
  EXPECT_EQ(found, (std::vector<HnswNeighbour>{{1.0, 2}}));
}

TEST(HnswSearch, RecallOnClusteredData) {
  const std::size_t n = 3000, dim = 16, k = 10;
  // The last 50 points of the draw are the queries: near the data, not in it.
  auto data = clustered(n + 50, dim, 20, 9);
  const std::vector<std::vector<double>> queries(data.begin() + n, data.end());
  data.resize(n);
  HnswIndex index;
  index.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < n; ++id) hnsw_insert(index, data[id], id);
  for (const auto& [id, node] : index.nodes) {
    for (std::size_t l = 0; l < node.neighbours.size(); ++l) {
      ASSERT_LE(node.neighbours[l].size(), l == 0 ? kHnswLevel0Neighbours : kHnswUpperNeighbours);
    }
  }
  std::size_t hits = 0;
  for (const auto& q : queries) {
    const auto truth = exact_nearest(VectorMetric::Euclidean, data, q, k);
    const auto found = hnsw_search(index, q, k);
    ASSERT_EQ(found.size(), k);
    ASSERT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const HnswNeighbour& a, const HnswNeighbour& b) { return a.distance < b.distance; }));
    for (const HnswNeighbour& f : found) {
      EXPECT_EQ(f.distance, vector_distance(VectorMetric::Euclidean, data[f.id], q));
      hits += std::count(truth.begin(), truth.end(), f.id);
    }
  }
  EXPECT_GE(static_cast<double>(hits) / static_cast<double>(queries.size() * k), 0.95);
}

}  // namespace
}  // namespace tolv::vector
