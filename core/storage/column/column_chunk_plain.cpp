// ColumnChunk: fixed-width and text cells (String, Blob) in their typed
// form: lent to Arrow as they are, appended from Arrow arrays and plain
// encodings, written in place.
#include "core/storage/column/column_chunk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include <fmt/format.h>

#include "absl/container/inlined_vector.h"

#include "core/common/columnar/array_values.h"
#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/text/utf8.h"
#include "core/common/types.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/column/column_chunk_cells.h"

namespace tolv {

using namespace chunk_cells;

// Gives writable bytes that no other holder can see. When another owner, such as a buffer made by
// `lend`, still shares the vector, it is copied first and this object moves to the copy, so the
// lent bytes keep their contents. Fetch the reference again after lending: one taken earlier would
// write into the shared vector.
std::vector<uint8_t>& LendableBytes::edit_shared() {
  if (bytes_ == nullptr) {
    bytes_ = std::make_shared<std::vector<uint8_t>>();
  } else if (bytes_.use_count() > 1) {
    auto copy = std::make_shared<std::vector<uint8_t>>();
    // Assigning alone would allocate only for the size; reserving the old capacity keeps the room
    // already set aside for later appends.
    copy->reserve(bytes_->capacity());
    copy->assign(bytes_->begin(), bytes_->end());
    bytes_ = std::move(copy);
  } else {
    // `use_count` is a relaxed read. The fence orders the last reads by an owner that has just let
    // go on another thread before the writes the caller is about to make.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *bytes_;
}

// The buffer shares ownership of the vector, so it outlives this object and makes later edits
// copy. It covers only the first `size` bytes; a request for more than is held, or one made before
// any bytes exist, gives nullptr.
std::shared_ptr<arrow::Buffer> LendableBytes::lend(size_t size) const {
  if (bytes_ == nullptr || size > bytes_->size()) return nullptr;
  return std::make_shared<LentBuffer>(bytes_, static_cast<int64_t>(size));
}

// Builds an Arrow array over the chunk's own buffers without copying cells; only the offsets of
// text are written anew. A nullptr means the cells can't be lent in their present form, not that
// the chunk is empty.
std::shared_ptr<arrow::Array> ColumnChunk::lend_array() const {
  if (!boxed_ && kind_ == ValueKind::List) return lend_list_array();
  // Booleans are bits in Arrow, and an interval's third part nanoseconds:
  // a scan builds those, and structs, maps and unions from their children.
  if (boxed_ || kind_ == ValueKind::Bool || kind_ == ValueKind::Interval || kind_ == ValueKind::Struct ||
      kind_ == ValueKind::Map || kind_ == ValueKind::Union) {
    return nullptr;
  }
  const bool text = is_bytes_kind(kind_);
  // Arrow reads text cell i as the bytes between offsets i and i + 1, which holds only while cells
  // lie back to back in index order. A rewrite that moves or shrinks a cell clears `in_order_`,
  // and compaction sets it again.
  if (text ? !in_order_ : typed_value_width(kind_) == 0) return nullptr;
  const std::shared_ptr<arrow::DataType> type = arrow_type_of_kind(kind_);
  if (type == nullptr) return nullptr;
  // Arrow takes a missing bitmap as all valid, so none is passed without nulls. Otherwise the size
  // rounds up to whole bytes: 9 cells need (9 + 7) / 8 = 2.
  std::shared_ptr<arrow::Buffer> bits = nulls_ == 0 ? nullptr : validity_.lend((size_ + 7) / 8);
  if (nulls_ > 0 && bits == nullptr) return nullptr;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{std::move(bits)};
  if (text) {
    // Cells back to back from the start: each one's start is its offset.
    const size_t total = size_ == 0 ? 0 : size_t{slots_[size_ - 1].start} + slots_[size_ - 1].length;
    // Slots use unsigned 32-bit positions but these Arrow offsets are signed, so a chunk may hold
    // more text than it can lend.
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    // One offset more than there are cells, the last being the end of the text. Cells "ab", null
    // and "cde" give 0, 2, 2, 5, the null being an empty range.
    std::shared_ptr<arrow::Buffer> offsets =
        arrow::AllocateBuffer(static_cast<int64_t>((size_ + 1) * sizeof(int32_t))).ValueOr(nullptr);
    // With only empty or null cells `bytes_` may never have been allocated, and lending it would
    // give nullptr, so an empty buffer takes its place.
    std::shared_ptr<arrow::Buffer> data =
        total == 0 ? arrow::AllocateBuffer(0).ValueOr(nullptr) : bytes_.lend(total);
    if (offsets == nullptr || data == nullptr) return nullptr;
    auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
    for (size_t i = 0; i < size_; ++i) off[i] = static_cast<int32_t>(slots_[i].start);
    off[size_] = static_cast<int32_t>(total);
    buffers.push_back(std::move(offsets));
    buffers.push_back(std::move(data));
  } else {
    std::shared_ptr<arrow::Buffer> values = data_.lend(size_ * typed_value_width(kind_));
    // A chunk with no cells may have no data to lend; the null buffer is accepted only then.
    if (size_ > 0 && values == nullptr) return nullptr;
    buffers.push_back(std::move(values));
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, static_cast<int64_t>(size_), std::move(buffers), static_cast<int64_t>(nulls_)));
}

// Adds the text and its slot, but leaves `size_` and the validity bit to the caller. The room
// check comes first, so a false return has changed nothing and the caller can still box the chunk.
bool ColumnChunk::append_bytes(std::string_view text) {
  if (bytes_.size() + text.size() > std::numeric_limits<uint32_t>::max()) return false;
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(Slot{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())});
  std::vector<uint8_t>& bytes = bytes_.edit();
  bytes.insert(bytes.end(), text.begin(), text.end());
  return true;
}

// The same as `push_typed(from.value(index))` for a typed `from` of this
// chunk's fixed-width, String or Blob kind, the bytes copied as they are.
void ColumnChunk::push_copy(const ColumnChunk& from, size_t index) {
  if (from.is_null(index)) {
    push_typed(Value());
    return;
  }
  // The cell's position is taken before `size_` grows: it is where the data goes and the bit that
  // is set at the end.
  const size_t at = size_;
  grow_validity(at + 1);
  // A new cell starts out null; set_valid counts it valid again.
  ++nulls_;
  if (is_bytes_kind(kind_)) {
    if (!append_bytes(from.bytes_at(index))) {
      // No room left in 32-bit positions: the chunk goes boxed.
      box_with_cell(from.value(index));
      return;
    }
  } else {
    const size_t width = typed_value_width(kind_);
    std::vector<uint8_t>& data = data_.edit();
    if (data.capacity() == 0) data.reserve(kNodeGroupCapacity * width);
    data.resize(data.size() + width);
    std::memcpy(data.data() + at * width, from.fixed_data() + index * width, width);
  }
  ++size_;
  set_valid(at, true);
}

// Appends `count` entries starting at `offset`, counted from the start of the array as passed,
// which may itself be a slice. The fixed-width and text kinds check type and room before adding
// anything, so a false return leaves their cells as they were.
bool ColumnChunk::append_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (boxed_ || count < 0 || offset < 0 || offset + count > array.length()) return false;
  if (kind_ == ValueKind::List) return append_list_array(array, offset, count);
  if (kind_ == ValueKind::Struct) return append_struct_array(array, offset, count);
  if (kind_ == ValueKind::Map) return append_map_array(array, offset, count);
  if (kind_ == ValueKind::Union) return append_union_array(array, offset, count);
  const std::shared_ptr<arrow::DataType> expected = arrow_type_of_kind(kind_);
  // Raw bytes are copied below, so the type must match exactly; nothing is converted.
  if (expected == nullptr || !array.type()->Equals(*expected)) return false;
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  const arrow::ArrayData& data = *array.data();
  // Raw buffers ignore the array's own offset while its accessors add it. For a slice starting at
  // 3 and an `offset` of 2, buffers are read from entry 5 but accessors are called with 2.
  const int64_t base = data.offset + offset;
  const uint8_t* bits = data.buffers[0] ? data.buffers[0]->data() : nullptr;
  const bool any_null = bits != nullptr && array.null_count() > 0;
  auto entry_valid = [&](int64_t i) { return !any_null || arrow::bit_util::GetBit(bits, base + i); };
  if (is_bytes_kind(kind_)) {
    const auto& binary = static_cast<const arrow::BinaryArray&>(array);
    size_t total = 0;
    // The whole batch is measured before the first append, so it can't stop halfway for lack of
    // 32-bit room. This is also why the result of `append_bytes` is not checked below.
    for (int64_t i = 0; i < count; ++i) total += entry_valid(i) ? static_cast<size_t>(binary.value_length(offset + i)) : 0;
    if (bytes_.size() + total > std::numeric_limits<uint32_t>::max()) return false;
    bytes_.edit().reserve(bytes_.size() + total);
    if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
    for (int64_t i = 0; i < count; ++i) {
      // A null entry still takes an empty slot, keeping slots and cells at the same index, and any
      // bytes Arrow holds under it are dropped.
      append_bytes(entry_valid(i) ? std::string_view(binary.GetView(offset + i)) : std::string_view());
    }
  } else if (kind_ == ValueKind::Interval) {
    // Arrow's nanoseconds to microseconds, cut toward zero as reading an
    // entry as a value does.
    const auto& intervals = static_cast<const arrow::MonthDayNanoIntervalArray&>(array);
    std::vector<uint8_t>& cells = data_.edit();
    cells.reserve(std::max<size_t>(size_ + n, kNodeGroupCapacity) * 16);
    // The new cells start as zeros, so null entries are simply skipped in the loop.
    cells.resize((size_ + n) * 16, 0);
    uint8_t* out = cells.data() + from * 16;
    for (int64_t i = 0; i < count; ++i) {
      if (!entry_valid(i)) continue;
      const auto iv = intervals.Value(offset + i);
      put(out + i * 16, iv.months);
      put(out + i * 16 + 4, iv.days);
      // Integer division cuts toward zero: 1999 becomes 1 and -1999 becomes -1.
      put(out + i * 16 + 8, static_cast<int64_t>(iv.nanoseconds / 1000));
    }
  } else if (kind_ == ValueKind::Bool) {
    const uint8_t* values = data.buffers[1]->data();
    std::vector<uint8_t>& cells = data_.edit();
    cells.reserve(std::max<size_t>(cells.size() + n, kNodeGroupCapacity));
    for (int64_t i = 0; i < count; ++i) {
      // One bit in Arrow becomes one byte here, 0 or 1, with 0 for a null.
      cells.push_back(entry_valid(i) && arrow::bit_util::GetBit(values, base + i) ? 1 : 0);
    }
  } else {
    const size_t width = typed_value_width(kind_);
    std::vector<uint8_t>& cells = data_.edit();
    cells.reserve(std::max<size_t>((size_ + n), kNodeGroupCapacity) * width);
    const uint8_t* values = data.buffers[1]->data() + static_cast<size_t>(base) * width;
    cells.insert(cells.end(), values, values + n * width);
    if (any_null) {
      for (int64_t i = 0; i < count; ++i) {
        // Arrow doesn't define the value under a null, so the bulk copy may have brought in
        // arbitrary bytes; they are zeroed as `write_typed` does for a null.
        if (!entry_valid(i)) std::memset(cells.data() + (from + static_cast<size_t>(i)) * width, 0, width);
      }
    }
  }
  // `size_` has not moved in the branches above, so `from` is still the index of the first new
  // cell.
  finish_array_append(from, n, entry_valid);
  return true;
}

// Appends one encoded cell, a tag byte followed by its content, without building a Value. For
// fixed-width and text kinds a false return leaves the chunk unchanged, so the caller can add the
// cell another way.
bool ColumnChunk::append_plain(std::span<const uint8_t> encoding) {
  if (boxed_ || encoding.empty()) return false;
  const uint8_t tag = encoding[0];
  if (tag == static_cast<uint8_t>(ValueKind::Null)) {
    push_typed(Value());
    return true;
  }
  if (kind_ == ValueKind::List) return append_plain_list(encoding);
  if (kind_ == ValueKind::Struct) return append_plain_struct(encoding);
  if (kind_ == ValueKind::Map) return append_plain_map(encoding);
  if (kind_ == ValueKind::Union) return append_plain_union(encoding);
  if (tag != plain_tag(kind_)) return false;
  const size_t index = size_;
  if (is_bytes_kind(kind_)) {
    if (encoding.size() < 5) return false;
    uint32_t length = 0;
    std::memcpy(&length, encoding.data() + 1, 4);  // the encoding's little-endian host
    // Subtracting on the left is sound because at least 5 bytes are known to be there, and it
    // avoids a sum that could overflow. Bytes after the text are ignored.
    if (encoding.size() - 5 < length) return false;
    if (!append_bytes(std::string_view(reinterpret_cast<const char*>(encoding.data()) + 5, length))) return false;
  } else {
    const size_t width = typed_value_width(kind_);
    if (encoding.size() < 1 + width) return false;
    std::vector<uint8_t>& cells = data_.edit();
    if (cells.capacity() == 0) cells.reserve(kNodeGroupCapacity * width);
    cells.insert(cells.end(), encoding.begin() + 1, encoding.begin() + 1 + static_cast<std::ptrdiff_t>(width));
    // Any nonzero byte is stored as 1, so equal booleans have equal bytes.
    if (kind_ == ValueKind::Bool) cells.back() = cells.back() != 0 ? 1 : 0;
  }
  ++size_;
  // The bitmap takes a byte every eighth cell.
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  // The bit is set directly and `nulls_` stays as it is, since this cell was never counted as
  // null. Cell 8 is bit 0 of byte 1.
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  return true;
}

// Rewrites the live bytes in cell order and drops the dead ones, which makes the chunk lendable
// again. A new vector is needed: a moved cell can lie after later cells, so packing in place could
// overwrite bytes not yet read.
void ColumnChunk::compact_bytes() {
  std::vector<uint8_t> packed;
  packed.reserve(bytes_.size() - dead_bytes_);
  for (Slot& slot : slots_) {
    const uint32_t start = static_cast<uint32_t>(packed.size());
    packed.insert(packed.end(), bytes_.data() + slot.start, bytes_.data() + slot.start + slot.length);
    slot.start = start;
  }
  bytes_.replace(std::move(packed));
  dead_bytes_ = 0;
  // For lists of texts the element lengths have slots of their own, counted in entries of
  // `item_lengths_` rather than bytes, and are packed the same way.
  if (!item_slots_.empty()) {
    std::vector<uint32_t> lengths;
    lengths.reserve(item_lengths_.size() - dead_items_);
    for (Slot& item : item_slots_) {
      const uint32_t start = static_cast<uint32_t>(lengths.size());
      lengths.insert(lengths.end(), item_lengths_.begin() + item.start, item_lengths_.begin() + item.start + item.length);
      item.start = start;
    }
    item_lengths_ = std::move(lengths);
  }
  dead_items_ = 0;
  in_order_ = true;
}

// Overwrites an existing cell. Fixed-width cells are replaced where they are; text and lists reuse
// their slot when the new content fits and otherwise move to the end, the abandoned bytes being
// counted as dead.
void ColumnChunk::write_typed(size_t index, const Value& value) {
  if (!has_slots(kind_)) {
    const size_t width = typed_value_width(kind_);
    uint8_t* out = data_.edit().data() + index * width;
    if (value.is_null()) {
      std::memset(out, 0, width);
    } else {
      store_native(kind_, value, out);
    }
    set_valid(index, !value.is_null());
    return;
  }
  std::string_view text;
  std::vector<uint8_t> elements;
  std::vector<uint32_t> lengths;
  if (kind_ == ValueKind::List) {
    list_bytes(value, elements, lengths);
    text = std::string_view(reinterpret_cast<const char*>(elements.data()), elements.size());
  } else if (!value.is_null()) {
    text = text_of(value);
  }
  Slot& slot = slots_[index];
  // A list of texts: its element lengths, in place when they fit.
  Slot* item = text_elements() ? &item_slots_[index] : nullptr;
  const bool items_fit = item == nullptr || lengths.size() <= item->length;
  // Both limits are tested before anything is written, because `to_boxed` still has to read the
  // old cells. Only content that must move needs new room.
  if ((text.size() > slot.length && bytes_.size() + text.size() > std::numeric_limits<uint32_t>::max()) ||
      (!items_fit && item_lengths_.size() + lengths.size() > std::numeric_limits<uint32_t>::max())) {
    to_boxed();
    // Boxing fills `values_` with the old cell, so its heap size is taken off before the new value
    // replaces it.
    heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
    values_[index] = value;
    return;
  }
  if (item != nullptr) {
    if (items_fit) {
      std::copy(lengths.begin(), lengths.end(), item_lengths_.begin() + item->start);
      // `in_order_` covers the element lengths too: a gap there also ends the back-to-back layout.
      if (lengths.size() != item->length) in_order_ = false;
      dead_items_ += item->length - lengths.size();
    } else {
      dead_items_ += item->length;
      item->start = static_cast<uint32_t>(item_lengths_.size());
      item_lengths_.insert(item_lengths_.end(), lengths.begin(), lengths.end());
      in_order_ = false;
    }
    item->length = static_cast<uint32_t>(lengths.size());
  }
  if (text.size() <= slot.length) {
    if (!text.empty()) std::memcpy(bytes_.edit().data() + slot.start, text.data(), text.size());
    if (text.size() != slot.length) in_order_ = false;
    // Writing 4 bytes into a slot of 10 adds 6 dead bytes and shortens the slot to 4. The spare
    // room is not remembered, so a later text of 8 bytes moves to the end.
    dead_bytes_ += slot.length - text.size();
    slot.length = static_cast<uint32_t>(text.size());
  } else {
    dead_bytes_ += slot.length;
    slot.start = static_cast<uint32_t>(bytes_.size());
    slot.length = static_cast<uint32_t>(text.size());
    std::vector<uint8_t>& bytes = bytes_.edit();
    bytes.insert(bytes.end(), text.begin(), text.end());
    in_order_ = false;
  }
  set_valid(index, !value.is_null());
  // Compacts once dead space passes a floor and outweighs the live part, so the copying cost is
  // spread over many writes. With 5000 dead bytes, a total of 9000 leaves 4000 live and compacts;
  // a total of 12000 leaves 7000 and does not.
  if ((dead_bytes_ > 4096 && dead_bytes_ > bytes_.size() - dead_bytes_) ||
      (dead_items_ > 1024 && dead_items_ > item_lengths_.size() - dead_items_)) {
    compact_bytes();
  }
}

}  // namespace tolv
