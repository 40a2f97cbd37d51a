#include "core/processor/plan_executor.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/planner/early_filters.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/aggregate/union_rows.h"
#include "core/processor/chunk_take.h"
#include "core/processor/column_demand.h"
#include "core/processor/ddl/map_ddl.h"
#include "core/processor/expand/map_expand.h"
#include "core/processor/expression/pattern_tables.h"
#include "core/processor/join/map_join.h"
#include "core/processor/mapper/map_projection.h"
#include "core/processor/row_conversions.h"
#include "core/processor/scan/map_scan.h"
#include "core/processor/scan/node_scan.h"
#include "core/processor/write/map_update.h"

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
  return Chunks{std::move(chunk)};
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

// Rows `start`..`start + length` of `chunk` (the arrays sliced, not copied).
DataChunk chunk_slice(const DataChunk& chunk, uint64_t start, uint64_t length) {
  if (chunk.num_columns() == 0) return DataChunk::without_columns(length);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& c : chunk.columns()) {
    columns.push_back(c->Slice(static_cast<int64_t>(start), static_cast<int64_t>(length)));
  }
  DataChunk piece(std::move(columns), chunk.column_types());
  piece.set_field_names(chunk.field_names());
  return piece;
}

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
      piece.push_back(chunk_slice(chunk, start, length));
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

// The demand `operators[i]` runs under (column_demand.h); none when it
// reads everything.
std::optional<ColumnDemand> operator_demand(std::span<const LogicalOperator> operators, size_t i,
                                            const ColumnDemand& tail) {
  const LogicalOperator& op = operators[i];
  std::optional<ColumnDemand> demand;
  if (op.is<planner::LogicalScanNode>() || op.is<planner::LogicalScanRel>() || op.is<planner::LogicalExtend>() ||
      op.is<planner::LogicalRecursiveExtend>()) {
    demand = demand_after(operators, i, tail);
  } else if (has_passing_children(op)) {
    demand = demand_of_children(op, demand_after(operators, i, tail));
  }
  if (demand && demand->everything) demand.reset();
  return demand;
}

}  // namespace

PlanDemands plan_demands(std::span<const LogicalOperator> operators) {
  PlanDemands out;
  out.plan = operators.data();
  out.demands.reserve(operators.size());
  const ColumnDemand tail = ColumnDemand::all();
  for (size_t i = 0; i < operators.size(); ++i) out.demands.push_back(operator_demand(operators, i, tail));
  return out;
}

ExecResult<Chunks> execute_plan(ExecutionContext& context, std::span<const LogicalOperator> operators) {
  if (operators.empty()) return Chunks(1);
  Chunks first;
  first.push_back(DataChunk::without_columns(1));
  return execute_plan_over(context, operators, std::move(first));
}

ExecResult<Chunks> execute_plan_over(ExecutionContext& context, std::span<const LogicalOperator> operators,
                                     Chunks input) {
  if (!context.pattern_tables) {
    context.pattern_tables = std::make_shared<const PatternTables>(collect_pattern_tables(operators));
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
    ~Restore() { context.output_demand = demand; }
  } restore{context, caller_demand};
  // A TopK whose rows the scan before it already chose.
  size_t applied_top_k_at = operators.size();
  // Runs `operators[i]` over `in` under the demand of the operators after it.
  const auto step = [&](size_t i, Chunks in) -> ExecResult<Chunks> {
    OperatorContext op_context(context);
    const LogicalOperator& op = operators[i];
    const LogicalOperator* next = i + 1 < operators.size() ? &operators[i + 1] : nullptr;
    std::optional<ColumnDemand> demand;
    if (prepared != nullptr) {
      const std::optional<ColumnDemand>& kept = prepared->demands[i];
      context.output_demand = kept ? &*kept : nullptr;
    } else {
      demand = operator_demand(operators, i, tail);
      context.output_demand = demand ? &*demand : nullptr;
    }
    if (context.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    context.scan_top_k = scan_top_k_for(operators, i);
    auto result = dispatch(op, next, std::move(in), op_context);
    if (context.scan_top_k && context.scan_top_k->applied) applied_top_k_at = i + 2;
    context.scan_top_k.reset();
    if (!result) return result;
    context.merge_written_rows(op_context.written_rows);
    return result;
  };
  Chunks running = std::move(input);
  for (size_t i = 0; i < operators.size(); ++i) {
    if (i == applied_top_k_at) continue;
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
        if (!scanned) return scanned;
        auto limited = run_chain_in_slices(std::move(*scanned), chain->rows_needed - produced, steps);
        if (!limited) return limited;
        for (DataChunk& c : *limited) {
          produced += c.num_rows();
          kept.push_back(std::move(c));
        }
        if (!read || produced >= chain->rows_needed || read->begin + read->count >= read->groups) break;
        window.begin = read->begin + read->count;
        window.count = std::min<size_t>(window.count * 2, kLargestGroupWindow);
      }
      running = std::move(kept);
      i = chain->limit_at - 1;
      continue;
    }
    auto result = step(i, std::move(running));
    if (!result) return result;
    running = std::move(*result);
  }
  return running;
}

}  // namespace tolv::processor
