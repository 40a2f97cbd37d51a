// `AdjacencyLists`: one direction's adjacency of a relationship table. Each
// key (a node row) has a list of (other endpoint, edge number) pairs in the
// order they were entered.
//
// Most lists live in a base in compressed sparse row form: one offsets
// array indexed by key and one array of pairs, each allocated once (at
// load, or by a bulk append) and never changed afterwards. A list changed
// later (an edge entered, deleted or put back) is copied into the overlay,
// a hash map of vectors, on its first change; look-ups try the overlay
// first while it holds anything. When the overlay grows past a fraction of
// the lists, or a bulk append is large next to what is stored, everything
// is folded into a fresh base. Keys spread too thinly for an offsets array
// keep all their lists in the overlay.
//
// A key has a list once an edge was entered for it; deleting its edges
// leaves it an empty list, until a fold or a reload drops it (both keep
// only keys with edges).
//
// A span handed out stays valid until the next change. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tolv {

// Both endpoints of a deleted edge.
inline constexpr uint64_t kDeletedEndpoint = std::numeric_limits<uint64_t>::max();

// Room for `extra` more elements, growing geometrically: a reserve of the
// exact new size would move the whole vector on every small insert.
template <typename T>
void reserve_more(std::vector<T>& list, size_t extra) {
  const size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

// Asks the cache for the line holding `p` (a prefetch never faults). An
// asm statement, so that the compiler keeps it.
inline void ask_line(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

class AdjacencyLists {
 public:
  // (other endpoint, edge number)
  using Entry = std::pair<uint64_t, uint64_t>;
  using List = std::span<const Entry>;
  using Overlay = absl::flat_hash_map<uint64_t, std::vector<Entry>>;

  // Edges first, first + 1, ... as this direction sees them: the key of each
  // and its other endpoint.
  struct NewEdges {
    std::span<const uint64_t> keys;
    std::span<const uint64_t> others;
    uint64_t first = 0;

    uint64_t count() const { return keys.size(); }
  };

  // The lists of the live edges of `edges` (edge e is edges[e]; one whose
  // source is kDeletedEndpoint is skipped), each in edge order: `forward`
  // keys them by source, else by destination. `live` and `max_key` are the
  // live edges' count and largest key. With `parallel` (on a worker pool's
  // thread) the pool's threads help.
  static AdjacencyLists of_edges(std::span<const std::pair<uint64_t, uint64_t>> edges, bool forward, uint64_t live,
                                 uint64_t max_key, bool parallel);

  // The key's list; empty when it has none.
  List find(uint64_t key) const {
    if (!overlay_.empty()) {
      const auto it = overlay_.find(key);
      if (it != overlay_.end()) return it->second;
    }
    if (key < base_keys_) return List(entries_.get() + offsets_[key], offsets_[key + 1] - offsets_[key]);
    return {};
  }
  // Cache hints for a `find(key)` soon, with no other effect (none while
  // the overlay holds lists): `ask_place` for where the list lies,
  // `ask_list` for its first entries (it reads that place, so it is best
  // called a few keys after `ask_place`). Asked for a run of keys ahead of
  // their reads, the misses overlap instead of following one another.
  void ask_place(uint64_t key) const {
    if (overlay_.empty() && key < base_keys_) {
      ask_line(offsets_.data() + key);
      ask_line(offsets_.data() + key + 1);
    }
  }
  void ask_list(uint64_t key) const {
    if (overlay_.empty() && key < base_keys_) ask_line(entries_.get() + offsets_[key]);
  }
  bool contains(uint64_t key) const;
  // Keys with a list.
  size_t size() const { return base_lists_ - shadowed_ + overlay_.size(); }
  bool empty() const { return size() == 0; }
  // At least the largest key with a list (0 when none).
  uint64_t max_key() const { return max_key_; }
  // Whether some list lives in the overlay (look-ups then probe a hash map).
  bool has_overlay() const { return !overlay_.empty(); }
  // Pairs in all lists.
  uint64_t entry_count() const { return entry_count_; }
  // `f(key, list)` for every key with a list: the base's in key order, then
  // the overlay's in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t key = 0; key < base_keys_; ++key) {
      if (offsets_[key + 1] == offsets_[key] || (!overlay_.empty() && overlay_.contains(key))) continue;
      f(key, List(entries_.get() + offsets_[key], offsets_[key + 1] - offsets_[key]));
    }
    for (const auto& [key, list] : overlay_) f(key, List(list));
  }

  // Enters (other, edge) at the end of the key's list.
  void append(uint64_t key, uint64_t other, uint64_t edge);
  // Takes the edge out of the key's list (nothing when it is not there).
  void erase_edge(uint64_t key, uint64_t edge);
  // Enters a batch of new edges at the ends of their keys' lists, in edge
  // order. With `parallel` (on a worker pool's thread) the pool's threads
  // help.
  void append_edges(const NewEdges& edges, bool parallel);

  // The same keys with the same lists.
  bool operator==(const AdjacencyLists& other) const;

 private:
  // Makes a fresh base for keys below `bound` of every list followed by
  // the live edges of `source` (adjacency_lists.cpp), and empties the
  // overlay.
  template <typename Source>
  void rebuild(uint64_t bound, const Source& source, bool parallel);
  // The key's list in the overlay, copied from the base on first use.
  std::vector<Entry>& own(uint64_t key, size_t extra);
  // Folds the overlay into the base once it holds a large share of the keys.
  void maybe_fold();

  // The base: key k's list is entries_[offsets_[k], offsets_[k + 1]) for
  // k < base_keys_; `base_lists_` of them are not empty.
  std::vector<uint64_t> offsets_;
  std::shared_ptr<Entry[]> entries_;
  uint64_t base_keys_ = 0;
  size_t base_lists_ = 0;
  // Lists changed since the base was made; `shadowed_` of its keys have a
  // non-empty list in the base too.
  Overlay overlay_;
  size_t shadowed_ = 0;
  uint64_t max_key_ = 0;
  uint64_t entry_count_ = 0;
};

}  // namespace tolv
