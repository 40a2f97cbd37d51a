/*
 * Settles row visibility from two sources, the group's deleted marks and the per-vector records of
 * inserting and deleting transactions, and fetches the cells of chosen rows. append_visible_rows
 * and row_visible apply one rule in two shapes, flags filled a vector at a time against a lookup
 * per position, so a change to either must be made in both. The row refs and cell pointers handed
 * out point into the table's own storage and copy nothing.
 */
#include "core/processor/scan/visible_rows.h"

#include <array>

#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

// Reads the view unless `txn` is the statement's own, so both callers leave early on a null view.
bool counts(const Snapshot& snapshot, uint64_t txn) { return snapshot_counts(snapshot, txn); }

}  // namespace

void append_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& out) {
  const uint64_t n = group.num_rows();
  const VersionInfo* info = group.version_info();
  const bool marks = group.has_deleted();
  if (snapshot.view == nullptr || info == nullptr) {
    for (uint64_t p = 0; p < n; ++p) {
      if (!marks || !group.is_deleted(p)) out.push_back({&group, static_cast<uint32_t>(p)});
    }
    return;
  }
  constexpr uint32_t kRows = VersionInfo::kRowsPerVector;
  // Per position: inserted by a transaction that does not count (hidden),
  // deleted by one that counts, deleted by one that does not.
  std::array<uint8_t, kRows> insert_unseen{};
  std::array<uint8_t, kRows> delete_seen{};
  std::array<uint8_t, kRows> delete_unseen{};
  for (size_t v = 0; v < VersionInfo::kVectorCount && uint64_t{v} * kRows < n; ++v) {
    // The arrays are reused, so flags left from the previous vector would otherwise apply to rows
    // at the same offset in this one.
    insert_unseen.fill(0);
    delete_seen.fill(0);
    delete_unseen.fill(0);
    const VectorVersionInfo& vector = info->vector(v);
    for (const auto& [txn, rows] : vector.deleted()) {
      // A row may have several deleters and so carry both flags; one that counts is enough to hide
      // it while marked.
      std::array<uint8_t, kRows>& flags = counts(snapshot, txn) ? delete_seen : delete_unseen;
      for (uint32_t q : rows) {
        if (q < kRows) flags[q] = 1;
      }
    }
    for (const auto& [txn, rows] : vector.inserted()) {
      if (counts(snapshot, txn)) continue;
      for (uint32_t q : rows) {
        if (q < kRows) insert_unseen[q] = 1;
      }
    }
    const uint64_t base = uint64_t{v} * kRows;
    // With 1500 rows and 1024 per vector, the second pass covers 1024 to 1499.
    const uint64_t end = std::min<uint64_t>(n, base + kRows);
    for (uint64_t p = base; p < end; ++p) {
      const uint64_t q = p - base;
      if (insert_unseen[q] != 0) continue;
      // The mark says whether the row is deleted now; the deleters say
      // whether this statement sees that yet. A row without a mark is
      // stored, whatever deletes were undone on it.
      if (marks && group.is_deleted(p) && (delete_seen[q] != 0 || delete_unseen[q] == 0)) continue;
      out.push_back({&group, static_cast<uint32_t>(p)});
    }
  }
  // Rows past the last vector the bookkeeping covers are visible unless
  // marked deleted.
  for (uint64_t p = uint64_t{VersionInfo::kVectorCount} * kRows; p < n; ++p) {
    if (!marks || !group.is_deleted(p)) out.push_back({&group, static_cast<uint32_t>(p)});
  }
}

const Value* snapshot_row_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot) {
  const Value* cell = table.value_at(row, column);
  const uint64_t index = row / kNodeGroupCapacity;
  if (snapshot == nullptr || snapshot->view == nullptr || index >= table.node_groups().size()) return cell;
  const NodeGroup& group = table.node_groups()[index];
  // The subtraction below is unsigned and would wrap for a row before the group's start.
  if (row < group.start_row()) return cell;
  return snapshot_cell(group, row - group.start_row(), column, cell, snapshot);
}

void gather_cells(std::span<const NodeRowRef> rows, size_t column, std::vector<const Value*>& out) {
  out.clear();
  out.reserve(rows.size());
  const NodeGroup* last = nullptr;
  const std::vector<Value>* values = nullptr;
  for (const NodeRowRef& row : rows) {
    // Rows of one group in succession share this lookup; unsorted rows still read correctly, only
    // with more lookups.
    if (row.group != last) {
      last = row.group;
      const auto& chunks = row.group->chunks();
      values = column < chunks.size() ? &chunks[column].values() : nullptr;
    }
    out.push_back(values != nullptr && row.pos < values->size() ? &(*values)[row.pos] : nullptr);
  }
}

bool row_visible(const NodeGroup& group, uint64_t pos, const Snapshot& snapshot) {
  const bool deleted = group.has_deleted() && group.is_deleted(pos);
  const VersionInfo* info = group.version_info();
  if (snapshot.view == nullptr || info == nullptr ||
      pos >= uint64_t{VersionInfo::kVectorCount} * VersionInfo::kRowsPerVector) {
    return !deleted;
  }
  // append_visible_rows' rule for one position.
  for (uint64_t txn : info->inserted_by(pos)) {
    if (!counts(snapshot, txn)) return false;
  }
  if (!deleted) return true;
  bool seen = false;
  bool unseen = false;
  for (uint64_t txn : info->deleted_by(pos)) (counts(snapshot, txn) ? seen : unseen) = true;
  // A marked row with no recorded deleter leaves both false and stays hidden; deleters that are
  // all uncounted give true.
  return !seen && unseen;
}

}  // namespace tolv::processor
