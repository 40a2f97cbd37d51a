// Columns of the rows a scan selected by bitmap, group by group.
#include "core/processor/scan/scan_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/integer_kinds.h"
#include "core/common/numeric_cast.h"
#include "core/common/task_system.h"
#include "core/processor/value_column.h"

#include "core/processor/scan/scan_column_parts.h"

namespace tolv::processor {

namespace {
using ArrayPtr = std::shared_ptr<arrow::Array>;
}  // namespace

using namespace scan_parts;

namespace {

// Calls f(from, count) for each run of set bits of `bits` below `rows`, in
// order.
template <typename F>
void for_bit_runs(const RowBits& bits, size_t rows, F&& f) {
  // With rows = 64 and the first word 0b1110, the shift leaves 14, three set bits after one clear
  // one, so p moves to 1. The inner loop then finds the next clear bit at 4, and f(1, 3) is
  // called.
  size_t p = 0;
  while (p < rows) {
    const size_t w = p / 64;
    const uint64_t word = bits[w] >> (p % 64);
    if (word == 0) {
      // Zero after the shift means no set bit is left between p and the end of this word, so the
      // scan jumps straight to the next word boundary.
      p = (w + 1) * 64;
      continue;
    }
    p += static_cast<size_t>(std::countr_zero(word));
    // The last word may carry set bits at or past `rows`; they are not rows and must not start a
    // run.
    if (p >= rows) break;
    size_t end = p;
    while (end < rows) {
      // Inverting turns the search for the next clear bit into a count of trailing zeros. The
      // shift fills with zeros from the top, so a zero `rest` means the word is set up to its end
      // and the run may go on in the next word.
      const uint64_t rest = ~bits[end / 64] >> (end % 64);
      const size_t run = rest == 0 ? 64 - end % 64 : static_cast<size_t>(std::countr_zero(rest));
      end += run;
      if (rest != 0) break;
    }
    // Whole words are added at a time, so a run can overshoot. With rows = 70 and both words full,
    // end goes 0, 64, 128 and is cut back to 70.
    end = std::min(end, rows);
    f(p, end - p);
    p = end;
  }
}

// Copies the selected cells of one column, group after group, into new Arrow buffers. Call
// applies() first and build() only if it returned true: the gather methods index the chunks and
// read their raw data without checking again.
class SelectedGather {
 public:
  SelectedGather(std::span<const SelectedRows> groups, size_t index, ValueKind kind, WorkerPool* pool)
      : groups_(groups), index_(index), kind_(kind), pool_(pool) {
    // The output buffers are sized from this sum while the copies walk the bitmaps, so each
    // group's `count` has to equal the number of set bits visited in it.
    for (const SelectedRows& g : groups) n_ += static_cast<int64_t>(g.count);
  }

  // One unsuitable group rejects the whole column, because a single Arrow array has one layout. A
  // group whose chunk list does not reach `index_` is rejected as well.
  bool applies() const {
    for (const SelectedRows& g : groups_) {
      const auto& chunks = g.chunks();
      if (index_ >= chunks.size() || !chunks[index_].typed() || chunks[index_].kind() != kind_) return false;
      // A chunk shorter than its group reads its missing cells as Null: the row path's work.
      if (chunks[index_].size() < g.group_rows()) return false;
    }
    return true;
  }

  ArrayPtr build() {
    std::vector<std::shared_ptr<arrow::Buffer>> buffers;
    if (kind_ == ValueKind::String || kind_ == ValueKind::Blob) {
      buffers = gather_bytes();
      // Empty can only mean failure here: with no rows selected, gather_bytes() still returns an
      // offsets and a data buffer.
      if (buffers.empty()) return nullptr;  // too much text for one array
    } else if (kind_ == ValueKind::Bool) {
      buffers = {gather_bool()};
    } else {
      buffers = {gather_fixed()};
      if (buffers[0] == nullptr) return nullptr;  // an interval out of Arrow's range
    }
    // Skipped when a bitmap already exists, so that nulls are not counted into nulls_ twice.
    if (bitmap_ == nullptr) gather_validity();
    // Arrow expects the validity buffer first. It stays null when no selected cell is null, even
    // if a chunk has nulls among the rows left out.
    buffers.insert(buffers.begin(), nulls_ > 0 ? bitmap_ : nullptr);
    return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind_), n_, std::move(buffers), nulls_));
  }

 private:
  // Walks the groups one after another on the calling thread, with `at` running on across them.
  // The bitmap writers depend on this: the last bits of one group and the first of the next can
  // share a byte, which parallel writers would corrupt.
  template <typename F>
  void for_runs(F&& f) const {
    size_t at = 0;
    for (const SelectedRows& g : groups_) {
      const ColumnChunk& chunk = g.chunks()[index_];
      for_bit_runs(*g.bits, chunk.size(), [&](size_t pos, size_t count) {
        f(chunk, at, pos, count);
        at += count;
      });
    }
  }

  void gather_validity() {
    bool any = false;
    for (const SelectedRows& g : groups_) any = any || g.chunks()[index_].validity() != nullptr;
    if (!any) return;
    bitmap_ = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = bitmap_->mutable_data();
    // Starting with every cell valid lets chunks without a validity bitmap be skipped; only nulls
    // have to be cleared.
    std::memset(out, 0xff, static_cast<size_t>(bitmap_->size()));
    for_runs([&](const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
      const uint8_t* valid = chunk.validity();
      if (valid == nullptr) return;
      for (size_t k = 0; k < count; ++k) {
        if (!arrow::bit_util::GetBit(valid, static_cast<int64_t>(pos + k))) {
          arrow::bit_util::ClearBit(out, static_cast<int64_t>(at + k));
          ++nulls_;
        }
      }
    });
  }

  std::shared_ptr<arrow::Buffer> gather_fixed() {
    const size_t width = typed_value_width(kind_);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n_ * static_cast<int64_t>(width)));
    uint8_t* out = data->mutable_data();
    // Each group copied to its own part of the buffer.
    const std::vector<size_t> first = group_firsts();
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].chunks()[index_];
      // Each group has its own output position, so groups can be copied in any order or at the
      // same time. For a width of 8, a run with at = 3, pos = 10 and count = 2 copies 16 bytes
      // from byte 80 to byte 24.
      size_t at = first[g];
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        std::memcpy(out + at * width, chunk.fixed_data() + pos * width, count * width);
        at += count;
      });
    });
    // Applied to the gathered copy once the groups are in place, so the chunks' own cells are left
    // as they were.
    if (kind_ == ValueKind::Interval && intervals_to_arrow(out, static_cast<size_t>(n_))) return nullptr;
    return data;
  }

  std::shared_ptr<arrow::Buffer> gather_bool() {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = data->mutable_data();
    // Needed because the loop below sets bits for true cells and never clears one.
    std::memset(out, 0, static_cast<size_t>(data->size()));
    for_runs([&](const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
      // The chunk stores a bool per byte and Arrow a bool per bit: bytes 1, 0, 1 landing at 5 set
      // bits 5 and 7.
      const uint8_t* in = chunk.fixed_data() + pos;
      for (size_t k = 0; k < count; ++k) {
        if (in[k] != 0) arrow::bit_util::SetBit(out, static_cast<int64_t>(at + k));
      }
    });
    return data;
  }

  // The position of each group's first row in the output.
  std::vector<size_t> group_firsts() const {
    std::vector<size_t> first(groups_.size());
    // Running sum of the counts: 3, 0, 5 gives 0, 3, 3. `at` must grow before `g` advances, or it
    // would add the next group's count.
    for (size_t g = 0, at = 0; g < groups_.size(); at += groups_[g].count, ++g) first[g] = at;
    return first;
  }

  // Runs `work(g)` for every group, ranges of groups on the pool's threads
  // when there is one and enough groups.
  template <typename F>
  void for_groups(const F& work) const {
    // Up to 16 groups run in a plain loop. Above that `work` may run for several groups at once,
    // so it must write only to places belonging to its own group.
    constexpr size_t kGroupsPerTask = 16;
    if (pool_ == nullptr || groups_.size() <= kGroupsPerTask) {
      for (size_t g = 0; g < groups_.size(); ++g) work(g);
      return;
    }
    pool_->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, groups_.size(), kGroupsPerTask),
                                [&](const auto& range) {
                                  for (size_t g = range.begin(); g < range.end(); ++g) work(g);
                                });
    });
  }

  std::vector<std::shared_ptr<arrow::Buffer>> gather_bytes() {
    // Each group's text size first, then its offsets and text, each group
    // into its own part of the buffers.
    std::vector<size_t> text(groups_.size());
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].chunks()[index_];
      size_t bytes = 0;
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        for (size_t k = 0; k < count; ++k) bytes += chunk.bytes_at(pos + k).size();
      });
      text[g] = bytes;
    });
    // Where each group's text begins: sizes 5, 0, 7 give bases 0, 5, 5 and a total of 12. This is
    // what lets the second pass write the groups independently.
    std::vector<size_t> base(groups_.size());
    size_t total = 0;
    for (size_t g = 0; g < groups_.size(); ++g) {
      base[g] = total;
      total += text[g];
    }
    // Offsets are 32-bit signed, so a larger total cannot be expressed. Testing before the
    // allocation also keeps the casts below in range.
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
    std::shared_ptr<arrow::Buffer> offsets =
        value_or_throw(arrow::AllocateBuffer((n_ + 1) * static_cast<int64_t>(sizeof(int32_t))));
    auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
    // Arrow needs n + 1 offsets, and the groups write just the start of each cell. The closing one
    // is set here, and with no rows it is the sole entry, 0.
    off[n_] = static_cast<int32_t>(total);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(total)));
    uint8_t* out = data->mutable_data();
    const std::vector<size_t> first = group_firsts();
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].chunks()[index_];
      size_t at = first[g];
      size_t end = base[g];
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        const size_t from = end;
        for (size_t k = 0; k < count; ++k) {
          // The offset is taken before the cell's size is added: from end = 5, cells of 2 and 4
          // bytes get offsets 5 and 7 and leave end at 11.
          off[at + k] = static_cast<int32_t>(end);
          end += chunk.bytes_at(pos + k).size();
        }
        if (chunk.bytes_in_order()) {
          // The run's text lies back to back in the chunk.
          if (end > from) std::memcpy(out + from, chunk.bytes_data() + chunk.bytes_start(pos), end - from);
        } else {
          // Without that order the cells are fetched singly and placed by the offsets just
          // written.
          for (size_t k = 0; k < count; ++k) {
            const std::string_view cell = chunk.bytes_at(pos + k);
            if (!cell.empty()) std::memcpy(out + off[at + k], cell.data(), cell.size());
          }
        }
        at += count;
      });
    });
    return {std::move(offsets), std::move(data)};
  }

  std::span<const SelectedRows> groups_;
  size_t index_;
  ValueKind kind_;
  WorkerPool* pool_;
  int64_t n_ = 0;
  std::shared_ptr<arrow::Buffer> bitmap_;
  int64_t nulls_ = 0;
};

}  // namespace

namespace {

// The cells of column `index` in the selected rows, in order.
std::vector<ListCellRef> selected_cells(std::span<const SelectedRows> groups, size_t index) {
  // A group without the column still adds a cell per selected row, with a null chunk, so the
  // result keeps its row count. The walk is bounded by the group's rows, not the chunk's size, so
  // a position may lie past a short chunk's end.
  std::vector<ListCellRef> cells;
  uint64_t n = 0;
  for (const SelectedRows& g : groups) n += g.count;
  cells.reserve(n);
  for (const SelectedRows& g : groups) {
    const auto& chunks = g.chunks();
    const ColumnChunk* chunk = index < chunks.size() ? &chunks[index] : nullptr;
    for_bit_runs(*g.bits, g.group_rows(), [&](size_t pos, size_t count) {
      for (size_t k = 0; k < count; ++k) cells.push_back({chunk, pos + k});
    });
  }
  return cells;
}

// A list column of the selected rows: one group taking every row lends the
// chunk's own buffers, any other selection copies the elements.
std::optional<ArrowColumn> selected_list_column(std::span<const SelectedRows> groups, size_t index) {
  if (groups.size() == 1 && index < groups[0].chunks().size()) {
    const SelectedRows& g = groups[0];
    const ColumnChunk& chunk = g.chunks()[index];
    // Lending hands over the chunk whole, so it must hold exactly the selected rows. If no array
    // is lent, the copying path below takes over.
    if (chunk.typed() && chunk.kind() == ValueKind::List && g.count == g.group_rows() &&
        chunk.size() == g.count) {
      if (ArrayPtr lent = chunk.lend_array()) return ArrowColumn{std::move(lent), PhysicalType::List};
    }
  }
  return build_typed_list_column(selected_cells(groups, index));
}

// A struct column of the selected rows, built from the chunks' children.
std::optional<ArrowColumn> selected_struct_column(std::span<const SelectedRows> groups, size_t index,
                                                  StructFields fields) {
  std::vector<StructRun> runs;
  uint64_t n = 0;
  for (const SelectedRows& g : groups) {
    const auto& chunks = g.chunks();
    const ColumnChunk* chunk = index < chunks.size() ? &chunks[index] : nullptr;
    // Bounded by the group's rows, so rows beyond a short chunk reach add_struct_run, which turns
    // them into missing cells.
    for_bit_runs(*g.bits, g.group_rows(), [&](size_t pos, size_t count) {
      add_struct_run(runs, chunk, pos, count);
      n += count;
    });
  }
  return build_struct_from_runs(runs, static_cast<int64_t>(n), fields);
}

}  // namespace

// Nested kinds go to their own builders; the rest is lent or gathered. An empty result means the
// column could not be built this way, not that it has no rows.
std::optional<ArrowColumn> build_selected_column(const StorageColumn& column, std::span<const SelectedRows> groups,
                                                 size_t index, WorkerPool* pool, StructFields fields) {
  if (typed_chunk_kind(column.logical_type) == ValueKind::List) return selected_list_column(groups, index);
  if (typed_chunk_kind(column.logical_type) == ValueKind::Struct) return selected_struct_column(groups, index, fields);
  if (typed_chunk_kind(column.logical_type) == ValueKind::Map) return build_typed_map_column(selected_cells(groups, index));
  if (typed_chunk_kind(column.logical_type) == ValueKind::Union) {
    return build_typed_union_column(selected_cells(groups, index));
  }
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  // The raw copy is valid only if the chunk's kind is also the kind the column is declared to
  // have.
  if (!kind || typed_chunk_kind(column.logical_type) != kind) return std::nullopt;
  const auto physical = physical_type_of_logical_code(column.logical_type);
  if (groups.size() == 1 && index < groups[0].chunks().size()) {
    // One group taking every row: the chunk's own buffers, lent without a
    // copy where its layout is Arrow's.
    const SelectedRows& g = groups[0];
    const ColumnChunk& chunk = g.chunks()[index];
    // A chunk longer than the selection would bring extra rows along, hence the size test besides
    // the one that every row is selected.
    if (chunk.typed() && chunk.kind() == *kind && g.count == g.group_rows() && chunk.size() == g.count) {
      if (ArrayPtr lent = chunk.lend_array()) return ArrowColumn{std::move(lent), physical.value_or(PhysicalType::Any)};
    }
  }
  SelectedGather gather(groups, index, *kind, pool);
  if (!gather.applies()) return std::nullopt;
  ArrayPtr array = gather.build();
  if (array == nullptr) return std::nullopt;
  return ArrowColumn{std::move(array), physical.value_or(PhysicalType::Any)};
}

}  // namespace tolv::processor
