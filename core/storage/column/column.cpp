#include "core/storage/column/column.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/common/file/durable_file.h"
#include "core/common/file/file_io.h"
#include "core/storage/column/compression.h"
#include "core/storage/buffer/page.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {

namespace {

IoError invalid_data(std::string text) { return IoError::of_kind(IoErrorKind::InvalidData, std::move(text)); }
IoError invalid_input(std::string text) { return IoError::of_kind(IoErrorKind::InvalidInput, std::move(text)); }

void put_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint64_t get_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Decodes the value stored in [start, end) of a page image, checking the
// offsets against the page first.
std::expected<Value, IoError> decode_in_page(std::span<const uint8_t> page, uint64_t local, uint8_t compression,
                                             uint64_t fixed_width) {
  const uint64_t start = kPageHeaderSize + (local == 0 ? 0 : page_end_offset(page, local - 1));
  const uint64_t end = kPageHeaderSize + page_end_offset(page, local);
  if (start >= page.size() || end > page.size() || end < start) return std::unexpected(invalid_data("value offset out of bounds"));
  auto value = decode_stored_value(page.subspan(start, end - start), compression, fixed_width);
  if (!value) {
    return std::unexpected(IoError::of_kind(value.error().kind == DecodeError::Kind::UnexpectedEof
                                                ? IoErrorKind::UnexpectedEof
                                                : IoErrorKind::InvalidData,
                                            value.error().message));
  }
  return std::move(*value);
}

// Writes one stored value after the `count` values (`used` bytes) of a page
// image; the caller has checked that it fits.
void place_value(uint8_t* page, uint32_t& count, uint32_t& used, std::span<const uint8_t> stored) {
  const auto end = static_cast<uint32_t>(used + stored.size());
  store_u32_le(page + 4 + 4 * static_cast<size_t>(count), end);
  std::memcpy(page + kPageHeaderSize + used, stored.data(), stored.size());
  store_u32_le(page, count + 1);
  used = end;
  ++count;
}

// The page list of a metadata file against its value count, before
// anything is sized or cut from them.
std::expected<void, IoError> check_page_layout(uint64_t num_values, std::span<const uint64_t> page_row_offsets) {
  if (page_row_offsets.empty()) {
    if (num_values == 0) return {};
    return std::unexpected(
        invalid_data(fmt::format("column metadata records {} values, more than its 0 pages hold", num_values)));
  }
  // Each page holds the rows from its first row up to the next page's
  // first row (the last page: up to `num_values`), at most 256 of them.
  // A page may hold none: a failed append can leave an empty last page.
  if (page_row_offsets[0] != 0) {
    return std::unexpected(invalid_data(fmt::format("column metadata page 0 starts at row {}", page_row_offsets[0])));
  }
  for (size_t i = 1; i < page_row_offsets.size(); ++i) {
    const uint64_t previous = page_row_offsets[i - 1];
    if (page_row_offsets[i] < previous || page_row_offsets[i] - previous > kMaxValuesPerPage) {
      return std::unexpected(invalid_data(fmt::format("column metadata page {} starts at row {} after page {} at row {}",
                                                      i, page_row_offsets[i], i - 1, previous)));
    }
  }
  const uint64_t last = page_row_offsets.back();
  if (num_values < last) {
    return std::unexpected(invalid_data(
        fmt::format("column metadata records {} values, but its last page starts at row {}", num_values, last)));
  }
  if (num_values - last > kMaxValuesPerPage) {
    return std::unexpected(invalid_data(fmt::format("column metadata records {} values, more than its {} pages hold",
                                                    num_values, page_row_offsets.size())));
  }
  return {};
}

// Checks one page image against the rows the metadata gives it (see
// `check_pages`).
std::expected<void, IoError> check_page_image(const std::string& name, std::span<const uint8_t> page, uint64_t page_index,
                                        std::span<const uint64_t> page_row_offsets, uint64_t num_values) {
  const uint64_t first = page_row_offsets[page_index];
  const uint64_t end = page_index + 1 < page_row_offsets.size() ? page_row_offsets[page_index + 1] : num_values;
  if (page.size() < kPageHeaderSize) {
    return std::unexpected(invalid_data(fmt::format("page too small for header: {} < {}", page.size(), kPageHeaderSize)));
  }
  // A page may hold more values than the metadata records (values a later
  // pass appended to the last page before its metadata was replaced),
  // never fewer and never more than a page takes.
  const uint64_t n = page_value_count(page);
  if (n < end - first || n > kMaxValuesPerPage) {
    return std::unexpected(invalid_data(
        fmt::format("column file {} page {} holds {} values, its metadata records {}", name, page_index, n, end - first)));
  }
  uint32_t previous = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t offset = page_end_offset(page, i);
    if (offset < previous || offset > page.size() - kPageHeaderSize) {
      return std::unexpected(
          invalid_data(fmt::format("column file {} page {} has a damaged value table", name, page_index)));
    }
    previous = offset;
  }
  return {};
}

// Pages [first, end) of file `name` handed to `decode_page(page,
// page_index)` in order, each checked before the next is read; `used` is
// the bytes the page before used (updated by `decode_page`).
template <typename DecodePage>
std::expected<void, IoError> read_pages_uncached(BufferManager& buffer_manager, const std::string& name,
                                                 uint64_t page_size, uint64_t first, uint64_t end,
                                                 const uint64_t& used, const DecodePage& decode_page) {
  // Pages are read without filling the cache (a pass over a file larger
  // than the cache would only evict what it read). Full pages are read in
  // runs, one read each; where the last page used at most half its bytes,
  // each page of the next run is read alone, only as far as the page
  // before it reached (and the rest of its values, if it holds more).
  // The first page is a run of its own, so that the form is chosen from
  // the next one on.
  constexpr uint64_t kRunPages = 64;
  if (first >= end) return {};
  std::vector<uint8_t> run(static_cast<size_t>(std::min(end - first, kRunPages) * page_size));
  for (uint64_t first_page = first; first_page < end;) {
    const uint64_t count = std::min(first_page == first ? 1 : kRunPages, end - first_page);
    const uint64_t next_page = first_page + count;
    const std::span<const uint8_t> first_slot(run.data(), page_size);
    if (2 * used <= page_size) {
      for (uint64_t page_index = first_page; page_index < first_page + count; ++page_index) {
        const uint64_t head = used;
        auto read = buffer_manager.read_page_part(name, page_index, 0, std::span<uint8_t>(run.data(), head));
        if (!read) return std::unexpected(read.error());
        // The header is in (`used` never drops below it); the check sees
        // the whole page's size, as for a page read whole.
        const uint64_t values_end = kPageHeaderSize + page_used_bytes(first_slot, std::min<uint64_t>(
                                                                                  page_value_count(first_slot),
                                                                                  kMaxValuesPerPage));
        if (values_end > head && values_end <= page_size) {
          auto rest = buffer_manager.read_page_part(name, page_index, head,
                                                     std::span<uint8_t>(run.data() + head, values_end - head));
          if (!rest) return std::unexpected(rest.error());
        }
        if (auto decoded = decode_page(first_slot, page_index); !decoded) return decoded;
      }
      first_page = next_page;
      continue;
    }
    auto read = buffer_manager.read_pages(name, first_page, count, run);
    for (uint64_t p = 0; p < count; ++p) {
      const uint64_t page_index = first_page + p;
      std::span<const uint8_t> page(run.data() + p * page_size, page_size);
      if (!read) {
        // A run that failed is read page by page, so that the pages before
        // the failing one are checked first, as one pin each would.
        auto single = buffer_manager.read_pages(name, page_index, 1, std::span<uint8_t>(run.data(), page_size));
        if (!single) return std::unexpected(single.error());
        page = first_slot;
      }
      if (auto decoded = decode_page(page, page_index); !decoded) return decoded;
    }
    first_page = next_page;
  }
  return {};
}

}  // namespace

std::expected<ColumnFile, IoError> ColumnFile::open(uint8_t logical_type, uint64_t table_id, uint32_t column_index,
                                                    const std::filesystem::path& directory,
                                                    std::shared_ptr<BufferManager> buffer_manager, uint64_t page_size,
                                                    uint8_t compression) {
  return open_named(logical_type, table_id, column_index, directory, std::move(buffer_manager), page_size, compression,
                    fmt::format("col_{}_{}", table_id, column_index));
}

std::expected<ColumnFile, IoError> ColumnFile::open_named(uint8_t logical_type, uint64_t table_id,
                                                          uint32_t column_index, const std::filesystem::path& directory,
                                                          std::shared_ptr<BufferManager> buffer_manager,
                                                          uint64_t page_size, uint8_t compression, std::string name) {
  if (page_size == 0 || page_size != buffer_manager->page_size() || page_size <= kPageHeaderSize) {
    return std::unexpected(IoError::other(fmt::format("internal error: column page size {} does not match the page cache ({})",
                                                      page_size, buffer_manager->page_size())));
  }
  ColumnFile column;
  column.name_ = std::move(name);
  column.path_ = directory / column.name_;
  buffer_manager->register_file(column.name_, column.path_);
  const auto info = file_io::status(column.path_);
  column.file_pages_ = info ? info->size / page_size : 0;
  column.page_size_ = page_size;
  column.free_space_ = std::make_shared<FreeSpaceManager>();
  column.buffer_manager_ = std::move(buffer_manager);
  column.table_id_ = table_id;
  column.fixed_width_ = fixed_width_of_logical(logical_type);
  column.column_index_ = column_index;
  column.compression_ = compression;
  column.physical_type_ = physical_type_of_logical_code(logical_type).value_or(PhysicalType::Any);
  column.logical_type_ = logical_type;
  return column;
}

ColumnFile ColumnFile::page_reader() const {
  ColumnFile reader;
  reader.name_ = name_;
  reader.path_ = path_;
  reader.file_pages_ = file_pages_;
  reader.page_size_ = page_size_;
  reader.free_space_ = std::make_shared<FreeSpaceManager>();
  reader.page_row_offsets_ = page_row_offsets_;
  reader.buffer_manager_ = buffer_manager_;
  reader.table_id_ = table_id_;
  reader.fixed_width_ = fixed_width_;
  reader.num_values_ = num_values_;
  reader.page_count_ = page_count_;
  reader.column_index_ = column_index_;
  reader.compression_ = compression_;
  reader.physical_type_ = physical_type_;
  reader.logical_type_ = logical_type_;
  return reader;
}

std::filesystem::path ColumnFile::metadata_path() const {
  std::filesystem::path p = path_;
  p.replace_extension("meta");
  return p;
}

std::expected<uint64_t, IoError> ColumnFile::allocate_page() {
  // Column page i is file page i. A free page elsewhere in the file cannot
  // serve as the column's next page (the metadata has no page map), so it
  // goes back to the manager.
  const uint64_t page = page_count_;
  if (free_space_) {
    if (auto free = free_space_->allocate_page(); free && *free != page) free_space_->free_chunk(*free, 1);
  }
  tail_.release();
  auto pinned = buffer_manager_->pin_new_page(name_, page);
  if (!pinned) return std::unexpected(pinned.error());
  file_pages_ = std::max(file_pages_, page + 1);
  page_row_offsets_.push_back(num_values_);
  ++page_count_;
  tail_ = std::move(*pinned);
  tail_count_ = 0;
  tail_used_ = 0;
  return page;
}

std::expected<void, IoError> ColumnFile::pin_tail() {
  if (tail_.valid()) return {};
  auto pinned = buffer_manager_->pin_page(name_, page_count_ - 1);
  if (!pinned) return std::unexpected(pinned.error());
  tail_ = std::move(*pinned);
  auto latch = tail_.latch();
  const auto page = tail_.data();
  // The metadata, not the page, says how many values the last page holds:
  // values an interrupted append left past them are overwritten.
  const uint64_t recorded = page_row_offsets_.empty() ? 0 : num_values_ - page_row_offsets_.back();
  tail_count_ = static_cast<uint32_t>(std::min<uint64_t>({page_value_count(page), kMaxValuesPerPage, recorded}));
  tail_used_ = page_used_bytes(page, tail_count_);
  return {};
}

std::expected<void, IoError> ColumnFile::write_into_page(PinnedPage& pinned, uint32_t& count, uint32_t& used_bytes,
                                                         std::span<const uint8_t> stored) {
  const uint64_t used = kPageHeaderSize + used_bytes;
  if (count >= kMaxValuesPerPage || used + stored.size() > page_size_) {
    return std::unexpected(IoError::of_kind(
        IoErrorKind::OutOfMemory,
        fmt::format("value of {} bytes does not fit in page (page_size={}, used={})", stored.size(), page_size_, used)));
  }
  auto latch = pinned.latch();
  place_value(pinned.mutable_data().data(), count, used_bytes, stored);
  ++num_values_;
  return {};
}

std::span<const uint8_t> ColumnFile::stored_form_of(const Value& value) {
  std::span<const uint8_t> encoding;
  if (const size_t n = encode_plain_scalar(value, scalar_); n != 0) {
    encoding = std::span<const uint8_t>(scalar_, n);
  } else {
    encoded_.clear();
    encode_value(encoded_, value);
    encoding = encoded_;
  }
  if (!compression_applies(compression_, fixed_width_)) return encoding;
  stored_.clear();
  append_stored_form(stored_, encoding, compression_, fixed_width_);
  return stored_;
}

std::span<const uint8_t> ColumnFile::stored_form(const Value& value, StoredScratch& scratch) const {
  std::span<const uint8_t> encoding;
  if (const size_t n = encode_plain_scalar(value, scratch.scalar); n != 0) {
    encoding = std::span<const uint8_t>(scratch.scalar, n);
  } else {
    scratch.encoded.clear();
    encode_value(scratch.encoded, value);
    encoding = scratch.encoded;
  }
  if (!compression_applies(compression_, fixed_width_)) return encoding;
  scratch.stored.clear();
  append_stored_form(scratch.stored, encoding, compression_, fixed_width_);
  return scratch.stored;
}

std::span<const uint8_t> ColumnFile::stored_form(const ColumnChunk& chunk, size_t index, StoredScratch& scratch) const {
  if (!chunk.typed()) return stored_form(chunk.boxed_values()[index], scratch);
  scratch.encoded.clear();
  chunk.encode_cell(index, scratch.encoded);
  if (!compression_applies(compression_, fixed_width_)) return scratch.encoded;
  scratch.stored.clear();
  append_stored_form(scratch.stored, scratch.encoded, compression_, fixed_width_);
  return scratch.stored;
}

bool ColumnFile::tail_fits(size_t length) const {
  return tail_count_ < kMaxValuesPerPage && kPageHeaderSize + tail_used_ + length <= page_size_;
}

void ColumnFile::put_in_tail(uint8_t* page, std::span<const uint8_t> stored) {
  place_value(page, tail_count_, tail_used_, stored);
  ++num_values_;
}

template <typename Source>
std::expected<void, IoError> ColumnFile::append_cells(const Source& source, size_t n, OverflowMap* overflow) {
  size_t i = 0;
  std::span<const uint8_t> stored;
  bool have = false;  // `stored` holds the stored form of cell i
  while (i < n) {
    if (!have) {
      stored = source.stored(i);
      have = true;
    }
    bool fresh = false;  // the column had no page: the value goes into its first
    if (page_count_ == 0) {
      if (auto page = allocate_page(); !page) return std::unexpected(page.error());
      fresh = true;
    } else if (auto pinned = pin_tail(); !pinned) {
      return pinned;
    }
    if (!tail_fits(stored.size())) {
      // A value never spans pages: it starts the next one.
      if (!fresh) {
        if (auto page = allocate_page(); !page) return std::unexpected(page.error());
      }
      if (!tail_fits(stored.size())) {
        IoError too_big = IoError::of_kind(IoErrorKind::OutOfMemory,
                                           fmt::format("value of {} bytes does not fit in page (page_size={}, used={})",
                                                       stored.size(), page_size_, kPageHeaderSize + tail_used_));
        if (overflow == nullptr) return std::unexpected(std::move(too_big));
        // The row keeps its place with a Null in the page just allocated.
        std::vector<uint8_t> plain;
        source.plain(i, plain);
        (*overflow)[num_values_] = std::move(plain);
        stored = stored_form_of(Value::null());
      }
    }
    // One latch and one dirty mark for every value that fits this page.
    auto latch = tail_.latch();
    uint8_t* page = tail_.mutable_data().data();
    for (;;) {
      put_in_tail(page, stored);
      have = false;
      if (++i == n) break;
      stored = source.stored(i);
      have = true;
      if (!tail_fits(stored.size())) break;
    }
  }
  return {};
}

std::expected<void, IoError> ColumnFile::append_run(std::span<const Value> values, OverflowMap* overflow) {
  struct Values {
    ColumnFile& file;
    std::span<const Value> values;
    std::span<const uint8_t> stored(size_t i) const { return file.stored_form_of(values[i]); }
    void plain(size_t i, std::vector<uint8_t>& out) const { encode_value(out, values[i]); }
  };
  return append_cells(Values{*this, values}, values.size(), overflow);
}

std::span<const uint8_t> ColumnFile::stored_form_of_cell(const ColumnChunk& chunk, size_t index) {
  encoded_.clear();
  chunk.encode_cell(index, encoded_);
  if (!compression_applies(compression_, fixed_width_)) return encoded_;
  stored_.clear();
  append_stored_form(stored_, encoded_, compression_, fixed_width_);
  return stored_;
}

std::span<const uint8_t> ColumnFile::stored_form(const ColumnChunk& chunk, size_t index) {
  if (!chunk.typed()) return stored_form_of(chunk.boxed_values()[index]);
  return stored_form_of_cell(chunk, index);
}

void ColumnFile::image_put(PageImage& image, std::span<const uint8_t> stored) {
  place_value(image.bytes.data(), image.count, image.used, stored);
}

std::expected<void, IoError> ColumnFile::patch_page(uint64_t page_index, std::span<const uint8_t> image) {
  if (image.size() != page_size_) return std::unexpected(IoError::other("page image of the wrong size"));
  // The tail's count and used bytes are read again from the new bytes.
  tail_.release();
  // The image replaces the page whole in the cache: its current bytes are
  // not read (nor written over with zeros first, as a fresh page would be).
  return buffer_manager_->put_page(name_, page_index, image);
}

std::expected<void, StorageError> ColumnFile::append_chunk_or_overflow(OverflowMap& overflow, const ColumnChunk& chunk,
                                                                       size_t first, size_t count) {
  std::expected<void, IoError> appended;
  if (!chunk.typed()) {
    appended = append_run(std::span<const Value>(chunk.boxed_values()).subspan(first, count), &overflow);
  } else {
    struct Cells {
      ColumnFile& file;
      const ColumnChunk& chunk;
      size_t first;
      std::span<const uint8_t> stored(size_t i) const { return file.stored_form_of_cell(chunk, first + i); }
      void plain(size_t i, std::vector<uint8_t>& out) const { chunk.encode_cell(first + i, out); }
    };
    appended = append_cells(Cells{*this, chunk, first}, count, &overflow);
  }
  if (appended) return {};
  return std::unexpected(StorageError::page(fmt::format("persistence I/O error: {}", appended.error().message)));
}

std::expected<void, IoError> ColumnFile::append_value(const Value& value) {
  return append_run(std::span(&value, 1), nullptr);
}

std::expected<void, IoError> ColumnFile::append_values(std::span<const Value> values) {
  return append_run(values, nullptr);
}

std::expected<void, StorageError> ColumnFile::append_or_overflow(OverflowMap& overflow, uint64_t row,
                                                                 const Value& value) {
  auto appended = append_value(value);
  if (appended) return {};
  if (appended.error().kind == IoErrorKind::OutOfMemory) {
    std::vector<uint8_t> bytes;
    encode_value(bytes, value);
    overflow[row] = std::move(bytes);
    appended = append_value(Value::null());
    if (appended) return {};
  }
  return std::unexpected(StorageError::page(fmt::format("persistence I/O error: {}", appended.error().message)));
}

std::expected<void, StorageError> ColumnFile::append_values_or_overflow(OverflowMap& overflow,
                                                                        std::span<const Value> values) {
  auto appended = append_run(values, &overflow);
  if (appended) return {};
  return std::unexpected(StorageError::page(fmt::format("persistence I/O error: {}", appended.error().message)));
}

std::expected<void, IoError> ColumnFile::write_to_page(uint64_t page_index, std::span<const uint8_t> stored) {
  if (page_count_ != 0 && page_index == page_count_ - 1) {
    if (auto pinned = pin_tail(); !pinned) return pinned;
    return write_into_page(tail_, tail_count_, tail_used_, stored);
  }
  auto pinned = buffer_manager_->pin_page(name_, page_index);
  if (!pinned) return std::unexpected(pinned.error());
  uint32_t count, used;
  {
    auto latch = pinned->latch();
    count = std::min<uint32_t>(page_value_count(pinned->data()), kMaxValuesPerPage);
    used = page_used_bytes(pinned->data(), count);
  }
  return write_into_page(*pinned, count, used, stored);
}

std::expected<std::vector<uint8_t>, IoError> ColumnFile::read_page(uint64_t page_index) {
  return buffer_manager_->read_page(name_, page_index);
}

std::expected<void, IoError> ColumnFile::flush() {
  if (auto written = write_out(); !written) return written;
  return buffer_manager_->sync_file(name_);
}

std::expected<void, IoError> ColumnFile::write_back(SyncBatch& batch) {
  if (auto written = write_out(); !written) return written;
  buffer_manager_->add_unsynced(name_, batch);
  return {};
}

std::expected<void, IoError> ColumnFile::write_out() {
  tail_.release();
  if (auto written = buffer_manager_->flush_file(name_); !written) return std::unexpected(written.error());
  // The file holds exactly the column's pages: pages past the last are cut
  // off, and a last page that never got a value is still there.
  if (auto sized = buffer_manager_->set_file_pages(name_, page_count_); !sized) return sized;
  file_pages_ = page_count_;
  return {};
}

size_t ColumnFile::page_of_row(uint64_t row) const {
  const auto it = std::lower_bound(page_row_offsets_.begin(), page_row_offsets_.end(), row);
  if (it != page_row_offsets_.end() && *it == row) return static_cast<size_t>(it - page_row_offsets_.begin());
  return it == page_row_offsets_.begin() ? 0 : static_cast<size_t>(it - page_row_offsets_.begin()) - 1;
}

std::expected<Value, IoError> ColumnFile::read_value(uint64_t row) {
  if (row >= num_values_) {
    return std::unexpected(invalid_input(fmt::format("row index {} out of range (num_values = {})", row, num_values_)));
  }
  const size_t page_index = page_of_row(row);
  auto pinned = buffer_manager_->pin_page(name_, page_index);
  if (!pinned) return std::unexpected(pinned.error());
  auto latch = pinned->latch();
  const auto page = pinned->data();
  if (page.size() < kPageHeaderSize) {
    return std::unexpected(invalid_data(fmt::format("page too small for header: {} < {}", page.size(), kPageHeaderSize)));
  }
  const uint64_t first = page_row_offsets_.empty() ? 0 : page_row_offsets_[page_index];
  const uint64_t local = row - std::min(first, row);
  if (row < first || local >= page_value_count(page) || local >= kMaxValuesPerPage) {
    return std::unexpected(invalid_input("local row out of range"));
  }
  return decode_in_page(page, local, compression_, fixed_width_);
}

std::expected<void, IoError> ColumnFile::check_pages() {
  for (uint64_t page_index = 0; page_index < page_row_offsets_.size(); ++page_index) {
    auto pinned = buffer_manager_->pin_page(name_, page_index);
    if (!pinned) return std::unexpected(pinned.error());
    auto latch = pinned->latch();
    if (auto checked = check_page_image(name_, pinned->data(), page_index, page_row_offsets_, num_values_); !checked) {
      return checked;
    }
  }
  return {};
}

std::expected<std::vector<ColumnChunk>, IoError> ColumnFile::load_checked_chunks(const ColumnMetadata& metadata,
                                                                                 std::optional<ValueKind> kind,
                                                                                 uint64_t rows,
                                                                                 uint64_t chunk_rows) const {
  std::vector<ColumnChunk> chunks;
  if (rows != 0) chunks.reserve(static_cast<size_t>((rows + chunk_rows - 1) / chunk_rows));
  auto visited = visit_checked_chunks(metadata, kind, rows, chunk_rows, true,
                                      [&](uint64_t, ColumnChunk&& chunk) { chunks.push_back(std::move(chunk)); });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return chunks;
}

std::expected<void, IoError> ColumnFile::visit_checked_chunks(
    const ColumnMetadata& metadata, std::optional<ValueKind> kind, uint64_t rows, uint64_t chunk_rows,
    bool zone_maps, const std::function<void(uint64_t, ColumnChunk&&)>& take) const {
  return visit_checked_rows(metadata, kind, rows, chunk_rows, zone_maps, 0, rows, take);
}

std::expected<void, IoError> ColumnFile::visit_checked_rows(
    const ColumnMetadata& metadata, std::optional<ValueKind> kind, uint64_t rows, uint64_t chunk_rows,
    bool zone_maps, uint64_t first_row, uint64_t end_row,
    const std::function<void(uint64_t, ColumnChunk&&)>& take) const {
  const std::vector<uint64_t>& offsets = metadata.page_row_offsets;
  const uint64_t stop = std::min(rows, end_row);
  // (Rows 0 from row 0: only the check of every page.)
  if (first_row != 0 && (first_row >= stop || first_row % chunk_rows != 0)) return {};
  // The pages holding rows [first_row, stop), and every page after them
  // when the range ends the rows (each page is checked by some range).
  const auto page_of = [&](uint64_t row) {
    return static_cast<uint64_t>(std::upper_bound(offsets.begin(), offsets.end(), row) - offsets.begin());
  };
  const uint64_t last_page = stop == rows ? offsets.size() : page_of(stop - 1);
  const uint64_t first_page = first_row == 0 ? 0 : std::min(last_page, std::max<uint64_t>(page_of(first_row), 1) - 1);
  std::optional<ColumnChunk> chunk;  // the chunk being filled
  uint64_t chunk_first = 0;          // its first row
  // The chunk taking row `row` (made when the row is its first; the one
  // before it is handed over then).
  const auto chunk_for = [&](uint64_t row) -> ColumnChunk& {
    if (row % chunk_rows == 0) {
      if (chunk) take(chunk_first, std::move(*chunk));
      chunk.emplace(kind);
      chunk_first = row;
      chunk->reserve_room(static_cast<size_t>(std::min(chunk_rows, rows - row)));
    }
    return *chunk;
  };
  const uint64_t loaded_end = std::min(stop, metadata.num_values);
  uint64_t row = first_row;  // the next row to load
  const uint64_t pages = offsets.size();
  // Checks page `page_index` and decodes its rows; the bytes it uses
  // (header and values) are `used`.
  uint64_t used = page_size_;
  const auto decode_page = [&](std::span<const uint8_t> page, uint64_t page_index) -> std::expected<void, IoError> {
    if (auto checked = check_page_image(name_, page, page_index, offsets, metadata.num_values); !checked) {
      return std::unexpected(checked.error());
    }
    used = kPageHeaderSize + page_used_bytes(page, page_value_count(page));
    const uint64_t page_end =
        std::min(loaded_end, page_index + 1 < pages ? offsets[page_index + 1] : metadata.num_values);
    while (row < page_end) {
      ColumnChunk& out = chunk_for(row);
      const uint64_t take_rows = std::min(page_end - row, chunk_rows - row % chunk_rows);
      const size_t from = out.size();
      decode_page_rows(page, row - offsets[page_index], take_rows, out);
      if (zone_maps) out.widen_zone_map_from(from);
      row += take_rows;
    }
    return {};
  };
  if (auto read = read_pages_uncached(*buffer_manager_, name_, page_size_, first_page, last_page, used, decode_page);
      !read) {
    return read;
  }
  // Rows past the recorded values read as Null.
  while (row < stop) {
    ColumnChunk& out = chunk_for(row);
    const uint64_t take_rows = std::min(stop - row, chunk_rows - row % chunk_rows);
    for (uint64_t i = 0; i < take_rows; ++i) out.append(Value());
    row += take_rows;
  }
  if (chunk) take(chunk_first, std::move(*chunk));
  return {};
}

void ColumnFile::decode_page_rows(std::span<const uint8_t> page, uint64_t local, uint64_t count,
                                  ColumnChunk& out) const {
  const bool plain = !compression_applies(compression_, fixed_width_);
  const uint64_t end = local + count;
  while (local < end) {
    const uint32_t start = local == 0 ? 0 : page_end_offset(page, local - 1);
    if (plain) {
      // Fixed-width cells, or struct cells, in one go; the first cell the
      // run leaves takes the path below.
      const auto run = out.kind() == ValueKind::Struct ? &ColumnChunk::append_plain_struct_run
                                                       : &ColumnChunk::append_plain_fixed_run;
      local += (out.*run)(page.subspan(kPageHeaderSize), start, page.data() + 4 + 4 * local,
                          static_cast<size_t>(end - local));
      if (local == end) break;
      const uint64_t cell_start = kPageHeaderSize + (local == 0 ? 0 : page_end_offset(page, local - 1));
      const uint64_t cell_end = kPageHeaderSize + page_end_offset(page, local);
      if (cell_start < cell_end && cell_end <= page.size() &&
          out.append_plain(page.subspan(cell_start, cell_end - cell_start))) {
        ++local;
        continue;
      }
    }
    auto value = decode_in_page(page, local, compression_, fixed_width_);
    out.append(value ? std::move(*value) : Value());
    ++local;
  }
}

template <typename Missing, typename Stored>
void ColumnFile::walk_rows(uint64_t first, uint64_t count, Missing&& missing, Stored&& stored) {
  uint64_t row = first;
  const uint64_t end = first + count;
  while (row < end) {
    if (row >= num_values_) {
      for (; row < end; ++row) missing();
      break;
    }
    // Rows map to pages as in `read_value` (no page list: all on page 0).
    const size_t page_index = page_of_row(row);
    const uint64_t page_first = page_row_offsets_.empty() ? 0 : page_row_offsets_[page_index];
    const uint64_t page_end =
        std::min(end, page_index + 1 < page_row_offsets_.size() ? page_row_offsets_[page_index + 1] : num_values_);
    const uint64_t stop = std::max(page_end, row + 1);
    auto pinned = buffer_manager_->pin_page(name_, page_index);
    if (!pinned) {
      for (; row < stop; ++row) missing();
      continue;
    }
    auto latch = pinned->latch();
    const auto page = pinned->data();
    const uint64_t n = std::min<uint64_t>(page_value_count(page), kMaxValuesPerPage);
    for (; row < stop; ++row) {
      const uint64_t local = row - std::min(page_first, row);
      if (row < page_first || local >= n) missing();
      else stored(page, local);
    }
  }
}

void ColumnFile::load_values(uint64_t first, uint64_t count, std::vector<Value>& values) {
  values.reserve(values.size() + count);
  walk_rows(
      first, count, [&] { values.emplace_back(); },
      [&](auto page, uint64_t local) {
        auto value = decode_in_page(page, local, compression_, fixed_width_);
        if (value) values.push_back(std::move(*value));
        else values.emplace_back();
      });
}

void ColumnFile::load_chunk(uint64_t first, uint64_t count, ColumnChunk& out) {
  const size_t from = out.size();
  // Sized once for the rows to come (text bytes still grow as they come).
  out.reserve_room(static_cast<size_t>(count));
  walk_rows(
      first, count, [&] { out.append(Value()); },
      [&](auto page, uint64_t local) { decode_page_rows(page, local, 1, out); });
  out.widen_zone_map_from(from);
}

std::vector<uint8_t> column_metadata_bytes(const ColumnFile& column) { return column_metadata_bytes(column, 0); }

std::vector<uint8_t> column_metadata_bytes(const ColumnFile& column, uint64_t first_page) {
  const std::vector<uint64_t>& pages = column.page_row_offsets();
  const uint64_t first = std::min(first_page, column.page_count());
  std::vector<uint8_t> out(kColumnMetadataHeaderSize + 8 * (column.page_count() - first));
  uint8_t* p = out.data();
  std::memcpy(p, "CMET", 4);
  store_u32_le(p + 4, kColumnMetadataVersion);
  store_u32_le(p + 8, column.logical_type());
  put_u64(p + 12, column.table_id());
  store_u32_le(p + 20, column.column_index());
  put_u64(p + 24, column.num_values());
  put_u64(p + 32, column.page_count());
  for (uint64_t i = first; i < pages.size() && i < column.page_count(); ++i) {
    put_u64(p + kColumnMetadataHeaderSize + 8 * (i - first), pages[i]);
  }
  return out;
}

std::expected<void, IoError> write_column_metadata(const ColumnFile& column) {
  const std::vector<uint8_t> bytes = column_metadata_bytes(column);
  const std::filesystem::path target = column.metadata_path();
  std::filesystem::path temp = target;
  temp += ".tmp";
  auto written = replace_file_durably(target.string(), temp.string(),
                                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                      DirectorySync::ByCaller);
  if (!written) return std::unexpected(written.error().io);
  return {};
}

std::expected<std::optional<ColumnMetadata>, IoError> parse_column_metadata(const ColumnFile& column) {
  const std::filesystem::path path = column.metadata_path();
  auto read = file_io::read_file(path);
  if (!read) {
    if (read.error().code == ENOENT || read.error().code == ENOTDIR) return std::nullopt;
    return std::unexpected(std::move(read.error()));
  }
  const std::vector<uint8_t> bytes = std::move(*read);
  if (bytes.size() < kColumnMetadataHeaderSize) return std::unexpected(invalid_data("column metadata file too small"));
  if (std::memcmp(bytes.data(), "CMET", 4) != 0) return std::unexpected(invalid_data("invalid column metadata magic bytes"));
  const uint64_t values = get_u64(bytes.data() + 24);
  const uint64_t pages = get_u64(bytes.data() + 32);
  if (pages > (bytes.size() - kColumnMetadataHeaderSize) / 8) {
    return std::unexpected(invalid_data("column metadata file truncated (page_row_offsets)"));
  }
  // Bounded by the bytes just read, so the reservation is no larger than
  // the file.
  std::vector<uint64_t> offsets(pages);
  for (uint64_t i = 0; i < pages; ++i) offsets[i] = get_u64(bytes.data() + kColumnMetadataHeaderSize + 8 * i);
  if (auto layout = check_page_layout(values, offsets); !layout) return std::unexpected(layout.error());
  if (column.file_pages_ < pages) {
    return std::unexpected(invalid_data(fmt::format("column file {} holds {} of the {} pages its metadata records",
                                                    column.name_, column.file_pages_, pages)));
  }
  return ColumnMetadata{values, std::move(offsets)};
}

std::expected<void, IoError> apply_column_metadata(ColumnFile& column, ColumnMetadata metadata) {
  const uint64_t pages = metadata.page_row_offsets.size();
  // Pages past the recorded ones belong to no value: cut them off so that
  // the next page the column allocates is the file's next page too. Only
  // metadata that passed every check may shorten a file.
  if (column.file_pages_ > pages) {
    if (auto cut = column.buffer_manager_->set_file_pages(column.name_, pages); !cut) return std::unexpected(cut.error());
  }
  column.tail_.release();
  column.num_values_ = metadata.num_values;
  column.page_count_ = pages;
  column.page_row_offsets_ = std::move(metadata.page_row_offsets);
  column.file_pages_ = pages;
  return {};
}

std::expected<bool, IoError> read_column_metadata(ColumnFile& column) {
  auto parsed = parse_column_metadata(column);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!*parsed) return false;
  if (auto applied = apply_column_metadata(column, std::move(**parsed)); !applied) return std::unexpected(applied.error());
  return true;
}

}  // namespace tolv
