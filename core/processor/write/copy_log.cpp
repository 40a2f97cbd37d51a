#include "core/processor/write/copy_log.h"

#include <algorithm>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace tolv::processor::write {
namespace {

constexpr uint64_t kRowsPerTask = 4096;

// One record per row; each payload is sized from the one before it, so a
// row is encoded without regrowing its buffer. Rows are encoded in blocks
// on the pool when one is given (the table is only read meanwhile).
template <typename Encode>
void log_rows(WalRecordBuffer* buffer, uint64_t table_id, uint64_t first, uint64_t count, WorkerPool* pool,
              const Interrupt* interrupt, Encode encode) {
  if (buffer == nullptr || count == 0) return;
  std::vector<WalRecord> records(count);
  auto build = [&](uint64_t begin, uint64_t end) {
    if (interrupted(interrupt)) return;
    size_t room = 16;
    for (uint64_t k = begin; k < end; ++k) {
      std::vector<uint8_t> payload;
      payload.reserve(room);
      encode(first + k, payload);
      room = payload.size() + 16;
      records[k] = WalRecord::insert_at(table_id, first + k, std::move(payload));
    }
  };
  if (pool != nullptr && count > kRowsPerTask) {
    pool->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint64_t>(0, count, kRowsPerTask),
                                [&](const auto& range) { build(range.begin(), range.end()); });
    });
  } else {
    for (uint64_t begin = 0; begin < count; begin += kRowsPerTask) build(begin, std::min(count, begin + kRowsPerTask));
  }
  if (interrupted(interrupt)) return;
  buffer->push_all(std::move(records));
}

}  // namespace

void log_stored_rows(WalRecordBuffer* buffer, uint64_t table_id, const NodeTable& table, uint64_t first,
                     uint64_t count, WorkerPool* pool, const Interrupt* interrupt) {
  log_rows(buffer, table_id, first, count, pool, interrupt,
           [&](uint64_t row, std::vector<uint8_t>& out) { table.encode_stored_row(row, out); });
}

void log_stored_edges(WalRecordBuffer* buffer, uint64_t table_id, const RelTable& table, uint64_t first,
                      uint64_t count, WorkerPool* pool, const Interrupt* interrupt) {
  log_rows(buffer, table_id, first, count, pool, interrupt,
           [&](uint64_t edge, std::vector<uint8_t>& out) { table.encode_edge_row(edge, out); });
}

}  // namespace tolv::processor::write
