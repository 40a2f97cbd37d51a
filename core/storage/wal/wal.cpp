#include "core/storage/wal/wal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/file/file_io.h"
#include "core/common/file/sync_batch.h"

namespace tolv {

namespace {

// Batch payloads of this size and more are written from their own buffer,
// not copied into the flush's buffer first.
constexpr size_t kDirectPayloadBytes = size_t{1} << 16;
// Writes of more bytes than this go out in slices of this size, each
// handed to the disk as soon as it is written.
constexpr size_t kWritebackSlice = size_t{8} << 20;
// The pieces whose CRCs a commit takes on the pool and then combines.
constexpr size_t kCrcPieceBytes = size_t{4} << 20;


// The bytes of a Batch record before its payload: CRC, tag and length.
uint64_t batch_head_size() {
  std::vector<uint8_t> head;
  encode_wal_record(head, WalRecord::batch({}));
  return 4 + head.size();
}

std::expected<void, IoError> sync_directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  return file_io::sync_directory(dir);
}

// Opens the log for writing (appending, or truncating it); `created` tells
// whether this call made the file (its directory entry then still has to be
// synced).
std::expected<FileDescriptor, IoError> open_log(const std::filesystem::path& path, bool truncate, bool& created) {
  created = false;
  const file_io::OpenOptions existing{.access = file_io::Access::Write, .truncate = truncate, .append = !truncate};
  auto file = file_io::open(path, existing);
  if (!file && file.error().code == ENOENT) {
    file_io::OpenOptions fresh = existing;
    fresh.create = file_io::Create::New;
    file = file_io::open(path, fresh);
    if (file) created = true;
    else if (file.error().code == EEXIST) file = file_io::open(path, existing);
  }
  return file;
}

}  // namespace

Wal::Wal(std::filesystem::path path) : path_(std::move(path)), directory_(path_.parent_path()) {
  if (directory_.empty()) directory_ = ".";
}

void Wal::append(WalRecord record, uint64_t counted_bytes) {
  std::lock_guard lock(mutex_);
  unflushed_.push_back(std::move(record));
  unflushed_counted_.push_back(counted_bytes);
  bytes_since_checkpoint_ += counted_bytes;
}

std::expected<void, IoError> Wal::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

// The bytes of one flush go out in pieces: runs of `scratch_` (by
// position, as it grows meanwhile) and, between them, large Batch payloads
// written from where they lie (a spilled one from its file).
struct Wal::FlushPiece {
  const uint8_t* data = nullptr;  // null: scratch_ from `offset` (or the spilled payload's file)
  size_t offset = 0;
  size_t size = 0;
  bool spilled = false;
  bool staged = false;  // in the file already
};

// The steps run in this order: the file opened and the stage settled, the
// records encoded, written, synced; a failure at any of them cuts the
// written bytes off again. Whatever happens, the queued records are either
// in the file and synced or gone: a failed flush must not leave them for a
// later one.
std::expected<void, IoError> Wal::flush_locked(bool sync) {
  if (unflushed_.empty()) return {};
  auto use_stage = flush_prepare_locked();
  if (!use_stage) {
    drop_queued_locked();
    return std::unexpected(std::move(use_stage.error()));
  }
  // The kept descriptor may write at its own position rather than at the
  // end (one a checkpoint opened to cut the file): a flush around staged
  // bytes writes everything by position through the stage's descriptor.
  const FileDescriptor* file = *use_stage ? &*positional_ : &*file_;
  const uint64_t length_before = file_length_;
  scratch_.clear();
  // The header goes only into an empty file, never into the middle of one.
  if (length_before == 0) {
    scratch_.insert(scratch_.end(), kWalMagic, kWalMagic + 4);
    scratch_.push_back(static_cast<uint8_t>(kWalVersion & 0xFF));
    scratch_.push_back(static_cast<uint8_t>(kWalVersion >> 8));
  }
  std::vector<FlushPiece> pieces;
  const size_t scratch_from = flush_encode_locked(*use_stage, pieces);
  auto written = flush_write_locked(*file, *use_stage, pieces, length_before, scratch_from);
  std::expected<void, IoError> done;
  if (written) {
    done = flush_sync_locked(*file, sync);
  } else {
    done = std::unexpected(std::move(written.error()));
  }
  if (!done) {
    flush_undo_locked(*file, length_before);
    return std::unexpected(done.error());
  }
  if (*use_stage) {
    stage_.reset();
    // The kept descriptor goes on from the file's new end.
    if (!file_io::seek(*file_, 0, file_io::Whence::End)) {
      file_.reset();
      positional_.reset();
    }
  }
  file_length_ = *written;
  records_since_checkpoint_ += unflushed_.size();
  unflushed_.clear();
  unflushed_counted_.clear();
  if (scratch_.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(scratch_);
  return {};
}

void Wal::drop_queued_locked() {
  for (uint64_t counted : unflushed_counted_) bytes_since_checkpoint_ -= counted;
  unflushed_.clear();
  unflushed_counted_.clear();
}

// The spilled payload stands in for the empty one of its record.
bool Wal::queued_is_spilled(size_t index) const { return spilled_payload_ != nullptr && index == spilled_index_; }

uint64_t Wal::queued_payload_size(size_t index) const {
  return queued_is_spilled(index) ? spilled_payload_->size() : unflushed_[index].payload.size();
}

// First step of a flush: the kept descriptor opened, the stage claimed or
// cut off, every queued payload's length checked; whether the flush writes
// around the staged bytes. Nothing is written to the log before this.
std::expected<bool, IoError> Wal::flush_prepare_locked() {
  if (auto opened = open_kept(); !opened) return std::unexpected(std::move(opened.error()));
  // The commit that claims the stage writes its Batch record (the first
  // one queued) around the staged bytes; any other flush cuts them off
  // before it writes.
  const bool use_stage = stage_ && claimed_stage_ == stage_->id && stage_->offset == file_length_ &&
                         file_length_ >= kWalHeaderSize && unflushed_[0].kind == WalRecordKind::Batch &&
                         !queued_is_spilled(0) && unflushed_[0].payload.size() >= stage_->size;
  if (stage_ && !use_stage) {
    if (auto cut = cut_stage_locked(); !cut) return std::unexpected(std::move(cut.error()));
  }
  for (size_t i = 0; i < unflushed_.size(); ++i) {
    // Lengths are 32-bit in the file: a longer payload cannot be logged.
    if (queued_payload_size(i) > UINT32_MAX) {
      const uint64_t size = queued_payload_size(i);
      return std::unexpected(IoError::of_kind(
          IoErrorKind::InvalidInput, fmt::format("WAL record payload of {} bytes exceeds the 4 GiB record limit", size)));
    }
  }
  return use_stage;
}

// After `flush_prepare_locked` and the file's header (into an empty file):
// the queued records encoded into `scratch_` and `pieces`, in order; the end of `scratch_` the pieces cover up to the
// last one.
size_t Wal::flush_encode_locked(bool use_stage, std::vector<FlushPiece>& pieces) {
  size_t scratch_from = 0;
  std::vector<uint8_t> record_bytes;
  for (size_t i = 0; i < unflushed_.size(); ++i) {
    const WalRecord& record = unflushed_[i];
    const bool spilled = queued_is_spilled(i);
    const bool staged = use_stage && i == 0;
    const bool direct = encode_queued_head_locked(i, staged, record_bytes);
    const uint64_t size = queued_payload_size(i);
    if (staged) {
      // The gap before the staged bytes is this record's CRC and head,
      // nothing else (the stage was taken with no record queued), and the
      // payload's bytes after the staged ones go to the file's end.
      const auto staged_size = static_cast<size_t>(stage_->size);
      pieces.push_back(FlushPiece{nullptr, scratch_from, scratch_.size() - scratch_from, false});
      pieces.push_back(FlushPiece{record.payload.data(), 0, staged_size, false, true});
      pieces.push_back(
          FlushPiece{record.payload.data() + staged_size, 0, static_cast<size_t>(size) - staged_size, false});
      scratch_from = scratch_.size();
    } else if (direct) {
      pieces.push_back(FlushPiece{nullptr, scratch_from, scratch_.size() - scratch_from, false});
      pieces.push_back(FlushPiece{record.payload.data(), 0, static_cast<size_t>(size), spilled});
      scratch_from = scratch_.size();
    }
  }
  pieces.push_back(FlushPiece{nullptr, scratch_from, scratch_.size() - scratch_from, false});
  return scratch_from;
}

// Appends queued record `i`'s CRC and head to `scratch_`, its payload too
// unless that is written from where it lies (true then: a spilled or
// staged payload, or a large Batch one), its CRC taken over the header
// and then the payload.
bool Wal::encode_queued_head_locked(size_t i, bool staged, std::vector<uint8_t>& record_bytes) {
  const WalRecord& record = unflushed_[i];
  record_bytes.clear();
  const bool spilled = queued_is_spilled(i);
  const bool direct = spilled || staged ||
                      (record.kind == WalRecordKind::Batch && record.payload.size() >= kDirectPayloadBytes);
  const uint64_t size = queued_payload_size(i);
  if (direct) {
    encode_wal_record(record_bytes, WalRecord::batch({}));
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(record_bytes.data() + record_bytes.size() - 4, &length, 4);
  } else {
    encode_wal_record(record_bytes, record);
  }
  uint32_t crc = wal_crc32(record_bytes);
  if (spilled) {
    crc = wal_crc32_combine(crc, spilled_payload_->crc(), size);
  } else if (staged) {
    crc = wal_crc32_combine(crc, stage_->crc, stage_->size);
    crc = wal_crc32(std::span(record.payload).subspan(static_cast<size_t>(stage_->size)), crc);
  } else if (direct && payload_crc_ && payload_crc_->first == record.payload.data()) {
    crc = wal_crc32_combine(crc, payload_crc_->second, record.payload.size());
  } else if (direct) {
    crc = wal_crc32(record.payload, crc);
  }
  uint8_t crc_bytes[4];
  std::memcpy(crc_bytes, &crc, 4);
  scratch_.insert(scratch_.end(), crc_bytes, crc_bytes + 4);
  scratch_.insert(scratch_.end(), record_bytes.begin(), record_bytes.end());
  return direct;
}

// After `flush_encode_locked`: the pieces written from the log's length
// before the flush; the length after them.
std::expected<uint64_t, IoError> Wal::flush_write_locked(const FileDescriptor& file, bool use_stage,
                                                         const std::vector<FlushPiece>& pieces,
                                                         uint64_t length_before, size_t scratch_from) {
  // The copy from a spilled payload's file needs a descriptor of the log
  // that does not append (it writes at the log's end by position).
  FileDescriptor copy_target;
  std::expected<void, IoError> done;
  if (spilled_payload_ != nullptr) {
    auto target = file_io::open(path_, file_io::OpenOptions{.access = file_io::Access::Write});
    if (target) {
      copy_target = std::move(*target);
    } else {
      done = std::unexpected(std::move(target.error()));
    }
  }

  // A large payload goes out in slices, the disk writes of each started
  // as soon as it is written, so that the sync below finds little left and
  // the written pages do not pile up in the page cache. A log that is never
  // synced (an in-memory database's, cut at its next checkpoint) starts no
  // disk writes: they would only hold up that cut.
  if (use_stage && (pieces[0].size != stage_->head || scratch_from != pieces[0].size)) {
    // Cannot happen: the stage's gap was measured from the same head.
    done = std::unexpected(IoError::other("staged log bytes do not follow their record's head"));
  }
  uint64_t written = length_before;
  for (const FlushPiece& piece : pieces) {
    if (!done || piece.size == 0) continue;
    if (piece.staged) {
      written += piece.size;
      continue;
    }
    const uint8_t* data = piece.data != nullptr ? piece.data : scratch_.data() + piece.offset;
    for (size_t at = 0; done && at < piece.size; at += kWritebackSlice) {
      const size_t size = std::min(kWritebackSlice, piece.size - at);
      if (piece.spilled) {
        done = file_io::copy_range(spilled_payload_->file(), at, copy_target, written, size);
      } else if (use_stage) {
        done = file_io::write_all_at(file, std::span<const uint8_t>(data + at, size), written);
      } else {
        done = file_io::write_all(file, std::span<const uint8_t>(data + at, size));
      }
      if (done && syncs_ && piece.size > kWritebackSlice) file_io::start_writeback(file, written, size);
      written += size;
    }
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return written;
}

// After `flush_write_locked` wrote every piece: the records synced (not
// when `sync` is false), the directory beside them when owed.
std::expected<void, IoError> Wal::flush_sync_locked(const FileDescriptor& file, bool sync) {
  std::expected<void, IoError> done;
  const bool syncs = syncs_ && sync;
  if (done && syncs && directory_sync_owed_) {
    // The directory change a checkpoint left unsynced (the removal of its
    // manifest) is synced beside the records: neither waits for the
    // other, and the flush answers only once both are durable.
    SyncBatch beside;
    beside.add([this] { return sync_directory_of(path_); });
    SyncBatch::InFlight directory = beside.start();
    done = file_io::data_sync(file);
    auto synced = directory.wait();
    if (synced) directory_sync_owed_ = false;
    else if (done) done = std::move(synced);
  } else if (done && syncs) {
    done = file_io::data_sync(file);
  }
  if (done && directory_sync_pending_ && (sync || !syncs_)) {
    if (syncs_) done = sync_directory_of(path_);
    if (done) directory_sync_pending_ = false;
  }
  return done;
}

// After a failed write or sync: cut the partial (or unsynced) records off;
// a log that cannot be cut back keeps the failure for the caller, who
// fails the commit. The next flush opens the file again and reads its
// length afresh.
void Wal::flush_undo_locked(const FileDescriptor& file, uint64_t length_before) {
  const bool cut = file_io::truncate(file, length_before).has_value();
  if (cut && syncs_) (void)file_io::data_sync(file);
  // Staged bytes went with the cut; when it failed the next flush cuts
  // them again.
  if (cut) stage_.reset();
  file_.reset();
  positional_.reset();
  drop_queued_locked();
}

std::expected<void, IoError> Wal::log_commit_bytes(std::vector<uint8_t> batch_payload, uint64_t transaction_id,
                                                   WorkerPool* pool, uint64_t staged) {
  std::optional<uint32_t> payload_crc;
  // A claimed stage brings the CRC of its bytes.
  bool claimable = false;
  if (staged != 0) {
    std::lock_guard lock(mutex_);
    claimable = stage_ && stage_->id == staged;
  }
  if (pool != nullptr && !claimable && batch_payload.size() >= 2 * kCrcPieceBytes) {
    const size_t pieces = (batch_payload.size() + kCrcPieceBytes - 1) / kCrcPieceBytes;
    std::vector<uint32_t> crcs(pieces);
    auto piece = [&](size_t p) {
      const size_t begin = p * kCrcPieceBytes;
      return std::span<const uint8_t>(batch_payload).subspan(begin, std::min(kCrcPieceBytes, batch_payload.size() - begin));
    };
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, pieces, [&](size_t p) { crcs[p] = wal_crc32(piece(p)); }); });
    uint32_t crc = crcs[0];
    for (size_t p = 1; p < pieces; ++p) crc = wal_crc32_combine(crc, crcs[p], piece(p).size());
    payload_crc = crc;
  }
  std::lock_guard lock(mutex_);
  if (payload_crc) payload_crc_.emplace(batch_payload.data(), *payload_crc);
  claimed_stage_ = staged;
  const uint64_t counted = batch_payload.size();
  auto flushed = flush_commit_locked(std::move(batch_payload), counted, transaction_id);
  payload_crc_.reset();
  claimed_stage_ = 0;
  return flushed;
}

std::expected<void, IoError> Wal::flush_commit_locked(std::vector<uint8_t> batch_payload, uint64_t counted,
                                                      uint64_t transaction_id) {
  if (counted > 0) {
    unflushed_.push_back(WalRecord::batch(std::move(batch_payload)));
    unflushed_counted_.push_back(counted);
    bytes_since_checkpoint_ += counted;
  }
  unflushed_.push_back(WalRecord::commit(transaction_id));
  unflushed_counted_.push_back(8);
  bytes_since_checkpoint_ += 8;
  return flush_locked();
}

std::expected<void, IoError> Wal::log_commit(LogPayload batch_payload, uint64_t transaction_id, WorkerPool* pool) {
  if (batch_payload.failure()) return std::unexpected(*batch_payload.failure());
  if (!batch_payload.spilled() || batch_payload.empty()) {
    const uint64_t staged = batch_payload.staged();
    return log_commit_bytes(batch_payload.take_bytes(), transaction_id, pool, staged);
  }
  if (auto settled = batch_payload.settle(); !settled) return std::unexpected(settled.error());
  std::lock_guard lock(mutex_);
  spilled_payload_ = &batch_payload;
  spilled_index_ = unflushed_.size();
  // The queued Batch's own payload stays empty: the flush writes the file's.
  auto flushed = flush_commit_locked({}, batch_payload.size(), transaction_id);
  spilled_payload_ = nullptr;
  return flushed;
}

std::expected<void, IoError> Wal::log_rollback(uint64_t transaction_id, bool sync) {
  std::lock_guard lock(mutex_);
  unflushed_.push_back(WalRecord::rollback(transaction_id));
  unflushed_counted_.push_back(8);
  bytes_since_checkpoint_ += 8;
  return flush_locked(sync);
}

uint64_t Wal::stage(uint64_t transaction_id, std::span<const uint8_t> bytes, uint32_t crc) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || bytes.empty()) return 0;
  // A log not yet made is not made here.
  std::error_code missing;
  if (!file_ && !std::filesystem::exists(path_, missing)) return 0;
  if (!cut_stage_locked() || !unflushed_.empty() || !open_kept() || file_length_ < kWalHeaderSize) return 0;
  if (!positional_) {
    // Kept as long as the appending one: closing a descriptor of a file
    // cut to nothing before makes the file system start writing its pages
    // back, and a checkpoint's cut would then wait for that.
    auto positional = file_io::open(path_, file_io::OpenOptions{.access = file_io::Access::Write});
    if (!positional) return 0;
    positional_ = std::move(*positional);
  }
  stage_ = Stage{next_stage_id_++, transaction_id, file_length_, batch_head_size(), bytes.size(), crc};
  // In slices, as a flush writes a large payload (see `flush_locked`).
  uint64_t at = stage_->offset + stage_->head;
  for (size_t from = 0; from < bytes.size(); from += kWritebackSlice) {
    const std::span<const uint8_t> slice = bytes.subspan(from, std::min(kWritebackSlice, bytes.size() - from));
    if (!file_io::write_all_at(*positional_, slice, at)) {
      (void)cut_stage_locked();
      return 0;
    }
    if (syncs_ && bytes.size() > kWritebackSlice) file_io::start_writeback(*positional_, at, slice.size());
    at += slice.size();
  }
  return stage_->id;
}

bool Wal::stage_more(uint64_t stage_id, std::span<const uint8_t> bytes, uint32_t crc) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !stage_ || stage_->id != stage_id || !unflushed_.empty() || !positional_) return false;
  if (bytes.empty()) return true;
  uint64_t at = stage_->offset + stage_->head + stage_->size;
  for (size_t from = 0; from < bytes.size(); from += kWritebackSlice) {
    const std::span<const uint8_t> slice = bytes.subspan(from, std::min(kWritebackSlice, bytes.size() - from));
    if (!file_io::write_all_at(*positional_, slice, at)) {
      (void)cut_stage_locked();
      return false;
    }
    if (syncs_ && bytes.size() > kWritebackSlice) file_io::start_writeback(*positional_, at, slice.size());
    at += slice.size();
  }
  stage_->crc = wal_crc32_combine(stage_->crc, crc, bytes.size());
  stage_->size += bytes.size();
  return true;
}

void Wal::cancel_stage(uint64_t transaction_id) {
  std::lock_guard lock(mutex_);
  if (stage_ && stage_->transaction_id == transaction_id) (void)cut_stage_locked();
}

std::expected<void, IoError> Wal::cut_stage_locked() {
  if (!stage_) return {};
  if (auto opened = open_kept(); !opened) return opened;
  // Never lengthen the file: a file shorter than the stage's start lost
  // the staged bytes already.
  auto info = file_io::status(*file_);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->size > stage_->offset) {
    // A failed cut keeps the stage, so that no record is written after
    // the staged bytes: the next flush tries again first.
    if (auto cut = file_io::truncate(*file_, stage_->offset); !cut) return cut;
  }
  // A descriptor opened again after a failed flush read the length with
  // the staged bytes in it.
  file_length_ = std::min(file_length_, stage_->offset);
  stage_.reset();
  return {};
}

std::expected<Wal::CheckpointResult, IoError> Wal::checkpoint(BufferManager& buffer_manager) {
  std::lock_guard lock(mutex_);
  return checkpoint_locked(buffer_manager);
}

std::expected<std::optional<Wal::CheckpointResult>, IoError> Wal::checkpoint_if_unchanged(
    BufferManager& buffer_manager, uint64_t expected_records,
    const std::function<std::expected<void, IoError>(uint64_t log_length)>& install,
    const std::function<bool()>& after) {
  std::lock_guard lock(mutex_);
  if (!unflushed_.empty() || records_since_checkpoint_ != expected_records) return std::nullopt;
  // No commit can reach the log until the truncation is done: the files
  // installed here hold everything the log holds, and nothing more.
  if (auto installed = install(file_length_locked()); !installed) return std::unexpected(installed.error());
  auto result = checkpoint_locked(buffer_manager);
  if (!result) return std::unexpected(result.error());
  if (after() && syncs_) directory_sync_owed_ = true;
  return *result;
}

std::expected<Wal::CheckpointResult, IoError> Wal::checkpoint_locked(BufferManager& buffer_manager) {
  if (auto flushed = flush_locked(); !flushed) return std::unexpected(flushed.error());
  if (auto cut = cut_stage_locked(); !cut) return std::unexpected(cut.error());
  // The pages the log protects reach the disk before the log is cut.
  auto pages = buffer_manager.flush_all();
  if (!pages) return std::unexpected(pages.error());
  if (auto synced = buffer_manager.sync_all(); !synced) return std::unexpected(synced.error());

  {
    // No sync of its own: the flush below syncs the cut together with the
    // new header, and until then a crash finds the old bytes, an empty
    // file or a partial header, as it could before.
    // The cut opens the file by its name, so it reaches whatever file the
    // log's path names now, and its descriptor is kept for the flushes
    // that follow. A log without syncs (nobody else reaches its private
    // file) cuts through the descriptor it keeps.
    bool cut = !syncs_ && file_ && file_io::truncate(*file_, 0).has_value();
    if (!cut) {
      file_.reset();
      positional_.reset();
      bool created = false;
      auto file = open_log(path_, true, created);
      if (created) directory_sync_pending_ = true;
      if (!file) return std::unexpected(std::move(file.error()));
      file_ = std::move(*file);
    }
    file_length_ = 0;
  }
  // Only now, with the file empty, does the log forget what it held.
  const CheckpointResult result{records_since_checkpoint_, *pages};
  records_since_checkpoint_ = 0;
  bytes_since_checkpoint_ = 0;
  unflushed_.push_back(WalRecord::checkpoint());
  unflushed_counted_.push_back(8);
  bytes_since_checkpoint_ = 8;
  if (auto flushed = flush_locked(); !flushed) return std::unexpected(flushed.error());
  return result;
}

std::expected<bool, IoError> Wal::blank_records_before(uint64_t length) {
  std::lock_guard lock(mutex_);
  if (auto cut = cut_stage_locked(); !cut) return std::unexpected(cut.error());
  const uint64_t file_length = file_length_locked();
  if (length > file_length) return false;
  // Up to the header and a Checkpoint record: nothing to blank.
  constexpr uint64_t kCheckpointEnd = kWalHeaderSize + 4 + 1;
  if (length <= kWalHeaderSize || length == kCheckpointEnd) return true;
  std::vector<uint8_t> head;
  encode_wal_record(head, WalRecord::batch({}));
  const uint64_t filler_head = 4 + head.size();
  if (length < kWalHeaderSize + filler_head || length - kWalHeaderSize - filler_head > UINT32_MAX) return false;
  const auto zeros = static_cast<uint32_t>(length - kWalHeaderSize - filler_head);
  std::memcpy(head.data() + head.size() - 4, &zeros, 4);
  // The CRC over the record's head and its zeros, a slice at a time.
  static const std::vector<uint8_t> kZeros(size_t{1} << 16, 0);
  uint32_t crc = wal_crc32(head);
  for (uint64_t left = zeros; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kZeros.size()));
    crc = wal_crc32(std::span(kZeros).first(n), crc);
    left -= n;
  }
  std::vector<uint8_t> start(kWalMagic, kWalMagic + 4);
  start.push_back(static_cast<uint8_t>(kWalVersion & 0xFF));
  start.push_back(static_cast<uint8_t>(kWalVersion >> 8));
  uint8_t crc_bytes[4];
  std::memcpy(crc_bytes, &crc, 4);
  start.insert(start.end(), crc_bytes, crc_bytes + 4);
  start.insert(start.end(), head.begin(), head.end());

  std::filesystem::path temp = path_;
  temp += ".tmp";
  auto written = [&]() -> std::expected<void, IoError> {
    auto old = file_io::open(path_, {.access = file_io::Access::Read});
    if (!old) return std::unexpected(std::move(old.error()));
    auto fresh = file_io::open(temp, {.access = file_io::Access::Write, .create = file_io::Create::IfMissing,
                                      .truncate = true});
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // The zeros are the file's own: it is sized first, then written around them.
    if (auto sized = file_io::truncate(*fresh, length); !sized) return sized;
    if (auto ok = file_io::write_all_at(*fresh, start, 0); !ok) return ok;
    if (file_length > length) {
      if (auto ok = file_io::copy_range(*old, length, *fresh, length, file_length - length); !ok) return ok;
    }
    if (auto ok = file_io::data_sync(*fresh); !ok) return ok;
    if (auto ok = file_io::rename(temp, path_); !ok) return ok;
    return sync_directory_of(path_);
  }();
  // The descriptors named the file replaced (or a failed attempt's): the
  // next flush opens the log again and reads its length.
  file_.reset();
  positional_.reset();
  if (!written) {
    (void)file_io::remove_file(temp);
    return std::unexpected(written.error());
  }
  return true;
}

std::expected<void, IoError> Wal::sync_owed_directory() {
  std::lock_guard lock(mutex_);
  if (!directory_sync_owed_) return {};
  if (auto synced = sync_directory_of(path_); !synced) return synced;
  directory_sync_owed_ = false;
  return {};
}

uint64_t Wal::bytes_since_checkpoint() const {
  std::lock_guard lock(mutex_);
  return bytes_since_checkpoint_;
}

uint64_t Wal::records_since_checkpoint() const {
  std::lock_guard lock(mutex_);
  return records_since_checkpoint_;
}

size_t Wal::unflushed_count() const {
  std::lock_guard lock(mutex_);
  return unflushed_.size();
}

uint64_t Wal::file_length() const {
  std::lock_guard lock(mutex_);
  return file_length_locked();
}

uint64_t Wal::file_length_locked() const {
  if (file_) return file_length_;
  std::error_code ec;
  const uint64_t length = std::filesystem::file_size(path_, ec);
  return ec ? 0 : length;
}

std::expected<void, IoError> Wal::open_kept() {
  if (file_) return {};
  bool created = false;
  auto file = open_log(path_, false, created);
  if (created) directory_sync_pending_ = true;
  if (!file) return std::unexpected(std::move(file.error()));
  auto info = file_io::status(*file);
  if (!info) return std::unexpected(std::move(info.error()));
  file_ = std::move(*file);
  file_length_ = info->size;
  return {};
}

void Wal::restore_after_read(uint64_t records, uint64_t file_length) {
  std::lock_guard lock(mutex_);
  // Recovery may have cut the file: its length is read again.
  file_.reset();
  positional_.reset();
  unflushed_.clear();
  unflushed_counted_.clear();
  records_since_checkpoint_ = records;
  bytes_since_checkpoint_ = file_length;
}

}  // namespace tolv
