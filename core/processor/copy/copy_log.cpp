#include "core/processor/copy/copy_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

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

// Bytes of records a spilling run encodes at a time into its one buffer
// before they are written out.
constexpr size_t kSpillStepBytes = size_t{32} << 20;

// The first byte of each block's records, from the sizes `size` gives
// (each record is its payload plus tag, table id, row and length):
// starts[b] for block b, starts[blocks] the total. `rows_of` gives a
// block's rows; `on_blocks` runs a body over every block.
template <typename OnBlocks, typename RowsOf, typename Size>
std::vector<size_t> sized_block_starts(uint64_t blocks, uint64_t first, const Interrupt* interrupt,
                                       const OnBlocks& on_blocks, const RowsOf& rows_of, const Size& size) {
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
  if (interrupted(interrupt)) return starts;
  for (uint64_t b = 0; b < blocks; ++b) starts[b + 1] += starts[b];
  return starts;
}

// The records of a spilling run: a step of blocks at a time encoded into
// one buffer (`encode_blocks`), each step written out to the run's file
// before the buffer is used again. False when a block's size did not match
// (nothing is pushed then).
template <typename EncodeBlocks>
bool push_spilled_records(WalRecordBuffer* buffer, uint64_t count, const std::vector<size_t>& starts,
                          const EncodeBlocks& encode_blocks, const std::atomic<bool>& mismatch,
                          const Interrupt* interrupt) {
  const uint64_t blocks = starts.size() - 1;
  LogPayload run = buffer->new_run();
  run.spill();
  // A step is at least one block, and never more than the spill size.
  const uint64_t step_bytes = std::min<uint64_t>(kSpillStepBytes, run.spill_threshold());
  std::vector<uint8_t> step;
  for (uint64_t from = 0; from < blocks && !interrupted(interrupt) && !mismatch;) {
    uint64_t to = from + 1;
    while (to < blocks && starts[to + 1] - starts[from] <= step_bytes) ++to;
    step.resize(starts[to] - starts[from]);
    encode_blocks(from, to, step);
    if (!mismatch) run.append(std::span<const uint8_t>(step));
    from = to;
  }
  if (interrupted(interrupt)) return true;
  if (mismatch) return false;
  buffer->push_run(std::move(run), count);
  return true;
}

// log_rows for rows whose record sizes `size` gives without encoding them:
// the blocks' sizes are summed first, so that the records are encoded
// straight into their place in one buffer of the exact size (no second copy
// of the whole run at any time). Records too large for memory (the buffer's
// `spills`) are encoded a step of blocks at a time into one buffer, each
// step written out to the run's file before the buffer is used again.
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
  const std::vector<size_t> starts = sized_block_starts(blocks, first, interrupt, on_blocks, rows_of, size);
  if (interrupted(interrupt)) return;
  std::atomic<bool> mismatch = false;
  // Encodes blocks [from, to) into `records`, which starts at the first
  // one's first byte.
  auto encode_blocks = [&](uint64_t from, uint64_t to, std::vector<uint8_t>& records) {
    auto body = [&](uint64_t block) {
      if (interrupted(interrupt) || mismatch) return;
      std::vector<uint8_t> out;
      out.reserve(starts[block + 1] - starts[block]);
      const auto [begin, end] = rows_of(block);
      for (uint64_t k = begin; k < end; ++k) append_insert_at(out, table_id, first + k, encode);
      // The sizes were counted from what is encoded here; a block of
      // another size would be a fault of this code, and the records are
      // then encoded block by block and joined instead.
      if (out.size() != starts[block + 1] - starts[block]) {
        mismatch = true;
        return;
      }
      std::memcpy(records.data() + (starts[block] - starts[from]), out.data(), out.size());
    };
    if (pool != nullptr && to - from > 1) {
      pool->execute([&] { oneapi::tbb::parallel_for(from, to, [&](uint64_t b) { body(b); }); });
    } else {
      for (uint64_t b = from; b < to; ++b) body(b);
    }
  };
  if (buffer->spills(starts[blocks])) {
    if (push_spilled_records(buffer, count, starts, encode_blocks, mismatch, interrupt)) return;
  } else {
    std::vector<uint8_t> records;
    resize_populated(records, starts[blocks], pool);
    encode_blocks(0, blocks, records);
    if (interrupted(interrupt)) return;
    if (!mismatch) {
      buffer->push_encoded(std::move(records), count);
      return;
    }
  }
  log_rows(buffer, table_id, first, count, pool, interrupt, encode);
}

// Rows one task encodes straight from a COPY's arrays.
constexpr int64_t kCopiedRowsPerBlock = 1 << 14;

// Bytes of an InsertAt record before its payload: tag, table id, row,
// payload length; then the two UInt64 endpoints of an edge row.
constexpr size_t kInsertAtHeader = 1 + 8 + 8 + 4;
constexpr size_t kEndpointBytes = 2 * 9;

}  // namespace

// How the entries of one property array are encoded (value_encoding.h):
// the value kind's tag, then a fixed-width payload or a text.
struct CopiedColumn {
  const arrow::Array* array = nullptr;
  uint8_t tag = 0;
  size_t width = 0;  // payload bytes of a fixed-width value; 0 for text
  bool text = false;
};

namespace {

std::optional<CopiedColumn> copied_column(const arrow::Array& array) {
  auto fixed = [&](ValueKind kind, size_t width) {
    return CopiedColumn{&array, static_cast<uint8_t>(kind), width, false};
  };
  switch (array.type_id()) {
    case arrow::Type::BOOL: return fixed(ValueKind::Bool, 1);
    case arrow::Type::INT64: return fixed(ValueKind::Int64, 8);
    case arrow::Type::INT32: return fixed(ValueKind::Int32, 4);
    case arrow::Type::INT16: return fixed(ValueKind::Int16, 2);
    case arrow::Type::INT8: return fixed(ValueKind::Int8, 1);
    case arrow::Type::UINT64: return fixed(ValueKind::UInt64, 8);
    case arrow::Type::UINT32: return fixed(ValueKind::UInt32, 4);
    case arrow::Type::UINT16: return fixed(ValueKind::UInt16, 2);
    case arrow::Type::UINT8: return fixed(ValueKind::UInt8, 1);
    case arrow::Type::DOUBLE: return fixed(ValueKind::Double, 8);
    case arrow::Type::FLOAT: return fixed(ValueKind::Float, 4);
    case arrow::Type::DATE32: return fixed(ValueKind::Date, 4);
    case arrow::Type::STRING: return CopiedColumn{&array, static_cast<uint8_t>(ValueKind::String), 0, true};
    default: return std::nullopt;
  }
}

// The bytes of entry `row`'s value (a valid entry) at `out`; returns the
// end.
uint8_t* put_copied_value(const CopiedColumn& column, int64_t row, uint8_t* out) {
  *out++ = column.tag;
  const arrow::Array& array = *column.array;
  if (column.text) {
    const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(out, &length, 4);
    if (!text.empty()) std::memcpy(out + 4, text.data(), text.size());
    return out + 4 + text.size();
  }
  if (array.type_id() == arrow::Type::BOOL) {
    *out = static_cast<const arrow::BooleanArray&>(array).Value(row) ? 1 : 0;
    return out + 1;
  }
  // Fixed-width entries lie in the values buffer, little-endian as stored.
  const uint8_t* values = array.data()->buffers[1]->data();
  std::memcpy(out, values + (array.offset() + row) * static_cast<int64_t>(column.width), column.width);
  return out + column.width;
}

// The bytes of the value of entry `row`: the tag of Null for a null entry.
size_t copied_value_size(const CopiedColumn& column, int64_t row) {
  if (column.array->IsNull(row)) return 1;
  if (!column.text) return 1 + column.width;
  return 1 + 4 + static_cast<size_t>(static_cast<const arrow::StringArray&>(*column.array).value_length(row));
}

}  // namespace

bool copied_edges_encodable(std::span<const ColumnBatch> batches, size_t first_column) {
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    if (batch.columns.size() < first_column) return false;
    for (size_t c = first_column; c < batch.columns.size(); ++c) {
      if (!batch.columns[c] || batch.columns[c]->length() < batch.num_rows || !copied_column(*batch.columns[c])) {
        return false;
      }
    }
  }
  return true;
}

CopiedEdgeRecords::CopiedEdgeRecords(uint64_t table_id, uint64_t first, std::span<const ColumnBatch> batches,
                                     size_t first_column, WorkerPool* pool)
    : table_id_(table_id), first_(first), batches_(batches), first_column_(first_column) {
  // Blocks of rows within one batch each; this pass sizes every block (so
  // each is written straight into its place), `write` writes them.
  for (size_t b = 0; b < batches.size(); ++b) {
    const int64_t n = batches[b].num_rows;
    for (int64_t begin = 0; begin < n; begin += kCopiedRowsPerBlock) {
      const int64_t end = std::min(n, begin + kCopiedRowsPerBlock);
      blocks_.push_back(Block{b, begin, end, rows_ + static_cast<uint64_t>(begin), 0, 0});
    }
    rows_ += static_cast<uint64_t>(std::max<int64_t>(n, 0));
  }
  on_blocks(pool, [&](Block& block) {
    const std::vector<CopiedColumn> columns = columns_of(batches_[block.batch]);
    const auto n = static_cast<size_t>(block.end - block.begin);
    size_t size = n * (kInsertAtHeader + kEndpointBytes);
    for (const CopiedColumn& column : columns) {
      if (column.array->null_count() == 0 && !column.text) {
        size += n * (1 + column.width);
        continue;
      }
      for (int64_t r = block.begin; r < block.end; ++r) size += copied_value_size(column, r);
    }
    block.size = size;
  });
  size_t total = 0;
  for (Block& block : blocks_) block.at = std::exchange(total, total + block.size);
  // Only the room: `write` makes the bytes of each step ready as it comes
  // to them, so that the first step need not wait for all of them.
  bytes_.reserve(total);
  base_ = bytes_.data();
  total_ = total;
}

std::vector<CopiedColumn> CopiedEdgeRecords::columns_of(const ColumnBatch& batch) const {
  std::vector<CopiedColumn> columns;
  for (size_t c = first_column_; c < batch.columns.size(); ++c) columns.push_back(*copied_column(*batch.columns[c]));
  return columns;
}

template <typename Body>
void CopiedEdgeRecords::on_blocks(WorkerPool* pool, const Body& body) {
  if (pool != nullptr && blocks_.size() > 1) {
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, blocks_.size(), [&](size_t i) { body(blocks_[i]); }); });
  } else {
    for (Block& block : blocks_) body(block);
  }
}

bool CopiedEdgeRecords::encode_block(Block& block, std::span<const uint64_t> src, std::span<const uint64_t> dst,
                                     bool crc) {
  const uint8_t insert_at = wal_record_tag(WalRecordKind::InsertAt);
  const std::vector<CopiedColumn> columns = columns_of(batches_[block.batch]);
  uint8_t* at = base_ + block.at;
  for (int64_t r = block.begin; r < block.end; ++r) {
    const uint64_t k = block.edge + static_cast<uint64_t>(r - block.begin);
    const uint64_t edge = first_ + k;
    *at = insert_at;
    std::memcpy(at + 1, &table_id_, 8);
    std::memcpy(at + 9, &edge, 8);
    uint8_t* payload = at + kInsertAtHeader;
    uint8_t* p = payload;
    for (const uint64_t end : {src[k], dst[k]}) {
      *p = static_cast<uint8_t>(ValueKind::UInt64);
      std::memcpy(p + 1, &end, 8);
      p += 9;
    }
    for (const CopiedColumn& column : columns) {
      if (column.array->IsNull(r)) {
        *p++ = static_cast<uint8_t>(ValueKind::Null);
      } else {
        p = put_copied_value(column, r, p);
      }
    }
    const auto length = static_cast<uint32_t>(p - payload);
    std::memcpy(at + 17, &length, 4);
    at = p;
  }
  // The sizing pass and the writing pass read the same entries; a block
  // that ends elsewhere would be a fault of this code, and the caller
  // then encodes the records from the stored edges instead.
  if (at != base_ + block.at + block.size) return false;
  // While the block's bytes are still in the cache.
  if (crc) block.crc = wal_crc32(std::span<const uint8_t>(base_ + block.at, block.size));
  return true;
}

uint32_t CopiedEdgeRecords::joined_crc(size_t from, size_t to) const {
  uint32_t joined = 0;
  for (size_t b = from; b < to; ++b) joined = wal_crc32_combine(joined, blocks_[b].crc, blocks_[b].size);
  return joined;
}

template <typename Encode, typename WaitFor, typename Stopped>
void CopiedEdgeRecords::write_steps(WorkerPool* pool, const Step& step, size_t step_bytes, const Encode& encode,
                                    const WaitFor& wait_for, const Stopped& stopped) {
  // Steps of whole blocks; step s is blocks [starts[s], starts[s + 1]).
  std::vector<size_t> starts{0};
  while (starts.back() < blocks_.size()) {
    const size_t from = starts.back();
    size_t to = from + 1;
    while (to < blocks_.size() && blocks_[to].at + blocks_[to].size - blocks_[from].at <= step_bytes) ++to;
    starts.push_back(to);
  }
  const size_t steps = starts.size() - 1;
  // A step's bytes follow those of the step before within the room
  // reserved (the buffer never moves); they are made ready (the memory
  // populated on the pool, then zeroed) while the step before is handed
  // on, which reads only its own bytes.
  auto encode_step = [&](size_t s) {
    const Block& last = blocks_[starts[s + 1] - 1];
    resize_populated(bytes_, last.at + last.size, pool);
    wait_for(starts[s], starts[s + 1]);
    if (pool != nullptr && starts[s + 1] - starts[s] > 1) {
      oneapi::tbb::parallel_for(starts[s], starts[s + 1], [&](size_t b) { encode(blocks_[b]); });
    } else {
      for (size_t b = starts[s]; b < starts[s + 1]; ++b) encode(blocks_[b]);
    }
  };
  // Read once the step's blocks are all encoded: a mismatch seen then
  // may come from a later step's block, which stops the steps a little
  // early but never hands on bad bytes.
  auto hand_on = [&](size_t s) {
    if (stopped()) return;
    const Block& head = blocks_[starts[s]];
    const Block& last = blocks_[starts[s + 1] - 1];
    step(std::span<const uint8_t>(base_ + head.at, last.at + last.size - head.at), joined_crc(starts[s], starts[s + 1]));
  };
  auto run = [&] {
    if (steps == 0) return;
    encode_step(0);
    for (size_t s = 0; s < steps; ++s) {
      if (s + 1 < steps && pool != nullptr) {
        oneapi::tbb::task_group next;
        next.run([&] { encode_step(s + 1); });
        hand_on(s);
        next.wait();
      } else {
        hand_on(s);
        if (s + 1 < steps) encode_step(s + 1);
      }
    }
  };
  if (pool != nullptr) {
    pool->execute(run);
  } else {
    run();
  }
}

std::optional<std::vector<uint8_t>> CopiedEdgeRecords::write(std::span<const uint64_t> src,
                                                             std::span<const uint64_t> dst, WorkerPool* pool,
                                                             const Interrupt* interrupt, uint32_t* crc,
                                                             const Step& step, size_t step_bytes,
                                                             const Ready& ready) && {
  if (src.size() != rows_ || dst.size() != rows_) return std::nullopt;
  std::atomic<bool> mismatch = false;
  // Endpoint rows that will not come stop the encoding like a mismatch.
  std::atomic<bool> unresolved = false;
  const bool crcs = crc != nullptr || step;
  auto stopped = [&] { return interrupted(interrupt) || mismatch || unresolved; };
  auto encode = [&](Block& block) {
    if (stopped()) return;
    if (!encode_block(block, src, dst, crcs)) mismatch = true;
  };
  // Waits for the endpoint rows of blocks [from, to).
  auto wait_for = [&](size_t from, size_t to) {
    if (!ready || from >= to || unresolved) return;
    const Block& last = blocks_[to - 1];
    if (!ready(last.edge + static_cast<uint64_t>(last.end - last.begin))) unresolved = true;
  };
  if (!step) {
    resize_populated(bytes_, total_, pool);
    wait_for(0, blocks_.size());
    on_blocks(pool, encode);
  } else {
    write_steps(pool, step, step_bytes, encode, wait_for, stopped);
  }
  if (stopped()) return std::nullopt;
  if (crc != nullptr) *crc = joined_crc(0, blocks_.size());
  return std::move(bytes_);
}

std::optional<std::vector<uint8_t>> encode_copied_edges(uint64_t table_id, uint64_t first,
                                                        std::span<const uint64_t> src, std::span<const uint64_t> dst,
                                                        std::span<const ColumnBatch> batches, size_t first_column,
                                                        WorkerPool* pool, const Interrupt* interrupt) {
  return CopiedEdgeRecords(table_id, first, batches, first_column, pool).write(src, dst, pool, interrupt);
}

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
