/*
 * Turns a group's deleted marks and transaction records into the set of rows a statement sees, and
 * reads single cells as of its snapshot. The file-local `bookkeeping` makes the first choice:
 * nullptr means the deleted marks alone decide, otherwise the transactions recorded per row are
 * weighed too. `append_visible_rows` holds the full rule; the bitmap and count forms call it for
 * groups with relevant bookkeeping and otherwise work on whole words of deleted marks.
 * `row_visible` repeats the rule for one position, so a change to one must be made in both.
 */
#include "core/processor/visible_rows.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/storage/table/node_table.h"

namespace tolv::processor {

namespace {

// Reads `snapshot.view` unless `txn` is the snapshot's own, so call it only after `bookkeeping`
// gave a non-null result, which implies a view.
bool counts(const Snapshot& snapshot, uint64_t txn) { return snapshot_counts(snapshot, txn); }

// The group's bookkeeping where `snapshot` needs it; nullptr where every
// row reads as stored (no snapshot, no bookkeeping, or only transactions
// every reader counts alike).
const VersionInfo* bookkeeping(const NodeGroup& group, const Snapshot& snapshot) {
  const VersionInfo* info = group.version_info();
  // The null tests must come first, since the last one dereferences both `snapshot.view` and
  // `info`.
  if (snapshot.view == nullptr || info == nullptr || info->settled_before(snapshot.view->floor())) return nullptr;
  return info;
}

}  // namespace

void append_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& out) {
  const uint64_t n = group.num_rows();
  const VersionInfo* info = bookkeeping(group, snapshot);
  const bool marks = group.has_deleted();
  const auto plain = [&](uint64_t from, uint64_t to) {
    for (uint64_t p = from; p < to; ++p) {
      if (!marks || !group.is_deleted(p)) out.push_back({&group, static_cast<uint32_t>(p)});
    }
  };
  if (info == nullptr) {
    plain(0, n);
    return;
  }
  constexpr uint32_t kRows = VersionInfo::kRowsPerVector;
  // Per position: inserted by a transaction that does not count (hidden),
  // deleted by one that counts, deleted by one that does not.
  std::array<uint8_t, kRows> insert_unseen{};
  // Both delete flags can be set for one row when several transactions are recorded as its
  // deleters; a single one that counts is enough to hide it.
  std::array<uint8_t, kRows> delete_seen{};
  std::array<uint8_t, kRows> delete_unseen{};
  for (size_t v = 0; v < VersionInfo::kVectorCount && uint64_t{v} * kRows < n; ++v) {
    // The group as a whole is not settled, but this vector may be, and then its maps need not be
    // read.
    if (info->vector(v).settled_before(snapshot.view->floor())) {
      plain(uint64_t{v} * kRows, std::min<uint64_t>(n, (uint64_t{v} + 1) * kRows));
      continue;
    }
    // The arrays are reused for each vector, so flags left from the previous one would hide or
    // show the wrong rows.
    insert_unseen.fill(0);
    delete_seen.fill(0);
    delete_unseen.fill(0);
    const VectorVersionInfo& vector = info->vector(v);
    for (const auto& [txn, rows] : vector.deleted()) {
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
    const uint64_t end = std::min<uint64_t>(n, base + kRows);
    for (uint64_t p = base; p < end; ++p) {
      // Flags are indexed within the vector, marks within the group: with 1024 rows per vector,
      // position 1030 is vector 1, `q` 6.
      const uint64_t q = p - base;
      // Tested before the mark, because a row whose insert does not count is hidden whether or not
      // it was deleted.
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
  plain(uint64_t{VersionInfo::kVectorCount} * kRows, n);
}

void visible_row_bits(const NodeGroup& group, const Snapshot& snapshot, RowBits& bits,
                      std::vector<NodeRowRef>& scratch) {
  bits.fill(0);
  if (bookkeeping(group, snapshot) != nullptr) {
    // `append_visible_rows` only appends, so rows left from an earlier group must go first.
    scratch.clear();
    append_visible_rows(group, snapshot, scratch);
    for (const NodeRowRef& row : scratch) bits[row.pos / 64] |= uint64_t{1} << (row.pos % 64);
    return;
  }
  const uint64_t n = std::min<uint64_t>(group.num_rows(), kNodeGroupCapacity);
  const std::span<const uint64_t> deleted = group.deleted_words();
  for (size_t w = 0; uint64_t{w} * 64 < n; ++w) {
    const uint64_t left = n - uint64_t{w} * 64;
    // A shift by 64 would be undefined, hence the separate full-word case. With 130 rows, word 2
    // has `left` 2 and starts as binary 11.
    uint64_t word = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    if (w < deleted.size()) word &= ~deleted[w];
    bits[w] = word;
  }
}

uint64_t count_visible_rows(const NodeGroup& group, const Snapshot& snapshot, std::vector<NodeRowRef>& scratch) {
  if (bookkeeping(group, snapshot) != nullptr) {
    scratch.clear();
    append_visible_rows(group, snapshot, scratch);
    return scratch.size();
  }
  const uint64_t n = group.num_rows();
  uint64_t deleted = 0;
  const std::span<const uint64_t> words = group.deleted_words();
  for (size_t w = 0; w < words.size() && uint64_t{w} * 64 < n; ++w) {
    uint64_t bits = words[w];
    // Drops marks at or past `n`, which would make the subtraction below too large: with 70 rows,
    // word 1 keeps its low 6 bits.
    if (n - uint64_t{w} * 64 < 64) bits &= (uint64_t{1} << (n - uint64_t{w} * 64)) - 1;
    deleted += static_cast<uint64_t>(std::popcount(bits));
  }
  return n - deleted;
}

Value snapshot_row_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot) {
  const uint64_t index = row / kNodeGroupCapacity;
  if (snapshot != nullptr && snapshot->view != nullptr && index < table.node_groups().size()) {
    const NodeGroup& group = table.node_groups()[index];
    // Guards the unsigned subtraction below from wrapping around.
    if (row >= group.start_row()) {
      if (const Value* before = snapshot_before(group, row - group.start_row(), column, snapshot)) return *before;
    }
  }
  return table.value_at(row, column).value_or(Value());
}

bool row_visible(const NodeGroup& group, uint64_t pos, const Snapshot& snapshot) {
  const bool deleted = group.has_deleted() && group.is_deleted(pos);
  const VersionInfo* info = bookkeeping(group, snapshot);
  if (info == nullptr || pos >= uint64_t{VersionInfo::kVectorCount} * VersionInfo::kRowsPerVector ||
      info->vector(pos / VersionInfo::kRowsPerVector).settled_before(snapshot.view->floor())) {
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
  // A marked row without any recorded deleter leaves both flags false and stays hidden.
  return !seen && unseen;
}

}  // namespace tolv::processor
