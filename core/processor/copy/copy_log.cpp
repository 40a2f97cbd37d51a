#include "core/processor/copy/copy_log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

namespace tolv::processor::write {
namespace {

constexpr uint64_t kRowsPerTask = 4096;

void put_le64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes, bytes + 8);
}

// One InsertAt record as a Batch payload holds it (wal_record.h): tag,
// table id, row, payload length, then the payload `encode` appends.
template <typename Encode>
void append_insert_at(std::vector<uint8_t>& out, uint64_t table_id, uint64_t row, const Encode& encode) {
  out.push_back(wal_record_tag(WalRecordKind::InsertAt));
  put_le64(out, table_id);
  put_le64(out, row);
  const size_t length_at = out.size();
  out.resize(length_at + 4);
  encode(row, out);
  const auto length = static_cast<uint32_t>(out.size() - length_at - 4);
  for (int i = 0; i < 4; ++i) out[length_at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

// The rows' records are encoded straight into bytes, block by block (on the
// pool when one is given; the table is only read meanwhile), and the
// blocks joined in row order into one run of the buffer.
template <typename Encode>
void log_rows(WalRecordBuffer* buffer, uint64_t table_id, uint64_t first, uint64_t count, WorkerPool* pool,
              const Interrupt* interrupt, Encode encode) {
  if (buffer == nullptr || count == 0) return;
  const uint64_t blocks = (count + kRowsPerTask - 1) / kRowsPerTask;
  std::vector<std::vector<uint8_t>> parts(blocks);
  auto build = [&](uint64_t block) {
    if (interrupted(interrupt)) return;
    const uint64_t begin = block * kRowsPerTask;
    const uint64_t end = std::min(count, begin + kRowsPerTask);
    std::vector<uint8_t>& out = parts[block];
    for (uint64_t k = begin; k < end; ++k) {
      append_insert_at(out, table_id, first + k, encode);
      // Room for the block from the first record's size, so that it grows
      // at most a few times.
      if (k == begin) out.reserve(out.size() * (end - begin) + out.size() * (end - begin) / 8 + 64);
    }
  };
  auto on_blocks = [&](auto&& body) {
    if (pool != nullptr && blocks > 1) {
      pool->execute([&] { oneapi::tbb::parallel_for(uint64_t{0}, blocks, [&](uint64_t b) { body(b); }); });
    } else {
      for (uint64_t b = 0; b < blocks; ++b) body(b);
    }
  };
  on_blocks(build);
  if (interrupted(interrupt)) return;
  if (blocks == 1) {
    buffer->push_encoded(std::move(parts[0]), count);
    return;
  }
  std::vector<size_t> starts(blocks + 1, 0);
  for (uint64_t b = 0; b < blocks; ++b) starts[b + 1] = starts[b] + parts[b].size();
  std::vector<uint8_t> records(starts[blocks]);
  on_blocks([&](uint64_t b) {
    std::memcpy(records.data() + starts[b], parts[b].data(), parts[b].size());
    std::vector<uint8_t>().swap(parts[b]);
  });
  buffer->push_encoded(std::move(records), count);
}

// log_rows for rows whose record sizes `size` gives without encoding them:
// the blocks' sizes are summed first, so that the records are encoded
// straight into their place in one buffer of the exact size (no second copy
// of the whole run at any time).
template <typename Encode, typename Size>
void log_sized_rows(WalRecordBuffer* buffer, uint64_t table_id, uint64_t first, uint64_t count, WorkerPool* pool,
                    const Interrupt* interrupt, Encode encode, Size size) {
  if (buffer == nullptr || count == 0) return;
  const uint64_t blocks = (count + kRowsPerTask - 1) / kRowsPerTask;
  auto on_blocks = [&](auto&& body) {
    if (pool != nullptr && blocks > 1) {
      pool->execute([&] { oneapi::tbb::parallel_for(uint64_t{0}, blocks, [&](uint64_t b) { body(b); }); });
    } else {
      for (uint64_t b = 0; b < blocks; ++b) body(b);
    }
  };
  auto rows_of = [&](uint64_t block) {
    const uint64_t begin = block * kRowsPerTask;
    return std::pair{begin, std::min(count, begin + kRowsPerTask)};
  };
  // Each record is its payload plus tag, table id, row and length.
  constexpr size_t kRecordHeader = 1 + 8 + 8 + 4;
  std::vector<size_t> starts(blocks + 1, 0);
  on_blocks([&](uint64_t block) {
    if (interrupted(interrupt)) return;
    std::vector<uint8_t> scratch;
    size_t bytes = 0;
    const auto [begin, end] = rows_of(block);
    for (uint64_t k = begin; k < end; ++k) bytes += kRecordHeader + size(first + k, scratch);
    starts[block + 1] = bytes;
  });
  if (interrupted(interrupt)) return;
  for (uint64_t b = 0; b < blocks; ++b) starts[b + 1] += starts[b];
  std::vector<uint8_t> records(starts[blocks]);
  on_blocks([&](uint64_t block) {
    if (interrupted(interrupt)) return;
    std::vector<uint8_t> out;
    out.reserve(starts[block + 1] - starts[block]);
    const auto [begin, end] = rows_of(block);
    for (uint64_t k = begin; k < end; ++k) append_insert_at(out, table_id, first + k, encode);
    // The sizes were counted from what is encoded here; a mismatch would
    // shift every later record.
    if (out.size() != starts[block + 1] - starts[block]) {
      throw std::logic_error("log record sizes differ from their count");
    }
    std::memcpy(records.data() + starts[block], out.data(), out.size());
  });
  if (interrupted(interrupt)) return;
  buffer->push_encoded(std::move(records), count);
}

}  // namespace

void log_stored_rows(WalRecordBuffer* buffer, uint64_t table_id, const NodeTable& table, uint64_t first,
                     uint64_t count, WorkerPool* pool, const Interrupt* interrupt) {
  log_sized_rows(
      buffer, table_id, first, count, pool, interrupt,
      [&](uint64_t row, std::vector<uint8_t>& out) { table.encode_stored_row(row, out); },
      [&](uint64_t row, std::vector<uint8_t>& scratch) { return table.stored_row_bytes(row, scratch); });
}

void log_stored_edges(WalRecordBuffer* buffer, uint64_t table_id, const RelTable& table, uint64_t first,
                      uint64_t count, WorkerPool* pool, const Interrupt* interrupt) {
  log_rows(buffer, table_id, first, count, pool, interrupt,
           [&](uint64_t edge, std::vector<uint8_t>& out) { table.encode_edge_row(edge, out); });
}

}  // namespace tolv::processor::write
