// The neighbours of nodes named by key, counted: a plan that starts with a
// node scan whose predicate is a primary-key equality alone, an Extend from
// that node and a COUNT(*) (`MATCH (a:P)-[:R]->(b:P) WHERE a.id = $s
// RETURN count(*)`) is answered without running the scan and the step as
// operators: the key map gives the node's offset and the step's count of
// matches (`count_extend_matches`, which reads the edges as the snapshot
// sees them, as the step does) is the count. No chunk of the scan's columns,
// no per-operator demand or set-up.
//
// The shortcut is taken only where the scan's rows are exactly the rows the
// key lookup names (key_lookup.h: every key names a row the snapshot sees
// and the predicate is the key conjunct alone) and the step has no
// destination condition nor per-row counts; otherwise the plan runs as
// written, so every answer, error and isolation rule is the operators'.
//
// Thread safety: as the operators. The rel table's guard is taken first and
// the node table's guard is held from the lookup on; a step back to the
// scanned table counts under them, a step to another table lets both go and
// takes its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/column_demand.h"
#include "core/processor/execution_context.h"
#include "core/processor/visible_rows.h"

namespace tolv::processor {

// The number of rows the first two operators of `operators` (the scan and
// the step) give over `input` (one row without columns), counted as above,
// for a caller whose next operator only counts them (a COUNT(*)); none
// when the shortcut does not apply. An interrupt requested meanwhile fails
// with "Interrupted". `equality`: the scan's key equality as the prepared
// plan records it (column_demand.h), read instead of the predicate.
std::optional<ExecResult<uint64_t>> count_key_hops(ExecutionContext& context,
                                                   std::span<const planner::LogicalOperator> operators,
                                                   const std::vector<DataChunk>& input,
                                                   const KeyEquality* equality = nullptr);

// The same count for a caller without an execution context: the scan's
// key `equality` (as a prepared plan records it) read with `parameters`
// under `snapshot`, the tables through `registry`. Nothing polls for an
// interrupt: the work is one key lookup and one node's edges.
std::optional<ExecResult<uint64_t>> count_key_hops_at(TableRegistry& registry,
                                                      std::span<const planner::LogicalOperator> operators,
                                                      const KeyEquality& equality, const Snapshot& snapshot,
                                                      const EnclosingValues* parameters);

// How many plans in this process took the shortcut (tests check it is
// taken, and where it must not be).
std::uint64_t key_hop_count_runs();

}  // namespace tolv::processor
