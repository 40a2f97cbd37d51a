/*
 * Gives write operators their shared resources and small helpers. `from` copies the handles out of
 * the operator context; the push and pop functions then change the shared undo log under its mutex
 * and do nothing when there is no log. Writes made in a transaction also record row versions,
 * before their undo entry is pushed. The id column finders use the plan's position if it lies
 * within the chunk and otherwise look the name up once per layout; in check mode they do both and
 * report a difference as an error.
 */
#include "core/processor/write/write_handles.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/plan_fields.h"
#include "core/storage/undo_log.h"

namespace tolv::processor::write {

// Each call makes a new subquery memo, and only when there is an executor to fill it. The memo
// gets the same commit view, transaction id and parameters as the handles, so both describe one
// statement.
WriteHandles WriteHandles::from(const OperatorContext& context) {
  WriteHandles handles;
  handles.txn_id = context.txn_id;
  handles.registry = context.table_catalog;
  handles.undo_log = context.parent.undo_log;
  handles.wal = context.parent.wal_records;
  handles.function_registry = context.function_registry;
  handles.sequence_resolver = context.sequence_resolver;
  handles.parameters = context.parent.parameters;
  handles.view = context.commit_view;
  handles.keeps_row_offsets = context.parent.keeps_row_offsets;
  handles.references = context.parent.reference_slot;
  handles.early_conflicts = context.parent.early_conflicts;
  if (context.subquery_executor) {
    handles.subqueries = context.subquery_executor;
    handles.subquery_memo = std::make_shared<SubqueryMemo>();
    handles.subquery_memo->commit_view = context.commit_view;
    handles.subquery_memo->txn_id = context.txn_id;
    handles.subquery_memo->parameters = context.parent.parameters;
  }
  return handles;
}

// Gives the view's floor only for a table whose row offsets need not be kept. Without a view there
// is no floor to give, and without the callback the table is treated as one that keeps its
// offsets.
std::optional<uint64_t> WriteHandles::reuse_floor(uint64_t table_id) const {
  if (!view || !keeps_row_offsets || keeps_row_offsets(table_id)) return std::nullopt;
  return view->floor();
}

void WriteHandles::push_undo(UndoEntry entry) const {
  if (!undo_log) return;
  std::lock_guard lock(undo_log->mutex);
  undo_log->entries.push_back(std::move(entry));
}

// Versions are recorded first because the push moves the entry away. They depend on the
// transaction id alone, so they are recorded even when there is no undo log.
void WriteHandles::push_versioned_undo(NodeTable& table, UndoEntry entry) const {
  if (txn_id) record_write_versions(table, *txn_id, entry);
  push_undo(std::move(entry));
}

void WriteHandles::push_versioned_undo(RelTable& table, UndoEntry entry) const {
  if (txn_id) record_write_versions(table, *txn_id, entry);
  push_undo(std::move(entry));
}

// The entry is a temporary that describes the range `first` to `first + count - 1` for version
// recording. It does not go into the undo log, so the insert's undo entry has to be pushed
// separately.
void WriteHandles::record_edge_inserts(RelTable& table, uint64_t first, uint64_t count) const {
  if (txn_id) record_write_versions(table, *txn_id, UndoEntry{{}, 0, first, 0, UndoKind::Insert, count});
}

// Pushes one entry per row: `first` 10 and `count` 3 give entries for 10, 11 and 12. The lock is
// held for the whole loop, so entries from other threads cannot come in between.
void WriteHandles::push_insert_undo(uint64_t table_id, uint64_t first, uint64_t count) const {
  if (!undo_log || count == 0) return;
  std::lock_guard lock(undo_log->mutex);
  // Growth stays geometric: a reserve of exactly one more entry per row
  // would copy the whole list for every row a statement inserts.
  auto& entries = undo_log->entries;
  // With 100 entries, a capacity of 100 and one row to add, this reserves max(101, 200) = 200, so
  // the next 99 rows need no copy.
  if (entries.capacity() < entries.size() + count) entries.reserve(std::max(entries.size() + count, 2 * entries.capacity()));
  for (uint64_t i = 0; i < count; ++i) {
    undo_log->entries.push_back(UndoEntry{{}, table_id, first + i, 0, UndoKind::Insert});
  }
}

// Covers all rows with a single entry, so one `pop_undo` takes back the whole range, where the
// per-row form needs one for each row.
void WriteHandles::push_insert_range_undo(uint64_t table_id, uint64_t first, uint64_t count) const {
  if (!undo_log || count == 0) return;
  std::lock_guard lock(undo_log->mutex);
  undo_log->entries.push_back(UndoEntry{{}, table_id, first, 0, UndoKind::Insert, count});
}

// Removes whatever entry is last, so it must follow its own push with no other push in between.
void WriteHandles::pop_undo() const {
  if (!undo_log) return;
  std::lock_guard lock(undo_log->mutex);
  if (!undo_log->entries.empty()) undo_log->entries.pop_back();
}

ExecutionError exec_error(std::string text) { return ExecutionError::execution(std::move(text)); }

DataChunk count_chunk(int64_t count) {
  const Value v = Value::int64(count);
  return DataChunk({values_to_arrow(std::span<const Value>(&v, 1))}, {PhysicalType::Int64});
}

// Ids are written as they are, negative ones included, unlike `append_id_column`, which turns
// those into Null. An empty list still gives a column typed Int64.
DataChunk id_chunk(const std::vector<int64_t>& ids, std::string name) {
  std::vector<Value> values;
  values.reserve(ids.size());
  for (int64_t id : ids) values.push_back(Value::int64(id));
  DataChunk chunk(
      {values.empty() ? null_column(0).array : values_to_arrow(values)}, {PhysicalType::Int64});
  chunk.set_field_names({std::move(name)});
  return chunk;
}

DataChunk empty_chunk() { return DataChunk::without_columns(0); }

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  return out + "]";
}

// Stops at the shorter of names and columns, so a name without a column behind it is not returned.
std::optional<size_t> variable_id_column(const DataChunk& chunk, std::string_view variable) {
  const std::string name = identity_field(variable);
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// A named variable without its id column is an error, but without a variable this cannot fail: the
// fallback 0 is not checked against the chunk's column count.
std::expected<size_t, ExecutionError> target_id_column(const DataChunk& chunk, std::string_view variable, std::string_view operation) {
  if (!variable.empty()) {
    if (auto column = variable_id_column(chunk, variable)) return *column;
    return std::unexpected(exec_error(fmt::format("{}: input has no column '{}._id' (fields: {})", operation, variable,
                                                  quoted_names(chunk.field_names()))));
  }
  const auto& names = chunk.field_names();
  for (size_t i = 0; i < names.size() && i < chunk.num_columns(); ++i) {
    if (names[i] == "_id" || names[i].ends_with("._id")) return i;
  }
  return 0;
}

namespace {

// Whether `placed` is a position the plan decided that lies within the
// chunk's columns.
bool within(std::uint32_t placed, const DataChunk& chunk) {
  // Positions from `kNoInputColumn` upward mean that the plan decided none.
  return placed < binder::kNoInputColumn && placed < chunk.num_columns();
}

// Check mode: the error when the name lookup finds the variable's ids at
// `found` rather than at the placed column.
std::optional<ExecutionError> misplaced_id(std::string_view variable, std::uint32_t placed,
                                           std::optional<size_t> found, const DataChunk& chunk) {
  // Finding no column by name counts as a difference too, since the plan placed one.
  if (found && *found == placed) return std::nullopt;
  return exec_error(fmt::format("Internal error: the id column {} is placed at column {} where the input has [{}]",
                                identity_field(variable), placed, fmt::join(chunk.field_names(), ", ")));
}

}  // namespace

// Outside check mode a placed position is returned without a look at the names. Otherwise `at_`
// keeps the lookup's answer until the layout changes; an empty answer means the variable has no id
// column here, which is not an error.
std::expected<std::optional<size_t>, ExecutionError> VariableIdColumn::in(const DataChunk& chunk) {
  const bool placed = within(placed_, chunk);
  if (placed && !plan_fields_checked()) return placed_;
  if (layout_.changed(chunk)) {
    at_ = variable_id_column(chunk, variable_);
    if (placed) {
      if (auto wrong = misplaced_id(variable_, placed_, at_, chunk)) return std::unexpected(std::move(*wrong));
    }
  }
  return at_;
}

std::expected<size_t, ExecutionError> TargetIdColumn::in(const DataChunk& chunk) {
  // Without a variable there is no name to compare a placed position with, so the lookup decides.
  const bool placed = within(placed_, chunk) && !variable_.empty();
  if (placed && !plan_fields_checked()) return placed_;
  if (layout_.changed(chunk)) {
    found_ = target_id_column(chunk, variable_, operation_);
    if (placed) {
      const std::optional<size_t> at = *found_ ? std::optional<size_t>(**found_) : std::nullopt;
      // The error is stored in `found_`, so later chunks of the same layout get it again. In check
      // mode it also replaces the lookup's own "no column" error.
      if (auto wrong = misplaced_id(variable_, placed_, at, chunk)) found_ = std::unexpected(std::move(*wrong));
    }
  }
  // Relies on `layout_` reporting a change for the first chunk; until then `found_` holds nothing.
  return *found_;
}

// The kind is tested before the value is read, and nothing is converted: a Null, a string or a
// double gives no id, which callers can treat as a row without a target.
std::optional<int64_t> int64_cell(const DataChunk& chunk, size_t column, uint64_t row) {
  auto v = chunk.get_value(column, row);
  if (!v || v->kind() != ValueKind::Int64) return std::nullopt;
  return v->as_int64();
}

}  // namespace tolv::processor::write
