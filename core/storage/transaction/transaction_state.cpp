#include "core/storage/transaction/transaction_state.h"

#include <algorithm>

namespace tolv {

void TransactionState::push_undo(UndoEntry entry) {
  uint64_t table = entry.table_id;
  undo_log.push_back(std::move(entry));
  // A transaction touches few tables: a linear test beats a set here.
  if (std::find(touched_tables.begin(), touched_tables.end(), table) == touched_tables.end()) {
    touched_tables.push_back(table);
  }
}

void TransactionState::record_update_undo(uint64_t table_id, uint64_t row, int32_t column,
                                          std::vector<uint8_t> old_bytes) {
  push_undo(UndoEntry{std::move(old_bytes), table_id, row, column, UndoKind::Update});
}

void TransactionState::record_insert_undo(uint64_t table_id, uint64_t row) {
  push_undo(UndoEntry{{}, table_id, row, 0, UndoKind::Insert});
}

void TransactionState::record_delete_undo(uint64_t table_id, uint64_t row, std::vector<uint8_t> old_row_bytes) {
  push_undo(UndoEntry{std::move(old_row_bytes), table_id, row, 0, UndoKind::Delete});
}

void TransactionState::append_undo(std::vector<UndoEntry> entries) {
  if (undo_log.empty()) {
    // The first statement's entries become the log as they are: a large
    // statement's entries are not held twice.
    for (const UndoEntry& e : entries) {
      if (std::find(touched_tables.begin(), touched_tables.end(), e.table_id) == touched_tables.end()) {
        touched_tables.push_back(e.table_id);
      }
    }
    undo_log = std::move(entries);
    return;
  }
  // Grown geometrically: a transaction appends each statement's entries,
  // and room for exactly these would copy the whole list every time.
  const size_t needed = undo_log.size() + entries.size();
  if (needed > undo_log.capacity()) undo_log.reserve(std::max(needed, 2 * undo_log.capacity()));
  for (UndoEntry& e : entries) push_undo(std::move(e));
}

}  // namespace tolv
