// The state of one transaction and its undo log.
//
// An undo entry holds what a rollback needs to put one change back:
//   Update (0)  `bytes` = the old value (`encode_row` of one value), written
//               back at (`row`, `column`) of the node table, or into the
//               edge's property of the rel table.
//   Insert (1)  no bytes; undoing it deletes the node row or the edge.
//   Delete (2)  `bytes` = the old row: a node table's column count of
//               values; for a rel table the source and destination offsets
//               first, then the property values.
// `column` is used by Update only (0 otherwise); `row` is a node row offset
// or an edge number.
//
// The caller (the connection) keeps its own `TransactionState` and appends
// each statement's undo entries to it; the transaction manager keeps a copy
// of the state of every active transaction, to which the rows written by
// the transaction's statements are appended. Plain data: copies are deep,
// no thread safety of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tolv {

enum class UndoKind : uint8_t { Update = 0, Insert = 1, Delete = 2 };

struct UndoEntry {
  std::vector<uint8_t> bytes;
  uint64_t table_id = 0;
  uint64_t row = 0;
  int32_t column = 0;
  UndoKind kind = UndoKind::Update;
  // Insert entries: the entry covers rows (edges) [row, row + count), the
  // rows of one bulk insert.
  uint64_t count = 1;

  friend bool operator==(const UndoEntry&, const UndoEntry&) = default;
};

enum class TransactionStatus : uint8_t { Active = 0, Committed = 1, Aborted = 2 };

// (table id, row offset or edge number)
using RowRef = std::pair<uint64_t, uint64_t>;

struct TransactionState {
  uint64_t txn_id = 0;
  // The snapshot timestamp of the transaction's statements; present from
  // begin on.
  std::optional<uint64_t> start_ts;
  // Set by a successful commit.
  std::optional<uint64_t> commit_ts;
  // In recording order; a rollback applies it from the last entry to the
  // first.
  std::vector<UndoEntry> undo_log;
  // Every table named by a recorded undo entry, once, in order of first
  // recording.
  std::vector<uint64_t> touched_tables;
  // Every row written by the transaction's statements, in statement order,
  // duplicates kept.
  std::vector<RowRef> written_rows;
  TransactionStatus status = TransactionStatus::Active;

  // Appends {old bytes, table, row, column, Update}; the table joins
  // `touched_tables` unless it is there already.
  void record_update_undo(uint64_t table_id, uint64_t row, int32_t column, std::vector<uint8_t> old_bytes);
  // Appends {no bytes, table, row, 0, Insert}; the table as above.
  void record_insert_undo(uint64_t table_id, uint64_t row);
  // Appends {old row bytes, table, row, 0, Delete}; the table as above.
  void record_delete_undo(uint64_t table_id, uint64_t row, std::vector<uint8_t> old_row_bytes);
  // Appends entries recorded elsewhere (a statement's list), in order, with
  // their tables.
  void append_undo(std::vector<UndoEntry> entries);

  friend bool operator==(const TransactionState&, const TransactionState&) = default;

 private:
  void push_undo(UndoEntry entry);
};

}  // namespace tolv
