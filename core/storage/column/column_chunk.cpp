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

ColumnChunk::ColumnChunk(std::optional<ValueKind> kind) {
  if (kind && (typed_value_width(*kind) > 0 || has_slots(*kind) || *kind == ValueKind::Struct ||
               *kind == ValueKind::Map || *kind == ValueKind::Union)) {
    kind_ = *kind;
    declared_ = kind;
    boxed_ = false;
    if (kind_ == ValueKind::Map) start_map();
  } else {
    values_.reserve(kNodeGroupCapacity);
  }
}

bool ColumnChunk::holds(const Value& value) const {
  ValueKind element = element_;
  return holds(value, element);
}

bool ColumnChunk::holds(const Value& value, ValueKind& element) const {
  if (value.is_null()) return true;
  if (value.kind() != kind_) return false;
  if (kind_ == ValueKind::Struct) return struct_fits(value.as_struct());
  if (kind_ == ValueKind::Map) return map_fits(value.as_map());
  if (kind_ == ValueKind::Union) return union_fits(value.as_union());
  if (kind_ != ValueKind::List) return true;
  const std::optional<ValueKind> kind = list_element_kind(value.as_list());
  if (!kind) return false;
  if (*kind == ValueKind::Null) return true;
  if (element == ValueKind::Null) element = *kind;
  return *kind == element;
}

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

void ColumnChunk::prefetch_cell_bytes(size_t index, size_t max_bytes) const {
  if (boxed_ || index >= size_ || !has_slots(kind_)) return;
  const Slot& slot = slots_[index];
  const uint8_t* first = bytes_.data() + slot.start;
  const size_t length = std::min<size_t>(slot.length, max_bytes);
  if (length == 0) return;
  // Every line the bytes touch, the last one included.
  constexpr uintptr_t kLine = 64;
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
  if (is_null(index)) {
    out.push_back(static_cast<uint8_t>(ValueKind::Null));
    return;
  }
  if (kind_ == ValueKind::Struct) {
    // The Struct tag, the field count, then each field's name (after its
    // 32-bit little-endian length) and its cell.
    const auto count = static_cast<uint32_t>(names_.size());
    out.push_back(kStructTag);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (size_t f = 0; f < names_.size(); ++f) {
      const auto length = static_cast<uint32_t>(names_[f].size());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
      out.insert(out.end(), names_[f].begin(), names_[f].end());
      children_[f].encode_cell(index, out);
    }
    return;
  }
  if (kind_ == ValueKind::Map) {
    // The Map tag, the entry count, then each entry's key and value cells.
    const auto [first, count] = map_entries(index);
    out.push_back(kMapTag);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (size_t e = first; e < first + count; ++e) {
      children_[0].encode_cell(e, out);
      children_[1].encode_cell(e, out);
    }
    return;
  }
  if (kind_ == ValueKind::Union) {
    // The Union tag, the member's name after its 32-bit length, then the
    // member's cell.
    const auto [member, entry] = union_member(index);
    const std::string& name = names_[member];
    const auto length = static_cast<uint32_t>(name.size());
    out.push_back(kUnionTag);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), name.begin(), name.end());
    children_[member].encode_cell(entry, out);
    return;
  }
  if (kind_ == ValueKind::List) {
    // The List tag, the element count, then each element's tag and bytes
    // (a text's after its 32-bit little-endian length).
    const std::string_view bytes = bytes_at(index);
    if (text_elements()) {
      const std::span<const uint32_t> lengths = list_item_lengths(index);
      const auto count = static_cast<uint32_t>(lengths.size());
      out.push_back(kListTag);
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
    const auto count = static_cast<uint32_t>(width == 0 ? 0 : bytes.size() / width);
    out.push_back(kListTag);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (uint32_t e = 0; e < count; ++e) {
      out.push_back(static_cast<uint8_t>(element_));
      const auto* cell = reinterpret_cast<const uint8_t*>(bytes.data()) + e * width;
      out.insert(out.end(), cell, cell + width);
    }
    return;
  }
  out.push_back(plain_tag(kind_));
  if (is_bytes_kind(kind_)) {
    const std::string_view text = bytes_at(index);
    const auto length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
    return;
  }
  const size_t width = typed_value_width(kind_);
  const uint8_t* cell = fixed_data() + index * width;
  out.insert(out.end(), cell, cell + width);
}

std::vector<uint8_t>& LendableBytes::edit_shared() {
  if (bytes_ == nullptr) {
    bytes_ = std::make_shared<std::vector<uint8_t>>();
  } else if (bytes_.use_count() > 1) {
    auto copy = std::make_shared<std::vector<uint8_t>>();
    copy->reserve(bytes_->capacity());
    copy->assign(bytes_->begin(), bytes_->end());
    bytes_ = std::move(copy);
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *bytes_;
}

std::shared_ptr<arrow::Buffer> LendableBytes::lend(size_t size) const {
  if (bytes_ == nullptr || size > bytes_->size()) return nullptr;
  return std::make_shared<LentBuffer>(bytes_, static_cast<int64_t>(size));
}

std::shared_ptr<arrow::Array> ColumnChunk::lend_array() const {
  if (!boxed_ && kind_ == ValueKind::List) return lend_list_array();
  // Booleans are bits in Arrow, and an interval's third part nanoseconds:
  // a scan builds those, and structs, maps and unions from their children.
  if (boxed_ || kind_ == ValueKind::Bool || kind_ == ValueKind::Interval || kind_ == ValueKind::Struct ||
      kind_ == ValueKind::Map || kind_ == ValueKind::Union) {
    return nullptr;
  }
  const bool text = is_bytes_kind(kind_);
  if (text ? !in_order_ : typed_value_width(kind_) == 0) return nullptr;
  const std::shared_ptr<arrow::DataType> type = arrow_type_of_kind(kind_);
  if (type == nullptr) return nullptr;
  std::shared_ptr<arrow::Buffer> bits = nulls_ == 0 ? nullptr : validity_.lend((size_ + 7) / 8);
  if (nulls_ > 0 && bits == nullptr) return nullptr;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{std::move(bits)};
  if (text) {
    // Cells back to back from the start: each one's start is its offset.
    const size_t total = size_ == 0 ? 0 : size_t{slots_[size_ - 1].start} + slots_[size_ - 1].length;
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    std::shared_ptr<arrow::Buffer> offsets =
        arrow::AllocateBuffer(static_cast<int64_t>((size_ + 1) * sizeof(int32_t))).ValueOr(nullptr);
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
    if (size_ > 0 && values == nullptr) return nullptr;
    buffers.push_back(std::move(values));
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, static_cast<int64_t>(size_), std::move(buffers), static_cast<int64_t>(nulls_)));
}

Value ColumnChunk::value(size_t index) const {
  if (index >= size_) return Value();
  if (boxed_) return values_[index];
  if (((validity_[index / 8] >> (index % 8)) & 1) == 0) return Value();
  if (kind_ == ValueKind::String) return Value::string(std::string(bytes_at(index)));
  if (kind_ == ValueKind::Struct) {
    ValueStruct fields;
    fields.reserve(names_.size());
    for (size_t f = 0; f < names_.size(); ++f) fields.emplace_back(names_[f], children_[f].value(index));
    return Value::struct_value(std::move(fields));
  }
  if (kind_ == ValueKind::Map) {
    const auto [first, count] = map_entries(index);
    ValueMap entries;
    entries.reserve(count);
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
    if (width == 0) return Value::list(std::move(list));
    list.reserve(b.size() / width);
    const auto* in = reinterpret_cast<const uint8_t*>(b.data());
    for (size_t at = 0; at + width <= b.size(); at += width) list.push_back(load_native(element_, in + at));
    return Value::list(std::move(list));
  }
  return load_native(kind_, data_.data() + index * typed_value_width(kind_));
}

size_t ColumnChunk::list_size(size_t index) const {
  if (boxed_ || kind_ != ValueKind::List || index >= size_) return 0;
  if (text_elements()) return item_slots_[index].length;
  const size_t width = typed_value_width(element_);
  return width == 0 ? 0 : slots_[index].length / width;
}

std::span<const uint32_t> ColumnChunk::list_item_lengths(size_t index) const {
  if (boxed_ || kind_ != ValueKind::List || index >= size_ || !text_elements()) return {};
  const Slot& slot = item_slots_[index];
  return std::span<const uint32_t>(item_lengths_).subspan(slot.start, slot.length);
}

bool ColumnChunk::list_doubles(size_t index, std::vector<double>& out) const {
  out.clear();
  if (boxed_ || kind_ != ValueKind::List || is_null(index)) return false;
  const std::string_view b = bytes_at(index);
  const auto* in = reinterpret_cast<const uint8_t*>(b.data());
  const size_t width = typed_value_width(element_);
  if (width == 0 || b.empty()) return true;  // an empty list
  const size_t n = b.size() / width;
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

std::vector<Value> ColumnChunk::to_values() const {
  if (boxed_) return values_;
  std::vector<Value> out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(value(i));
  return out;
}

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

void ColumnChunk::grow_validity(size_t rows) {
  std::vector<uint8_t>& bits = validity_.edit();
  if (bits.capacity() == 0) bits.reserve(kNodeGroupCapacity / 8);
  bits.resize((rows + 7) / 8, 0);
}

bool ColumnChunk::append_bytes(std::string_view text) {
  if (bytes_.size() + text.size() > std::numeric_limits<uint32_t>::max()) return false;
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(Slot{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size())});
  std::vector<uint8_t>& bytes = bytes_.edit();
  bytes.insert(bytes.end(), text.begin(), text.end());
  return true;
}

// The typed form ran out of room for `value`, the new cell a push started
// (counted null until then): the chunk goes boxed with it as its last cell.
void ColumnChunk::box_with_cell(const Value& value) {
  --nulls_;
  to_boxed();
  heap_bytes_ += value_heap_bytes(value);
  values_.push_back(value);
  ++size_;
}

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
    if (kind_ == ValueKind::List ? !append_list(value) : !append_bytes(text)) {
      // No room left in 32-bit positions: the chunk goes boxed.
      box_with_cell(value);
      return;
    }
  } else {
    const size_t width = typed_value_width(kind_);
    std::vector<uint8_t>& data = data_.edit();
    if (data.capacity() == 0) data.reserve(kNodeGroupCapacity * width);
    data.resize(data.size() + width, 0);
    if (!value.is_null()) store_native(kind_, value, data.data() + index * width);
  }
  ++size_;
  if (!value.is_null()) set_valid(index, true);
}

// The same as `push_typed(from.value(index))` for a typed `from` of this
// chunk's fixed-width, String or Blob kind, the bytes copied as they are.
void ColumnChunk::push_copy(const ColumnChunk& from, size_t index) {
  if (from.is_null(index)) {
    push_typed(Value());
    return;
  }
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

void ColumnChunk::to_boxed() {
  if (boxed_) return;
  std::vector<Value> values = to_values();
  boxed_ = true;
  clear_cells();
  values_ = std::move(values);
  size_ = values_.size();
  heap_bytes_ = values_heap_bytes(values_);
}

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

void ColumnChunk::widen_zone_map(size_t from, size_t to) {
  if (from >= to) return;
  if (boxed_) {
    zone_map_.update_range(std::span<const Value>(values_).subspan(from, to - from));
    return;
  }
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
    default: bounds = typed_bounds<int64_t>(d, valid, from, to, nan); break;
  }
  if (nan) zone_map_.has_nan = true;
  if (!bounds) return;
  zone_map_.update(value(bounds->first));
  if (bounds->second != bounds->first) zone_map_.update(value(bounds->second));
}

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
  widen_zone_map(from, size_);
}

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


bool ColumnChunk::append_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (boxed_ || count < 0 || offset < 0 || offset + count > array.length()) return false;
  if (kind_ == ValueKind::List) return append_list_array(array, offset, count);
  if (kind_ == ValueKind::Struct) return append_struct_array(array, offset, count);
  if (kind_ == ValueKind::Map) return append_map_array(array, offset, count);
  if (kind_ == ValueKind::Union) return append_union_array(array, offset, count);
  const std::shared_ptr<arrow::DataType> expected = arrow_type_of_kind(kind_);
  if (expected == nullptr || !array.type()->Equals(*expected)) return false;
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  const arrow::ArrayData& data = *array.data();
  const int64_t base = data.offset + offset;
  const uint8_t* bits = data.buffers[0] ? data.buffers[0]->data() : nullptr;
  const bool any_null = bits != nullptr && array.null_count() > 0;
  auto entry_valid = [&](int64_t i) { return !any_null || arrow::bit_util::GetBit(bits, base + i); };
  if (is_bytes_kind(kind_)) {
    const auto& binary = static_cast<const arrow::BinaryArray&>(array);
    size_t total = 0;
    for (int64_t i = 0; i < count; ++i) total += entry_valid(i) ? static_cast<size_t>(binary.value_length(offset + i)) : 0;
    if (bytes_.size() + total > std::numeric_limits<uint32_t>::max()) return false;
    bytes_.edit().reserve(bytes_.size() + total);
    if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
    for (int64_t i = 0; i < count; ++i) {
      append_bytes(entry_valid(i) ? std::string_view(binary.GetView(offset + i)) : std::string_view());
    }
  } else if (kind_ == ValueKind::Interval) {
    // Arrow's nanoseconds to microseconds, cut toward zero as reading an
    // entry as a value does.
    const auto& intervals = static_cast<const arrow::MonthDayNanoIntervalArray&>(array);
    std::vector<uint8_t>& cells = data_.edit();
    cells.reserve(std::max<size_t>(size_ + n, kNodeGroupCapacity) * 16);
    cells.resize((size_ + n) * 16, 0);
    uint8_t* out = cells.data() + from * 16;
    for (int64_t i = 0; i < count; ++i) {
      if (!entry_valid(i)) continue;
      const auto iv = intervals.Value(offset + i);
      put(out + i * 16, iv.months);
      put(out + i * 16 + 4, iv.days);
      put(out + i * 16 + 8, static_cast<int64_t>(iv.nanoseconds / 1000));
    }
  } else if (kind_ == ValueKind::Bool) {
    const uint8_t* values = data.buffers[1]->data();
    std::vector<uint8_t>& cells = data_.edit();
    cells.reserve(std::max<size_t>(cells.size() + n, kNodeGroupCapacity));
    for (int64_t i = 0; i < count; ++i) {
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
        if (!entry_valid(i)) std::memset(cells.data() + (from + static_cast<size_t>(i)) * width, 0, width);
      }
    }
  }
  finish_array_append(from, n, entry_valid);
  return true;
}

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
    if (encoding.size() - 5 < length) return false;
    if (!append_bytes(std::string_view(reinterpret_cast<const char*>(encoding.data()) + 5, length))) return false;
  } else {
    const size_t width = typed_value_width(kind_);
    if (encoding.size() < 1 + width) return false;
    std::vector<uint8_t>& cells = data_.edit();
    if (cells.capacity() == 0) cells.reserve(kNodeGroupCapacity * width);
    cells.insert(cells.end(), encoding.begin() + 1, encoding.begin() + 1 + static_cast<std::ptrdiff_t>(width));
    if (kind_ == ValueKind::Bool) cells.back() = cells.back() != 0 ? 1 : 0;
  }
  ++size_;
  // The bitmap takes a byte every eighth cell.
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  return true;
}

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
  if ((text.size() > slot.length && bytes_.size() + text.size() > std::numeric_limits<uint32_t>::max()) ||
      (!items_fit && item_lengths_.size() + lengths.size() > std::numeric_limits<uint32_t>::max())) {
    to_boxed();
    heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
    values_[index] = value;
    return;
  }
  if (item != nullptr) {
    if (items_fit) {
      std::copy(lengths.begin(), lengths.end(), item_lengths_.begin() + item->start);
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
  if ((dead_bytes_ > 4096 && dead_bytes_ > bytes_.size() - dead_bytes_) ||
      (dead_items_ > 1024 && dead_items_ > item_lengths_.size() - dead_items_)) {
    compact_bytes();
  }
}

std::expected<void, StorageError> ColumnChunk::set(size_t index, Value value) {
  if (index >= size_) {
    return std::unexpected(
        StorageError::page(fmt::format("ColumnChunk index {} out of bounds (len={})", index, size_)));
  }
  zone_map_.update(value);
  if (!boxed_ && !holds(value)) to_boxed();
  if (boxed_) {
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

std::vector<Value> ColumnChunk::take_values() {
  std::vector<Value> out = boxed_ ? std::move(values_) : to_values();
  const bool boxed = boxed_;
  clear_cells();
  boxed_ = boxed;
  return out;
}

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
      to_boxed();
      values_ = std::move(values);
      size_ = values_.size();
      heap_bytes_ = values_heap_bytes(values_);
      return;
    }
  }
  for (const Value& v : values) push_typed(v);
}

ColumnChunk ColumnChunk::from_values(std::vector<Value> values, std::optional<ValueKind> kind) {
  ColumnChunk chunk(kind);
  if (chunk.boxed_) chunk.values_.reserve(std::max<size_t>(values.size(), kNodeGroupCapacity));
  for (Value& v : values) chunk.append(std::move(v));
  chunk.capacity_ = std::max<uint64_t>(kNodeGroupCapacity, chunk.size_);
  return chunk;
}

}  // namespace tolv
