// The searches of hnsw.h with the query's distance kernel made once by the
// caller (an insert runs many searches for one vector). Same contracts as
// greedy_search and search_layer in hnsw.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "core/storage/index/hnsw_index.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"

namespace tolv::vector {

// Buffers of `score_ids`, kept by the caller across calls.
struct ScoreScratch {
  std::vector<std::span<const double>> vectors;
  std::vector<uint64_t> ids;
};

// Scores the nodes named by `ids` in list order into `out` (cleared first).
// Ids naming no node are skipped; with `visited`, so are ids seen before,
// and the others are marked. Distances are taken a block at a time.
void score_ids(const HnswIndex& index, std::span<const uint64_t> ids, const QueryDistance& distance,
               absl::flat_hash_set<uint64_t>* visited, ScoreScratch& scratch, std::vector<HnswNeighbour>& out);

HnswNeighbour greedy_search_with(const HnswIndex& index, uint64_t start, const QueryDistance& distance,
                                 uint32_t level);

std::vector<HnswNeighbour> search_layer_with(const HnswIndex& index, uint64_t entry, const QueryDistance& distance,
                                             uint32_t level, std::size_t ef);

// Orders by distance numerically with NaN after every number; a strict weak
// order (NaNs are equivalent to each other, -0.0 to +0.0).
inline bool nearer(double a, double b) { return a < b || (b != b && a == a); }

}  // namespace tolv::vector
