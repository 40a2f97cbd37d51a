#include "core/storage/wal/log_payload.h"

#include <algorithm>
#include <utility>

#include "core/storage/wal/wal_record_buffer.h"

namespace tolv {

namespace {
// Appends to a spilled payload are gathered up to this size before they
// are written; larger ones are written as they come.
constexpr size_t kGatherBytes = size_t{1} << 20;
}  // namespace

void LogPayload::set_spill(std::filesystem::path directory, uint64_t threshold) {
  directory_ = std::move(directory);
  threshold_ = threshold;
}

void LogPayload::spill() {
  if (spilled() || failure_ || directory_.empty()) return;
  auto file = file_io::open_unnamed_temp(directory_);
  if (!file) {
    // No file to be had: the bytes stay in memory, as without a directory.
    directory_.clear();
    return;
  }
  file_ = std::move(*file);
  mark_.id = 0;
  std::vector<uint8_t> held = std::exchange(bytes_, {});
  write_out(held);
}

void LogPayload::spill_if_over(uint64_t adding) {
  if (!spilled() && !directory_.empty() && size() + adding > threshold_) spill();
}

void LogPayload::write_out(std::span<const uint8_t> bytes) {
  if (failure_ || bytes.empty()) return;
  if (auto written = file_io::write_all_at(file_, bytes, file_size_); !written) {
    failure_ = written.error();
    return;
  }
  crc_ = wal_crc32(bytes, crc_);
  file_size_ += bytes.size();
}

void LogPayload::append(std::span<const uint8_t> bytes) {
  if (failure_ || bytes.empty()) return;
  spill_if_over(bytes.size());
  if (!spilled()) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return;
  }
  if (bytes_.size() + bytes.size() > kGatherBytes) {
    write_out(bytes_);
    bytes_.clear();
  }
  if (bytes.size() >= kGatherBytes) {
    write_out(bytes);
  } else {
    if (bytes_.capacity() < kGatherBytes) bytes_.reserve(kGatherBytes);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
}

void LogPayload::append(std::vector<uint8_t>&& bytes) {
  // Bytes taken over whole are in memory already: writing them out now
  // would only write them twice when the commit follows (a COPY of edges
  // run on its own). They spill with the next append that passes the size.
  if (empty() && !spilled() && !failure_) {
    bytes_ = std::move(bytes);
    return;
  }
  append(std::span<const uint8_t>(bytes));
  std::vector<uint8_t>().swap(bytes);
}

void LogPayload::append(LogPayload&& other) {
  if (other.failure_ && !failure_) failure_ = other.failure_;
  if (failure_) return;
  if (other.empty()) return;
  if (empty() && !spilled()) {
    std::filesystem::path directory = std::move(directory_);
    const uint64_t threshold = threshold_;
    *this = std::move(other);
    if (!directory.empty() && directory_.empty()) set_spill(std::move(directory), threshold);
    return;
  }
  if (!other.spilled()) {
    append(std::span<const uint8_t>(other.bytes_));
    return;
  }
  if (auto settled = other.settle(); !settled) {
    failure_ = settled.error();
    return;
  }
  // The other's bytes lie in a file: these go to a file too, and the
  // other's are copied after them there.
  if (directory_.empty()) directory_ = other.directory_;
  spill();
  if (!spilled()) {
    // No file of our own to be had: the other's bytes come back to memory.
    auto read = other.read_all();
    if (!read) {
      failure_ = read.error();
      return;
    }
    bytes_.insert(bytes_.end(), read->begin(), read->end());
    return;
  }
  if (auto settled = settle(); !settled) return;
  if (auto copied = file_io::copy_range(other.file_, 0, file_, file_size_, other.file_size_); !copied) {
    failure_ = copied.error();
    return;
  }
  crc_ = wal_crc32_combine(crc_, other.crc_, other.file_size_);
  file_size_ += other.file_size_;
}

void LogPayload::append_records(std::span<const WalRecord> records) {
  if (failure_ || records.empty()) return;
  // No record's fixed part exceeds 25 bytes.
  size_t room = 0;
  for (const WalRecord& record : records) room += 25 + record.payload.size();
  spill_if_over(room);
  if (!spilled()) {
    append_batch_records(bytes_, records);
    return;
  }
  std::vector<uint8_t> staged;
  append_batch_records(staged, records);
  append(std::span<const uint8_t>(staged));
}

void LogPayload::append_records(std::vector<WalRecord>&& records) {
  if (records.size() == 1 && records[0].kind == WalRecordKind::Batch) {
    append(std::move(records[0].payload));
    return;
  }
  append_records(std::span<const WalRecord>(records));
}

std::vector<uint8_t> LogPayload::take_bytes() {
  mark_.id = 0;
  return std::exchange(bytes_, {});
}

std::expected<void, IoError> LogPayload::settle() {
  if (spilled() && !bytes_.empty()) {
    write_out(bytes_);
    std::vector<uint8_t>().swap(bytes_);
  }
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<std::vector<uint8_t>, IoError> LogPayload::read_all() const {
  if (failure_) return std::unexpected(*failure_);
  if (!spilled()) return bytes_;
  std::vector<uint8_t> out(size());
  if (file_size_ > 0) {
    uint8_t* into = out.data();
    auto read = file_io::read_at(file_, std::span<uint8_t* const>(&into, 1), file_size_, 0);
    if (!read) return std::unexpected(read.error());
    if (*read != file_size_) {
      return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
  }
  std::copy(bytes_.begin(), bytes_.end(), out.begin() + static_cast<std::ptrdiff_t>(file_size_));
  return out;
}

}  // namespace tolv
