// The searches of hnsw.h over dense slots, with the query's distance kernel
// made once by the caller (an insert runs many searches for one vector),
// and the buffers they reuse. Same contracts as greedy_search and
// search_layer in hnsw.h, except that start and entry are slots of the
// index's nodes (callers pass valid ones) with their distances to the
// query, as `distance` gives them (a search that starts where another
// ended does not score its start again).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/storage/index/hnsw_index.h"
#include "core/vector/hnsw.h"
#include "core/vector/hnsw_distance.h"
#include "core/vector/hnsw_screen.h"

namespace tolv::vector {

// A scored node: its distance to the query and its slot.
struct HnswCandidate {
  double distance;
  uint32_t slot;
};

// Orders by distance numerically with NaN after every number; a strict weak
// order (NaNs are equivalent to each other, -0.0 to +0.0).
inline bool nearer(double a, double b) { return a < b || (b != b && a == a); }

// The order of every answer and neighbour choice: distance (NaN last), then
// node id. Total on distinct slots. Ids are looked up only on equal
// distances, which are rare.
struct CandidateOrder {
  const HnswNodes* nodes;
  bool operator()(const HnswCandidate& a, const HnswCandidate& b) const {
    if (nearer(a.distance, b.distance)) return true;
    if (nearer(b.distance, a.distance)) return false;
    return nodes->id(a.slot) < nodes->id(b.slot);
  }
};

// Which slots a search has met: one bit per slot, so that the set of a
// graph of 100,000 nodes takes 12.5 KiB and stays in the nearest caches
// while the vectors a search reads stream through them. Starting a search
// clears only the words the last one set, when they are few (a search of
// a big graph meets a small part of it).
class VisitedSet {
 public:
  // Starts a search over `slots` slots with nothing visited.
  void reset(std::size_t slots) {
    const std::size_t words = (slots + 63) / 64;
    if (touched_.size() * 16 < bits_.size()) {
      for (const uint32_t w : touched_) bits_[w] = 0;
    } else {
      std::fill(bits_.begin(), bits_.end(), uint64_t{0});
    }
    touched_.clear();
    if (bits_.size() < words) bits_.resize(words, 0);
  }
  // Marks `slot`; false when it was marked already.
  bool insert(uint32_t slot) {
    uint64_t& word = bits_[slot >> 6];
    const uint64_t bit = uint64_t{1} << (slot & 63);
    if ((word & bit) != 0) return false;
    if (word == 0) touched_.push_back(slot >> 6);
    word |= bit;
    return true;
  }

 private:
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> touched_;  // words set since the last reset, each once
};

// Buffers of the searches and the neighbour choice, reused across calls so
// that no search allocates per visited node.
struct SearchScratch {
  VisitedSet visited;
  std::vector<HnswCandidate> queue;    // candidate heap, nearest on top
  std::vector<HnswCandidate> results;  // result heap, farthest on top
};

// A lock of one byte that spins: held only to copy out or rewrite one
// short list, so a waiter never waits long.
class HnswSpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) pause();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> held_{false};
};

// The locks of the neighbour lists while several inserts change one graph
// (hnsw_insert_all): one per slot, taken by every insert that rewrites a
// list of the slot, so that changes to one list never interleave.
// Searches take none: they copy lists word by word
// (HnswNodes::copy_links). A lock is held only to rewrite one list, never
// two at once, so the locks cannot deadlock.
class HnswListLocks {
 public:
  explicit HnswListLocks(std::size_t slots) : locks_(std::make_unique<HnswSpinLock[]>(slots)) {}
  HnswSpinLock& of(uint32_t slot) const { return locks_[slot]; }

 private:
  std::unique_ptr<HnswSpinLock[]> locks_;
};

// This thread's scratch (searches under shared guards run on many threads).
SearchScratch& thread_search_scratch();

// out[i] = distance of slot slots[i]'s vector, for i < count; taken a
// block of vectors at a time.
void score_slots(const HnswNodes& nodes, const uint32_t* slots, std::size_t count, const QueryDistance& distance,
                 double* out);

// The walks take a screen (hnsw_screen.h) for the query when a build has
// one: it settles comparisons without computing double distances, and the
// outcome is the same.
HnswCandidate greedy_search_slot(const HnswNodes& nodes, HnswCandidate start, const QueryDistance& distance,
                                 uint32_t level, const ScreenedQuery* screen = nullptr);
// The same walk while other inserts rewrite lists: it reads copies of them.
HnswCandidate greedy_search_shared(const HnswNodes& nodes, HnswCandidate start, const QueryDistance& distance,
                                   uint32_t level, const ScreenedQuery* screen = nullptr);

// Fills `out` (cleared first) with at most `ef` candidates in
// CandidateOrder. `scratch` must not own `out`.
void search_layer_slots(const HnswNodes& nodes, HnswCandidate entry, const QueryDistance& distance, uint32_t level,
                        std::size_t ef, SearchScratch& scratch, std::vector<HnswCandidate>& out,
                        const ScreenedQuery* screen = nullptr);
// The same search while other inserts rewrite lists: it reads copies of
// them.
void search_layer_shared(const HnswNodes& nodes, HnswCandidate entry, const QueryDistance& distance, uint32_t level,
                         std::size_t ef, SearchScratch& scratch, std::vector<HnswCandidate>& out,
                         const ScreenedQuery* screen = nullptr);

}  // namespace tolv::vector
