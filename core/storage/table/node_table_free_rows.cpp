// The free rows of a node table: deleted rows handed to later inserts,
// and an all-deleted tail given back.
#include "core/storage/table/node_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace tolv {

uint64_t NodeTable::give_back_deleted_tail() {
  // Rows held back are not read for this: the load holds back only a table
  // whose last group is not all deleted, so there is nothing to give back.
  if (rows_deferred()) return 0;
  // A before-image is kept by row: it would land on the row's next holder.
  if (before_images_ != 0) return 0;
  free_rows_.clear();
  free_rows_stale_ = true;
  uint64_t given = 0;
  while (!node_groups_.empty()) {
    const NodeGroup& group = node_groups_.back();
    if (!group.spill_files().empty() || group.deleted_count() != group.num_rows()) break;
    given += group.num_rows();
    num_rows_ -= group.num_rows();
    node_groups_.pop_back();
  }
  if (given != 0) {
    dirty_ = true;
    touch();
    lowest_changed_row_ = 0;
    changed_cells_.mark_all();
  }
  return given;
}

}  // namespace tolv

namespace tolv {

std::optional<uint64_t> NodeTable::take_free_row(uint64_t floor) {
  if (free_rows_.empty()) {
    if (!free_rows_stale_ && floor <= free_rows_floor_) return std::nullopt;
    refill_free_rows(floor);
  }
  while (!free_rows_.empty()) {
    const uint64_t row = free_rows_.back();
    free_rows_.pop_back();
    // Listed rows stay free (the floor never goes back, and nothing but
    // this takes a deleted row whose delete every reader counts); a row
    // filled by other means since (log replay) is passed over.
    const uint64_t index = row / kNodeGroupCapacity;
    if (row < num_rows_ && index < node_groups_.size() && node_groups_[index].spill_files().empty() &&
        is_deleted(row)) {
      return row;
    }
  }
  return std::nullopt;
}

void NodeTable::refill_free_rows(uint64_t floor) {
  free_rows_.clear();
  free_rows_floor_ = floor;
  free_rows_stale_ = false;
  constexpr size_t kWords = kNodeGroupCapacity / 64;
  std::array<uint64_t, kWords> held{};
  for (size_t g = node_groups_.size(); g-- > 0;) {
    NodeGroup& group = node_groups_[g];
    if (!group.has_deleted() || !group.spill_files().empty()) continue;
    // A row whose insert or delete some reader may still not count keeps
    // its number: its entries at or above the floor hold it. The entries
    // below the floor read alike for every reader and go (as they would at
    // the end of the next transaction that writes the group).
    held.fill(0);
    if (VersionInfo* info = group.version_info()) {
      info->fold_below(floor);
      for (size_t v = 0; v < VersionInfo::kVectorCount; ++v) {
        const VectorVersionInfo& vector = info->vector(v);
        if (vector.settled_before(floor)) continue;
        const uint64_t base = uint64_t{v} * VersionInfo::kRowsPerVector;
        for (const VectorVersionInfo::Map& map : {vector.inserted(), vector.deleted()}) {
          for (const auto& [txn, offsets] : map) {
            for (uint32_t q : offsets) {
              const uint64_t pos = base + q;
              if (pos < kNodeGroupCapacity) held[pos / 64] |= uint64_t{1} << (pos % 64);
            }
          }
        }
      }
    }
    const std::span<const uint64_t> deleted = group.deleted_words();
    const uint64_t rows = std::min<uint64_t>(group.num_rows(), kNodeGroupCapacity);
    for (size_t w = std::min(deleted.size(), kWords); w-- > 0;) {
      if (uint64_t{w} * 64 >= rows) continue;
      uint64_t free = deleted[w] & ~held[w];
      const uint64_t left = rows - uint64_t{w} * 64;
      if (left < 64) free &= (uint64_t{1} << left) - 1;
      while (free != 0) {
        const int bit = 63 - std::countl_zero(free);
        free &= ~(uint64_t{1} << bit);
        free_rows_.push_back(group.start_row() + uint64_t{w} * 64 + static_cast<uint64_t>(bit));
      }
    }
  }
}

void NodeTable::fill_free_row(uint64_t row, std::vector<Value> values, const Value& key, bool transactional,
                              uint64_t txn) {
  // Every cell of the row is written: the checkpoint writes its pages over
  // the current ones.
  auto located = locate_for_write(row);
  auto [group, pos] = *located;  // take_free_row checked the row
  if (CellVersions* versions = group->mutable_cell_versions()) {
    before_images_ -= std::min(before_images_, versions->forget_position(pos, columns_.size()));
  }
  for (size_t c = 0; c < values.size() && c < group->chunks().size(); ++c) {
    (void)group->chunk(c).set(pos, std::move(values[c]));
  }
  group->set_deleted(pos, false);
  // refill_free_rows left the row no insert or delete entries.
  if (transactional) {
    group->ensure_version_info();
    group->version_info()->record_insert(txn, pos);
  }
  if (primary_key_column_) add_key(key, row);
}

}  // namespace tolv
