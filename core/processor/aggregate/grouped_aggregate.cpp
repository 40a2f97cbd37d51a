#include "core/processor/aggregate/grouped_aggregate.h"

#include <arrow/api.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/processor/aggregate/aggregate_fold.h"
#include "core/processor/aggregate/sharded_groups.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

using ArrayPtr = std::shared_ptr<arrow::Array>;

ExecResult<std::vector<ArrowColumn>> aggregate_groups(const std::vector<ArrayPtr>& key_arrays,
                                                      const std::vector<AggregateInput>& aggregates, uint32_t rows,
                                                      WorkerPool* pool, uint32_t parallel_rows) {
  std::vector<KeyColumn> keys;
  keys.reserve(key_arrays.size());
  for (const ArrayPtr& array : key_arrays) keys.emplace_back(array, FloatKeys::ByBits);

  std::vector<AggregateFold> folds;
  folds.reserve(aggregates.size());
  GroupIndex groups;
  ShardedGroups sharded;
  std::vector<uint32_t> first_rows;  // in output order
  std::span<const uint32_t> order;   // fold group ids in output order; empty: id order
  if (pool != nullptr && !keys.empty() && rows >= parallel_rows) {
    sharded = group_rows_sharded(keys, rows, *pool);
    for (const AggregateInput& a : aggregates) folds.emplace_back(a.kind, a.argument, sharded.group_count());
    // Wave by wave, one task per shard folds every aggregate over the
    // shard's rows; no group has rows in two shards.
    pool->execute([&] {
      for (size_t w = 0; w < sharded.waves(); ++w) {
        oneapi::tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
          const auto rows_of_shard = sharded.wave_rows(w, s);
          if (rows_of_shard.empty()) return;
          const auto groups_of_shard = sharded.wave_groups(w, s);
          for (AggregateFold& fold : folds) fold.fold_rows(rows_of_shard, groups_of_shard, sharded.group_begin[s]);
        });
      }
    });
    first_rows.reserve(sharded.order.size());
    for (uint32_t g : sharded.order) first_rows.push_back(sharded.first_row[g]);
    order = sharded.order;
  } else {
    groups = group_rows(keys, rows);
    for (const AggregateInput& a : aggregates) folds.emplace_back(a.kind, a.argument, groups.first_row.size());
    for (AggregateFold& fold : folds) fold.fold_all(groups.group_of_row);
    first_rows = std::move(groups.first_row);
  }

  std::vector<ArrowColumn> columns;
  columns.reserve(key_arrays.size() + aggregates.size());
  if (!key_arrays.empty()) {
    const auto firsts = positions_array(first_rows);
    for (const ArrayPtr& array : key_arrays) {
      auto taken = take_array(array, firsts);
      if (!taken) return std::unexpected(execution_error(taken.error()));
      columns.push_back({*taken, physical_type_of_array(**taken)});
    }
  }
  for (const AggregateFold& fold : folds) {
    auto column = fold.finish(order);
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return columns;
}

}  // namespace tolv::processor
