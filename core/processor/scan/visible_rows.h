// Which rows of a node table a statement sees, and the cells of chosen rows.
//
// Whether a row is deleted is the group's deleted mark (set by every
// delete, cleared when a delete is undone); the transaction bookkeeping
// says whether a statement sees it yet. With a snapshot (a `CommitView`):
// a row inserted by a transaction is visible when that transaction is the
// statement's own or counts as committed in the view; a marked row is
// hidden unless every transaction recorded as its deleter does not count
// (then the statement sees it as before the delete; values already Null).
// A row without a mark is never hidden by a delete, so a delete undone by a
// failed statement leaves the row visible even though its transaction goes
// on to commit. Rows appended without transaction bookkeeping are visible
// unless marked. A group without `VersionInfo`, and every group without a
// snapshot, shows exactly its unmarked rows.
//
// Per 1024-row vector the inserted and deleted maps are copied once (one
// lock each, never both) and turned into one bitmap; no per-cell locking.
//
// Thread safety: the caller holds the table's read guard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/value.h"
#include "core/storage/table/node_group.h"
#include "core/storage/transaction/commit_view.h"

namespace tolv::processor {

// One stored row: its group and its position in the group.
struct NodeRowRef {
  const NodeGroup* group = nullptr;
  uint32_t pos = 0;
  uint64_t offset() const { return group->start_row() + pos; }
};

struct Snapshot {
  const CommitView* view = nullptr;  // none: every row is visible
  std::optional<uint64_t> txn_id;
};

// Appends the visible rows of `group`, in position order.
void append_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& out);

// Pointers to the cells of column `column` of `rows`, in order; nullptr where
// the group holds no such cell.
void gather_cells(std::span<const NodeRowRef> rows, size_t column, std::vector<const Value*>& out);

}  // namespace tolv::processor
