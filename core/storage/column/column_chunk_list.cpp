// ColumnChunk: list columns (element cells behind per-row slots).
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

// Settles the element kind, which the first non-empty list decides. Must run before the new row's
// slot is pushed: a text kind needs an item slot for each earlier row, and the count is taken from
// slots_. After three empty lists, item_slots_ becomes three slots of {0, 0}.
void ColumnChunk::set_element(ValueKind element) {
  // A repeated call must change nothing, or the assignment below would wipe the item slots of a
  // chunk that already holds texts.
  if (element_ == element) return;
  element_ = element;
  // Every cell so far holds an empty list or none: no elements.
  if (text_elements()) item_slots_.assign(slots_.size(), Slot{static_cast<uint32_t>(item_lengths_.size()), 0});
}

// Adds one row's slot and element bytes, but not its size_, validity or null count, which stay
// with the caller. A null and an empty list get the same zero-length slot and differ only by the
// validity bit. The elements are expected to be of one kind, the chunk's if it has one; that is
// not checked here. On false nothing has changed.
bool ColumnChunk::append_list(const Value& value) {
  const ValueList* list = value.is_null() || value.as_list().empty() ? nullptr : &value.as_list();
  size_t size = 0;
  if (list != nullptr) {
    // A chunk without an element kind takes the first element's; the sizes below have to be worked
    // out with it before it is stored.
    const ValueKind element = element_ == ValueKind::Null ? list->front().kind() : element_;
    const bool text = is_bytes_kind(element);
    if (text) {
      for (const Value& e : *list) size += text_of(e).size();
      if (item_lengths_.size() + list->size() > std::numeric_limits<uint32_t>::max()) return false;
    } else {
      size = list->size() * typed_value_width(element);
    }
    // Slots hold 32-bit starts and lengths, so the buffer must stay within that range. Both limits
    // are tested before set_element, which keeps a refused list from fixing the element kind.
    if (bytes_.size() + size > std::numeric_limits<uint32_t>::max()) return false;
    set_element(element);
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  // The slot spans bytes, the item slot below spans entries of item_lengths_. In a new chunk
  // ["ab", "c"] gives slot {0, 3}, item slot {0, 2} and lengths 2, 1; a following ["d"] gives {3,
  // 1} and {2, 1}.
  slots_.push_back(Slot{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(size)});
  const size_t count = list == nullptr ? 0 : list->size();
  if (text_elements()) {
    if (item_slots_.capacity() == 0) item_slots_.reserve(kNodeGroupCapacity);
    item_slots_.push_back(Slot{static_cast<uint32_t>(item_lengths_.size()), static_cast<uint32_t>(count)});
  }
  if (count == 0) return true;
  std::vector<uint8_t>& bytes = bytes_.edit();
  if (text_elements()) {
    for (const Value& e : *list) {
      const std::string_view text = text_of(e);
      item_lengths_.push_back(static_cast<uint32_t>(text.size()));
      bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return true;
  }
  const size_t width = typed_value_width(element_);
  const size_t at = bytes.size();
  bytes.resize(at + size);
  for (size_t i = 0; i < count; ++i) store_native(element_, (*list)[i], bytes.data() + at + i * width);
  return true;
}

// Lays out one list's elements as append_list would store them, but into the caller's vectors and
// without a slot. `lengths` is filled for text elements only. A null and an empty list both leave
// the two vectors empty, so the caller must tell them apart by the value.
void ColumnChunk::list_bytes(const Value& value, std::vector<uint8_t>& out, std::vector<uint32_t>& lengths) {
  out.clear();
  lengths.clear();
  if (value.is_null() || value.as_list().empty()) return;
  const ValueList& list = value.as_list();
  // The chunk takes its element kind from this list even though nothing is appended here, so that
  // the bytes handed out and the chunk agree on their meaning.
  if (element_ == ValueKind::Null) set_element(list.front().kind());
  if (text_elements()) {
    for (const Value& e : list) {
      const std::string_view text = text_of(e);
      lengths.push_back(static_cast<uint32_t>(text.size()));
      out.insert(out.end(), text.begin(), text.end());
    }
    return;
  }
  const size_t width = typed_value_width(element_);
  out.resize(list.size() * width);
  for (size_t i = 0; i < list.size(); ++i) store_native(element_, list[i], out.data() + i * width);
}

// Appends `count` entries of an Arrow list array in two passes. The first checks and measures
// without touching the chunk, so a false return leaves it as it was; the second copies, and
// finish_array_append then does the row bookkeeping.
bool ColumnChunk::append_list_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::LIST) return false;
  const auto& lists = static_cast<const arrow::ListArray&>(array);
  const arrow::Array& items = *lists.values();
  const std::optional<ValueKind> element = kind_of_arrow_type(*items.type());
  if (!element || !typed_list_element(*element)) return false;
  // Exactly the element type the values read back as (a timestamp of
  // another zone or a date64 takes the values' way).
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(*element);
  if (item_type == nullptr || !items.type()->Equals(*item_type)) return false;
  const bool text = is_bytes_kind(*element);
  const size_t width = typed_value_width(*element);
  // Arrow's StringArray derives from BinaryArray, so one pointer reads the offsets and bytes of
  // both kinds.
  const auto* binary = text ? static_cast<const arrow::BinaryArray*>(&items) : nullptr;
  auto entry_valid = [&](int64_t i) { return lists.IsValid(offset + i); };
  // The elements of the valid entries: none may be null, and they must be
  // of the chunk's element kind unless there are none.
  size_t total = 0;
  size_t total_bytes = 0;
  const uint8_t* item_bits = items.null_count() > 0 ? items.null_bitmap_data() : nullptr;
  for (int64_t i = 0; i < count; ++i) {
    // A null entry may still span elements in Arrow, even null ones. They are neither checked nor
    // counted here, and the copy below gives the entry length 0.
    if (!entry_valid(i)) continue;
    const int64_t first = lists.value_offset(offset + i);
    const int64_t length = lists.value_length(offset + i);
    total += static_cast<size_t>(length);
    if (text && length > 0) {
      // The texts of consecutive elements lie back to back, so the distance between the outer
      // offsets is their size in bytes.
      total_bytes += static_cast<size_t>(binary->value_offset(first + length) - binary->value_offset(first));
    }
    if (item_bits == nullptr) continue;
    for (int64_t e = first; e < first + length; ++e) {
      // The raw bitmap starts at the buffer, not at the array's first element, so the array's
      // offset has to be added. The accessors such as value_offset add it themselves.
      if (!arrow::bit_util::GetBit(item_bits, items.offset() + e)) return false;
    }
  }
  if (!text) total_bytes = total * width;
  // An array whose lists are all empty or null fits any chunk, whatever its item type, and must
  // not change the element kind; hence the tests on `total` here and before set_element.
  if (total > 0 && element_ != ValueKind::Null && *element != element_) return false;
  if (bytes_.size() + total_bytes > std::numeric_limits<uint32_t>::max()) return false;
  if (text && item_lengths_.size() + total > std::numeric_limits<uint32_t>::max()) return false;
  if (total > 0) set_element(*element);
  // Not the same as `text`: empty integer lists may go into a String chunk, whose rows still need
  // an item slot each, and empty string lists into an integer chunk, which has no item slots.
  const bool lengths = text_elements();
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  // Fixed-width items are read straight from the values buffer. It may be absent when there are no
  // items, and then no entry below has a length that would read it.
  const uint8_t* values = text || items.data()->buffers[1] == nullptr ? nullptr : items.data()->buffers[1]->data();
  // Room grown at least twofold, so that many small runs copy no more
  // than one large one.
  auto grow = [](auto& buffer, size_t needed, size_t least) {
    if (needed > buffer.capacity()) buffer.reserve(std::max({needed, 2 * buffer.capacity(), least}));
  };
  grow(slots_, slots_.size() + n, kNodeGroupCapacity);
  if (lengths) {
    grow(item_slots_, item_slots_.size() + n, kNodeGroupCapacity);
    grow(item_lengths_, item_lengths_.size() + total, 0);
  }
  std::vector<uint8_t>& bytes = bytes_.edit();
  grow(bytes, bytes.size() + total_bytes, 0);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t length = entry_valid(i) ? lists.value_length(offset + i) : 0;
    const int64_t first = length == 0 ? 0 : lists.value_offset(offset + i);
    const size_t start = bytes.size();
    if (lengths) {
      // Pushed before this row's lengths are added, because the slot's start is the present end of
      // item_lengths_.
      item_slots_.push_back(Slot{static_cast<uint32_t>(item_lengths_.size()), static_cast<uint32_t>(length)});
    }
    if (text) {
      for (int64_t e = first; e < first + length; ++e) {
        item_lengths_.push_back(static_cast<uint32_t>(binary->value_length(e)));
      }
      if (length > 0) {
        const uint8_t* in = binary->value_data()->data() + binary->value_offset(first);
        // All of the list's texts are copied in one go; the lengths pushed above are what
        // separates them again.
        bytes.insert(bytes.end(), in, in + (binary->value_offset(first + length) - binary->value_offset(first)));
      }
    } else if (*element == ValueKind::Bool) {
      // Arrow packs booleans as bits while a chunk keeps one byte per cell, so they are unpacked
      // one at a time.
      for (int64_t e = first; e < first + length; ++e) {
        bytes.push_back(arrow::bit_util::GetBit(values, items.offset() + e) ? 1 : 0);
      }
    } else if (length > 0) {
      // The raw buffer knows nothing of the array's offset. With an offset of 2, a first element
      // of 3 and 4-byte items, reading starts at byte 20.
      const uint8_t* in = values + static_cast<size_t>(items.offset() + first) * width;
      bytes.insert(bytes.end(), in, in + static_cast<size_t>(length) * width);
    }
    slots_.push_back(Slot{static_cast<uint32_t>(start), static_cast<uint32_t>(bytes.size() - start)});
  }
  // Comes last because it widens the zone map over the new rows, whose slots and bytes must be in
  // place by then.
  finish_array_append(from, n, entry_valid);
  return true;
}

// Appends one non-null list straight from its value encoding, without building a Value. The first
// half checks and measures, and returns false with the chunk unchanged if the list cannot be held
// typed; the second half copies. Unlike append_list it also advances size_ and sets the validity
// bit.
bool ColumnChunk::append_plain_list(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kListTag) return false;
  uint32_t count = 0;
  std::memcpy(&count, encoding.data() + 1, 4);  // the encoding's little-endian host
  ValueKind element = element_;
  size_t width = 0;
  size_t size = 0;
  bool text = false;
  if (count > 0) {
    if (encoding.size() < 6) return false;
    // The first element's tag fixes the kind for the whole list. The tag can be cast directly,
    // since UInt128, the renumbered kind, is not a list element.
    element = static_cast<ValueKind>(encoding[5]);
    if (!typed_list_element(element) || (element_ != ValueKind::Null && element != element_)) return false;
    text = is_bytes_kind(element);
    if (text) {
      // Each element: its tag, a 32-bit length, its bytes; a String's
      // bytes must be UTF-8 (decoding would mend them otherwise).
      size_t at = 5;
      for (size_t e = 0; e < count; ++e) {
        // `at` never passes the end of the encoding, so the subtraction cannot wrap. A differing
        // tag, a Null's included, means the list is not of one kind.
        if (encoding.size() - at < 5 || encoding[at] != static_cast<uint8_t>(element)) return false;
        uint32_t length = 0;
        std::memcpy(&length, encoding.data() + at + 1, 4);
        at += 5;
        if (encoding.size() - at < length) return false;
        const std::string_view bytes(reinterpret_cast<const char*>(encoding.data()) + at, length);
        if (element == ValueKind::String && !is_valid_utf8(bytes)) return false;
        at += length;
        size += length;
      }
      if (item_lengths_.size() + count > std::numeric_limits<uint32_t>::max()) return false;
    } else {
      width = typed_value_width(element);
      // Each element takes its tag and `width` bytes. Three Int32 need 15 bytes after the 5-byte
      // head: a 20-byte encoding gives 15 / 5 = 3 and passes, a 19-byte one gives 2 and is
      // refused.
      if ((encoding.size() - 5) / (1 + width) < count) return false;
      for (size_t e = 0; e < count; ++e) {
        if (encoding[5 + e * (1 + width)] != static_cast<uint8_t>(element)) return false;
      }
      size = size_t{count} * width;
    }
  }
  if (bytes_.size() + size > std::numeric_limits<uint32_t>::max()) return false;
  if (count > 0) set_element(element);
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(Slot{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(size)});
  // True for an empty list too if the chunk holds texts, although `text` is then false: the row
  // still needs its item slot, with length 0.
  if (text_elements()) {
    if (item_slots_.capacity() == 0) item_slots_.reserve(kNodeGroupCapacity);
    item_slots_.push_back(
        Slot{static_cast<uint32_t>(item_lengths_.size()), static_cast<uint32_t>(text ? count : 0)});
  }
  if (count > 0) {
    std::vector<uint8_t>& bytes = bytes_.edit();
    if (text) {
      // Starts behind the list's tag and count and walks the same path as the checks above, which
      // have already shown that each length stays inside the encoding.
      size_t at = 5;
      for (size_t e = 0; e < count; ++e) {
        uint32_t length = 0;
        std::memcpy(&length, encoding.data() + at + 1, 4);
        item_lengths_.push_back(length);
        bytes.insert(bytes.end(), encoding.begin() + static_cast<std::ptrdiff_t>(at + 5),
                     encoding.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
        at += 5 + length;
      }
    } else {
      for (size_t e = 0; e < count; ++e) {
        // The 6 is the 5-byte head plus the first element's tag; further elements follow at a
        // stride of 1 + width.
        const uint8_t* in = encoding.data() + 6 + e * (1 + width);
        bytes.insert(bytes.end(), in, in + width);
        // Brings a boolean stored as another non-zero byte to 1, the form store_native writes.
        if (element == ValueKind::Bool) bytes.back() = bytes.back() != 0 ? 1 : 0;
      }
    }
  }
  const size_t index = size_;
  ++size_;
  // One bit per row, rounded up to bytes: the ninth row has index 8, needs a second byte and sets
  // that byte's lowest bit.
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  return true;
}

// Builds an Arrow list array that shares the chunk's element bytes and allocates just the offsets.
// Null means the column cannot be lent in this form or a buffer was not to be had, and the caller
// has to build the array another way.
std::shared_ptr<arrow::Array> ColumnChunk::lend_list_array() const {
  // Booleans are bits in Arrow: a scan builds them.
  if (element_ == ValueKind::Null || element_ == ValueKind::Bool || !in_order_) return nullptr;
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(element_);
  if (item_type == nullptr) return nullptr;
  const bool text = text_elements();
  const size_t width = typed_value_width(element_);
  // Lists back to back from the start: each one's start is its offset.
  const size_t total = size_ == 0 ? 0 : size_t{slots_[size_ - 1].start} + slots_[size_ - 1].length;
  // For fixed-width elements the count follows from the bytes: a last Int32 slot of {8, 8} ends at
  // byte 16, which makes 4 elements. Texts vary in size, so theirs comes from the last item slot.
  const size_t count = size_ == 0 ? 0
                       : text     ? size_t{item_slots_[size_ - 1].start} + item_slots_[size_ - 1].length
                                  : total / width;
  // Without an element the column built from the values is not typed by
  // the element kind: the caller builds it.
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (count == 0 || count > kMaxOffset || total > kMaxOffset) return nullptr;
  // Arrow reads a missing bitmap as "all valid", so it is lent only when there are nulls.
  std::shared_ptr<arrow::Buffer> bits = nulls_ == 0 ? nullptr : validity_.lend((size_ + 7) / 8);
  if (nulls_ > 0 && bits == nullptr) return nullptr;
  std::shared_ptr<arrow::Buffer> offsets =
      arrow::AllocateBuffer(static_cast<int64_t>((size_ + 1) * sizeof(int32_t))).ValueOr(nullptr);
  // A total of 0 gets this far only with texts that are all empty: there are elements but no
  // bytes. The array still needs a data buffer, so an empty one is allocated.
  std::shared_ptr<arrow::Buffer> data = total == 0 ? arrow::AllocateBuffer(0).ValueOr(nullptr) : bytes_.lend(total);
  if (offsets == nullptr || data == nullptr) return nullptr;
  auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
  // Arrow wants element positions, not bytes. Int32 slots {0, 8}, {8, 0}, {8, 8} become the
  // offsets 0, 2, 2, and the 4 set below closes the last list. The middle row, empty or null,
  // spans nothing.
  for (size_t i = 0; i < size_; ++i) off[i] = static_cast<int32_t>(text ? item_slots_[i].start : slots_[i].start / width);
  off[size_] = static_cast<int32_t>(count);
  // The first buffer would be the elements' validity. There is none, as Null is not a kind
  // typed_list_element takes.
  std::vector<std::shared_ptr<arrow::Buffer>> item_buffers{nullptr};
  if (text) {
    // The elements' own offsets, from their lengths.
    std::shared_ptr<arrow::Buffer> item_offsets =
        arrow::AllocateBuffer(static_cast<int64_t>((count + 1) * sizeof(int32_t))).ValueOr(nullptr);
    if (item_offsets == nullptr) return nullptr;
    auto* item_off = reinterpret_cast<int32_t*>(item_offsets->mutable_data());
    int32_t at = 0;
    // The running sum stays within 32 bits because its end is `total`, checked against kMaxOffset
    // above.
    for (size_t e = 0; e < count; ++e) {
      item_off[e] = at;
      at += static_cast<int32_t>(item_lengths_[e]);
    }
    item_off[count] = at;
    item_buffers.push_back(std::move(item_offsets));
  }
  item_buffers.push_back(std::move(data));
  auto items = arrow::ArrayData::Make(item_type, static_cast<int64_t>(count), std::move(item_buffers), 0);
  auto type = arrow::list(arrow::field("item", item_type));
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(size_),
                                                 {std::move(bits), std::move(offsets)}, {std::move(items)},
                                                 static_cast<int64_t>(nulls_)));
}

namespace {

// Copies `count` values of `width` bytes spaced `width + 1` bytes apart
// (each after its tag) from `in` to `out`, back to back; the common widths
// copy as fixed-size moves.
template <size_t Width>
void copy_spaced(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(out + i * Width, in + i * (Width + 1), Width);
}

// `in` must point at the first value, behind its tag. With a width of 4, value i is read at 5 * i
// and written at 4 * i.
void copy_plain_cells(uint8_t* out, const uint8_t* in, size_t count, size_t width) {
  switch (width) {
    case 1: copy_spaced<1>(out, in, count); return;
    case 2: copy_spaced<2>(out, in, count); return;
    case 4: copy_spaced<4>(out, in, count); return;
    case 8: copy_spaced<8>(out, in, count); return;
    case 16: copy_spaced<16>(out, in, count); return;
    default:
      for (size_t i = 0; i < count; ++i) std::memcpy(out + i * width, in + i * (width + 1), width);
  }
}

// Sets bits [lo, hi) of `bits`.
void set_bits(uint8_t* bits, size_t lo, size_t hi) {
  // Single bits up to a byte boundary, then whole bytes, then the remaining bits. For [3, 21) that
  // is bits 3 to 7, the byte holding 8 to 15, and bits 16 to 20. `lo` must not exceed `hi`, or the
  // unsigned difference below wraps.
  for (; lo < hi && lo % 8 != 0; ++lo) bits[lo / 8] |= static_cast<uint8_t>(1u << (lo % 8));
  if (hi - lo >= 8) {
    std::memset(bits + lo / 8, 0xFF, (hi - lo) / 8);
    lo += (hi - lo) / 8 * 8;
  }
  for (; lo < hi; ++lo) bits[lo / 8] |= static_cast<uint8_t>(1u << (lo % 8));
}

}  // namespace

// Appends the leading cells of a run that are plain values of the chunk's kind or Nulls, and
// returns how many it took; at the first other cell it stops and leaves the rest to the caller.
// Cell i runs from the end of the one before it (`start` for the first) to the 32-bit offset at
// ends + 4 * i.
size_t ColumnChunk::append_plain_fixed_run(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends,
                                           size_t count) {
  if (boxed_ || typed_value_width(kind_) == 0 || count == 0) return 0;
  const size_t width = typed_value_width(kind_);
  const uint8_t tag = plain_tag(kind_);
  const auto null_tag = static_cast<uint8_t>(ValueKind::Null);
  const size_t from = size_;
  // Sized for the whole run (new cells and bits zero: a Null needs no
  // write), cut back to the cells taken.
  std::vector<uint8_t>& cells = data_.edit();
  if (cells.capacity() < (from + count) * width) cells.reserve(std::max(from + count, kNodeGroupCapacity) * width);
  cells.resize((from + count) * width);
  grow_validity(from + count);
  // Taken after both buffers have their full size for the run; nothing in the loop may resize
  // them, or these pointers would dangle.
  uint8_t* out = cells.data() + from * width;
  uint8_t* valid = validity_.edit().data();
  const uint8_t* bytes = area.data();
  size_t taken = 0;
  size_t nulls = 0;
  // Kept in 64 bits so that adding the stride to an offset near the 32-bit limit cannot wrap and
  // match a small `end`.
  uint64_t begin = start;
  const uint64_t stride = 1 + width;
  // Each turn takes a stretch of values or one Null, or stops. For Int32 cells starting at 0 with
  // ends 5, 10, 11, 16, the turns take two values, then the Null, then the last value.
  while (taken < count) {
    // A stretch of stored values (each its tag and `width` bytes) first
    // found, then copied in one loop and marked valid together.
    const size_t stretch = taken;
    uint64_t at = begin;
    for (; taken < count; ++taken) {
      uint32_t end;
      std::memcpy(&end, ends + 4 * taken, 4);  // the encoding's little-endian host
      // The order matters: the first two tests place the whole cell inside `area`, and only then
      // is its tag read.
      if (end != at + stride || end > area.size() || bytes[at] != tag) break;
      at = end;
    }
    if (taken > stretch) {
      copy_plain_cells(out + stretch * width, bytes + begin + 1, taken - stretch, width);
      if (kind_ == ValueKind::Bool) {
        // Boolean cells are one byte wide, so the cell index is also the byte index.
        for (size_t i = stretch; i < taken; ++i) out[i] = out[i] != 0 ? 1 : 0;
      }
      set_bits(valid, from + stretch, from + taken);
      begin = at;
      continue;
    }
    uint32_t end;
    std::memcpy(&end, ends + 4 * taken, 4);
    // Neither a value of the right shape nor a one-byte Null: the run ends here, with `taken`
    // still at this cell.
    if (end != begin + 1 || end > area.size() || bytes[begin] != null_tag) break;
    ++nulls;
    ++taken;
    begin = end;
  }
  size_ = from + taken;
  nulls_ += nulls;
  // Drops the room of the cells not taken. Their validity bits were never set, so the spare bits
  // of the last byte stay zero for later appends.
  cells.resize(size_ * width);
  validity_.edit().resize((size_ + 7) / 8);
  return taken;
}

// Gives 0 for a null list, an empty one, an index past the end and a chunk that is not a typed
// list; a caller that must tell these apart has to ask separately.
size_t ColumnChunk::list_size(size_t index) const {
  if (boxed_ || kind_ != ValueKind::List || index >= size_) return 0;
  if (text_elements()) return item_slots_[index].length;
  const size_t width = typed_value_width(element_);
  // The width is 0 while no element kind is settled, when all lists so far are empty or null.
  return width == 0 ? 0 : slots_[index].length / width;
}

// A view into item_lengths_, not a copy, so a later append may invalidate it. It is empty for
// fixed-width elements, whose lengths follow from their kind.
std::span<const uint32_t> ColumnChunk::list_item_lengths(size_t index) const {
  if (boxed_ || kind_ != ValueKind::List || index >= size_ || !text_elements()) return {};
  const Slot& slot = item_slots_[index];
  return std::span<const uint32_t>(item_lengths_).subspan(slot.start, slot.length);
}

// Reads a numeric list as doubles, replacing what `out` held. Doubles are copied as they are,
// while Float, Int64 and Int32 are converted one by one; an Int64 beyond 2^53 may round, as
// 9007199254740993 becomes 9007199254740992. A null cell gives false with `out` empty.
bool ColumnChunk::list_doubles(size_t index, std::vector<double>& out) const {
  out.clear();
  if (boxed_ || kind_ != ValueKind::List || is_null(index)) return false;
  const std::string_view b = bytes_at(index);
  const auto* in = reinterpret_cast<const uint8_t*>(b.data());
  const size_t width = typed_value_width(element_);
  if (width == 0 || b.empty()) return true;  // an empty list
  const size_t n = b.size() / width;
  // The argument carries just a type: the calls pass a dummy such as float{} to choose T, and its
  // value is not used.
  auto widen = [&]<typename T>(T) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(get<T>(in + i * sizeof(T)));
  };
  switch (element_) {
    case ValueKind::Double:
      out.resize(n);
      if (n > 0) std::memcpy(out.data(), in, n * sizeof(double));
      return true;
    case ValueKind::Float: widen(float{}); return true;
    case ValueKind::Int64: widen(int64_t{}); return true;
    case ValueKind::Int32: widen(int32_t{}); return true;
    default: return false;
  }
}

// The List tag, the element count, then each element's tag and bytes
// (a text's after its 32-bit little-endian length).
void ColumnChunk::encode_list_cell(size_t index, std::vector<uint8_t>& out) const {
  // The validity bits are not looked at: a null row, whose slot is empty, would be written as an
  // empty list, so nulls have to be handled before this call.
  const std::string_view bytes = bytes_at(index);
  if (text_elements()) {
    const std::span<const uint32_t> lengths = list_item_lengths(index);
    const auto count = static_cast<uint32_t>(lengths.size());
    out.push_back(kListTag);
    // Shifting writes the lowest byte first whatever the host's byte order: a count of 258 becomes
    // the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    size_t at = 0;
    for (const uint32_t length : lengths) {
      out.push_back(static_cast<uint8_t>(element_));
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
    return;
  }
  const size_t width = typed_value_width(element_);
  // A chunk with no element kind yet has width 0 and holds only empty lists; the test avoids the
  // division and the cell is encoded as the tag and a count of 0.
  const auto count = static_cast<uint32_t>(width == 0 ? 0 : bytes.size() / width);
  out.push_back(kListTag);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (uint32_t e = 0; e < count; ++e) {
    out.push_back(static_cast<uint8_t>(element_));
    // Native cells already have the encoding's byte form, so they are copied without going through
    // a Value.
    const auto* cell = reinterpret_cast<const uint8_t*>(bytes.data()) + e * width;
    out.insert(out.end(), cell, cell + width);
  }
}

}  // namespace tolv
