/*
 * Appends rows to a group's column chunks, marks deleted positions, and adds, removes or restores
 * whole columns. append_row checks the row's width and the room left, lets spill_if_needed empty
 * the chunks into a file, then gives each chunk one value and raises num_rows_ last. num_rows_
 * counts only the rows in memory, while the deleted marks and the version info number positions
 * from the group's first row, so total_rows adds the spilled rows back in.
 */
#include "core/storage/table/node_group.h"

#include <algorithm>

#include <fmt/format.h>

namespace tolv {

NodeGroup::NodeGroup(size_t column_count, uint64_t start_row) : chunks_(column_count), start_row_(start_row) {}

NodeGroup::NodeGroup(std::span<const std::optional<ValueKind>> kinds, uint64_t start_row) : start_row_(start_row) {
  chunks_.reserve(kinds.size());
  for (const std::optional<ValueKind>& kind : kinds) chunks_.emplace_back(kind);
}

NodeGroup::NodeGroup(const NodeGroup& other)
    : chunks_(other.chunks_),
      spill_files_(other.spill_files_),
      version_info_(other.version_info_ ? std::make_unique<VersionInfo>(*other.version_info_) : nullptr),
      cell_versions_(other.cell_versions_ ? std::make_unique<CellVersions>(*other.cell_versions_) : nullptr),
      deleted_(other.deleted_),
      deleted_count_(other.deleted_count_),
      start_row_(other.start_row_),
      num_rows_(other.num_rows_),
      spiller_(other.spiller_) {}

NodeGroup& NodeGroup::operator=(const NodeGroup& other) {
  // The copy is built in full before the move assignment, so an allocation that throws leaves this
  // group as it was.
  if (this != &other) *this = NodeGroup(other);
  return *this;
}

uint64_t NodeGroup::total_rows() const {
  uint64_t total = num_rows_;
  for (const SpillRecord& r : spill_files_) total += r.num_rows;
  return total;
}

void NodeGroup::ensure_version_info() {
  if (!version_info_) version_info_ = std::make_unique<VersionInfo>();
}

void NodeGroup::set_deleted(uint64_t pos, bool deleted) {
  // A mark that already has the wanted value returns here, so deleted_count_ moves only when a bit
  // flips. Position 130 is bit 2 of word 2.
  if (pos >= kNodeGroupCapacity || is_deleted(pos) == deleted) return;
  if (deleted_.empty()) deleted_.assign(kNodeGroupCapacity / 64, 0);
  const uint64_t bit = uint64_t{1} << (pos % 64);
  if (deleted) {
    deleted_[pos / 64] |= bit;
    ++deleted_count_;
  } else {
    deleted_[pos / 64] &= ~bit;
    --deleted_count_;
  }
}

void NodeGroup::add_null_column(std::optional<ValueKind> kind) {
  ColumnChunk chunk(kind);
  // Only rows in memory get a Null here; spilled rows are padded when read_spill_file finds them
  // shorter than the new width.
  for (uint64_t i = 0; i < num_rows_; ++i) chunk.append(Value());
  chunks_.push_back(std::move(chunk));
}

std::unexpected<StorageError> NodeGroup::full_error() {
  return std::unexpected(StorageError::page("node group is already full"));
}

ColumnChunk NodeGroup::drop_column(size_t column) {
  if (column >= chunks_.size()) return ColumnChunk();
  ColumnChunk taken = std::move(chunks_[column]);
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(column));
  return taken;
}

void NodeGroup::restore_column(size_t column, ColumnChunk chunk) {
  column = std::min(column, chunks_.size());
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(column), std::move(chunk));
}

std::expected<void, StorageError> NodeGroup::append_row(std::vector<Value> values, bool transactional,
                                                        uint64_t txn) {
  if (values.size() != chunks_.size()) {
    return std::unexpected(StorageError::page(
        fmt::format("column count mismatch: expected {} values, got {}", chunks_.size(), values.size())));
  }
  if (total_rows() >= kNodeGroupCapacity) return full_error();
  if (auto spilled = spill_if_needed(); !spilled) return spilled;
  for (size_t c = 0; c < values.size(); ++c) chunks_[c].append(std::move(values[c]));
  // Runs before the count goes up, so total_rows() is the new row's position: 100 spilled and 5 in
  // memory give 105.
  if (transactional && version_info_) version_info_->record_insert(txn, total_rows());
  ++num_rows_;
  return {};
}

}  // namespace tolv
