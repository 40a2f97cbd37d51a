// The searches of hnsw.h with the query's distance kernel made once by the
// caller (an insert runs many searches for one vector). Same contracts as
// greedy_search and search_layer in hnsw.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/storage/index/hnsw_index.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"

namespace tolv::vector {

HnswNeighbour greedy_search_with(const HnswIndex& index, uint64_t start, const QueryDistance& distance,
                                 uint32_t level);

std::vector<HnswNeighbour> search_layer_with(const HnswIndex& index, uint64_t entry, const QueryDistance& distance,
                                             uint32_t level, std::size_t ef);

// Orders by distance numerically with NaN after every number; a strict weak
// order (NaNs are equivalent to each other, -0.0 to +0.0).
inline bool nearer(double a, double b) { return a < b || (b != b && a == a); }

}  // namespace tolv::vector
