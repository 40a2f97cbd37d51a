/*
 * Turns a value into the form a column's declared type asks for, or reports that it cannot be
 * written. coerce_to_column passes Nulls and matching kinds straight through and hands the rest to
 * convert, which picks between text parsing, number conversion and the nested types. The nested
 * branch calls back into convert for children, so the same rules hold at every depth. Failure
 * travels up as an empty optional, and only coerce_to_column turns it into a message.
 */
#include "core/processor/write/column_coercion.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "core/common/int128.h"
#include "core/common/text/ascii_case.h"
#include "core/common/types.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_text.h"
#include "core/processor/scan/scan_column.h"

namespace tolv::processor::write {

namespace {

// The value as a whole number: integer kinds, and floats without a fraction
// inside the 64-bit range.
std::optional<Int128> whole_number(const Value& v) {
  // Int128 holds the full signed and unsigned 64-bit ranges, so callers can compare these kinds
  // with a target's bounds without wrapping. Other kinds yield nothing.
  switch (v.kind()) {
    case ValueKind::Int64: return v.as_int64();
    case ValueKind::Int32: return v.as_int32();
    case ValueKind::Int16: return v.as_int16();
    case ValueKind::Int8: return v.as_int8();
    case ValueKind::UInt64: return static_cast<Int128>(v.as_uint64());
    case ValueKind::UInt32: return v.as_uint32();
    case ValueKind::UInt16: return v.as_uint16();
    case ValueKind::UInt8: return v.as_uint8();
    case ValueKind::Int128: return v.as_int128();
    case ValueKind::Double:
    case ValueKind::Float: {
      const double d = v.kind() == ValueKind::Double ? v.as_double() : static_cast<double>(v.as_float());
      // 2^63 bounds keep the conversion defined; wider targets are not
      // reached from floats in practice.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
      }
      // Going through int64_t is exact after the test above: 3.0 gives 3, while 2.5 and 2^63
      // itself were refused.
      return static_cast<Int128>(static_cast<int64_t>(d));
    }
    default: return std::nullopt;
  }
}

std::optional<double> real_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return static_cast<double>(v.as_float());
    default: {
      auto w = whole_number(v);
      if (!w) return std::nullopt;
      return static_cast<double>(*w);
    }
  }
}

// Narrows to T only when the number lies within T's limits, compared as Int128 so neither side
// wraps. For int8_t, 127 passes and 300 is refused; for uint64_t, -1 falls below the minimum of 0.
// An empty input stays empty.
template <typename T>
std::optional<Value> fitting(std::optional<Int128> w, Value (*make)(T)) {
  if (!w || *w < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      *w > static_cast<Int128>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return make(static_cast<T>(*w));
}

// The last step of convert, reached when the kinds differ and no text rule applies. A type without
// a case here, such as Bool, takes nothing but its own kind.
std::optional<Value> convert_number(const Value& value, LogicalType type) {
  switch (type) {
    case LogicalType::Int64:
    case LogicalType::Serial: return fitting<int64_t>(whole_number(value), &Value::int64);
    case LogicalType::Int32: return fitting<int32_t>(whole_number(value), &Value::int32);
    case LogicalType::Int16: return fitting<int16_t>(whole_number(value), &Value::int16);
    case LogicalType::Int8: return fitting<int8_t>(whole_number(value), &Value::int8);
    case LogicalType::UInt64: return fitting<uint64_t>(whole_number(value), &Value::uint64);
    case LogicalType::UInt32: return fitting<uint32_t>(whole_number(value), &Value::uint32);
    case LogicalType::UInt16: return fitting<uint16_t>(whole_number(value), &Value::uint16);
    case LogicalType::UInt8: return fitting<uint8_t>(whole_number(value), &Value::uint8);
    case LogicalType::Double: {
      auto d = real_number(value);
      if (!d) return std::nullopt;
      return Value::float64(*d);
    }
    case LogicalType::Float: {
      auto d = real_number(value);
      if (!d) return std::nullopt;
      const float f = static_cast<float>(*d);
      // A finite number past the Float range would be stored as an infinity.
      if (std::isfinite(*d) && !std::isfinite(f)) return std::nullopt;
      // Only finite inputs are tested for overflow, so NaN and infinities are kept, while 1e39 is
      // refused because it exceeds the Float maximum of about 3.4e38.
      return Value::float32(f);
    }
    case LogicalType::Int128:
    case LogicalType::UInt128: {
      const std::optional<ValueKind> kind = declared_value_kind(static_cast<uint8_t>(type));
      // Double and Float are refused here even when whole, so 2.0 does not enter a 128-bit column;
      // other kinds are left to convert_exact.
      if (!kind || value.kind() == ValueKind::Double || value.kind() == ValueKind::Float) return std::nullopt;
      return convert_exact(value, *kind);
    }
    default: return std::nullopt;
  }
}

// Types whose values are written as text: a String converts by the CSV
// reader's rule for the type.
bool reads_from_text(LogicalType type) {
  switch (type) {
    case LogicalType::Date:
    case LogicalType::Timestamp:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz:
    case LogicalType::Interval:
    case LogicalType::Blob:
    case LogicalType::Time:
    case LogicalType::UInt128:
    case LogicalType::Json: return true;
    default: return false;
  }
}

std::optional<Value> convert(const Value& value, LogicalType code, const ColumnType* type);

// A child always brings its own ColumnType, so the type pointer can be null only at the top level.
std::optional<Value> convert_child(const Value& value, const ColumnType& type) {
  return convert(value, type.code, &type);
}

std::optional<Value> convert_nested(const Value& value, LogicalType code, const ColumnType* type) {
  if (value.kind() == ValueKind::String && type != nullptr) {
    // Only the bracketed forms: a bare word is no list or map.
    const std::string_view text = trim_csv_text(value.as_string());
    const bool bracketed = code == LogicalType::List ? text.starts_with('[') && text.ends_with(']')
                           : code == LogicalType::Union ? true
                                                        : text.starts_with('{') && text.ends_with('}');
    if (!bracketed) return std::nullopt;
    // The text is parsed by the declared type, then the result goes through convert again so that
    // its elements meet the same rules as a value given directly.
    auto parsed = coerce_csv_field(value.as_string(), *type);
    if (!parsed || parsed->is_null()) return std::nullopt;
    return convert(*parsed, code, type);
  }
  switch (code) {
    case LogicalType::List: {
      if (value.kind() != ValueKind::List) return std::nullopt;
      if (type == nullptr || type->children.size() != 1) return value;
      ValueList items;
      items.reserve(value.as_list().size());
      for (const Value& item : value.as_list()) {
        // One element that does not convert refuses the whole list; Null elements stay. For Int64
        // elements, [1, 2.0, null] becomes [1, 2, null], and [1, 2.5] is refused.
        auto converted = convert_child(item, type->children[0]);
        if (!converted) return std::nullopt;
        items.push_back(std::move(*converted));
      }
      return Value::list(std::move(items));
    }
    case LogicalType::Map: {
      if (value.kind() != ValueKind::Map) return std::nullopt;
      if (type == nullptr || type->children.size() != 2) return value;
      ValueMap pairs;
      for (const auto& [key, item] : value.as_map()) {
        auto k = convert_child(key, type->children[0]);
        auto v = convert_child(item, type->children[1]);
        if (!k || !v) return std::nullopt;
        pairs.emplace_back(std::move(*k), std::move(*v));
      }
      return Value::map(std::move(pairs));
    }
    case LogicalType::Struct: {
      if (value.kind() != ValueKind::Struct) return std::nullopt;
      if (type == nullptr || type->names.size() != type->children.size()) return value;
      ValueStruct fields;
      // Starting every declared field at Null fixes the order and width of the result. For fields
      // a, b and c, the value {C: 1} becomes {a: null, b: null, c: 1}.
      for (const std::string& name : type->names) fields.emplace_back(name, Value::null());
      for (const auto& [name, item] : value.as_struct()) {
        size_t f = 0;
        while (f < type->names.size() && !equal_ignoring_ascii_case(type->names[f], name)) ++f;
        // A field the type does not declare refuses the whole value rather than being dropped.
        if (f == type->names.size()) return std::nullopt;
        auto converted = convert_child(item, type->children[f]);
        if (!converted) return std::nullopt;
        fields[f].second = std::move(*converted);
      }
      return Value::struct_value(std::move(fields));
    }
    case LogicalType::Union: {
      if (type == nullptr || type->names.size() != type->children.size()) return value;
      if (value.kind() == ValueKind::Union) {
        const UnionValue& u = value.as_union();
        // A value that is already a Union names its member, matched exactly, case included. No
        // other member is tried when that one is unknown or refuses the value.
        for (size_t m = 0; m < type->names.size(); ++m) {
          if (type->names[m] != u.name) continue;
          auto converted = convert_child(*u.value, type->children[m]);
          if (!converted) return std::nullopt;
          return Value::union_value(u.name, std::move(*converted));
        }
        return std::nullopt;
      }
      // A member of the value's own kind first, then the first that takes it.
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t m = 0; m < type->names.size(); ++m) {
          const std::optional<ValueKind> kind = declared_value_kind(static_cast<uint8_t>(type->children[m].code));
          // Without the first pass, an Int64 5 written to a union of Double d and Int64 i would
          // become d with 5.0; here d is skipped and i takes it. Members without a single kind
          // wait for the second pass.
          if (pass == 0 && (!kind || *kind != value.kind())) continue;
          if (auto converted = convert_child(value, type->children[m])) {
            return Value::union_value(type->names[m], std::move(*converted));
          }
        }
      }
      return std::nullopt;
    }
    default: return value;
  }
}

// The order of the tests matters. Null fits every type, a type with no single kind goes to the
// nested rules before kinds are compared, and the text rule comes after the kind test, so a String
// for a String column is never parsed.
std::optional<Value> convert(const Value& value, LogicalType code, const ColumnType* type) {
  if (value.is_null()) return value;
  const std::optional<ValueKind> kind = declared_value_kind(static_cast<uint8_t>(code));
  if (!kind) return convert_nested(value, code, type);
  if (value.kind() == *kind) return value;
  if (value.kind() == ValueKind::String && reads_from_text(code)) {
    auto parsed = coerce_csv_field(value.as_string(), code);
    // A text the reader takes as Null ('' or 'null') is no value of the type.
    if (!parsed || parsed->is_null()) return std::nullopt;
    return convert_exact(*parsed, *kind);
  }
  return convert_number(value, code);
}

}  // namespace

std::expected<Value, std::string> coerce_to_column(Value value, const StorageColumn& column) {
  if (value.is_null()) return value;
  const auto type = static_cast<LogicalType>(column.logical_type);
  if (const std::optional<ValueKind> kind = declared_value_kind(column.logical_type); kind && value.kind() == *kind) {
    return value;
  }
  // The declared type may be null; lists, maps and structs are then checked for their outer kind
  // only and their children stay as given.
  if (auto converted = convert(value, type, column.declared.get())) return std::move(*converted);
  std::string debug;
  value.fmt_debug(debug);
  return std::unexpected(fmt::format("Cannot write {} value {} into column '{}' of type {}",
                                     value_kind_name(value.kind()), debug, column.name, logical_type_name(type)));
}

}  // namespace tolv::processor::write
