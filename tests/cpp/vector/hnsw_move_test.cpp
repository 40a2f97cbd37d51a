#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"

namespace tolv::vector {
namespace hnsw_move_test {

using Vectors = std::vector<std::vector<double>>;

Vectors normal_vectors(std::size_t n, std::size_t dim, std::mt19937_64& gen) {
  std::normal_distribution<double> draw(0.0, 1.0);
  Vectors out(n, std::vector<double>(dim));
  for (auto& v : out) {
    for (double& x : v) x = draw(gen);
  }
  return out;
}

std::vector<uint64_t> list_of(const HnswIndex& index, uint64_t id) {
  std::vector<uint64_t> ids;
  for (const uint32_t slot : index.nodes.links(*index.nodes.find(id), 0)) ids.push_back(index.nodes.id(slot));
  return ids;
}

bool lists(const std::vector<uint64_t>& list, uint64_t id) { return std::find(list.begin(), list.end(), id) != list.end(); }

double recall_at_10(const HnswIndex& index, const Vectors& data, const Vectors& queries) {
  constexpr std::size_t k = 10;
  std::size_t hits = 0;
  for (const auto& q : queries) {
    std::vector<std::pair<double, uint64_t>> all;
    for (uint64_t id = 0; id < data.size(); ++id) all.push_back({vector_distance(index.metric, data[id], q), id});
    std::partial_sort(all.begin(), all.begin() + k, all.end());
    for (const HnswNeighbour& found : hnsw_search(index, q, k)) {
      hits += std::count_if(all.begin(), all.begin() + k, [&](const auto& e) { return e.second == found.id; });
    }
  }
  return static_cast<double>(hits) / static_cast<double>(queries.size() * k);
}

// A node moved across the data: the nodes that listed it from its old
// place let go of it (unless it chose them again from the new one) and
// each keeps as many links as before, the free place taken by a node near
// the old place. Kept, the stale links filled lists with far nodes that
// searches near the old place spent their breadth on.
TEST(HnswMove, OldNeighboursLetGoOfAMovedNodeAndKeepTheirLinks) {
  std::mt19937_64 gen(4);
  const Vectors data = normal_vectors(800, 8, gen);
  HnswIndex index;
  index.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(index, data[id], id);
  const uint64_t moved = 500;
  const std::vector<uint64_t> old_list = list_of(index, moved);
  std::vector<std::size_t> old_sizes;
  for (const uint64_t n : old_list) old_sizes.push_back(list_of(index, n).size());

  std::vector<double> to = data[123];
  for (double& x : to) x += 0.01;
  hnsw_move(index, to, moved);
  EXPECT_TRUE(index.nodes.holds_vector(*index.nodes.find(moved), to));
  const std::vector<uint64_t> new_list = list_of(index, moved);
  std::size_t checked = 0;
  for (std::size_t i = 0; i < old_list.size(); ++i) {
    if (lists(new_list, old_list[i])) continue;
    const std::vector<uint64_t> now = list_of(index, old_list[i]);
    EXPECT_FALSE(lists(now, moved)) << old_list[i];
    EXPECT_EQ(now.size(), old_sizes[i]) << old_list[i];
    ++checked;
  }
  EXPECT_GT(checked, 5u);
  EXPECT_EQ(hnsw_search(index, to, 1), (std::vector<HnswNeighbour>{{0.0, moved}}));
}

// Every vector moved, in rounds, each round in row order as the upkeep
// applies a statement's rows: recall@10 stays near that of a graph built
// afresh over the final vectors.
TEST(HnswMove, RecallAfterEveryVectorMovedStaysNearAFreshBuild) {
  std::mt19937_64 gen(21);
  Vectors data = normal_vectors(1500, 16, gen);
  const Vectors queries = normal_vectors(100, 16, gen);
  HnswIndex index;
  index.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(index, data[id], id);
  std::vector<uint64_t> order(data.size());
  for (uint64_t id = 0; id < order.size(); ++id) order[id] = id;
  std::shuffle(order.begin(), order.end(), gen);
  const Vectors moved_to = normal_vectors(data.size(), 16, gen);
  for (std::size_t round = 0; round < 5; ++round) {
    std::vector<uint64_t> rows(order.begin() + static_cast<std::ptrdiff_t>(round * 300),
                               order.begin() + static_cast<std::ptrdiff_t>(round * 300 + 300));
    std::sort(rows.begin(), rows.end());
    for (const uint64_t row : rows) {
      data[row] = moved_to[row];
      hnsw_move(index, data[row], row);
    }
  }
  HnswIndex fresh;
  fresh.metric = VectorMetric::Euclidean;
  for (uint64_t id = 0; id < data.size(); ++id) hnsw_insert(fresh, data[id], id);
  const double moved = recall_at_10(index, data, queries);
  const double built = recall_at_10(fresh, data, queries);
  EXPECT_GE(moved, 0.95);
  EXPECT_GE(moved, built - 0.03);
}

}  // namespace hnsw_move_test
}  // namespace tolv::vector
