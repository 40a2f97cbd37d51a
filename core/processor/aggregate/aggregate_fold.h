// One aggregate folded over every row into one result per group.
//
// COUNT(*) (and COUNT without argument) counts rows from the group ids
// alone. COUNT, SUM, AVG, MIN and MAX over integer arrays (8 to 32-bit,
// int64) and float arrays run typed loops over the array; MIN and MAX pick
// a row per group and take it from the argument array, so they keep its
// type. Every other case folds each cell's value into an `AggregateState`
// per group. The result column holds `groups.first_row.size()` entries.
//
// Thread safety: pure function.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "core/common/columnar/vector.h"
#include "core/processor/aggregate/aggregate_state.h"
#include "core/processor/aggregate/group_index.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// `argument` is null for an aggregate without argument column.
ExecResult<ArrowColumn> fold_aggregate(AggregateKind kind, const std::shared_ptr<arrow::Array>& argument,
                                       const GroupIndex& groups);

}  // namespace tolv::processor
