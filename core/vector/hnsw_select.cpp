#include "core/vector/hnsw_select.h"

#include <algorithm>
#include <array>

namespace tolv::vector {
namespace {

constexpr std::size_t kMaxKeep = HnswNodes::kLevel0Width;

// How far past the candidate being decided the choice looks ahead (a
// power of two: the ring below is indexed modulo it).
constexpr std::size_t kLookahead = 16;
// Comparisons a look-ahead candidate gets per pass; the one being decided
// may take up to kHeadLanes. Lanes are not free (a full pass costs about
// three times a pass of four) and most candidates are turned away by the
// first neighbours kept, so both stay small.
constexpr std::size_t kAheadLanes = 1;
constexpr std::size_t kHeadLanes = 2;

struct Pending {
  uint32_t checked;  // kept[0 .. checked) compared with it
  bool rejected;     // some kept neighbour lies strictly nearer to it
};

}  // namespace

namespace {

// select_neighbours over vectors stored as T.
template <typename T>
void select_from(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                 std::size_t keep, std::vector<HnswCandidate>& kept) {
  kept.clear();
  keep = std::min(keep, kMaxKeep);
  // A candidate is kept when no neighbour kept before it lies strictly
  // nearer to it than the base. One distance alone is a chain of dependent
  // additions, so the comparisons run kPairBlock at a time: those the
  // candidate being decided still needs, and, speculatively, the first
  // comparisons of the candidates after it. The kept list only grows, so
  // a candidate found nearer to some kept neighbour stays rejected, and a
  // comparison made early is one its turn would make: the choice is that
  // of deciding one candidate after another.
  std::span<const T> kept_vectors[kMaxKeep];
  std::array<Pending, kLookahead> ring{};
  std::size_t admitted = 0;  // candidates [head, admitted) have their state in ring
  for (std::size_t head = 0; head < candidates.size() && kept.size() < keep;) {
    Pending& first = ring[head % kLookahead];
    if (head == admitted) {
      first = {0, false};
      ++admitted;
    }
    if (first.rejected) {
      ++head;
      continue;
    }
    if (first.checked == kept.size()) {
      kept_vectors[kept.size()] = nodes.vector_of<T>(candidates[head].slot);
      kept.push_back(candidates[head]);
      ++head;
      continue;
    }
    std::span<const T> side_a[kPairBlock];
    std::span<const T> side_c[kPairBlock];
    std::size_t owner[kPairBlock];
    std::size_t lanes = 0;
    for (std::size_t j = head; j < candidates.size() && j < head + kLookahead && lanes < kPairBlock; ++j) {
      Pending& p = ring[j % kLookahead];
      if (j == admitted) {
        p = {0, false};
        ++admitted;
      }
      if (p.rejected) continue;
      const std::size_t cap = j == head ? kHeadLanes : kAheadLanes;
      const std::size_t take = std::min({cap, kept.size() - p.checked, kPairBlock - lanes});
      const std::span<const T> vector = nodes.vector_of<T>(candidates[j].slot);
      for (std::size_t t = 0; t < take; ++t) {
        side_a[lanes] = kept_vectors[p.checked + t];
        side_c[lanes] = vector;
        owner[lanes] = j;
        ++lanes;
      }
      p.checked += static_cast<uint32_t>(take);
    }
    double d[kPairBlock];
    pair_distances(metric, side_a, side_c, lanes, d);
    for (std::size_t b = 0; b < lanes; ++b) {
      if (d[b] < candidates[owner[b]].distance) ring[owner[b] % kLookahead].rejected = true;
    }
  }
}

}  // namespace

void select_neighbours(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                       std::size_t keep, std::vector<HnswCandidate>& kept) {
  if (nodes.stores_floats()) return select_from<float>(nodes, metric, candidates, keep, kept);
  select_from<double>(nodes, metric, candidates, keep, kept);
}

}  // namespace tolv::vector
