#include "core/processor/run/plan_run.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expand/extend.h"
#include "core/processor/expand/key_hop_count.h"
#include "core/processor/expand/map_expand.h"
#include "core/processor/join/map_join.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/scan/node_scan.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/storage/fail_point.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::LogicalOperator;

// An expansion step of a pipeline (Extend, OptionalExtend or
// RecursiveExtend), opened at its first chunk and kept (with its tables'
// read guards) until the segment ends.
struct OpenExtend {
  explicit OpenExtend(ExecutionContext& parent) : context(parent) {}
  OperatorContext context;
  Snapshot snapshot;
  std::optional<ExpressionEvaluator> evaluator;
  std::optional<ExtendStream> stream;
  std::optional<OptionalExtendStream> optional;
  std::optional<RecursiveExtendStream> recursive;
};

// One segment of a run (the file comment): its producer's chunks go
// through its steps depth first into its destination. The destination's
// state and the opened expansions (with their tables' read guards) live
// until the segment ends.
class Segment : private SegmentShape {
 public:
  Segment(PlanRun& run, size_t at, const SegmentShape& shape);
  // Runs the segment; the index of the operator the run goes on with (the
  // running list holds its input), unless the segment went to the output.
  ExecResult<size_t> run();

 private:
  ExecResult<void> deliver(DataChunk chunk);
  ExecResult<void> hand_on(size_t k, DataChunk c);
  ExecResult<void> push_steps(size_t k, DataChunk chunk);
  ExecResult<void> push_extend(size_t k, const planner::LogicalExtend& extend, const DataChunk& chunk);
  ExecResult<void> push_expansion(size_t k, bool optional, const DataChunk& chunk);
  ExecResult<void> run_whole(size_t k, Chunks list);
  ExecResult<void> take_chunk(DataChunk chunk);
  ExecResult<void> produce(const ChunkConsumer& take);
  ExecResult<void> produce_windows(const ChunkConsumer& take);
  ExecResult<void> produce_streamed(const ChunkConsumer& take);
  ExecResult<void> run_rowless_steps();
  ExecResult<size_t> finish();
  template <typename Sink>
  ExecResult<size_t> finish_sink(Sink& finished);

  PlanRun& plan;
  ExecutionContext& context;
  std::span<const LogicalOperator> operators;
  const size_t i;
  Chunks gathered;
  uint64_t counted = 0;
  std::optional<OneGroupAggregate> sink;
  std::optional<OperatorContext> sink_context;
  std::optional<ExpressionEvaluator> sink_evaluator;
  std::optional<GroupedAggregate> grouped;
  std::optional<TopKSink> best;
  // Per step: whether it gave a row yet, and its first chunk without rows
  // (a segment has few steps: no allocation for them).
  absl::InlinedVector<uint8_t, 8> gave_rows;
  absl::InlinedVector<std::optional<DataChunk>, 2> first_empty;
  // Sized at the segment's first Extend (most segments have none).
  absl::InlinedVector<std::unique_ptr<OpenExtend>, 2> extends;
  bool produced_rows = false;
  Chunks produced_empty;
  const bool pieces;
};

Segment::Segment(PlanRun& run, size_t at, const SegmentShape& shape)
    : SegmentShape(shape),
      plan(run),
      context(run.context),
      operators(run.operators),
      i(at),
      gave_rows(end - first, 0),
      first_empty(end - first),
      pieces(!from_running && !scan_windows && produces_pieces(run.operators[at])) {
  if (folds) sink.emplace(operators[end]);
  if (groups) grouped.emplace(operators[end]);
  if (folds || groups || ranks) sink_context.emplace(context);
  if (folds || groups) sink_evaluator.emplace(ExpressionEvaluator::from(*sink_context));
  if (ranks) best.emplace(*operators[end].as<planner::LogicalTopK>(), *sink_context);
}

ExecResult<void> Segment::deliver(DataChunk chunk) {
  if (to_output) return plan.out(std::move(chunk));
  if (counts) {
    counted += counted_rows_of(chunk);
    return {};
  }
  if (folds && chunk.num_rows() > 0) {
    if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    return sink->add(std::move(chunk), *sink_evaluator);
  }
  if (groups && chunk.num_rows() > 0) {
    if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    return grouped->add(std::move(chunk), *sink_evaluator);
  }
  if (ranks && chunk.num_rows() > 0) {
    if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    return best->add(std::move(chunk));
  }
  gathered.push_back(std::move(chunk));
  return {};
}

// Hands a chunk step `k` gave to the steps after it.
ExecResult<void> Segment::hand_on(size_t k, DataChunk c) {
  if (auto ok = plan.check(k, c); !ok) return ok;
  if (c.num_rows() == 0) {
    if (!first_empty[k - first]) first_empty[k - first] = std::move(c);
    return {};
  }
  gave_rows[k - first] = 1;
  return push_steps(k + 1, std::move(c));
}

// Runs `chunk` (with rows) through the steps from `k` on.
ExecResult<void> Segment::push_steps(size_t k, DataChunk chunk) {
  if (k == end) return deliver(std::move(chunk));
  if (const auto* extend = operators[k].as<planner::LogicalExtend>()) return push_extend(k, *extend, chunk);
  const bool optional = operators[k].is<planner::LogicalOptionalExtend>();
  if (optional || operators[k].is<planner::LogicalRecursiveExtend>()) return push_expansion(k, optional, chunk);
  // The walk these rows come from stopped at its pinned key's node: the
  // Filter of that key's equality would keep every row.
  if (const auto* filter = operators[k].as<planner::LogicalFilter>();
      filter != nullptr && context.kept_key_filter != nullptr && filter->expression.get() == context.kept_key_filter) {
    return hand_on(k, std::move(chunk));
  }
  // Moved in (a braced list would copy the chunk: its columns and names).
  Chunks one;
  one.push_back(std::move(chunk));
  auto result = plan.step(k, std::move(one));
  if (!result) return std::unexpected(std::move(result.error()));
  for (DataChunk& c : *result) {
    if (auto ok = hand_on(k, std::move(c)); !ok) return ok;
  }
  return {};
}

// The Extend at `k`, opened at its first chunk, over `chunk`.
ExecResult<void> Segment::push_extend(size_t k, const planner::LogicalExtend& extend, const DataChunk& chunk) {
  if (auto entered = plan.enter(k); !entered) return entered;
  if (extends.empty()) extends.resize(end - first);
  std::unique_ptr<OpenExtend>& open = extends[k - first];
  if (!open) {
    open = std::make_unique<OpenExtend>(context);
    if (!open->context.table_catalog) {
      return std::unexpected(execution_error("No table catalog available for Extend"));
    }
    if (extend.dst_predicate) open->evaluator = ExpressionEvaluator::from(open->context);
    open->snapshot = Snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    auto stream = ExtendStream::open(extend, *open->context.table_catalog, &open->snapshot, context.output_demand,
                                     open->evaluator ? &*open->evaluator : nullptr, kStreamChunkRows);
    if (!stream) return std::unexpected(std::move(stream.error()));
    open->stream = std::move(*stream);
  }
  return open->stream->run(chunk, [&](DataChunk c) { return hand_on(k, std::move(c)); });
}

// The OptionalExtend or RecursiveExtend at `k`, opened at its first chunk,
// over `chunk`.
ExecResult<void> Segment::push_expansion(size_t k, bool optional, const DataChunk& chunk) {
  if (auto entered = plan.enter(k); !entered) return entered;
  if (extends.empty()) extends.resize(end - first);
  std::unique_ptr<OpenExtend>& open = extends[k - first];
  if (!open) {
    open = std::make_unique<OpenExtend>(context);
    open->snapshot = Snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    if (optional) {
      if (!open->context.table_catalog) {
        return std::unexpected(execution_error("No table catalog available for OptionalExtend"));
      }
      auto stream = OptionalExtendStream::open(*operators[k].as<planner::LogicalOptionalExtend>(),
                                               *open->context.table_catalog, &open->snapshot, kStreamChunkRows);
      if (!stream) return std::unexpected(std::move(stream.error()));
      open->optional = std::move(*stream);
    } else {
      auto stream = open_recursive_stream(*operators[k].as<planner::LogicalRecursiveExtend>(), open->context,
                                          &open->snapshot, kStreamChunkRows);
      if (!stream) return std::unexpected(std::move(stream.error()));
      open->recursive = std::move(*stream);
    }
  }
  const auto next = [&](DataChunk c) { return hand_on(k, std::move(c)); };
  return optional ? open->optional->run(chunk, next) : open->recursive->run(chunk, next);
}

// Runs the steps from `k` on over a complete list and delivers all of
// their output (no rows reached that far).
ExecResult<void> Segment::run_whole(size_t k, Chunks list) {
  for (; k < end; ++k) {
    auto result = plan.step(k, std::move(list));
    if (!result) return std::unexpected(std::move(result.error()));
    list = std::move(*result);
  }
  for (DataChunk& c : list) {
    if (auto ok = deliver(std::move(c)); !ok) return ok;
  }
  return {};
}

// Takes a chunk the producer made: one with rows goes through the steps,
// one without is held back.
ExecResult<void> Segment::take_chunk(DataChunk chunk) {
  if (pieces) {
    if (auto ok = plan.check(i, chunk); !ok) return ok;
  }
  if (chunk.num_rows() == 0) {
    produced_empty.push_back(std::move(chunk));
    return {};
  }
  produced_rows = true;
  return push_steps(first, std::move(chunk));
}

// Runs the producer, handing each chunk it makes to `take`.
ExecResult<void> Segment::produce(const ChunkConsumer& take) {
  ExecResult<void> produced;
  if (from_running) {
    for (DataChunk& chunk : plan.running) {
      produced = take(std::move(chunk));
      if (!produced) break;
    }
  } else if (scan_windows) {
    produced = produce_windows(take);
  } else if (produces_pieces(operators[i])) {
    produced = produce_streamed(take);
  } else {
    auto result = plan.step(i, std::move(plan.running));
    if (!result) return std::unexpected(std::move(result.error()));
    for (DataChunk& chunk : *result) {
      produced = take(std::move(chunk));
      if (!produced) break;
    }
  }
  return produced;
}

// The node scan at `i`, read `kScanGroupsPerHold` groups at a time.
ExecResult<void> Segment::produce_windows(const ChunkConsumer& take) {
  ExecResult<void> produced;
  bool gave_empty = false;
  ExecutionContext::ScanGroupWindow window{0, kScanGroupsPerHold, false, 0};
  while (produced) {
    context.scan_group_window = window;
    auto scanned = plan.step(i, Chunks{});
    const auto read = std::exchange(context.scan_group_window, std::nullopt);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    for (DataChunk& chunk : *scanned) {
      // One window without rows stands for the scan's columns.
      if (chunk.num_rows() == 0 && std::exchange(gave_empty, true)) continue;
      produced = take(std::move(chunk));
      if (!produced) break;
    }
    if (!read || read->begin + read->count >= read->groups) break;
    window.begin = read->begin + read->count;
    // The table's guard is free here, as between a plain scan's holds.
    hold_point("scan.groups_read");
  }
  return produced;
}

// The operator at `i` that makes its output in pieces, streamed.
ExecResult<void> Segment::produce_streamed(const ChunkConsumer& take) {
  OperatorContext op_context(context);
  ExecResult<void> produced = plan.enter(i);
  if (produced) {
    if (const auto* cross = operators[i].as<planner::LogicalCrossProduct>()) {
      produced = stream_cross_product(*cross, op_context, take);
    } else if (const auto* join = operators[i].as<planner::LogicalHashJoin>()) {
      produced = stream_hash_join(*join, op_context, take);
    } else if (const auto* match = operators[i].as<planner::LogicalOptionalMatch>()) {
      produced = stream_optional_match(*match, op_context, take);
    } else if (const auto* optional = operators[i].as<planner::LogicalOptionalExtend>()) {
      produced = stream_optional_extend(*optional, op_context, take);
    } else if (const auto* p = operators[i].as<planner::LogicalProjection>()) {
      produced = stream_plan(context, p->children, take);
    } else {
      produced = stream_plan(context, operators[i].as<planner::LogicalFlatten>()->children, take);
    }
  }
  return produced;
}

// The steps no row reached name their columns: all of them when the
// producer gave no rows, else those after the first step whose input held
// rows and that gave none (it hands on its columns).
ExecResult<void> Segment::run_rowless_steps() {
  if (!produced_rows) return run_whole(first, std::move(produced_empty));
  size_t k = first;
  while (k < end && gave_rows[k - first] != 0) ++k;
  if (k < end) {
    Chunks list;
    if (first_empty[k - first]) list.push_back(std::move(*first_empty[k - first]));
    return run_whole(k + 1, std::move(list));
  }
  return {};
}

// A sink's rows become the running chunks of the step after it.
template <typename Sink>
ExecResult<size_t> Segment::finish_sink(Sink& finished) {
  if (auto entered = plan.enter(end); !entered) return std::unexpected(std::move(entered.error()));
  auto result = finished.finish();
  if (!result) return std::unexpected(std::move(result.error()));
  plan.running = std::move(*result);
  for (const DataChunk& chunk : plan.running) {
    if (auto ok = plan.check(end, chunk); !ok) return std::unexpected(std::move(ok.error()));
  }
  return end + 1;
}

// The destination's output becomes the running list.
ExecResult<size_t> Segment::finish() {
  if (counts) {
    if (auto entered = plan.enter(end); !entered) return std::unexpected(std::move(entered.error()));
    plan.running = counted_rows_result(operators[end], counted);
    for (const DataChunk& chunk : plan.running) {
      if (auto ok = plan.check(end, chunk); !ok) return std::unexpected(std::move(ok.error()));
    }
    return end + 1;
  }
  if (folds && sink->rows() > 0) return finish_sink(*sink);
  if (ranks && best->rows() > 0) return finish_sink(*best);
  if (groups && grouped->rows() > 0) return finish_sink(*grouped);
  plan.running = std::move(gathered);
  return end;
}

ExecResult<size_t> Segment::run() {
  const ChunkConsumer take = [this](DataChunk chunk) { return take_chunk(std::move(chunk)); };
  if (auto produced = produce(take); !produced) return std::unexpected(std::move(produced.error()));
  plan.running.clear();
  if (auto ran = run_rowless_steps(); !ran) return std::unexpected(std::move(ran.error()));
  if (to_output) return end;
  return finish();
}

}  // namespace

SegmentShape segment_shape(std::span<const LogicalOperator> operators, size_t i) {
  SegmentShape shape;
  const bool from_running = shape.from_running = streams_chunks(operators[i]);
  const size_t first = shape.first = from_running ? i : i + 1;
  size_t end = first;
  while (end < operators.size() && streams_chunks(operators[end])) ++end;
  shape.end = end;
  const bool to_output = shape.to_output = end == operators.size();
  const bool counts = shape.counts = !to_output && counts_rows_only(operators[end]);
  // An aggregate without keys folds the rows as they come.
  const bool folds = shape.folds = !to_output && !counts && OneGroupAggregate::folds(operators[end]);
  // So does a grouped aggregate (a DISTINCT too), into its groups.
  const bool groups = shape.groups = !to_output && !counts && !folds && GroupedAggregate::folds(operators[end]);
  // A TopK keeps its best rows as they come (unless the scan before it
  // chooses them).
  const bool ranks = shape.ranks =
      !to_output && TopKSink::takes(operators[end]) && !(end >= 2 && scan_top_k_for(operators, end - 2));
  // A node scan with steps or a folding aggregate after it reads its
  // groups a window at a time (a scan that takes its rows another way
  // gives them all at once); a scan choosing a TopK's rows reads them all.
  shape.scan_windows = !from_running && (first < end || counts || folds || groups || ranks) &&
                       operators[i].is<planner::LogicalScanNode>() && !scan_top_k_for(operators, i);
  return shape;
}

ExecResult<size_t> run_segment(PlanRun& run, size_t at, const SegmentShape& shape) {
  return Segment(run, at, shape).run();
}

}  // namespace tolv::processor
