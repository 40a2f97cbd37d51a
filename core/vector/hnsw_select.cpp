#include "core/vector/hnsw_select.h"

#include <algorithm>

namespace tolv::vector {

void select_neighbours(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                       std::size_t keep, std::vector<HnswCandidate>& kept) {
  // Twelve distances at a time cost about what one costs (each sum is a
  // chain of dependent additions that the others run beside), and a
  // candidate is mostly turned away by one of the first neighbours kept.
  constexpr std::size_t kBlock = 12;
  constexpr std::size_t kMaxKeep = HnswNodes::kLevel0Width;
  kept.clear();
  keep = std::min(keep, kMaxKeep);
  std::span<const double> kept_vectors[kMaxKeep];
  for (const HnswCandidate& c : candidates) {
    if (kept.size() >= keep) break;
    const QueryDistance from_candidate(metric, nodes.vector(c.slot));
    bool closer_to_kept = false;
    // Stops at the first block that finds a kept neighbour nearer than the
    // base.
    for (std::size_t start = 0; start < kept.size() && !closer_to_kept; start += kBlock) {
      const std::size_t n = std::min(kBlock, kept.size() - start);
      double d[kBlock];
      from_candidate.block(kept_vectors + start, n, d);
      for (std::size_t b = 0; b < n; ++b) closer_to_kept = closer_to_kept || d[b] < c.distance;
    }
    if (closer_to_kept) continue;
    kept_vectors[kept.size()] = nodes.vector(c.slot);
    kept.push_back(c);
  }
}

}  // namespace tolv::vector
