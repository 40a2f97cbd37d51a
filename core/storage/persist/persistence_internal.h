#pragma once

// Helpers shared by the files of the persistence pass: the names of a
// table's files, the writing of pending files, the view of a table the
// pass reads cells through and the building of page patches. Internal to
// core/storage/persist.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/file/io_error.h"
#include "core/storage/persist/persistence.h"

namespace tolv::persistence_files {

std::string column_name(uint64_t t, size_t c);
std::string overflow_name(uint64_t t);
std::string pending(const std::string& name);

// Every file written here is a pending file, written under a temporary
// name: `sync_pending` gives it its pending name and syncs it with the
// others and the directory before the checkpoint's manifest names it.
// As `write_pending_file`, the bytes given as pieces in order.
std::expected<void, IoError> write_pending_pieces(const std::filesystem::path& path,
                                                  std::span<const std::span<const uint8_t>> pieces, PendingFiles& out);

std::expected<void, IoError> write_pending_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                                PendingFiles& out);

// One column index of a node or rel table, as the files describe it.
struct ColumnSpec {
  uint8_t logical_type = 0;
  uint8_t compression = 0;
};

// Reads a table's cells for the pass; one of the two tables is set.
struct TableView {
  const NodeTable* node = nullptr;
  const RelTable* rel = nullptr;

  uint64_t id() const { return node ? node->table_id() : rel->table_id(); }
  uint64_t rows() const { return node ? node->num_rows() : rel->num_edges(); }
  bool dirty() const { return node ? node->dirty() : rel->dirty(); }
  uint64_t lowest_changed() const { return node ? node->lowest_changed_row() : rel->lowest_changed_edge(); }
  const ChangedCells& changed() const { return node ? node->changed_cells() : rel->changed_cells(); }
  size_t column_count() const { return node ? node->columns().size() : rel->columns().size() + 2; }
  ColumnSpec spec(size_t c) const {
    StorageColumn column = node ? node->columns()[c] : rel_storage_column(*rel, c);
    return {column.logical_type, column.compression};
  }
  // Appends rows [first, end) of column `c` to `out`.
  void values(size_t c, uint64_t first, uint64_t end, std::vector<Value>& out) const {
    out.clear();
    if (rel) {
      for (uint64_t r = first; r < end; ++r) out.push_back(rel_column_value(*rel, c, r));
      return;
    }
    const auto& groups = node->node_groups();
    uint64_t r = first;
    // Groups are sorted by start row: find the first holding `first`.
    auto it = std::upper_bound(groups.begin(), groups.end(), r,
                               [](uint64_t row, const NodeGroup& g) { return row < g.start_row(); });
    if (it != groups.begin()) --it;
    for (; r < end; ++r) {
      while (it != groups.end() && std::next(it) != groups.end() && std::next(it)->start_row() <= r) ++it;
      if (it != groups.end() && it->start_row() <= r && c < it->chunks().size()) {
        out.push_back(it->chunks()[c].value(r - it->start_row()));
      } else {
        out.push_back(Value::null());
      }
    }
  }
};

// The pages of every column holding a cell changed in place below the
// persisted rows, built again, with the overflow maps brought up to date
// in `overflow`; nullopt when the table is better written otherwise
// (page_patches.cpp says when).
std::optional<std::vector<JournalPage>> build_patches(const TableView& table, PersistedTable& record, uint64_t rows,
                                                      std::vector<OverflowMap>& overflow, bool& overflow_changed,
                                                      WorkerPool* pool);

}  // namespace tolv::persistence_files
