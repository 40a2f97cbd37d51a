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
constexpr size_t kWaveBlocks = kAggregateWaveRows / kBlockRows;

// A shard's groups: one chain per hash, newest first.
struct ShardTable {
  absl::flat_hash_map<uint64_t, uint32_t> head;  // hash -> newest group with it
  std::vector<uint32_t> older;                    // group -> older group of the same hash
};

uint8_t shard_of_hash(uint64_t h) { return static_cast<uint8_t>(h >> (64 - kAggregateShardBits)); }

}  // namespace

ShardedGroups group_rows_sharded(const std::vector<KeyColumn>& keys, uint32_t n, WorkerPool& pool) {
  namespace tbb = oneapi::tbb;
  ShardedGroups out;
  const size_t blocks = (size_t{n} + kBlockRows - 1) / kBlockRows;
  auto block_begin = [n](size_t b) { return static_cast<uint32_t>(std::min<size_t>(n, b * kBlockRows)); };
  auto block_end = [&](size_t b) { return block_begin(b + 1); };

  std::vector<uint64_t> hashes(n);
  std::vector<uint8_t> shard_of(n);
  std::vector<ShardCounts> place(blocks);  // rows per shard of a block, then where they go
  std::vector<uint64_t> shard_hashes(n);   // `hashes` in the order of `out.rows`
  std::array<std::vector<uint32_t>, kAggregateShards> shard_first;  // a shard's groups' first rows
  // cut[s * (blocks + 1) + b]: how many of shard s's groups start before block b.
  std::vector<uint32_t> cut(kAggregateShards * (blocks + 1));
  std::vector<uint32_t> firsts_before(blocks + 1, 0);
  out.rows.resize(n);
  out.local_group.resize(n);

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
    // Wave by wave, shard by shard, block by block: each shard's rows stay
    // ascending within a wave.
    const size_t waves = (blocks + kWaveBlocks - 1) / kWaveBlocks;
    out.bounds.resize(waves * kAggregateShards + 1);
    uint32_t position = 0;
    for (size_t w = 0; w < waves; ++w) {
      for (size_t s = 0; s < kAggregateShards; ++s) {
        out.bounds[w * kAggregateShards + s] = position;
        for (size_t b = w * kWaveBlocks; b < std::min(blocks, (w + 1) * kWaveBlocks); ++b) {
          const uint32_t count = place[b][s];
          place[b][s] = position;
          position += count;
        }
      }
    }
    out.bounds[waves * kAggregateShards] = position;
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      ShardCounts next = place[b];
      for (uint32_t r = block_begin(b); r < block_end(b); ++r) {
        const uint32_t p = next[shard_of[r]]++;
        out.rows[p] = r;
        shard_hashes[p] = hashes[r];
      }
    });
    // Each shard numbers its groups in the order of their first rows, with
    // one chain of groups per hash (as `group_rows` does), wave by wave.
    std::array<ShardTable, kAggregateShards> tables;
    for (size_t w = 0; w < waves; ++w) {
      tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
        ShardTable& table = tables[s];
        std::vector<uint32_t>& first = shard_first[s];
        const size_t i = w * kAggregateShards + s;
        for (uint32_t p = out.bounds[i]; p < out.bounds[i + 1]; ++p) {
          const uint32_t r = out.rows[p];
          auto [it, inserted] = table.head.try_emplace(shard_hashes[p], kEnd);
          uint32_t g = it->second;
          while (g != kEnd && !same_group(keys, first[g], r)) g = table.older[g];
          if (g == kEnd) {
            g = static_cast<uint32_t>(first.size());
            first.push_back(r);
            table.older.push_back(it->second);
            it->second = g;
          }
          out.local_group[p] = g;
        }
      });
    }
    tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
      // Where the blocks cut this shard's (ascending) first rows.
      const std::vector<uint32_t>& first = shard_first[s];
      uint32_t* shard_cut = &cut[s * (blocks + 1)];
      size_t i = 0;
      for (size_t b = 0; b <= blocks; ++b) {
        while (i < first.size() && first[i] < block_begin(b)) ++i;
        shard_cut[b] = static_cast<uint32_t>(i);
      }
    });
    uint32_t groups = 0;
    for (size_t s = 0; s < kAggregateShards; ++s) {
      out.group_begin[s] = groups;
      groups += static_cast<uint32_t>(shard_first[s].size());
    }
    out.group_begin[kAggregateShards] = groups;
    out.first_row.resize(groups);
    out.order.resize(groups);
    for (size_t b = 0; b < blocks; ++b) {
      uint32_t count = 0;
      for (size_t s = 0; s < kAggregateShards; ++s) count += cut[s * (blocks + 1) + b + 1] - cut[s * (blocks + 1) + b];
      firsts_before[b + 1] = firsts_before[b] + count;
    }
    tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
      std::copy(shard_first[s].begin(), shard_first[s].end(), out.first_row.begin() + out.group_begin[s]);
    });
    // The ids by first row, block by block: mark each block's first rows
    // with their ids, then read the marks in row order.
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      const uint32_t base_row = block_begin(b);
      std::vector<uint32_t> mark(block_end(b) - base_row, kEnd);
      for (size_t s = 0; s < kAggregateShards; ++s) {
        const uint32_t* shard_cut = &cut[s * (blocks + 1)];
        for (uint32_t i = shard_cut[b]; i < shard_cut[b + 1]; ++i) {
          mark[shard_first[s][i] - base_row] = out.group_begin[s] + i;
        }
      }
      uint32_t position = firsts_before[b];
      for (uint32_t id : mark) {
        if (id != kEnd) out.order[position++] = id;
      }
    });
  });
  return out;
}

}  // namespace tolv::processor
