// Rows to groups on the worker pool, split into 64 shards by key hash.
//
// The rows are hashed in parallel and partitioned by the top bits of their
// group hash into `kAggregateShards` shards, each listing its rows in
// ascending order; each shard numbers its own groups, by a task of its
// own, in the order of their first rows. The rows are worked on in waves
// of `kAggregateWaveRows`, one shard per task within a wave, so that what a
// wave reads stays in cache. Group ids are shard-major: shard
// s holds the ids group_begin[s] .. group_begin[s+1]-1, so tasks folding
// different shards (aggregate_fold.h) write disjoint ranges of the
// accumulators. `order` lists the ids by ascending first row: the order
// `group_rows` (group_index.h) numbers the same groups in, whatever the
// thread count or timing. A group's rows all sit in one shard, so folding
// the shards concurrently still folds each group's rows in row order.
//
// Thread safety: pure function; it blocks until the pool's tasks finish.
// An exception of a task (out of memory) reaches the caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/task_system.h"
#include "core/processor/aggregate/group_index.h"

namespace tolv::processor {

inline constexpr size_t kAggregateShardBits = 6;
inline constexpr size_t kAggregateShards = size_t{1} << kAggregateShardBits;
// Rows per wave (a multiple of the 16384-row blocks the rows are hashed
// and scattered in).
inline constexpr uint32_t kAggregateWaveRows = 262144;

struct ShardedGroups {
  // Row numbers wave by wave (waves of `kAggregateWaveRows` rows), shard by
  // shard within a wave, ascending within a shard: wave w's rows of shard s
  // are rows[bounds[w * kAggregateShards + s] .. bounds[w * kAggregateShards + s + 1]).
  std::vector<uint32_t> rows;
  // Per entry of `rows`: its group's number within the shard (the group id
  // is group_begin[s] plus this number).
  std::vector<uint32_t> local_group;
  std::vector<uint32_t> bounds;
  std::array<uint32_t, kAggregateShards + 1> group_begin{};
  // Per group id: the group's first row.
  std::vector<uint32_t> first_row;
  // Group ids by ascending first row.
  std::vector<uint32_t> order;

  size_t waves() const { return bounds.empty() ? 0 : (bounds.size() - 1) / kAggregateShards; }
  // Shard `shard`'s rows of wave `wave`, and their groups' numbers.
  std::span<const uint32_t> wave_rows(size_t wave, size_t shard) const {
    const size_t i = wave * kAggregateShards + shard;
    return std::span(rows).subspan(bounds[i], bounds[i + 1] - bounds[i]);
  }
  std::span<const uint32_t> wave_groups(size_t wave, size_t shard) const {
    const size_t i = wave * kAggregateShards + shard;
    return std::span(local_group).subspan(bounds[i], bounds[i + 1] - bounds[i]);
  }
  size_t group_count() const { return first_row.size(); }
};

// Precondition: `keys` is not empty and every key has `n` entries.
ShardedGroups group_rows_sharded(const std::vector<KeyColumn>& keys, uint32_t n, WorkerPool& pool);

}  // namespace tolv::processor
