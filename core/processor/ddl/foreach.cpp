#include "core/processor/ddl/foreach.h"

#include <algorithm>

#include <arrow/api.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/chunk_take.h"
#include "core/processor/plan_fields.h"
#include "core/processor/plan_executor.h"
#include "core/processor/write/set_rows.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;
using B = binder::BoundExpr;


// The input row's columns with `variable` set to `value`.
DataChunk iteration_chunk(const DataChunk& row, const std::string& variable, const Value& value) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  const auto& row_names = row.field_names();
  for (size_t c = 0; c < row.num_columns(); ++c) {
    const std::string name = c < row_names.size() ? row_names[c] : fmt::format("field_{}", c);
    if (name == variable) continue;
    columns.push_back(row.column(c));
    types.push_back(row.column_type(c));
    names.push_back(name);
  }
  Column element = values_to_column(std::span<const Value>(&value, 1));
  columns.push_back(std::move(element.array));
  types.push_back(element.type);
  names.push_back(variable);
  DataChunk chunk(std::move(columns), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Where one SET's reread finds its columns: in the rows, the id column (at
// the position the plan placed it, else per input layout) and each written
// column's place (at the positions the plan placed, `placed`, else per
// input layout: the names they are for); in the stored rows (every table
// column, in table order), each written column's place in the table.
struct RereadPlaces {
  write::VariableIdColumn id;
  const std::vector<std::uint32_t>* placed = nullptr;
  std::optional<std::vector<std::string>> names;
  std::vector<std::optional<size_t>> at;
  std::optional<std::vector<std::optional<size_t>>> from;
};

// Each written column's place among the chunk's columns, by name.
std::vector<std::optional<size_t>> written_columns_by_name(const DataChunk& chunk, const std::string& prefix,
                                                           const std::vector<std::string>& columns) {
  std::vector<std::optional<size_t>> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) out.push_back(chunk.find_field(prefix + column));
  return out;
}

// Sets `places.at` for the chunk's layout: the placed positions where the
// plan decided them and they lie within the chunk's named columns, else
// found by name. In check mode, placed positions the name lookup finds
// elsewhere fail with "Internal error: the reread column {v}.{c} of
// FOREACH is placed at column {p} (or no column) where the input has [..]".
ExecResult<void> locate_written_columns(const DataChunk& chunk, const std::string& prefix,
                                        const std::vector<std::string>& columns, RereadPlaces& places) {
  if (places.names == chunk.field_names()) return {};
  places.names = chunk.field_names();
  const size_t named = std::min(chunk.num_columns(), chunk.field_names().size());
  const std::vector<std::uint32_t>* placed = places.placed;
  const bool foreseen = placed != nullptr && placed->size() == columns.size() &&
                        std::all_of(placed->begin(), placed->end(), [named](std::uint32_t at) {
                          return at == binder::kNoInputColumn || at < named;
                        });
  if (!foreseen) {
    places.at = written_columns_by_name(chunk, prefix, columns);
    return {};
  }
  places.at.clear();
  for (const std::uint32_t at : *placed) {
    places.at.push_back(at == binder::kNoInputColumn ? std::nullopt : std::optional<size_t>(at));
  }
  if (!plan_fields_checked()) return {};
  const std::vector<std::optional<size_t>> found = written_columns_by_name(chunk, prefix, columns);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (found[k] == places.at[k]) continue;
    const std::string place = places.at[k] ? fmt::format("column {}", *places.at[k]) : std::string("no column");
    return std::unexpected(ExecutionError::execution(
        fmt::format("Internal error: the reread column {}{} of FOREACH is placed at {} where the input has [{}]",
                    prefix, columns[k], place, fmt::join(chunk.field_names(), ", "))));
  }
  return {};
}

// Each written column's place in the table's columns (those `read_*_rows`
// gives, in that order).
std::vector<std::optional<size_t>> table_places(const std::vector<StorageColumn>& table,
                                                const std::vector<std::string>& columns) {
  std::vector<std::optional<size_t>> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const StorageColumn& c) { return c.name == column; });
    out.push_back(it == table.end() ? std::nullopt : std::optional<size_t>(it - table.begin()));
  }
  return out;
}

// The stored values of the columns `columns` (property names) of the
// targets in the chunk's id column of the variable (`variable_id_column`),
// in place of the chunk's "{variable}.{column}" columns; rows without a
// target keep Null there.
ExecResult<DataChunk> reread_targets(const DataChunk& chunk, const planner::LogicalSet& set,
                                     const std::vector<std::string>& columns, const TableRegistry& registry,
                                     RereadPlaces& places) {
  const std::string prefix = set.variable + ".";
  if (auto located = locate_written_columns(chunk, prefix, columns, places); !located) {
    return std::unexpected(std::move(located.error()));
  }
  auto found = places.id.in(chunk);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<size_t> id_column = *found;
  if (!id_column) return chunk;
  const arrow::Array& id_array = *chunk.column(*id_column);
  const auto rows = static_cast<uint64_t>(id_array.length());
  std::vector<int64_t> ids;
  std::vector<int64_t> read_row(rows, -1);
  for (uint64_t r = 0; r < rows; ++r) {
    auto id = chunk.get_value(*id_column, r);
    if (!id || id->kind() != ValueKind::Int64 || id->as_int64() < 0) continue;
    read_row[r] = static_cast<int64_t>(ids.size());
    ids.push_back(id->as_int64());
  }
  std::optional<DataChunk> stored;
  if (set.is_node) {
    if (auto table = registry.node_table(set.table_id)) {
      stored = write::read_node_rows(**table, ids, prefix);
      if (!places.from) places.from = table_places((*table)->columns(), columns);
    }
  } else if (auto table = registry.rel_table(set.table_id)) {
    stored = write::read_rel_rows(**table, ids, prefix);
    if (!places.from) places.from = table_places((*table)->columns(), columns);
  }
  if (!stored) return chunk;
  std::vector<std::shared_ptr<arrow::Array>> arrays = chunk.columns();
  std::vector<PhysicalType> types = chunk.column_types();
  for (size_t k = 0; k < columns.size(); ++k) {
    const std::optional<size_t> at = places.at[k];
    const std::optional<size_t> from = (*places.from)[k];
    if (!at || *at >= arrays.size() || !from) continue;
    std::vector<Value> values(rows);
    for (uint64_t r = 0; r < rows; ++r) {
      if (read_row[r] < 0) continue;
      auto v = stored->get_value(*from, static_cast<uint64_t>(read_row[r]));
      if (v) values[r] = std::move(*v);
    }
    Column fresh = values_to_column(values);
    arrays[*at] = std::move(fresh.array);
    types[*at] = fresh.type;
  }
  DataChunk out(std::move(arrays), std::move(types));
  out.set_field_names(chunk.field_names());
  out.set_selection(chunk.selection());
  return out;
}

}  // namespace

ExecResult<Chunks> refresh_after_foreach(const planner::LogicalForeach& op, Chunks rows,
                                         const TableRegistry& registry) {
  size_t reread = 0;  // the SETs of a variable before this one
  for (const planner::LogicalPlan& plan : op.sub_plans) {
    for (const planner::LogicalOperator& step : plan) {
      const auto* set = step.as<planner::LogicalSet>();
      if (set == nullptr || set->variable.empty()) continue;
      const std::uint32_t placed =
          reread < op.reread_id_positions.size() ? op.reread_id_positions[reread] : binder::kNoPosition;
      ++reread;
      std::vector<std::string> columns;
      for (const planner::LogicalSetItem& item : set->items) columns.push_back(item.column_name);
      RereadPlaces places{write::VariableIdColumn(set->variable, placed)};
      if (reread <= op.reread_column_positions.size() && !op.reread_column_positions[reread - 1].empty()) {
        places.placed = &op.reread_column_positions[reread - 1];
      }
      for (DataChunk& chunk : rows) {
        auto fresh = reread_targets(chunk, *set, columns, registry, places);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        chunk = std::move(*fresh);
      }
    }
  }
  return rows;
}

ExecResult<Chunks> run_foreach(const planner::LogicalForeach& op, const Chunks& input,
                               const ExpressionEvaluator& evaluator, const ForeachBodyRunner& body) {
  const binder::BoundExpr& expression = *op.expression;
  const bool literal = expression.is<B::List>();
  if (op.sub_plans.empty() || (literal && expression.children.empty())) return input;
  std::vector<Value> values;
  for (const DataChunk& chunk : input) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const uint32_t position = static_cast<uint32_t>(r);
      auto row = take_chunk(chunk, std::span<const uint32_t>(&position, 1));
      if (!row) return std::unexpected(ExecutionError::execution(std::move(row.error())));
      if (literal) {
        values.resize(expression.children.size());
        for (size_t i = 0; i < expression.children.size(); ++i) {
          const B& item = expression.children[i];
          if (const auto* constant = item.as<B::Constant>()) {
            values[i] = constant->value;
            continue;
          }
          auto evaluated = evaluate_row(evaluator, item, *row);
          if (!evaluated) return std::unexpected(std::move(evaluated.error()));
          values[i] = evaluated->empty() ? Value::null() : std::move(evaluated->front());
        }
      } else {
        // A list the row holds (a variable the binder let through): its
        // items, none for Null.
        auto evaluated = evaluate_row(evaluator, expression, *row);
        if (!evaluated) return std::unexpected(std::move(evaluated.error()));
        const Value whole = evaluated->empty() ? Value::null() : std::move(evaluated->front());
        if (whole.is_null()) continue;
        if (whole.kind() != ValueKind::List) {
          return std::unexpected(ExecutionError::execution(
              fmt::format("FOREACH requires a list expression, got: {}", whole.to_debug_string())));
        }
        values = whole.as_list();
      }
      for (const Value& value : values) {
        const DataChunk bound = iteration_chunk(*row, op.variable, value);
        for (const planner::LogicalPlan& plan : op.sub_plans) {
          auto ran = body(plan, bound);
          if (!ran) return std::unexpected(std::move(ran.error()));
        }
      }
    }
  }
  return input;
}

ExecResult<Chunks> execute_foreach(const planner::LogicalForeach& op, Chunks input, OperatorContext& context) {
  if (!context.function_registry || !context.table_catalog || !context.vfs) {
    return std::unexpected(ExecutionError::execution("FOREACH requires a function registry, a table catalog and a file system"));
  }
  ExecutionContext& statement = context.parent;
  auto rows = run_foreach(op, input, ExpressionEvaluator::from(context),
                          [&statement](std::span<const planner::LogicalOperator> plan, DataChunk chunk) {
                            Chunks start;
                            start.push_back(std::move(chunk));
                            return execute_plan_over(statement, plan, std::move(start));
                          });
  if (!rows) return rows;
  return refresh_after_foreach(op, std::move(*rows), *context.table_catalog);
}

}  // namespace tolv::processor
