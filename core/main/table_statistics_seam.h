// SEAM: the per-table statistics that ANALYZE collects. The optimizer's
// `TableStatistics` (core/optimizer) takes this place when it lands; until
// then the database keeps the collected records in this map and nothing
// reads them. Only the record layout below is what ANALYZE produces.
//
// Thread safety: `CollectedStatistics` is guarded by its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/common/value.h"

namespace tolv {

struct ColumnStatistics {
  std::optional<Value> min_value;  // never filled
  std::optional<Value> max_value;  // never filled
  uint64_t table_id = 0;
  uint64_t distinct_count = 0;  // distinct non-null values (by debug text)
  uint64_t null_count = 0;
  int32_t column_index = 0;
};

struct TableStatisticsRecord {
  uint64_t table_id = 0;
  std::map<int32_t, ColumnStatistics> columns;
  uint64_t row_count = 0;  // node rows or edges, as storage counts them
};

struct CollectedStatistics {
  std::mutex mutex;
  std::map<uint64_t, TableStatisticsRecord> tables;
};

}  // namespace tolv
