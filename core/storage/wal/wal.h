// The write-ahead log writer: `wal.log`.
//
// File layout (little-endian):
//
//   offset  size  content
//   0       4     magic "TOLV" (54 4F 4C 56)
//   4       2     format version, unsigned 16-bit, 2
//   6       ...   records, each: CRC-32 of the record (4 bytes), then the
//                 record (tag and fields, wal_record.h)
//
// There is no record count, length prefix or end marker: tags and fields
// give each record's length. Inserts are written as InsertAt records (tag
// 'J', wal_record.h), which name the row they were given, so replay puts
// every row, and every later record, where it was logged; version-2
// readers take both 'I' and 'J'. After a checkpoint the file holds the header
// and one Checkpoint record (11 bytes: 54 4F 4C 56 02 00, 95 77 0C 33, 4B),
// followed by the records of each transaction committed or rolled back
// since, in flush order: a commit writes its Batch (when it logged
// anything) and its Commit record in one flush.
//
// Durability: every flush ends with fdatasync; the directory is synced when
// the flush created the file (a log made with `disable_syncs` skips both).
// The file stays open between flushes. A flush that fails cuts the file back to its
// length before the flush and drops the records it tried to write, so a
// failed commit never reaches the file later (not even after the Rollback
// record that follows it). `checkpoint` first writes and syncs the page
// cache's dirty pages, then truncates the log; the log's state changes only
// once the truncation succeeded.
//
// Only records not yet in the file are kept in memory (a commit's Batch
// payload that spilled stays in its file until it is copied in). A record whose
// payload does not fit the 32-bit length field fails its flush (InvalidInput).
//
// Staged bytes: a bulk writer may write the first bytes of its transaction's
// Batch payload into the file before the commit (`stage`), while it still
// works on the rest of the statement. They go where that commit's Batch
// record will put them: after the file's last record, behind a gap of the
// record's CRC and head. The gap reads as zeros, an unknown tag, so a reader
// finds the log ending there as at a torn write, and recovery cuts the bytes
// off. Only the commit that claims the stage (its payload carries the
// stage's mark, LogPayload::staged) fills the gap and writes the payload's
// remaining bytes and its Commit record after them. Any other flush, a
// checkpoint, or a cancel cuts the staged bytes off first. The log's own
// length (`file_length`) leaves them out until the commit.
//
// Thread safety: every method takes the log's own mutex; `checkpoint` takes
// the buffer manager's locks inside it (order: log, then page cache).
// Errors are the operating system's `IoError`s.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"
#include "core/common/task_system.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/wal/log_payload.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

inline constexpr char kWalMagic[4] = {'T', 'O', 'L', 'V'};
inline constexpr uint16_t kWalVersion = 2;
inline constexpr uint64_t kWalHeaderSize = 6;

class Wal {
 public:
  struct CheckpointResult {
    uint64_t records = 0;  // records logged since the previous checkpoint (its Checkpoint record included)
    uint64_t pages = 0;    // dirty pages written back
  };

  explicit Wal(std::filesystem::path path);

  // A log that needs no durability (the private log of an in-memory
  // database, gone with the process): its flushes write the same bytes but
  // issue no sync of the file or its directory.
  void disable_syncs() { syncs_ = false; }
  bool syncs() const { return syncs_; }

  const std::filesystem::path& path() const { return path_; }

  // Queues a record for the next flush and adds `counted_bytes` to
  // `bytes_since_checkpoint` (payload length for a Batch, 8 for a Commit or
  // Rollback).
  void append(WalRecord record, uint64_t counted_bytes);
  // Writes every queued record (the header first when the file is empty)
  // and syncs. Nothing queued: the file is not touched. A directory sync
  // owed by a checkpoint's `after` runs beside the data sync, and the flush
  // succeeds only when both did (a failed one stays owed): no record
  // written after that change counts as durable before the change does.
  std::expected<void, IoError> flush();

  // A transaction's commit: its Batch (when `batch_payload` is not empty)
  // and its Commit record, queued and flushed under one hold of the mutex.
  // With a pool, the CRC of a large payload in memory is taken in pieces on
  // its threads first (outside the mutex); a payload that spilled
  // (log_payload.h) is copied into the file from its own in the kernel,
  // its CRC the one kept while it was written. The bytes written are the
  // same either way. A payload that failed fails the commit before the file
  // is touched.
  std::expected<void, IoError> log_commit(LogPayload batch_payload, uint64_t transaction_id,
                                          WorkerPool* pool = nullptr);
  // A Rollback record, queued and written. With `sync` false the write is
  // not synced: replay reads no Rollback record, so it needs no
  // durability of its own, and the next commit's sync covers it.
  std::expected<void, IoError> log_rollback(uint64_t transaction_id, bool sync = true);

  // Writes `bytes`, the first bytes of the Batch payload that the commit of
  // `transaction_id` is to log, into the file ahead of that commit (see
  // "Staged bytes" above), replacing any stage before. `crc` is their
  // CRC-32 (wal_crc32): the commit that claims them takes its record's
  // CRC from it instead of reading them again. Returns the stage's
  // id (never 0), or 0 when nothing was staged: the log is busy (its mutex
  // is held elsewhere: the caller never waits for it), has records queued
  // or none in the file yet, or the write failed (its bytes are then cut
  // off again).
  uint64_t stage(uint64_t transaction_id, std::span<const uint8_t> bytes, uint32_t crc);
  // Writes `bytes`, the payload's bytes that follow those staged so far,
  // after them, so that a writer can stage its payload piece by piece as
  // each is ready (`crc`: theirs alone). False when nothing was written:
  // `stage_id` is not the current stage (it was cut or replaced), the log
  // is busy (never waited for) or has records queued; the stage then
  // stays as it was, the first bytes of the payload, and its commit writes
  // the rest. A failed write cuts the whole stage off.
  bool stage_more(uint64_t stage_id, std::span<const uint8_t> bytes, uint32_t crc);
  // Cuts the staged bytes of `transaction_id` off the file, when there are.
  void cancel_stage(uint64_t transaction_id);

  // Flushes the log, writes back and syncs every dirty page of the cache,
  // truncates the file and starts it again with the header and one
  // Checkpoint record. `bytes_since_checkpoint` is then 8.
  std::expected<CheckpointResult, IoError> checkpoint(BufferManager& buffer_manager);

  // The checkpoint of persisted tables. Under one hold of the mutex: when
  // the log still holds exactly `expected_records` written records and
  // nothing queued (no commit or rollback came in since the caller's data
  // was taken), runs `install` with the file's length (`file_length`;
  // it makes the new table files current)
  // and then `checkpoint`'s write-back and truncation, then `after` (still
  // under the mutex, only when the truncation succeeded). Otherwise nothing
  // is done and the answer is nullopt. A failure of `install` is returned
  // and the log is left whole. When `after` answers true it changed the
  // log's directory and left that change unsynced: the next flush syncs
  // the directory beside its own data sync (see `flush`).
  std::expected<std::optional<CheckpointResult>, IoError> checkpoint_if_unchanged(
      BufferManager& buffer_manager, uint64_t expected_records,
      const std::function<std::expected<void, IoError>(uint64_t log_length)>& install,
      const std::function<bool()>& after);

  // Once an install that stopped short (its manifest saying `length`) is
  // finished, the records before `length` are all in the table files. This
  // makes them unreadable without moving any later record: the file is
  // written anew (through "wal.log.tmp", synced, renamed, the directory
  // synced) with the bytes from 6 to `length` as one Batch record of zeros
  // that no Commit follows, so a replay from the start and one from
  // `length` read the same. True when the log holds no record before
  // `length` any more; false (nothing changed) when `length` is no record
  // boundary it can fill that way or lies past the file's end.
  std::expected<bool, IoError> blank_records_before(uint64_t length);

  // Syncs the log's directory now when a checkpoint's `after` left a sync
  // owed (the next flush would otherwise take it); nothing otherwise. A
  // failure leaves it owed.
  std::expected<void, IoError> sync_owed_directory();

  // The file's length in bytes: as this log wrote it while it keeps the
  // file open, else as the file system tells (0 without a file).
  uint64_t file_length() const;

  // Transactions' payloads, and the runs of bulk writers, spill into files
  // in the log's directory past this many bytes (log_payload.h):
  // kLogSpillBytes unless set otherwise (tests set small sizes).
  uint64_t payload_spill_bytes() const { return payload_spill_bytes_.load(std::memory_order_relaxed); }
  void set_payload_spill_bytes(uint64_t bytes) { payload_spill_bytes_.store(bytes, std::memory_order_relaxed); }
  // The folder of the log file ("." for a bare file name); fixed at
  // construction, as the path is.
  const std::filesystem::path& directory() const { return directory_; }

  uint64_t bytes_since_checkpoint() const;
  // Records in the file since the last checkpoint's truncation.
  uint64_t records_since_checkpoint() const;
  // Records queued and not yet written.
  size_t unflushed_count() const;

  // The state after recovery has read `records` records from a file of
  // `file_length` bytes: all count as written and the counter of logged
  // bytes is the file's length.
  void restore_after_read(uint64_t records, uint64_t file_length);

 private:
  // `sync` false writes the queued records without syncing them.
  std::expected<void, IoError> flush_locked(bool sync = true);
  // The steps of `flush_locked` (wal.cpp), in the order it runs them.
  struct FlushPiece;
  void drop_queued_locked();
  bool queued_is_spilled(size_t index) const;
  uint64_t queued_payload_size(size_t index) const;
  std::expected<bool, IoError> flush_prepare_locked();
  size_t flush_encode_locked(bool use_stage, std::vector<FlushPiece>& pieces);
  bool encode_queued_head_locked(size_t i, bool staged, std::vector<uint8_t>& record_bytes);
  std::expected<uint64_t, IoError> flush_write_locked(const FileDescriptor& file, bool use_stage,
                                                      const std::vector<FlushPiece>& pieces, uint64_t length_before,
                                                      size_t scratch_from);
  std::expected<void, IoError> flush_sync_locked(const FileDescriptor& file, bool sync);
  void flush_undo_locked(const FileDescriptor& file, uint64_t length_before);
  std::expected<void, IoError> log_commit_bytes(std::vector<uint8_t> batch_payload, uint64_t transaction_id,
                                                WorkerPool* pool, uint64_t staged = 0);
  // Cuts the staged bytes off the file and forgets the stage. The caller
  // holds the mutex.
  std::expected<void, IoError> cut_stage_locked();
  // Queues the Batch (`counted` bytes; none when 0) and the Commit record,
  // and flushes them. The caller holds the mutex.
  std::expected<void, IoError> flush_commit_locked(std::vector<uint8_t> batch_payload, uint64_t counted,
                                                   uint64_t transaction_id);
  std::expected<CheckpointResult, IoError> checkpoint_locked(BufferManager& buffer_manager);
  // Opens the kept descriptor when there is none. The caller holds the mutex.
  std::expected<void, IoError> open_kept();
  uint64_t file_length_locked() const;

  std::filesystem::path path_;
  // Kept, not derived per call: every statement run hands it to its spill
  // settings.
  std::filesystem::path directory_;
  std::atomic<uint64_t> payload_spill_bytes_ = kLogSpillBytes;
  mutable std::mutex mutex_;
  std::vector<WalRecord> unflushed_;
  std::vector<uint64_t> unflushed_counted_;  // counted bytes of each queued record
  uint64_t records_since_checkpoint_ = 0;
  uint64_t bytes_since_checkpoint_ = 0;
  bool directory_sync_pending_ = false;  // the file was created and its directory entry is not yet durable
  bool directory_sync_owed_ = false;     // a checkpoint changed the directory; the next flush syncs it
  bool syncs_ = true;
  // The log's appending descriptor, kept from one flush to the next, and
  // the file's length as this log wrote it (valid while the descriptor is
  // kept). A failed flush or truncation drops it; the next one opens the
  // file again.
  std::optional<FileDescriptor> file_;
  uint64_t file_length_ = 0;
  std::vector<uint8_t> scratch_;
  // The CRC of one queued Batch payload taken before the flush (its bytes'
  // address and CRC), used by the flush that writes it.
  std::optional<std::pair<const uint8_t*, uint32_t>> payload_crc_;
  // The spilled payload of the commit being flushed: the queued Batch
  // record at `spilled_index_` (its own payload empty) stands for it.
  const LogPayload* spilled_payload_ = nullptr;
  size_t spilled_index_ = 0;
  // The bytes staged ahead of a commit: `size` payload bytes from `offset`
  // (the file's length when staged, where the Batch record's CRC goes) plus
  // the gap `head`.
  struct Stage {
    uint64_t id = 0;
    uint64_t transaction_id = 0;
    uint64_t offset = 0;
    uint64_t head = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  std::optional<Stage> stage_;
  // A descriptor of the log that writes by position (staged bytes and the
  // commit around them), kept and dropped together with `file_`.
  std::optional<FileDescriptor> positional_;
  uint64_t next_stage_id_ = 1;
  // The stage the commit being flushed claims (0: none).
  uint64_t claimed_stage_ = 0;
};

}  // namespace tolv
