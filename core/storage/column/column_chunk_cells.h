// Helpers the column chunk's files share: cell access, the encoding tags,
// the lent Arrow buffer and the append bookkeeping every typed append ends with.
// Included only by core/storage/column/column_chunk*.cpp.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/api.h>

#include "core/common/types.h"
#include "core/storage/column/column_chunk.h"

namespace tolv::chunk_cells {


inline bool is_bytes_kind(ValueKind kind) { return kind == ValueKind::String || kind == ValueKind::Blob; }

// Kinds whose cells are (start, length) slots into the data buffer.
inline bool has_slots(ValueKind kind) { return is_bytes_kind(kind) || kind == ValueKind::List; }

// The tags value_encoding gives a List, a Map, a Struct and a Union.
constexpr uint8_t kListTag = 0x17;
constexpr uint8_t kMapTag = 0x18;
constexpr uint8_t kStructTag = 0x19;
constexpr uint8_t kUnionTag = 0x1D;

// The members a union chunk keeps typed, as the value build's union
// arrays hold at most.
constexpr size_t kMaxUnionMembers = 127;

// The tag value_encoding gives a value of a fixed-width or text kind: its
// kind, but for UInt128, which is renumbered.
inline uint8_t plain_tag(ValueKind kind) { return kind == ValueKind::UInt128 ? 0x1A : static_cast<uint8_t>(kind); }

// The bytes of a String or Blob value.
inline std::string_view text_of(const Value& v) {
  if (v.kind() == ValueKind::String) return v.as_string();
  const Blob& b = v.as_blob();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The one kind of the list's elements when a typed list chunk can hold them
// (Null for an empty list); none otherwise.
inline std::optional<ValueKind> list_element_kind(const ValueList& list) {
  if (list.empty()) return ValueKind::Null;
  const ValueKind kind = list.front().kind();
  if (!typed_list_element(kind)) return std::nullopt;
  for (const Value& e : list) {
    if (e.kind() != kind) return std::nullopt;
  }
  return kind;
}

template <typename T>
inline void put(uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}

template <typename T>
inline T get(const uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}



inline Value load_native(ValueKind kind, const uint8_t* in) {
  using VK = ValueKind;
  switch (kind) {
    case VK::Bool: return Value::boolean(*in != 0);
    case VK::Int64: return Value::int64(get<int64_t>(in));
    case VK::Int32: return Value::int32(get<int32_t>(in));
    case VK::Int16: return Value::int16(get<int16_t>(in));
    case VK::Int8: return Value::int8(get<int8_t>(in));
    case VK::UInt64: return Value::uint64(get<uint64_t>(in));
    case VK::UInt32: return Value::uint32(get<uint32_t>(in));
    case VK::UInt16: return Value::uint16(get<uint16_t>(in));
    case VK::UInt8: return Value::uint8(get<uint8_t>(in));
    case VK::Double: return Value::float64(get<double>(in));
    case VK::Float: return Value::float32(get<float>(in));
    case VK::Date: return Value::date(get<int32_t>(in));
    case VK::Timestamp: return Value::timestamp(get<int64_t>(in));
    case VK::TimestampSec: return Value::timestamp_sec(get<int64_t>(in));
    case VK::TimestampMs: return Value::timestamp_ms(get<int64_t>(in));
    case VK::TimestampNs: return Value::timestamp_ns(get<int64_t>(in));
    case VK::TimestampTz: return Value::timestamp_tz(get<int64_t>(in));
    case VK::Int128: return Value::int128(get<Int128>(in));
    case VK::UInt128: return Value::uint128(get<UInt128>(in));
    case VK::Interval: return Value::interval(get<int32_t>(in), get<int32_t>(in + 4), get<int64_t>(in + 8));
    default: return Value();
  }
}

// The index of the least and the greatest valid, non-NaN cell of [from, to)
// (the first of equal ones), or none; `nan` is set when a NaN was passed.
// `cell(i)` reads cell i as a T.
template <typename T, typename Cell>
inline std::optional<std::pair<size_t, size_t>> bounds_of(const uint8_t* validity, size_t from, size_t to, const Cell& cell,
                                                   bool& nan) {
  std::optional<std::pair<size_t, size_t>> out;
  T low{}, high{};
  for (size_t i = from; i < to; ++i) {
    if (validity != nullptr && ((validity[i / 8] >> (i % 8)) & 1) == 0) continue;
    const T x = cell(i);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(x)) {
        nan = true;
        continue;
      }
    }
    if (!out) {
      out = std::pair{i, i};
      low = high = x;
      continue;
    }
    if (x < low) {
      low = x;
      out->first = i;
    }
    if (high < x) {
      high = x;
      out->second = i;
    }
  }
  return out;
}

template <typename T>
inline std::optional<std::pair<size_t, size_t>> typed_bounds(const uint8_t* data, const uint8_t* validity, size_t from,
                                                      size_t to, bool& nan) {
  return bounds_of<T>(validity, from, to, [data](size_t i) { return get<T>(data + i * sizeof(T)); }, nan);
}

// The heap bytes a value owns beyond its own `sizeof(Value)`: text past
// the in-place capacity, blob bytes, the elements of nested values; a JSON
// document by a fixed estimate.
inline size_t value_heap_bytes(const Value& v) {
  constexpr size_t kInPlaceText = 15;
  auto text = [](const std::string& t) { return t.capacity() > kInPlaceText ? t.capacity() : 0; };
  switch (v.kind()) {
    case ValueKind::String: return text(v.as_string());
    case ValueKind::Blob: return v.as_blob().capacity();
    case ValueKind::Json: return 64;
    case ValueKind::Union: return text(v.as_union().name) + sizeof(Value) + value_heap_bytes(*v.as_union().value);
    case ValueKind::List: {
      size_t n = v.as_list().capacity() * sizeof(Value);
      for (const Value& e : v.as_list()) n += value_heap_bytes(e);
      return n;
    }
    case ValueKind::Map: {
      size_t n = v.as_map().capacity() * sizeof(std::pair<Value, Value>);
      for (const auto& [key, value] : v.as_map()) n += value_heap_bytes(key) + value_heap_bytes(value);
      return n;
    }
    case ValueKind::Struct: {
      size_t n = v.as_struct().capacity() * sizeof(std::pair<std::string, Value>);
      for (const auto& [name, value] : v.as_struct()) n += text(name) + value_heap_bytes(value);
      return n;
    }
    default: return 0;
  }
}

inline size_t values_heap_bytes(std::span<const Value> values) {
  size_t n = 0;
  for (const Value& v : values) n += value_heap_bytes(v);
  return n;
}



// An Arrow buffer over lent bytes, keeping them alive.
class LentBuffer final : public arrow::Buffer {
 public:
  LentBuffer(std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t size)
      : arrow::Buffer(bytes->data(), size), bytes_(std::move(bytes)) {}

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};


inline const Value kNoValue;  // a missing field's or a null struct's


// The length of the plain encoding of a Null or of a value of a kind a
// struct field takes at the start of `bytes`, with that kind; none for any
// other encoding (or one cut short). A String must be UTF-8, as decoding
// would mend it otherwise.
inline std::optional<std::pair<size_t, ValueKind>> plain_field_cell(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const uint8_t tag = bytes[0];
  if (tag == static_cast<uint8_t>(ValueKind::Null)) return std::pair{size_t{1}, ValueKind::Null};
  const ValueKind kind = tag == 0x1A ? ValueKind::UInt128 : static_cast<ValueKind>(tag);
  if (kind == ValueKind::UInt128 && tag != 0x1A) return std::nullopt;  // 128-bit unsigned are renumbered
  if (tag > 0x1A || !typed_struct_field(kind) || plain_tag(kind) != tag) return std::nullopt;
  if (is_bytes_kind(kind)) {
    if (bytes.size() < 5) return std::nullopt;
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 1, 4);  // the encoding's little-endian host
    if (bytes.size() - 5 < length) return std::nullopt;
    if (kind == ValueKind::String &&
        !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 5, length))) {
      return std::nullopt;
    }
    return std::pair{size_t{5} + length, kind};
  }
  const size_t width = typed_value_width(kind);
  if (bytes.size() < 1 + width) return std::nullopt;
  return std::pair{1 + width, kind};
}


}  // namespace tolv::chunk_cells

namespace tolv {

// Counts `count` cells appended from an array at `from` (their values
// already in the buffers), sets the validity bits of those `entry_valid`
// says hold a value, counts the rest as nulls and widens the zone map.
template <typename EntryValid>
void ColumnChunk::finish_array_append(size_t from, size_t count, const EntryValid& entry_valid) {
  size_ += count;
  grow_validity(size_);
  std::vector<uint8_t>& valid = validity_.edit();
  for (size_t i = 0; i < count; ++i) {
    const size_t index = from + i;
    if (entry_valid(static_cast<int64_t>(i))) {
      valid[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    } else {
      ++nulls_;
    }
  }
  widen_zone_map(from, size_);
}

}  // namespace tolv
