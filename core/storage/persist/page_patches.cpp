// The persistence pass's page patches: the pages of a table changed in
// place built again over the same rows, with the overflow entries they
// move, for the install to write over the current pages.

#include "core/storage/persist/persistence.h"
#include "core/storage/persist/persistence_internal.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "core/common/task_system.h"
#include "core/common/types.h"
#include "core/storage/wal/wal_record.h"
#include "core/storage/column/value_encoding.h"

namespace tolv::persistence_files {

namespace {

// One cell of a table as the pass reads it: a chunk cell, or a value.
struct CellRef {
  const ColumnChunk* chunk = nullptr;
  size_t pos = 0;
  Value value;
};

CellRef cell_of(const TableView& table, size_t c, uint64_t row) {
  if (table.rel != nullptr) {
    if (c < 2) {
      const auto& edges = table.rel->edges();
      return {nullptr, 0, Value::uint64(row >= edges.size() ? kDeletedEndpoint : c == 0 ? edges[row].first : edges[row].second)};
    }
    const size_t p = c - 2;
    if (p >= table.rel->properties().size() || row >= table.rel->properties()[p].size()) return {};
    size_t pos = 0;
    const ColumnChunk& chunk = table.rel->properties()[p].locate(row, pos);
    return {&chunk, pos, {}};
  }
  // Every group but the last holds exactly kNodeGroupCapacity rows.
  const auto& groups = table.node->node_groups();
  const uint64_t index = row / kNodeGroupCapacity;
  if (index >= groups.size()) return {};
  const NodeGroup& group = groups[index];
  if (row < group.start_row() || c >= group.chunks().size()) return {};
  const uint64_t pos = row - group.start_row();
  if (pos >= group.chunks()[c].size()) return {};
  return {&group.chunks()[c], static_cast<size_t>(pos), {}};
}

std::span<const uint8_t> stored_form_of(const ColumnFile& file, const CellRef& cell, ColumnFile::StoredScratch& scratch) {
  return cell.chunk != nullptr ? file.stored_form(*cell.chunk, cell.pos, scratch) : file.stored_form(cell.value, scratch);
}

void plain_form_of(const CellRef& cell, std::vector<uint8_t>& out) {
  out.clear();
  if (cell.chunk == nullptr) {
    encode_value(out, cell.value);
  } else if (cell.chunk->typed()) {
    cell.chunk->encode_cell(cell.pos, out);
  } else {
    encode_value(out, cell.chunk->boxed_values()[cell.pos]);
  }
}

// The overflow file may take values that would fit a page, in place of a
// rewrite, while it stays within this size: it is written whole whenever
// it changes and read whole at open.
constexpr uint64_t kMaxOverflowBytesForSpills = uint64_t{1} << 20;

// The size of the overflow file a pass writes, counted from its maps when
// first needed (a value a page could hold is about to go there) and kept
// up to date from then on.
class OverflowSize {
 public:
  explicit OverflowSize(const std::vector<OverflowMap>& maps) : maps_(maps) {}
  uint64_t get() {
    if (!counted_) {
      bytes_ = 4;
      for (const OverflowMap& map : maps_) {
        bytes_ += 4;
        for (const auto& [row, bytes] : map) bytes_ += kEntryHeader + bytes.size();
      }
      counted_ = true;
    }
    return bytes_;
  }
  // The size once an entry of `before` bytes (0: none) becomes one of
  // `after` bytes (0: none), and that change made.
  uint64_t after_change(size_t before, size_t after) { return get() - entry(before) + entry(after); }
  void change(size_t before, size_t after) {
    if (counted_) bytes_ = bytes_ - entry(before) + entry(after);
  }

 private:
  static constexpr uint64_t kEntryHeader = 12;  // row and length
  static uint64_t entry(size_t bytes) { return bytes == 0 ? 0 : kEntryHeader + bytes; }
  const std::vector<OverflowMap>& maps_;
  bool counted_ = false;
  uint64_t bytes_ = 0;
};

// How a page built again changes the overflow file, row by row in order:
// a row whose value goes there now (its plain form; `spill`: a value a
// page could hold, which goes there only while the file stays small), or
// one whose value no longer does (no plain form).
struct OverflowChange {
  uint64_t row = 0;
  std::optional<std::vector<uint8_t>> plain;
  bool spill = false;
};

// Page `page` of column `c` built again from the table's cells over the
// same rows, or nullopt when those rows cannot stay in it. The page keeps
// its rows whatever their new sizes: when their values shrank it holds
// fewer than a rewrite would put in it (packing it again would move every
// later boundary of a column filled by bytes, so one shorter value or
// deleted row would cost the rest of the column); when they grew past the
// page's room, the largest values go to the overflow file (a Null in
// their place), as a value too large for any page does. The rows whose
// overflow entries differ from `overflow` (the column's current map) are
// listed in `changes`; `apply_overflow_changes` then keeps that file
// within `kMaxOverflowBytesForSpills`. Only reads the table, the file and
// the map: pages may be built side by side, each thread with its scratch.
std::optional<ColumnFile::PageImage> rebuild_page(const TableView& table, size_t c, const ColumnFile& file,
                                                  uint64_t page, const OverflowMap& overflow,
                                                  std::vector<OverflowChange>& changes,
                                                  ColumnFile::StoredScratch& scratch) {
  const std::vector<uint64_t>& offsets = file.page_row_offsets();
  const uint64_t first = offsets[page];
  const uint64_t end = page + 1 < offsets.size() ? offsets[page + 1] : file.num_values();
  const size_t count = static_cast<size_t>(end - first);
  const size_t null_size = file.stored_form(Value::null(), scratch).size();
  const uint64_t room = file.page_size() - kPageHeaderSize;
  // Stored sizes first; which rows go to the overflow file follows from them.
  std::vector<uint32_t> sizes(count);
  std::vector<bool> spilled(count, false);
  uint64_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    sizes[i] = static_cast<uint32_t>(stored_form_of(file, cell_of(table, c, first + i), scratch).size());
    if (file.overflows_page(sizes[i])) {
      spilled[i] = true;
      used += null_size;
    } else {
      used += sizes[i];
    }
  }
  if (used > room) {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < count; ++i) {
      if (!spilled[i]) order.push_back(static_cast<uint32_t>(i));
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });
    for (size_t k = 0; k < order.size() && used > room; ++k) {
      if (sizes[order[k]] <= null_size) return std::nullopt;
      spilled[order[k]] = true;
      used -= sizes[order[k]] - null_size;
    }
    if (used > room) return std::nullopt;
  }
  ColumnFile::PageImage image = file.empty_page_image();
  std::vector<uint8_t> plain;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t row = first + i;
    const CellRef cell = cell_of(table, c, row);
    std::span<const uint8_t> stored;
    if (spilled[i]) {
      plain_form_of(cell, plain);
      auto it = overflow.find(row);
      if (it == overflow.end() || it->second != plain) {
        changes.push_back({row, plain, !file.overflows_page(sizes[i])});
      }
      stored = file.stored_form(Value::null(), scratch);
    } else {
      if (overflow.contains(row)) changes.push_back({row, std::nullopt, false});
      stored = stored_form_of(file, cell, scratch);
    }
    if (!file.image_fits(image, stored.size())) return std::nullopt;
    ColumnFile::image_put(image, stored);
  }
  return image;
}

// Makes the changes of one page in `overflow` (`overflow_changed` when
// any), in row order; false when a value a page could hold would take the
// overflow file (`size` follows the maps `overflow` is one of) past
// `kMaxOverflowBytesForSpills`.
bool apply_overflow_changes(std::vector<OverflowChange>& changes, OverflowMap& overflow, bool& overflow_changed,
                            OverflowSize& size) {
  for (OverflowChange& change : changes) {
    auto it = overflow.find(change.row);
    const size_t before = it == overflow.end() ? 0 : it->second.size();
    if (!change.plain) {
      if (it == overflow.end()) continue;
      size.change(before, 0);
      overflow.erase(it);
      overflow_changed = true;
      continue;
    }
    if (change.spill && size.after_change(before, change.plain->size()) > kMaxOverflowBytesForSpills) return false;
    size.change(before, change.plain->size());
    overflow[change.row] = std::move(*change.plain);
    overflow_changed = true;
  }
  return true;
}

// Changed pages of one column from which they are built again on the
// pool's threads.
constexpr size_t kParallelPatchPages = 64;

// Pages a pass rewrites in place at most, as a share of the table's pages
// (and in all): past either, rewriting the table costs about the same.
constexpr uint64_t kMaxPatchPagesAbsolute = 16384;

}  // namespace

// The pages of every column holding a cell changed in place below the
// persisted rows, built again (`rebuild_page`), with the overflow maps
// brought up to date in `overflow`; nullopt when the table is better (or
// only correctly) written otherwise: a changed page cannot keep its rows
// (`rebuild_page`), a changed page is the last one while rows are
// appended after it, or too many pages changed.
std::optional<std::vector<JournalPage>> build_patches(const TableView& table, PersistedTable& record, uint64_t rows,
                                                      std::vector<OverflowMap>& overflow, bool& overflow_changed,
                                                      WorkerPool* pool) {
  const ChangedCells& changed = table.changed();
  const uint64_t persisted = record.persisted_rows;
  uint64_t total_pages = 0;
  for (const ColumnFile& file : record.column_files) {
    if (file.num_values() != persisted) return std::nullopt;
    total_pages += file.page_count();
  }
  std::vector<JournalPage> patches;
  OverflowSize overflow_size(overflow);
  for (size_t c = 0; c < record.column_files.size(); ++c) {
    ColumnFile& file = record.column_files[c];
    const std::vector<uint64_t> changed_rows = changed.rows_of(static_cast<uint32_t>(c), persisted);
    if (changed_rows.empty()) continue;
    const std::vector<uint64_t>& offsets = file.page_row_offsets();
    // Pages holding a changed row, ascending, each once.
    std::vector<uint64_t> pages;
    for (uint64_t row : changed_rows) {
      const auto it = std::upper_bound(offsets.begin(), offsets.end(), row);
      const auto page = static_cast<uint64_t>(it - offsets.begin()) - 1;
      if (pages.empty() || pages.back() != page) pages.push_back(page);
    }
    if (rows > persisted && pages.back() + 1 == file.page_count()) return std::nullopt;
    if (patches.size() + pages.size() > kMaxPatchPagesAbsolute ||
        2 * (patches.size() + pages.size()) > total_pages) {
      return std::nullopt;
    }
    // Each page on its own (side by side on the pool when there are many),
    // then their overflow changes in page order, as one by one.
    struct Built {
      std::optional<ColumnFile::PageImage> image;
      std::vector<OverflowChange> changes;
    };
    std::vector<Built> built(pages.size());
    const auto build = [&](size_t k, ColumnFile::StoredScratch& scratch) {
      built[k].image = rebuild_page(table, c, file, pages[k], overflow[c], built[k].changes, scratch);
    };
    if (pool != nullptr && pages.size() >= kParallelPatchPages) {
      // Isolated, as `fill_columns` is: the checkpoint holds locks that an
      // unrelated task of the pool could wait for.
      pool->execute([&] {
        oneapi::tbb::this_task_arena::isolate([&] {
          oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, pages.size()),
                                    [&](const oneapi::tbb::blocked_range<size_t>& range) {
                                      ColumnFile::StoredScratch scratch;
                                      for (size_t k = range.begin(); k != range.end(); ++k) build(k, scratch);
                                    });
        });
      });
    } else {
      ColumnFile::StoredScratch scratch;
      for (size_t k = 0; k < pages.size(); ++k) build(k, scratch);
    }
    for (size_t k = 0; k < pages.size(); ++k) {
      if (!built[k].image) return std::nullopt;
      if (!apply_overflow_changes(built[k].changes, overflow[c], overflow_changed, overflow_size)) return std::nullopt;
      patches.push_back({static_cast<uint32_t>(c), pages[k], std::move(built[k].image->bytes)});
    }
  }
  return patches;
}

}  // namespace tolv::persistence_files
