#include "core/vector/hnsw_select.h"

#include <algorithm>
#include <array>
#include <utility>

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

// One block of comparisons: lane b compares candidate `owner[b]`
// (`side_c`) with a kept neighbour (`side_a`).
template <typename T>
struct PairBlock {
  std::span<const T> side_a[kPairBlock];
  std::span<const T> side_c[kPairBlock];
  uint32_t slot_a[kPairBlock];
  uint32_t slot_c[kPairBlock];
  std::size_t owner[kPairBlock];
  std::size_t lanes = 0;
};

// Fills `block` with the comparisons the candidate at `head` still needs
// and the first ones of the candidates after it (admitting those to the
// ring as it reaches them).
template <typename T, typename RivalsOf>
void fill_block(const HnswNodes& nodes, std::span<const HnswCandidate> candidates, std::size_t head,
                const RivalsOf& rivals, std::array<Pending, kLookahead>& ring, std::size_t& admitted,
                PairBlock<T>& block) {
  auto& [side_a, side_c, slot_a, slot_c, owner, lanes] = block;
  for (std::size_t j = head; j < candidates.size() && j < head + kLookahead && lanes < kPairBlock; ++j) {
    Pending& p = ring[j % kLookahead];
    if (j == admitted) {
      p = {0, false};
      ++admitted;
    }
    if (p.rejected) continue;
    const auto against = rivals(j);
    const std::size_t cap = j == head ? kHeadLanes : kAheadLanes;
    const std::size_t take = std::min({cap, against.count - p.checked, kPairBlock - lanes});
    const uint32_t slot = candidates[j].slot;
    const std::span<const T> vector = nodes.vector_of<T>(slot);
    for (std::size_t t = 0; t < take; ++t) {
      side_a[lanes] = against.vectors[p.checked + t];
      slot_a[lanes] = against.slots[p.checked + t];
      side_c[lanes] = vector;
      slot_c[lanes] = slot;
      owner[lanes] = j;
      ++lanes;
    }
    p.checked += static_cast<uint32_t>(take);
  }
}

// Rejects each candidate of `block` that its kept neighbour lies strictly
// nearer to than the base.
template <typename T>
void reject_nearer(VectorMetric metric, std::span<const HnswCandidate> candidates, const HnswScreen* screen,
                   PairBlock<T>& block, std::array<Pending, kLookahead>& ring) {
  auto& [side_a, side_c, slot_a, slot_c, owner, lanes] = block;
  if (screen == nullptr) {
    double d[kPairBlock];
    pair_distances(metric, side_a, side_c, lanes, d);
    for (std::size_t b = 0; b < lanes; ++b) {
      if (d[b] < candidates[owner[b]].distance) ring[owner[b] % kLookahead].rejected = true;
    }
    return;
  }
  // The screen settles the comparisons it is certain of; the rest are
  // measured.
  double base[kPairBlock];
  int8_t side[kPairBlock];
  for (std::size_t b = 0; b < lanes; ++b) base[b] = candidates[owner[b]].distance;
  screen->compare(slot_a, slot_c, base, lanes, side);
  std::size_t close = 0;
  for (std::size_t b = 0; b < lanes; ++b) {
    if (side[b] < 0) {
      ring[owner[b] % kLookahead].rejected = true;
    } else if (side[b] == 0) {
      side_a[close] = side_a[b];
      side_c[close] = side_c[b];
      owner[close] = owner[b];
      ++close;
    }
  }
  if (close == 0) return;
  double d[kPairBlock];
  pair_distances(metric, side_a, side_c, close, d);
  for (std::size_t b = 0; b < close; ++b) {
    if (d[b] < candidates[owner[b]].distance) ring[owner[b] % kLookahead].rejected = true;
  }
}

// select_neighbours over vectors stored as T; with `Marked`, `settled`
// marks candidates as select_neighbours describes.
template <typename T, bool Marked>
void select_from(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                 std::size_t keep, std::vector<HnswCandidate>& kept, uint64_t settled, const HnswScreen* screen) {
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
  //
  // A settled candidate is compared only with the kept neighbours outside
  // the settled set (`open_vectors`, in the order kept): every kept one of
  // the set comes before it, and none of those lies strictly nearer to it.
  std::span<const T> kept_vectors[kMaxKeep];
  [[maybe_unused]] std::span<const T> open_vectors[kMaxKeep];
  uint32_t kept_slots[kMaxKeep];
  [[maybe_unused]] uint32_t open_slots[kMaxKeep];
  std::size_t open = 0;
  const auto is_settled = [settled](std::size_t i) { return Marked && i < 64 && ((settled >> i) & 1) != 0; };
  // The kept neighbours candidate i is compared with, and how many.
  struct Rivals {
    const std::span<const T>* vectors;
    const uint32_t* slots;
    std::size_t count;
  };
  const auto rivals = [&](std::size_t i) -> Rivals {
    if (is_settled(i)) return {open_vectors, open_slots, open};
    return {kept_vectors, kept_slots, kept.size()};
  };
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
    if (first.checked == rivals(head).count) {
      const uint32_t slot = candidates[head].slot;
      const std::span<const T> vector = nodes.vector_of<T>(slot);
      kept_vectors[kept.size()] = vector;
      kept_slots[kept.size()] = slot;
      if (Marked && !is_settled(head)) {
        open_vectors[open] = vector;
        open_slots[open++] = slot;
      }
      kept.push_back(candidates[head]);
      ++head;
      continue;
    }
    PairBlock<T> block;
    fill_block(nodes, candidates, head, rivals, ring, admitted, block);
    reject_nearer(metric, candidates, screen, block, ring);
  }
}

}  // namespace

void select_neighbours(const HnswNodes& nodes, VectorMetric metric, std::span<const HnswCandidate> candidates,
                       std::size_t keep, std::vector<HnswCandidate>& kept, uint64_t settled,
                       const HnswScreen* screen) {
  if (nodes.stores_floats()) {
    if (settled != 0) return select_from<float, true>(nodes, metric, candidates, keep, kept, settled, screen);
    return select_from<float, false>(nodes, metric, candidates, keep, kept, 0, screen);
  }
  if (settled != 0) return select_from<double, true>(nodes, metric, candidates, keep, kept, settled, screen);
  select_from<double, false>(nodes, metric, candidates, keep, kept, 0, screen);
}

}  // namespace tolv::vector
