#include "core/processor/write/column_coercion.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "core/common/int128.h"
#include "core/common/types.h"

namespace tolv::processor::write {

namespace {

// The value as a whole number: integer kinds, and floats without a fraction
// inside the 128-bit range.
std::optional<Int128> whole_number(const Value& v) {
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

template <typename T>
std::optional<Value> fitting(std::optional<Int128> w, Value (*make)(T)) {
  if (!w || *w < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      *w > static_cast<Int128>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return make(static_cast<T>(*w));
}

std::optional<Value> convert(const Value& value, LogicalType type) {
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
      return Value::float32(static_cast<float>(*d));
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<Value, std::string> coerce_to_column(Value value, const StorageColumn& column) {
  if (value.is_null()) return value;
  const auto type = static_cast<LogicalType>(column.logical_type);
  ValueKind own;
  switch (type) {
    case LogicalType::Int64:
    case LogicalType::Serial: own = ValueKind::Int64; break;
    case LogicalType::Int32: own = ValueKind::Int32; break;
    case LogicalType::Int16: own = ValueKind::Int16; break;
    case LogicalType::Int8: own = ValueKind::Int8; break;
    case LogicalType::UInt64: own = ValueKind::UInt64; break;
    case LogicalType::UInt32: own = ValueKind::UInt32; break;
    case LogicalType::UInt16: own = ValueKind::UInt16; break;
    case LogicalType::UInt8: own = ValueKind::UInt8; break;
    case LogicalType::Double: own = ValueKind::Double; break;
    case LogicalType::Float: own = ValueKind::Float; break;
    case LogicalType::Bool: own = ValueKind::Bool; break;
    case LogicalType::String: own = ValueKind::String; break;
    default: return value;
  }
  if (value.kind() == own) return value;
  if (auto converted = convert(value, type)) return std::move(*converted);
  std::string debug;
  value.fmt_debug(debug);
  return std::unexpected(fmt::format("Cannot write {} value {} into column '{}' of type {}",
                                     value_kind_name(value.kind()), debug, column.name, logical_type_name(type)));
}

}  // namespace tolv::processor::write
