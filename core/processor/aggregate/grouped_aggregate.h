// Grouping and folding of evaluated key and argument columns.
//
// `aggregate_groups` maps the rows to groups and folds every aggregate,
// giving the key columns (each key array taken at the groups' first rows,
// so it keeps its type) and then one column per aggregate, one row per
// group, groups in the order of their first rows.
//
// With a worker pool, group keys and at least `parallel_rows` rows, the
// work is split into 64 shards by key hash (sharded_groups.h) and the
// shards are folded as separate tasks; otherwise everything runs on the
// calling thread. Both give the same columns, values and row order: every
// group is folded by one task over its rows in row order, so float sums
// add in the same order. Without group keys there is one group (even
// without rows) and the work stays on the calling thread.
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

// Below this many rows the sharded split costs more than it saves (see
// bench/aggregate_bench.cpp).
inline constexpr uint32_t kParallelAggregateRows = 50'000;

struct AggregateInput {
  AggregateKind kind;
  // One entry per row; null for an aggregate without argument column.
  std::shared_ptr<arrow::Array> argument;
};

// Precondition: every key and argument array has `rows` entries.
ExecResult<std::vector<ArrowColumn>> aggregate_groups(const std::vector<std::shared_ptr<arrow::Array>>& keys,
                                                      const std::vector<AggregateInput>& aggregates, uint32_t rows,
                                                      WorkerPool* pool, uint32_t parallel_rows = kParallelAggregateRows);

}  // namespace tolv::processor
