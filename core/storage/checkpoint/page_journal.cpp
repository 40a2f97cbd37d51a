/*
 * Builds page journals, which carry new images of a table's pages, and writes such a journal over
 * the column files. `page_journal_pieces` keeps the header, entry heads and CRC in one buffer and
 * points at the images where they lie; `page_journal_bytes` joins those pieces into one vector.
 * `apply_page_journal` checks the whole journal before its first write, then overwrites the pages
 * and syncs each file it touched. Applying a journal twice puts the same bytes in the same places,
 * so an interrupted run can be repeated.
 */
#include "core/storage/checkpoint/page_journal.h"

#include <cstring>
#include <map>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"

#include "core/common/file/file_io.h"
#include "core/storage/checkpoint/le_bytes.h"
#include "core/storage/wal/wal_record.h"

namespace tolv {

namespace {

constexpr uint8_t kJournalMagic[4] = {'C', 'P', 'G', 'J'};
constexpr uint32_t kJournalVersion = 1;
// Magic 4, version 4, table id 8, page size 4 and page count 4 make 24; an entry head is column 4
// and page number 8, so 12.
constexpr size_t kJournalHeaderSize = 24;
constexpr size_t kEntryHeadSize = 12;
// Entries per part of a CRC taken in parallel (about 2 MB of 8 KB pages).
constexpr size_t kCrcPartEntries = 256;

}  // namespace

std::string page_journal_name(uint64_t table_id) { return fmt::format("col_{}.pages", table_id); }

std::vector<uint8_t> page_journal_bytes(uint64_t table_id, uint32_t page_size, const std::vector<JournalPage>& pages) {
  const PageJournalPieces journal = page_journal_pieces(table_id, page_size, pages);
  std::vector<uint8_t> out;
  out.reserve(journal.size());
  for (const std::span<const uint8_t> piece : journal.pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

uint64_t PageJournalPieces::size() const {
  uint64_t total = 0;
  for (const std::span<const uint8_t> piece : pieces) total += piece.size();
  return total;
}

// The images are not copied: their bytes must stay alive and unchanged for as long as the returned
// pieces are used.
PageJournalPieces page_journal_pieces(uint64_t table_id, uint32_t page_size, const std::vector<JournalPage>& pages,
                                      WorkerPool* pool) {
  PageJournalPieces out;
  std::vector<uint8_t>& heads = out.heads;
  heads.reserve(kJournalHeaderSize + pages.size() * kEntryHeadSize + 4);
  for (const uint8_t byte : kJournalMagic) heads.push_back(byte);
  le_bytes::put(heads, kJournalVersion, 4);
  le_bytes::put(heads, table_id, 8);
  le_bytes::put(heads, page_size, 4);
  le_bytes::put(heads, pages.size(), 4);
  for (const JournalPage& page : pages) {
    le_bytes::put(heads, page.column, 4);
    le_bytes::put(heads, page.page, 8);
  }
  le_bytes::put(heads, 0, 4);  // the CRC's place, filled below
  // Complete from here on: the pieces point into it.
  const std::span<const uint8_t> all(heads);
  auto entry_head = [&](size_t e) { return all.subspan(kJournalHeaderSize + e * kEntryHeadSize, kEntryHeadSize); };
  // The CRC of entries [first, end), head and image each.
  auto entries_crc = [&](size_t first, size_t end) {
    uint32_t crc = 0;
    for (size_t e = first; e < end; ++e) {
      crc = wal_crc32(entry_head(e), crc);
      crc = wal_crc32(pages[e].image, crc);
    }
    return crc;
  };
  uint32_t crc = wal_crc32(all.first(kJournalHeaderSize));
  // Rounds up: 600 pages give parts of 256, 256 and 88. Up to 256 pages make a single part at most
  // and take the serial path.
  const size_t parts = (pages.size() + kCrcPartEntries - 1) / kCrcPartEntries;
  if (pool != nullptr && parts >= 2) {
    std::vector<uint32_t> crcs(parts);
    std::vector<uint64_t> lengths(parts, 0);
    pool->execute([&] {
      // Each part starts its CRC from 0 and writes only its own elements of `crcs` and `lengths`,
      // so the tasks need no lock.
      oneapi::tbb::parallel_for(size_t{0}, parts, [&](size_t p) {
        const size_t first = p * kCrcPartEntries;
        const size_t end = std::min(pages.size(), first + kCrcPartEntries);
        crcs[p] = entries_crc(first, end);
        for (size_t e = first; e < end; ++e) lengths[p] += kEntryHeadSize + pages[e].image.size();
      });
    });
    // Joined from first to last, each with its byte length, because a CRC depends on order. The
    // result has to equal the serial one: `apply_page_journal` checks the body in a single run.
    for (size_t p = 0; p < parts; ++p) crc = wal_crc32_combine(crc, crcs[p], lengths[p]);
  } else {
    for (size_t e = 0; e < pages.size(); ++e) {
      crc = wal_crc32(entry_head(e), crc);
      crc = wal_crc32(pages[e].image, crc);
    }
  }
  // Filled in place, as appending could move the buffer away from the spans taken above.
  for (size_t i = 0; i < 4; ++i) heads[heads.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  // The header, a head and an image per page, and the CRC: two pages give 6 pieces, in file order.
  out.pieces.reserve(2 * pages.size() + 2);
  out.pieces.push_back(all.first(kJournalHeaderSize));
  for (size_t e = 0; e < pages.size(); ++e) {
    out.pieces.push_back(entry_head(e));
    out.pieces.push_back(pages[e].image);
  }
  out.pieces.push_back(all.last(4));
  // The spans stay valid only while `heads` keeps its buffer; moving the vector keeps it, a copy
  // would have another.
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
  // Two pages of 8192 bytes need 24 + 2 * 8204 + 4 = 16436 bytes. An exact match keeps the reads
  // in the loop below inside `bytes`.
  if (page_size == 0 || (bytes.size() - kJournalHeaderSize - 4) / (12 + page_size) != entries ||
      (bytes.size() - kJournalHeaderSize - 4) % (12 + page_size) != 0) {
    return damaged(fmt::format("length {} does not match {} pages", bytes.size(), entries));
  }
  const std::span<const uint8_t> body(bytes.data(), bytes.size() - 4);
  // Up to here no column file was opened, so a damaged journal leaves them as they were.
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
    // Page 3 of 8192 bytes goes to byte 24576. Should a page occur twice, the later entry wins.
    if (auto ok = file_io::write_all_at(it->second, image, page * page_size); !ok) return ok;
  }
  // One sync per file after all writes. Only success means that the pages are durable; after an
  // error the journal is still needed.
  for (auto& [column, file] : files) {
    if (auto ok = file_io::sync(file); !ok) return ok;
  }
  return {};
}

}  // namespace tolv
