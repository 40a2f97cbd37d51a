// The log records of rows and edges that COPY FROM stored: one InsertAt per
// node row (`encode_row` of the row) or edge ([UInt64 source, UInt64
// destination, properties...]), in row order, exactly what
// `WalRecordBuffer::log_insert_at` / `log_rel_insert_at` write for them.
// The payloads are encoded from the stored values, so the log replays what
// the table holds (or, for edges, from the very arrays and endpoint rows
// the table stores them from, where that gives the same bytes). The records go to the buffer already encoded, as one run
// (`WalRecordBuffer::push_encoded`). A null buffer logs nothing.
//
// Thread safety: the caller holds the table (any lock side) and nothing
// changes it meanwhile; with a pool the rows are encoded on its threads.
// The buffer locks itself once for the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/common/columnar/column_batch.h"

#include "core/common/interrupt.h"
#include "core/common/task_system.h"

#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"
#include "core/storage/wal/wal_record_buffer.h"

namespace tolv::processor::write {

struct CopiedColumn;

// A requested `interrupt` stops the encoding between blocks of 4096 rows
// and then logs nothing (the caller fails the statement).
void log_stored_rows(WalRecordBuffer* buffer, uint64_t table_id, const NodeTable& table, uint64_t first,
                     uint64_t count, WorkerPool* pool = nullptr, const Interrupt* interrupt = nullptr);
void log_stored_edges(WalRecordBuffer* buffer, uint64_t table_id, const RelTable& table, uint64_t first,
                      uint64_t count, WorkerPool* pool = nullptr, const Interrupt* interrupt = nullptr);

// The records of edges `first`, `first` + 1, ... that a COPY stores from
// `batches` (property arrays from `first_column` on, as
// `RelTable::append_columns` takes them) between the endpoint rows `src`
// and `dst`, encoded straight from those arrays and rows: the same bytes
// log_stored_edges gives once they are stored, without reading the table,
// so they can be encoded while it is being filled. Only arrays of the types
// whose stored values are their entries as they are (booleans, integers,
// floating point, text, dates) are read this way: `copied_edges_encodable`
// tells whether every property array is one. Nullopt when interrupted
// (between blocks of rows), when `src`/`dst` do not match the batches, or
// when a block's bytes did not come out at the size measured for them (a
// fault of this code; the caller then encodes from the stored edges).
bool copied_edges_encodable(std::span<const ColumnBatch> batches, size_t first_column);
std::optional<std::vector<uint8_t>> encode_copied_edges(uint64_t table_id, uint64_t first,
                                                        std::span<const uint64_t> src, std::span<const uint64_t> dst,
                                                        std::span<const ColumnBatch> batches, size_t first_column,
                                                        WorkerPool* pool = nullptr,
                                                        const Interrupt* interrupt = nullptr);

// encode_copied_edges in two steps: the records are sized from the property
// arrays alone and room for them is taken at construction (so that it can
// happen while the endpoint rows are being resolved), and `write` encodes
// them once the endpoint rows are known, with the same results.
// `batches` must outlive the object.
class CopiedEdgeRecords {
 public:
  CopiedEdgeRecords(uint64_t table_id, uint64_t first, std::span<const ColumnBatch> batches, size_t first_column,
                    WorkerPool* pool = nullptr);
  // With `crc`, also the CRC-32 of the bytes (wal_crc32), taken block by
  // block as each is written and joined in order.
  //
  // With `step`, the bytes are encoded a step of about `step_bytes` at a
  // time (whole blocks of rows, at least one), and `step` is called on the
  // calling thread with each step's bytes and their CRC-32, in order, as
  // soon as they are encoded, while the next step is encoded on the pool
  // (so the caller can write them out meanwhile). A step whose bytes did
  // not come out right is not handed on, nor is anything after it, nor
  // anything once interrupted; the result is then nullopt.
  //
  // With `ready`, the endpoint rows need not all be known at the call:
  // before the records of edges [0, rows) are encoded, `ready(rows)` is
  // called (on any of the pool's threads) and returns once the endpoint
  // rows of those edges are in `src` and `dst`; false when they will not
  // come, which stops the encoding (the result is then nullopt).
  using Step = std::function<void(std::span<const uint8_t> bytes, uint32_t crc)>;
  using Ready = std::function<bool(uint64_t rows)>;
  static constexpr size_t kStepBytes = size_t{16} << 20;
  std::optional<std::vector<uint8_t>> write(std::span<const uint64_t> src, std::span<const uint64_t> dst,
                                            WorkerPool* pool = nullptr, const Interrupt* interrupt = nullptr,
                                            uint32_t* crc = nullptr, const Step& step = {},
                                            size_t step_bytes = kStepBytes, const Ready& ready = {}) &&;

 private:
  struct Block {
    size_t batch = 0;
    int64_t begin = 0;  // rows within the batch
    int64_t end = 0;
    uint64_t edge = 0;  // position of its first row among all rows
    size_t at = 0;      // its first byte
    size_t size = 0;
    uint32_t crc = 0;   // of its bytes, when asked for
  };
  std::vector<CopiedColumn> columns_of(const ColumnBatch& batch) const;
  template <typename Body>
  void on_blocks(WorkerPool* pool, const Body& body);
  // Encodes the block's records into their place; false when they did not
  // come out at the size measured for them.
  bool encode_block(Block& block, std::span<const uint64_t> src, std::span<const uint64_t> dst, bool crc);
  // The CRC-32 of blocks [from, to)'s bytes, from each block's.
  uint32_t joined_crc(size_t from, size_t to) const;
  // `write` a step of about `step_bytes` at a time: each step handed to
  // `step` while the next is encoded (`encode` a block, after `wait_for` its
  // endpoint rows), none once `stopped()`.
  template <typename Encode, typename WaitFor, typename Stopped>
  void write_steps(WorkerPool* pool, const Step& step, size_t step_bytes, const Encode& encode,
                   const WaitFor& wait_for, const Stopped& stopped);

  uint64_t table_id_ = 0;
  uint64_t first_ = 0;
  std::span<const ColumnBatch> batches_;
  size_t first_column_ = 0;
  std::vector<Block> blocks_;
  uint64_t rows_ = 0;
  std::vector<uint8_t> bytes_;  // room for every record reserved at construction
  uint8_t* base_ = nullptr;     // bytes_.data(), which stays put
  size_t total_ = 0;            // bytes of every record
};

}  // namespace tolv::processor::write
