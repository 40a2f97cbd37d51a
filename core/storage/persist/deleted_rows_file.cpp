/*
 * Encodes a table's deleted row numbers into bytes and reads them back from disk. The writer only
 * builds a buffer in memory, while the reader opens the file itself and checks it in stages:
 * minimum length, header fields, exact length, then each row. Both go through the same pair of
 * little-endian helpers, so the field order and widths used on one side must match the offsets
 * used on the other.
 */
#include "core/storage/persist/deleted_rows_file.h"

#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/file_system.h"

namespace tolv {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr uint32_t kVersion = 1;

// Emits the low `width` bytes of `v`, lowest first, whatever the host's byte order; higher bytes
// are dropped.
void put(std::vector<uint8_t>& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint64_t v = 0;
  // The cast comes before the shift because a `uint8_t` would otherwise be promoted to `int`, too
  // narrow for shifts up to 56.
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return v;
}

IoError damaged(uint64_t table_id, const std::string& reason) {
  return IoError::of_kind(IoErrorKind::InvalidData,
                          fmt::format("deleted-rows file {} is damaged: {}", deleted_rows_file_name(table_id), reason));
}

}  // namespace

std::string deleted_rows_file_name(uint64_t table_id) { return fmt::format("col_{}.del", table_id); }

// Writes `deleted` as given: order and range are the caller's duty, and a list that breaks either
// is refused only on reading.
std::vector<uint8_t> deleted_rows_file_bytes(uint64_t table_id, uint64_t rows, std::span<const uint64_t> deleted) {
  std::vector<uint8_t> out;
  if (deleted.empty()) return out;
  out.reserve(kHeaderSize + 8 * deleted.size());
  for (char c : std::string_view("CDEL")) out.push_back(static_cast<uint8_t>(c));
  put(out, kVersion, 4);
  put(out, table_id, 8);
  put(out, rows, 8);
  put(out, deleted.size(), 8);
  for (uint64_t row : deleted) put(out, row, 8);
  return out;
}

std::expected<std::vector<uint64_t>, IoError> read_deleted_rows_file(uint64_t table_id, uint64_t rows,
                                                                     const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / deleted_rows_file_name(table_id);
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link counts as present and goes on to
  // the open.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::vector<uint64_t>{};
  auto file = open_local_file(path.string());
  if (!file) return std::unexpected(file.error());
  auto size = (*file)->seek(0, SeekOrigin::End);
  if (!size) return std::unexpected(size.error());
  if (*size < kHeaderSize) return std::unexpected(damaged(table_id, "too short"));
  if (auto start = (*file)->seek(0, SeekOrigin::Start); !start) return std::unexpected(start.error());
  std::vector<uint8_t> header(kHeaderSize);
  if (auto ok = (*file)->read_exact(std::as_writable_bytes(std::span(header))); !ok) return std::unexpected(ok.error());
  if (std::memcmp(header.data(), "CDEL", 4) != 0) return std::unexpected(damaged(table_id, "bad magic"));
  if (const uint64_t version = get(header, 4, 4); version != kVersion) {
    return std::unexpected(damaged(table_id, fmt::format("unknown version {}", version)));
  }
  const uint64_t recorded_rows = get(header, 16, 8);
  if (recorded_rows != rows) {
    return std::unexpected(
        damaged(table_id, fmt::format("records {} rows, the column files hold {}", recorded_rows, rows)));
  }
  // The count is checked against the rows and the file's length before
  // anything is sized from it (no overflow: count <= rows < 2^61 here).
  const uint64_t count = get(header, 24, 8);
  // The order matters: the first two tests keep `8 * count` from wrapping, and the earlier "too
  // short" test keeps the subtraction from going below zero. With 3 deleted rows the size must be
  // 32 + 24 = 56.
  if (count > rows || rows > (uint64_t{1} << 60) || *size - kHeaderSize != 8 * count) {
    return std::unexpected(damaged(table_id, fmt::format("length {} does not match {} deleted rows", *size, count)));
  }
  std::vector<uint8_t> body(static_cast<size_t>(8 * count));
  // Continues at offset 32, where the header read stopped.
  if (auto ok = (*file)->read_exact(std::as_writable_bytes(std::span(body))); !ok) return std::unexpected(ok.error());
  std::vector<uint64_t> deleted;
  deleted.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t row = get(body, static_cast<size_t>(8 * i), 8);
    // Also refuses duplicates: with 10 rows, the list 3, 7, 7 fails at the second 7.
    if (row >= rows || (!deleted.empty() && row <= deleted.back())) {
      return std::unexpected(damaged(table_id, fmt::format("row {} out of order or past the rows", row)));
    }
    deleted.push_back(row);
  }
  return deleted;
}

}  // namespace tolv
