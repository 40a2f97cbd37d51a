// TableStatistics: the database's statistics, one per open database, shared
// by the database and every Optimizer built from it (std::shared_ptr).
// ANALYZE is the only writer (it replaces a table's entry); cardinality
// estimation reads row counts. Every access holds `mutex` for one lookup or
// one replacement; the mutex is never held across other work.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tolv {

// What ANALYZE records for one column (read by no optimizer rule).
struct ColumnStatistics {
  std::uint64_t null_count = 0;
  std::uint64_t distinct_count = 0;
};

struct TableStatisticsEntry {
  std::uint64_t row_count = 0;
  // Keyed by the column's index in its table.
  std::map<std::uint64_t, ColumnStatistics> column_statistics;
};

class TableStatistics {
 public:
  // The row count recorded for the table, or none without an entry.
  std::optional<std::uint64_t> row_count(std::uint64_t table_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(table_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.row_count;
  }
  // Replaces the table's entry (ANALYZE).
  void set_entry(std::uint64_t table_id, TableStatisticsEntry entry) {
    std::lock_guard lock(mutex_);
    entries_[table_id] = std::move(entry);
  }
  std::optional<TableStatisticsEntry> entry(std::uint64_t table_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(table_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, TableStatisticsEntry> entries_;
};

using SharedTableStatistics = std::shared_ptr<TableStatistics>;

}  // namespace tolv
