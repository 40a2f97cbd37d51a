#include "core/processor/aggregate/sharded_groups.h"

#include <algorithm>

namespace tolv::processor {

namespace {

constexpr uint32_t kBlockTableGroups = 512;

size_t shard_of_hash(uint64_t h) { return static_cast<size_t>(h >> (64 - kAggregateShardBits)); }

// Numbers the block's groups in first-row order and sorts them by shard.
void group_block(const GroupKeys& keys, uint32_t end_row, BlockGroups& block) {
  const uint32_t count = end_row - block.first_row;
  block.group_of_row.resize(count);
  // Blocks often hold hundreds of groups: start with room for some.
  GroupTable table(std::min<uint32_t>(count, kBlockTableGroups));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = block.first_row + i;
    const uint64_t h = keys.hash(r);
    bool added = false;
    block.group_of_row[i] = table.find_or_add(keys, h, r, block.group_first_row, added);
    if (added) block.group_hash.push_back(h);
  }
  const size_t groups = block.group_first_row.size();
  std::array<uint32_t, kAggregateShards + 1> next{};
  for (uint64_t h : block.group_hash) ++next[shard_of_hash(h) + 1];
  for (size_t s = 0; s < kAggregateShards; ++s) next[s + 1] += next[s];
  block.shard_begin = next;
  block.by_shard.resize(groups);
  for (uint32_t l = 0; l < groups; ++l) block.by_shard[next[shard_of_hash(block.group_hash[l])]++] = l;
  block.group_id.resize(groups);
}

}  // namespace

ShardedGroups group_rows_sharded(const GroupKeys& keys, uint32_t n, WorkerPool* pool) {
  ShardedGroups out;
  const size_t blocks = (size_t{n} + kAggregateBlockRows - 1) / kAggregateBlockRows;
  out.blocks.resize(blocks);
  run_tasks(pool, blocks, [&](size_t b) {
    BlockGroups& block = out.blocks[b];
    block.first_row = static_cast<uint32_t>(b * kAggregateBlockRows);
    group_block(keys, static_cast<uint32_t>(std::min<size_t>(n, (b + 1) * kAggregateBlockRows)), block);
  });

  // Each shard merges its block groups, block by block and in first-row
  // order within a block, so its groups are numbered by first row too.
  std::array<std::vector<uint32_t>, kAggregateShards> shard_first;
  run_tasks(pool, kAggregateShards, [&](size_t s) {
    GroupTable table;
    std::vector<uint32_t>& first = shard_first[s];
    for (BlockGroups& block : out.blocks) {
      for (uint32_t l : block.shard_groups(s)) {
        bool added = false;
        block.group_id[l] = table.find_or_add(keys, block.group_hash[l], block.group_first_row[l], first, added);
      }
    }
  });
  uint32_t groups = 0;
  for (size_t s = 0; s < kAggregateShards; ++s) {
    out.group_begin[s] = groups;
    groups += static_cast<uint32_t>(shard_first[s].size());
  }
  out.group_begin[kAggregateShards] = groups;
  out.first_row.resize(groups);
  run_tasks(pool, kAggregateShards, [&](size_t s) {
    std::copy(shard_first[s].begin(), shard_first[s].end(), out.first_row.begin() + out.group_begin[s]);
  });

  // Final ids; a group starts in the block of its first row, where it is
  // the block group holding that row, and block groups are in first-row
  // order: so the ids by first row are, block by block, those of the block
  // groups that start a group.
  std::vector<uint32_t> starts_before(blocks + 1, 0);
  run_tasks(pool, blocks, [&](size_t b) {
    BlockGroups& block = out.blocks[b];
    uint32_t starts = 0;
    for (uint32_t l = 0; l < block.group_id.size(); ++l) {
      uint32_t& id = block.group_id[l];
      id += out.group_begin[shard_of_hash(block.group_hash[l])];
      if (out.first_row[id] == block.group_first_row[l]) ++starts;
    }
    starts_before[b + 1] = starts;
  });
  for (size_t b = 0; b < blocks; ++b) starts_before[b + 1] += starts_before[b];
  out.order.resize(groups);
  run_tasks(pool, blocks, [&](size_t b) {
    const BlockGroups& block = out.blocks[b];
    uint32_t position = starts_before[b];
    for (uint32_t l = 0; l < block.group_id.size(); ++l) {
      const uint32_t id = block.group_id[l];
      if (out.first_row[id] == block.group_first_row[l]) out.order[position++] = id;
    }
  });
  return out;
}

}  // namespace tolv::processor
