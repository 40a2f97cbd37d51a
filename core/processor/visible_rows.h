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
// A vector whose transactions all lie below the view's floor
// (`VersionInfo::settled_before`) reads as plain rows, without its maps:
// rows of old commits cost what rows loaded without bookkeeping cost.
//
// Thread safety: the caller holds the table's read guard.
#pragma once

#include <array>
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

// The value before the write of a transaction `snapshot` does not count,
// when one wrote the cell of `column` at `pos` of `group` in place
// (cell_versions.h): the snapshot reads that value instead of the stored
// one. nullptr when it reads the stored cell (and without a snapshot).
inline const Value* snapshot_before(const NodeGroup& group, uint64_t pos, size_t column, const Snapshot* snapshot) {
  if (snapshot == nullptr || snapshot->view == nullptr) return nullptr;
  const CellVersions* versions = group.cell_versions();
  if (versions == nullptr) return nullptr;
  const CellVersions::Chain* chain = versions->find(pos, column);
  if (chain == nullptr) return nullptr;
  const Value* before = nullptr;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    if (snapshot_counts(*snapshot, it->txn)) break;
    before = &it->before;
  }
  return before;
}

// The cell of `column` at `pos` of `group` as `snapshot` sees it: the
// stored cell (Null where the group holds none) unless `snapshot_before`
// names an earlier value.
inline Value snapshot_value(const NodeGroup& group, uint64_t pos, size_t column, const Snapshot* snapshot) {
  if (const Value* before = snapshot_before(group, pos, column, snapshot)) return *before;
  const auto& chunks = group.chunks();
  return column < chunks.size() ? chunks[column].value(pos) : Value();
}

// The cell of `column` at table row `row` as `snapshot` sees it: a row
// deleted by a transaction the snapshot does not count keeps its values
// (`snapshot_before`, else the stored cell; Null for a missing row).
Value snapshot_row_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot);

// Appends the visible rows of `group`, in position order.
void append_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& out);

// A selection of a group's rows: position p at bit p % 64 of word p / 64.
using RowBits = std::array<uint64_t, kNodeGroupCapacity / 64>;

// The rows append_visible_rows would give, as bits; `scratch` is room for
// the rows of a group whose bookkeeping matters to `snapshot`.
void visible_row_bits(const NodeGroup& group, const Snapshot& snapshot, RowBits& bits,
                      std::vector<NodeRowRef>& scratch);

// The number of rows append_visible_rows would give, from the deleted
// marks alone where the group's bookkeeping does not matter to `snapshot`;
// `scratch` is room for the other groups' rows.
uint64_t count_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& scratch);

// The cells of column `column` of `rows` as a range of `const Value*`
// (nullptr where the group holds no such cell), read in place from boxed
// chunks and through one scratch value from typed ones: a pointer is good
// until the iterator moves on. With a snapshot, cells written by
// transactions it does not count read as before (`snapshot_before`).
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
        chunk_ = column_ < chunks.size() ? &chunks[column_] : nullptr;
        versioned_ = snapshot_ != nullptr && snapshot_->view != nullptr && group_->cell_versions() != nullptr;
      }
      if (versioned_) {
        if (const Value* before = snapshot_before(*group_, row_->pos, column_, snapshot_)) return before;
      }
      if (chunk_ == nullptr || row_->pos >= chunk_->size()) return nullptr;
      if (!chunk_->typed()) return &chunk_->boxed_values()[row_->pos];
      scratch_ = chunk_->value(row_->pos);
      return &scratch_;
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
    const ColumnChunk* chunk_ = nullptr;
    bool versioned_ = false;
    Value scratch_;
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
