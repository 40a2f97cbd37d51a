#include "core/processor/aggregate/grouped_aggregate.h"

#include <algorithm>

#include <arrow/api.h>

#include "core/processor/aggregate/aggregate_fold.h"
#include "core/processor/aggregate/sharded_groups.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

using ArrayPtr = std::shared_ptr<arrow::Array>;

namespace {

// Whether the first rows repeat their keys enough for the split: with
// (nearly) unique keys, merging the blocks' groups costs more than the
// threads save.
bool keys_repeat(const GroupKeys& keys, uint32_t rows) {
  const uint32_t sample = std::min(rows, kSampleRows);
  return group_rows(keys, sample).first_row.size() * kBlockGroupsPerRow <= sample;
}

}  // namespace

ExecResult<std::vector<ArrowColumn>> aggregate_groups(const std::vector<ArrayPtr>& key_arrays,
                                                      const std::vector<AggregateInput>& aggregates, uint32_t rows,
                                                      WorkerPool* pool, uint32_t parallel_rows,
                                                      std::vector<uint32_t>* group_first_rows) {
  const GroupKeys keys(key_arrays);

  std::vector<AggregateFold> folds;
  folds.reserve(aggregates.size());
  std::vector<uint32_t> first_rows;  // in output order
  ShardedGroups sharded;
  if (!keys.empty() && rows >= parallel_rows && keys_repeat(keys, rows)) {
    sharded = group_rows_sharded(keys, rows, pool);
    for (const AggregateInput& a : aggregates) folds.emplace_back(a.kind, a.argument, sharded.group_count());
    size_t block_groups = 0;
    for (const BlockGroups& block : sharded.blocks) block_groups += block.group_first_row.size();
    if (block_groups * kBlockGroupsPerRow > rows) {
      // Blocks hold few repeats: partial results per block would cost more
      // than they save, so the rows are folded in one pass, as without the
      // split.
      std::vector<uint32_t> group_of_row(rows);
      run_tasks(pool, sharded.blocks.size(), [&](size_t b) {
        const BlockGroups& block = sharded.blocks[b];
        for (size_t i = 0; i < block.group_of_row.size(); ++i) {
          group_of_row[block.first_row + i] = block.group_id[block.group_of_row[i]];
        }
      });
      run_tasks(pool, folds.size(), [&](size_t a) { folds[a].fold_all(group_of_row); });
    } else {
      // Each block folds its rows into its block groups; each shard then
      // absorbs its groups' block results block by block, in row order.
      std::vector<std::vector<AggregateFold>> parts(sharded.blocks.size());
      run_tasks(pool, sharded.blocks.size(), [&](size_t b) {
        const BlockGroups& block = sharded.blocks[b];
        parts[b].reserve(aggregates.size());
        for (const AggregateInput& a : aggregates) {
          parts[b].emplace_back(a.kind, a.argument, block.group_first_row.size());
          parts[b].back().fold_block(block.first_row, block.group_of_row);
        }
      });
      run_tasks(pool, kAggregateShards, [&](size_t s) {
        for (size_t b = 0; b < sharded.blocks.size(); ++b) {
          const BlockGroups& block = sharded.blocks[b];
          for (uint32_t l : block.shard_groups(s)) {
            for (size_t a = 0; a < folds.size(); ++a) folds[a].absorb(block.group_id[l], parts[b][a], l);
          }
        }
      });
    }
    first_rows.reserve(sharded.order.size());
    for (uint32_t g : sharded.order) first_rows.push_back(sharded.first_row[g]);
  } else if (keys.empty()) {
    // One group of every row.
    for (const AggregateInput& a : aggregates) folds.emplace_back(a.kind, a.argument, 1);
    for (AggregateFold& fold : folds) fold.fold_one_group(rows);
    first_rows.push_back(0);
  } else {
    GroupIndex groups = group_rows(keys, rows);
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
    auto column = fold.finish(sharded.order);
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  if (group_first_rows != nullptr) *group_first_rows = std::move(first_rows);
  return columns;
}

}  // namespace tolv::processor
