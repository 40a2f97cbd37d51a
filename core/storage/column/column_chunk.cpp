/*
 * Stores a run of cells of one column either typed, as fixed-width bytes, slots into a shared byte
 * buffer or child chunks, or boxed, as one `Value` per cell. Writers test a value with `holds` and
 * turn the chunk boxed when its typed form cannot take it; nothing here turns it back. In the
 * typed form a validity bitmap and `nulls_` track nulls, and `size_` is raised once a cell is in
 * place. `append`, `append_values` and `set` also widen the zone map, while `take_values` and
 * `restore_values` leave it as it is.
 */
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

ColumnChunk::ColumnChunk() { values_.reserve(kNodeGroupCapacity); }

// A kind with a typed form starts the chunk typed and is remembered in `declared_`. Without a
// kind, or with one that has no typed form, cells go into `values_`, which gets its room at once;
// typed buffers get theirs at the first push.
ColumnChunk::ColumnChunk(std::optional<ValueKind> kind) {
  if (kind && (typed_value_width(*kind) > 0 || has_slots(*kind) || *kind == ValueKind::Struct ||
               *kind == ValueKind::Map || *kind == ValueKind::Union)) {
    kind_ = *kind;
    declared_ = kind;
    boxed_ = false;
    // A map chunk needs this set up before its first cell, so `clear_cells` does it again after
    // emptying the chunk.
    if (kind_ == ValueKind::Map) start_map();
  } else {
    values_.reserve(kNodeGroupCapacity);
  }
}

// Works on a copy of `element_`, so that asking does not fix the chunk's list element kind.
bool ColumnChunk::holds(const Value& value) const {
  ValueKind element = element_;
  return holds(value, element);
}

// `element` carries the list element kind from one value to the next, so a whole run can be tested
// before any of it is stored. With `element` still Null, a list of Int32 sets it to Int32, and a
// list of String after it is refused. A null fits any typed chunk, being just a cleared validity
// bit. Structs, maps and unions are tested against the chunk's present state instead and leave
// `element` alone.
bool ColumnChunk::holds(const Value& value, ValueKind& element) const {
  if (value.is_null()) return true;
  if (value.kind() != kind_) return false;
  if (kind_ == ValueKind::Struct) return struct_fits(value.as_struct());
  if (kind_ == ValueKind::Map) return map_fits(value.as_map());
  if (kind_ == ValueKind::Union) return union_fits(value.as_union());
  if (kind_ != ValueKind::List) return true;
  const std::optional<ValueKind> kind = list_element_kind(value.as_list());
  if (!kind) return false;
  // An element kind of Null says nothing about the elements, so such a list fits whatever the
  // chunk holds and leaves `element` open for a later one.
  if (*kind == ValueKind::Null) return true;
  if (element == ValueKind::Null) element = *kind;
  return *kind == element;
}

// A row past the end counts as null. In the bitmap a set bit means valid, lowest bit first: cell
// 10 is bit 2 of byte 1.
bool ColumnChunk::is_null(size_t index) const {
  if (index >= size_) return true;
  if (boxed_) return values_[index].is_null();
  return ((validity_[index / 8] >> (index % 8)) & 1) == 0;
}

namespace {

// Asks the cache for the line holding `p`. An asm statement, because GCC
// may take a function whose only effect is `__builtin_prefetch` for pure
// and drop its calls. A prefetch never faults.
void ask_cache(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace

void ColumnChunk::prefetch_cell(size_t index) const {
  if (boxed_ || index >= size_) return;
  if (nulls_ > 0) ask_cache(validity_.data() + index / 8);
  if (has_slots(kind_)) {
    ask_cache(&slots_[index]);
  } else if (const size_t width = typed_value_width(kind_); width > 0) {
    ask_cache(data_.data() + index * width);
  }
}

// Reads the slot itself to find the bytes, so it pays to call `prefetch_cell` for the same index
// some cells earlier; otherwise this read may wait for memory.
void ColumnChunk::prefetch_cell_bytes(size_t index, size_t max_bytes) const {
  if (boxed_ || index >= size_ || !has_slots(kind_)) return;
  const Slot& slot = slots_[index];
  const uint8_t* first = bytes_.data() + slot.start;
  const size_t length = std::min<size_t>(slot.length, max_bytes);
  // An empty cell has no last byte, and `length - 1` below would wrap around.
  if (length == 0) return;
  // Every line the bytes touch, the last one included.
  constexpr uintptr_t kLine = 64;
  // Rounds down to the start of a cache line. For 40 bytes at address 100 the last byte is at 139,
  // so the loop asks for the lines at 64 and 128.
  const auto begin = reinterpret_cast<uintptr_t>(first) & ~(kLine - 1);
  const auto end = reinterpret_cast<uintptr_t>(first + length - 1);
  for (uintptr_t line = begin; line <= end; line += kLine) ask_cache(reinterpret_cast<const void*>(line));
}


// A typed kind's tag is its kind; fixed-width cells are kept in their
// encoded byte order, text after a 32-bit little-endian length.
void ColumnChunk::encode_cell(size_t index, std::vector<uint8_t>& out) const {
  if (boxed_) {
    encode_value(out, values_[index]);
    return;
  }
  // A null is its tag byte alone. This has to come before the branches by kind, which take the
  // cell as present.
  if (is_null(index)) {
    out.push_back(static_cast<uint8_t>(ValueKind::Null));
    return;
  }
  if (kind_ == ValueKind::Struct) {
    encode_struct_cell(index, out);
    return;
  }
  if (kind_ == ValueKind::Map) {
    encode_map_cell(index, out);
    return;
  }
  if (kind_ == ValueKind::Union) {
    encode_union_cell(index, out);
    return;
  }
  if (kind_ == ValueKind::List) {
    encode_list_cell(index, out);
    return;
  }
  out.push_back(plain_tag(kind_));
  if (is_bytes_kind(kind_)) {
    const std::string_view text = bytes_at(index);
    const auto length = static_cast<uint32_t>(text.size());
    // Lowest byte first whatever the machine's byte order: a length of 300 gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
    return;
  }
  const size_t width = typed_value_width(kind_);
  const uint8_t* cell = fixed_data() + index * width;
  out.insert(out.end(), cell, cell + width);
}

Value ColumnChunk::value(size_t index) const {
  if (index >= size_) return Value();
  if (boxed_) return values_[index];
  if (((validity_[index / 8] >> (index % 8)) & 1) == 0) return Value();
  if (kind_ == ValueKind::String) return Value::string(std::string(bytes_at(index)));
  if (kind_ == ValueKind::Struct) {
    ValueStruct fields;
    fields.reserve(names_.size());
    // The fields' children run parallel to the struct's rows, so the same index reads every field.
    for (size_t f = 0; f < names_.size(); ++f) fields.emplace_back(names_[f], children_[f].value(index));
    return Value::struct_value(std::move(fields));
  }
  if (kind_ == ValueKind::Map) {
    const auto [first, count] = map_entries(index);
    ValueMap entries;
    entries.reserve(count);
    // Keys are in child 0 and values in child 1, at the same positions. A map cell is a range of
    // those entries, so entry positions differ from row numbers.
    for (size_t e = first; e < first + count; ++e) entries.emplace_back(children_[0].value(e), children_[1].value(e));
    return Value::map(std::move(entries));
  }
  if (kind_ == ValueKind::Union) {
    const auto [member, entry] = union_member(index);
    return Value::union_value(names_[member], children_[member].value(entry));
  }
  if (kind_ == ValueKind::Blob) {
    const std::string_view b = bytes_at(index);
    return Value::blob(Blob(b.begin(), b.end()));
  }
  if (kind_ == ValueKind::List) {
    const std::string_view b = bytes_at(index);
    ValueList list;
    // Text items lie back to back in the cell's bytes, and their ends come from the separate
    // lengths. Lengths 3, 0 and 2 start the items at 0, 3 and 3, so an empty item is kept as an
    // item of its own.
    if (text_elements()) {
      const std::span<const uint32_t> lengths = list_item_lengths(index);
      list.reserve(lengths.size());
      size_t at = 0;
      for (const uint32_t length : lengths) {
        const std::string_view item = b.substr(at, length);
        at += length;
        list.push_back(element_ == ValueKind::String ? Value::string(std::string(item))
                                                     : Value::blob(Blob(item.begin(), item.end())));
      }
      return Value::list(std::move(list));
    }
    const size_t width = typed_value_width(element_);
    // A width of 0 means there are no fixed-width elements to read; it would also divide by zero
    // in the next line.
    if (width == 0) return Value::list(std::move(list));
    list.reserve(b.size() / width);
    const auto* in = reinterpret_cast<const uint8_t*>(b.data());
    for (size_t at = 0; at + width <= b.size(); at += width) list.push_back(load_native(element_, in + at));
    return Value::list(std::move(list));
  }
  return load_native(kind_, data_.data() + index * typed_value_width(kind_));
}

std::vector<Value> ColumnChunk::to_values() const {
  if (boxed_) return values_;
  std::vector<Value> out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(value(i));
  return out;
}

// Counts what the cells use, not what the buffers have reserved, which `memory_bytes` gives. 1000
// typed cells of 4 bytes make 4000 + 125 validity bytes = 4125. Nested kinds add up their
// children, and a struct has no slots of its own because its rows map straight onto the children.
size_t ColumnChunk::held_bytes() const {
  if (boxed_) return size_ * sizeof(Value) + heap_bytes_;
  const size_t validity = (size_ + 7) / 8;
  if (kind_ == ValueKind::Struct || kind_ == ValueKind::Map || kind_ == ValueKind::Union) {
    size_t n = validity + (kind_ == ValueKind::Struct ? 0 : size_ * sizeof(Slot));
    for (const ColumnChunk& child : children_) n += child.held_bytes();
    return n;
  }
  if (has_slots(kind_)) {
    return size_ * sizeof(Slot) + bytes_.size() + validity + item_slots_.size() * sizeof(Slot) +
           item_lengths_.size() * sizeof(uint32_t);
  }
  return size_ * typed_value_width(kind_) + validity;
}

// Counts reserved room, so the result can stay high after cells are gone. Strings with a capacity
// of up to 15 are taken as stored inside the string object, which is counted already or is no
// separate allocation.
size_t ColumnChunk::memory_bytes() const {
  size_t total = data_.capacity() + slots_.capacity() * sizeof(Slot) + bytes_.capacity() + validity_.capacity() +
                 values_.capacity() * sizeof(Value) + item_slots_.capacity() * sizeof(Slot) +
                 item_lengths_.capacity() * sizeof(uint32_t);
  for (const ColumnChunk& child : children_) total += child.memory_bytes();
  for (const std::string& name : names_) total += name.capacity() > 15 ? name.capacity() : 0;
  for (const Value& v : values_) {
    if (v.kind() == ValueKind::String) total += v.as_string().capacity() > 15 ? v.as_string().capacity() : 0;
    if (v.kind() == ValueKind::Blob) total += v.as_blob().capacity();
  }
  return total;
}

// Keeps `nulls_` in step with the bitmap, so validity of existing cells should change through
// here. An unchanged bit returns before `edit()`, which would copy bytes still lent to an array.
void ColumnChunk::set_valid(size_t index, bool valid) {
  const uint8_t bit = static_cast<uint8_t>(1u << (index % 8));
  const bool was = (validity_[index / 8] & bit) != 0;
  if (was == valid) return;
  uint8_t& byte = validity_.edit()[index / 8];
  if (valid) {
    byte |= bit;
    --nulls_;
  } else {
    byte &= static_cast<uint8_t>(~bit);
    ++nulls_;
  }
}

// New bits are 0, so added cells are null until `set_valid` marks them.
void ColumnChunk::grow_validity(size_t rows) {
  std::vector<uint8_t>& bits = validity_.edit();
  if (bits.capacity() == 0) bits.reserve(kNodeGroupCapacity / 8);
  bits.resize((rows + 7) / 8, 0);
}

// The typed form ran out of room for `value`, the new cell a push started
// (counted null until then): the chunk goes boxed with it as its last cell.
void ColumnChunk::box_with_cell(const Value& value) {
  // `size_` does not include the new cell yet, so `to_boxed` carries over just the earlier cells
  // and `value` is added after them.
  --nulls_;
  to_boxed();
  heap_bytes_ += value_heap_bytes(value);
  values_.push_back(value);
  ++size_;
}

// The caller has checked `value` with `holds`. The cell is first counted as null, then its bytes
// are stored, then `size_` is raised and the cell marked valid; a store that runs out of room
// leaves before the last two steps.
void ColumnChunk::push_typed(const Value& value) {
  const size_t index = size_;
  grow_validity(index + 1);
  // A new cell starts out null; set_valid counts it valid again.
  ++nulls_;
  if (kind_ == ValueKind::Struct) {
    push_struct(value);
    return;
  }
  if (kind_ == ValueKind::Union) {
    push_union(value);
    return;
  }
  if (kind_ == ValueKind::Map) {
    // On success nothing more is done here, so `append_map` has to raise the size and set the
    // validity itself.
    if (!append_map(value)) {
      // No room left in 32-bit entry positions: the chunk goes boxed.
      box_with_cell(value);
    }
    return;
  }
  if (has_slots(kind_)) {
    std::string_view text;
    if (!value.is_null() && kind_ != ValueKind::List) {
      if (kind_ == ValueKind::String) {
        text = value.as_string();
      } else {
        const Blob& b = value.as_blob();
        text = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      }
    }
    // A null still gets a slot, with empty text for strings and blobs, so that slot numbers stay
    // equal to row numbers.
    if (kind_ == ValueKind::List ? !append_list(value) : !append_bytes(text)) {
      // No room left in 32-bit positions: the chunk goes boxed.
      box_with_cell(value);
      return;
    }
  } else {
    const size_t width = typed_value_width(kind_);
    std::vector<uint8_t>& data = data_.edit();
    if (data.capacity() == 0) data.reserve(kNodeGroupCapacity * width);
    // Null cells take their full width too, as zeros, which keeps cell i at byte i * width.
    data.resize(data.size() + width, 0);
    if (!value.is_null()) store_native(kind_, value, data.data() + index * width);
  }
  ++size_;
  if (!value.is_null()) set_valid(index, true);
}

// The order matters: the values are read out while the chunk still counts as typed, and `boxed_`
// is set before the clearing so that a map is not set up again. The zone map stays valid, as the
// values do not change.
void ColumnChunk::to_boxed() {
  if (boxed_) return;
  std::vector<Value> values = to_values();
  boxed_ = true;
  clear_cells();
  values_ = std::move(values);
  size_ = values_.size();
  heap_bytes_ = values_heap_bytes(values_);
}

// Drops the cells but keeps the kind, the form and the zone map. Names, children and the element
// kind go as well, so the next values teach them afresh.
void ColumnChunk::clear_cells() {
  values_ = std::vector<Value>();
  data_.clear();
  slots_ = std::vector<Slot>();
  bytes_.clear();
  item_slots_ = std::vector<Slot>();
  item_lengths_ = std::vector<uint32_t>();
  dead_items_ = 0;
  names_ = std::vector<std::string>();
  children_ = std::vector<ColumnChunk>();
  known_ = std::vector<uint8_t>();
  validity_.clear();
  size_ = 0;
  nulls_ = 0;
  dead_bytes_ = 0;
  heap_bytes_ = 0;
  in_order_ = true;
  element_ = ValueKind::Null;
  if (!boxed_ && kind_ == ValueKind::Map) start_map();
}

// Takes in rows [from, to), already stored. The typed loops find the positions of the two
// extremes, and just those cells become `Value`s: for 7, 3, 9 the zone map is updated with 3 and
// 9.
void ColumnChunk::widen_zone_map(size_t from, size_t to) {
  if (from >= to) return;
  if (boxed_) {
    zone_map_.update_range(std::span<const Value>(values_).subspan(from, to - from));
    return;
  }
  // A null pointer stands for "no nulls", which spares the loops the bit test.
  const uint8_t* valid = nulls_ == 0 ? nullptr : validity_.data();
  std::optional<std::pair<size_t, size_t>> bounds;
  bool nan = false;
  const uint8_t* d = data_.data();
  using VK = ValueKind;
  switch (kind_) {
    case VK::Bool:
    case VK::UInt8: bounds = typed_bounds<uint8_t>(d, valid, from, to, nan); break;
    case VK::Int8: bounds = typed_bounds<int8_t>(d, valid, from, to, nan); break;
    case VK::Int16: bounds = typed_bounds<int16_t>(d, valid, from, to, nan); break;
    case VK::UInt16: bounds = typed_bounds<uint16_t>(d, valid, from, to, nan); break;
    case VK::Int32:
    case VK::Date: bounds = typed_bounds<int32_t>(d, valid, from, to, nan); break;
    case VK::UInt32: bounds = typed_bounds<uint32_t>(d, valid, from, to, nan); break;
    case VK::UInt64: bounds = typed_bounds<uint64_t>(d, valid, from, to, nan); break;
    case VK::Int128: bounds = typed_bounds<Int128>(d, valid, from, to, nan); break;
    case VK::UInt128: bounds = typed_bounds<UInt128>(d, valid, from, to, nan); break;
    case VK::Float: bounds = typed_bounds<float>(d, valid, from, to, nan); break;
    case VK::Double: bounds = typed_bounds<double>(d, valid, from, to, nan); break;
    case VK::String:
      bounds = bounds_of<std::string_view>(valid, from, to, [this](size_t i) { return bytes_at(i); }, nan);
      break;
    case VK::Blob:
    case VK::Interval:
    case VK::List:
    case VK::Struct:
    case VK::Map:
    case VK::Union:
      // Blobs, intervals, lists, structs, maps and unions have no order: the first stored one is both bounds,
      // for good.
      for (size_t i = from; i < to && !zone_map_.min; ++i) {
        if (!is_null(i)) zone_map_.update(value(i));
      }
      return;
    // The remaining kinds are compared as signed 64-bit integers. A kind with another width or
    // order needs a case of its own above.
    default: bounds = typed_bounds<int64_t>(d, valid, from, to, nan); break;
  }
  // Recorded before the return below, so a run that has NaNs but no bounds is still marked.
  if (nan) zone_map_.has_nan = true;
  if (!bounds) return;
  zone_map_.update(value(bounds->first));
  if (bounds->second != bounds->first) zone_map_.update(value(bounds->second));
}

// The zone map comes first, because `push_cell` takes the value away.
void ColumnChunk::append(Value value) {
  zone_map_.update(value);
  push_cell(std::move(value));
}

// A new last cell, the chunk boxed first when its typed form cannot hold
// it. The zone map is the caller's.
void ColumnChunk::push_cell(Value value) {
  if (!boxed_ && !holds(value)) to_boxed();
  if (boxed_) {
    heap_bytes_ += value_heap_bytes(value);
    values_.push_back(std::move(value));
    ++size_;
  } else {
    push_typed(value);
  }
}

void ColumnChunk::append_values(std::span<const Value> values) {
  if (!boxed_ && (kind_ == ValueKind::Struct || kind_ == ValueKind::Map || kind_ == ValueKind::Union)) {
    // The field names and kinds (the key and value kinds, the members) are
    // learnt as the values come.
    for (const Value& v : values) append(v);
    return;
  }
  if (!boxed_) {
    // The whole run is tested before any of it is stored, so a misfit at the end does not first
    // cost typed cells that would be converted again. One misfit settles it for the run.
    ValueKind element = element_;
    for (const Value& v : values) {
      if (!holds(v, element)) {
        to_boxed();
        break;
      }
    }
  }
  const size_t from = size_;
  if (boxed_) {
    values_.insert(values_.end(), values.begin(), values.end());
    size_ = values_.size();
    heap_bytes_ += values_heap_bytes(values);
  } else {
    for (const Value& v : values) push_typed(v);
  }
  // Widens once for the new rows instead of per value, starting at the size before the run.
  widen_zone_map(from, size_);
}

// Grows to at least twice the old capacity, since a plain `reserve` may allocate exactly what is
// asked and make many small calls copy the buffer each time. With room for 100 and 101 needed, it
// reserves 200. `bytes` matters for kinds with slots.
void ColumnChunk::reserve_room(size_t rows, size_t bytes) {
  auto grow = [](auto& buffer, size_t needed) {
    if (needed > buffer.capacity()) buffer.reserve(std::max(needed, 2 * buffer.capacity()));
  };
  const size_t cells = size_ + rows;
  if (boxed_) {
    grow(values_, cells);
    return;
  }
  // Bytes still lent to an array are copied here, as any change would.
  grow(validity_.edit(), (cells + 7) / 8);
  if (has_slots(kind_)) {
    grow(slots_, cells);
    grow(bytes_.edit(), bytes_.size() + bytes);
  } else if (kind_ == ValueKind::Map || kind_ == ValueKind::Union) {
    grow(slots_, cells);
  } else {
    grow(data_.edit(), cells * typed_value_width(kind_));
  }
}


// The index is checked before anything changes. The zone map takes in the new value but does not
// give up the replaced one: after 9 is overwritten with 5, a maximum of 9 stays. Bounds can thus
// be wider than the cells.
std::expected<void, StorageError> ColumnChunk::set(size_t index, Value value) {
  if (index >= size_) {
    return std::unexpected(
        StorageError::page(fmt::format("ColumnChunk index {} out of bounds (len={})", index, size_)));
  }
  zone_map_.update(value);
  if (!boxed_ && !holds(value)) to_boxed();
  if (boxed_) {
    // Both sizes are taken before the move, while the old cell and the new value still own their
    // memory.
    heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
    values_[index] = std::move(value);
  } else if (kind_ == ValueKind::Struct) {
    write_struct(index, value);
  } else if (kind_ == ValueKind::Map) {
    write_map(index, value);
  } else if (kind_ == ValueKind::Union) {
    write_union(index, value);
  } else {
    write_typed(index, value);
  }
  return {};
}

// Moves boxed cells out and builds values from typed ones, leaving an empty chunk of the same
// form. The zone map still describes the cells taken, which suits putting them back with
// `restore_values`.
std::vector<Value> ColumnChunk::take_values() {
  std::vector<Value> out = boxed_ ? std::move(values_) : to_values();
  const bool boxed = boxed_;
  clear_cells();
  boxed_ = boxed;
  return out;
}

// Replaces all cells without touching the zone map, so the caller must see to it that the bounds
// cover `values`.
void ColumnChunk::restore_values(std::vector<Value> values) {
  clear_cells();
  if (boxed_) {
    values_ = std::move(values);
    size_ = values_.size();
    heap_bytes_ = values_heap_bytes(values_);
    return;
  }
  if (kind_ == ValueKind::Struct || kind_ == ValueKind::Map || kind_ == ValueKind::Union) {
    // The field names and kinds (the key and value kinds, the members) are
    // learnt again as the values come.
    for (Value& v : values) push_cell(std::move(v));
    return;
  }
  ValueKind element = element_;
  for (const Value& v : values) {
    if (!holds(v, element)) {
      // The chunk is empty at this point, so turning it boxed copies nothing and the vector is
      // taken over whole.
      to_boxed();
      values_ = std::move(values);
      size_ = values_.size();
      heap_bytes_ = values_heap_bytes(values_);
      return;
    }
  }
  for (const Value& v : values) push_typed(v);
}

// Appends one value at a time, so the zone map is built along the way and a misfit turns the chunk
// boxed midway. The capacity is raised to the number of cells when there are more than a node
// group holds.
ColumnChunk ColumnChunk::from_values(std::vector<Value> values, std::optional<ValueKind> kind) {
  ColumnChunk chunk(kind);
  if (chunk.boxed_) chunk.values_.reserve(std::max<size_t>(values.size(), kNodeGroupCapacity));
  for (Value& v : values) chunk.append(std::move(v));
  chunk.capacity_ = std::max<uint64_t>(kNodeGroupCapacity, chunk.size_);
  return chunk;
}

}  // namespace tolv
