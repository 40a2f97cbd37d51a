// What every write operator takes from its operator context, and the
// bookkeeping helpers they share.
//
// `WriteHandles` copies the transaction id and shares the table registry,
// the statement's undo list and its log-record buffer (each may be absent:
// then nothing is pushed or logged). Writers change a table first, then log
// the change (`WalRecordBuffer`, row-accurate InsertAt records for inserts),
// and push its undo entry; update and delete entries are pushed before the
// change and taken back (`pop_undo`) when the change is refused. A
// transaction's writes record their versions for other snapshots as they
// are made (`push_versioned_undo`, `record_edge_inserts`).
//
// Thread safety: used on the statement's thread; the undo list is locked
// per push or batch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/processor/execution_context.h"

namespace tolv::processor::write {

struct EarlyConflicts;

struct WriteHandles {
  std::optional<uint64_t> txn_id;
  std::shared_ptr<TableRegistry> registry;
  std::shared_ptr<UndoLog> undo_log;
  std::shared_ptr<WalRecordBuffer> wal;
  FunctionRegistryHandle function_registry;
  // Draws the values of SERIAL columns left without one; absent: they stay
  // Null (and a key column refuses them).
  std::shared_ptr<const SequenceResolver> sequence_resolver = nullptr;
  // The values of the statement's `$name` parameters when its plan was
  // prepared with them left in place; property and SET expressions read
  // them as the evaluator does everywhere.
  std::shared_ptr<const EnclosingValues> parameters = nullptr;
  // Runs an EXISTS in a property or SET expression as the reading
  // operators do, with what the operator's runs of it keep across chunks
  // (the statement's snapshot and parameter values included); absent: an
  // EXISTS fails with the evaluator's "No subquery executor configured".
  std::shared_ptr<const BoundStatementRunner> subqueries = nullptr;
  std::shared_ptr<SubqueryMemo> subquery_memo = nullptr;
  // The statement's snapshot (absent: none) and whether a table keeps its
  // row offsets elsewhere (ExecutionContext).
  std::optional<CommitView> view;
  std::function<bool(uint64_t table_id)> keeps_row_offsets;
  // Where the running operator keeps the input positions of its property
  // and SET expressions' reads (none: found per chunk).
  ReferenceSlot* references = nullptr;
  // The statement's test of rows before they are written (none: the
  // statement's end tests them).
  EarlyConflicts* early_conflicts = nullptr;

  static WriteHandles from(const OperatorContext& context);

  bool transactional() const { return txn_id.has_value(); }
  uint64_t txn() const { return txn_id.value_or(0); }
  WalRecordBuffer* log() const { return wal.get(); }
  // Whether the statement counts transaction `txn`'s work: its own, or one
  // its snapshot counts as committed; without a snapshot, every one.
  bool counts(uint64_t txn) const { return !view || (txn_id && *txn_id == txn) || view->is_visible(txn); }
  // The floor under which single-row inserts into node table `table_id`
  // may take deleted rows again (`NodeTable::insert_row`); none without a
  // snapshot or when something beside the table keeps its row offsets.
  // Asked before the table's guard is taken (it reads the catalog).
  std::optional<uint64_t> reuse_floor(uint64_t table_id) const;

  // Pushes one entry, or insert entries for rows [first, first + count).
  void push_undo(UndoEntry entry) const;
  // push_undo of an entry of a write to `table` (whose write guard the
  // caller holds), first recording what the write leaves for other
  // snapshots when the write is a transaction's (`record_write_versions`):
  // readers run beside write statements, so a change is never in a table
  // without them.
  void push_versioned_undo(NodeTable& table, UndoEntry entry) const;
  void push_versioned_undo(RelTable& table, UndoEntry entry) const;
  // The edges [first, first + count) a transaction's write inserted into
  // `table` as theirs (rel inserts push their undo entries themselves).
  void record_edge_inserts(RelTable& table, uint64_t first, uint64_t count) const;
  void push_insert_undo(uint64_t table_id, uint64_t first, uint64_t count) const;
  // One insert entry covering rows [first, first + count) (a bulk insert).
  void push_insert_range_undo(uint64_t table_id, uint64_t first, uint64_t count) const;
  // Removes the last entry pushed (a write that was refused after its entry
  // went in). Callers hold the statement's thread, so it is their own.
  void pop_undo() const;
};

ExecutionError exec_error(std::string text);

// One Int64 column, no field names, one row holding `count`.
DataChunk count_chunk(int64_t count);
// One Int64 column named `name` holding `ids`.
DataChunk id_chunk(const std::vector<int64_t>& ids, std::string name = "_id");
// A chunk with no columns and no rows.
DataChunk empty_chunk();

// The field names as ["a", "b"] (used by the operators' messages).
std::string quoted_names(const std::vector<std::string>& names);

// The position of the column holding the ids of node or relationship
// `variable` (`identity_field`: "{variable}._id", exactly); none when the
// chunk has none. A column of another name never stands for them.
std::optional<size_t> variable_id_column(const DataChunk& chunk, std::string_view variable);

// The column holding the ids DELETE or SET act on: `{variable}._id`, an
// error naming `operation` and the fields when it is missing; without a
// variable (plans made by hand), the first id column, else column 0.
std::expected<size_t, ExecutionError> target_id_column(const DataChunk& chunk, std::string_view variable, std::string_view operation);

// The id column of a variable where the plan placed it (`placed`, a
// position among the input columns: read_positions_writes.h), else
// `variable_id_column` found once per input layout (the names and width of
// the chunk it last looked at); kept across a write's chunks. A placed
// position is taken without looking at the names; one beyond the chunk's
// columns (an input the plan did not foresee) is looked up by name. In
// check mode the name lookup runs once per layout and a placed position
// it does not find fails with "Internal error: the id column {v}._id is
// placed at column {} where the input has [..]".
class VariableIdColumn {
 public:
  explicit VariableIdColumn(std::string_view variable, std::uint32_t placed = binder::kNoPosition)
      : variable_(variable), placed_(placed) {}
  std::expected<std::optional<size_t>, ExecutionError> in(const DataChunk& chunk);

 private:
  std::string_view variable_;
  std::uint32_t placed_;
  ChunkLayout layout_;
  std::optional<size_t> at_;
};

// `target_id_column` the same way: the placed position, else found once
// per input layout, checked as above.
class TargetIdColumn {
 public:
  TargetIdColumn(std::string_view variable, std::string_view operation, std::uint32_t placed = binder::kNoPosition)
      : variable_(variable), operation_(operation), placed_(placed) {}
  std::expected<size_t, ExecutionError> in(const DataChunk& chunk);

 private:
  std::string_view variable_;
  std::string_view operation_;
  std::uint32_t placed_;
  ChunkLayout layout_;
  std::optional<std::expected<size_t, ExecutionError>> found_;
};

// The cell as an Int64 row offset; none for Null or another kind.
std::optional<int64_t> int64_cell(const DataChunk& chunk, size_t column, uint64_t row);

}  // namespace tolv::processor::write
