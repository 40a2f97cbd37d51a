// `NodeGroup`: up to 4096 consecutive rows of one node table in column
// form, one `ColumnChunk` per column, with optional per-transaction
// bookkeeping (`VersionInfo`) and, while a spill is in effect, the spill
// files that hold its earlier rows.
//
// Rows are appended; deleting a row writes Null into its values and
// sets the row's deleted mark (the table does both), and the table may
// later write a new row into a deleted position (`NodeTable::insert_row`). The mark is what
// tells a deleted row from a stored row of Nulls once the transaction
// bookkeeping is gone (after a reload from the files or a log replay); it
// is kept per position from the group's first row, spilled rows included. A group created with a spiller may move its in-memory
// rows to a spill file before an append; `reload_spilled` brings every
// spilled row back (the table calls it right after its appends).
//
// Not thread-safe: the owning table's lock covers it; only the maps of
// `VersionInfo` have mutexes of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/storage/column/column_chunk.h"
#include "core/storage/table/cell_versions.h"
#include "core/storage/table/spiller.h"
#include "core/storage/table/version_info.h"

namespace tolv {

struct SpillRecord {
  std::string path;
  uint64_t num_rows = 0;
  friend bool operator==(const SpillRecord&, const SpillRecord&) = default;
};

class NodeGroup {
 public:
  NodeGroup(size_t column_count, uint64_t start_row);  // boxed chunks
  // One chunk per entry of `kinds`, typed for the kinds given.
  NodeGroup(std::span<const std::optional<ValueKind>> kinds, uint64_t start_row);
  NodeGroup(const NodeGroup& other);  // deep, the spiller shared
  NodeGroup& operator=(const NodeGroup& other);
  NodeGroup(NodeGroup&&) noexcept = default;
  NodeGroup& operator=(NodeGroup&&) noexcept = default;

  uint64_t start_row() const { return start_row_; }
  // Rows held in memory (every chunk holds exactly this many values).
  uint64_t num_rows() const { return num_rows_; }
  // Rows of the group, those in spill files included.
  uint64_t total_rows() const;
  const std::vector<ColumnChunk>& chunks() const { return chunks_; }
  // The bytes of the cells its chunks hold in memory
  // (`ColumnChunk::held_bytes`): what the spill threshold is measured on.
  size_t held_bytes() const {
    size_t n = 0;
    for (const ColumnChunk& chunk : chunks_) n += chunk.held_bytes();
    return n;
  }
  ColumnChunk& chunk(size_t column) { return chunks_[column]; }
  const std::vector<SpillRecord>& spill_files() const { return spill_files_; }

  const VersionInfo* version_info() const { return version_info_.get(); }
  VersionInfo* version_info() { return version_info_.get(); }
  void ensure_version_info();

  // Before-images of cells written by transactions (cell_versions.h);
  // nullptr while there are none.
  const CellVersions* cell_versions() const { return cell_versions_ && !cell_versions_->empty() ? cell_versions_.get() : nullptr; }
  CellVersions& ensure_cell_versions() {
    if (!cell_versions_) cell_versions_ = std::make_unique<CellVersions>();
    return *cell_versions_;
  }
  CellVersions* mutable_cell_versions() { return cell_versions_.get(); }

  const std::shared_ptr<Spiller>& spiller() const { return spiller_; }
  void set_spiller(std::shared_ptr<Spiller> spiller) { spiller_ = std::move(spiller); }

  // The deleted mark of position `pos` (false past the group's rows).
  bool is_deleted(uint64_t pos) const {
    return pos < kNodeGroupCapacity && !deleted_.empty() && ((deleted_[pos / 64] >> (pos % 64)) & 1) != 0;
  }
  bool has_deleted() const { return deleted_count_ > 0; }
  // The marks as 64-bit words, position p at bit p % 64 of word p / 64;
  // empty while no row of the group is deleted.
  std::span<const uint64_t> deleted_words() const { return deleted_; }
  uint64_t deleted_count() const { return deleted_count_; }
  // Sets / clears the mark of `pos`; positions of 4096 and beyond are
  // ignored. The first mark allocates the group's bitmap (512 bytes).
  void set_deleted(uint64_t pos, bool deleted);

  // Appends a new column holding Null in every row (typed for `kind`).
  void add_null_column(std::optional<ValueKind> kind = std::nullopt);
  // Removes the chunk of `column` and answers it (an index past the end
  // does nothing and answers an empty chunk). The caller reloads spilled
  // rows first.
  ColumnChunk drop_column(size_t column);
  // Puts a chunk `drop_column` answered back at `column` (at the end when
  // past it).
  void restore_column(size_t column, ColumnChunk chunk);

  // Appends one row. StorageError::Page "column count mismatch: expected {}
  // values, got {}" or "node group is already full" (4096 rows, spilled
  // ones included, so a group never outgrows its row range);
  // a spill failure (StorageError::Spiller) before anything is appended.
  // A transactional append is recorded in `VersionInfo` when the group has
  // one.
  std::expected<void, StorageError> append_row(std::vector<Value> values, bool transactional, uint64_t txn);

  // Appends `count` rows given column by column: `fill(column, chunk)`
  // appends exactly `count` values to chunk `column`. The same
  // errors as append_row ("node group is already full" when the rows do not
  // all fit; a spill failure before anything is appended). With spilling
  // on, the spill test runs once before the run rather than before each row
  // (the table reloads every spilled row right after its batch anyway).
  template <typename Fill>
  std::expected<void, StorageError> append_columns(uint64_t count, bool transactional, uint64_t txn, Fill&& fill) {
    if (count > kNodeGroupCapacity - std::min(total_rows(), kNodeGroupCapacity)) return full_error();
    if (auto spilled = spill_if_needed(); !spilled) return spilled;
    const uint64_t first = total_rows();
    for (size_t c = 0; c < chunks_.size(); ++c) fill(c, chunks_[c]);
    if (transactional && version_info_) version_info_->record_inserts(txn, first, count);
    num_rows_ += count;
    return {};
  }

  // Loading from files: the chunks are filled through `chunk(c)` column by
  // column, then the row count is set once (every chunk then holds exactly
  // `count` values).
  void set_loaded_rows(uint64_t count) { num_rows_ = count; }

  // Reads every spill file back, files first in their order, then the rows
  // still in memory; rebuilds the chunks and deletes the files. Fails with
  // StorageError::Spiller "No spiller attached to NodeGroup", "Failed to
  // open spill file {}: {}", "Failed to read spill file: {}" or "Failed to
  // deserialize row from spill file: {}"; on failure the chunks are as
  // before and every spill record stays for a later reload.
  std::expected<void, StorageError> reload_spilled();

 private:
  // Moves the in-memory rows to a new spill file when the threshold is
  // passed; on failure the rows are back in the chunks.
  std::expected<void, StorageError> spill_if_needed();
  static std::unexpected<StorageError> full_error();

  std::vector<ColumnChunk> chunks_;
  std::vector<SpillRecord> spill_files_;
  std::unique_ptr<VersionInfo> version_info_;
  std::unique_ptr<CellVersions> cell_versions_;
  // One bit per position; empty while no row of the group is deleted.
  std::vector<uint64_t> deleted_;
  uint64_t deleted_count_ = 0;
  uint64_t start_row_ = 0;
  uint64_t num_rows_ = 0;
  std::shared_ptr<Spiller> spiller_;
};

}  // namespace tolv
