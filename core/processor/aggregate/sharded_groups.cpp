#include "core/processor/aggregate/sharded_groups.h"

#include <algorithm>
#include <limits>

#include <absl/container/flat_hash_map.h>
#include <oneapi/tbb/parallel_for.h>

namespace tolv::processor {

namespace {

constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
// Rows per hashing, scattering and renumbering task.
constexpr uint32_t kBlockRows = 16384;

using ShardCounts = std::array<uint32_t, kAggregateShards>;

uint8_t shard_of_hash(uint64_t h) { return static_cast<uint8_t>(h >> (64 - kAggregateShardBits)); }

}  // namespace

ShardedGroups group_rows_sharded(const std::vector<KeyColumn>& keys, uint32_t n, WorkerPool& pool) {
  namespace tbb = oneapi::tbb;
  ShardedGroups out;
  const size_t blocks = (size_t{n} + kBlockRows - 1) / kBlockRows;
  auto block_begin = [](size_t b) { return static_cast<uint32_t>(b * kBlockRows); };
  auto block_end = [n](size_t b) { return static_cast<uint32_t>(std::min<size_t>(n, (b + 1) * kBlockRows)); };

  std::vector<uint64_t> hashes(n);
  std::vector<uint8_t> shard_of(n);
  std::vector<ShardCounts> place(blocks);  // rows per shard of a block, then where they go
  std::vector<uint64_t> shard_hashes(n);   // `hashes` in the order of `out.rows`
  std::vector<uint8_t> is_first(n, 0);
  std::array<std::vector<uint32_t>, kAggregateShards> global_of;  // a shard's group ids to the final ones
  std::vector<uint32_t> firsts_before(blocks + 1, 0);
  out.rows.resize(n);
  auto& group_of_row = out.index.group_of_row;
  group_of_row.resize(n);

  pool.execute([&] {
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      ShardCounts& counts = place[b];
      counts.fill(0);
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) {
        const uint64_t h = group_row_hash(keys, r);
        hashes[r] = h;
        shard_of[r] = shard_of_hash(h);
        ++counts[shard_of[r]];
      }
    });
    // Shard by shard, block by block: each shard's rows stay ascending.
    uint32_t position = 0;
    for (size_t s = 0; s < kAggregateShards; ++s) {
      out.begin[s] = position;
      for (size_t b = 0; b < blocks; ++b) {
        const uint32_t count = place[b][s];
        place[b][s] = position;
        position += count;
      }
    }
    out.begin[kAggregateShards] = position;
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      ShardCounts next = place[b];
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) {
        const uint32_t p = next[shard_of[r]]++;
        out.rows[p] = r;
        shard_hashes[p] = hashes[r];
      }
    });
    // Each shard numbers its groups in the order of their first rows, with
    // one chain of groups per hash (as `group_rows` does).
    tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
      const uint32_t begin = out.begin[s];
      const uint32_t end = out.begin[s + 1];
      absl::flat_hash_map<uint64_t, uint32_t> head;  // hash -> newest group with it
      std::vector<uint32_t> first;                    // group -> its first row
      std::vector<uint32_t> older;                    // group -> older group of the same hash
      for (uint32_t p = begin; p < end; ++p) {
        const uint32_t r = out.rows[p];
        auto [it, inserted] = head.try_emplace(shard_hashes[p], kEnd);
        uint32_t g = it->second;
        while (g != kEnd && !same_group(keys, first[g], r)) g = older[g];
        if (g == kEnd) {
          g = static_cast<uint32_t>(first.size());
          first.push_back(r);
          older.push_back(it->second);
          it->second = g;
          is_first[r] = 1;
        }
        group_of_row[r] = g;
      }
      global_of[s].resize(first.size());
    });
    // Final ids in the order of first rows: count them per block, then
    // number them block by block.
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      uint32_t count = 0;
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) count += is_first[r];
      firsts_before[b + 1] = count;
    });
    for (size_t b = 0; b < blocks; ++b) firsts_before[b + 1] += firsts_before[b];
    out.index.first_row.resize(firsts_before[blocks]);
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      uint32_t g = firsts_before[b];
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) {
        if (is_first[r] == 0) continue;
        global_of[shard_of[r]][group_of_row[r]] = g;
        out.index.first_row[g] = r;
        ++g;
      }
    });
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) group_of_row[r] = global_of[shard_of[r]][group_of_row[r]];
    });
  });
  return out;
}

}  // namespace tolv::processor
