// The spill step and the reload of `NodeGroup` (file layout: spiller.h).
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"
#include "core/common/text/utf8.h"
#include "core/common/json/value_json.h"
#include "core/storage/table/node_group.h"

namespace tolv {
namespace {

constexpr size_t kReadBufferSize = 8192;
constexpr size_t kWriteFlushSize = 64 * 1024;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Reads one spill file into `columns` (one list per column, rows padded
// with Null so the lists stay aligned).
std::expected<void, StorageError> read_spill_file(const std::string& path, std::vector<std::vector<Value>>& columns) {
  auto file = file_io::open(path, {.access = file_io::Access::Read});
  if (!file) {
    return std::unexpected(
        StorageError::spiller(fmt::format("Failed to open spill file {}: {}", path, file.error().to_string())));
  }
  std::string pending;
  char buffer[kReadBufferSize];
  // Turns one line into one value per column: missing values become Null, surplus ones are
  // dropped, and a blank line adds no row. UTF-8 is checked on the whole line, not on each read,
  // because a read may end in the middle of a character.
  auto handle_line = [&](std::string_view line) -> std::expected<void, StorageError> {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      return std::unexpected(StorageError::spiller("Failed to read spill file: stream did not contain valid UTF-8"));
    }
    line = trim(line);
    if (line.empty()) return {};
    auto row = parse_value_row(line);
    if (!row) {
      return std::unexpected(
          StorageError::spiller(fmt::format("Failed to deserialize row from spill file: {}", row.error().to_string())));
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      columns[c].push_back(c < row->size() ? std::move((*row)[c]) : Value());
    }
    return {};
  };
  while (true) {
    auto n = file_io::read(*file, std::as_writable_bytes(std::span(buffer)));
    if (!n) {
      return std::unexpected(
          StorageError::spiller(fmt::format("Failed to read spill file: {}", n.error().to_string())));
    }
    if (*n == 0) break;
    pending.append(buffer, *n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (auto ok = handle_line(std::string_view(pending).substr(start, nl - start)); !ok) return ok;
    }
    // Keeps the unfinished last line: if 10 bytes follow the last newline, those 10 stay and the
    // next read is added to them.
    pending.erase(0, start);
  }
  if (!pending.empty()) return handle_line(pending);
  return {};
}

}  // namespace

std::expected<void, StorageError> NodeGroup::spill_if_needed() {
  if (chunks_.empty() || !spiller_ || num_rows_ == 0) return {};
  uint64_t threshold = spiller_->threshold();
  // A threshold of 0 turns spilling off, and holding exactly the threshold does not spill yet.
  if (threshold == 0 || held_bytes() <= threshold) return {};

  // Created before any chunk is emptied, so a failure here leaves the rows in place.
  auto file = spiller_->create_file();
  if (!file) return std::unexpected(file.error());

  std::vector<std::vector<Value>> taken;
  taken.reserve(chunks_.size());
  for (ColumnChunk& chunk : chunks_) taken.push_back(chunk.take_values());
  size_t rows = taken[0].size();

  std::string text;
  text.reserve(128);
  std::vector<Value> row(chunks_.size());
  std::expected<void, IoError> written;
  for (size_t r = 0; r < rows && written; ++r) {
    // Values are copied, not moved, out of the taken lists, because a failed write hands the same
    // lists back to the chunks.
    for (size_t c = 0; c < taken.size(); ++c) row[c] = r < taken[c].size() ? taken[c][r] : Value();
    serialize_value_row(row, text);
    text.push_back('\n');
    // Rows gather in text until it reaches 64 KiB; the second test writes out the last, smaller
    // block.
    if (text.size() >= kWriteFlushSize || r + 1 == rows) {
      written = file_io::write_all(file->file, text);
      text.clear();
    }
  }
  if (!written) {
    // Nothing may be lost: the rows go back where they were.
    for (size_t c = 0; c < chunks_.size(); ++c) chunks_[c].restore_values(std::move(taken[c]));
    (void)file_io::remove_file(file->path);
    return std::unexpected(
        StorageError::spiller(fmt::format("Failed to write spill file: {}", written.error().to_string())));
  }
  // The rows change from in-memory to recorded, so total_rows() stays the same: 300 rows in the
  // chunks become a record of 300, and num_rows_ becomes 0.
  spill_files_.push_back(SpillRecord{std::move(file->path), rows});
  num_rows_ = 0;
  return {};
}

std::expected<void, StorageError> NodeGroup::reload_spilled() {
  if (spill_files_.empty()) return {};
  if (!spiller_) return std::unexpected(StorageError::spiller("No spiller attached to NodeGroup"));

  // Everything is read into these lists before a chunk is touched, so a file that fails halfway
  // costs nothing but the lists.
  std::vector<std::vector<Value>> columns(chunks_.size());
  for (const SpillRecord& record : spill_files_) {
    // On failure the records stay in place, so a later reload can retry.
    if (auto ok = read_spill_file(record.path, columns); !ok) return ok;
  }
  for (size_t c = 0; c < chunks_.size(); ++c) {
    std::vector<Value> in_memory = chunks_[c].take_values();
    // The rows in memory are newer than the spilled ones, so they go last and each row gets back
    // its position in the group.
    for (uint64_t r = 0; r < num_rows_; ++r) {
      columns[c].push_back(r < in_memory.size() ? std::move(in_memory[r]) : Value());
    }
  }
  uint64_t total = columns.empty() ? 0 : columns[0].size();
  for (size_t c = 0; c < chunks_.size(); ++c) {
    chunks_[c] = ColumnChunk::from_values(std::move(columns[c]), chunks_[c].declared_kind());
  }
  // The count now takes in the rows from the files, so the records must go, or total_rows() would
  // count those rows twice.
  num_rows_ = total;
  std::vector<SpillRecord> done = std::move(spill_files_);
  spill_files_.clear();
  for (const SpillRecord& record : done) (void)file_io::remove_file(record.path);
  return {};
}

}  // namespace tolv
