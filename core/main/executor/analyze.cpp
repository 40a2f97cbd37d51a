/*
 * Collects column statistics in two passes: a record is built for each listed table first, and the
 * records are stored only after the last table has been read. An id is looked up as a node table,
 * then as a rel table, and yields no record if it is neither.
 */
#include "core/main/executor/analyze.h"

#include <fmt/format.h>

#include "core/storage/column/distinct_cells.h"

namespace tolv {
namespace {

std::optional<TableStatisticsEntry> analyze_table(const TableRegistry& registry, uint64_t id) {
  TableStatisticsEntry record;
  if (auto node = registry.node_table(id)) {
    const NodeTable& t = **node;
    for (size_t c = 0; c < t.columns().size(); ++c) {
      // One counter spans all node groups, so a value found in two groups counts as one distinct
      // value.
      DistinctCells cells;
      for (const NodeGroup& group : t.node_groups()) {
        // A group with fewer chunks than the table has columns adds nothing to either count.
        if (c < group.chunks().size()) cells.add_chunk(group.chunks()[c]);
      }
      record.column_statistics.emplace(c, ColumnStatistics{cells.null_count(), cells.distinct_count()});
    }
    record.row_count = t.num_rows();
    return record;
  }
  if (auto rel = registry.rel_table(id)) {
    const RelTable& t = **rel;
    for (size_t c = 0; c < t.columns().size(); ++c) {
      DistinctCells cells;
      if (c < t.properties().size()) {
        for (const ColumnChunk& chunk : t.properties()[c].chunks()) cells.add_chunk(chunk);
      }
      record.column_statistics.emplace(c, ColumnStatistics{cells.null_count(), cells.distinct_count()});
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
