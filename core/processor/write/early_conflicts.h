// Write conflicts found before a SET or DELETE writes.
//
// A statement's rows are tested against other transactions' writes at its
// end (`TransactionManager::record_written_rows_checked`): a row another
// open transaction wrote, or one that committed after this transaction
// began, fails the statement, which is then undone. A write that is bound
// to fail that way would take its table's write guard, record
// before-images and undo them again, beside readers of the table. So while
// the statement is one whose only write is a SET or a DELETE without
// DETACH and whose end tests nothing before those rows (no RETURN after
// the write, no key taken), the connection arms an `EarlyConflicts` for
// it (handed to the write through its context), and the write asks the same test over the rows
// it is about to change, in the order it writes them, before it changes
// any: the first conflicting row is the one the statement's end would
// name, and the statement fails with the same text, having written nothing.
// Nothing else changes rows meanwhile (row writes and commits take the
// writers' turn), so the answer is the one the end would give.
//
// Thread safety: one per statement, owned by the connection's statement
// path, which arms and disarms it on the statement's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/common/errors.h"
#include "core/processor/write/write_handles.h"
#include "core/storage/transaction/transaction_manager.h"

namespace tolv::processor::write {

struct EarlyConflicts {
  const TransactionManager* manager = nullptr;
  uint64_t txn_id = 0;
  // The transaction's start: commits after it are conflicts.
  uint64_t start_ts = 0;
  // Set by the run of the statement's own plan when that plan qualifies.
  bool armed = false;
  // The conflict a write found; the statement fails with it.
  std::optional<TransactionError> found;
};

// Asked by a SET or DELETE of `handles`' transaction before it writes rows
// `ids` of table `table_id`: when `handles` carry an armed test for that
// transaction and one of the rows conflicts, the conflict is kept as the
// statement's outcome and the error to fail with comes back; else none. A
// negative id fails its own write whatever else the statement meets, so
// such a statement is left to its end.
inline std::optional<ExecutionError> conflict_before_write(const WriteHandles& handles, uint64_t table_id,
                                                           std::span<const int64_t> ids) {
  EarlyConflicts* test = handles.early_conflicts;
  if (test == nullptr || !test->armed || test->manager == nullptr || !handles.txn_id ||
      *handles.txn_id != test->txn_id || ids.empty()) {
    return std::nullopt;
  }
  // No other transaction open and none committed since this one began:
  // nothing can conflict.
  const TransactionManager& manager = *test->manager;
  if (manager.active_count() <= 1 && manager.current_ts() <= test->start_ts) return std::nullopt;
  if (std::any_of(ids.begin(), ids.end(), [](int64_t id) { return id < 0; })) return std::nullopt;
  std::vector<RowRef> entries;
  std::vector<uint64_t> rows;
  entries.reserve(ids.size());
  rows.reserve(ids.size());
  for (const int64_t id : ids) {
    entries.emplace_back(table_id, static_cast<uint64_t>(id));
    rows.push_back(static_cast<uint64_t>(id));
  }
  auto checked = manager.check_taken(test->txn_id, entries, rows);
  if (checked) return std::nullopt;
  test->found = checked.error();
  return exec_error(fmt::format("transaction: {}", checked.error().to_string()));
}

}  // namespace tolv::processor::write
