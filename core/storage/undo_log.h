// Applying a transaction's undo log to the tables (the data half of a
// rollback; `TransactionManager::rollback` orders it before the
// transaction stops counting as active).
//
// Entries are applied from the last to the first. Each looks its table up
// by id, among the node tables first, then the rel tables, holding that
// table's write guard for the entry alone; an id naming neither is skipped.
//   node Update  the old value goes back with `NodeTable::set_value`; a
//                failure stops the undo (entries before it stay unapplied)
//                with StorageError Undo "Undo failed for table {} row {}:
//                {}" (table id, row, the failure's message)
//   node Insert  the row is deleted without transaction bookkeeping (the
//                rows of a range entry from the last to the first, as for
//                one entry per row; so for rel Insert)
//   node Delete  the row's deleted mark is cleared and the old values go
//                back column by column (the key column re-enters the
//                primary-key map)
//   rel Update   the old property value goes back
//   rel Insert   the edge is deleted
//   rel Delete   the edge gets its endpoints (UInt64, or Int64 not below
//                0; anything else leaves it deleted), its adjacency entries
//                and its property values back; an edge number past the
//                table's edges is skipped
// Failures other than the node Update's are skipped silently, entry by
// entry (for node Delete, column by column).
#pragma once

#include <expected>
#include <span>

#include "core/common/errors.h"
#include "core/storage/table_registry.h"
#include "core/storage/transaction/transaction_state.h"

namespace tolv {

std::expected<void, StorageError> apply_undo_log(TableRegistry& registry, std::span<const UndoEntry> undo_log);

}  // namespace tolv
