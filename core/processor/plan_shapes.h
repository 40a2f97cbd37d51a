// What the plan executor (plan_executor.h) knows of operators and plans:
// the runner of each operator record, and the shapes it runs in a
// particular way: the steps that stream chunk by chunk, the operators that
// make their output in pieces, a node scan that chooses a TopK's rows or
// feeds a Limit through order-keeping steps, a key-bound count named by a
// Projection, and the column demand each operator runs under
// (column_demand.h).
//
// Thread safety: pure functions over a plan the caller keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/column_demand.h"
#include "core/processor/execution_context.h"

namespace tolv::processor {

// The runner of each operator record: a mapper of one family, or a step of
// the plan executor. Every record names its runner in `runner_of<T>`, so a
// record added to the plan model without one fails to compile.
enum class Runner : uint8_t {
  ScanNode, Scan, Projection, Join, Aggregate, Union, Accumulate, Ddl, Update, Expand,
};

Runner runner_for(const planner::LogicalOperator& op);

// The TopK a node scan at `i` may choose the rows of (ExecutionContext::
// ScanTopK): the scan, then a projection of one row per row whose items may
// run on fewer rows without changing anything (no nested plan, nothing
// volatile), then a TopK with keys.
std::optional<ExecutionContext::ScanTopK> scan_top_k_for(std::span<const planner::LogicalOperator> operators,
                                                         size_t i);

// A node scan at `i` whose rows pass only through steps that map each row
// to rows of its own, in order (relationship steps, filters and
// projections without nested plans or anything volatile), up to a Limit:
// the Limit keeps the first rows of the scan's first rows, so the steps
// may stop once it has them.
struct LimitedChain {
  size_t limit_at = 0;
  uint64_t rows_needed = 0;
};

std::optional<LimitedChain> limited_chain_for(std::span<const planner::LogicalOperator> operators, size_t i);

// The demand `operators[i]` runs under (column_demand.h): scans and SET,
// which build their output from the tables, and operators whose nested
// plans make it; none when it reads everything.
std::optional<ColumnDemand> operator_demand(std::span<const planner::LogicalOperator> operators, size_t i,
                                            const ColumnDemand& tail);

// The output names of a plan that counts the rows of its first two
// operators and names the count in a Projection (the shortcut of
// stream_plan_over); none for any other plan.
std::optional<std::vector<std::string>> key_count_names(std::span<const planner::LogicalOperator> operators);

// Steps that map each input chunk to chunks of its rows alone, in order,
// so that running them chunk by chunk gives the rows of one run over the
// complete list.
bool streams_chunks(const planner::LogicalOperator& op);

// Operators that make their output in pieces (plan_executor.h).
bool produces_pieces(const planner::LogicalOperator& op);

}  // namespace tolv::processor
