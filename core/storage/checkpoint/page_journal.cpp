#include "core/storage/checkpoint/page_journal.h"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/storage/checkpoint/le_bytes.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

namespace {

constexpr uint8_t kJournalMagic[4] = {'C', 'P', 'G', 'J'};
constexpr uint32_t kJournalVersion = 1;
constexpr size_t kJournalHeaderSize = 24;

}  // namespace

std::string page_journal_name(uint64_t table_id) { return fmt::format("col_{}.pages", table_id); }

std::vector<uint8_t> page_journal_bytes(uint64_t table_id, uint32_t page_size, const std::vector<JournalPage>& pages) {
  std::vector<uint8_t> out;
  out.reserve(kJournalHeaderSize + pages.size() * (12 + page_size) + 4);
  for (const uint8_t byte : kJournalMagic) out.push_back(byte);
  le_bytes::put(out, kJournalVersion, 4);
  le_bytes::put(out, table_id, 8);
  le_bytes::put(out, page_size, 4);
  le_bytes::put(out, pages.size(), 4);
  for (const JournalPage& page : pages) {
    le_bytes::put(out, page.column, 4);
    le_bytes::put(out, page.page, 8);
    out.insert(out.end(), page.image.begin(), page.image.end());
  }
  le_bytes::put(out, wal_crc32(out), 4);
  return out;
}

std::expected<void, IoError> apply_page_journal(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto read = file_io::read_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<uint8_t> bytes = std::move(*read);
  auto damaged = [&](const std::string& reason) {
    return std::unexpected(
        IoError::of_kind(IoErrorKind::InvalidData, fmt::format("page journal {} is damaged: {}", path.filename().string(), reason)));
  };
  if (bytes.size() < kJournalHeaderSize + 4) return damaged("too short");
  if (std::memcmp(bytes.data(), kJournalMagic, 4) != 0) return damaged("bad magic");
  if (le_bytes::get(bytes, 4, 4) != kJournalVersion) return damaged(fmt::format("unknown version {}", le_bytes::get(bytes, 4, 4)));
  const uint64_t table_id = le_bytes::get(bytes, 8, 8);
  const uint64_t page_size = le_bytes::get(bytes, 16, 4);
  const uint64_t entries = le_bytes::get(bytes, 20, 4);
  if (page_size == 0 || (bytes.size() - kJournalHeaderSize - 4) / (12 + page_size) != entries ||
      (bytes.size() - kJournalHeaderSize - 4) % (12 + page_size) != 0) {
    return damaged(fmt::format("length {} does not match {} pages", bytes.size(), entries));
  }
  const std::span<const uint8_t> body(bytes.data(), bytes.size() - 4);
  if (wal_crc32(body) != le_bytes::get(bytes, bytes.size() - 4, 4)) return damaged("checksum mismatch");
  std::map<uint32_t, FileDescriptor> files;
  for (uint64_t e = 0; e < entries; ++e) {
    const size_t at = kJournalHeaderSize + e * (12 + page_size);
    const auto column = static_cast<uint32_t>(le_bytes::get(bytes, at, 4));
    const uint64_t page = le_bytes::get(bytes, at + 4, 8);
    auto it = files.find(column);
    if (it == files.end()) {
      auto file = file_io::open(dir / fmt::format("col_{}_{}", table_id, column), {.access = file_io::Access::Write});
      if (!file) return std::unexpected(std::move(file.error()));
      it = files.emplace(column, std::move(*file)).first;
    }
    const std::span<const uint8_t> image(bytes.data() + at + 12, page_size);
    if (auto ok = file_io::write_all_at(it->second, image, page * page_size); !ok) return ok;
  }
  for (auto& [column, file] : files) {
    if (auto ok = file_io::sync(file); !ok) return ok;
  }
  return {};
}

}  // namespace tolv
