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

  const bool parallel = pool != nullptr && !keys.empty() && rows >= parallel_rows;
  ShardedGroups sharded;
  if (parallel) {
    sharded = group_rows_sharded(keys, rows, *pool);
  } else {
    sharded.index = group_rows(keys, rows);
  }
  const GroupIndex& groups = sharded.index;
  const size_t group_count = groups.first_row.size();

  std::vector<AggregateFold> folds;
  folds.reserve(aggregates.size());
  for (const AggregateInput& a : aggregates) folds.emplace_back(a.kind, a.argument, group_count);
  if (parallel) {
    // One task per shard folds every aggregate over the shard's rows; no
    // group has rows in two shards.
    pool->execute([&] {
      oneapi::tbb::parallel_for(size_t{0}, kAggregateShards, [&](size_t s) {
        const auto shard_rows = sharded.shard_rows(s);
        if (shard_rows.empty()) return;
        for (AggregateFold& fold : folds) fold.fold_rows(shard_rows, groups.group_of_row);
      });
    });
  } else {
    for (AggregateFold& fold : folds) fold.fold_all(groups.group_of_row);
  }

  std::vector<ArrowColumn> columns;
  columns.reserve(key_arrays.size() + aggregates.size());
  if (!key_arrays.empty()) {
    const auto firsts = positions_array(groups.first_row);
    for (const ArrayPtr& array : key_arrays) {
      auto taken = take_array(array, firsts);
      if (!taken) return std::unexpected(execution_error(taken.error()));
      columns.push_back({*taken, physical_type_of_array(**taken)});
    }
  }
  for (const AggregateFold& fold : folds) {
    auto column = fold.finish();
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return columns;
}

}  // namespace tolv::processor
