#include "core/processor/plan_executor.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>
#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/aggregate/union_rows.h"
#include "core/processor/chunk_take.h"
#include "core/processor/column_demand.h"
#include "core/processor/ddl/map_ddl.h"
#include "core/processor/expand/extend.h"
#include "core/processor/expand/key_hop_count.h"
#include "core/processor/expand/map_expand.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/pattern_tables.h"
#include "core/processor/join/map_join.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/mapper/map_scan.h"
#include "core/processor/mapper/map_update.h"
#include "core/processor/operator/group_widths.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_fields.h"
#include "core/processor/plan_shapes.h"
#include "core/processor/row_conversions.h"
#include "core/processor/run/plan_run.h"
#include "core/processor/scan/node_scan.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/storage/fail_point.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using planner::LogicalOperator;

// One chunk of `rows` named like `names`; one empty chunk without rows.
Chunks rows_chunk(const std::vector<Row>& rows, const std::vector<std::string>& names) {
  if (rows.empty()) return Chunks(1);
  RowColumns built = rows_to_chunk(rows);
  DataChunk chunk = built.columns.empty() ? DataChunk::without_columns(rows.size())
                                          : DataChunk(std::move(built.columns), std::move(built.column_types));
  chunk.set_field_names(names);
  Chunks out;
  out.push_back(std::move(chunk));
  return out;
}

ExecResult<Chunks> run_union(ExecutionContext& context, const planner::LogicalUnion& u) {
  auto left = execute_plan(context, flatten_plan(*u.left));
  if (!left) return left;
  auto right = execute_plan(context, flatten_plan(*u.right));
  if (!right) return right;
  auto rows = union_rows(std::move(*left), std::move(*right), u.all);
  if (!rows) return std::unexpected(execution_error(std::move(rows.error())));
  return std::move(*rows);
}

Chunks accumulate(Chunks input) {
  if (input.empty()) return input;
  std::vector<Row> rows;
  for (const auto& c : input) {
    auto part = chunk_to_rows(c);
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  // No row: the input's columns without rows (one empty chunk when it has
  // none).
  if (rows.empty()) {
    Chunks shape = rows_or_shape(std::move(input));
    if (shape.empty()) shape.resize(1);
    return shape;
  }
  return rows_chunk(rows, input.front().field_names());
}

ExecResult<Chunks> dispatch(const LogicalOperator& op, const LogicalOperator* next, Chunks input,
                            OperatorContext& context) {
  switch (runner_for(op)) {
    case Runner::ScanNode: return map_scan_node(*op.as<planner::LogicalScanNode>(), next, context);
    case Runner::Scan: return map_scan(op, std::move(input), context, next);
    case Runner::Projection: return map_projection(op, std::move(input), context);
    case Runner::Join: return map_join(op, std::move(input), context);
    case Runner::Aggregate: return map_aggregate(op, std::move(input), context);
    case Runner::Union: return run_union(context.parent, *op.as<planner::LogicalUnion>());
    case Runner::Accumulate: {
      // The optimizer wraps a hash join's filtered probe side in an
      // Accumulate whose children are that side: they produce the input.
      const auto& children = op.as<planner::LogicalAccumulate>()->children;
      if (!children.empty()) {
        auto rows = execute_plan(context.parent, children);
        if (!rows) return rows;
        input = std::move(*rows);
      }
      return accumulate(std::move(input));
    }
    case Runner::Ddl: return map_ddl_operator(op, std::move(input), context);
    case Runner::Update: return map_update_operator(op, std::move(input), context);
    case Runner::Expand: return map_expand(op, std::move(input), context);
  }
  return std::unexpected(execution_error(fmt::format("Operator {} is not supported yet", op.variant_name())));
}

// The most node groups one scan of a limited chain reads.
constexpr size_t kLargestGroupWindow = 64;

// Runs `steps` over slices of `input`'s rows in order (growing slices, so
// a selective step does not pay a call per few rows) and keeps their
// output until it holds `rows_needed` rows. Input without rows runs whole,
// so the steps still give their columns.
template <typename Steps>
ExecResult<Chunks> run_chain_in_slices(Chunks input, uint64_t rows_needed, const Steps& steps) {
  uint64_t input_rows = 0;
  for (const DataChunk& chunk : input) input_rows += chunk.num_rows();
  if (input_rows == 0) return steps(std::move(input));
  // A Limit of nothing still gives the steps' columns.
  rows_needed = std::max<uint64_t>(rows_needed, 1);
  // The first slice about as long as the rows wanted (each input row
  // gives zero or more rows), then doubling.
  constexpr uint64_t kSmallestSlice = 64;
  constexpr uint64_t kFirstSlice = 1024;
  constexpr uint64_t kLargestSlice = 65536;
  uint64_t slice = std::clamp(rows_needed, kSmallestSlice, kFirstSlice);
  uint64_t produced = 0;
  Chunks out;
  for (const DataChunk& chunk : input) {
    const uint64_t n = chunk.num_rows();
    for (uint64_t start = 0; start < n && produced < rows_needed;) {
      const uint64_t length = std::min(slice, n - start);
      Chunks piece;
      piece.push_back(slice_chunk(chunk, start, length));
      auto part = steps(std::move(piece));
      if (!part) return part;
      for (DataChunk& c : *part) {
        produced += c.num_rows();
        out.push_back(std::move(c));
      }
      start += length;
      slice = std::min(slice * 2, kLargestSlice);
    }
    if (produced >= rows_needed) break;
  }
  return out;
}

}  // namespace

namespace {

std::optional<ExecResult<DataChunk>> named_key_count(ExecutionContext& context,
                                                     std::span<const LogicalOperator> operators, const Chunks& input);

// The one row without columns every plan starts from, for the runs that
// only read it (made once; chunks are never changed after they are made).
const Chunks& one_empty_row() {
  static const Chunks rows = [] {
    Chunks made;
    made.push_back(DataChunk::without_columns(1));
    return made;
  }();
  return rows;
}

}  // namespace

ExecResult<Chunks> execute_plan(ExecutionContext& context, std::span<const LogicalOperator> operators) {
  if (operators.empty()) return Chunks(1);
  // A key-bound count only reads its input row: no list is made for it.
  if (operators.size() == 4 && context.pattern_tables && !plan_fields_checked()) {
    if (auto named = named_key_count(context, operators, one_empty_row())) {
      if (!*named) return std::unexpected(std::move(named->error()));
      Chunks out;
      out.push_back(std::move(**named));
      return out;
    }
  }
  Chunks first;
  first.push_back(DataChunk::without_columns(1));
  return execute_plan_over(context, operators, std::move(first));
}

ExecResult<void> stream_plan(ExecutionContext& context, std::span<const LogicalOperator> operators,
                             const ChunkConsumer& out) {
  if (operators.empty()) return out(DataChunk());
  Chunks first;
  first.push_back(DataChunk::without_columns(1));
  return stream_plan_over(context, operators, std::move(first), out);
}

ExecResult<Chunks> execute_plan_over(ExecutionContext& context, std::span<const LogicalOperator> operators,
                                     Chunks input) {
  Chunks out;
  auto ran = stream_plan_over(context, operators, std::move(input), [&out](DataChunk chunk) -> ExecResult<void> {
    out.push_back(std::move(chunk));
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return out;
}

namespace {

// A key-bound count (key_hop_count.h) whose Projection only names its
// columns: the count's row goes out under the projection's names, with no
// operator set up (check mode runs the Projection as an operator). A
// prepared plan has the names already. None when the plan has another
// shape or the count does not apply.
std::optional<ExecResult<DataChunk>> named_key_count(ExecutionContext& context,
                                                     std::span<const LogicalOperator> operators, const Chunks& input) {
  const PlanDemands* kept = context.plan_demands.get();
  if (kept != nullptr && kept->plan != operators.data()) kept = nullptr;
  // Copied only once the count applies.
  std::optional<std::vector<std::string>> made;
  const std::vector<std::string>* names = nullptr;
  if (kept != nullptr) {
    if (kept->key_count_names) names = &*kept->key_count_names;
  } else if ((made = key_count_names(operators))) {
    names = &*made;
  }
  if (names == nullptr) return std::nullopt;
  const KeyEquality* equality = kept != nullptr && kept->key_count_equality ? &*kept->key_count_equality : nullptr;
  auto counted = count_key_hops(context, operators.first(2), input, equality);
  if (!counted) return std::nullopt;
  if (!*counted) return ExecResult<DataChunk>(std::unexpected(std::move(counted->error())));
  // The Projection's own interrupt check.
  if (context.interrupted()) return ExecResult<DataChunk>(std::unexpected(execution_error(kInterruptedMessage)));
  return ExecResult<DataChunk>(counted_rows_chunk(operators[2], **counted, made ? std::move(*made) : *names));
}

}  // namespace

PlanRun::PlanRun(ExecutionContext& run_context, std::span<const LogicalOperator> run_operators,
                 const ChunkConsumer& run_out, const PlanDemands* prepared_demands, const ColumnDemand& output_tail,
                 Chunks input)
    : context(run_context),
      operators(run_operators),
      out(run_out),
      prepared(prepared_demands),
      tail(output_tail),
      reference_slots(run_operators.size()),
      applied_top_k_at(run_operators.size()) {
  if (plan_fields_checked()) {
    std::optional<PlanFields> given;
    if (!input.empty()) given = plan_fields_of_names(input.front().field_names());
    // Groups whose columns the plan decides are compared column by column,
    // as the tables are now.
    std::optional<TableColumns> tables;
    if (context.table_catalog) tables = registry_table_columns(*context.table_catalog);
    expected = plan_operator_fields(operators, given, tables ? &*tables : nullptr);
    step_errors.resize(operators.size());
    for (size_t k = 0; k < operators.size(); ++k) {
      const std::optional<PlanFields>& in = k == 0 ? given : expected[k - 1];
      if (in) step_errors[k] = step_input_difference(operators[k], *in);
    }
  }
  if (prepared == nullptr) {
    demands.resize(operators.size());
    demand_known.assign(operators.size(), 0);
  }
  running = std::move(input);
}

ExecResult<void> PlanRun::check(size_t i, const DataChunk& chunk) const {
  if (expected.empty() || !expected[i]) return {};
  if (auto difference = fields_difference(operators[i], *expected[i], chunk)) {
    return std::unexpected(execution_error(std::move(*difference)));
  }
  return {};
}

ExecResult<void> PlanRun::enter(size_t i) {
  if (!step_errors.empty() && step_errors[i]) return std::unexpected(execution_error(*step_errors[i]));
  context.reference_slot = &reference_slots[i];
  if (prepared != nullptr) {
    const std::optional<ColumnDemand>& kept = prepared->demands[i];
    context.output_demand = kept ? &*kept : nullptr;
  } else {
    if (demand_known[i] == 0) {
      demands[i] = operator_demand(operators, i, tail);
      demand_known[i] = 1;
    }
    context.output_demand = demands[i] ? &*demands[i] : nullptr;
  }
  if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return {};
}

ExecResult<Chunks> PlanRun::step(size_t i, Chunks in) {
  OperatorContext op_context(context);
  const LogicalOperator& op = operators[i];
  const LogicalOperator* next = i + 1 < operators.size() ? &operators[i + 1] : nullptr;
  if (auto entered = enter(i); !entered) return std::unexpected(std::move(entered.error()));
  context.scan_top_k = scan_top_k_for(operators, i);
  auto result = dispatch(op, next, std::move(in), op_context);
  if (context.scan_top_k && context.scan_top_k->applied) applied_top_k_at = i + 2;
  context.scan_top_k.reset();
  if (!result) return result;
  for (const DataChunk& chunk : *result) {
    if (auto ok = check(i, chunk); !ok) return std::unexpected(std::move(ok.error()));
  }
  context.merge_written_rows(op_context.written_rows);
  return result;
}

ExecResult<void> PlanRun::run_limited_chain(size_t i, const LimitedChain& chain) {
  // The scan reads its groups a few at a time (or all its rows, when it
  // takes them another way); the steps after it run over slices of
  // those rows in order until the Limit has the rows it keeps.
  const auto steps = [&](Chunks piece) -> ExecResult<Chunks> {
    for (size_t k = i + 1; k < chain.limit_at; ++k) {
      auto part = step(k, std::move(piece));
      if (!part) return part;
      piece = std::move(*part);
    }
    return piece;
  };
  Chunks kept;
  uint64_t produced = 0;
  ExecutionContext::ScanGroupWindow window{0, 1, false, 0};
  while (true) {
    context.scan_group_window = window;
    auto scanned = step(i, Chunks{});
    const auto read = std::exchange(context.scan_group_window, std::nullopt);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    auto limited = run_chain_in_slices(std::move(*scanned), chain.rows_needed - produced, steps);
    if (!limited) return std::unexpected(std::move(limited.error()));
    for (DataChunk& c : *limited) {
      produced += c.num_rows();
      kept.push_back(std::move(c));
    }
    if (!read || produced >= chain.rows_needed || read->begin + read->count >= read->groups) break;
    window.begin = read->begin + read->count;
    window.count = std::min<size_t>(window.count * 2, kLargestGroupWindow);
    // No table guard is held between two windows: writers get in.
    hold_point("scan.groups_read");
  }
  running = std::move(kept);
  return {};
}

ExecResult<void> PlanRun::run() {
  size_t i = 0;
  // A key-bound node's matches counted without running the scan and the
  // step as operators (key_hop_count.h); the operators after the count run
  // over its one row as usual.
  if (auto counted = operators.size() >= 3 && counts_rows_only(operators[2])
                         ? count_key_hops(context, operators.first(2), running)
                         : std::nullopt) {
    if (!*counted) return std::unexpected(std::move(counted->error()));
    running = counted_rows_result(operators[2], **counted);
    for (const DataChunk& chunk : running) {
      if (auto ok = check(2, chunk); !ok) return ok;
    }
    i = 3;
  }
  while (i < operators.size()) {
    if (i == applied_top_k_at) {
      ++i;
      continue;
    }
    if (const auto chain = limited_chain_for(operators, i)) {
      if (auto ran = run_limited_chain(i, *chain); !ran) return ran;
      i = chain->limit_at;
      continue;
    }
    const SegmentShape shape = segment_shape(operators, i);
    if (!shape.from_running && !shape.scan_windows && !produces_pieces(operators[i]) && shape.first == shape.end) {
      // Nothing streams: the operator's complete result is the next one's input.
      auto result = step(i, std::move(running));
      if (!result) return std::unexpected(std::move(result.error()));
      running = std::move(*result);
      ++i;
      continue;
    }
    auto next = run_segment(*this, i, shape);
    if (!next) return std::unexpected(std::move(next.error()));
    if (shape.to_output) return {};
    i = *next;
  }
  for (DataChunk& chunk : running) {
    if (auto ok = out(std::move(chunk)); !ok) return ok;
  }
  return {};
}

ExecResult<void> stream_plan_over(ExecutionContext& context, std::span<const LogicalOperator> operators, Chunks input,
                                  const ChunkConsumer& out) {
  if (operators.empty()) {
    for (DataChunk& chunk : input) {
      if (auto ok = out(std::move(chunk)); !ok) return ok;
    }
    return {};
  }
  // A key-bound count reads no whole variable: it is tried before the
  // pattern tables are worked out.
  if (operators.size() == 4 && !plan_fields_checked()) {
    if (auto named = named_key_count(context, operators, input)) {
      if (!*named) return std::unexpected(std::move(named->error()));
      return out(std::move(**named));
    }
  }
  if (!context.pattern_tables) {
    context.pattern_tables = std::make_shared<const PatternTables>(collect_pattern_tables(operators));
  }
  // The demand on this plan's output is the caller's; each operator that
  // can use a narrower one (a scan, or one whose nested plans make its
  // output) sees the demand of the operators after it while it runs.
  const ColumnDemand* const caller_demand = context.output_demand;
  // A prepared plan at the top of the statement has its demands already.
  // So does a plan nested in it that runs under its operator's demand.
  const PlanDemands* prepared = prepared_demands(context.plan_demands.get(), operators, caller_demand);
  // The caller's demand outlives the run: read in place, not copied.
  static const ColumnDemand everything = ColumnDemand::all();
  const ColumnDemand& tail = caller_demand != nullptr ? *caller_demand : everything;
  struct Restore {
    ExecutionContext& context;
    const ColumnDemand* demand;
    ReferenceSlot* slot;
    ~Restore() {
      context.output_demand = demand;
      context.reference_slot = slot;
    }
  } restore{context, caller_demand, context.reference_slot};
  PlanRun run(context, operators, out, prepared, tail, std::move(input));
  return run.run();
}

}  // namespace tolv::processor
