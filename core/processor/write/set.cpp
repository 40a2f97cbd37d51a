#include "core/processor/write/set.h"

#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/column_demand.h"
#include "core/processor/value_column.h"
#include "core/processor/write/column_coercion.h"
#include "core/processor/write/early_conflicts.h"
#include "core/processor/write/property_values.h"
#include "core/processor/write/set_rows.h"
#include "core/processor/write/write_slices.h"
#include "core/storage/column/value_encoding.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

// `ids`/`positions`: the rows whose target is a stored row, the ones
// written. `all_ids`/`all_positions`: every input row, -1 where the target
// is Null (an OPTIONAL MATCH that found nothing): such a row writes
// nothing and is handed on.
struct Targets {
  std::vector<int64_t> ids;
  Positions positions;
  std::vector<int64_t> all_ids;
  Positions all_positions;
};

ExecResult<Targets> collect_targets(const Chunks& input, const std::string& variable, std::uint32_t placed) {
  Targets t;
  TargetIdColumn target(variable, "SET", placed);
  for (size_t ci = 0; ci < input.size(); ++ci) {
    const DataChunk& chunk = input[ci];
    if (chunk.num_columns() == 0 || chunk.num_rows() == 0) continue;
    auto column = target.in(chunk);
    if (!column) return std::unexpected(std::move(column.error()));
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const std::optional<int64_t> id = int64_cell(chunk, *column, r);
      if (id) {
        t.ids.push_back(*id);
        t.positions.emplace_back(ci, r);
      }
      t.all_ids.push_back(id.value_or(-1));
      t.all_positions.emplace_back(ci, r);
    }
  }
  return t;
}

std::string not_found(const planner::LogicalSet& request) {
  return fmt::format("{} table '{}' not found for SET", request.is_node ? "Node" : "Rel", request.table_name);
}

// The target's columns the items read, in table order; empty (all of
// them) when they read the target as a whole or in a way not told apart.
// At least one is kept, so the chunk the items run over keeps its rows.
std::vector<bool> columns_items_read(const planner::LogicalSet& request, const std::vector<StorageColumn>& columns) {
  if (request.variable.empty() || columns.empty()) return {};
  ColumnDemand demand(false, {});
  for (const auto& item : request.items) demand.add_expression(*item.value);
  demand.normalize();
  if (demand.all_read()) return {};
  std::vector<bool> wanted(columns.size(), false);
  bool any = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    wanted[c] = demand.reads(request.variable, columns[c].name);
    any = any || wanted[c];
  }
  if (!any) wanted[0] = true;
  return wanted;
}

// The stored rows of the targets, named with `prefix`; none when the table
// is missing. With `wanted`: only the columns the items read (marked there
// when it is not left empty).
std::optional<DataChunk> read_targets(const planner::LogicalSet& request, TableRegistry& registry,
                                      const std::vector<int64_t>& ids, const std::string& prefix,
                                      std::vector<StorageColumn>* columns, std::vector<bool>* wanted,
                                      const std::vector<bool>* only = nullptr) {
  const auto read = [&](const auto& table, auto read_rows) {
    if (columns) *columns = table.columns();
    if (wanted) *wanted = columns_items_read(request, table.columns());
    if (only) return read_rows(table, ids, prefix, only);
    return read_rows(table, ids, prefix, wanted == nullptr || wanted->empty() ? nullptr : wanted);
  };
  if (request.is_node) {
    auto table = registry.node_table(request.table_id);
    if (!table) return std::nullopt;
    return read(**table, [](const NodeTable& t, const auto&... args) { return read_node_rows(t, args...); });
  }
  auto table = registry.rel_table(request.table_id);
  if (!table) return std::nullopt;
  return read(**table, [](const RelTable& t, const auto&... args) { return read_rel_rows(t, args...); });
}

// `read_targets` over every column (or those `only` marks) after the write
// of `changed`, from the chunk it gave before (see reread_node_rows).
std::optional<DataChunk> reread_targets(const planner::LogicalSet& request, TableRegistry& registry,
                                        const DataChunk& before, const std::vector<int64_t>& ids,
                                        const std::vector<size_t>& changed, const std::vector<bool>& wanted,
                                        const std::string& prefix, const std::vector<bool>* only) {
  const std::vector<bool>* mask = wanted.empty() ? nullptr : &wanted;
  if (request.is_node) {
    auto table = registry.node_table(request.table_id);
    if (!table) return std::nullopt;
    return reread_node_rows(**table, before, ids, changed, mask, prefix, only);
  }
  auto table = registry.rel_table(request.table_id);
  if (!table) return std::nullopt;
  return reread_rel_rows(**table, before, ids, changed, mask, prefix, only);
}

// The target's columns the operators after the SET read (`output`); none
// (all of them) without a demand or a variable, or when every one is read.
std::optional<std::vector<bool>> columns_read_after(const planner::LogicalSet& request,
                                                    const std::vector<StorageColumn>& columns,
                                                    const ColumnDemand* output) {
  if (output == nullptr || output->all_read() || request.variable.empty()) return std::nullopt;
  std::vector<bool> read(columns.size(), false);
  bool all = true;
  for (size_t c = 0; c < columns.size(); ++c) {
    read[c] = output->reads(request.variable, columns[c].name);
    all = all && read[c];
  }
  if (all) return std::nullopt;
  return read;
}

size_t column_of(const planner::LogicalSetItem& item, const std::vector<StorageColumn>& columns) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == item.column_name) return c;
  }
  return static_cast<size_t>(item.column_idx);
}

std::vector<uint8_t> encoded(const Value& v) {
  std::vector<uint8_t> out;
  encode_value(out, v);
  return out;
}


// The chunk the items run over: the targets' values under
// "{variable}.{column}", the target's identity (an EXISTS in a value
// correlates on it) and every input column that is not the target's own.
ExecResult<DataChunk> working_rows(const planner::LogicalSet& request, TableRegistry& registry, const Chunks& input,
                                   const Targets& targets, const std::string& prefix,
                                   std::vector<StorageColumn>& columns, std::vector<bool>& wanted) {
  auto working = read_targets(request, registry, targets.ids, prefix, &columns, &wanted);
  if (!working) return std::unexpected(exec_error(not_found(request)));
  if (prefix.empty()) {
    append_input_columns(*working, input, targets.positions,
                         [&](const std::string& name, const std::vector<std::string>& existing) {
                           return name == "_id" || result_skip(name, existing);
                         });
    return std::move(*working);
  }
  append_id_column(*working, targets.ids, prefix + "_id");
  if (auto wrong = append_carried_columns(*working, input, targets.positions, carried_rule(prefix),
                                          request.carried_positions, "SET")) {
    return std::unexpected(exec_error(std::move(*wrong)));
  }
  return std::move(*working);
}

// Every item's values over `working`, converted to its column (whose
// position goes to `item_columns`); nothing is written on error.
ExecResult<std::vector<std::vector<Value>>> item_values(const planner::LogicalSet& request,
                                                        const WriteHandles& handles, const DataChunk& working,
                                                        const std::vector<StorageColumn>& columns,
                                                        std::vector<size_t>& item_columns) {
  std::vector<const binder::BoundExpr*> expressions;
  for (const auto& item : request.items) expressions.push_back(item.value.get());
  auto values = evaluate_for_rows(handles, expressions, working);
  if (!values) return std::unexpected(std::move(values.error()));
  for (size_t i = 0; i < request.items.size(); ++i) {
    const size_t c = column_of(request.items[i], columns);
    item_columns.push_back(c);
    if (c >= columns.size()) {
      return std::unexpected(exec_error(fmt::format("SET of column '{}' failed in '{}': Column index {} out of range",
                                                    request.items[i].column_name, request.table_name, c)));
    }
    for (Value& v : (*values)[i]) {
      auto coerced = coerce_to_column(std::move(v), columns[c]);
      if (!coerced) return std::unexpected(exec_error(std::move(coerced.error())));
      v = std::move(*coerced);
    }
  }
  return values;
}

// Writes `values` item by item, row by row; the table's write guard is held
// for one slice of cells at a time (write_slices.h). The number of cells
// written.
ExecResult<int64_t> write_cells(const planner::LogicalSet& request, const WriteHandles& handles,
                                const std::vector<int64_t>& ids, const std::vector<size_t>& item_columns,
                                const std::vector<std::vector<Value>>& values,
                                const std::vector<StorageColumn>& columns) {
  TableRegistry& registry = *handles.registry;
  int64_t written = 0;
  const size_t cells = request.items.size() * ids.size();
  auto write_all = [&](auto lock, auto old_value, auto write, auto remember) -> ExecResult<void> {
    return in_write_slices<ExecResult<void>>(
        cells, lock,
        [&](auto& table, size_t cell) -> ExecResult<void> {
          const size_t i = cell / ids.size();
          const size_t k = cell % ids.size();
          const size_t c = item_columns[i];
          const auto id = static_cast<uint64_t>(ids[k]);
          Value before = old_value(table, id, c);
          handles.push_undo(UndoEntry{encoded(before), request.table_id, id, static_cast<int32_t>(c), UndoKind::Update});
          const Value& v = values[i][k];
          auto done = write(table, id, c, v);
          if (!done) {
            handles.pop_undo();
            return std::unexpected(exec_error(fmt::format("SET of column '{}' failed for row {} in '{}': {}",
                                                          columns[c].name, ids[k], request.table_name,
                                                          done.error().to_string())));
          }
          // Under the same write guard as the change: readers beside this
          // statement read the value before it.
          if (handles.transactional()) remember(table, id, c, std::move(before));
          WalRecordBuffer::log_update(handles.log(), request.table_id, id, static_cast<int32_t>(c), v);
          ++written;
          return {};
        },
        [&]() -> ExecResult<void> { return std::unexpected(exec_error(not_found(request))); });
  };
  if (request.is_node) {
    auto done = write_all(
        [&] { return registry.node_table_mut(request.table_id); },
        [](const NodeTable& t, uint64_t id, size_t c) { return t.value_at(id, c).value_or(Value()); },
        [](NodeTable& t, uint64_t id, size_t c, const Value& v) { return t.set_value(id, c, v); },
        [&](NodeTable& t, uint64_t id, size_t c, Value before) {
          t.record_before_image(id, c, handles.txn(), std::move(before));
        });
    if (!done) return std::unexpected(std::move(done.error()));
  } else {
    auto done = write_all(
        [&] { return registry.rel_table_mut(request.table_id); },
        [](const RelTable& t, uint64_t id, size_t c) {
          auto props = t.edge_properties(id);
          return c < props.size() ? std::move(props[c]) : Value::null();
        },
        [](RelTable& t, uint64_t id, size_t c, const Value& v) { return t.update_edge_property(id, c, v); },
        [&](RelTable& t, uint64_t id, size_t c, Value before) {
          t.mutable_edge_versions().record_before(id, c, handles.txn(), std::move(before));
        });
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return written;
}

// `result` (the targets' columns) preceded by the count, under the empty
// name, on every row.
DataChunk with_count(const DataChunk& result, int64_t written, size_t rows) {
  std::vector<Value> counts(rows, Value::int64(written));
  ArrowColumn count = values_to_column(counts);
  std::vector<std::shared_ptr<arrow::Array>> arrays{count.array};
  std::vector<PhysicalType> types{count.type};
  std::vector<std::string> names{""};
  for (size_t i = 0; i < result.num_columns(); ++i) {
    arrays.push_back(result.column(i));
    types.push_back(result.column_type(i));
    names.push_back(result.field_names()[i]);
  }
  DataChunk out(std::move(arrays), std::move(types));
  out.set_field_names(std::move(names));
  return out;
}

}  // namespace

ExecResult<Chunks> execute_set(const planner::LogicalSet& request, const WriteHandles& handles, Chunks input,
                               const ColumnDemand* output) {
  auto targets = collect_targets(input, request.variable, request.id_position);
  if (!targets) return std::unexpected(std::move(targets.error()));
  // No target: nothing is written. Input that has columns still gives the
  // result's columns without rows, so a later SET item or RETURN finds its
  // variables.
  if (targets->all_ids.empty() && shape_of(input) == nullptr) {
    return request.emit_count ? Chunks{count_chunk(0)} : Chunks{};
  }
  const auto& ids = targets->ids;
  TableRegistry& registry = *handles.registry;
  std::vector<StorageColumn> columns;
  std::vector<bool> wanted;
  const std::string prefix = request.variable.empty() ? std::string() : request.variable + ".";
  auto working = working_rows(request, registry, input, *targets, prefix, columns, wanted);
  if (!working) return std::unexpected(std::move(working.error()));
  std::vector<size_t> item_columns;
  auto values = item_values(request, handles, *working, columns, item_columns);
  if (!values) return std::unexpected(std::move(values.error()));

  // A row another transaction wrote fails the statement before anything is
  // written (the same test, and the same first row, as at its end), unless
  // the key changes: its end tests the keys taken first.
  const bool key_written = request.is_node && std::any_of(item_columns.begin(), item_columns.end(), [&](size_t c) {
                             return columns[c].is_primary_key;
                           });
  if (!key_written) {
    if (auto conflict = conflict_before_write(handles, request.table_id, ids)) return std::unexpected(std::move(*conflict));
  }
  auto written = write_cells(request, handles, ids, item_columns, *values, columns);
  if (!written) return std::unexpected(std::move(written.error()));

  // The result. With a variable the targets' columns keep their
  // "{variable}.{column}" names and are followed by "{variable}._id" and
  // every other input column (other variables' ids included): under bare
  // names another variable's property would read the target's column
  // ("id" before "a.id"), and a later SET of another variable would lose
  // its ids. The target's id column is the first id column, where the
  // written rows are read.
  // Every input row is handed on: a row whose target is Null keeps Nulls
  // in the target's columns.
  // When every input row has a target, the rows read before the write are
  // those rows: only the written columns are read again.
  // Columns that nothing after reads are left out (`output`).
  const auto& all_ids = targets->all_ids;
  const std::optional<std::vector<bool>> read_after = columns_read_after(request, columns, output);
  const std::vector<bool>* only = read_after ? &*read_after : nullptr;
  auto result = all_ids.size() == ids.size() && !columns.empty()
                    ? reread_targets(request, registry, *working, ids, item_columns, wanted, prefix, only)
                    : read_targets(request, registry, all_ids, prefix, nullptr, nullptr, only);
  if (!result) return std::unexpected(exec_error(not_found(request)));
  if (prefix.empty()) {
    append_input_columns(*result, input, targets->all_positions, result_skip);
    append_id_column(*result, all_ids, "_id");
  } else {
    append_id_column(*result, all_ids, request.variable + "._id");
    if (auto wrong = append_carried_columns(*result, input, targets->all_positions, carried_rule(prefix),
                                            request.carried_positions, "SET")) {
      return std::unexpected(exec_error(std::move(*wrong)));
    }
  }
  return Chunks{with_count(*result, *written, all_ids.size())};
}

}  // namespace tolv::processor::write
