#include "core/processor/write/copy_log.h"

#include <vector>

namespace tolv::processor::write {
namespace {

// One record per row; each payload is sized from the one before it, so a
// row is encoded without regrowing its buffer.
template <typename Encode>
void log_rows(WalRecordBuffer* buffer, uint64_t table_id, uint64_t first, uint64_t count, Encode encode) {
  if (buffer == nullptr || count == 0) return;
  std::vector<WalRecord> records;
  records.reserve(count);
  size_t room = 16;
  for (uint64_t row = first; row < first + count; ++row) {
    std::vector<uint8_t> payload;
    payload.reserve(room);
    encode(row, payload);
    room = payload.size() + 16;
    records.push_back(WalRecord::insert_at(table_id, row, std::move(payload)));
  }
  buffer->push_all(std::move(records));
}

}  // namespace

void log_stored_rows(WalRecordBuffer* buffer, uint64_t table_id, const NodeTable& table, uint64_t first,
                     uint64_t count) {
  log_rows(buffer, table_id, first, count,
           [&](uint64_t row, std::vector<uint8_t>& out) { table.encode_stored_row(row, out); });
}

void log_stored_edges(WalRecordBuffer* buffer, uint64_t table_id, const RelTable& table, uint64_t first,
                      uint64_t count) {
  log_rows(buffer, table_id, first, count,
           [&](uint64_t edge, std::vector<uint8_t>& out) { table.encode_edge_row(edge, out); });
}

}  // namespace tolv::processor::write
