/*
 * Runs the expansion operators, either over a whole list of chunks or chunk by chunk as a stream.
 * The whole-list mapper picks the branch by the operator's type and hands the work on with a
 * snapshot made from the context's commit view and transaction id. The two streaming functions
 * cover an OptionalExtend fed by its own child plan and a recursive walk used as a pipeline step.
 * Both ways of running a walk read its pinned key from the parameters, and both update the
 * context's `kept_key_filter`, which must not stay set for a walk whose rows may hold other keys.
 */
#include "core/processor/expand/map_expand.h"

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/extend.h"
#include "core/processor/expand/intersect.h"
#include "core/processor/expand/recursive_extend.h"
#include "core/processor/plan_executor.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::LogicalOperator;

// A Union node's branches, left to right; any other node is one branch.
void branch_plans(const LogicalOperator& node, std::vector<planner::LogicalPlan>& out) {
  // The recursion goes left before right, so Union(Union(A, B), C) gives A, B, C.
  if (const auto* u = node.as<planner::LogicalUnion>()) {
    branch_plans(*u->left, out);
    branch_plans(*u->right, out);
    return;
  }
  out.push_back(flatten_plan(node));
}

// Every build side is run to its end before the probe side starts. The first plan that fails ends
// the operator with its error, and the plans after it are not run.
ExecResult<Chunks> run_intersect(const planner::LogicalIntersect& op, ExecutionContext& context) {
  std::vector<planner::LogicalPlan> branches;
  branch_plans(*op.left, branches);
  std::vector<Chunks> build_sides;
  build_sides.reserve(branches.size());
  for (const auto& plan : branches) {
    auto side = execute_plan(context, plan);
    if (!side) return std::unexpected(std::move(side.error()));
    build_sides.push_back(rows_or_shape(std::move(*side)));
  }
  auto probe = execute_plan(context, flatten_plan(*op.right));
  if (!probe) return probe;
  *probe = rows_or_shape(std::move(*probe));
  // The id columns are looked up in the probe and all build sides together, so this has to wait
  // until each of them has its chunks.
  auto ids = intersect_id_columns(op, *probe, build_sides);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return intersect_results(*ids, build_sides, *probe);
}

// The pinned destination key read from the run's parameters, when the
// expansion's key is a parameter holding an integer or a text (a value that
// never equals a key of the other kind, so a key no row holds leaves
// nothing for the Filter after to keep); none otherwise. The plan's record
// is not copied: the stream takes the key beside it.
std::optional<Value> parameter_key(const planner::LogicalRecursiveExtend& rec, const OperatorContext& context) {
  if (!rec.reached_rows || !rec.reached_rows->key_literal) return std::nullopt;
  // A constant key gives none here, because the stream reads constants from the plan's record
  // itself.
  const auto* p = rec.reached_rows->key_literal->as<binder::BoundExpr::Parameter>();
  if (p == nullptr || !context.parent.parameters) return std::nullopt;
  const auto it = context.parent.parameters->find(p->name);
  if (it == context.parent.parameters->end()) return std::nullopt;
  const Value& value = it->second;
  // Any other kind of value leaves the walk unpinned, and the key's Filter then picks the rows.
  if (value.kind() != ValueKind::Int64 && value.kind() != ValueKind::String) return std::nullopt;
  return value;
}

}  // namespace

ExecResult<Chunks> map_expand(const LogicalOperator& op, Chunks input, OperatorContext& context) {
  if (const auto* extend = op.as<planner::LogicalExtend>()) {
    if (!context.table_catalog) return std::unexpected(execution_error("No table catalog available for Extend"));
    // Built only for a step with a destination condition. It lives in this scope because the step
    // gets a pointer to it, or null when there is no condition.
    std::optional<ExpressionEvaluator> evaluator;
    if (extend->dst_predicate) evaluator = ExpressionEvaluator::from(context);
    const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    return execute_extend(*extend, *context.table_catalog, std::move(input), &snapshot, context.parent.output_demand,
                          evaluator ? &*evaluator : nullptr);
  }
  if (const auto* extend = op.as<planner::LogicalOptionalExtend>()) {
    if (!context.table_catalog) {
      return std::unexpected(execution_error("No table catalog available for OptionalExtend"));
    }
    // An operator with children replaces the running input with their result; without children it
    // expands the input it was given.
    if (!extend->children.empty()) {
      auto rows = execute_plan(context.parent, extend->children);
      if (!rows) return rows;
      input = std::move(*rows);
    }
    const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    return execute_optional_extend(*extend, *context.table_catalog, std::move(input), &snapshot);
  }
  if (const auto* rec = op.as<planner::LogicalRecursiveExtend>()) {
    // A whole-list run does not tell whether its search stopped at the key:
    // its rows go through the key's Filter.
    if (rec->reached_rows && context.parent.kept_key_filter == rec->reached_rows->key_filter.get()) {
      // Only a mark for this walk's own Filter is cleared; one set for another Filter stays.
      context.parent.kept_key_filter = nullptr;
    }
    const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    // A missing catalog is not checked here, since opening the walk reports it. This run borrows
    // no scratch arrays from the context, unlike `open_recursive_stream`.
    return recursive_extend(*rec, context.table_catalog, std::move(input), context.parent.interrupt,
                            context.parent.output_demand, &snapshot, context.parent.worker_pool.get(),
                            parameter_key(*rec, context));
  }
  if (const auto* intersect = op.as<planner::LogicalIntersect>()) {
    // The running input is not read by an Intersect, so its chunks are let go before the branches
    // run.
    input.clear();
    return run_intersect(*intersect, context.parent);
  }
  return std::unexpected(execution_error(fmt::format("Not an expansion operator: {}", op.debug_string())));
}

ExecResult<void> stream_optional_extend(const planner::LogicalOptionalExtend& extend, OperatorContext& context,
                                        const ChunkConsumer& out) {
  if (!context.table_catalog) {
    return std::unexpected(execution_error("No table catalog available for OptionalExtend"));
  }
  // Declared before the stream, which keeps a pointer to it and so has to be destroyed first.
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  // Opened at the first input chunk, as a pipeline's Extend is.
  std::optional<OptionalExtendStream> stream;
  const auto run = [&](const DataChunk& chunk) -> ExecResult<void> {
    // One stream serves all chunks, so the table is looked up and the guard taken once.
    if (!stream) {
      auto opened = OptionalExtendStream::open(extend, *context.table_catalog, &snapshot, kStreamChunkRows);
      if (!opened) return std::unexpected(std::move(opened.error()));
      stream.emplace(std::move(*opened));
    }
    return stream->run(chunk, out);
  };
  bool rows = false;
  Chunks without_rows;
  const ChunkConsumer take = [&](DataChunk chunk) -> ExecResult<void> {
    if (chunk.num_rows() == 0) {
      // Chunks without rows are held back only until a row comes. With chunks of 0, 0 and 5 rows,
      // the first two are stored, the third is expanded, and the stored ones are never used.
      if (!rows) without_rows.push_back(std::move(chunk));
      return {};
    }
    rows = true;
    if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    return run(chunk);
  };
  auto streamed = stream_plan(context.parent, extend.children, take);
  if (!streamed) return streamed;
  if (rows) return {};
  // No input row: the output columns without rows, as over a whole list.
  for (const DataChunk& chunk : rows_or_shape(std::move(without_rows))) {
    if (auto ok = run(chunk); !ok) return ok;
  }
  return {};
}

ExecResult<RecursiveExtendStream> open_recursive_stream(const planner::LogicalRecursiveExtend& rec,
                                                        OperatorContext& context, const Snapshot* snapshot,
                                                        uint64_t piece_rows) {
  // The walk's arrays are borrowed from the context's scratch slot and may be given back when the
  // stream is destroyed, so the context must outlive the stream.
  auto stream = RecursiveExtendStream::open(rec, context.table_catalog, context.parent.interrupt,
                                            context.parent.output_demand, snapshot, context.parent.worker_pool.get(),
                                            piece_rows, parameter_key(rec, context), &context.parent.walk_scratch);
  // A failed opening leaves the mark as it was.
  if (stream && rec.reached_rows && rec.reached_rows->key_filter) {
    const void* filter = rec.reached_rows->key_filter.get();
    if (stream->gives_only_key_rows()) {
      context.parent.kept_key_filter = filter;
    } else if (context.parent.kept_key_filter == filter) {
      // A mark left by an earlier opening of this walk would not hold for a stream that may give
      // other rows.
      context.parent.kept_key_filter = nullptr;
    }
  }
  return stream;
}

}  // namespace tolv::processor
