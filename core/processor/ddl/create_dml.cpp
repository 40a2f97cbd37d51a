/*
 * Creates one node from constant property values. The row is built first, from the given
 * properties and then from sequences for SERIAL columns still Null, and only then inserted. The
 * offset returned by the insert identifies the row in the WAL record, the undo entry and the
 * context's list of written rows, so these steps must follow it. An error before or during the
 * insert returns with none of the three recorded.
 */
#include "core/processor/ddl/create_dml.h"

#include <fmt/format.h>

#include "core/processor/ddl/reply_chunk.h"
#include "core/processor/expression/constant_value.h"
#include "core/processor/write/column_coercion.h"

namespace tolv::processor {
namespace {


}  // namespace

ExecResult<std::vector<DataChunk>> execute_create_dml(const planner::LogicalCreateDml& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(ExecutionError::execution("CREATE DML requires a table catalog"));
  TableRegistry& registry = *context.table_catalog;
  // The columns are copied so that the table handle can go out of scope before expressions and the
  // sequence resolver run. The table is therefore looked up again for the insert, and may be
  // missing by then.
  std::vector<StorageColumn> columns;
  {
    const auto table = registry.node_table_by_name(op.table_name);
    if (!table) return std::unexpected(ExecutionError::execution(fmt::format("Table '{}' not found", op.table_name)));
    columns = (*table)->columns();
  }
  std::vector<Value> row(columns.size());
  for (const auto& [key, expression] : op.properties) {
    for (size_t c = 0; c < columns.size(); ++c) {
      // If a property is given twice, the later value overwrites the earlier one.
      if (columns[c].name != key) continue;
      auto coerced = write::coerce_to_column(evaluate_constant(expression, context.function_registry), columns[c]);
      if (!coerced) return std::unexpected(ExecutionError::execution(std::move(coerced.error())));
      row[c] = std::move(*coerced);
      break;
    }
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    // A SERIAL column given an explicit Null is filled too, while a given value is kept and draws
    // nothing from the sequence.
    if (columns[c].logical_type != static_cast<uint8_t>(LogicalType::Serial) || !row[c].is_null()) continue;
    if (!context.sequence_resolver) {
      return std::unexpected(
          ExecutionError::execution(fmt::format("CREATE DML requires a sequence resolver to fill SERIAL column '{}'", columns[c].name)));
    }
    // The sequence name joins table and column: column id of table Person uses "Person_id_serial".
    auto next = (*context.sequence_resolver)(fmt::format("{}_{}_serial", op.table_name, columns[c].name), 1);
    if (!next) return std::unexpected(std::move(next.error()));
    row[c] = std::move(*next);
  }

  uint64_t table_id = 0;
  uint64_t offset = 0;
  {
    auto table = registry.node_table_by_name_mut(op.table_name);
    if (!table) return std::unexpected(ExecutionError::execution(fmt::format("Table '{}' not found", op.table_name)));
    table_id = (*table)->table_id();
    // The flag tells a missing transaction apart from one whose id is 0, since both pass 0 as the
    // id.
    auto inserted = (*table)->insert_row(row, context.txn_id.has_value(), context.txn_id.value_or(0));
    if (!inserted) return std::unexpected(ExecutionError::from_storage_error(std::move(inserted.error())));
    offset = *inserted;
  }
  WalRecordBuffer::log_insert_at(context.parent.wal_records.get(), table_id, offset, row);
  if (context.parent.undo_log) {
    std::lock_guard lock(context.parent.undo_log->mutex);
    context.parent.undo_log->entries.push_back(UndoEntry{{}, table_id, offset, 0, UndoKind::Insert});
  }
  context.written_rows.emplace_back(table_id, offset);
  return make_result_chunk(fmt::format("Created node in '{}'", op.table_name));
}

}  // namespace tolv::processor
