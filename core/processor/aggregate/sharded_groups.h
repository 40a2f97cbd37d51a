// Rows to groups on the worker pool: blocks of rows grouped locally, the
// blocks' groups merged in 64 shards by key hash.
//
// The input is cut into blocks of `kAggregateBlockRows` rows. Each block
// numbers its own groups (block groups) in the order of their first rows,
// by a task of its own. The block groups are then split into
// `kAggregateShards` shards by the top bits of their key hash, and each
// shard, by a task of its own, merges its block groups block by block into
// its groups (again in first-row order). Group ids are shard-major: shard s
// holds the ids group_begin[s] .. group_begin[s+1]-1, so tasks that write
// different shards' groups write disjoint ranges. `order` lists the ids by
// ascending first row: the order `group_rows` (group_index.h) numbers the
// same groups in, whatever the thread count or timing.
//
// Without a pool every task runs on the calling thread, in the same
// structure, so the result does not depend on the pool.
//
// Thread safety: pure function; it blocks until the tasks finish. An
// exception of a task (out of memory) reaches the caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/processor/aggregate/group_index.h"

namespace tolv::processor {

inline constexpr size_t kAggregateShardBits = 6;
inline constexpr size_t kAggregateShards = size_t{1} << kAggregateShardBits;
inline constexpr uint32_t kAggregateBlockRows = 32768;

struct BlockGroups {
  uint32_t first_row = 0;  // the block's rows: first_row .. first_row + group_of_row.size() - 1
  // Per row of the block: its block group.
  std::vector<uint32_t> group_of_row;
  // Per block group: its first row (ascending) and its key hash.
  std::vector<uint32_t> group_first_row;
  std::vector<uint64_t> group_hash;
  // Block groups by shard, ascending within a shard: shard s's are
  // by_shard[shard_begin[s] .. shard_begin[s + 1]).
  std::vector<uint32_t> by_shard;
  std::array<uint32_t, kAggregateShards + 1> shard_begin{};
  // Per block group: the id of the group it belongs to.
  std::vector<uint32_t> group_id;

  std::span<const uint32_t> shard_groups(size_t shard) const {
    return std::span(by_shard).subspan(shard_begin[shard], shard_begin[shard + 1] - shard_begin[shard]);
  }
};

struct ShardedGroups {
  std::vector<BlockGroups> blocks;
  std::array<uint32_t, kAggregateShards + 1> group_begin{};
  // Per group id: the group's first row.
  std::vector<uint32_t> first_row;
  // Group ids by ascending first row.
  std::vector<uint32_t> order;

  size_t group_count() const { return first_row.size(); }
};

// Runs `task(i)` for i in 0..count-1: on the pool when there is one,
// otherwise in order on the calling thread.
template <typename Task>
void run_tasks(WorkerPool* pool, size_t count, const Task& task) {
  if (pool == nullptr) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t i) { task(i); }); });
}

// Precondition: every key has `n` entries. `pool` may be null.
ShardedGroups group_rows_sharded(const GroupKeys& keys, uint32_t n, WorkerPool* pool);

}  // namespace tolv::processor
