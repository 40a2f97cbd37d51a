/*
 * Stores the literal rows of a batch insert with a single storage call, then logs the range of
 * offsets that call added and registers it for undo. The table id picks the node path or, failing
 * that, the edge path. Both paths read the table's size before inserting and derive the new
 * offsets from it.
 */
#include "core/processor/write/batch_insert.h"

#include <fmt/format.h>

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_batch_insert(const planner::LogicalBatchInsert& record,
                                                        const WriteHandles& handles) {
  using Chunks = std::vector<DataChunk>;
  if (record.rows.empty()) return Chunks{count_chunk(0)};
  if (auto table = handles.registry->node_table_mut(record.table_id)) {
    // Must be read before the insert, as it is the offset of the first new row: with 10 rows
    // stored and 3 added, the log gets 10, 11 and 12.
    const uint64_t r0 = (*table)->num_rows();
    auto n = (*table)->insert_rows(record.rows, handles.transactional(), handles.txn());
    if (!n) return std::unexpected(exec_error(fmt::format("BatchInsert node error: {}", n.error().to_string())));
    for (uint64_t i = 0; i < *n; ++i) {
      WalRecordBuffer::log_insert_at(handles.log(), record.table_id, r0 + i, record.rows[i]);
    }
    handles.push_insert_undo(record.table_id, r0, *n);
    return Chunks{count_chunk(static_cast<int64_t>(*n))};
  }
  auto rel = handles.registry->rel_table_mut(record.table_id);
  if (!rel) {
    return std::unexpected(
        exec_error(fmt::format("Table '{}' not found in storage catalog for BatchInsert", record.table_name)));
  }
  std::vector<EdgeInput> batch;
  batch.reserve(record.rows.size());
  for (size_t i = 0; i < record.rows.size(); ++i) {
    const auto& row = record.rows[i];
    // The length is tested first so that both cells exist. The sign test keeps a negative offset
    // such as -1 from turning into a huge unsigned one in the casts below. Every row passes here
    // before the first edge is stored.
    if (row.size() < 2 || row[0].kind() != ValueKind::Int64 || row[1].kind() != ValueKind::Int64 ||
        row[0].as_int64() < 0 || row[1].as_int64() < 0) {
      return std::unexpected(exec_error(
          fmt::format("BatchInsert rel row {}: source and destination must be Int64 node offsets", i)));
    }
    // The cells after the two endpoints are the edge's values; a row of exactly two cells gives an
    // empty list.
    batch.push_back({static_cast<uint64_t>(row[0].as_int64()), static_cast<uint64_t>(row[1].as_int64()),
                     std::vector<Value>(row.begin() + 2, row.end())});
  }
  const uint64_t e0 = (*rel)->num_edges();
  auto n = (*rel)->insert_edges(batch);
  if (!n) return std::unexpected(exec_error(fmt::format("BatchInsert rel error: {}", n.error().to_string())));
  for (uint64_t i = 0; i < *n; ++i) {
    WalRecordBuffer::log_rel_insert_at(handles.log(), record.table_id, e0 + i, batch[i].src, batch[i].dst,
                                       batch[i].values);
  }
  handles.record_edge_inserts(**rel, e0, *n);
  handles.push_insert_undo(record.table_id, e0, *n);
  return Chunks{count_chunk(static_cast<int64_t>(*n))};
}

}  // namespace tolv::processor::write
