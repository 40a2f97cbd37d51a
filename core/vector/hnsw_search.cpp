#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>

#include "core/vector/hnsw.h"
#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace {

constexpr std::size_t kMaxList = HnswNodes::kLevel0Width;
static_assert(HnswNodes::kUpperWidth <= kMaxList);

// The total order of binary64 as a signed integer: -NaN < -inf < ... < -0.0
// < +0.0 < ... < +inf < +NaN.
int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<int64_t>(d);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// The order of the search queues: distance by the total order, then id.
struct QueueLess {
  const HnswNodes* nodes;
  bool operator()(const HnswCandidate& a, const HnswCandidate& b) const {
    const int64_t ka = total_order_key(a.distance);
    const int64_t kb = total_order_key(b.distance);
    return ka != kb ? ka < kb : nodes->id(a.slot) < nodes->id(b.slot);
  }
};
struct QueueGreater {
  const HnswNodes* nodes;
  bool operator()(const HnswCandidate& a, const HnswCandidate& b) const { return QueueLess{nodes}(b, a); }
};

// Puts `value` in place of the top of the heap `heap` (ordered by `less`,
// largest on top) and restores the heap: one sift instead of a push and a
// pop.
template <typename Less>
void replace_top(std::vector<HnswCandidate>& heap, const HnswCandidate& value, const Less& less) {
  const std::size_t n = heap.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && less(heap[child], heap[child + 1])) ++child;
    if (!less(value, heap[child])) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = value;
}

// Asks the cache for a vector about to be scored, while the other slots
// of its list are looked at.
void prefetch_vector(const HnswNodes& nodes, uint32_t slot) {
  const HnswVectorView v = nodes.vector(slot);
  const auto* bytes = static_cast<const char*>(v.data());
  for (std::size_t i = 0; i < v.bytes(); i += 64) prefetch_line(bytes + i);
}

template <typename T>
void score_slots_of(const HnswNodes& nodes, const uint32_t* slots, std::size_t count, const QueryDistance& distance,
                    double* out) {
  constexpr std::size_t kBlock = QueryDistance::kBlock;
  if (const auto length = nodes.uniform_length(); length && *length > 0 && *length == distance.query().size()) {
    // The usual case, with no lengths to compare: a vector's first value
    // is all the kernel needs.
    const T* first[kBlock];
    for (std::size_t start = 0; start < count; start += kBlock) {
      const std::size_t n = std::min(kBlock, count - start);
      for (std::size_t b = 0; b < n; ++b) first[b] = nodes.vector_of<T>(slots[start + b]).data();
      distance.block_of_query_length(first, n, out + start);
    }
    return;
  }
  std::span<const T> vectors[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    for (std::size_t b = 0; b < n; ++b) vectors[b] = nodes.vector_of<T>(slots[start + b]);
    distance.block(vectors, n, out + start);
  }
}

}  // namespace

SearchScratch& thread_search_scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

void score_slots(const HnswNodes& nodes, const uint32_t* slots, std::size_t count, const QueryDistance& distance,
                 double* out) {
  if (nodes.stores_floats()) return score_slots_of<float>(nodes, slots, count, distance, out);
  score_slots_of<double>(nodes, slots, count, distance, out);
}

namespace {

template <typename Links>
HnswCandidate greedy_walk(const HnswNodes& nodes, const Links& links, HnswCandidate start,
                          const QueryDistance& distance, uint32_t level, const ScreenedQuery* screen) {
  HnswCandidate best = start;
  double scored[kMaxList];
  bool beyond[kMaxList];
  uint32_t copy[kMaxList];
  uint32_t near[kMaxList];
  for (;;) {
    const std::span<const uint32_t> list = links(best.slot, level, copy);
    if (list.empty()) break;
    // One scan covers the whole list of the node it started from, even
    // after moving on: all distances first, then the moves in list order.
    // With a screen, a node whose distance cannot be below the best at the
    // scan's start is not scored: the best only falls during the scan, so
    // it could not have moved there.
    const uint32_t* scan = list.data();
    std::size_t count = list.size();
    if (screen != nullptr) {
      for (const uint32_t s : list) screen->screen().prefetch(s);
      screen->beyond(list.data(), list.size(), best.distance, beyond);
      count = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (!beyond[i]) near[count++] = list[i];
      }
      scan = near;
    }
    for (std::size_t i = 0; i < count; ++i) prefetch_vector(nodes, scan[i]);
    score_slots(nodes, scan, count, distance, scored);
    const uint32_t from = best.slot;
    for (std::size_t i = 0; i < count; ++i) {
      if (scored[i] < best.distance) best = {scored[i], scan[i]};
    }
    if (best.slot == from) break;
  }
  return best;
}

// The unvisited slots of `slot`'s list on `level`, marked visited, into
// `fresh` (their vectors, or their floats in `screen`, asked for); returns
// how many.
template <typename Links>
std::size_t take_fresh(const HnswNodes& nodes, const Links& links, uint32_t slot, uint32_t level,
                       VisitedSet& visited, uint32_t* copy, uint32_t* fresh, const HnswScreen* screen) {
  std::size_t count = 0;
  for (const uint32_t s : links(slot, level, copy)) {
    if (!visited.insert(s)) continue;
    if (screen != nullptr) {
      screen->prefetch(s);
    } else {
      prefetch_vector(nodes, s);
    }
    fresh[count++] = s;
  }
  return count;
}

template <typename Links>
void layer_walk(const HnswNodes& nodes, const Links& links, HnswCandidate first, const QueryDistance& distance,
                uint32_t level, std::size_t ef, SearchScratch& scratch, std::vector<HnswCandidate>& out,
                const ScreenedQuery* screen) {
  out.clear();
  const std::size_t width = std::max(ef, kHnswMinBreadth);
  const QueueLess queue_less{&nodes};
  const QueueGreater queue_greater{&nodes};

  scratch.visited.reset(nodes.size());
  scratch.visited.insert(first.slot);
  // `queue` is a heap with the nearest pair on top, `results` one with the
  // farthest on top.
  std::vector<HnswCandidate>& queue = scratch.queue;
  std::vector<HnswCandidate>& results = scratch.results;
  queue.assign(1, first);
  results.assign(1, first);
  uint32_t fresh[kMaxList];
  uint32_t copy[kMaxList];
  double scored[kMaxList];
  bool beyond[kMaxList];
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), queue_greater);
    const HnswCandidate c = queue.back();
    queue.pop_back();
    if (results.size() >= width && c.distance > results.front().distance) break;
    // Most often the next node expanded: its list is asked for again, in
    // case it was evicted since it was queued.
    if (!queue.empty()) nodes.prefetch_links(queue.front().slot, level);
    // Once the results are full, a node joins them only when strictly
    // nearer than the farthest, which only comes nearer as nodes join: with
    // a screen, a node whose distance cannot be below the farthest now is
    // not scored, and the others are, in list order as before.
    const bool screening = screen != nullptr && results.size() >= width;
    std::size_t count =
        take_fresh(nodes, links, c.slot, level, scratch.visited, copy, fresh, screening ? &screen->screen() : nullptr);
    if (screening) {
      screen->beyond(fresh, count, results.front().distance, beyond);
      std::size_t near = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (!beyond[i]) fresh[near++] = fresh[i];
      }
      count = near;
      for (std::size_t i = 0; i < count; ++i) prefetch_vector(nodes, fresh[i]);
    }
    score_slots(nodes, fresh, count, distance, scored);
    for (std::size_t i = 0; i < count; ++i) {
      const double d = scored[i];
      if (results.size() < width || d < results.front().distance) {
        const HnswCandidate n{d, fresh[i]};
        if (results.size() < width) {
          results.push_back(n);
          std::push_heap(results.begin(), results.end(), queue_less);
        } else {
          // n is strictly nearer than the farthest, which it pushes out.
          replace_top(results, n, queue_less);
        }
        queue.push_back(n);
        std::push_heap(queue.begin(), queue.end(), queue_greater);
        // A queued node is likely expanded later: its list is fetched
        // meanwhile, while other nodes are scored.
        nodes.prefetch_links(n.slot, level);
      }
    }
  }
  // Ids are unique here (the visited set), so this order is total.
  std::sort(results.begin(), results.end(), CandidateOrder{&nodes});
  out.assign(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(std::min(ef, results.size())));
}

// Lists read in place: the graph is not changed while the walk runs.
struct DirectLinks {
  const HnswNodes* nodes;
  std::span<const uint32_t> operator()(uint32_t slot, uint32_t level, uint32_t*) const {
    return nodes->links(slot, level);
  }
};

// Lists copied out while other inserts may rewrite them: no lock is
// taken, so a copy may mix a list's old and new entries (all of them
// nodes of the graph; a slot met twice is skipped by the visited set or
// scored again to the same distance).
struct SharedLinks {
  const HnswNodes* nodes;
  std::span<const uint32_t> operator()(uint32_t slot, uint32_t level, uint32_t* copy) const {
    return nodes->copy_links(slot, level, copy);
  }
};

}  // namespace

HnswCandidate greedy_search_slot(const HnswNodes& nodes, HnswCandidate start, const QueryDistance& distance,
                                 uint32_t level, const ScreenedQuery* screen) {
  return greedy_walk(nodes, DirectLinks{&nodes}, start, distance, level, screen);
}

HnswCandidate greedy_search_shared(const HnswNodes& nodes, HnswCandidate start, const QueryDistance& distance,
                                   uint32_t level, const ScreenedQuery* screen) {
  return greedy_walk(nodes, SharedLinks{&nodes}, start, distance, level, screen);
}

void search_layer_slots(const HnswNodes& nodes, HnswCandidate entry, const QueryDistance& distance, uint32_t level,
                        std::size_t ef, SearchScratch& scratch, std::vector<HnswCandidate>& out,
                        const ScreenedQuery* screen) {
  layer_walk(nodes, DirectLinks{&nodes}, entry, distance, level, ef, scratch, out, screen);
}

void search_layer_shared(const HnswNodes& nodes, HnswCandidate entry, const QueryDistance& distance, uint32_t level,
                         std::size_t ef, SearchScratch& scratch, std::vector<HnswCandidate>& out,
                         const ScreenedQuery* screen) {
  layer_walk(nodes, SharedLinks{&nodes}, entry, distance, level, ef, scratch, out, screen);
}

HnswNeighbour greedy_search(const HnswIndex& index, uint64_t start, std::span<const double> query,
                            uint32_t level) {
  const auto slot = index.nodes.find(start);
  if (!slot) return {std::numeric_limits<double>::quiet_NaN(), start};
  const QueryDistance distance(index.metric, query);
  const HnswCandidate found =
      greedy_search_slot(index.nodes, {distance(index.nodes.vector(*slot)), *slot}, distance, level);
  return {found.distance, index.nodes.id(found.slot)};
}

namespace {

std::vector<HnswNeighbour> to_neighbours(const HnswNodes& nodes, const std::vector<HnswCandidate>& found) {
  std::vector<HnswNeighbour> out;
  out.reserve(found.size());
  for (const HnswCandidate& c : found) out.push_back({c.distance, nodes.id(c.slot)});
  return out;
}

}  // namespace

std::vector<HnswNeighbour> search_layer(const HnswIndex& index, uint64_t entry, std::span<const double> query,
                                        uint32_t level, std::size_t ef) {
  const auto slot = index.nodes.find(entry);
  if (!slot) return {};
  const QueryDistance distance(index.metric, query);
  std::vector<HnswCandidate> found;
  search_layer_slots(index.nodes, {distance(index.nodes.vector(*slot)), *slot}, distance, level, ef,
                     thread_search_scratch(), found);
  return to_neighbours(index.nodes, found);
}

std::vector<HnswNeighbour> hnsw_search(const HnswIndex& index, std::span<const double> query, uint64_t top_k) {
  if (index.nodes.empty() || top_k == 0 || !index.entry_point) return {};
  const auto entry = index.nodes.find(*index.entry_point);
  if (!entry) return {};
  const QueryDistance distance(index.metric, query);
  HnswCandidate current{distance(index.nodes.vector(*entry)), *entry};
  for (uint32_t level = index.max_level; level >= 1; --level) {
    current = greedy_search_slot(index.nodes, current, distance, level);
  }
  const std::size_t ef = top_k > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                        : static_cast<std::size_t>(top_k);
  std::vector<HnswCandidate> found;
  search_layer_slots(index.nodes, current, distance, 0, ef, thread_search_scratch(), found);
  return to_neighbours(index.nodes, found);
}

std::vector<HnswNeighbour> hnsw_rank_all(const HnswIndex& index, std::span<const double> query) {
  const HnswNodes& nodes = index.nodes;
  std::vector<HnswCandidate> all(nodes.size());
  if (all.empty()) return {};
  const QueryDistance distance(index.metric, query);
  std::vector<uint32_t> slots(nodes.size());
  std::vector<double> scored(nodes.size());
  for (uint32_t s = 0; s < slots.size(); ++s) slots[s] = s;
  score_slots(nodes, slots.data(), slots.size(), distance, scored.data());
  for (uint32_t s = 0; s < slots.size(); ++s) all[s] = {scored[s], s};
  // Slots are distinct, so the order is total.
  std::sort(all.begin(), all.end(), CandidateOrder{&nodes});
  return to_neighbours(nodes, all);
}

}  // namespace tolv::vector
