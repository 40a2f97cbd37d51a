#include <algorithm>
#include <bit>
#include <limits>

#include "absl/container/flat_hash_set.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace {

// The total order of binary64 as a signed integer: -NaN < -inf < ... < -0.0
// < +0.0 < ... < +inf < +NaN.
int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<int64_t>(d);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// The order of the search queues: distance by the total order, then id.
bool queue_less(const HnswNeighbour& a, const HnswNeighbour& b) {
  const int64_t ka = total_order_key(a.distance);
  const int64_t kb = total_order_key(b.distance);
  return ka != kb ? ka < kb : a.id < b.id;
}
bool queue_greater(const HnswNeighbour& a, const HnswNeighbour& b) { return queue_less(b, a); }

}  // namespace

void score_ids(const HnswIndex& index, std::span<const uint64_t> ids, const QueryDistance& distance,
               absl::flat_hash_set<uint64_t>* visited, ScoreScratch& scratch, std::vector<HnswNeighbour>& out) {
  out.clear();
  scratch.vectors.clear();
  scratch.ids.clear();
  for (const uint64_t id : ids) {
    if (visited != nullptr && !visited->insert(id).second) continue;
    const auto it = index.nodes.find(id);
    if (it == index.nodes.end()) continue;
    const std::vector<double>& v = it->second.vector;
    // The head of each vector now, while the other ids are looked up; the
    // hardware prefetcher streams the rest once the sums start.
    __builtin_prefetch(v.data());
    __builtin_prefetch(v.data() + 8);
    scratch.vectors.emplace_back(v);
    scratch.ids.push_back(id);
  }
  constexpr std::size_t kBlock = QueryDistance::kBlock;
  const std::size_t n = scratch.vectors.size();
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t count = std::min(kBlock, n - start);
    double d[kBlock];
    distance.block(scratch.vectors.data() + start, count, d);
    for (std::size_t b = 0; b < count; ++b) out.push_back({d[b], scratch.ids[start + b]});
  }
}

HnswNeighbour greedy_search_with(const HnswIndex& index, uint64_t start, const QueryDistance& distance,
                                 uint32_t level) {
  auto it = index.nodes.find(start);
  if (it == index.nodes.end()) return {std::numeric_limits<double>::quiet_NaN(), start};
  const HnswNode* current = &it->second;
  HnswNeighbour best{distance(current->vector), start};
  std::vector<HnswNeighbour> scored;
  ScoreScratch scratch;
  while (level < current->neighbours.size() && !current->neighbours[level].empty()) {
    // One scan covers the whole list of the node it started from, even
    // after moving on: all distances first, then the moves in list order.
    score_ids(index, current->neighbours[level], distance, nullptr, scratch, scored);
    bool moved = false;
    for (const HnswNeighbour& n : scored) {
      if (n.distance < best.distance) {
        best = n;
        moved = true;
      }
    }
    if (!moved) break;
    current = &index.nodes.find(best.id)->second;  // scored ids name stored nodes
  }
  return best;
}

std::vector<HnswNeighbour> search_layer_with(const HnswIndex& index, uint64_t entry, const QueryDistance& distance,
                                             uint32_t level, std::size_t ef) {
  const auto entry_it = index.nodes.find(entry);
  if (entry_it == index.nodes.end()) return {};
  const std::size_t width = std::max(ef, kHnswMinBreadth);
  const HnswNeighbour first{distance(entry_it->second.vector), entry};

  absl::flat_hash_set<uint64_t> visited;
  visited.reserve(1024);  // a search visits a few thousand nodes: skip the small rehashes
  visited.insert(entry);
  // `candidates` is a heap with the nearest pair on top, `results` one with
  // the farthest on top.
  std::vector<HnswNeighbour> candidates{first};
  std::vector<HnswNeighbour> results{first};
  std::vector<HnswNeighbour> scored;
  ScoreScratch scratch;
  while (!candidates.empty()) {
    std::pop_heap(candidates.begin(), candidates.end(), queue_greater);
    const HnswNeighbour c = candidates.back();
    candidates.pop_back();
    if (results.size() >= width && c.distance > results.front().distance) break;
    const auto it = index.nodes.find(c.id);
    if (it == index.nodes.end() || level >= it->second.neighbours.size()) continue;
    score_ids(index, it->second.neighbours[level], distance, &visited, scratch, scored);
    for (const HnswNeighbour& n : scored) {
      if (results.size() < width || n.distance < results.front().distance) {
        results.push_back(n);
        std::push_heap(results.begin(), results.end(), queue_less);
        candidates.push_back(n);
        std::push_heap(candidates.begin(), candidates.end(), queue_greater);
        if (results.size() > width) {
          std::pop_heap(results.begin(), results.end(), queue_less);
          results.pop_back();
        }
      }
    }
  }
  // Ids are unique here (the visited set), so this order is total.
  std::sort(results.begin(), results.end(), [](const HnswNeighbour& a, const HnswNeighbour& b) {
    if (nearer(a.distance, b.distance)) return true;
    if (nearer(b.distance, a.distance)) return false;
    return a.id < b.id;
  });
  if (results.size() > ef) results.resize(ef);
  return results;
}

HnswNeighbour greedy_search(const HnswIndex& index, uint64_t start, std::span<const double> query,
                            uint32_t level) {
  return greedy_search_with(index, start, QueryDistance(index.metric, query), level);
}

std::vector<HnswNeighbour> search_layer(const HnswIndex& index, uint64_t entry, std::span<const double> query,
                                        uint32_t level, std::size_t ef) {
  return search_layer_with(index, entry, QueryDistance(index.metric, query), level, ef);
}

std::vector<HnswNeighbour> hnsw_search(const HnswIndex& index, std::span<const double> query, uint64_t top_k) {
  if (index.nodes.empty() || top_k == 0 || !index.entry_point) return {};
  const QueryDistance distance(index.metric, query);
  uint64_t current = *index.entry_point;
  for (uint32_t level = index.max_level; level >= 1; --level) {
    current = greedy_search_with(index, current, distance, level).id;
  }
  const std::size_t ef = top_k > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                        : static_cast<std::size_t>(top_k);
  return search_layer_with(index, current, distance, 0, ef);
}

}  // namespace tolv::vector
