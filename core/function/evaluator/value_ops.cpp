/*
 * Supplies two separate comparisons over mixed kinds. `values_equal` starts from structural
 * equality and then loosens it for NaN and for numbers of different kinds, while `compare_values`
 * sorts a pair into a family (booleans, integers, floats, same-kind text or time) and reports an
 * error when none fits. Both try integers exactly before falling back to binary64, where large
 * integers lose digits.
 */
#include "core/function/evaluator/value_ops.h"

#include <cmath>
#include <optional>

#include "core/common/integer_kinds.h"
#include "core/common/types.h"
#include "core/function/evaluator/structural_equality.h"

namespace tolv {
namespace {


// Uses `<` alone, so two operands that are not ordered either way count as Equal. Floats must go
// through `float_order`, since a NaN would otherwise equal every number.
template <typename T>
SortOrder order_of(const T& a, const T& b) {
  if (a < b) return SortOrder::Less;
  if (b < a) return SortOrder::Greater;
  return SortOrder::Equal;
}

// NaN above every number and equal to NaN.
SortOrder float_order(double a, double b) {
  const bool an = std::isnan(a);
  const bool bn = std::isnan(b);
  if (an || bn) {
    if (an && bn) return SortOrder::Equal;
    return an ? SortOrder::Greater : SortOrder::Less;
  }
  return order_of(a, b);
}

std::optional<double> float_operand(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return static_cast<double>(v.as_float());
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<double, std::string> value_to_f64(const Value& value) {
  switch (value.kind()) {
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    case ValueKind::Int64: return static_cast<double>(value.as_int64());
    case ValueKind::Int32: return static_cast<double>(value.as_int32());
    case ValueKind::Int16: return static_cast<double>(value.as_int16());
    case ValueKind::Int8: return static_cast<double>(value.as_int8());
    case ValueKind::UInt64: return static_cast<double>(value.as_uint64());
    case ValueKind::UInt32: return static_cast<double>(value.as_uint32());
    case ValueKind::UInt16: return static_cast<double>(value.as_uint16());
    case ValueKind::UInt8: return static_cast<double>(value.as_uint8());
    case ValueKind::Double: return value.as_double();
    case ValueKind::Float: return static_cast<double>(value.as_float());
    default: return std::unexpected(std::string("Expected numeric value"));
  }
}

bool values_equal(const Value& a, const Value& b) {
  if (structurally_equal(a, b)) return true;
  // Structural equality has just said that NaN differs from NaN; this reverses it for two
  // top-level values only. A NaN inside a list still makes the lists unequal.
  if (a.kind() == ValueKind::Double && b.kind() == ValueKind::Double) {
    return std::isnan(a.as_double()) && std::isnan(b.as_double());
  }
  if (a.kind() == ValueKind::Float && b.kind() == ValueKind::Float) {
    return std::isnan(a.as_float()) && std::isnan(b.as_float());
  }
  const auto ia = integer_kind_value(a);
  const auto ib = integer_kind_value(b);
  // Has to come before the binary64 test, which would call 9007199254740993 and 9007199254740992
  // equal.
  if (ia && ib) return *ia == *ib;
  const auto fa = value_to_f64(a);
  const auto fb = value_to_f64(b);
  // Reached by mixed numeric kinds: Int64 1 equals Double 1.0, but Float 0.1 differs from Double
  // 0.1, because widening keeps the Float's rounding.
  if (fa && fb) {
    if (std::isnan(*fa) && std::isnan(*fb)) return true;
    return *fa == *fb;
  }
  return false;
}

std::expected<SortOrder, std::string> compare_values(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::Bool && b.kind() == ValueKind::Bool) return order_of(a.as_bool(), b.as_bool());
  const auto ia = integer_kind_value(a);
  const auto ib = integer_kind_value(b);
  if (ia && ib) return order_of(*ia, *ib);
  const auto fa = float_operand(a);
  const auto fb = float_operand(b);
  if (fa && fb) return float_order(*fa, *fb);
  // The integer is rounded to binary64 here, so Int64 9007199254740993 orders as Equal to Double
  // 9007199254740992.0.
  if (fa && ib) return float_order(*fa, static_cast<double>(*ib));
  if (fb && ia) return float_order(static_cast<double>(*ia), *fb);
  // Two values of one kind without a case here, such as two lists, still end in the error below.
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case ValueKind::String: return order_of(a.as_string(), b.as_string());
      case ValueKind::Date: return order_of(a.as_date().days, b.as_date().days);
      case ValueKind::Timestamp:
        return order_of(a.get<ValueKind::Timestamp>().value, b.get<ValueKind::Timestamp>().value);
      default: break;
    }
  }
  return std::unexpected(std::string("Cannot compare types"));
}

std::string_view value_type_name(const Value& value) {
  return logical_type_name(logical_type_of(value.kind()));
}

}  // namespace tolv
