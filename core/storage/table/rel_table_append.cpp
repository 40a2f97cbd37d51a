// The column-wise edge insert of `RelTable` (append_columns) and the log
// row of a stored edge.
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "core/common/task_system.h"
#include "core/storage/table/rel_table.h"

namespace tolv {

namespace {

// Below this many edges a direction's lists take the edges one by one.
constexpr uint64_t kBulkAdjacency = 64;
// Keys whose lists one task fills in a parallel bulk append.
constexpr size_t kKeysPerFillTask = 4096;
// A dense bulk append of at least this many edges places them by key on the
// pool's threads, in slices of kEdgesPerSlice edges and ranges of at least
// 2^kMinRangeBits keys, at most 2^kRangeCountBits ranges.
constexpr uint64_t kParallelPlacement = uint64_t{1} << 16;
constexpr uint64_t kEdgesPerSlice = uint64_t{1} << 18;
constexpr unsigned kMinRangeBits = 12;
constexpr unsigned kRangeCountBits = 10;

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

using Adjacency = RelTable::Adjacency;
using AdjacencyList = Adjacency::mapped_type;

// New edges first, first + 1, ... (all live) as one direction sees them:
// the key of each (its source going forward, its destination going
// backward) and its other endpoint, read from the endpoint lists the
// append was given rather than from the table's edge list, which is filled
// meanwhile.
struct NewEdges {
  std::span<const uint64_t> keys;
  std::span<const uint64_t> others;
  uint64_t first = 0;

  uint64_t count() const { return keys.size(); }
};

// Keys ahead of the one entered whose map slots are fetched into the cache
// while lists are found or made: the keys' slots are scattered over the
// whole map.
constexpr uint64_t kMapPrefetchDistance = 16;

// append_adjacency_dense on the pool's threads (for fewer than 2^32 edges):
// the edges split by key range, and each range's edges put into their
// lists by one task as soon as this thread has found (or made) the range's
// lists.
void append_adjacency_ranges(Adjacency& map, const NewEdges& edges, uint64_t max_key) {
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
  std::vector<uint64_t> range_starts(ranges + 1, 0);
  uint64_t at = 0;
  for (size_t r = 0; r < ranges; ++r) {
    range_starts[r] = at;
    for (size_t s = 0; s < slices; ++s) at += std::exchange(counts[s * ranges + r], at);
  }
  range_starts[ranges] = at;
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
  std::vector<AdjacencyList*> lists(max_key + 1, nullptr);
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

// append_adjacency for keys below `max_key` + 1 not much more numerous than
// the edges: a counting sort instead of the radix sort, the same lists.
void append_adjacency_dense(Adjacency& map, const NewEdges& edges, uint64_t max_key, bool parallel) {
  const uint64_t count = edges.count();
  if (parallel && count >= kParallelPlacement && count <= std::numeric_limits<uint32_t>::max()) {
    append_adjacency_ranges(map, edges, max_key);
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
  struct Entry {
    uint64_t other;
    uint64_t edge;
  };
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
  std::vector<AdjacencyList*> lists(keys);
  for (size_t i = 0; i < keys; ++i) lists[i] = &map[present[i]];
  auto fill = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      auto& list = *lists[i];
      const uint64_t k = present[i];
      reserve_more(list, starts[k + 1] - starts[k]);
      for (uint64_t at = starts[k]; at < starts[k + 1]; ++at) list.emplace_back(grouped[at].other, grouped[at].edge);
    }
  };
  if (parallel && keys > kKeysPerFillTask) {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, keys, kKeysPerFillTask),
                              [&](const auto& range) { fill(range.begin(), range.end()); });
  } else {
    fill(0, keys);
  }
}

// Enters the new edges into one direction's lists, key by key in key
// order: one map look-up and one growth per key instead of per edge. With
// `parallel` (called on a worker pool's thread) the lists are filled by the
// pool's threads.
void append_adjacency(Adjacency& map, const NewEdges& edges, bool parallel) {
  const uint64_t count = edges.count();
  const uint64_t first = edges.first;
  uint64_t max_key = 0;
  for (const uint64_t key : edges.keys) max_key = std::max(max_key, key);
  const unsigned index_bits = count <= 1 ? 0 : static_cast<unsigned>(std::bit_width(count - 1));
  const unsigned key_bits = static_cast<unsigned>(std::bit_width(max_key));
  if (count < kBulkAdjacency || index_bits + key_bits > 64) {
    for (uint64_t k = 0; k < count; ++k) map[edges.keys[k]].emplace_back(edges.others[k], first + k);
    return;
  }
  if (max_key < std::max<uint64_t>(4 * count, uint64_t{1} << 20)) {
    append_adjacency_dense(map, edges, max_key, parallel);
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
  std::vector<AdjacencyList*> lists(runs);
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

std::expected<uint64_t, StorageError> RelTable::append_columns(std::span<const uint64_t> src,
                                                               std::span<const uint64_t> dst,
                                                               std::span<const ColumnBatch> batches,
                                                               size_t first_column, WorkerPool* pool,
                                                               const std::function<void(uint64_t, uint64_t)>& stored) {
  uint64_t total = 0;
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    const size_t given = batch.columns.size() > first_column ? batch.columns.size() - first_column : 0;
    if (given != columns_.size()) {
      return std::unexpected(StorageError::page(fmt::format("Rel {} column count mismatch: expected {} values, got {}",
                                                            total, columns_.size(), given)));
    }
    for (size_t c = first_column; c < batch.columns.size(); ++c) {
      const int64_t length = batch.columns[c] ? batch.columns[c]->length() : 0;
      if (length < batch.num_rows) {
        return std::unexpected(
            StorageError::page(fmt::format("edge batch of {} rows has {} entries", batch.num_rows, length)));
      }
    }
    total += static_cast<uint64_t>(batch.num_rows);
  }
  if (src.size() != total || dst.size() != total) {
    return std::unexpected(StorageError::page(fmt::format("edge batch of {} rows has {} entries", total,
                                                          std::min(src.size(), dst.size()))));
  }
  if (total == 0) return 0;
  const uint64_t first = edges_.size();
  reserve_more(edges_, total);
  populate_pages(edges_.data() + first, total * sizeof(edges_[0]), pool);
  auto fill_edges = [&] {
    for (uint64_t k = 0; k < total; ++k) edges_.emplace_back(src[k], dst[k]);
  };
  // Each direction's lists (read from `src` and `dst`), the edge list and
  // each property column are filled apart; `stored` runs once the edges
  // and property columns are filled, beside the lists.
  const bool parallel = pool != nullptr && total >= kBulkAdjacency;
  const NewEdges forward{src, dst, first};
  const NewEdges backward{dst, src, first};
  auto fill_column = [&](size_t c) {
    for (const ColumnBatch& batch : batches) {
      if (batch.num_rows > 0) properties_[c].append_array(*batch.columns[first_column + c], 0, batch.num_rows);
    }
  };
  if (parallel) {
    pool->execute([&] {
      oneapi::tbb::task_group lists;
      lists.run([&] { append_adjacency(forward_, forward, true); });
      lists.run([&] { append_adjacency(backward_, backward, true); });
      fill_edges();
      oneapi::tbb::parallel_for(size_t{0}, columns_.size(), fill_column);
      if (stored) stored(first, total);
      lists.wait();
    });
  } else {
    fill_edges();
    for (size_t c = 0; c < columns_.size(); ++c) fill_column(c);
    if (stored) stored(first, total);
    append_adjacency(forward_, forward, false);
    append_adjacency(backward_, backward, false);
  }
  num_edges_ += total;
  live_edges_ += total;
  dirty_ = true;
  return total;
}

void RelTable::encode_edge_row(uint64_t edge, std::vector<uint8_t>& out) const {
  const auto [source, destination] = edge < edges_.size() ? edges_[edge] : std::pair<uint64_t, uint64_t>{0, 0};
  // encode_value of the two UInt64 endpoints.
  uint8_t ends[18];
  for (int k = 0; k < 2; ++k) {
    const uint64_t end = k == 0 ? source : destination;
    ends[9 * k] = static_cast<uint8_t>(ValueKind::UInt64);
    for (int i = 0; i < 8; ++i) ends[9 * k + 1 + i] = static_cast<uint8_t>(end >> (8 * i));
  }
  out.insert(out.end(), ends, ends + sizeof ends);
  for (const RelColumn& column : properties_) column.encode(edge, out);
}

}  // namespace tolv
