#include "core/vector/hnsw_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/vector/hnsw_distance.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace hnsw_select_test {

// `slots` scored from `base`'s vector, in CandidateOrder.
std::vector<HnswCandidate> scored(const HnswNodes& nodes, VectorMetric metric, uint32_t base,
                                  const std::vector<uint32_t>& slots) {
  std::vector<double> query(nodes.vector(base).begin(), nodes.vector(base).end());
  const QueryDistance distance(metric, query);
  std::vector<HnswCandidate> out;
  for (const uint32_t s : slots) out.push_back({distance(nodes.vector(s)), s});
  std::sort(out.begin(), out.end(), CandidateOrder{&nodes});
  return out;
}

// Marking candidates that an earlier choice kept (all of them or the first
// few, as a list keeps them before nodes are appended) spares comparisons
// only: among other candidates, the choice is that of no marks, kept
// neighbours and their order alike. Random candidate sets round random
// bases, every metric, vectors stored as doubles and as floats, repeated
// vectors (equal distances), clusters tight enough that many candidates
// are turned away, and every cap from a few to a full level-0 list.
TEST(HnswSelect, SettledMarksKeepTheChoiceOfComparingEveryPair) {
  for (const bool floats : {false, true}) {
    for (const VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::Manhattan,
                                      VectorMetric::SquaredEuclidean, VectorMetric::NegativeDot}) {
      SCOPED_TRACE(testing::Message() << "metric " << static_cast<int>(metric) << " floats " << floats);
      std::mt19937_64 gen(static_cast<uint64_t>(metric) * 2 + (floats ? 1 : 0));
      std::normal_distribution<double> normal(0.0, 1.0);
      const std::size_t dim = 9;
      const std::size_t count = 400;
      std::vector<std::vector<double>> centres(6, std::vector<double>(dim));
      for (auto& c : centres) {
        for (double& x : c) x = normal(gen);
      }
      HnswNodes nodes;
      std::vector<std::vector<double>> vectors;
      for (std::size_t i = 0; i < count; ++i) {
        std::vector<double> v = centres[i % centres.size()];
        for (double& x : v) x += 0.3 * normal(gen);
        if (i % 23 == 22) v = vectors[i / 2];
        if (floats) {
          for (double& x : v) x = static_cast<double>(static_cast<float>(x));
        }
        vectors.push_back(v);
        nodes.put(i, v, 0);
      }
      ASSERT_EQ(nodes.stores_floats(), floats);

      std::vector<uint32_t> slots(count - 1);
      std::vector<HnswCandidate> earlier;
      std::vector<HnswCandidate> plain;
      std::vector<HnswCandidate> marked;
      for (int trial = 0; trial < 200; ++trial) {
        const auto base = static_cast<uint32_t>(gen() % count);
        for (uint32_t s = 0, k = 0; s < count; ++s) {
          if (s != base) slots[k++] = s;
        }
        std::shuffle(slots.begin(), slots.end(), gen);
        // An earlier choice over some candidates; the next one meets its
        // kept ones (or their first few) among others.
        const std::size_t first_take = 8 + gen() % 56;
        const std::vector<uint32_t> first(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(first_take));
        select_neighbours(nodes, metric, scored(nodes, metric, base, first), 4 + gen() % 29, earlier);
        const std::size_t run = gen() % 2 == 0 ? earlier.size() : gen() % (earlier.size() + 1);
        std::vector<uint32_t> next;
        for (std::size_t i = 0; i < run; ++i) next.push_back(earlier[i].slot);
        const std::size_t others = gen() % std::min<std::size_t>(40, 64 - run);
        for (std::size_t i = first_take; i < first_take + others; ++i) next.push_back(slots[i]);
        const std::vector<HnswCandidate> candidates = scored(nodes, metric, base, next);
        uint64_t marks = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          for (std::size_t r = 0; r < run; ++r) {
            if (candidates[i].slot == earlier[r].slot) marks |= uint64_t{1} << i;
          }
        }
        const std::size_t keep = 2 + gen() % 31;
        select_neighbours(nodes, metric, candidates, keep, plain);
        select_neighbours(nodes, metric, candidates, keep, marked, marks);
        ASSERT_EQ(marked.size(), plain.size()) << "trial " << trial;
        for (std::size_t i = 0; i < plain.size(); ++i) {
          ASSERT_EQ(marked[i].slot, plain[i].slot) << "trial " << trial << " place " << i;
        }
      }
    }
  }
}

}  // namespace hnsw_select_test
}  // namespace tolv::vector
