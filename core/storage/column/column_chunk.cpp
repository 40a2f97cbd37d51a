#include "core/storage/column/column_chunk.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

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

ColumnChunk::ColumnChunk() { values_.reserve(kNodeGroupCapacity); }

void ColumnChunk::append(Value value) {
  zone_map_.update(value);
  values_.push_back(std::move(value));
}

std::expected<void, StorageError> ColumnChunk::set(size_t index, Value value) {
  if (index >= values_.size()) {
    return std::unexpected(
        StorageError::page(fmt::format("ColumnChunk index {} out of bounds (len={})", index, values_.size())));
  }
  zone_map_.update(value);
  values_[index] = std::move(value);
  return {};
}

std::vector<Value> ColumnChunk::take_values() {
  std::vector<Value> out = std::move(values_);
  values_ = std::vector<Value>();
  return out;
}

ColumnChunk ColumnChunk::from_values(std::vector<Value> values) {
  ColumnChunk chunk;
  chunk.values_.reserve(std::max<size_t>(values.size(), kNodeGroupCapacity));
  for (Value& v : values) chunk.append(std::move(v));
  chunk.capacity_ = std::max<uint64_t>(kNodeGroupCapacity, chunk.values_.size());
  return chunk;
}

}  // namespace tolv
