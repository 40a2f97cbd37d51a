#include "core/vector/hnsw_select.h"

#include <algorithm>

namespace tolv::vector {

void select_neighbours(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                       std::size_t keep, std::vector<HnswCandidate>& kept) {
  // A candidate is mostly turned away by one of the first neighbours
  // kept. Over doubles twelve distances at a time cost about what one
  // costs (each sum is a chain of dependent additions that the others run
  // beside); the float sums run their lanes side by side already, so they
  // go one at a time.
  constexpr std::size_t kWideBlock = 12;
  constexpr std::size_t kMaxKeep = HnswNodes::kLevel0Width;
  kept.clear();
  keep = std::min(keep, kMaxKeep);
  uint32_t kept_slots[kMaxKeep];
  for (const HnswCandidate& c : candidates) {
    if (kept.size() >= keep) break;
    const WalkDistance from_candidate(nodes, metric, c.slot);
    const std::size_t block = from_candidate.narrow() ? 1 : kWideBlock;
    bool closer_to_kept = false;
    // Stops at the first block that finds a kept neighbour nearer than the
    // base.
    for (std::size_t start = 0; start < kept.size() && !closer_to_kept; start += block) {
      const std::size_t n = std::min(block, kept.size() - start);
      double d[kWideBlock];
      from_candidate(kept_slots + start, n, d);
      for (std::size_t b = 0; b < n; ++b) closer_to_kept = closer_to_kept || d[b] < c.distance;
    }
    if (closer_to_kept) continue;
    kept_slots[kept.size()] = c.slot;
    kept.push_back(c);
  }
}

}  // namespace tolv::vector
