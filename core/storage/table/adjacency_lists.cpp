#include "core/storage/table/adjacency_lists.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "core/storage/table/map_room.h"

namespace tolv {

namespace {

// Turns counts[s * ranges + r], slice s's entries in range r, into where
// the first of them goes when entries are laid out range by range and,
// within a range, slice by slice; returns where each range starts, and the
// total after the last.
std::vector<uint64_t> place_by_range(std::vector<uint64_t>& counts, size_t slices, size_t ranges) {
  std::vector<uint64_t> range_starts(ranges + 1, 0);
  uint64_t at = 0;
  for (size_t r = 0; r < ranges; ++r) {
    range_starts[r] = at;
    for (size_t s = 0; s < slices; ++s) at += std::exchange(counts[s * ranges + r], at);
  }
  range_starts[ranges] = at;
  return range_starts;
}

using Entry = AdjacencyLists::Entry;
using Overlay = AdjacencyLists::Overlay;
using OverlayList = Overlay::mapped_type;
using NewEdges = AdjacencyLists::NewEdges;

// Keys below 4 * (pairs) + kDenseSlack get an offsets array (at most 32
// bytes a pair, beside the pair's 16); keys spread more thinly stay in the
// overlay.
constexpr uint64_t kDenseSlack = 1024;
bool dense_enough(uint64_t max_key, uint64_t entries) {
  return max_key < kDenseSlack || max_key / 4 < entries + kDenseSlack / 4;
}
// The overlay is folded into the base once it holds more than this many
// keys and more than a quarter of all keys.
constexpr size_t kFoldKeys = size_t{1} << 14;
// Below this many edges a bulk append enters them one by one.
constexpr uint64_t kBulkLists = 64;
// A bulk append rebuilds the base when it brings at least an eighth of the
// pairs already stored; a smaller one goes through the overlay.
constexpr uint64_t kRebuildShare = 8;
// Keys whose lists one task fills in a parallel bulk append.
constexpr size_t kKeysPerFillTask = 4096;
// A dense bulk append of at least this many edges places them by key on the
// pool's threads, in slices of kEdgesPerSlice edges and ranges of at least
// 2^kMinRangeBits keys, at most 2^kRangeCountBits ranges.
constexpr uint64_t kParallelPlacement = uint64_t{1} << 16;
constexpr uint64_t kEdgesPerSlice = uint64_t{1} << 18;
constexpr unsigned kMinRangeBits = 12;
constexpr unsigned kRangeCountBits = 10;
// Positions ahead of the one placed whose edges are fetched into the cache
// while a range's edges are counted and placed.
constexpr uint64_t kGatherPrefetchDistance = 16;

// Runs `body(begin, end)` over [0, n) in ranges, on the pool's threads when
// `parallel` (the caller is already inside the pool's arena).
template <typename Body>
void for_key_ranges(bool parallel, uint64_t n, const Body& body) {
  if (!parallel || n < 4096) {
    body(uint64_t{0}, n);
    return;
  }
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint64_t>(0, n, 4096),
                            [&](const oneapi::tbb::blocked_range<uint64_t>& r) { body(r.begin(), r.end()); });
}

// Sorts `entries` stably by their bits [low, low + width) (an LSD radix
// sort, 11 bits a pass); bits below `low` keep their order within a key.
void sort_by_bits(std::vector<uint64_t>& entries, unsigned low, unsigned width) {
  constexpr unsigned kDigit = 11;
  constexpr size_t kBuckets = size_t{1} << kDigit;
  std::vector<uint64_t> scratch(entries.size());
  for (unsigned shift = low; shift < low + width; shift += kDigit) {
    std::array<size_t, kBuckets> starts{};
    for (uint64_t v : entries) ++starts[(v >> shift) & (kBuckets - 1)];
    if (std::ranges::find(starts, entries.size()) != starts.end()) continue;  // one bucket holds all
    size_t next = 0;
    for (size_t& start : starts) next += std::exchange(start, next);
    for (uint64_t v : entries) scratch[starts[(v >> shift) & (kBuckets - 1)]++] = v;
    entries.swap(scratch);
  }
}

// Keys ahead of the one entered whose map slots are fetched into the cache
// while lists are found or made: the keys' slots are scattered over the
// whole map.
constexpr uint64_t kMapPrefetchDistance = 16;

// overlay_append_dense on the pool's threads (for fewer than 2^32 edges):
// the edges split by key range, and each range's edges put into their
// lists by one task as soon as this thread has found (or made) the range's
// lists.
void overlay_append_ranges(Overlay& map, const NewEdges& edges, uint64_t max_key) {
  const uint64_t count = edges.count();
  const uint64_t first = edges.first;
  const uint64_t* keys_in = edges.keys.data();
  const uint64_t* others_in = edges.others.data();
  // The edges are split by key range on the pool's threads (ranges of
  // 2^shift keys, in key order; each slice of edges puts its own in edge
  // order).
  const unsigned key_bits = static_cast<unsigned>(std::bit_width(max_key));
  const unsigned shift = std::max(kMinRangeBits, key_bits > kRangeCountBits ? key_bits - kRangeCountBits : 0u);
  const size_t ranges = static_cast<size_t>(max_key >> shift) + 1;
  auto range_keys = [&](size_t r) {
    const uint64_t low = uint64_t{r} << shift;
    return std::pair<uint64_t, uint64_t>{low, std::min(max_key + 1, low + (uint64_t{1} << shift))};
  };
  const size_t slices = static_cast<size_t>((count + kEdgesPerSlice - 1) / kEdgesPerSlice);
  auto slice_end = [&](size_t s) { return std::min(count, (s + 1) * kEdgesPerSlice); };
  // counts[s * ranges + r]: slice s's edges in range r, then where they go.
  std::vector<uint64_t> counts(slices * ranges, 0);
  oneapi::tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint64_t* mine = counts.data() + s * ranges;
    for (uint64_t k = s * kEdgesPerSlice; k < slice_end(s); ++k) ++mine[keys_in[k] >> shift];
  });
  const std::vector<uint64_t> range_starts = place_by_range(counts, slices, ranges);
  // The edges by range, each with what its list entry needs (read once, in
  // order): the other endpoint, the position within the batch (below 2^32
  // here) and the key's place in its range (below 2^32: dense keys are
  // fewer than 2^34, so ranges hold at most 2^24 keys).
  struct RangeEntry {
    uint64_t other;
    uint32_t position;
    uint32_t key;
  };
  const uint64_t key_mask = (uint64_t{1} << shift) - 1;
  const auto by_range = std::make_unique_for_overwrite<RangeEntry[]>(count);
  oneapi::tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint64_t* next = counts.data() + s * ranges;
    for (uint64_t k = s * kEdgesPerSlice; k < slice_end(s); ++k) {
      const uint64_t key = keys_in[k];
      by_range[next[key >> shift]++] =
          RangeEntry{others_in[k], static_cast<uint32_t>(k), static_cast<uint32_t>(key & key_mask)};
    }
  });
  // Each key's number of new edges.
  std::vector<uint32_t> new_edges(max_key + 1, 0);
  oneapi::tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
    uint32_t* counted = new_edges.data() + range_keys(r).first;
    for (uint64_t i = range_starts[r]; i < range_starts[r + 1]; ++i) ++counted[by_range[i].key];
  });
  const auto keys = static_cast<size_t>(std::ranges::count_if(new_edges, [](uint32_t n) { return n != 0; }));
  // With room for every key made first, no insert below moves a list, so a
  // range's lists are filled while the next ranges' lists are made (each
  // task touches only its own range's lists, never the map itself).
  map.reserve(map.size() + keys);
  std::vector<OverlayList*> lists(max_key + 1, nullptr);
  auto fill = [&](size_t r) {
    const auto [low, high] = range_keys(r);
    for (uint64_t k = low; k < high; ++k) {
      if (lists[k] != nullptr) reserve_more(*lists[k], new_edges[k]);
    }
    for (uint64_t i = range_starts[r]; i < range_starts[r + 1]; ++i) {
      const RangeEntry& entry = by_range[i];
      lists[low + entry.key]->emplace_back(entry.other, first + entry.position);
    }
  };
  oneapi::tbb::task_group fills;
  for (size_t r = 0; r < ranges; ++r) {
    const auto [low, high] = range_keys(r);
    for (uint64_t k = low; k < high; ++k) {
      const uint64_t ahead = k + kMapPrefetchDistance;
      if (ahead <= max_key && new_edges[ahead] != 0) map.prefetch(ahead);
      if (new_edges[k] != 0) lists[k] = &map[k];
    }
    if (range_starts[r + 1] != range_starts[r]) fills.run([&fill, r] { fill(r); });
  }
  fills.wait();
}

// overlay_append for keys below `max_key` + 1 not much more numerous than
// the edges: a counting sort instead of the radix sort, the same lists.
void overlay_append_dense(Overlay& map, const NewEdges& edges, uint64_t max_key, bool parallel) {
  const uint64_t count = edges.count();
  if (parallel && count >= kParallelPlacement && count <= std::numeric_limits<uint32_t>::max()) {
    overlay_append_ranges(map, edges, max_key);
    return;
  }
  // A counting sort by key: each key's (other endpoint, edge) pairs land
  // side by side in edge order, read from the edges in order.
  std::vector<uint64_t> starts(max_key + 2, 0);
  for (uint64_t k = 0; k < count; ++k) ++starts[edges.keys[k] + 1];
  size_t keys = 0;
  for (uint64_t k = 0; k <= max_key; ++k) {
    keys += starts[k + 1] != 0 ? 1 : 0;
    starts[k + 1] += starts[k];
  }
  const auto grouped = std::make_unique_for_overwrite<Entry[]>(count);
  {
    std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
    for (uint64_t k = 0; k < count; ++k) grouped[next[edges.keys[k]]++] = Entry{edges.others[k], edges.first + k};
  }
  // Each key's list is found (or made) once, then the lists are filled, on
  // the pool's threads when `parallel` (the map does not change meanwhile,
  // and every list is filled by one task).
  std::vector<uint64_t> present;
  present.reserve(keys);
  for (uint64_t k = 0; k <= max_key; ++k) {
    if (starts[k + 1] != starts[k]) present.push_back(k);
  }
  map.reserve(map.size() + keys);
  std::vector<OverlayList*> lists(keys);
  for (size_t i = 0; i < keys; ++i) lists[i] = &map[present[i]];
  auto fill = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      auto& list = *lists[i];
      const uint64_t k = present[i];
      reserve_more(list, starts[k + 1] - starts[k]);
      list.insert(list.end(), grouped.get() + starts[k], grouped.get() + starts[k + 1]);
    }
  };
  if (parallel && keys > kKeysPerFillTask) {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, keys, kKeysPerFillTask),
                              [&](const auto& range) { fill(range.begin(), range.end()); });
  } else {
    fill(0, keys);
  }
}

// Enters new edges into the overlay's lists, key by key in key order: one
// map look-up and one growth per key instead of per edge. With `parallel`
// (called on a worker pool's thread) the lists are filled by the pool's
// threads.
void overlay_append(Overlay& map, const NewEdges& edges, uint64_t max_key, bool parallel) {
  const uint64_t count = edges.count();
  const uint64_t first = edges.first;
  const unsigned index_bits = count <= 1 ? 0 : static_cast<unsigned>(std::bit_width(count - 1));
  const unsigned key_bits = static_cast<unsigned>(std::bit_width(max_key));
  if (count < kBulkLists || index_bits + key_bits > 64) {
    for (uint64_t k = 0; k < count; ++k) map[edges.keys[k]].emplace_back(edges.others[k], first + k);
    return;
  }
  if (max_key < std::max<uint64_t>(4 * count, uint64_t{1} << 20)) {
    overlay_append_dense(map, edges, max_key, parallel);
    return;
  }
  // Each entry is (key, position in the batch) in one word, sorted by key.
  std::vector<uint64_t> entries(count);
  for (uint64_t k = 0; k < count; ++k) entries[k] = edges.keys[k] << index_bits | k;
  sort_by_bits(entries, index_bits, key_bits);
  const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
  // The runs of equal keys: each key's list is found (or made) once, then
  // the lists are filled, on the pool's threads when `parallel` (the map
  // does not change meanwhile, and every list is filled by one task).
  std::vector<size_t> run_starts;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i] >> index_bits != entries[i - 1] >> index_bits) run_starts.push_back(i);
  }
  run_starts.push_back(entries.size());
  const size_t runs = run_starts.size() - 1;
  map.reserve(map.size() + runs);
  std::vector<OverlayList*> lists(runs);
  for (size_t r = 0; r < runs; ++r) lists[r] = &map[entries[run_starts[r]] >> index_bits];
  auto fill = [&](size_t r_begin, size_t r_end) {
    for (size_t r = r_begin; r < r_end; ++r) {
      auto& list = *lists[r];
      reserve_more(list, run_starts[r + 1] - run_starts[r]);
      for (size_t i = run_starts[r]; i < run_starts[r + 1]; ++i) {
        const uint64_t k = entries[i] & index_mask;
        list.emplace_back(edges.others[k], first + k);
      }
    }
  };
  if (parallel && runs > kKeysPerFillTask) {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, runs, kKeysPerFillTask),
                              [&](const auto& range) { fill(range.begin(), range.end()); });
  } else {
    fill(0, runs);
  }
}

}  // namespace

namespace {

// The edges a rebuild enters after the stored lists, position by position:
// a live position's key, other endpoint and edge number.
struct BatchSource {
  const NewEdges& edges;
  uint64_t size() const { return edges.count(); }
  bool live(uint64_t) const { return true; }
  uint64_t key(uint64_t p) const { return edges.keys[p]; }
  uint64_t other(uint64_t p) const { return edges.others[p]; }
  uint64_t edge(uint64_t p) const { return edges.first + p; }
  void prefetch_other(uint64_t p) const { __builtin_prefetch(edges.others.data() + p); }
};

// A table's whole edge list (a deleted edge has kDeletedEndpoint as source).
struct StoredSource {
  std::span<const std::pair<uint64_t, uint64_t>> edges;
  bool forward;
  uint64_t size() const { return edges.size(); }
  bool live(uint64_t p) const { return edges[p].first != kDeletedEndpoint; }
  uint64_t key(uint64_t p) const { return forward ? edges[p].first : edges[p].second; }
  uint64_t other(uint64_t p) const { return forward ? edges[p].second : edges[p].first; }
  uint64_t edge(uint64_t p) const { return p; }
  void prefetch_other(uint64_t p) const { __builtin_prefetch(edges.data() + p); }
};

struct NoSource {
  uint64_t size() const { return 0; }
  bool live(uint64_t) const { return false; }
  uint64_t key(uint64_t) const { return 0; }
  uint64_t other(uint64_t) const { return 0; }
  uint64_t edge(uint64_t) const { return 0; }
  void prefetch_other(uint64_t) const {}
};

// The new base under construction: each key's pair count (its stored list,
// then its new edges), turned into starts by `allocate`; everything is
// allocated before the lists change, so a failed allocation leaves them as
// they were.
struct NewBase {
  using Entry = AdjacencyLists::Entry;
  using List = AdjacencyLists::List;

  // Counts the overlay's lists; the stored ones follow by `count_stored`.
  NewBase(uint64_t bound, const std::vector<uint64_t>& stored_offsets, const Entry* stored_entries,
          uint64_t base_keys, const AdjacencyLists::Overlay& overlay)
      : bound(bound),
        offsets(bound + 1, 0),
        stored_keys(std::min(base_keys, bound)),
        stored_offsets(stored_offsets),
        stored_entries(stored_entries),
        overlay(overlay) {
    if (!overlay.empty()) {
      in_overlay.assign(bound, 0);
      for (const auto& [key, list] : overlay) {
        offsets[key + 1] = list.size();
        in_overlay[key] = 1;
      }
    }
  }

  void count_stored(uint64_t low, uint64_t high) {
    for (uint64_t k = low; k < std::min(high, stored_keys); ++k) {
      if (in_overlay.empty() || in_overlay[k] == 0) offsets[k + 1] = stored_offsets[k + 1] - stored_offsets[k];
    }
  }

  // Comes after every count: turns counts into starts and allocates.
  void allocate() {
    for (uint64_t k = 0; k < bound; ++k) {
      lists += offsets[k + 1] != 0 ? 1 : 0;
      offsets[k + 1] += offsets[k];
    }
    if (offsets[bound] != 0) entries = std::make_shared_for_overwrite<Entry[]>(offsets[bound]);
    out = entries.get();
  }

  // Keys [low, high)'s stored lists go first; offsets[k] then becomes key
  // k's cursor for its new edges, which follow in edge order.
  void copy_stored(uint64_t low, uint64_t high) {
    for (uint64_t k = low; k < high; ++k) {
      List list;
      if (!in_overlay.empty() && in_overlay[k] != 0) {
        list = overlay.find(k)->second;
      } else if (k < stored_keys) {
        list = List(stored_entries + stored_offsets[k], stored_offsets[k + 1] - stored_offsets[k]);
      }
      if (list.empty()) continue;
      std::memcpy(static_cast<void*>(out + offsets[k]), list.data(), list.size() * sizeof(Entry));
      offsets[k] += list.size();
    }
  }

  const uint64_t bound;
  std::vector<uint64_t> offsets;
  const uint64_t stored_keys;
  const std::vector<uint64_t>& stored_offsets;
  const Entry* stored_entries;
  const AdjacencyLists::Overlay& overlay;
  std::vector<uint8_t> in_overlay;
  std::shared_ptr<Entry[]> entries;
  Entry* out = nullptr;
  size_t lists = 0;
};

// counts[s * ranges + r]: the live edges of slice s (kEdgesPerSlice edges
// each) whose keys fall in range r (keys >> shift), counted on the pool.
template <typename Source>
std::vector<uint64_t> count_slices_by_range(const Source& source, unsigned shift, size_t ranges, size_t slices) {
  const uint64_t n = source.size();
  std::vector<uint64_t> counts(slices * ranges, 0);
  oneapi::tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint64_t* mine = counts.data() + s * ranges;
    const uint64_t end = std::min(n, (s + 1) * kEdgesPerSlice);
    for (uint64_t p = s * kEdgesPerSlice; p < end; ++p) {
      if (source.live(p)) ++mine[source.key(p) >> shift];
    }
  });
  return counts;
}

// Each slice's live edges, in edge order, to the places `counts` holds
// for them (after `place_by_range`): put(place, position, tag), the tag
// being the edge's key within its range (high half) and its position (low
// half), so that counting a range's keys reads them in order.
template <typename Source, typename Put>
void scatter_by_range(const Source& source, unsigned shift, size_t ranges, size_t slices,
                      std::vector<uint64_t>& counts, const Put& put) {
  const uint64_t n = source.size();
  const uint64_t low_mask = (uint64_t{1} << shift) - 1;
  oneapi::tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint64_t* next = counts.data() + s * ranges;
    const uint64_t end = std::min(n, (s + 1) * kEdgesPerSlice);
    for (uint64_t p = s * kEdgesPerSlice; p < end; ++p) {
      if (!source.live(p)) continue;
      const uint64_t key = source.key(p);
      put(next[key >> shift]++, p, ((key & low_mask) << 32) | p);
    }
  });
}

// The new edges split by key range on the pool's threads (ranges of
// 2^shift keys; each slice of edges puts its own in edge order), then
// each range's keys counted and filled by one task.
template <typename Source>
void place_by_key_ranges(NewBase& base, const Source& source, unsigned shift) {
  const uint64_t bound = base.bound;
  const uint64_t n = source.size();
  const size_t ranges = static_cast<size_t>((bound - 1) >> shift) + 1;
  const auto range_keys = [&](size_t r) {
    const uint64_t low = uint64_t{r} << shift;
    return std::pair<uint64_t, uint64_t>{low, std::min(bound, low + (uint64_t{1} << shift))};
  };
  const size_t slices = static_cast<size_t>((n + kEdgesPerSlice - 1) / kEdgesPerSlice);
  // Then where each slice's edges of each range go.
  std::vector<uint64_t> counts = count_slices_by_range(source, shift, ranges, slices);
  const std::vector<uint64_t> range_starts = place_by_range(counts, slices, ranges);
  // The new edges by range, in edge order within each: each as its key
  // within the range (high half) and its position (low half), so that
  // counting a range's keys reads them in order. A range's positions
  // rise through the whole batch, far apart: each read of their other
  // endpoints would miss the cache, so they are fetched a few ahead.
  const auto placed = std::make_unique_for_overwrite<uint64_t[]>(range_starts[ranges]);
  scatter_by_range(source, shift, ranges, slices, counts,
                   [&](uint64_t slot, uint64_t, uint64_t tag) { placed[slot] = tag; });
  std::vector<uint64_t>& offsets = base.offsets;
  oneapi::tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
    const auto [low, high] = range_keys(r);
    base.count_stored(low, high);
    const uint64_t end = range_starts[r + 1];
    for (uint64_t i = range_starts[r]; i < end; ++i) ++offsets[low + (placed[i] >> 32) + 1];
  });
  base.allocate();
  oneapi::tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
    const auto [low, high] = range_keys(r);
    base.copy_stored(low, high);
    const uint64_t end = range_starts[r + 1];
    for (uint64_t i = range_starts[r]; i < end; ++i) {
      if (i + kGatherPrefetchDistance < end) {
        source.prefetch_other(static_cast<uint32_t>(placed[i + kGatherPrefetchDistance]));
      }
      const uint64_t p = static_cast<uint32_t>(placed[i]);
      base.out[offsets[low + (placed[i] >> 32)]++] = AdjacencyLists::Entry{source.other(p), source.edge(p)};
    }
  });
}

// Into a base that holds no pair yet: each range's edges are put, in edge
// order, straight into the room the range's lists take (nothing else is
// there), each with its other endpoint beside its key within the range and
// its position, so that no edge is read from the batch twice and no room is
// taken beside the lists; each range is then counted and put in key order
// through a scratch copy of its own (kept per thread).
template <typename Source>
void place_fresh_by_key_ranges(NewBase& base, const Source& source, unsigned shift) {
  using Entry = AdjacencyLists::Entry;
  const uint64_t bound = base.bound;
  const uint64_t n = source.size();
  const size_t ranges = static_cast<size_t>((bound - 1) >> shift) + 1;
  const size_t slices = static_cast<size_t>((n + kEdgesPerSlice - 1) / kEdgesPerSlice);
  std::vector<uint64_t> counts = count_slices_by_range(source, shift, ranges, slices);
  const std::vector<uint64_t> range_starts = place_by_range(counts, slices, ranges);
  if (range_starts[ranges] != 0) base.entries = std::make_shared_for_overwrite<Entry[]>(range_starts[ranges]);
  Entry* out = base.out = base.entries.get();
  scatter_by_range(source, shift, ranges, slices, counts,
                   [&](uint64_t slot, uint64_t p, uint64_t tag) { out[slot] = Entry{source.other(p), tag}; });
  std::vector<uint64_t>& offsets = base.offsets;
  std::vector<uint64_t> range_lists(ranges, 0);
  oneapi::tbb::enumerable_thread_specific<std::vector<Entry>> scratches;
  oneapi::tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
    const uint64_t low = uint64_t{r} << shift;
    const uint64_t high = std::min(bound, low + (uint64_t{1} << shift));
    const uint64_t begin = range_starts[r];
    const uint64_t end = range_starts[r + 1];
    // Key k's count in offsets[k] (a range touches only its own keys'
    // entries), then its list's start there: the key's cursor.
    for (uint64_t i = begin; i < end; ++i) ++offsets[low + (out[i].second >> 32)];
    uint64_t at = begin;
    uint64_t lists_here = 0;
    for (uint64_t k = low; k < high; ++k) {
      const uint64_t count = offsets[k];
      lists_here += count != 0 ? 1 : 0;
      offsets[k] = at;
      at += count;
    }
    range_lists[r] = lists_here;
    if (end == begin) return;
    std::vector<Entry>& scratch = scratches.local();
    scratch.assign(out + begin, out + end);
    for (const Entry& placed : scratch) {
      const uint64_t p = static_cast<uint32_t>(placed.second);
      out[offsets[low + (placed.second >> 32)]++] = Entry{placed.first, source.edge(p)};
    }
  });
  for (const uint64_t here : range_lists) base.lists += here;
}

// The same in one pass over the edges (stored lists by key ranges on the
// pool's threads with `parallel`).
template <typename Source>
void place_in_order(NewBase& base, const Source& source, bool parallel) {
  const uint64_t n = source.size();
  for_key_ranges(parallel, base.bound, [&](uint64_t low, uint64_t high) { base.count_stored(low, high); });
  for (uint64_t p = 0; p < n; ++p) {
    if (source.live(p)) ++base.offsets[source.key(p) + 1];
  }
  base.allocate();
  for_key_ranges(parallel, base.bound, [&](uint64_t low, uint64_t high) { base.copy_stored(low, high); });
  for (uint64_t p = 0; p < n; ++p) {
    if (!source.live(p)) continue;
    base.out[base.offsets[source.key(p)]++] = AdjacencyLists::Entry{source.other(p), source.edge(p)};
  }
}

}  // namespace

template <typename Source>
void AdjacencyLists::rebuild(uint64_t bound, const Source& source, bool parallel) {
  NewBase base(bound, offsets_, entries_.get(), base_keys_, overlay_);
  const uint64_t n = source.size();
  const unsigned key_bits = static_cast<unsigned>(std::bit_width(bound - 1));
  const unsigned shift = std::max(kMinRangeBits, key_bits > kRangeCountBits ? key_bits - kRangeCountBits : 0u);
  const bool parallel_placement =
      parallel && n >= kParallelPlacement && n <= std::numeric_limits<uint32_t>::max() && shift <= 32;
  // No stored pair: the new edges are the whole base.
  const bool fresh = overlay_.empty() && (base.stored_keys == 0 || offsets_[base.stored_keys] == 0);
  if (parallel_placement && fresh) {
    place_fresh_by_key_ranges(base, source, shift);
  } else if (parallel_placement) {
    place_by_key_ranges(base, source, shift);
  } else {
    place_in_order(base, source, parallel);
  }
  // Each cursor ends at the next key's start.
  std::vector<uint64_t>& offsets = base.offsets;
  for (uint64_t k = bound; k > 0; --k) offsets[k] = offsets[k - 1];
  offsets[0] = 0;
  uint64_t top = bound;
  while (top > 0 && offsets[top] == offsets[top - 1]) --top;
  entry_count_ = offsets[bound];
  offsets_ = std::move(offsets);
  entries_ = std::move(base.entries);
  base_keys_ = bound;
  base_lists_ = base.lists;
  overlay_ = Overlay();
  shadowed_ = 0;
  max_key_ = top == 0 ? 0 : top - 1;
}

AdjacencyLists AdjacencyLists::of_edges(std::span<const std::pair<uint64_t, uint64_t>> edges, bool forward,
                                        uint64_t live, uint64_t max_key, bool parallel) {
  AdjacencyLists lists;
  if (live == 0) return lists;
  if (dense_enough(max_key, live)) {
    lists.rebuild(max_key + 1, StoredSource{edges, forward}, parallel);
    return lists;
  }
  auto key_of = [forward](const std::pair<uint64_t, uint64_t>& e) { return forward ? e.first : e.second; };
  auto other_of = [forward](const std::pair<uint64_t, uint64_t>& e) { return forward ? e.second : e.first; };
  // Keys this sparse keep their lists in the overlay (map_room.h says why
  // the map grows by hand: a failed allocation throws with the map safe to
  // destroy).
  Overlay map;
  size_t room = 0;
  for (uint64_t e = 0; e < edges.size(); ++e) {
    if (edges[e].first == kDeletedEndpoint) continue;
    auto it = map.find(key_of(edges[e]));
    if (it == map.end()) {
      make_room_for_one(map, room);
      it = map.try_emplace(key_of(edges[e])).first;
    }
    it->second.emplace_back(other_of(edges[e]), e);
  }
  lists.overlay_ = std::move(map);
  lists.max_key_ = max_key;
  lists.entry_count_ = live;
  return lists;
}

bool AdjacencyLists::contains(uint64_t key) const {
  if (!overlay_.empty() && overlay_.contains(key)) return true;
  return key < base_keys_ && offsets_[key + 1] != offsets_[key];
}

std::vector<AdjacencyLists::Entry>& AdjacencyLists::own(uint64_t key, size_t extra) {
  if (!overlay_.empty()) {
    const auto it = overlay_.find(key);
    if (it != overlay_.end()) return it->second;
  }
  const List stored = key < base_keys_ ? find(key) : List();
  std::vector<Entry> copy;
  copy.reserve(stored.size() + extra);
  copy.assign(stored.begin(), stored.end());
  std::vector<Entry>& list = overlay_.try_emplace(key, std::move(copy)).first->second;
  if (!stored.empty()) ++shadowed_;
  return list;
}

void AdjacencyLists::append(uint64_t key, uint64_t other, uint64_t edge) {
  std::vector<Entry>& list = own(key, 1);
  list.emplace_back(other, edge);
  max_key_ = std::max(max_key_, key);
  ++entry_count_;
  maybe_fold();
}

void AdjacencyLists::erase_edge(uint64_t key, uint64_t edge) {
  const List current = find(key);
  const auto at = std::ranges::find_if(current, [edge](const Entry& p) { return p.second == edge; });
  if (at == current.end()) return;
  std::vector<Entry>& list = own(key, 0);
  std::erase_if(list, [edge](const Entry& p) { return p.second == edge; });
  --entry_count_;
  maybe_fold();
}

void AdjacencyLists::maybe_fold() {
  if (overlay_.size() <= kFoldKeys || overlay_.size() <= size() / 4) return;
  if (!dense_enough(max_key_, entry_count_)) return;
  rebuild(max_key_ + 1, NoSource{}, false);
}

void AdjacencyLists::append_edges(const NewEdges& edges, bool parallel) {
  const uint64_t count = edges.count();
  if (count == 0) return;
  uint64_t new_max = 0;
  for (const uint64_t key : edges.keys) new_max = std::max(new_max, key);
  const uint64_t top = std::max(max_key_, new_max);
  if (count >= kBulkLists && count * kRebuildShare >= entry_count_ && dense_enough(top, entry_count_ + count)) {
    rebuild(top + 1, BatchSource{edges}, parallel);
    return;
  }
  // Through the overlay: the stored lists of the keys met are copied in
  // first.
  if (base_lists_ != 0) {
    for (const uint64_t key : edges.keys) {
      if (key < base_keys_ && offsets_[key + 1] != offsets_[key]) own(key, 0);
    }
  }
  overlay_append(overlay_, edges, new_max, parallel);
  max_key_ = std::max(max_key_, new_max);
  entry_count_ += count;
  maybe_fold();
}

bool AdjacencyLists::operator==(const AdjacencyLists& other) const {
  if (size() != other.size()) return false;
  bool same = true;
  for_each([&](uint64_t key, List list) {
    if (same && (!other.contains(key) || !std::ranges::equal(list, other.find(key)))) same = false;
  });
  return same;
}

}  // namespace tolv
