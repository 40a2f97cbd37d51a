#include "core/main/executor/analyze.h"

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"

namespace tolv {
namespace {

// Counts one column's values; the set of texts lives only for the column.
class ColumnCounter {
 public:
  void add(const Value& value) {
    if (value.is_null()) {
      ++nulls_;
      return;
    }
    text_.clear();
    value.fmt_debug(text_);
    seen_.insert(text_);
  }
  ColumnStatistics finish() const { return ColumnStatistics{nulls_, seen_.size()}; }

 private:
  absl::flat_hash_set<std::string> seen_;
  std::string text_;
  uint64_t nulls_ = 0;
};

std::optional<TableStatisticsEntry> analyze_table(const TableRegistry& registry, uint64_t id) {
  TableStatisticsEntry record;
  if (auto node = registry.node_table(id)) {
    const NodeTable& t = **node;
    for (size_t c = 0; c < t.columns().size(); ++c) {
      ColumnCounter counter;
      for (const NodeGroup& group : t.node_groups()) {
        if (c >= group.chunks().size()) continue;
        const ColumnChunk& chunk = group.chunks()[c];
        for (size_t i = 0; i < chunk.size(); ++i) counter.add(chunk.value(i));
      }
      record.column_statistics.emplace(c, counter.finish());
    }
    record.row_count = t.num_rows();
    return record;
  }
  if (auto rel = registry.rel_table(id)) {
    const RelTable& t = **rel;
    for (size_t c = 0; c < t.columns().size(); ++c) {
      ColumnCounter counter;
      if (c < t.properties().size()) {
        const RelColumn& cells = t.properties()[c];
        for (uint64_t e = 0; e < cells.size(); ++e) counter.add(cells.value(e));
      }
      record.column_statistics.emplace(c, counter.finish());
    }
    record.row_count = t.num_edges();
    return record;
  }
  return std::nullopt;
}

}  // namespace

ExecutorOutcome execute_analyze(EngineDatabase& db, const binder::BoundStatement::Analyze& s) {
  std::vector<std::pair<uint64_t, TableStatisticsEntry>> records;
  for (uint64_t id : s.table_ids) {
    if (auto record = analyze_table(*db.storage()->registry(), id)) records.emplace_back(id, std::move(*record));
  }
  for (auto& [id, record] : records) db.statistics()->set_entry(id, std::move(record));
  return ExecutorOutcome::message(fmt::format("Statistics collected for {}", s.table_name.value_or("all tables")));
}

}  // namespace tolv
