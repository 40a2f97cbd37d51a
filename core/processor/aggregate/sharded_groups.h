// Rows to group ids on the worker pool, split into 64 shards by key hash.
//
// The rows are hashed in parallel and partitioned by the top bits of their
// group hash into `kAggregateShards` shards; each shard numbers its own
// groups by a task of its own; the shards' groups are then renumbered in
// the order of their first rows. The resulting `index` is the one
// `group_rows` (group_index.h) gives for the same keys, whatever the
// thread count or timing. Every group lives in exactly one shard, and a
// shard's rows are listed in ascending order, so folding the shards
// concurrently (aggregate_fold.h) folds each group's rows in row order.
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

struct ShardedGroups {
  GroupIndex index;
  // Row numbers by shard, ascending within a shard: shard s holds
  // rows[begin[s] .. begin[s + 1]).
  std::vector<uint32_t> rows;
  std::array<uint32_t, kAggregateShards + 1> begin{};

  std::span<const uint32_t> shard_rows(size_t shard) const {
    return std::span(rows).subspan(begin[shard], begin[shard + 1] - begin[shard]);
  }
};

// Precondition: `keys` is not empty and every key has `n` entries.
ShardedGroups group_rows_sharded(const std::vector<KeyColumn>& keys, uint32_t n, WorkerPool& pool);

}  // namespace tolv::processor
