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
//                primary-key map); an entry whose column is
//                `kRowDeletedBefore` deleted nothing and puts nothing back
//                (nor records before-images)
//   rel Update   the old property value goes back
//   rel Insert   the edge is deleted
//   rel Delete   the edge gets its endpoints (UInt64, or Int64 not below
//                0; anything else leaves it deleted), its adjacency entries
//                and its property values back, and the record of its delete
//                goes from the table's edge versions (a reader would find
//                the edge twice otherwise); an edge number past the table's
//                edges is skipped
// Failures other than the node Update's are skipped silently, entry by
// entry (for node Delete, column by column).
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "core/common/errors.h"
#include "core/storage/table_registry.h"
#include "core/storage/transaction/transaction_state.h"

namespace tolv {

// The column of a node Delete entry whose row was marked deleted already
// when the statement came to delete it: deleted in place by a transaction
// the statement's snapshot does not count (the statement still saw the
// row), or earlier in the statement itself. The entry makes the row part
// of the statement's writes, so another transaction's delete is a write
// conflict, but its undo must leave that delete's mark in place.
inline constexpr int32_t kRowDeletedBefore = -2;

//
// With `txn` (the transaction that wrote the entries), each undone Update
// and Delete also takes back the before-images and the edge delete its
// write recorded (`record_write_versions`): a failed statement of a
// transaction that goes on must not leave them, as they would name values
// of other writers once those writers' own entries are pruned.
std::expected<void, StorageError> apply_undo_log(TableRegistry& registry, std::span<const UndoEntry> undo_log,
                                                 std::optional<uint64_t> txn = std::nullopt);

// What a write of transaction `txn` leaves for readers whose snapshot does
// not count it yet, recorded by the writer beside the change itself under
// the same table write guard, so that no reader ever finds the change
// without it: for a node Update the cell's before-image, for a node Delete
// the before-image of every column (cell_versions.h; the deleter itself is
// recorded by `NodeTable::delete_row`); for a rel Insert the edges'
// inserter, for a rel Update the property's before-image, for a rel Delete
// the edge with its endpoints and its properties' before-images
// (edge_versions.h). Node inserts are recorded by the append itself
// (version_info.h). A before-image recorded for a change that is then
// refused names the value the cell still holds, which every snapshot reads
// alike.
void record_write_versions(NodeTable& table, uint64_t txn, const UndoEntry& entry);
void record_write_versions(RelTable& table, uint64_t txn, const UndoEntry& entry);

}  // namespace tolv
