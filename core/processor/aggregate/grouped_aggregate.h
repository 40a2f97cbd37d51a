// Grouping and folding of evaluated key and argument columns.
//
// `aggregate_groups` maps the rows to groups and folds every aggregate,
// giving the key columns (each key array taken at the groups' first rows,
// so it keeps its type) and then one column per aggregate, one row per
// group, groups in the order of their first rows.
//
// With group keys, at least `parallel_rows` rows and keys that repeat (the
// first 8192 rows hold at most one group per 4 rows) the work is split:
// blocks of rows are grouped and folded by separate tasks, and the blocks'
// groups are merged in 64 shards by key hash, each shard absorbing its
// groups' block results block by block (sharded_groups.h); should the
// blocks hold more than one group per 4 rows in all, the merged groups are
// folded in one pass per aggregate instead. The tasks run on `pool`, or in
// order on the calling thread without one; either way the result is the
// same: values (float sums included, as they add in one fixed order), types
// and row order. Otherwise one pass folds every row on the calling thread;
// the two ways differ at most in the rounding of float sums (per block and
// then block by block, against row by row). Without group keys there is
// one group, even without rows.
//
// Errors (ExecutionError, Execution kind): the take kernel's failure (out
// of memory). Thread safety: pure function.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/task_system.h"
#include "core/processor/aggregate/aggregate_state.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// Below this many rows the split costs more than it saves (see
// bench/aggregate_bench.cpp).
inline constexpr uint32_t kParallelAggregateRows = 100'000;

// Partial results per block pay while the blocks' groups number at most
// one per this many rows (measured with bench/aggregate_bench.cpp).
inline constexpr size_t kBlockGroupsPerRow = 4;

// Rows sampled (from the start) to tell whether keys repeat.
inline constexpr uint32_t kSampleRows = 8192;

struct AggregateInput {
  AggregateKind kind;
  // One entry per row; null for an aggregate without argument column.
  std::shared_ptr<arrow::Array> argument;
};

// Precondition: every key and argument array has `rows` entries. With
// `first_rows`, it receives each group's first row, in output order.
ExecResult<std::vector<ArrowColumn>> aggregate_groups(const std::vector<std::shared_ptr<arrow::Array>>& keys,
                                                      const std::vector<AggregateInput>& aggregates, uint32_t rows,
                                                      WorkerPool* pool, uint32_t parallel_rows = kParallelAggregateRows,
                                                      std::vector<uint32_t>* first_rows = nullptr);

}  // namespace tolv::processor
