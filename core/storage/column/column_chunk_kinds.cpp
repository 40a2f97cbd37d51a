// ColumnChunk: zone maps, the kinds a typed chunk holds and their native cells.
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

namespace {

// Builds a strong ordering from `<` alone. Two values where neither is less come out equal, and a
// NaN would look equal to anything that way, so compare_same_kind sorts NaNs out before it calls
// this.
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

// None means "no answer", not "equal": the kinds differ, one side is NaN, or the kind has no order
// here. Callers have to test the optional before the ordering; ZoneMap::update leaves its bounds
// alone on none, while can_skip turns it into a decision of its own.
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
    // These four kinds count in different units, but the check at the top has already made both
    // sides the same kind, so the raw counts compare directly.
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: return order(a.as_timestamp().value, b.as_timestamp().value);
    case ValueKind::TimestampTz: return order(a.as_timestamp_tz().value, b.as_timestamp_tz().value);
    case ValueKind::InternalID: {
      const InternalID& x = a.as_internal_id();
      const InternalID& y = b.as_internal_id();
      // The table decides first and the offset only breaks ties: offset 900 of table 1 comes
      // before offset 3 of table 2.
      if (auto c = order(x.table_id, y.table_id); c != 0) return c;
      return order(x.offset, y.offset);
    }
    // Blob, Interval and the nested kinds end here. A zone map over such values keeps the first
    // one as both bounds, since no later value ever compares as less or greater.
    default: return std::nullopt;
  }
}

// Folds one value into the bounds. Nulls leave no trace and a NaN only raises has_nan: as a bound
// it would compare with nothing and never move again. The values 5, NaN, 2 end as min 2, max 5 and
// has_nan set.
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

// Ends with the same bounds as calling update on each value in turn, but follows the candidates by
// pointer, so a long run of falling strings costs one copy instead of one per step.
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
    // Both pointers are null or neither is, because min and max are set together; testing `low`
    // covers `high` too.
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
  // A changed pointer leads into `values` and an unchanged one still leads to the old bound, so
  // writing min first cannot disturb what `high` points to.
  if (changed_low) min = *low;
  if (changed_high) max = *high;
}

// True means that no cell of the chunk can satisfy `cell op constant`, with the constant on the
// right; false means the chunk has to be read. Without bounds (no values yet, or just nulls and
// NaNs) and for a constant of another kind than the bounds, the answer is false.
bool ZoneMap::can_skip(std::string_view op, const Value& constant) const {
  if (!min || constant.kind() != min->kind()) return false;
  switch (constant.kind()) {
    // Kinds compare_same_kind gives no order must be listed here. One that slipped through would
    // get none from both comparisons below, and an "=" test would then skip a chunk that may hold
    // the value.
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
  // With bounds 10 and 20: "= 25" skips, "< 10" skips but "<= 10" does not, "> 20" skips but ">=
  // 20" does not. "!= 10" skips only if both bounds are 10, when all the values are equal to the
  // constant.
  if (is_eq) return *vs_min < 0 || *vs_max > 0;
  if (is_ne) return *vs_min == 0 && *vs_max == 0;
  if (op == "<") return *vs_min <= 0;
  if (op == "<=") return *vs_min < 0;
  if (op == ">") return *vs_max >= 0;
  if (op == ">=") return *vs_max > 0;
  // An operator not known here keeps the chunk, which costs a read but loses no rows.
  return false;
}

// The kind of value a column of this logical type holds. Serial shares Int64 and Uuid shares
// String, so the way back from kind to logical type is not unique. Nested types have no entry and
// give none.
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

// The kind a typed chunk of this column takes, or none when it cannot be typed. The four nested
// types are answered first because declared_value_kind gives none for them; InternalID, Json and
// DTime have a declared kind but no native cell in store_native.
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

// Narrower than typed_struct_field: Int128, UInt128 and Interval have a fixed width but are not
// taken as elements. Null is not taken either, so a list with a null among its elements cannot be
// typed.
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

// The bytes of one native cell, and 0 for a kind without a fixed width, which callers use as the
// test for "not fixed". The widths must match what store_native writes and load_native reads,
// since cells are addressed as index times width.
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

// Rewrites 16-byte interval cells in place for Arrow, whose month-day-nano form differs from ours
// just in the last 8 bytes: microseconds become nanoseconds. Returns the index of the first cell
// that overflows, such as one of 9223372036854776 microseconds. The cells before it are converted
// by then, so the same buffer must not be passed in again.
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

// The counterpart of load_native: writes typed_value_width(kind) bytes at `out`, which needs no
// alignment. `v` must be of the given kind, as its accessor is chosen by `kind` alone. Kinds
// without a native cell write nothing.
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
      // The offsets 0, 4 and 8 are shared with load_native, and intervals_to_arrow relies on the
      // microseconds starting at byte 8.
      put(out, iv.months);
      put(out + 4, iv.days);
      put(out + 8, iv.micros);
      return;
    }
    default: return;
  }
}

}  // namespace tolv
