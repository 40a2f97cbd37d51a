// The log records of one statement.
//
// Write operators append a record after each change of a table; after the
// statement the connection moves them into its transaction's Batch payload
// (`take_into`; `append_batch_records` encodes records the same way into
// bytes). A statement that runs without a buffer passes
// none, and the `log_*` functions then do nothing.
//
// A bulk writer (COPY FROM) hands in its records already encoded as a
// Batch payload holds them, as one run (`push_encoded`): the run is kept as
// one Batch record whose payload it is, and joins the transaction's payload
// as it is, with no record object per row. A bulk writer whose records
// are larger than the buffer's spill size (`spills`) encodes them into a
// payload of its own made by `new_run`, which moves them out of memory as
// they come (log_payload.h), and hands that in (`push_run`).
//
// A bulk writer whose run is to be the first bytes of its transaction's
// Batch payload may write the run into the log ahead of the commit
// (`stage`, Wal::stage), while the statement goes on. The statement path
// names the log and transaction (`set_stage_target`) only when the
// transaction has logged nothing yet; the run pushed with the stage's id
// then carries the stage's mark to the transaction's payload, and that
// payload's commit writes the run's bytes no second time.
//
// Records whose log is never read back (an in-memory database's private
// log, which no open replays) are still pushed by single-row writers; a
// bulk writer asks `read_back` and leaves its run out when it is false,
// since the run could only be written and thrown away.
//
// Thread safety: the buffer has its own mutex; operators on worker threads
// may append to one buffer at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "core/common/value.h"
#include "core/storage/wal/log_payload.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

class Wal;

class WalRecordBuffer {
 public:
  // Insert {table, encode_row(values)}.
  static void log_insert(WalRecordBuffer* buffer, uint64_t table_id, std::span<const Value> values);
  // InsertAt {table, row, encode_row(values)}: the form writers use, so
  // replay puts the row where it was inserted.
  static void log_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row, std::span<const Value> values);
  // InsertAt of the edge row [UInt64 source, UInt64 destination, properties...].
  static void log_rel_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t edge, uint64_t source,
                                uint64_t destination, std::span<const Value> properties);
  // Delete {table, row}.
  static void log_delete(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row);
  // Update {table, row, column, encode_row([value])}.
  static void log_update(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row, int32_t column, const Value& value);
  // Insert of the edge row [UInt64 source, UInt64 destination, properties...].
  static void log_rel_insert(WalRecordBuffer* buffer, uint64_t table_id, uint64_t source, uint64_t destination,
                             std::span<const Value> properties);

  void push(WalRecord record);
  // Appends the records in order under one hold of the mutex.
  void push_all(std::vector<WalRecord> records);
  // Appends `count` records given in their Batch-payload encoding (tag and
  // fields, no CRCs, back to back) as one run. With the id of a stage of
  // these bytes or of their first bytes (`stage`, `stage_more`), the run
  // carries the stage's mark when it is the first thing pushed; otherwise
  // the stage is cut off.
  void push_encoded(std::vector<uint8_t> records, size_t count, uint64_t staged = 0);
  // Appends `count` records held by `run` (made by `new_run`).
  void push_run(LogPayload run, size_t count);
  // Takes every record out, in order, runs read back into their records.
  std::vector<WalRecord> take();
  // Takes everything out as pushed: each run stays one Batch record (runs
  // pushed with `push_run`, and the records before them, are one Batch
  // record read back from their payload).
  std::vector<WalRecord> take_runs();
  // Takes everything out, appended in order to `payload`.
  void take_into(LogPayload& payload);

  // The log and the transaction whose payload is to start with this
  // buffer's records (null: none, stages are refused).
  void set_stage_target(Wal* wal, uint64_t transaction_id);
  // Clears the target when the buffer holds no records, under one hold of
  // the mutex (a run that logged nothing leaves its buffer for the next
  // one); whether it held none.
  bool unstage_if_empty();
  // Writes `records` (whose CRC-32 is `crc`) into the log ahead of the
  // commit (Wal::stage) when a target is set and nothing was pushed yet;
  // the stage's id, or 0.
  uint64_t stage(std::span<const uint8_t> records, uint32_t crc);
  // Stages the records that follow those of stage `stage_id` after them
  // (Wal::stage_more) while nothing was pushed yet; false when they were
  // not written (the stage then holds the records before them).
  bool stage_more(uint64_t stage_id, std::span<const uint8_t> records, uint32_t crc);
  // Cuts the target transaction's staged bytes off the log (a bulk writer
  // that failed after staging).
  void cancel_stage();

  // Whether the log the records go to is ever read back (default: yes).
  void set_read_back(bool read_back) { read_back_.store(read_back, std::memory_order_relaxed); }
  bool read_back() const { return read_back_.load(std::memory_order_relaxed); }

  // Runs larger than `threshold` bytes spill into files in `directory`.
  void set_spill(std::filesystem::path directory, uint64_t threshold);
  // Whether the spill setting is `directory` and `threshold` already.
  bool spills_like(const std::filesystem::path& directory, uint64_t threshold) const;
  // Whether a run of `bytes` bytes is to spill.
  bool spills(uint64_t bytes) const;
  // An empty payload with the buffer's spill setting.
  LogPayload new_run() const;
  // The number of records, those of runs included.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  // The records pushed up to the last `push_run`, in their encoding, then
  // those pushed since.
  LogPayload head_;
  std::vector<WalRecord> records_;
  size_t count_ = 0;
  std::filesystem::path spill_directory_;
  uint64_t spill_threshold_ = UINT64_MAX;
  Wal* stage_wal_ = nullptr;
  uint64_t stage_transaction_ = 0;
  std::atomic<bool> read_back_ = true;
};

// Appends the records, encoded without CRCs, to a transaction's Batch
// payload; a Batch record among them (a run, see above) adds its payload as
// it is, and is moved in whole when the payload is still empty.
void append_batch_records(std::vector<uint8_t>& batch_payload, std::span<const WalRecord> records);
void append_batch_records(std::vector<uint8_t>& batch_payload, std::vector<WalRecord>&& records);

}  // namespace tolv
