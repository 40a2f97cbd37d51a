#include "core/processor/plan_executor.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <absl/container/inlined_vector.h>
#include <arrow/api.h>
#include <fmt/format.h>

#include "core/planner/early_filters.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/aggregate/union_rows.h"
#include "core/processor/chunk_take.h"
#include "core/processor/column_demand.h"
#include "core/processor/ddl/map_ddl.h"
#include "core/processor/expand/extend.h"
#include "core/processor/expand/key_hop_count.h"
#include "core/processor/expand/map_expand.h"
#include "core/processor/expression/pattern_tables.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/join/map_join.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/plan_fields.h"
#include "core/processor/row_conversions.h"
#include "core/processor/mapper/map_scan.h"
#include "core/processor/scan/node_scan.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/storage/fail_point.h"
#include "core/processor/mapper/map_update.h"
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

template <typename T, typename... Records>
inline constexpr bool is_one_of = (std::is_same_v<T, Records> || ...);

// The runner of each operator record: a mapper of one family, or a step of
// this file. Every record names its runner here, so a record added to the
// plan model without one fails to compile.
enum class Runner : uint8_t {
  ScanNode, Scan, Projection, Join, Aggregate, Union, Accumulate, Ddl, Update, Expand,
};

template <typename T>
constexpr Runner runner_of() {
  using namespace planner;
  if constexpr (std::is_same_v<T, LogicalScanNode>) {
    return Runner::ScanNode;
  } else if constexpr (is_one_of<T, LogicalScanRel, LogicalVectorSimilarityScan, LogicalArtIndexRangeScan,
                                 LogicalIndexLookup, LogicalExpressionsScan, LogicalPathPropertyProbe>) {
    return Runner::Scan;
  } else if constexpr (is_one_of<T, LogicalFilter, LogicalProjection, LogicalOrderBy, LogicalLimit, LogicalTopK,
                                 LogicalFlatten, LogicalUnwind, LogicalPartitioner>) {
    return Runner::Projection;
  } else if constexpr (is_one_of<T, LogicalHashJoin, LogicalCrossProduct, LogicalOptionalMatch, LogicalSemiJoin,
                                 LogicalAntiJoin>) {
    return Runner::Join;
  } else if constexpr (is_one_of<T, LogicalAggregate, LogicalCountRelTable, LogicalCountNodeTable>) {
    return Runner::Aggregate;
  } else if constexpr (std::is_same_v<T, LogicalUnion>) {
    return Runner::Union;
  } else if constexpr (std::is_same_v<T, LogicalAccumulate>) {
    return Runner::Accumulate;
  } else if constexpr (is_one_of<T, LogicalCopyFrom, LogicalBatchInsert, LogicalDelete, LogicalSet, LogicalMerge,
                                 LogicalMergeRel, LogicalCreateNode, LogicalCreateRel, LogicalInsert>) {
    return Runner::Update;
  } else if constexpr (is_one_of<T, LogicalOptionalExtend, LogicalIntersect, LogicalRecursiveExtend, LogicalExtend>) {
    return Runner::Expand;
  } else {
    // Calls, EXPLAIN, row streams and the schema records (map_ddl.h).
    static_assert(is_one_of<T, LogicalTableFunctionCall, LogicalStandaloneCall, LogicalForeach, LogicalExplain,
                            LogicalCreateNodeTable, LogicalCreateRelTable, LogicalDropTable, LogicalAlterTable,
                            LogicalCreateIndex, LogicalDropIndex, LogicalCreateVectorIndex, LogicalCreateSequence,
                            LogicalDropSequence, LogicalExportDatabase, LogicalImportDatabase,
                            LogicalCreateFtsIndex, LogicalFtsScan, LogicalEmptyResult, LogicalMultiplicityReducer,
                            LogicalSkip, LogicalExtensionClause>,
                  "an operator record without a runner");
    return Runner::Ddl;
  }
}

Runner runner_of(const LogicalOperator& op) {
  return std::visit([](const auto& record) { return runner_of<std::decay_t<decltype(record)>>(); }, op.kind);
}

ExecResult<Chunks> dispatch(const LogicalOperator& op, const LogicalOperator* next, Chunks input,
                            OperatorContext& context) {
  switch (runner_of(op)) {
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

// Operators whose nested plans make their output (column_demand.h).
bool has_passing_children(const LogicalOperator& op) {
  if (op.is<planner::LogicalHashJoin>() || op.is<planner::LogicalCrossProduct>()) return true;
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return !a->children.empty();
  if (const auto* f = op.as<planner::LogicalFlatten>()) return !f->children.empty();
  if (const auto* p = op.as<planner::LogicalProjection>()) return !p->children.empty();
  return false;
}

// The TopK a node scan at `i` may choose the rows of (ExecutionContext::
// ScanTopK): the scan, then a projection of one row per row whose items may
// run on fewer rows without changing anything (no nested plan, nothing
// volatile), then a TopK with keys.
std::optional<ExecutionContext::ScanTopK> scan_top_k_for(std::span<const LogicalOperator> operators, size_t i) {
  if (!operators[i].is<planner::LogicalScanNode>() || i + 2 >= operators.size()) return std::nullopt;
  const auto* projection = operators[i + 1].as<planner::LogicalProjection>();
  const auto* top_k = operators[i + 2].as<planner::LogicalTopK>();
  if (projection == nullptr || top_k == nullptr || !projection->children.empty() || projection->renames_variables ||
      projection->expressions.empty() || top_k->sort_keys.empty()) {
    return std::nullopt;
  }
  for (const auto& item : projection->expressions) {
    if (!planner::can_run_early(item.expression)) return std::nullopt;
  }
  return ExecutionContext::ScanTopK{projection, top_k, false};
}

// A node scan at `i` whose rows pass only through steps that map each row
// to rows of its own, in order (relationship steps, filters and
// projections without nested plans or anything volatile), up to a Limit:
// the Limit keeps the first rows of the scan's first rows, so the steps
// may stop once it has them.
struct LimitedChain {
  size_t limit_at = 0;
  uint64_t rows_needed = 0;
};

std::optional<LimitedChain> limited_chain_for(std::span<const LogicalOperator> operators, size_t i) {
  if (!operators[i].is<planner::LogicalScanNode>()) return std::nullopt;
  for (size_t k = i + 1; k < operators.size(); ++k) {
    const LogicalOperator& op = operators[k];
    if (const auto* limit = op.as<planner::LogicalLimit>()) {
      if (k == i + 1 || !limit->children.empty()) return std::nullopt;
      uint64_t needed = 0;
      if (__builtin_add_overflow(limit->limit, limit->offset, &needed)) return std::nullopt;
      return LimitedChain{k, needed};
    }
    if (const auto* extend = op.as<planner::LogicalExtend>()) {
      if (extend->dst_predicate && !planner::can_run_early(*extend->dst_predicate)) return std::nullopt;
    } else if (const auto* filter = op.as<planner::LogicalFilter>()) {
      if (!filter->children.empty() || !planner::can_run_early(filter->expression)) return std::nullopt;
    } else if (const auto* projection = op.as<planner::LogicalProjection>()) {
      if (!projection->children.empty()) return std::nullopt;
      for (const auto& item : projection->expressions) {
        if (!planner::can_run_early(item.expression)) return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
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

// The demand `operators[i]` runs under (column_demand.h): scans and SET,
// which build their output from the tables, and operators whose nested
// plans make it; none when it reads everything.
std::optional<ColumnDemand> operator_demand(std::span<const LogicalOperator> operators, size_t i,
                                            const ColumnDemand& tail) {
  const LogicalOperator& op = operators[i];
  std::optional<ColumnDemand> demand;
  if (op.is<planner::LogicalScanNode>() || op.is<planner::LogicalScanRel>() || op.is<planner::LogicalExtend>() ||
      op.is<planner::LogicalRecursiveExtend>() || op.is<planner::LogicalSet>()) {
    demand = demand_after(operators, i, tail);
  } else if (has_passing_children(op)) {
    demand = demand_of_children(op, demand_after(operators, i, tail));
  }
  if (demand && demand->everything) demand.reset();
  return demand;
}

// The output names of a plan that counts the rows of its first two
// operators and names the count in a Projection (the shortcut of
// stream_plan_over); none for any other plan.
std::optional<std::vector<std::string>> key_count_names(std::span<const LogicalOperator> operators) {
  if (operators.size() != 4 || !counts_rows_only(operators[2])) return std::nullopt;
  return counted_rows_renamed(operators[2], operators[3]);
}

}  // namespace

PlanDemands plan_demands(std::span<const LogicalOperator> operators, const ColumnDemand& tail) {
  PlanDemands out;
  out.plan = operators.data();
  out.demands.reserve(operators.size());
  for (size_t i = 0; i < operators.size(); ++i) out.demands.push_back(operator_demand(operators, i, tail));
  out.key_count_names = key_count_names(operators);
  return out;
}

ExecResult<Chunks> execute_plan(ExecutionContext& context, std::span<const LogicalOperator> operators) {
  if (operators.empty()) return Chunks(1);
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

// Steps that map each input chunk to chunks of its rows alone, in order,
// so that running them chunk by chunk gives the rows of one run over the
// complete list.
bool streams_chunks(const LogicalOperator& op) {
  if (const auto* f = op.as<planner::LogicalFilter>()) return f->children.empty();
  if (const auto* p = op.as<planner::LogicalProjection>()) return p->children.empty();
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children.empty();
  if (const auto* e = op.as<planner::LogicalOptionalExtend>()) return e->children.empty();
  return op.is<planner::LogicalUnwind>() || op.is<planner::LogicalExtend>() ||
         op.is<planner::LogicalRecursiveExtend>();
}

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

// Whether nothing in `op` writes or calls out (a side of a cross product
// that streams runs after the other side, which must not see its writes,
// nor it the other's; the steps after a join run while its probe side
// still runs).
bool reads_only(const LogicalOperator& op) {
  const Runner runner = runner_of(op);
  if (runner == Runner::Update || runner == Runner::Ddl) return false;
  for (const LogicalOperator* child : op.children()) {
    if (!reads_only(*child)) return false;
  }
  return true;
}

// Operators that make their output in pieces (the file comment).
bool produces_pieces(const LogicalOperator& op) {
  if (const auto* f = op.as<planner::LogicalFlatten>()) return !f->children.empty();
  // A projection of no items over children passes their rows on as they are.
  if (const auto* p = op.as<planner::LogicalProjection>()) return !p->children.empty() && p->expressions.empty();
  if (const auto* e = op.as<planner::LogicalOptionalExtend>()) return !e->children.empty() && reads_only(op);
  return (op.is<planner::LogicalCrossProduct>() || op.is<planner::LogicalHashJoin>() ||
          op.is<planner::LogicalOptionalMatch>()) &&
         reads_only(op);
}

}  // namespace

ExecResult<void> stream_plan_over(ExecutionContext& context, std::span<const LogicalOperator> operators, Chunks input,
                                  const ChunkConsumer& out) {
  if (operators.empty()) {
    for (DataChunk& chunk : input) {
      if (auto ok = out(std::move(chunk)); !ok) return ok;
    }
    return {};
  }
  if (!context.pattern_tables) {
    context.pattern_tables = std::make_shared<const PatternTables>(collect_pattern_tables(operators));
  }
  // A key-bound count (below) whose Projection only names its columns: the
  // count's row goes out under the projection's names, with no operator
  // set up (check mode runs the Projection as an operator). A prepared
  // plan has the names already.
  if (operators.size() == 4 && !plan_fields_checked()) {
    const PlanDemands* kept = context.plan_demands.get();
    auto names = kept != nullptr && kept->plan == operators.data() ? kept->key_count_names
                                                                   : key_count_names(operators);
    if (names) {
      if (auto counted = count_key_hops(context, operators.first(2), input)) {
        if (!*counted) return std::unexpected(std::move(counted->error()));
        // The Projection's own interrupt check.
        if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
        return out(counted_rows_chunk(operators[2], **counted, std::move(*names)));
      }
    }
  }
  // The demand on this plan's output is the caller's; each operator that
  // can use a narrower one (a scan, or one whose nested plans make its
  // output) sees the demand of the operators after it while it runs.
  const ColumnDemand* const caller_demand = context.output_demand;
  // A prepared plan at the top of the statement has its demands already.
  const PlanDemands* prepared = context.plan_demands.get();
  if (prepared != nullptr && (caller_demand != nullptr || prepared->plan != operators.data() ||
                              prepared->demands.size() != operators.size())) {
    prepared = nullptr;
  }
  const ColumnDemand tail = caller_demand != nullptr ? *caller_demand : ColumnDemand::all();
  struct Restore {
    ExecutionContext& context;
    const ColumnDemand* demand;
    ReferenceSlot* slot;
    ~Restore() {
      context.output_demand = demand;
      context.reference_slot = slot;
    }
  } restore{context, caller_demand, context.reference_slot};
  // Each operator's column positions, kept across its chunks.
  std::vector<ReferenceSlot> reference_slots(operators.size());
  // Check mode: each operator's output against its plan-time fields.
  // And each expansion step's id columns against its input's fields.
  std::vector<std::optional<PlanFields>> expected;
  std::vector<std::optional<std::string>> step_errors;
  if (plan_fields_checked()) {
    std::optional<PlanFields> given;
    if (!input.empty()) given = plan_fields_of_names(input.front().field_names());
    expected = plan_operator_fields(operators, given);
    step_errors.resize(operators.size());
    for (size_t k = 0; k < operators.size(); ++k) {
      const std::optional<PlanFields>& in = k == 0 ? given : expected[k - 1];
      if (in) step_errors[k] = step_input_difference(operators[k], *in);
    }
  }
  const auto check = [&](size_t i, const DataChunk& chunk) -> ExecResult<void> {
    if (expected.empty() || !expected[i]) return {};
    if (auto difference = fields_difference(operators[i], *expected[i], chunk)) {
      return std::unexpected(execution_error(std::move(*difference)));
    }
    return {};
  };
  // A TopK whose rows the scan before it already chose.
  size_t applied_top_k_at = operators.size();
  // The demands worked out so far (a streaming step runs once per chunk).
  std::vector<std::optional<ColumnDemand>> demands;
  std::vector<uint8_t> demand_known;
  if (prepared == nullptr) {
    demands.resize(operators.size());
    demand_known.assign(operators.size(), 0);
  }
  // Sets the demand `operators[i]` runs under and checks for an interrupt.
  const auto enter = [&](size_t i) -> ExecResult<void> {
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
  };
  // Runs `operators[i]` over `in` under the demand of the operators after it.
  const auto step = [&](size_t i, Chunks in) -> ExecResult<Chunks> {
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
  };
  Chunks running = std::move(input);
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
      // The scan reads its groups a few at a time (or all its rows, when it
      // takes them another way); the steps after it run over slices of
      // those rows in order until the Limit has the rows it keeps.
      const auto steps = [&](Chunks piece) -> ExecResult<Chunks> {
        for (size_t k = i + 1; k < chain->limit_at; ++k) {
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
        auto limited = run_chain_in_slices(std::move(*scanned), chain->rows_needed - produced, steps);
        if (!limited) return std::unexpected(std::move(limited.error()));
        for (DataChunk& c : *limited) {
          produced += c.num_rows();
          kept.push_back(std::move(c));
        }
        if (!read || produced >= chain->rows_needed || read->begin + read->count >= read->groups) break;
        window.begin = read->begin + read->count;
        window.count = std::min<size_t>(window.count * 2, kLargestGroupWindow);
        // No table guard is held between two windows: writers get in.
        hold_point("scan.groups_read");
      }
      running = std::move(kept);
      i = chain->limit_at;
      continue;
    }
    // One segment: a producer (the running list when operators[i] streams,
    // else operators[i]), the streaming steps [first, end) and a
    // destination.
    const bool from_running = streams_chunks(operators[i]);
    const size_t first = from_running ? i : i + 1;
    size_t end = first;
    while (end < operators.size() && streams_chunks(operators[end])) ++end;
    const bool to_output = end == operators.size();
    const bool counts = !to_output && counts_rows_only(operators[end]);
    // An aggregate without keys folds the rows as they come.
    const bool folds = !to_output && !counts && OneGroupAggregate::folds(operators[end]);
    // So does a grouped aggregate (a DISTINCT too), into its groups.
    const bool groups = !to_output && !counts && !folds && GroupedAggregate::folds(operators[end]);
    // A TopK keeps its best rows as they come (unless the scan before it
    // chooses them).
    const bool ranks =
        !to_output && TopKSink::takes(operators[end]) && !(end >= 2 && scan_top_k_for(operators, end - 2));
    // A node scan with steps or a folding aggregate after it reads its
    // groups a window at a time (a scan that takes its rows another way
    // gives them all at once); a scan choosing a TopK's rows reads them all.
    const bool scan_windows = !from_running && (first < end || counts || folds || groups || ranks) &&
                              operators[i].is<planner::LogicalScanNode>() && !scan_top_k_for(operators, i);
    if (!from_running && !scan_windows && !produces_pieces(operators[i]) && first == end) {
      // Nothing streams: the operator's complete result is the next one's input.
      auto result = step(i, std::move(running));
      if (!result) return std::unexpected(std::move(result.error()));
      running = std::move(*result);
      ++i;
      continue;
    }
    Chunks gathered;
    uint64_t counted = 0;
    std::optional<OneGroupAggregate> sink;
    std::optional<OperatorContext> sink_context;
    std::optional<ExpressionEvaluator> sink_evaluator;
    std::optional<GroupedAggregate> grouped;
    if (folds) sink.emplace(operators[end]);
    if (groups) grouped.emplace(operators[end]);
    if (folds || groups || ranks) sink_context.emplace(context);
    if (folds || groups) sink_evaluator.emplace(ExpressionEvaluator::from(*sink_context));
    std::optional<TopKSink> best;
    if (ranks) best.emplace(*operators[end].as<planner::LogicalTopK>(), *sink_context);
    const auto deliver = [&](DataChunk chunk) -> ExecResult<void> {
      if (to_output) return out(std::move(chunk));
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
    };
    // Per step: whether it gave a row yet, and its first chunk without rows
    // (a segment has few steps: no allocation for them).
    absl::InlinedVector<uint8_t, 8> gave_rows(end - first, 0);
    absl::InlinedVector<std::optional<DataChunk>, 2> first_empty(end - first);
    // Sized at the segment's first Extend (most segments have none).
    absl::InlinedVector<std::unique_ptr<OpenExtend>, 2> extends;
    std::function<ExecResult<void>(size_t, DataChunk)> push;
    // Hands a chunk step `k` gave to the steps after it.
    const auto hand_on = [&](size_t k, DataChunk c) -> ExecResult<void> {
      if (auto ok = check(k, c); !ok) return ok;
      if (c.num_rows() == 0) {
        if (!first_empty[k - first]) first_empty[k - first] = std::move(c);
        return {};
      }
      gave_rows[k - first] = 1;
      return push(k + 1, std::move(c));
    };
    // Runs `chunk` (with rows) through the steps from `k` on.
    const auto push_steps = [&](size_t k, DataChunk chunk) -> ExecResult<void> {
      if (k == end) return deliver(std::move(chunk));
      if (const auto* extend = operators[k].as<planner::LogicalExtend>()) {
        if (auto entered = enter(k); !entered) return entered;
        if (extends.empty()) extends.resize(end - first);
        std::unique_ptr<OpenExtend>& open = extends[k - first];
        if (!open) {
          open = std::make_unique<OpenExtend>(context);
          if (!open->context.table_catalog) {
            return std::unexpected(execution_error("No table catalog available for Extend"));
          }
          if (extend->dst_predicate) open->evaluator = ExpressionEvaluator::from(open->context);
          open->snapshot = Snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
          auto stream = ExtendStream::open(*extend, *open->context.table_catalog, &open->snapshot,
                                           context.output_demand, open->evaluator ? &*open->evaluator : nullptr,
                                           kStreamChunkRows);
          if (!stream) return std::unexpected(std::move(stream.error()));
          open->stream = std::move(*stream);
        }
        return open->stream->run(chunk, [&](DataChunk c) { return hand_on(k, std::move(c)); });
      }
      const bool optional = operators[k].is<planner::LogicalOptionalExtend>();
      if (optional || operators[k].is<planner::LogicalRecursiveExtend>()) {
        if (auto entered = enter(k); !entered) return entered;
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
      // Moved in (a braced list would copy the chunk: its columns and names).
      Chunks one;
      one.push_back(std::move(chunk));
      auto result = step(k, std::move(one));
      if (!result) return std::unexpected(std::move(result.error()));
      for (DataChunk& c : *result) {
        if (auto ok = hand_on(k, std::move(c)); !ok) return ok;
      }
      return {};
    };
    // The functions hold one reference each, which they keep in place
    // (a capture of every local would be allocated on every run).
    push = [&push_steps](size_t k, DataChunk chunk) { return push_steps(k, std::move(chunk)); };
    // Runs the steps from `k` on over a complete list and delivers all of
    // their output (no rows reached that far).
    const auto run_whole = [&](size_t k, Chunks list) -> ExecResult<void> {
      for (; k < end; ++k) {
        auto result = step(k, std::move(list));
        if (!result) return std::unexpected(std::move(result.error()));
        list = std::move(*result);
      }
      for (DataChunk& c : list) {
        if (auto ok = deliver(std::move(c)); !ok) return ok;
      }
      return {};
    };
    bool produced_rows = false;
    Chunks produced_empty;
    const bool pieces = !from_running && !scan_windows && produces_pieces(operators[i]);
    const auto take_chunk = [&](DataChunk chunk) -> ExecResult<void> {
      if (pieces) {
        if (auto ok = check(i, chunk); !ok) return ok;
      }
      if (chunk.num_rows() == 0) {
        produced_empty.push_back(std::move(chunk));
        return {};
      }
      produced_rows = true;
      return push(first, std::move(chunk));
    };
    const ChunkConsumer take = [&take_chunk](DataChunk chunk) { return take_chunk(std::move(chunk)); };
    ExecResult<void> produced;
    if (from_running) {
      for (DataChunk& chunk : running) {
        produced = take(std::move(chunk));
        if (!produced) break;
      }
    } else if (scan_windows) {
      bool gave_empty = false;
      ExecutionContext::ScanGroupWindow window{0, kScanGroupsPerHold, false, 0};
      while (produced) {
        context.scan_group_window = window;
        auto scanned = step(i, Chunks{});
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
    } else if (produces_pieces(operators[i])) {
      OperatorContext op_context(context);
      produced = enter(i);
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
    } else {
      auto result = step(i, std::move(running));
      if (!result) return std::unexpected(std::move(result.error()));
      for (DataChunk& chunk : *result) {
        produced = take(std::move(chunk));
        if (!produced) break;
      }
    }
    if (!produced) return produced;
    running.clear();
    if (!produced_rows) {
      produced = run_whole(first, std::move(produced_empty));
    } else {
      // The first step whose input held rows and that gave none hands on
      // its columns.
      size_t k = first;
      while (k < end && gave_rows[k - first] != 0) ++k;
      if (k < end) {
        Chunks list;
        if (first_empty[k - first]) list.push_back(std::move(*first_empty[k - first]));
        produced = run_whole(k + 1, std::move(list));
      }
    }
    if (!produced) return produced;
    if (to_output) return {};
    // A sink's rows become the running chunks of the step after it.
    const auto finish_sink = [&](auto& finished) -> ExecResult<void> {
      if (auto entered = enter(end); !entered) return entered;
      auto result = finished.finish();
      if (!result) return std::unexpected(std::move(result.error()));
      running = std::move(*result);
      for (const DataChunk& chunk : running) {
        if (auto ok = check(end, chunk); !ok) return ok;
      }
      i = end + 1;
      return {};
    };
    if (counts) {
      if (auto entered = enter(end); !entered) return entered;
      running = counted_rows_result(operators[end], counted);
      for (const DataChunk& chunk : running) {
        if (auto ok = check(end, chunk); !ok) return ok;
      }
      i = end + 1;
    } else if (folds && sink->rows() > 0) {
      if (auto ok = finish_sink(*sink); !ok) return ok;
    } else if (ranks && best->rows() > 0) {
      if (auto ok = finish_sink(*best); !ok) return ok;
    } else if (groups && grouped->rows() > 0) {
      if (auto ok = finish_sink(*grouped); !ok) return ok;
    } else {
      running = std::move(gathered);
      i = end;
    }
  }
  for (DataChunk& chunk : running) {
    if (auto ok = out(std::move(chunk)); !ok) return ok;
  }
  return {};
}

}  // namespace tolv::processor
