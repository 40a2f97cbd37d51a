#include "core/processor/aggregate/map_aggregate.h"

#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_status.h"
#include "core/optimizer/aggregate_rules.h"
#include "core/planner/projection_planner.h"
#include "core/processor/aggregate/grouped_aggregate.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/plan_fields.h"
#include "core/processor/visible_rows.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using E = binder::BoundExpr;

bool has_star(const planner::AggregateCall& call) {
  return std::any_of(call.args().begin(), call.args().end(), [](const E& a) { return a.is<E::Star>(); });
}

std::optional<AggregateKind> kind_of(const planner::AggregateCall& call) {
  return aggregate_kind_of(call.name, has_star(call));
}

// The argument the aggregate folds: its first argument, none when that is
// a Star.
const E* argument_of(const planner::AggregateCall& call) {
  if (call.args().empty() || call.args().front().is<E::Star>()) return nullptr;
  return &call.args().front();
}

// The expressions an aggregate reads: its group keys, then its calls'
// arguments (a Star's none).
std::vector<const E*> aggregate_reads(const planner::LogicalAggregate& agg) {
  std::vector<const E*> out;
  out.reserve(agg.group_by.size() + agg.aggregates.size());
  for (const auto& key : agg.group_by) out.push_back(key.get());
  for (const auto& call : agg.aggregates) {
    if (const E* arg = argument_of(call)) out.push_back(arg);
  }
  return out;
}

// A read of the input column `name` (a carried column of a whole-element
// key), as the evaluator finds a variable's column.
E column_read(const std::string& name) { return E(E::ColumnRef{name}); }

// `expression` evaluated on every chunk, each chunk's reads at the columns
// `slot` keeps for its shape, the pieces joined in chunk order (as
// `evaluate_whole_column`).
ExecResult<std::shared_ptr<arrow::Array>> whole_column_at(const E& expression, const Chunks& chunks,
                                                          ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                          std::span<const E* const> reads) {
  arrow::ArrayVector parts;
  parts.reserve(chunks.size());
  for (const DataChunk& chunk : chunks) {
    const auto positions = point_at_unplaced(evaluator, slot, reads, chunk);
    auto column = evaluate_expression(evaluator, expression, chunk);
    if (!column) return std::unexpected(column.error());
    parts.push_back(std::move(column->array));
  }
  evaluator.positions = nullptr;
  evaluator.positions_chunk = nullptr;
  return join_array_pieces(parts);
}

// Chunks that hold rows, a selection applied.
ExecResult<Chunks> plain_rows(Chunks input) {
  Chunks out;
  for (DataChunk& c : input) {
    if (const auto& sel = c.selection()) {
      const auto count = std::min<size_t>(sel->count, sel->positions.size());
      auto taken = take_chunk(c, std::span(sel->positions).first(count));
      if (!taken) return std::unexpected(execution_error(taken.error()));
      c = std::move(*taken);
      c.set_selection(std::nullopt);
    }
    if (c.num_rows() > 0) out.push_back(std::move(c));
  }
  return out;
}

Chunks slice_chunks(const std::vector<ArrowColumn>& columns, uint64_t rows, const std::vector<std::string>& names) {
  Chunks out;
  for (uint64_t start = 0; start < rows; start += kAggregateChunkRows) {
    const uint64_t n = std::min(kAggregateChunkRows, rows - start);
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<PhysicalType> types;
    for (const ArrowColumn& c : columns) {
      arrays.push_back(c.array->Slice(static_cast<int64_t>(start), static_cast<int64_t>(n)));
      types.push_back(c.type);
    }
    DataChunk chunk(std::move(arrays), std::move(types));
    chunk.set_field_names(names);
    out.push_back(std::move(chunk));
  }
  return out;
}

// Whether every input row is a group of its own (UniqueGroupRows): one of
// the keys is the node itself or, in the table as it is now, its primary
// key, and every call is a SUM (of one row: its value).
bool rows_are_groups(const planner::LogicalAggregate& agg, const OperatorContext& context) {
  if (!agg.unique_rows || !context.table_catalog) return false;
  const auto sum = [](const planner::AggregateCall& call) { return call.name == "SUM" && argument_of(call); };
  if (agg.aggregates.empty() || !std::all_of(agg.aggregates.begin(), agg.aggregates.end(), sum)) return false;
  const std::vector<std::string>& keys = agg.unique_rows->keys;
  if (std::find(keys.begin(), keys.end(), "_id") != keys.end()) return true;
  auto table = context.table_catalog->node_table(agg.unique_rows->table_id);
  if (!table) return false;
  const auto pk = (**table).primary_key_column();
  return pk && std::find(keys.begin(), keys.end(), (**table).columns()[*pk].name) != keys.end();
}

// Without keys, when every call is a count, sum or average of numbers whose
// pieces keep one type: the arguments folded chunk by chunk in row order,
// as one column would be, without joining the chunks' pieces into one
// column first. Nothing when another call or type needs the joined column.
std::optional<ExecResult<std::vector<ArrowColumn>>> one_group_by_chunks(const planner::LogicalAggregate& agg,
                                                                        const Chunks& chunks, uint32_t rows,
                                                                        ExpressionEvaluator& evaluator,
                                                                        ReferenceSlot* slot,
                                                                        std::span<const E* const> reads) {
  std::vector<AggregateKind> kinds;
  for (const auto& call : agg.aggregates) {
    const AggregateKind kind = kind_of(call).value_or(AggregateKind::Count);
    if (kind != AggregateKind::CountStar && kind != AggregateKind::Count && kind != AggregateKind::Sum &&
        kind != AggregateKind::Avg) {
      return std::nullopt;
    }
    kinds.push_back(kind);
  }
  // Evaluated as evaluate_whole_column does: call by call, chunk by chunk.
  std::vector<std::vector<std::shared_ptr<arrow::Array>>> pieces(agg.aggregates.size());
  for (size_t a = 0; a < agg.aggregates.size(); ++a) {
    const E* arg = kinds[a] == AggregateKind::CountStar ? nullptr : argument_of(agg.aggregates[a]);
    if (arg == nullptr) continue;
    for (const DataChunk& chunk : chunks) {
      const auto positions = point_at_unplaced(evaluator, slot, reads, chunk);
      auto column = evaluate_expression(evaluator, *arg, chunk);
      evaluator.positions = nullptr;
      evaluator.positions_chunk = nullptr;
      if (!column) return std::unexpected(column.error());
      if (!pieces[a].empty() && !pieces[a].front()->type()->Equals(*column->array->type())) return std::nullopt;
      pieces[a].push_back(std::move(column->array));
    }
    if (pieces[a].empty()) return std::nullopt;
  }
  std::vector<ArrowColumn> columns;
  for (size_t a = 0; a < kinds.size(); ++a) {
    AggregateFold fold(kinds[a], pieces[a].empty() ? nullptr : pieces[a].front(), 1);
    if (!fold.folds_piece_by_piece()) return std::nullopt;
    if (pieces[a].empty()) {
      fold.fold_one_group(rows);
    } else {
      for (auto& piece : pieces[a]) fold.fold_one_group_of(std::move(piece));
    }
    auto column = fold.finish();
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return columns;
}

// The "v.*" columns of a group key naming a whole variable `v` that the
// input carries as columns (a node or relationship), in field order; empty
// for any other key, or when a column is named `v` itself.
std::vector<size_t> carried_columns(const E& key, const std::vector<std::string>& fields) {
  std::vector<size_t> out;
  const auto* v = key.as<E::ColumnRef>();
  if (v == nullptr || std::find(fields.begin(), fields.end(), v->name) != fields.end()) return out;
  const std::string prefix = v->name + ".";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].starts_with(prefix)) out.push_back(i);
  }
  return out;
}

// Per group key, the input columns a whole-element key carries among
// `fields` (of a chunk `width` columns wide): placed before the plan ran
// where the record has them within the width (`placed`; in check mode
// compared with the name lookup's, each column at the first of its name),
// else found by name (`carried_columns`).
ExecResult<std::vector<std::vector<size_t>>> key_columns(const planner::LogicalAggregate& agg,
                                                         const std::vector<std::string>& fields, size_t width,
                                                         bool& placed) {
  std::vector<std::vector<size_t>> out(agg.group_by.size());
  placed = agg.key_columns_at && agg.key_columns_at->size() == agg.group_by.size() &&
           std::ranges::all_of(*agg.key_columns_at, [width](const std::vector<uint32_t>& key) {
             return std::ranges::all_of(key, [width](uint32_t p) { return p < width; });
           });
  for (size_t k = 0; k < agg.group_by.size(); ++k) {
    if (!placed) {
      out[k] = carried_columns(*agg.group_by[k], fields);
      continue;
    }
    const std::vector<uint32_t>& at = (*agg.key_columns_at)[k];
    out[k].assign(at.begin(), at.end());
    if (!plan_fields_checked()) continue;
    std::vector<uint32_t> found;
    for (size_t p : carried_columns(*agg.group_by[k], fields)) {
      found.push_back(static_cast<uint32_t>(std::find(fields.begin(), fields.end(), fields[p]) - fields.begin()));
    }
    if (auto error = misplaced_columns(optimizer::group_key_name(*agg.group_by[k]), at, found, fields)) {
      return std::unexpected(std::move(*error));
    }
  }
  return out;
}

// The input column `fields[position]` a key carries, over one chunk: at
// `position` when it was placed before the plan ran and the chunk is that
// wide, else found by name.
ExecResult<std::shared_ptr<arrow::Array>> carried_piece(const DataChunk& chunk, const std::vector<std::string>& fields,
                                                        size_t position, bool placed,
                                                        const ExpressionEvaluator& evaluator) {
  if (placed && position < chunk.num_columns()) return chunk.columns()[position];
  auto column = evaluate_expression(evaluator, column_read(fields[position]), chunk);
  if (!column) return std::unexpected(std::move(column.error()));
  return std::move(column->array);
}

// The output columns: the key columns of `columns` (one per group key, then
// the aggregates' columns), each carried key followed by its input columns
// taken at `rows` (every input row when `rows` is absent).
ExecResult<std::vector<ArrowColumn>> with_carried(std::vector<ArrowColumn> columns,
                                                  const std::vector<std::vector<size_t>>& carried,
                                                  const std::vector<std::string>& fields, bool placed,
                                                  const Chunks& chunks, const std::vector<uint32_t>* rows,
                                                  const ExpressionEvaluator& evaluator) {
  std::vector<ArrowColumn> out;
  const std::shared_ptr<arrow::Array> positions = rows != nullptr ? positions_array(*rows) : nullptr;
  for (size_t c = 0; c < columns.size(); ++c) {
    out.push_back(std::move(columns[c]));
    if (c >= carried.size()) continue;
    for (size_t position : carried[c]) {
      arrow::ArrayVector parts;
      parts.reserve(chunks.size());
      for (const DataChunk& chunk : chunks) {
        auto piece = carried_piece(chunk, fields, position, placed, evaluator);
        if (!piece) return std::unexpected(std::move(piece.error()));
        parts.push_back(std::move(*piece));
      }
      std::shared_ptr<arrow::Array> array = join_array_pieces(parts);
      if (positions) {
        auto taken = take_array(array, positions);
        if (!taken) return std::unexpected(execution_error(taken.error()));
        array = std::move(*taken);
      }
      out.push_back({array, physical_type_of_array(*array)});
    }
  }
  return out;
}

// Without keys, every call a COUNT(*).
bool only_counts_rows(const planner::LogicalAggregate& agg) {
  return agg.group_by.empty() && !agg.aggregates.empty() && std::ranges::all_of(agg.aggregates, [](const auto& a) {
           return kind_of(a) == AggregateKind::CountStar;
         });
}

// One row holding the input's row count, with no group table (a statement
// counting one node's neighbours pays for none).
// The one-row count array of `rows`. Small counts (most key-bound counts)
// share arrays made once for the process: arrays are never changed after
// they are made, so results may hold the same one.
std::shared_ptr<arrow::Array> count_array(uint64_t rows) {
  constexpr uint64_t kShared = 256;
  const auto make = [](uint64_t n) -> std::shared_ptr<arrow::Array> {
    auto count = arrow::Buffer::FromVector(std::vector<int64_t>{static_cast<int64_t>(n)});
    return std::make_shared<arrow::Int64Array>(1, std::move(count));
  };
  if (rows >= kShared) return make(rows);
  static const std::vector<std::shared_ptr<arrow::Array>> shared = [&make] {
    std::vector<std::shared_ptr<arrow::Array>> out;
    out.reserve(kShared);
    for (uint64_t n = 0; n < kShared; ++n) out.push_back(make(n));
    return out;
  }();
  return shared[rows];
}

DataChunk count_star_chunk(const planner::LogicalAggregate& agg, uint64_t rows, std::vector<std::string> names) {
  // One array serves every call (equal counts); the chunk is made directly,
  // with no slice of it.
  const std::shared_ptr<arrow::Array> array = count_array(rows);
  std::vector<std::shared_ptr<arrow::Array>> arrays(agg.aggregates.size(), array);
  std::vector<PhysicalType> types(agg.aggregates.size(), PhysicalType::Int64);
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

Chunks count_star_chunks(const planner::LogicalAggregate& agg, uint64_t rows, std::vector<std::string> names) {
  Chunks out;
  out.push_back(count_star_chunk(agg, rows, std::move(names)));
  return out;
}

// A whole node or relationship key comes out as one value and, beside it,
// as the columns it came in as (each group's first row): the projection of
// a RETURN gives the value, that of a WITH hands the columns on, as a WITH
// without aggregates does, so that later steps, joins and writes find the
// element's "_id" there. (A DISTINCT has no call and is a RETURN's: the
// value only.)
struct CarriedKeys {
  // Per group key, the input columns it carries.
  std::vector<std::vector<size_t>> columns;
  std::vector<std::string> fields;
  // Whether the columns were placed before the plan ran (read there, not
  // by name).
  bool placed = false;
  bool any = false;
};

ExecResult<CarriedKeys> carried_keys(const planner::LogicalAggregate& agg, const Chunks& input) {
  CarriedKeys carried;
  carried.columns.resize(agg.group_by.size());
  if (const DataChunk* s = shape_of(input); !agg.aggregates.empty() && s != nullptr) {
    carried.fields = s->field_names();
    auto columns = key_columns(agg, carried.fields, s->num_columns(), carried.placed);
    if (!columns) return std::unexpected(std::move(columns.error()));
    carried.columns = std::move(*columns);
  }
  carried.any = std::any_of(carried.columns.begin(), carried.columns.end(), [](const auto& c) { return !c.empty(); });
  return carried;
}

// The output's names: each key, its carried columns, then each call.
std::vector<std::string> output_names(const planner::LogicalAggregate& agg, const CarriedKeys& carried) {
  std::vector<std::string> names;
  for (size_t k = 0; k < agg.group_by.size(); ++k) {
    names.push_back(optimizer::group_key_name(*agg.group_by[k]));
    for (size_t position : carried.columns[k]) names.push_back(carried.fields[position]);
  }
  for (const auto& call : agg.aggregates) names.push_back(optimizer::aggregate_output_name(call));
  return names;
}

// One chunk of `columns` (without rows) under `names`.
DataChunk unsliced_chunk(const std::vector<ArrowColumn>& columns, const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const ArrowColumn& c : columns) {
    arrays.push_back(c.array);
    types.push_back(c.type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(names);
  return chunk;
}

// The output columns without rows, typed as values_to_column types no values.
DataChunk untyped_empty_output(const std::vector<std::string>& names) {
  std::vector<ArrowColumn> columns;
  for (size_t i = 0; i < names.size(); ++i) {
    Column empty = values_to_column({});
    columns.push_back({std::move(empty.array), empty.type});
  }
  return unsliced_chunk(columns, names);
}

// The key columns and the calls' argument columns over all input rows.
struct GroupInputs {
  std::vector<std::shared_ptr<arrow::Array>> keys;
  std::vector<AggregateInput> aggregates;
};

ExecResult<GroupInputs> group_inputs(const planner::LogicalAggregate& agg, const Chunks& chunks,
                                     ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                     std::span<const E* const> reads) {
  GroupInputs inputs;
  for (const auto& key : agg.group_by) {
    auto column = whole_column_at(*key, chunks, evaluator, slot, reads);
    if (!column) return std::unexpected(column.error());
    inputs.keys.push_back(std::move(*column));
  }
  for (const auto& call : agg.aggregates) {
    const AggregateKind kind = kind_of(call).value_or(AggregateKind::Count);
    std::shared_ptr<arrow::Array> argument;
    if (const E* arg = kind == AggregateKind::CountStar ? nullptr : argument_of(call)) {
      auto column = whole_column_at(*arg, chunks, evaluator, slot, reads);
      if (!column) return std::unexpected(column.error());
      argument = std::move(*column);
    }
    inputs.aggregates.push_back({kind, std::move(argument)});
  }
  return inputs;
}

// Whether every row is a group of its own whose sums are its Int64 values
// as they are (no Null to skip).
bool sums_rows_as_they_are(const planner::LogicalAggregate& agg, const OperatorContext& context,
                           const GroupInputs& inputs) {
  return rows_are_groups(agg, context) &&
         std::all_of(inputs.aggregates.begin(), inputs.aggregates.end(), [](const AggregateInput& a) {
           return a.argument && a.argument->type_id() == arrow::Type::INT64 && a.argument->null_count() == 0;
         });
}

// Groups of one row each, in row order (first-seen order): the keys and
// the summed values as they are.
ExecResult<Chunks> row_groups(GroupInputs inputs, const CarriedKeys& carried, const Chunks& chunks, uint32_t rows,
                              const ExpressionEvaluator& evaluator, const std::vector<std::string>& names) {
  std::vector<ArrowColumn> columns;
  for (const auto& key : inputs.keys) columns.push_back({key, physical_type_of_array(*key)});
  for (const AggregateInput& a : inputs.aggregates) columns.push_back({a.argument, PhysicalType::Int64});
  if (carried.any) {
    auto out =
        with_carried(std::move(columns), carried.columns, carried.fields, carried.placed, chunks, nullptr, evaluator);
    if (!out) return std::unexpected(out.error());
    columns = std::move(*out);
  }
  return slice_chunks(columns, rows, names);
}

// The rows grouped by their keys, each group's calls folded.
ExecResult<Chunks> grouped_rows(const GroupInputs& inputs, const CarriedKeys& carried, const Chunks& chunks,
                                uint32_t rows, const ExpressionEvaluator& evaluator, OperatorContext& context,
                                const std::vector<std::string>& names) {
  std::vector<uint32_t> first_rows;
  auto columns = aggregate_groups(inputs.keys, inputs.aggregates, rows, context.parent.worker_pool.get(),
                                  kParallelAggregateRows, carried.any ? &first_rows : nullptr);
  if (!columns) return std::unexpected(columns.error());
  if (carried.any) {
    auto out = with_carried(std::move(*columns), carried.columns, carried.fields, carried.placed, chunks, &first_rows,
                            evaluator);
    if (!out) return std::unexpected(out.error());
    *columns = std::move(*out);
  }
  const uint64_t groups = columns->empty() ? 0 : static_cast<uint64_t>(columns->front().array->length());
  // No group: one chunk of the output columns without rows.
  if (groups == 0 && !columns->empty()) return Chunks{unsliced_chunk(*columns, names)};
  return slice_chunks(*columns, groups, names);
}

ExecResult<Chunks> run_aggregate(const planner::LogicalAggregate& agg, Chunks input, OperatorContext& context) {
  auto carried_or = carried_keys(agg, input);
  if (!carried_or) return std::unexpected(std::move(carried_or.error()));
  const CarriedKeys& carried = *carried_or;
  std::vector<std::string> names = output_names(agg, carried);

  // The input's columns without rows: keys and arguments evaluated over it
  // give the output columns their types when there is no row.
  std::optional<DataChunk> shape;
  if (const DataChunk* s = shape_of(input); s != nullptr && s->num_columns() > 0) shape = empty_like(*s);
  auto chunks = plain_rows(std::move(input));
  if (!chunks) return std::unexpected(chunks.error());
  uint64_t total = 0;
  for (const DataChunk& c : *chunks) total += c.num_rows();
  if (total >= UINT32_MAX) {
    return std::unexpected(execution_error(fmt::format("Aggregate input of {} rows is too large", total)));
  }
  const auto rows = static_cast<uint32_t>(total);
  if (!agg.group_by.empty() && rows == 0) {
    // No group: the output columns without rows, typed as the input's
    // columns type them (else as values_to_column types no values).
    if (!shape) return Chunks{untyped_empty_output(names)};
    chunks->push_back(std::move(*shape));
  }
  if (agg.group_by.empty() && agg.aggregates.empty()) return Chunks(1);
  if (only_counts_rows(agg)) return count_star_chunks(agg, rows, std::move(names));

  ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  // The keys' and arguments' reads at their columns, found once per input shape.
  ReferenceSlot* const slot = context.parent.reference_slot;
  const std::vector<const E*> reads = aggregate_reads(agg);
  if (agg.group_by.empty() && rows > 0) {
    if (auto folded = one_group_by_chunks(agg, *chunks, rows, evaluator, slot, reads)) {
      if (!*folded) return std::unexpected(folded->error());
      return slice_chunks(**folded, 1, names);
    }
  }
  auto inputs = group_inputs(agg, *chunks, evaluator, slot, reads);
  if (!inputs) return std::unexpected(inputs.error());
  if (sums_rows_as_they_are(agg, context, *inputs)) {
    return row_groups(std::move(*inputs), carried, *chunks, rows, evaluator, names);
  }
  return grouped_rows(*inputs, carried, *chunks, rows, evaluator, context, names);
}

// One chunk of one row: the count, under `output_name` ("COUNT(*)" when empty).
Chunks count_chunk(uint64_t count, const std::string& output_name) {
  arrow::Int64Builder b;
  throw_if_error(b.Append(static_cast<int64_t>(count)));
  DataChunk chunk(std::vector<ArrowColumn>{{value_or_throw(b.Finish()), PhysicalType::Int64}});
  chunk.set_field_names({output_name.empty() ? std::string("COUNT(*)") : output_name});
  Chunks out;
  out.push_back(std::move(chunk));
  return out;
}

ExecResult<Chunks> count_rel_table(const planner::LogicalCountRelTable& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(execution_error("No table catalog for CountRelTable"));
  uint64_t count = 0;
  if (auto rel = context.table_catalog->rel_table(op.table_id)) count = (*rel)->live_edge_count();
  return count_chunk(count, op.output_name);
}

ExecResult<Chunks> count_node_table(const planner::LogicalCountNodeTable& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(execution_error("No table catalog for CountNodeTable"));
  uint64_t count = 0;
  if (auto table = context.table_catalog->node_table(op.table_id)) {
    const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
    std::vector<NodeRowRef> scratch;
    for (const NodeGroup& group : (*table)->node_groups()) count += count_visible_rows(group, snapshot, scratch);
  }
  return count_chunk(count, op.output_name);
}

}  // namespace

bool counts_rows_only(const planner::LogicalOperator& op) {
  const auto* agg = op.as<planner::LogicalAggregate>();
  return agg != nullptr && only_counts_rows(*agg);
}

Chunks counted_rows_result(const planner::LogicalOperator& op, uint64_t rows) {
  const auto& agg = *op.as<planner::LogicalAggregate>();
  std::vector<std::string> names;
  for (const auto& call : agg.aggregates) names.push_back(optimizer::aggregate_output_name(call));
  return count_star_chunks(agg, rows, std::move(names));
}

DataChunk counted_rows_chunk(const planner::LogicalOperator& op, uint64_t rows, std::vector<std::string> names) {
  return count_star_chunk(*op.as<planner::LogicalAggregate>(), rows, std::move(names));
}

std::optional<std::vector<std::string>> counted_rows_renamed(const planner::LogicalOperator& count,
                                                             const planner::LogicalOperator& projection) {
  const auto& agg = *count.as<planner::LogicalAggregate>();
  const auto* p = projection.as<planner::LogicalProjection>();
  if (p == nullptr || !p->children.empty() || p->expressions.size() != agg.aggregates.size()) return std::nullopt;
  // Item k reads the count's column k by its name, as the projection's
  // column selection would find it (the first column of that name, and no
  // positional name).
  std::vector<std::string> names;
  names.reserve(agg.aggregates.size());
  for (size_t k = 0; k < agg.aggregates.size(); ++k) {
    const auto* v = p->expressions[k].bound->as<binder::BoundExpr::ColumnRef>();
    if (v == nullptr || column_position_of_name(v->name)) return std::nullopt;
    if (v->name != optimizer::aggregate_output_name(agg.aggregates[k])) return std::nullopt;
    for (size_t j = 0; j < k; ++j) {
      if (optimizer::aggregate_output_name(agg.aggregates[j]) == v->name) return std::nullopt;
    }
    names.push_back(planner::projection_column_name(p->expressions[k]));
  }
  return names;
}

uint64_t counted_rows_of(const DataChunk& chunk) {
  if (const auto& sel = chunk.selection()) return std::min<uint64_t>(sel->count, sel->positions.size());
  return chunk.num_rows();
}

bool OneGroupAggregate::folds(const planner::LogicalOperator& op) {
  const auto* agg = op.as<planner::LogicalAggregate>();
  if (agg == nullptr || !agg->group_by.empty() || !agg->children.empty() || agg->aggregates.empty()) return false;
  return std::ranges::all_of(agg->aggregates, [](const auto& a) { return kind_of(a).has_value(); });
}

OneGroupAggregate::OneGroupAggregate(const planner::LogicalOperator& op)
    : agg_(*op.as<planner::LogicalAggregate>()), reads_(aggregate_reads(agg_)) {
  for (const auto& call : agg_.aggregates) kinds_.push_back(*kind_of(call));
  folds_.resize(kinds_.size());
}

ExecResult<void> OneGroupAggregate::add(DataChunk chunk, const ExpressionEvaluator& evaluator) {
  Chunks one;
  one.push_back(std::move(chunk));
  auto rows = plain_rows(std::move(one));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return {};
  const DataChunk& plain = rows->front();
  const uint64_t n = plain.num_rows();
  rows_ += n;
  ExpressionEvaluator at = evaluator;
  const auto positions = point_at_unplaced(at, &slot_, reads_, plain);
  for (size_t a = 0; a < kinds_.size(); ++a) {
    const E* arg = kinds_[a] == AggregateKind::CountStar ? nullptr : argument_of(agg_.aggregates[a]);
    std::shared_ptr<arrow::Array> piece;
    if (arg != nullptr) {
      auto column = evaluate_expression(at, *arg, plain);
      if (!column) return std::unexpected(column.error());
      piece = std::move(column->array);
    }
    if (!folds_[a]) {
      folds_[a].emplace(kinds_[a], piece, 1);
      folds_[a]->fold_one_group(static_cast<uint32_t>(n));
    } else if (piece) {
      folds_[a]->fold_next_piece(std::move(piece));
    } else {
      folds_[a]->fold_one_group(static_cast<uint32_t>(n));
    }
  }
  return {};
}

ExecResult<Chunks> OneGroupAggregate::finish() const {
  std::vector<std::string> names;
  for (const auto& call : agg_.aggregates) names.push_back(optimizer::aggregate_output_name(call));
  std::vector<ArrowColumn> columns;
  for (const auto& fold : folds_) {
    auto column = fold->finish();
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return slice_chunks(columns, 1, names);
}

bool GroupedAggregate::folds(const planner::LogicalOperator& op) {
  const auto* agg = op.as<planner::LogicalAggregate>();
  if (agg == nullptr || agg->group_by.empty() || !agg->children.empty() || agg->unique_rows) return false;
  return std::ranges::all_of(agg->aggregates, [](const auto& a) { return kind_of(a).has_value(); });
}

namespace {

std::vector<AggregateKind> kinds_of(const planner::LogicalAggregate& agg) {
  std::vector<AggregateKind> kinds;
  for (const auto& call : agg.aggregates) kinds.push_back(*kind_of(call));
  return kinds;
}

}  // namespace

GroupedAggregate::GroupedAggregate(const planner::LogicalOperator& op)
    : agg_(*op.as<planner::LogicalAggregate>()),
      kinds_(kinds_of(agg_)),
      reads_(aggregate_reads(agg_)),
      groups_(kinds_, kParallelAggregateRows) {}

ExecResult<void> GroupedAggregate::add(DataChunk chunk, const ExpressionEvaluator& evaluator) {
  Chunks one;
  one.push_back(std::move(chunk));
  auto plain_chunks = plain_rows(std::move(one));
  if (!plain_chunks) return std::unexpected(plain_chunks.error());
  if (plain_chunks->empty()) return {};
  const DataChunk& plain = plain_chunks->front();
  const auto n = static_cast<uint32_t>(plain.num_rows());
  if (groups_.groups() + n >= UINT32_MAX) {
    return std::unexpected(execution_error(fmt::format("Aggregate input of {} rows is too large", groups_.rows() + n)));
  }
  if (!started_) {
    started_ = true;
    fields_ = plain.field_names();
    carried_.resize(agg_.group_by.size());
    carried_parts_.resize(agg_.group_by.size());
    if (!agg_.aggregates.empty()) {
      auto columns = key_columns(agg_, fields_, plain.num_columns(), carried_placed_);
      if (!columns) return std::unexpected(std::move(columns.error()));
      carried_ = std::move(*columns);
      for (size_t k = 0; k < agg_.group_by.size(); ++k) carried_parts_[k].resize(carried_[k].size());
    }
  }
  ExpressionEvaluator at = evaluator;
  const auto read_at = point_at_unplaced(at, &slot_, reads_, plain);
  std::vector<std::shared_ptr<arrow::Array>> keys;
  keys.reserve(agg_.group_by.size());
  for (const auto& key : agg_.group_by) {
    auto column = evaluate_expression(at, *key, plain);
    if (!column) return std::unexpected(column.error());
    keys.push_back(std::move(column->array));
  }
  std::vector<std::shared_ptr<arrow::Array>> arguments(kinds_.size());
  for (size_t a = 0; a < kinds_.size(); ++a) {
    const E* arg = kinds_[a] == AggregateKind::CountStar ? nullptr : argument_of(agg_.aggregates[a]);
    if (arg == nullptr) continue;
    auto column = evaluate_expression(at, *arg, plain);
    if (!column) return std::unexpected(column.error());
    arguments[a] = std::move(column->array);
  }
  if (auto added = groups_.add(keys, arguments, n); !added) return added;
  const std::vector<uint32_t>& new_rows = groups_.new_rows();
  if (new_rows.empty()) return {};
  std::shared_ptr<arrow::Array> positions;
  for (size_t k = 0; k < carried_.size(); ++k) {
    for (size_t c = 0; c < carried_[k].size(); ++c) {
      auto column = carried_piece(plain, fields_, carried_[k][c], carried_placed_, evaluator);
      if (!column) return std::unexpected(column.error());
      if (!positions) positions = positions_array(new_rows);
      auto taken = take_array(*column, positions);
      if (!taken) return std::unexpected(execution_error(taken.error()));
      carried_parts_[k][c].push_back(std::move(*taken));
    }
  }
  return {};
}

ExecResult<Chunks> GroupedAggregate::finish() {
  std::vector<std::string> names;
  for (size_t k = 0; k < agg_.group_by.size(); ++k) {
    names.push_back(optimizer::group_key_name(*agg_.group_by[k]));
    for (size_t position : carried_[k]) names.push_back(fields_[position]);
  }
  for (const auto& call : agg_.aggregates) names.push_back(optimizer::aggregate_output_name(call));
  auto folded = groups_.finish();
  if (!folded) return std::unexpected(folded.error());
  // Each carried key's input columns right after it.
  std::vector<ArrowColumn> columns;
  for (size_t c = 0; c < folded->size(); ++c) {
    columns.push_back(std::move((*folded)[c]));
    if (c >= carried_parts_.size()) continue;
    for (const auto& parts : carried_parts_[c]) {
      std::shared_ptr<arrow::Array> array = join_array_pieces(parts);
      columns.push_back({array, physical_type_of_array(*array)});
    }
  }
  return slice_chunks(columns, groups_.groups(), names);
}

ExecResult<Chunks> map_aggregate(const planner::LogicalOperator& op, Chunks input, OperatorContext& context) {
  if (const auto* a = op.as<planner::LogicalAggregate>()) return run_aggregate(*a, std::move(input), context);
  if (const auto* c = op.as<planner::LogicalCountRelTable>()) return count_rel_table(*c, context);
  if (const auto* c = op.as<planner::LogicalCountNodeTable>()) return count_node_table(*c, context);
  return std::unexpected(execution_error(fmt::format("Not an aggregate operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
