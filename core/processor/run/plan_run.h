// One run of a plan: the state the plan executor keeps between its
// operators, and the segments (a producer, the streaming steps after it and
// a destination) it runs the plan as (plan_executor.h says how). Shared by
// plan_executor.cpp and plan_segment.cpp only.
//
// Thread safety: a run belongs to the thread running its statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/processor/column_demand.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/plan_executor.h"
#include "core/processor/plan_fields.h"
#include "core/processor/plan_shapes.h"

namespace tolv::processor {

// One run of a plan over its input: each operator's column positions,
// check-mode fields and demand, and the running list between segments.
struct PlanRun {
  using Chunks = std::vector<DataChunk>;

  PlanRun(ExecutionContext& run_context, std::span<const planner::LogicalOperator> run_operators,
          const ChunkConsumer& run_out, const PlanDemands* prepared_demands, const ColumnDemand& output_tail,
          Chunks input);

  // Check mode: `chunk`, which `operators[i]` gave, against its plan-time
  // fields.
  ExecResult<void> check(size_t i, const DataChunk& chunk) const;
  // Sets the demand `operators[i]` runs under and checks for an interrupt.
  ExecResult<void> enter(size_t i);
  // Runs `operators[i]` over `in` under the demand of the operators after it.
  ExecResult<Chunks> step(size_t i, Chunks in);
  // Runs the plan and hands its output to `out`.
  ExecResult<void> run();
  // Runs the scan at `i` and the steps after it until `chain`'s Limit has
  // its rows; they become the running list.
  ExecResult<void> run_limited_chain(size_t i, const LimitedChain& chain);

  ExecutionContext& context;
  std::span<const planner::LogicalOperator> operators;
  const ChunkConsumer& out;
  // A prepared plan (or one nested in it) has its demands already.
  const PlanDemands* prepared;
  const ColumnDemand& tail;
  // Each operator's column positions, kept across its chunks.
  std::vector<ReferenceSlot> reference_slots;
  // Check mode: each operator's output against its plan-time fields.
  // And each expansion step's id columns against its input's fields.
  std::vector<std::optional<PlanFields>> expected;
  std::vector<std::optional<std::string>> step_errors;
  // A TopK whose rows the scan before it already chose.
  size_t applied_top_k_at;
  // The demands worked out so far (a streaming step runs once per chunk).
  std::vector<std::optional<ColumnDemand>> demands;
  std::vector<uint8_t> demand_known;
  Chunks running;
};

// The shape of one segment: a producer (the running list when
// operators[i] streams, else operators[i]), the streaming steps
// [first, end) and a destination.
struct SegmentShape {
  bool from_running = false;
  size_t first = 0;
  size_t end = 0;
  bool to_output = false;
  bool counts = false;
  bool folds = false;
  bool groups = false;
  bool ranks = false;
  bool scan_windows = false;
};

SegmentShape segment_shape(std::span<const planner::LogicalOperator> operators, size_t i);

// Runs the segment of `shape` that starts at `run.operators[at]`; the index
// of the operator the run goes on with (the running list holds its input),
// unless the segment went to the output.
ExecResult<size_t> run_segment(PlanRun& run, size_t at, const SegmentShape& shape);

}  // namespace tolv::processor
