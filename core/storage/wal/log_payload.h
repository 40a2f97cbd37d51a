// A Batch payload as it grows (wal_record.h: records without CRCs, back to
// back): a transaction's until its commit, or one statement's on its way
// there.
//
// It is kept in memory until an append would pass its spill size; then
// its bytes move to a file without a name in the log's directory (gone when
// the payload goes, and after a crash, see `file_io::open_unnamed_temp`),
// the bytes appended later follow them there (small ones gathered first),
// and a CRC-32 of all the file's bytes is kept as they are written. The commit
// writes a spilled payload into `wal.log` from its file
// (`Wal::log_commit`): the same bytes as from memory.
//
// A payload without a directory never spills. A file that cannot be made
// leaves the payload in memory (as if it had no directory); a write to the
// file that fails is kept (`failure`), later appends are dropped, and the
// commit of the payload fails with it.
//
// A payload may carry the mark of a stage (Wal::stage): its first bytes
// were written into the log ahead of the commit under that stage's id. The
// mark is kept only while those bytes stay first and in memory: it moves
// with the payload when an empty one takes it over, and is dropped when the
// payload spills, hands its bytes out, or is appended after other bytes.
//
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

// The spill size of the engine's payloads: far above the log of the COPY of
// a million rows of a few columns, so that only larger ones spill.
inline constexpr uint64_t kLogSpillBytes = uint64_t{128} << 20;

class LogPayload {
 public:
  LogPayload() = default;
  // Bytes in memory (that never spill).
  LogPayload(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)
  LogPayload(LogPayload&&) noexcept = default;
  LogPayload& operator=(LogPayload&&) noexcept = default;
  LogPayload(const LogPayload&) = delete;
  LogPayload& operator=(const LogPayload&) = delete;

  // From the next append on, the payload spills into a file in `directory`
  // once it would hold more than `threshold` bytes.
  void set_spill(std::filesystem::path directory, uint64_t threshold);
  const std::filesystem::path& spill_directory() const { return directory_; }
  uint64_t spill_threshold() const { return threshold_; }

  uint64_t size() const { return file_size_ + bytes_.size(); }
  bool empty() const { return size() == 0; }
  bool spilled() const { return file_.valid(); }
  const std::optional<IoError>& failure() const { return failure_; }

  void append(std::span<const uint8_t> bytes);
  // As the span; an empty payload in memory takes the vector over whole
  // and keeps it in memory whatever its size (the next append spills it).
  void append(std::vector<uint8_t>&& bytes);
  // The other payload's bytes after these (its file copied in the kernel);
  // an empty payload takes the other over whole, in memory or in its file,
  // its own spill setting kept.
  void append(LogPayload&& other);
  // The records' encodings; a Batch record among them (a run of encoded
  // records) adds its payload as it is.
  void append_records(std::span<const WalRecord> records);
  void append_records(std::vector<WalRecord>&& records);
  // Moves the bytes into the file now, whatever the size (when a directory
  // is set and the file can be made).
  void spill();

  // In memory: the bytes.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take_bytes();
  // Spilled: writes what is gathered, so that `file` holds all `size`
  // bytes from offset 0 and `crc` is their CRC-32.
  std::expected<void, IoError> settle();
  const FileDescriptor& file() const { return file_; }
  uint32_t crc() const { return crc_; }
  // All the bytes, read back from the file when spilled.
  std::expected<std::vector<uint8_t>, IoError> read_all() const;

  // The id of the stage that holds the first bytes (see above); 0: none.
  uint64_t staged() const { return mark_.id; }
  // Marks the payload, which must be in memory and start with the bytes
  // the stage `id` wrote.
  void mark_staged(uint64_t id) { mark_.id = spilled() ? 0 : id; }

 private:
  // A stage id that a move takes along and leaves at 0 behind it.
  struct StageMark {
    uint64_t id = 0;
    StageMark() = default;
    StageMark(StageMark&& other) noexcept : id(std::exchange(other.id, 0)) {}
    StageMark& operator=(StageMark&& other) noexcept {
      id = std::exchange(other.id, 0);
      return *this;
    }
  };

  void write_out(std::span<const uint8_t> bytes);
  void spill_if_over(uint64_t adding);

  std::filesystem::path directory_;
  uint64_t threshold_ = UINT64_MAX;
  std::vector<uint8_t> bytes_;  // in memory: all bytes; spilled: those gathered for the next write
  FileDescriptor file_;
  uint64_t file_size_ = 0;  // bytes in the file
  uint32_t crc_ = 0;        // of the file's bytes
  std::optional<IoError> failure_;
  StageMark mark_;
};

}  // namespace tolv
