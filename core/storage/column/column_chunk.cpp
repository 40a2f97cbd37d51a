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

namespace tolv {
namespace {

template <typename T>
std::strong_ordering order(const T& a, const T& b) {
  if (a < b) return std::strong_ordering::less;
  if (b < a) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

bool is_nan(const Value& v) {
  if (v.kind() == ValueKind::Double) return std::isnan(v.as_double());
  if (v.kind() == ValueKind::Float) return std::isnan(v.as_float());
  return false;
}

}  // namespace

std::optional<std::strong_ordering> compare_same_kind(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return std::nullopt;
  switch (a.kind()) {
    case ValueKind::Bool: return order(a.as_bool(), b.as_bool());
    case ValueKind::Int64: return order(a.as_int64(), b.as_int64());
    case ValueKind::Int32: return order(a.as_int32(), b.as_int32());
    case ValueKind::Int16: return order(a.as_int16(), b.as_int16());
    case ValueKind::Int8: return order(a.as_int8(), b.as_int8());
    case ValueKind::Int128: return order(a.as_int128(), b.as_int128());
    case ValueKind::UInt64: return order(a.as_uint64(), b.as_uint64());
    case ValueKind::UInt32: return order(a.as_uint32(), b.as_uint32());
    case ValueKind::UInt16: return order(a.as_uint16(), b.as_uint16());
    case ValueKind::UInt8: return order(a.as_uint8(), b.as_uint8());
    case ValueKind::UInt128: return order(a.as_uint128(), b.as_uint128());
    case ValueKind::Double:
      if (std::isnan(a.as_double()) || std::isnan(b.as_double())) return std::nullopt;
      return order(a.as_double(), b.as_double());
    case ValueKind::Float:
      if (std::isnan(a.as_float()) || std::isnan(b.as_float())) return std::nullopt;
      return order(a.as_float(), b.as_float());
    case ValueKind::String: {
      int c = a.as_string().compare(b.as_string());  // unsigned byte order
      return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    case ValueKind::Date: return order(a.as_date().days, b.as_date().days);
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: return order(a.as_timestamp().value, b.as_timestamp().value);
    case ValueKind::TimestampTz: return order(a.as_timestamp_tz().value, b.as_timestamp_tz().value);
    case ValueKind::InternalID: {
      const InternalID& x = a.as_internal_id();
      const InternalID& y = b.as_internal_id();
      if (auto c = order(x.table_id, y.table_id); c != 0) return c;
      return order(x.offset, y.offset);
    }
    default: return std::nullopt;
  }
}

void ZoneMap::update(const Value& value) {
  if (value.is_null()) return;
  if (is_nan(value)) {
    has_nan = true;
    return;
  }
  if (!min) {
    min = value;
    max = value;
    return;
  }
  if (auto c = compare_same_kind(value, *min); c && *c < 0) min = value;
  if (auto c = compare_same_kind(value, *max); c && *c > 0) max = value;
}

void ZoneMap::update_range(std::span<const Value> values) {
  // Pointers to the bounds so far; the new bounds are copied once at the end.
  const Value* low = min ? &*min : nullptr;
  const Value* high = max ? &*max : nullptr;
  bool changed_low = false, changed_high = false;
  for (const Value& value : values) {
    if (value.is_null()) continue;
    if (is_nan(value)) {
      has_nan = true;
      continue;
    }
    if (!low) {
      low = high = &value;
      changed_low = changed_high = true;
      continue;
    }
    if (auto c = compare_same_kind(value, *low); c && *c < 0) {
      low = &value;
      changed_low = true;
    }
    if (auto c = compare_same_kind(value, *high); c && *c > 0) {
      high = &value;
      changed_high = true;
    }
  }
  if (changed_low) min = *low;
  if (changed_high) max = *high;
}

bool ZoneMap::can_skip(std::string_view op, const Value& constant) const {
  if (!min || constant.kind() != min->kind()) return false;
  switch (constant.kind()) {
    case ValueKind::Null:
    case ValueKind::Blob:
    case ValueKind::Interval:
    case ValueKind::Json:
    case ValueKind::DTime:
    case ValueKind::Union:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct: return false;
    default: break;
  }
  bool is_eq = op == "=" || op == "==";
  bool is_ne = op == "!=" || op == "<>";
  // A stored NaN satisfies "!=" (and, under a total order that puts NaN
  // last, ">" and ">="): bounds that leave it out cannot rule those out.
  if (has_nan && (is_ne || op == ">" || op == ">=")) return false;
  auto vs_min = compare_same_kind(constant, *min);
  auto vs_max = compare_same_kind(constant, *max);
  if (!vs_min || !vs_max) return is_eq;  // a NaN constant equals nothing
  if (is_eq) return *vs_min < 0 || *vs_max > 0;
  if (is_ne) return *vs_min == 0 && *vs_max == 0;
  if (op == "<") return *vs_min <= 0;
  if (op == "<=") return *vs_min < 0;
  if (op == ">") return *vs_max >= 0;
  if (op == ">=") return *vs_max > 0;
  return false;
}

std::optional<ValueKind> declared_value_kind(uint8_t logical_type) {
  using LT = LogicalType;
  using VK = ValueKind;
  switch (static_cast<LT>(logical_type)) {
    case LT::Bool: return VK::Bool;
    case LT::Serial:
    case LT::Int64: return VK::Int64;
    case LT::Int32: return VK::Int32;
    case LT::Int16: return VK::Int16;
    case LT::Int8: return VK::Int8;
    case LT::UInt64: return VK::UInt64;
    case LT::UInt32: return VK::UInt32;
    case LT::UInt16: return VK::UInt16;
    case LT::UInt8: return VK::UInt8;
    case LT::Int128: return VK::Int128;
    case LT::UInt128: return VK::UInt128;
    case LT::Double: return VK::Double;
    case LT::Float: return VK::Float;
    case LT::Date: return VK::Date;
    case LT::Timestamp: return VK::Timestamp;
    case LT::TimestampSec: return VK::TimestampSec;
    case LT::TimestampMs: return VK::TimestampMs;
    case LT::TimestampNs: return VK::TimestampNs;
    case LT::TimestampTz: return VK::TimestampTz;
    case LT::Interval: return VK::Interval;
    case LT::InternalID: return VK::InternalID;
    case LT::Json: return VK::Json;
    case LT::Time: return VK::DTime;
    case LT::String:
    case LT::Uuid: return VK::String;
    case LT::Blob: return VK::Blob;
    default: return std::nullopt;
  }
}

std::optional<ValueKind> typed_chunk_kind(uint8_t logical_type) {
  using VK = ValueKind;
  if (static_cast<LogicalType>(logical_type) == LogicalType::List) return VK::List;
  if (static_cast<LogicalType>(logical_type) == LogicalType::Struct) return VK::Struct;
  if (static_cast<LogicalType>(logical_type) == LogicalType::Map) return VK::Map;
  if (static_cast<LogicalType>(logical_type) == LogicalType::Union) return VK::Union;
  const std::optional<ValueKind> kind = declared_value_kind(logical_type);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case VK::InternalID:
    case VK::Json:
    case VK::DTime: return std::nullopt;
    default: return kind;
  }
}

bool typed_list_element(ValueKind kind) {
  using VK = ValueKind;
  switch (kind) {
    case VK::Int64:
    case VK::Int32:
    case VK::Int16:
    case VK::Int8:
    case VK::UInt64:
    case VK::UInt32:
    case VK::UInt16:
    case VK::UInt8:
    case VK::Double:
    case VK::Float:
    case VK::Bool:
    case VK::Date:
    case VK::Timestamp:
    case VK::TimestampTz:
    case VK::TimestampNs:
    case VK::TimestampMs:
    case VK::TimestampSec:
    case VK::String:
    case VK::Blob: return true;
    default: return false;
  }
}

bool typed_struct_field(ValueKind kind) {
  return typed_value_width(kind) > 0 || kind == ValueKind::String || kind == ValueKind::Blob;
}

size_t typed_value_width(ValueKind kind) {
  using VK = ValueKind;
  switch (kind) {
    case VK::Bool:
    case VK::Int8:
    case VK::UInt8: return 1;
    case VK::Int16:
    case VK::UInt16: return 2;
    case VK::Int32:
    case VK::UInt32:
    case VK::Float:
    case VK::Date: return 4;
    case VK::Int64:
    case VK::UInt64:
    case VK::Double:
    case VK::Timestamp:
    case VK::TimestampSec:
    case VK::TimestampMs:
    case VK::TimestampNs:
    case VK::TimestampTz: return 8;
    case VK::Int128:
    case VK::UInt128:
    case VK::Interval: return 16;
    default: return 0;
  }
}

std::optional<size_t> intervals_to_arrow(uint8_t* cells, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* cell = cells + i * 16;
    int64_t micros = 0;
    std::memcpy(&micros, cell + 8, 8);
    int64_t nanos = 0;
    if (__builtin_mul_overflow(micros, int64_t{1000}, &nanos)) return i;
    std::memcpy(cell + 8, &nanos, 8);
  }
  return std::nullopt;
}

namespace {

bool is_bytes_kind(ValueKind kind) { return kind == ValueKind::String || kind == ValueKind::Blob; }

// Kinds whose cells are (start, length) slots into the data buffer.
bool has_slots(ValueKind kind) { return is_bytes_kind(kind) || kind == ValueKind::List; }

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
uint8_t plain_tag(ValueKind kind) { return kind == ValueKind::UInt128 ? 0x1A : static_cast<uint8_t>(kind); }

// The bytes of a String or Blob value.
std::string_view text_of(const Value& v) {
  if (v.kind() == ValueKind::String) return v.as_string();
  const Blob& b = v.as_blob();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The one kind of the list's elements when a typed list chunk can hold them
// (Null for an empty list); none otherwise.
std::optional<ValueKind> list_element_kind(const ValueList& list) {
  if (list.empty()) return ValueKind::Null;
  const ValueKind kind = list.front().kind();
  if (!typed_list_element(kind)) return std::nullopt;
  for (const Value& e : list) {
    if (e.kind() != kind) return std::nullopt;
  }
  return kind;
}

template <typename T>
void put(uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}

template <typename T>
T get(const uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}

}  // namespace

void store_native(ValueKind kind, const Value& v, uint8_t* out) {
  using VK = ValueKind;
  switch (kind) {
    case VK::Bool: *out = v.as_bool() ? 1 : 0; return;
    case VK::Int64: return put(out, v.as_int64());
    case VK::Int32: return put(out, v.as_int32());
    case VK::Int16: return put(out, v.as_int16());
    case VK::Int8: return put(out, v.as_int8());
    case VK::UInt64: return put(out, v.as_uint64());
    case VK::UInt32: return put(out, v.as_uint32());
    case VK::UInt16: return put(out, v.as_uint16());
    case VK::UInt8: return put(out, v.as_uint8());
    case VK::Double: return put(out, v.as_double());
    case VK::Float: return put(out, v.as_float());
    case VK::Date: return put(out, v.as_date().days);
    case VK::Timestamp:
    case VK::TimestampSec:
    case VK::TimestampMs:
    case VK::TimestampNs: return put(out, v.as_timestamp().value);
    case VK::TimestampTz: return put(out, v.as_timestamp_tz().value);
    // Little-endian two's complement, the low half first: the byte form of
    // both the value encoding and Arrow's 128-bit extension types.
    case VK::Int128: return put(out, v.as_int128());
    case VK::UInt128: return put(out, v.as_uint128());
    // Months, days, microseconds: the value encoding's order.
    case VK::Interval: {
      const Interval& iv = v.as_interval();
      put(out, iv.months);
      put(out + 4, iv.days);
      put(out + 8, iv.micros);
      return;
    }
    default: return;
  }
}

namespace {

Value load_native(ValueKind kind, const uint8_t* in) {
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
std::optional<std::pair<size_t, size_t>> bounds_of(const uint8_t* validity, size_t from, size_t to, const Cell& cell,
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
std::optional<std::pair<size_t, size_t>> typed_bounds(const uint8_t* data, const uint8_t* validity, size_t from,
                                                      size_t to, bool& nan) {
  return bounds_of<T>(validity, from, to, [data](size_t i) { return get<T>(data + i * sizeof(T)); }, nan);
}

// The heap bytes a value owns beyond its own `sizeof(Value)`: text past
// the in-place capacity, blob bytes, the elements of nested values; a JSON
// document by a fixed estimate.
size_t value_heap_bytes(const Value& v) {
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

size_t values_heap_bytes(std::span<const Value> values) {
  size_t n = 0;
  for (const Value& v : values) n += value_heap_bytes(v);
  return n;
}

}  // namespace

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

namespace {

// An Arrow buffer over lent bytes, keeping them alive.
class LentBuffer final : public arrow::Buffer {
 public:
  LentBuffer(std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t size)
      : arrow::Buffer(bytes->data(), size), bytes_(std::move(bytes)) {}

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace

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

void ColumnChunk::set_element(ValueKind element) {
  if (element_ == element) return;
  element_ = element;
  // Every cell so far holds an empty list or none: no elements.
  if (text_elements()) item_slots_.assign(slots_.size(), Slot{static_cast<uint32_t>(item_lengths_.size()), 0});
}

bool ColumnChunk::append_list(const Value& value) {
  const ValueList* list = value.is_null() || value.as_list().empty() ? nullptr : &value.as_list();
  size_t size = 0;
  if (list != nullptr) {
    const ValueKind element = element_ == ValueKind::Null ? list->front().kind() : element_;
    const bool text = is_bytes_kind(element);
    if (text) {
      for (const Value& e : *list) size += text_of(e).size();
      if (item_lengths_.size() + list->size() > std::numeric_limits<uint32_t>::max()) return false;
    } else {
      size = list->size() * typed_value_width(element);
    }
    if (bytes_.size() + size > std::numeric_limits<uint32_t>::max()) return false;
    set_element(element);
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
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

void ColumnChunk::list_bytes(const Value& value, std::vector<uint8_t>& out, std::vector<uint32_t>& lengths) {
  out.clear();
  lengths.clear();
  if (value.is_null() || value.as_list().empty()) return;
  const ValueList& list = value.as_list();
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
  const auto* binary = text ? static_cast<const arrow::BinaryArray*>(&items) : nullptr;
  auto entry_valid = [&](int64_t i) { return lists.IsValid(offset + i); };
  // The elements of the valid entries: none may be null, and they must be
  // of the chunk's element kind unless there are none.
  size_t total = 0;
  size_t total_bytes = 0;
  const uint8_t* item_bits = items.null_count() > 0 ? items.null_bitmap_data() : nullptr;
  for (int64_t i = 0; i < count; ++i) {
    if (!entry_valid(i)) continue;
    const int64_t first = lists.value_offset(offset + i);
    const int64_t length = lists.value_length(offset + i);
    total += static_cast<size_t>(length);
    if (text && length > 0) {
      total_bytes += static_cast<size_t>(binary->value_offset(first + length) - binary->value_offset(first));
    }
    if (item_bits == nullptr) continue;
    for (int64_t e = first; e < first + length; ++e) {
      if (!arrow::bit_util::GetBit(item_bits, items.offset() + e)) return false;
    }
  }
  if (!text) total_bytes = total * width;
  if (total > 0 && element_ != ValueKind::Null && *element != element_) return false;
  if (bytes_.size() + total_bytes > std::numeric_limits<uint32_t>::max()) return false;
  if (text && item_lengths_.size() + total > std::numeric_limits<uint32_t>::max()) return false;
  if (total > 0) set_element(*element);
  const bool lengths = text_elements();
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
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
      item_slots_.push_back(Slot{static_cast<uint32_t>(item_lengths_.size()), static_cast<uint32_t>(length)});
    }
    if (text) {
      for (int64_t e = first; e < first + length; ++e) {
        item_lengths_.push_back(static_cast<uint32_t>(binary->value_length(e)));
      }
      if (length > 0) {
        const uint8_t* in = binary->value_data()->data() + binary->value_offset(first);
        bytes.insert(bytes.end(), in, in + (binary->value_offset(first + length) - binary->value_offset(first)));
      }
    } else if (*element == ValueKind::Bool) {
      for (int64_t e = first; e < first + length; ++e) {
        bytes.push_back(arrow::bit_util::GetBit(values, items.offset() + e) ? 1 : 0);
      }
    } else if (length > 0) {
      const uint8_t* in = values + static_cast<size_t>(items.offset() + first) * width;
      bytes.insert(bytes.end(), in, in + static_cast<size_t>(length) * width);
    }
    slots_.push_back(Slot{static_cast<uint32_t>(start), static_cast<uint32_t>(bytes.size() - start)});
  }
  finish_array_append(from, n, entry_valid);
  return true;
}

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
    element = static_cast<ValueKind>(encoding[5]);
    if (!typed_list_element(element) || (element_ != ValueKind::Null && element != element_)) return false;
    text = is_bytes_kind(element);
    if (text) {
      // Each element: its tag, a 32-bit length, its bytes; a String's
      // bytes must be UTF-8 (decoding would mend them otherwise).
      size_t at = 5;
      for (size_t e = 0; e < count; ++e) {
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
  if (text_elements()) {
    if (item_slots_.capacity() == 0) item_slots_.reserve(kNodeGroupCapacity);
    item_slots_.push_back(
        Slot{static_cast<uint32_t>(item_lengths_.size()), static_cast<uint32_t>(text ? count : 0)});
  }
  if (count > 0) {
    std::vector<uint8_t>& bytes = bytes_.edit();
    if (text) {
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
        const uint8_t* in = encoding.data() + 6 + e * (1 + width);
        bytes.insert(bytes.end(), in, in + width);
        if (element == ValueKind::Bool) bytes.back() = bytes.back() != 0 ? 1 : 0;
      }
    }
  }
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  return true;
}

std::shared_ptr<arrow::Array> ColumnChunk::lend_list_array() const {
  // Booleans are bits in Arrow: a scan builds them.
  if (element_ == ValueKind::Null || element_ == ValueKind::Bool || !in_order_) return nullptr;
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(element_);
  if (item_type == nullptr) return nullptr;
  const bool text = text_elements();
  const size_t width = typed_value_width(element_);
  // Lists back to back from the start: each one's start is its offset.
  const size_t total = size_ == 0 ? 0 : size_t{slots_[size_ - 1].start} + slots_[size_ - 1].length;
  const size_t count = size_ == 0 ? 0
                       : text     ? size_t{item_slots_[size_ - 1].start} + item_slots_[size_ - 1].length
                                  : total / width;
  // Without an element the column built from the values is not typed by
  // the element kind: the caller builds it.
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (count == 0 || count > kMaxOffset || total > kMaxOffset) return nullptr;
  std::shared_ptr<arrow::Buffer> bits = nulls_ == 0 ? nullptr : validity_.lend((size_ + 7) / 8);
  if (nulls_ > 0 && bits == nullptr) return nullptr;
  std::shared_ptr<arrow::Buffer> offsets =
      arrow::AllocateBuffer(static_cast<int64_t>((size_ + 1) * sizeof(int32_t))).ValueOr(nullptr);
  std::shared_ptr<arrow::Buffer> data = total == 0 ? arrow::AllocateBuffer(0).ValueOr(nullptr) : bytes_.lend(total);
  if (offsets == nullptr || data == nullptr) return nullptr;
  auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
  for (size_t i = 0; i < size_; ++i) off[i] = static_cast<int32_t>(text ? item_slots_[i].start : slots_[i].start / width);
  off[size_] = static_cast<int32_t>(count);
  std::vector<std::shared_ptr<arrow::Buffer>> item_buffers{nullptr};
  if (text) {
    // The elements' own offsets, from their lengths.
    std::shared_ptr<arrow::Buffer> item_offsets =
        arrow::AllocateBuffer(static_cast<int64_t>((count + 1) * sizeof(int32_t))).ValueOr(nullptr);
    if (item_offsets == nullptr) return nullptr;
    auto* item_off = reinterpret_cast<int32_t*>(item_offsets->mutable_data());
    int32_t at = 0;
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
  uint8_t* out = cells.data() + from * width;
  uint8_t* valid = validity_.edit().data();
  const uint8_t* bytes = area.data();
  size_t taken = 0;
  size_t nulls = 0;
  uint64_t begin = start;
  for (; taken < count; ++taken) {
    uint32_t end;
    std::memcpy(&end, ends + 4 * taken, 4);  // the encoding's little-endian host
    if (end <= begin || end > area.size()) break;
    const uint64_t length = end - begin;
    if (length == 1 + width && bytes[begin] == tag) {
      std::memcpy(out + taken * width, bytes + begin + 1, width);
      if (kind_ == ValueKind::Bool) out[taken] = out[taken] != 0 ? 1 : 0;
      const size_t index = from + taken;
      valid[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    } else if (length == 1 && bytes[begin] == null_tag) {
      ++nulls;
    } else {
      break;
    }
    begin = end;
  }
  size_ = from + taken;
  nulls_ += nulls;
  cells.resize(size_ * width);
  validity_.edit().resize((size_ + 7) / 8);
  return taken;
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

namespace {
const Value kNoValue;  // a missing field's or a null struct's
}  // namespace

bool ColumnChunk::struct_fits(const ValueStruct& fields) const {
  if (fields.empty()) return false;
  const bool named = !names_.empty();
  if (named && fields.size() != names_.size()) return false;
  for (size_t f = 0; f < fields.size(); ++f) {
    if (named && fields[f].first != names_[f]) return false;
    const Value& v = fields[f].second;
    if (v.is_null()) continue;
    if (named && known_[f] != 0 ? v.kind() != children_[f].kind() : !typed_struct_field(v.kind())) return false;
  }
  return true;
}

bool ColumnChunk::children_typed() const {
  return std::all_of(children_.begin(), children_.end(), [](const ColumnChunk& c) { return c.typed(); });
}

// The names of the first struct taken: a child per field holding a null
// for each cell so far.
void ColumnChunk::set_struct_names(std::vector<std::string> names) {
  names_ = std::move(names);
  children_.clear();
  children_.reserve(names_.size());
  for (size_t f = 0; f < names_.size(); ++f) {
    // Booleans, the narrowest cells, until the field's kind is known.
    ColumnChunk child(ValueKind::Bool);
    for (size_t i = 0; i < size_; ++i) child.push_typed(Value());
    children_.push_back(std::move(child));
  }
  known_.assign(names_.size(), 0);
}

// The first value of field `f` that is not null: its child takes the kind,
// keeping a null for each cell so far.
void ColumnChunk::know_field(size_t f, ValueKind kind) {
  ColumnChunk child(kind);
  const size_t n = children_[f].size();
  for (size_t i = 0; i < n; ++i) child.push_typed(Value());
  children_[f] = std::move(child);
  known_[f] = 1;
}

// The field of a struct cell's value that child `f` takes (null for a null
// struct), its kind made the child's when it is the child's first value.
// The first struct a chunk holds names its fields.
const Value& ColumnChunk::struct_field_for_child(const Value& value, size_t f) {
  const Value& v = value.is_null() ? kNoValue : value.as_struct()[f].second;
  if (!v.is_null() && known_[f] == 0) know_field(f, v.kind());
  return v;
}

void ColumnChunk::name_struct_fields(const Value& value) {
  if (value.is_null() || !names_.empty()) return;
  std::vector<std::string> names;
  for (const auto& field : value.as_struct()) names.push_back(field.first);
  set_struct_names(std::move(names));
}

void ColumnChunk::push_struct(const Value& value) {
  const size_t index = size_;
  name_struct_fields(value);
  for (size_t f = 0; f < children_.size(); ++f) children_[f].push_typed(struct_field_for_child(value, f));
  ++size_;
  if (!value.is_null()) set_valid(index, true);
  // A child out of 32-bit room went boxed: so does the struct.
  if (!children_typed()) to_boxed();
}

void ColumnChunk::write_struct(size_t index, const Value& value) {
  name_struct_fields(value);
  for (size_t f = 0; f < children_.size(); ++f) children_[f].write_typed(index, struct_field_for_child(value, f));
  set_valid(index, !value.is_null());
  if (!children_typed()) to_boxed();
}

// A cell that reads as null from now on, its bytes left in place (a
// struct's child under a null struct).
void ColumnChunk::null_out(size_t index) {
  if (const size_t width = typed_value_width(kind_); width > 0) {
    std::memset(data_.edit().data() + index * width, 0, width);
  }
  set_valid(index, false);
}

bool ColumnChunk::append_struct_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::STRUCT) return false;
  const auto& structs = static_cast<const arrow::StructArray&>(array);
  const arrow::StructType& type = *structs.struct_type();
  const auto n_fields = static_cast<size_t>(type.num_fields());
  if (n_fields == 0 || (!names_.empty() && n_fields != names_.size())) return false;
  // Every field of a kind its child takes, as the values would read.
  std::vector<ValueKind> kinds(n_fields);
  for (size_t f = 0; f < n_fields; ++f) {
    const arrow::Field& field = *type.field(static_cast<int>(f));
    if (!names_.empty() && field.name() != names_[f]) return false;
    const std::optional<ValueKind> kind = kind_of_arrow_type(*field.type());
    if (!kind || !typed_struct_field(*kind)) return false;
    const std::shared_ptr<arrow::DataType> own = arrow_type_of_kind(*kind);
    if (own == nullptr || !field.type()->Equals(*own)) return false;
    if (!names_.empty() && known_[f] != 0 && children_[f].kind() != *kind) return false;
    kinds[f] = *kind;
  }
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  const int64_t base = array.offset() + offset;
  const uint8_t* bits = array.null_count() > 0 ? array.null_bitmap_data() : nullptr;
  auto entry_valid = [&](int64_t i) { return bits == nullptr || arrow::bit_util::GetBit(bits, base + i); };
  if (names_.empty()) {
    std::vector<std::string> names;
    for (size_t f = 0; f < n_fields; ++f) names.push_back(type.field(static_cast<int>(f))->name());
    set_struct_names(std::move(names));
  }
  for (size_t f = 0; f < n_fields; ++f) {
    // field() is the child seen through the struct's own offset.
    const std::shared_ptr<arrow::Array> child = structs.field(static_cast<int>(f));
    ColumnChunk& out = children_[f];
    if (known_[f] == 0) {
      if (child->Slice(offset, count)->null_count() == count) {
        for (size_t i = 0; i < n; ++i) out.push_typed(Value());
        continue;
      }
      know_field(f, kinds[f]);
    }
    if (!out.append_array(*child, offset, count)) {
      // Out of 32-bit room: the cells as values, the chunk boxed below.
      std::vector<Value> values;
      append_array_values(*child, offset, count, values);
      for (Value& v : values) out.append(std::move(v));
    }
    if (bits != nullptr && out.typed()) {
      for (size_t i = 0; i < n; ++i) {
        if (!entry_valid(static_cast<int64_t>(i)) && !out.is_null(from + i)) out.null_out(from + i);
      }
    }
  }
  finish_array_append(from, n, entry_valid);
  if (!children_typed()) to_boxed();
  return true;
}

namespace {

// The length of the plain encoding of a Null or of a value of a kind a
// struct field takes at the start of `bytes`, with that kind; none for any
// other encoding (or one cut short). A String must be UTF-8, as decoding
// would mend it otherwise.
std::optional<std::pair<size_t, ValueKind>> plain_field_cell(std::span<const uint8_t> bytes) {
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

}  // namespace

bool ColumnChunk::append_plain_struct(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kStructTag) return false;
  uint32_t count = 0;
  std::memcpy(&count, encoding.data() + 1, 4);  // the encoding's little-endian host
  if (count == 0 || (!names_.empty() && count != names_.size())) return false;
  if (count > (encoding.size() - 5) / 5) return false;
  // Each field: its name after a 32-bit length, then its cell.
  struct Field {
    std::string_view name;
    std::span<const uint8_t> cell;
    ValueKind kind;
  };
  // On the stack for the usual few fields: this runs once per stored cell.
  absl::InlinedVector<Field, 8> fields;
  size_t at = 5;
  for (uint32_t f = 0; f < count; ++f) {
    if (encoding.size() - at < 4) return false;
    uint32_t length = 0;
    std::memcpy(&length, encoding.data() + at, 4);
    at += 4;
    if (encoding.size() - at < length) return false;
    const std::string_view name(reinterpret_cast<const char*>(encoding.data()) + at, length);
    at += length;
    if (names_.empty() ? !is_valid_utf8(name) : name != names_[f]) return false;
    const auto cell = plain_field_cell(encoding.subspan(at));
    if (!cell) return false;
    if (cell->second != ValueKind::Null && !names_.empty() && known_[f] != 0 &&
        children_[f].kind() != cell->second) {
      return false;
    }
    fields.push_back(Field{name, encoding.subspan(at, cell->first), cell->second});
    at += cell->first;
  }
  if (at != encoding.size()) return false;
  if (names_.empty()) {
    std::vector<std::string> names;
    for (const Field& field : fields) names.emplace_back(field.name);
    set_struct_names(std::move(names));
  }
  for (size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].kind != ValueKind::Null && known_[f] == 0) know_field(f, fields[f].kind);
    if (children_[f].append_plain(fields[f].cell)) continue;
    // Out of 32-bit room: the value, the chunk boxed below.
    size_t pos = 0;
    auto value = decode_value(fields[f].cell, pos);
    children_[f].append(value ? std::move(*value) : Value());
  }
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  if (!children_typed()) to_boxed();
  return true;
}

size_t ColumnChunk::append_plain_struct_run(std::span<const uint8_t> area, uint32_t start, const uint8_t* ends,
                                            size_t count) {
  if (boxed_ || kind_ != ValueKind::Struct || names_.empty() || count == 0) return 0;
  const size_t n_fields = names_.size();
  const auto null_tag = static_cast<uint8_t>(ValueKind::Null);
  const uint8_t* bytes = area.data();
  // First the cells are checked, up to the first one `append_plain_struct`
  // must see (another shape, a field's first value, texts past 32-bit
  // room), each field's cell start noted (0: a null struct, whose fields
  // are nulls); then each child takes its field of every cell in one pass.
  std::vector<uint32_t> field_at(count * n_fields);
  std::vector<size_t> text_bytes(n_fields, 0);
  size_t taken = 0;
  uint64_t begin = start;
  for (; taken < count; ++taken) {
    uint32_t end;
    std::memcpy(&end, ends + 4 * taken, 4);  // the encoding's little-endian host
    if (end <= begin || end > area.size()) break;
    uint32_t* at_field = field_at.data() + taken * n_fields;
    if (end - begin == 1 && bytes[begin] == null_tag) {
      std::fill(at_field, at_field + n_fields, 0);
      begin = end;
      continue;
    }
    const std::span<const uint8_t> encoding = area.subspan(begin, end - begin);
    if (encoding.size() < 5 || encoding[0] != kStructTag) break;
    uint32_t fields = 0;
    std::memcpy(&fields, encoding.data() + 1, 4);
    if (fields != n_fields) break;
    size_t at = 5;
    bool fits = true;
    for (size_t f = 0; f < n_fields && fits; ++f) {
      uint32_t length = 0;
      if (encoding.size() - at < 4) {
        fits = false;
        break;
      }
      std::memcpy(&length, encoding.data() + at, 4);
      at += 4;
      const std::string& name = names_[f];
      if (length != name.size() || encoding.size() - at < length ||
          (length != 0 && std::memcmp(encoding.data() + at, name.data(), length) != 0)) {
        fits = false;
        break;
      }
      at += length;
      const auto cell = plain_field_cell(encoding.subspan(at));
      if (!cell) {
        fits = false;
        break;
      }
      if (cell->second != ValueKind::Null) {
        const ColumnChunk& child = children_[f];
        if (known_[f] == 0 || child.kind_ != cell->second) {
          fits = false;
          break;
        }
        if (is_bytes_kind(cell->second)) {
          text_bytes[f] += cell->first - 5;
          if (child.bytes_.size() + text_bytes[f] > std::numeric_limits<uint32_t>::max()) fits = false;
        }
      }
      at_field[f] = static_cast<uint32_t>(begin + at);
      at += cell->first;
    }
    if (!fits || at != encoding.size()) break;
    begin = end;
  }
  if (taken == 0) return 0;
  for (size_t f = 0; f < n_fields; ++f) {
    ColumnChunk& child = children_[f];
    const size_t from = child.size_;
    child.grow_validity(from + taken);
    size_t nulls = 0;
    const auto value_at = [&](size_t i) -> const uint8_t* {
      const uint32_t at = field_at[i * n_fields + f];
      return at == 0 || bytes[at] == null_tag ? nullptr : bytes + at;
    };
    if (is_bytes_kind(child.kind_)) {
      for (size_t i = 0; i < taken; ++i) {
        const uint8_t* cell = value_at(i);
        uint32_t length = 0;
        if (cell != nullptr) std::memcpy(&length, cell + 1, 4);
        child.append_bytes(std::string_view(cell != nullptr ? reinterpret_cast<const char*>(cell) + 5 : "", length));
        if (cell == nullptr) ++nulls;
      }
    } else {
      const size_t width = typed_value_width(child.kind_);
      const bool boolean = child.kind_ == ValueKind::Bool;
      std::vector<uint8_t>& cells = child.data_.edit();
      if (cells.capacity() == 0) cells.reserve(kNodeGroupCapacity * width);
      cells.resize((from + taken) * width, 0);
      uint8_t* out = cells.data() + from * width;
      for (size_t i = 0; i < taken; ++i) {
        const uint8_t* cell = value_at(i);
        if (cell == nullptr) {
          ++nulls;
          continue;
        }
        std::memcpy(out + i * width, cell + 1, width);
        if (boolean) out[i] = out[i] != 0 ? 1 : 0;
      }
    }
    uint8_t* valid = child.validity_.edit().data();
    for (size_t i = 0; i < taken; ++i) {
      if (value_at(i) != nullptr) valid[(from + i) / 8] |= static_cast<uint8_t>(1u << ((from + i) % 8));
    }
    child.size_ = from + taken;
    child.nulls_ += nulls;
  }
  const size_t from = size_;
  grow_validity(from + taken);
  uint8_t* valid = validity_.edit().data();
  for (size_t i = 0; i < taken; ++i) {
    const uint32_t* at_field = field_at.data() + i * n_fields;
    if (at_field[0] == 0) {
      ++nulls_;
    } else {
      valid[(from + i) / 8] |= static_cast<uint8_t>(1u << ((from + i) % 8));
    }
  }
  size_ = from + taken;
  return taken;
}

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

bool ColumnChunk::union_fits(const UnionValue& u) const {
  const Value& v = u.value ? *u.value : kNoValue;
  if (!v.is_null() && !typed_struct_field(v.kind())) return false;
  const auto it = std::find(names_.begin(), names_.end(), u.name);
  if (it == names_.end()) return names_.size() < kMaxUnionMembers;
  const auto m = static_cast<size_t>(it - names_.begin());
  return v.is_null() || known_[m] == 0 || children_[m].kind() == v.kind();
}

// The member named `name`, a new one (an empty child) when there is none.
size_t ColumnChunk::union_member_of(std::string_view name) {
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) return static_cast<size_t>(it - names_.begin());
  names_.emplace_back(name);
  children_.emplace_back(ValueKind::Bool);
  known_.push_back(0);
  return names_.size() - 1;
}

// Appends `value` to member `member`'s child, `slot` pointed at it; false
// (nothing appended) when the child has no room left in 32-bit entries.
bool ColumnChunk::push_union_entry(size_t member, const Value& value, Slot& slot) {
  ColumnChunk& child = children_[member];
  if (child.size() >= std::numeric_limits<uint32_t>::max()) return false;
  if (!value.is_null() && known_[member] == 0) know_field(member, value.kind());
  slot = Slot{static_cast<uint32_t>(child.size()), static_cast<uint32_t>(member)};
  // A child out of 32-bit room goes boxed, and the union after it.
  children_[member].push_typed(value);
  return true;
}

void ColumnChunk::push_union(const Value& value) {
  const size_t index = size_;
  Slot slot;
  if (!value.is_null()) {
    const UnionValue& u = value.as_union();
    if (!push_union_entry(union_member_of(u.name), u.value ? *u.value : kNoValue, slot)) {
      box_with_cell(value);
      return;
    }
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(slot);
  ++size_;
  if (!value.is_null()) set_valid(index, true);
  if (!children_typed()) to_boxed();
}

void ColumnChunk::write_union(size_t index, const Value& value) {
  const bool was = !is_null(index);
  const Slot old = slots_[index];
  Slot slot;
  if (!value.is_null()) {
    const UnionValue& u = value.as_union();
    const Value& v = u.value ? *u.value : kNoValue;
    const size_t member = union_member_of(u.name);
    if (was && member == old.length) {
      // The same member: its entry in place.
      if (!v.is_null() && known_[member] == 0) know_field(member, v.kind());
      children_[member].write_typed(old.start, v);
      slot = old;
    } else if (!push_union_entry(member, v, slot)) {
      to_boxed();
      heap_bytes_ = heap_bytes_ - value_heap_bytes(values_[index]) + value_heap_bytes(value);
      values_[index] = value;
      return;
    } else if (was) {
      ++dead_items_;
    }
  } else if (was) {
    ++dead_items_;
  }
  slots_[index] = slot;
  set_valid(index, !value.is_null());
  if (!children_typed()) {
    to_boxed();
    return;
  }
  if (dead_items_ > 1024 && dead_items_ > size_ - nulls_) compact_union();
}

// The live entries copied cell by cell into new children, in cell order.
void ColumnChunk::compact_union() {
  std::vector<ColumnChunk> packed;
  packed.reserve(children_.size());
  for (const ColumnChunk& child : children_) packed.emplace_back(child.kind());
  for (size_t i = 0; i < size_; ++i) {
    if (is_null(i)) continue;
    Slot& slot = slots_[i];
    ColumnChunk& child = packed[slot.length];
    const auto entry = static_cast<uint32_t>(child.size());
    child.push_copy(children_[slot.length], slot.start);
    slot.start = entry;
  }
  children_ = std::move(packed);
  dead_items_ = 0;
}

bool ColumnChunk::append_plain_union(std::span<const uint8_t> encoding) {
  if (encoding.size() < 5 || encoding[0] != kUnionTag) return false;
  uint32_t length = 0;
  std::memcpy(&length, encoding.data() + 1, 4);  // the encoding's little-endian host
  if (encoding.size() - 5 < length) return false;
  // A name that is not UTF-8 is left to the decoder, which mends it.
  const std::string_view name(reinterpret_cast<const char*>(encoding.data()) + 5, length);
  if (!is_valid_utf8(name)) return false;
  const std::span<const uint8_t> cell = encoding.subspan(5 + length);
  const auto member_cell = plain_field_cell(cell);
  if (!member_cell || member_cell->first != cell.size()) return false;
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) {
    if (names_.size() >= kMaxUnionMembers) return false;
  } else {
    const auto m = static_cast<size_t>(it - names_.begin());
    if (member_cell->second != ValueKind::Null && known_[m] != 0 && children_[m].kind() != member_cell->second) {
      return false;
    }
  }
  const size_t member = union_member_of(name);
  ColumnChunk& child = children_[member];
  if (child.size() >= std::numeric_limits<uint32_t>::max()) return false;
  if (member_cell->second != ValueKind::Null && known_[member] == 0) know_field(member, member_cell->second);
  const Slot slot{static_cast<uint32_t>(children_[member].size()), static_cast<uint32_t>(member)};
  if (!children_[member].append_plain(cell)) {
    // Out of 32-bit room: the value, the chunk boxed below.
    size_t pos = 0;
    auto value = decode_value(cell, pos);
    children_[member].append(value ? std::move(*value) : Value());
  }
  if (slots_.capacity() == 0) slots_.reserve(kNodeGroupCapacity);
  slots_.push_back(slot);
  const size_t index = size_;
  ++size_;
  if (validity_.size() < (size_ + 7) / 8) grow_validity(size_);
  validity_.edit()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  if (!children_typed()) to_boxed();
  return true;
}

// A dense union array as the values of its entries would be pushed one by
// one: an entry whose child value is null reads as a null cell (and names
// no member), the members take their names in the order of their first
// entry that is not null, and each member's child takes its values back to
// back in row order. Every entry of the range is checked before anything
// changes; a range the cells would turn boxed, or one this cannot take as
// it is (a member of a kind its child keeps otherwise, two members of one
// name, a child near 32-bit room), is left to the caller's values.
bool ColumnChunk::append_union_array(const arrow::Array& array, int64_t offset, int64_t count) {
  if (array.type_id() != arrow::Type::DENSE_UNION) {
    // A column of nulls only comes without a union type: null cells.
    if (array.null_count() != array.length()) return false;
    const size_t from = size_;
    slots_.resize(slots_.size() + static_cast<size_t>(count));
    finish_array_append(from, static_cast<size_t>(count), [](int64_t) { return false; });
    return true;
  }
  const auto& unions = static_cast<const arrow::DenseUnionArray&>(array);
  const arrow::UnionType& type = *unions.union_type();
  const auto n_children = static_cast<size_t>(type.num_fields());
  // Per Arrow child: its entries that hold a value, in row order.
  struct Part {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
    bool in_order = true;  // the entries follow one another in the child
    size_t member = 0;
  };
  absl::InlinedVector<Part, 8> parts(n_children);
  absl::InlinedVector<std::shared_ptr<arrow::Array>, 8> fields(n_children);
  for (size_t c = 0; c < n_children; ++c) fields[c] = unions.field(static_cast<int>(c));
  absl::InlinedVector<size_t, 8> seen;  // children in the order of their first value
  std::vector<uint8_t> valid(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t row = offset + i;
    const auto c = static_cast<size_t>(unions.child_id(row));
    if (c >= n_children) return false;
    const arrow::Array& child = *fields[c];
    const int64_t entry = unions.value_offset(row);
    if (entry < 0 || entry >= child.length()) return false;
    if (child.IsNull(entry)) continue;
    valid[static_cast<size_t>(i)] = 1;
    Part& part = parts[c];
    if (part.count == 0) {
      part.first = entry;
      seen.push_back(c);
    } else if (entry != part.last + 1) {
      part.in_order = false;
    }
    part.last = entry;
    ++part.count;
  }
  // The members the values name, checked as the cells would be.
  absl::InlinedVector<ValueKind, 8> kinds;
  size_t new_members = 0;
  for (size_t s = 0; s < seen.size(); ++s) {
    const arrow::Field& field = *type.field(static_cast<int>(seen[s]));
    for (size_t t = 0; t < s; ++t) {
      if (type.field(static_cast<int>(seen[t]))->name() == field.name()) return false;
    }
    const std::optional<ValueKind> kind = kind_of_arrow_type(*field.type());
    if (!kind || !typed_struct_field(*kind)) return false;
    const std::shared_ptr<arrow::DataType> own = arrow_type_of_kind(*kind);
    if (own == nullptr || !field.type()->Equals(*own)) return false;
    const auto it = std::find(names_.begin(), names_.end(), field.name());
    const ColumnChunk* out = nullptr;
    if (it == names_.end()) {
      ++new_members;
    } else {
      out = &children_[static_cast<size_t>(it - names_.begin())];
      if (known_[static_cast<size_t>(it - names_.begin())] != 0 && out->kind() != *kind) return false;
    }
    // Room for the entries, and for texts (all of the Arrow child's text
    // bounds what they take).
    const size_t entries = out == nullptr ? 0 : out->size();
    if (entries + static_cast<size_t>(parts[seen[s]].count) >= std::numeric_limits<uint32_t>::max()) return false;
    if (is_bytes_kind(*kind)) {
      const auto& texts = static_cast<const arrow::BinaryArray&>(*fields[seen[s]]);
      const auto bytes = static_cast<size_t>(texts.total_values_length());
      if ((out == nullptr ? 0 : out->bytes_.size()) + bytes > std::numeric_limits<uint32_t>::max()) return false;
    }
    kinds.push_back(*kind);
  }
  if (names_.size() + new_members > kMaxUnionMembers) return false;
  // The children's entries: a run as it lies, scattered ones gathered first.
  std::vector<std::shared_ptr<arrow::Array>> gathered(seen.size());
  for (size_t s = 0; s < seen.size(); ++s) {
    const Part& part = parts[seen[s]];
    if (part.in_order) continue;
    if (auto ready = ensure_arrow_compute(); !ready) return false;
    std::vector<int64_t> entries;
    entries.reserve(static_cast<size_t>(part.count));
    for (int64_t i = 0; i < count; ++i) {
      if (valid[static_cast<size_t>(i)] != 0 && static_cast<size_t>(unions.child_id(offset + i)) == seen[s]) {
        entries.push_back(unions.value_offset(offset + i));
      }
    }
    const arrow::Int64Array indices(static_cast<int64_t>(entries.size()), arrow::Buffer::Wrap(entries));
    auto taken = arrow::compute::Take(*fields[seen[s]], indices);
    if (!taken.ok()) return false;
    gathered[s] = *std::move(taken);
  }
  absl::InlinedVector<size_t, 8> next(n_children, 0);  // per Arrow child: its next entry in the member's child
  for (size_t s = 0; s < seen.size(); ++s) {
    const std::string& name = type.field(static_cast<int>(seen[s]))->name();
    const size_t m = union_member_of(name);
    if (known_[m] == 0) know_field(m, kinds[s]);
    parts[seen[s]].member = m;
    next[seen[s]] = children_[m].size();
    ColumnChunk& out = children_[m];
    const Part& part = parts[seen[s]];
    const arrow::Array& values = gathered[s] ? *gathered[s] : *fields[seen[s]];
    const int64_t first = gathered[s] ? 0 : part.first;
    if (!out.append_array(values, first, part.count)) {
      // Not expected after the checks above: the cells as values, the
      // chunk boxed below should the child go boxed.
      std::vector<Value> cells;
      append_array_values(values, first, part.count, cells);
      for (Value& v : cells) out.append(std::move(v));
    }
  }
  const size_t from = size_;
  const auto n = static_cast<size_t>(count);
  if (slots_.capacity() < slots_.size() + n) {
    slots_.reserve(std::max({slots_.size() + n, 2 * slots_.capacity(), kNodeGroupCapacity}));
  }
  for (int64_t i = 0; i < count; ++i) {
    if (valid[static_cast<size_t>(i)] == 0) {
      slots_.push_back(Slot{});
      continue;
    }
    const auto c = static_cast<size_t>(unions.child_id(offset + i));
    slots_.push_back(Slot{static_cast<uint32_t>(next[c]++), static_cast<uint32_t>(parts[c].member)});
  }
  finish_array_append(from, n, [&](int64_t i) { return valid[static_cast<size_t>(i)] != 0; });
  if (!children_typed()) to_boxed();
  return true;
}

ColumnChunk ColumnChunk::from_values(std::vector<Value> values, std::optional<ValueKind> kind) {
  ColumnChunk chunk(kind);
  if (chunk.boxed_) chunk.values_.reserve(std::max<size_t>(values.size(), kNodeGroupCapacity));
  for (Value& v : values) chunk.append(std::move(v));
  chunk.capacity_ = std::max<uint64_t>(kNodeGroupCapacity, chunk.size_);
  return chunk;
}

}  // namespace tolv
