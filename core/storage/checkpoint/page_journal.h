// The page journal of a checkpoint that rewrites single pages of a table's
// column files in place.
//
// Such a pass does not write over a current page before its manifest has a
// name: it first writes the new images of every page it rewrites into
// "pending_col_{table}.pages" (synced with the pass's other pending files),
// and the install copies them over the pages. A crash while the pages are
// written (a torn page among them) finds the manifest and the journal, and
// the open writes every image again before it loads the table; without a
// manifest the journal is deleted like any pending file. The journal goes
// once the manifest is gone (after the pages are synced, beside the log's
// cut), and before any later manifest can be named.
//
// Little-endian:
//
//   offset  size   field
//   0       4      magic "CPGJ" (43 50 47 4A)
//   4       4      version, always 1
//   8       8      table id
//   16      4      page size P
//   20      4      entry count E
//   24      E * (12 + P)  entries: column index (4), page index (8), page image (P)
//   end     4      CRC-32 of every byte before it
//
// Thread safety: plain functions over their arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

class WorkerPool;

struct JournalPage {
  uint32_t column = 0;
  uint64_t page = 0;
  std::vector<uint8_t> image;
};

// "col_{table}.pages" (the journal lives only under its pending name).
std::string page_journal_name(uint64_t table_id);

std::vector<uint8_t> page_journal_bytes(uint64_t table_id, uint32_t page_size, const std::vector<JournalPage>& pages);

// The same bytes as pieces in file order, for one vectored write that does
// not copy the images: the header, each entry's column and page index
// followed by its image (which stays in `pages`), the CRC. `heads` holds
// every byte that is not an image; the pieces point into it and into
// `pages`, so both must outlive them. With a pool, a journal of many pages
// takes its CRC in parallel parts, joined.
struct PageJournalPieces {
  std::vector<uint8_t> heads;
  std::vector<std::span<const uint8_t>> pieces;
  uint64_t size() const;
};
PageJournalPieces page_journal_pieces(uint64_t table_id, uint32_t page_size, const std::vector<JournalPage>& pages,
                                      WorkerPool* pool = nullptr);

// Writes every image of the journal at `path` over its page of
// "col_{table}_{column}" in `dir` and syncs those files. A journal that
// does not fit the layout or fails its CRC fails with InvalidData: "page
// journal {} is damaged: {}".
std::expected<void, IoError> apply_page_journal(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace tolv
