#include <algorithm>
#include <cmath>

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace {

constexpr uint64_t kLevelMultiplier = 0x5851f42d4c957f2dULL;
constexpr uint64_t kLevelIncrement = 0x14057b7ef767814fULL;
constexpr double kLevelFactor = 0.28853900817779266;  // 1 / ln 32

// The level of a node about to be inserted. The first node of an empty
// index takes the cap without advancing the generator.
uint32_t draw_level(HnswIndex& index) {
  if (index.nodes.empty()) return kHnswLevelCap;
  index.rng_state = index.rng_state * kLevelMultiplier + kLevelIncrement;  // wraps: unsigned
  const double u = static_cast<double>(index.rng_state >> 33) * 0x1p-31;   // in [0, 1)
  // ln(0) is -inf, so u == 0 gives +inf and the cap; otherwise x >= 0.
  const double x = std::floor(std::log(u) * -kLevelFactor);
  return x < static_cast<double>(kHnswLevelCap) ? static_cast<uint32_t>(x) : kHnswLevelCap;
}

// Stable insertion sort by distance (NaN last): lists here hold at most
// M + 1 entries and are mostly in order already.
void stable_sort_by_distance(std::vector<HnswNeighbour>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    const HnswNeighbour x = v[i];
    std::size_t j = i;
    while (j > 0 && nearer(x.distance, v[j - 1].distance)) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = x;
  }
}

// Adds `id` (at `new_distance` from `neighbour`) to the neighbour's list of
// `level` and keeps the `keep` nearest, older entries first on ties. Ids of
// the list are measured against the neighbour's own vector; ids naming no
// node are dropped.
void link_back(const HnswIndex& index, HnswNode& neighbour, uint32_t level, uint64_t id, double new_distance,
               std::size_t keep, ScoreScratch& scratch, std::vector<HnswNeighbour>& pairs) {
  pairs.clear();
  if (level < neighbour.neighbours.size()) {
    const QueryDistance distance(index.metric, neighbour.vector);
    score_ids(index, neighbour.neighbours[level], distance, nullptr, scratch, pairs);
  }
  pairs.push_back({new_distance, id});
  stable_sort_by_distance(pairs);
  if (pairs.size() > keep) pairs.resize(keep);
  if (neighbour.neighbours.size() < level + 1u) neighbour.neighbours.resize(level + 1u);
  std::vector<uint64_t>& out = neighbour.neighbours[level];
  out.clear();
  for (const HnswNeighbour& p : pairs) out.push_back(p.id);
}

}  // namespace

void hnsw_insert(HnswIndex& index, std::vector<double> vector, uint64_t id) {
  const uint32_t level = draw_level(index);
  HnswNode node;
  node.vector = std::move(vector);
  node.neighbours.resize(level + 1u);
  if (!index.entry_point) {
    index.nodes.insert_or_assign(id, std::move(node));
    index.entry_point = id;
    index.max_level = level;
    return;
  }

  const QueryDistance distance(index.metric, node.vector);
  uint64_t current = *index.entry_point;
  for (uint32_t l = index.max_level; l > level; --l) current = greedy_search_with(index, current, distance, l).id;

  std::vector<HnswNeighbour> pairs;
  ScoreScratch scratch;
  for (uint32_t l = std::min(level, index.max_level);; --l) {
    const uint64_t greedy = greedy_search_with(index, current, distance, l).id;
    // Ascending by distance already (NaN last), so the stable re-sort the
    // linking asks for would change nothing.
    std::vector<HnswNeighbour> candidates = search_layer_with(index, greedy, distance, l, kHnswInsertEf);
    const std::size_t keep = l == 0 ? kHnswLevel0Neighbours : kHnswUpperNeighbours;
    if (candidates.size() > keep) candidates.resize(keep);
    std::vector<uint64_t>& own = node.neighbours[l];
    own.reserve(candidates.size());
    for (const HnswNeighbour& c : candidates) own.push_back(c.id);
    for (const HnswNeighbour& c : candidates) {
      const auto it = index.nodes.find(c.id);
      if (it == index.nodes.end()) continue;
      // c.distance is the distance between the new vector and this
      // neighbour's vector (the formulas are symmetric bit for bit).
      link_back(index, it->second, l, id, c.distance, keep, scratch, pairs);
    }
    current = greedy;
    if (l == 0) break;
  }

  if (level > index.max_level) {
    index.max_level = level;
    index.entry_point = id;
  }
  // Stored only now: no search during the linking could meet the new node.
  index.nodes.insert_or_assign(id, std::move(node));
}

void hnsw_clear(HnswIndex& index) {
  index.nodes.clear();
  index.entry_point.reset();
  index.max_level = 0;
}

}  // namespace tolv::vector
