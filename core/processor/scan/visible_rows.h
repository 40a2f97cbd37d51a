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

namespace tolv {
class NodeTable;
}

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

// Whether `snapshot` counts the work of transaction `txn`.
inline bool snapshot_counts(const Snapshot& snapshot, uint64_t txn) {
  return (snapshot.txn_id && *snapshot.txn_id == txn) || snapshot.view->is_visible(txn);
}

// The cell of `column` at `pos` of `group` as `snapshot` sees it: `current`
// (the stored cell) unless a transaction the snapshot does not count wrote
// it in place, then the value before that write (cell_versions.h). Without
// a snapshot, `current`.
inline const Value* snapshot_cell(const NodeGroup& group, uint64_t pos, size_t column, const Value* current,
                                  const Snapshot* snapshot) {
  if (snapshot == nullptr || snapshot->view == nullptr) return current;
  const CellVersions* versions = group.cell_versions();
  if (versions == nullptr) return current;
  const CellVersions::Chain* chain = versions->find(pos, column);
  if (chain == nullptr) return current;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    if (snapshot_counts(*snapshot, it->txn)) break;
    current = &it->before;
  }
  return current;
}

// The cell of `column` at table row `row` as `snapshot` sees it: a row
// deleted by a transaction the snapshot does not count keeps its values
// (`snapshot_cell` over the stored cell, nullptr for a missing row).
const Value* snapshot_row_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot);

// Appends the visible rows of `group`, in position order.
void append_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& out);

// Pointers to the cells of column `column` of `rows`, in order; nullptr where
// the group holds no such cell.
void gather_cells(std::span<const NodeRowRef> rows, size_t column, std::vector<const Value*>& out);

// The cells of column `column` of `rows` as a range of `const Value*`
// (nullptr where the group holds no such cell), read in place: what
// `gather_cells` gives, without the list. With a snapshot, cells written
// by transactions it does not count read as before (`snapshot_cell`).
class RowCells {
 public:
  RowCells(std::span<const NodeRowRef> rows, size_t column, const Snapshot* snapshot = nullptr)
      : rows_(rows), column_(column), snapshot_(snapshot) {}

  class Iterator {
   public:
    Iterator(const NodeRowRef* row, size_t column, const Snapshot* snapshot)
        : row_(row), column_(column), snapshot_(snapshot) {}
    const Value* operator*() {
      if (row_->group != group_) {
        group_ = row_->group;
        const auto& chunks = group_->chunks();
        values_ = column_ < chunks.size() ? &chunks[column_].values() : nullptr;
        versioned_ = snapshot_ != nullptr && snapshot_->view != nullptr && group_->cell_versions() != nullptr;
      }
      const Value* cell = values_ != nullptr && row_->pos < values_->size() ? &(*values_)[row_->pos] : nullptr;
      return versioned_ ? snapshot_cell(*group_, row_->pos, column_, cell, snapshot_) : cell;
    }
    Iterator& operator++() {
      ++row_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return row_ != other.row_; }

   private:
    const NodeRowRef* row_;
    size_t column_;
    const Snapshot* snapshot_;
    const NodeGroup* group_ = nullptr;
    const std::vector<Value>* values_ = nullptr;
    bool versioned_ = false;
  };

  size_t size() const { return rows_.size(); }
  Iterator begin() const { return {rows_.data(), column_, snapshot_}; }
  Iterator end() const { return {rows_.data() + rows_.size(), column_, snapshot_}; }

 private:
  std::span<const NodeRowRef> rows_;
  size_t column_;
  const Snapshot* snapshot_;
};

// Whether the row at `pos` of `group` is one of the rows append_visible_rows
// gives (the same rule, for one position).
bool row_visible(const NodeGroup& group, uint64_t pos, const Snapshot& snapshot);

}  // namespace tolv::processor
