// ColumnChunk: map columns (key and value child chunks behind per-row entries).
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

void ColumnChunk::start_map() {
  // Booleans, the narrowest cells, until the key or value kind is known.
  children_.clear();
  children_.emplace_back(ValueKind::Bool);
  children_.emplace_back(ValueKind::Bool);
  known_.assign(2, 0);
}

bool ColumnChunk::map_fits(const ValueMap& entries) const {
  ValueKind key = known_[0] != 0 ? children_[0].kind() : ValueKind::Null;
  ValueKind item = known_[1] != 0 ? children_[1].kind() : ValueKind::Null;
  for (const auto& [k, v] : entries) {
    if (k.is_null() || !typed_struct_field(k.kind())) return false;
    if (key == ValueKind::Null) key = k.kind();
    if (k.kind() != key) return false;
    if (v.is_null()) continue;
    if (!typed_struct_field(v.kind())) return false;
    if (item == ValueKind::Null) item = v.kind();
    if (v.kind() != item) return false;
  }
  return true;
}

bool ColumnChunk::append_map(const Value& value) {
  const ValueMap* entries = value.is_null() ? nullptr : &value.as_map();
  const size_t first = children_[0].size();
  const size_t count = entries == nullptr ? 0 : entries->size();
  if (first + count > std::numeric_limits<uint32_t>::max()) return false;
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(Slot{static_cast<uint32_t>(first), static_cast<uint32_t>(count)});
  if (entries != nullptr) {
    for (const auto& [k, v] : *entries) {
      if (known_[0] == 0) know_field(0, k.kind());
      if (known_[1] == 0 && !v.is_null()) know_field(1, v.kind());
      for (size_t f = 0; f < 2; ++f) {
        ColumnChunk& child = children_[f];
        const Value& part = f == 0 ? k : v;
        // A child out of 32-bit room takes the rest as values; the map
        // goes boxed below.
        if (child.typed()) {
          child.push_typed(part);
        } else {
          child.append(part);
        }
      }
    }
  }
  const size_t index = size_;
  ++size_;
  if (entries != nullptr) set_valid(index, true);
  if (!children_typed()) to_boxed();
  return true;
}

void ColumnChunk::write_map(size_t index, const Value& value) {
  const ValueMap* entries = value.is_null() ? nullptr : &value.as_map();
  const size_t count = entries == nullptr ? 0 : entries->size();
  const Slot old = slots_[index];
  // Entries that fit where the old ones were stay there; more take new
  // entries at the end.
  size_t first = old.start;
  if (count > old.length) {
    first = children_[0].size();
    if (first + count > std::numeric_limits<uint32_t>::max()) {
      to_boxed();
      heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
      values_[index] = value;
      return;
    }
    dead_items_ += old.length;
  } else {
    dead_items_ += old.length - count;
  }
  for (size_t e = 0; e < count; ++e) {
    const auto& [k, v] = (*entries)[e];
    if (known_[0] == 0) know_field(0, k.kind());
    if (known_[1] == 0 && !v.is_null()) know_field(1, v.kind());
    for (size_t f = 0; f < 2; ++f) {
      ColumnChunk& child = children_[f];
      const Value& part = f == 0 ? k : v;
      if (first + e < child.size()) {
        if (child.typed()) {
          child.write_typed(first + e, part);
        } else {
          (void)child.set(first + e, part);
        }
      } else if (child.typed()) {
        child.push_typed(part);
      } else {
        child.append(part);
      }
    }
  }
  slots_[index] = Slot{static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
  set_valid(index, entries != nullptr);
  if (!children_typed()) {
    to_boxed();
    return;
  }
  if (dead_items_ > 1024 && dead_items_ > children_[0].size() - dead_items_) compact_entries();
}

// The live entries copied cell by cell into new children, in cell order.
void ColumnChunk::compact_entries() {
  std::vector<ColumnChunk> packed;
  packed.reserve(2);
  const size_t live = children_[0].size() - dead_items_;
  for (size_t f = 0; f < 2; ++f) {
    packed.emplace_back(children_[f].kind());
    packed[f].reserve_room(live);
  }
  for (Slot& slot : slots_) {
    const auto start = static_cast<uint32_t>(packed[0].size());
    for (size_t e = slot.start; e < size_t{slot.start} + slot.length; ++e) {
      for (size_t f = 0; f < 2; ++f) packed[f].push_copy(children_[f], e);
    }
    slot.start = start;
  }
  children_ = std::move(packed);
  dead_items_ = 0;
}

namespace {

// The kind whose Arrow type `type` is exactly, when struct fields (and map
// keys and values) of it are kept typed; none otherwise.
std::optional<ValueKind> typed_part_kind(const arrow::DataType& type) {
  const std::optional<ValueKind> kind = kind_of_arrow_type(type);
  if (!kind || !typed_struct_field(*kind)) return std::nullopt;
  const std::shared_ptr<arrow::DataType> own = arrow_type_of_kind(*kind);
  if (own == nullptr || !type.Equals(*own)) return std::nullopt;
  return kind;
}

}  // namespace

bool ColumnChunk::append_map_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::MAP) return false;
  const auto& maps = static_cast<const arrow::MapArray&>(array);
  // keys() and items() are indexed by the entries' offsets.
  const arrow::Array& keys = *maps.keys();
  const arrow::Array& items = *maps.items();
  auto entry_valid = [&](int64_t i) { return maps.IsValid(offset + i); };
  // The entries of the cells that are not null: no key may be null, and
  // the values that are not null decide the value type.
  size_t total = 0;
  bool any_item = false;
  const uint8_t* key_bits = keys.null_count() > 0 ? keys.null_bitmap_data() : nullptr;
  const uint8_t* item_bits = items.null_count() > 0 ? items.null_bitmap_data() : nullptr;
  for (int64_t i = 0; i < count; ++i) {
    if (!entry_valid(i)) continue;
    const int64_t first = maps.value_offset(offset + i);
    const int64_t length = maps.value_length(offset + i);
    total += static_cast<size_t>(length);
    for (int64_t e = first; e < first + length; ++e) {
      if (key_bits != nullptr && !arrow::bit_util::GetBit(key_bits, keys.offset() + e)) return false;
      if (!any_item) any_item = item_bits == nullptr || arrow::bit_util::GetBit(item_bits, items.offset() + e);
      if (key_bits == nullptr && any_item) break;
    }
  }
  std::optional<ValueKind> key_kind;
  std::optional<ValueKind> item_kind;
  if (total > 0) {
    key_kind = typed_part_kind(*keys.type());
    if (!key_kind || (known_[0] != 0 && children_[0].kind() != *key_kind)) return false;
  }
  if (any_item) {
    item_kind = typed_part_kind(*items.type());
    if (!item_kind || (known_[1] != 0 && children_[1].kind() != *item_kind)) return false;
  }
  if (children_[0].size() + total > std::numeric_limits<uint32_t>::max()) return false;
  if (key_kind && known_[0] == 0) know_field(0, *key_kind);
  if (item_kind && known_[1] == 0) know_field(1, *item_kind);
  // The entries of a run of cells lie back to back in the array: one copy
  // per run.
  auto copy_entries = [&](int64_t first, int64_t length) {
    if (length == 0) return;
    std::vector<Value> values;
    for (size_t f = 0; f < 2; ++f) {
      ColumnChunk& child = children_[f];
      const arrow::Array& part = f == 0 ? keys : items;
      if (known_[f] == 0) {
        // Values without a kind yet: all null.
        for (int64_t e = 0; e < length; ++e) child.push_typed(Value());
      } else if (!child.typed() || !child.append_array(part, first, length)) {
        // Values of another type that are all null, or out of 32-bit room
        // (the map boxed below): the entries as values.
        values.clear();
        append_array_values(part, first, length, values);
        for (Value& v : values) child.append(std::move(v));
      }
    }
  };
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  if (slots_.capacity() < slots_.size() + n) slots_.reserve(std::max({slots_.size() + n, 2 * slots_.capacity(), kNodeGroupCapacity}));
  size_t at = children_[0].size();
  int64_t run_first = 0;
  int64_t run_end = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t length = entry_valid(i) ? maps.value_length(offset + i) : 0;
    slots_.push_back(Slot{static_cast<uint32_t>(at), static_cast<uint32_t>(length)});
    if (length == 0) continue;
    const int64_t first = maps.value_offset(offset + i);
    if (first != run_end) {
      copy_entries(run_first, run_end - run_first);
      run_first = run_end = first;
    }
    run_end += length;
    at += static_cast<size_t>(length);
  }
  copy_entries(run_first, run_end - run_first);
  finish_array_append(from, n, entry_valid);
  if (!children_typed()) to_boxed();
  return true;
}

bool ColumnChunk::append_plain_map(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kMapTag) return false;
  uint32_t count = 0;
  std::memcpy(&count, encoding.data() + 1, 4);  // the encoding's little-endian host
  // Each entry takes at least two bytes.
  if (count > (encoding.size() - 5) / 2) return false;
  if (children_[0].size() + count > std::numeric_limits<uint32_t>::max()) return false;
  ValueKind key = known_[0] != 0 ? children_[0].kind() : ValueKind::Null;
  ValueKind item = known_[1] != 0 ? children_[1].kind() : ValueKind::Null;
  // Each entry: its key's cell, then its value's; their lengths kept for
  // the second pass (on the stack for the usual few entries: this runs
  // once per stored cell).
  absl::InlinedVector<uint32_t, 16> lengths;
  size_t at = 5;
  for (uint32_t e = 0; e < count; ++e) {
    const auto k = plain_field_cell(encoding.subspan(at));
    if (!k || k->second == ValueKind::Null) return false;
    if (key == ValueKind::Null) key = k->second;
    if (k->second != key) return false;
    at += k->first;
    const auto v = plain_field_cell(encoding.subspan(at));
    if (!v) return false;
    if (v->second != ValueKind::Null) {
      if (item == ValueKind::Null) item = v->second;
      if (v->second != item) return false;
    }
    at += v->first;
    lengths.push_back(static_cast<uint32_t>(k->first));
    lengths.push_back(static_cast<uint32_t>(v->first));
  }
  if (at != encoding.size()) return false;
  if (count > 0 && known_[0] == 0) know_field(0, key);
  if (item != ValueKind::Null && known_[1] == 0) know_field(1, item);
  const size_t first = children_[0].size();
  at = 5;
  for (size_t p = 0; p < lengths.size(); ++p) {
    const std::span<const uint8_t> cell = encoding.subspan(at, lengths[p]);
    at += lengths[p];
    ColumnChunk& child = children_[p % 2];
    if (child.append_plain(cell)) continue;
    // Out of 32-bit room: the value, the chunk boxed below.
    size_t pos = 0;
    auto value = decode_value(cell, pos);
    child.append(value ? std::move(*value) : Value());
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(Slot{static_cast<uint32_t>(first), count});
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  if (!children_typed()) to_boxed();
  return true;
}

// The Map tag, the entry count, then each entry's key and value cells.
void ColumnChunk::encode_map_cell(size_t index, std::vector<uint8_t>& out) const {
  const auto [first, count] = map_entries(index);
  out.push_back(kMapTag);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (size_t e = first; e < first + count; ++e) {
    children_[0].encode_cell(e, out);
    children_[1].encode_cell(e, out);
  }
}

}  // namespace tolv
