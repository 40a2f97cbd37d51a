// Column files: the persisted values of one column of one table.
//
// A column file "col_{table id}_{column index}" in the database directory is
// a run of fixed-size pages (layout in page.h) read and written through the
// database's `BufferManager`; column page i is page i of the file. Values
// are appended in row order, each in the binary value encoding
// (value_encoding.h) after the column's compression transform
// (compression.h). A page takes values until its 256th or until the next one
// does not fit; values never span pages. A value whose stored form fits in
// no page (more than page_size - 1028 bytes) is handed to the caller's
// `OverflowMap` by `append_or_overflow`, and a Null takes its row's place.
//
// The sibling metadata file (the column file's path with the extension
// "meta"), little-endian, 40 + 8 * c bytes:
//
//   offset  size   field
//   0       4      magic "CMET" (43 4D 45 54)
//   4       4      version, always 1
//   8       4      logical type code (the one-byte code widened)
//   12      8      table id
//   20      4      column index
//   24      8      number of values
//   32      8      page count c
//   40      8 * c  first row of each page, in page order
//
// Reading takes the counts and the page list and checks them against each
// other and against the column file before anything is sized from them:
// the first page starts at row 0, every page holds at most 256 rows (the
// rows from its first row to the next page's), the value count ends inside
// the last page (0 values without pages), and the file holds every
// recorded page. The version, type, table and column fields are not
// checked. The metadata is written through a temporary file and a rename,
// and synced with or after the pages (`flush`, or the batch of
// `write_back`); the checkpoint names it only once both are durable, so
// metadata that names pages the file lacks, or more values than its pages
// hold, is damage.
//
// Errors are `IoError`s with a kind and a fixed text:
//   OutOfMemory   "value of {} bytes does not fit in page (page_size={}, used={})"
//   InvalidData   "column metadata file too small", "invalid column metadata
//                 magic bytes", "column metadata file truncated
//                 (page_row_offsets)", "column metadata page 0 starts at
//                 row {}", "column metadata page {} starts at row {} after
//                 page {} at row {}", "column metadata records {} values,
//                 more than its {} pages hold", "column metadata records {}
//                 values, but its last page starts at row {}", "column file
//                 {} holds {} of the {} pages its metadata records", "page
//                 too small for header: {} < {}", "value offset out of bounds"
//   InvalidInput  "row index {} out of range (num_values = {})",
//                 "local row out of range"
//   Other         operating-system failures, with the system's text
// Decoding failures of a stored value become InvalidData with the decoder's
// text.
//
// A new page is a zero frame in the cache; it reaches the file with the
// write-back of its values (a file is therefore only complete after
// `flush`, which also sets its length to exactly the column's pages).
//
// Thread safety: a column file is used by one thread at a time; the buffer
// manager it shares is thread-safe. While values are appended the column
// keeps its last page pinned; `flush` and destruction give the pin back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/errors.h"
#include "core/common/file/io_error.h"
#include "core/common/file/sync_batch.h"
#include "core/common/value.h"
#include "core/common/columnar/vector.h"
#include "core/storage/column/column_chunk.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/buffer/free_space_manager.h"
#include "core/storage/buffer/page.h"

namespace tolv {

// Row index -> plain binary encoding of a value that fits in no page.
using OverflowMap = std::unordered_map<uint64_t, std::vector<uint8_t>>;

inline constexpr uint32_t kColumnMetadataVersion = 1;
inline constexpr uint64_t kColumnMetadataHeaderSize = 40;

// What a metadata file records, read and checked (see the layout above).
struct ColumnMetadata {
  uint64_t num_values = 0;
  std::vector<uint64_t> page_row_offsets;
};

class ColumnFile {
 public:
  // Registers "col_{table_id}_{column_index}" with the buffer manager and
  // counts the file's pages. The column starts empty whatever the file
  // holds; `read_column_metadata` loads what it records. Fails when
  // `page_size` is 0 or differs from the buffer manager's.
  static std::expected<ColumnFile, IoError> open(uint8_t logical_type, uint64_t table_id, uint32_t column_index,
                                                 const std::filesystem::path& directory,
                                                 std::shared_ptr<BufferManager> buffer_manager, uint64_t page_size,
                                                 uint8_t compression);

  // The same under another file name in `directory` (a column being
  // rewritten beside its current file); table id and column index are the
  // ones the metadata records.
  static std::expected<ColumnFile, IoError> open_named(uint8_t logical_type, uint64_t table_id, uint32_t column_index,
                                                       const std::filesystem::path& directory,
                                                       std::shared_ptr<BufferManager> buffer_manager,
                                                       uint64_t page_size, uint8_t compression, std::string name);

  ColumnFile(ColumnFile&&) noexcept = default;
  ColumnFile& operator=(ColumnFile&&) noexcept = default;

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path metadata_path() const;
  uint64_t file_pages() const { return file_pages_; }
  uint64_t page_size() const { return page_size_; }
  uint64_t num_values() const { return num_values_; }
  uint64_t page_count() const { return page_count_; }
  const std::vector<uint64_t>& page_row_offsets() const { return page_row_offsets_; }
  uint64_t table_id() const { return table_id_; }
  uint32_t column_index() const { return column_index_; }
  uint8_t compression() const { return compression_; }
  uint8_t logical_type() const { return logical_type_; }
  PhysicalType physical_type() const { return physical_type_; }
  uint64_t fixed_width() const { return fixed_width_; }
  const std::shared_ptr<FreeSpaceManager>& free_space() const { return free_space_; }

  // Appends one value as row `num_values()`. On failure nothing changes
  // except that a page allocated for the value stays (empty).
  std::expected<void, IoError> append_value(const Value& value);
  // Appends the value, or, when its stored form fits in no page, puts its
  // plain encoding into `overflow` under `row` and appends Null instead.
  // Other failures: StorageError::page("persistence I/O error: {}").
  std::expected<void, StorageError> append_or_overflow(OverflowMap& overflow, uint64_t row, const Value& value);
  // The same for a run of values, rows `num_values()` onwards, with the
  // same pages as one call per value; a page is latched once per run of
  // values that fill it. A failure keeps the values appended before it.
  std::expected<void, IoError> append_values(std::span<const Value> values);
  std::expected<void, StorageError> append_values_or_overflow(OverflowMap& overflow, std::span<const Value> values);
  // The same for cells [first, first + count) of a chunk: the stored form
  // of a typed chunk's cell is written from its buffers (the same bytes its
  // value would give), with no `Value` per cell.
  std::expected<void, StorageError> append_chunk_or_overflow(OverflowMap& overflow, const ColumnChunk& chunk,
                                                             size_t first, size_t count);

  // A page laid out in memory as appends lay it out (values back to back,
  // the rest zeros): a checkpoint rebuilds the pages holding changed cells
  // this way and writes them over the current ones (`patch_page`).
  struct PageImage {
    std::vector<uint8_t> bytes;  // page_size() bytes
    uint32_t count = 0;
    uint32_t used = 0;
  };
  PageImage empty_page_image() const { return PageImage{std::vector<uint8_t>(page_size_, 0), 0, 0}; }
  // Whether a stored form of `length` bytes goes into `image` (as an
  // append would put it into a tail page holding the same).
  bool image_fits(const PageImage& image, size_t length) const {
    return image.count < kMaxValuesPerPage && kPageHeaderSize + image.used + length <= page_size_;
  }
  // Whether a stored form of `length` bytes fits no page (it goes to the
  // overflow file, a Null in its place at the start of a new page).
  bool overflows_page(size_t length) const { return kPageHeaderSize + length > page_size_; }
  static void image_put(PageImage& image, std::span<const uint8_t> stored);
  // Scratch bytes a stored form is built in.
  struct StoredScratch {
    uint8_t scalar[9] = {};
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> stored;
  };
  // The stored form of cell `index` of a chunk (typed or boxed), and of a
  // value; valid until the next call on this column.
  std::span<const uint8_t> stored_form(const ColumnChunk& chunk, size_t index);
  std::span<const uint8_t> stored_form(const Value& value) { return stored_form_of(value); }
  // The same in the caller's scratch, which any number of threads may do
  // at once (each with its own).
  std::span<const uint8_t> stored_form(const ColumnChunk& chunk, size_t index, StoredScratch& scratch) const;
  std::span<const uint8_t> stored_form(const Value& value, StoredScratch& scratch) const;
  // Puts `image` in the cache as page `page_index` of this file (dirty,
  // written back by the next flush); nothing reaches the file before that.
  std::expected<void, IoError> patch_page(uint64_t page_index, std::span<const uint8_t> image);

  // A new zero page at the end of the column; its index.
  std::expected<uint64_t, IoError> allocate_page();
  // Places one stored value at the end of page `page_index` (which holds
  // fewer than 256 values).
  std::expected<void, IoError> write_to_page(uint64_t page_index, std::span<const uint8_t> stored);
  // A copy of one page.
  std::expected<std::vector<uint8_t>, IoError> read_page(uint64_t page_index);

  // Writes the column's dirty pages, makes the file exactly `page_count()`
  // pages long, and syncs it.
  std::expected<void, IoError> flush();
  // `flush` with the sync left to `batch`, which the caller runs before
  // anything names the written pages.
  std::expected<void, IoError> write_back(SyncBatch& batch);

  // One value by row index.
  std::expected<Value, IoError> read_value(uint64_t row);
  // Appends rows [first, first + count) to `out`, decoded page by page.
  // Never fails: a row that cannot be read (past `num_values`, on a damaged
  // page, undecodable) gives Null.
  void load_values(uint64_t first, uint64_t count, std::vector<Value>& out);
  // The same into `out`: a cell whose stored form is its plain encoding
  // (no compression transform) goes into the chunk's buffers without a
  // `Value`; every other cell is decoded as `load_values` decodes it.
  void load_chunk(uint64_t first, uint64_t count, ColumnChunk& out);
  // Checks every page against the metadata read for it: its value count is
  // at least the number of rows the metadata gives the page (a later pass
  // may have appended to the last page) and at most 256, and its end offsets
  // rise within the page's data area. A file whose contents were replaced
  // fails here instead of loading as Nulls or no rows. Error (InvalidData):
  // "column file {} page {} holds {} values, its metadata records {}",
  // "column file {} page {} has a damaged value table", or the page's read
  // error.
  std::expected<void, IoError> check_pages();
  // `check_pages` and `load_chunk` in one pass over the pages `metadata`
  // records (read once each, in runs of pages read together without
  // filling the page cache), before the metadata is applied: rows [0,
  // rows) go to chunks of `chunk_rows` rows made for `kind` (the last one
  // partly filled; Null past the recorded values), each cell as
  // `load_chunk` gives it. The first page that fails the check ends it with
  // the error `check_pages` gives for it. `rows` 0: only the check.
  std::expected<std::vector<ColumnChunk>, IoError> load_checked_chunks(const ColumnMetadata& metadata,
                                                                       std::optional<ValueKind> kind, uint64_t rows,
                                                                       uint64_t chunk_rows) const;
  // The same pass, each chunk handed to `take(first_row, chunk)` as soon
  // as its rows are in instead of kept (a reader that copies the cells out
  // holds one chunk at a time). Without `zone_maps` the chunks' zone maps
  // stay empty, for readers that never look at them. Chunks handed over
  // before a failing page are not taken back: the caller drops what it
  // made of them on the error.
  std::expected<void, IoError> visit_checked_chunks(const ColumnMetadata& metadata, std::optional<ValueKind> kind,
                                                    uint64_t rows, uint64_t chunk_rows, bool zone_maps,
                                                    const std::function<void(uint64_t, ColumnChunk&&)>& take) const;
  // The same pass over rows [first_row, min(end_row, rows)) alone
  // (`first_row` a multiple of `chunk_rows`): the pages holding them are
  // read and checked, and when the range ends the rows every page after
  // them too, so that ranges covering the rows side by side check every
  // page between them (a page two ranges share is read by both). The first
  // failing page of the range gives the error.
  std::expected<void, IoError> visit_checked_rows(const ColumnMetadata& metadata, std::optional<ValueKind> kind,
                                                  uint64_t rows, uint64_t chunk_rows, bool zone_maps,
                                                  uint64_t first_row, uint64_t end_row,
                                                  const std::function<void(uint64_t, ColumnChunk&&)>& take) const;
  // A second handle on the same file, for `load_checked_chunks` later (a
  // table whose content is read on first use): it reads through the page
  // cache's registration of the file and is never written through.
  ColumnFile page_reader() const;

 private:
  friend std::expected<bool, IoError> read_column_metadata(ColumnFile& column);
// Its two halves: the metadata file read and checked without changing the
// column or its file (none: no metadata file), and the cut and the counts
// taken over (the cut's failure is the only error).
std::expected<std::optional<ColumnMetadata>, IoError> parse_column_metadata(const ColumnFile& column);
std::expected<void, IoError> apply_column_metadata(ColumnFile& column, ColumnMetadata metadata);
  friend std::expected<std::optional<ColumnMetadata>, IoError> parse_column_metadata(const ColumnFile& column);
  friend std::expected<void, IoError> apply_column_metadata(ColumnFile& column, ColumnMetadata metadata);
  ColumnFile() = default;

  // Appends `count` rows of the page image `page` from its value `local`
  // on to `out`, as `load_chunk` reads them (the offsets of those values
  // lie within the page).
  void decode_page_rows(std::span<const uint8_t> page, uint64_t local, uint64_t count, ColumnChunk& out) const;

  std::expected<void, IoError> pin_tail();
  // `flush` up to the sync.
  std::expected<void, IoError> write_out();
  std::expected<void, IoError> append_run(std::span<const Value> values, OverflowMap* overflow);
  // append_run over `n` cells of a source giving each cell's stored form
  // (`stored(i)`) and plain encoding (`plain(i, out)`).
  template <typename Source>
  std::expected<void, IoError> append_cells(const Source& source, size_t n, OverflowMap* overflow);
  // The stored form of cell `index` of a typed chunk.
  std::span<const uint8_t> stored_form_of_cell(const ColumnChunk& chunk, size_t index);
  // The stored form of one value, in `encoded_` or `stored_`.
  std::span<const uint8_t> stored_form_of(const Value& value);
  bool tail_fits(size_t length) const;
  void put_in_tail(uint8_t* page, std::span<const uint8_t> stored);
  std::expected<void, IoError> write_into_page(PinnedPage& pinned, uint32_t& count, uint32_t& used_bytes,
                                               std::span<const uint8_t> stored);
  size_t page_of_row(uint64_t row) const;
  // Walks rows [first, first + count) page by page, pinning each page once:
  // `missing()` for a row no page holds (past `num_values`, on a page that
  // cannot be read, beyond its page's value count), `stored(page, local)`
  // for the row at `local` on the pinned `page`. Shared by the loaders.
  template <typename Missing, typename Stored>
  void walk_rows(uint64_t first, uint64_t count, Missing&& missing, Stored&& stored);

  std::string name_;
  std::filesystem::path path_;
  uint64_t file_pages_ = 0;
  uint64_t page_size_ = 0;
  std::shared_ptr<FreeSpaceManager> free_space_;
  std::vector<uint64_t> page_row_offsets_;
  std::shared_ptr<BufferManager> buffer_manager_;
  uint64_t table_id_ = 0;
  uint64_t fixed_width_ = 0;
  uint64_t num_values_ = 0;
  uint64_t page_count_ = 0;
  uint32_t column_index_ = 0;
  uint8_t compression_ = 0;
  PhysicalType physical_type_ = PhysicalType::Any;
  uint8_t logical_type_ = 0;

  // The last page, pinned while values are appended, with its count and
  // used bytes (read once, not per value).
  PinnedPage tail_;
  uint32_t tail_count_ = 0;
  uint32_t tail_used_ = 0;
  uint8_t scalar_[9] = {};        // scratch buffers reused by every append
  std::vector<uint8_t> encoded_;
  std::vector<uint8_t> stored_;
};

// Writes the metadata file of `column`, replacing any earlier one. Its
// bytes are synced; its name is durable only once the caller syncs the
// directory (the checkpoint does, before its manifest names the file).
std::expected<void, IoError> write_column_metadata(const ColumnFile& column);
// The column metadata bytes (exposed for tests and tools).
std::vector<uint8_t> column_metadata_bytes(const ColumnFile& column);
// The header, then the entries of pages `first_page` onwards (none when
// there are no more pages): what turns a metadata file that already holds
// the entries of the pages before it into this column's.
std::vector<uint8_t> column_metadata_bytes(const ColumnFile& column, uint64_t first_page);
// Loads `num_values`, the page count and the page list from the metadata
// file: true when loaded, false when there is no metadata file (the column
// stays empty). The column file is then cut to the recorded page count, so
// that appends continue in the column's own next page. Metadata that fails
// a check (see the layout above) is an InvalidData error and changes
// neither the column nor its file.
std::expected<bool, IoError> read_column_metadata(ColumnFile& column);

}  // namespace tolv
