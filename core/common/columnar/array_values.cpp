/*
 * Appends the values of a range of Arrow entries to a vector, choosing the conversion by array
 * type once instead of once for each entry. Numbers, strings, dates and timestamps run in typed
 * loops, and the other types go entry by entry through `array_value_at`. Each entry of the range
 * adds exactly one Value, with a default Value standing for a null, so positions in the output
 * follow the rows. The range is checked before anything is appended, and values already in the
 * vector stay in front.
 */
#include "core/common/columnar/array_values.h"

#include <stdexcept>
#include <string>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"

namespace tolv {
namespace {

// One loop per array type: `make(array, row)` builds the value of a
// non-null entry.
template <typename ArrayType, typename Make>
void append_typed(const arrow::Array& array, int64_t offset, int64_t length, std::vector<Value>& out, Make make) {
  // The cast is unchecked, so the caller must have matched `ArrayType` to the array's type id.
  const auto& typed = static_cast<const ArrayType&>(array);
  const int64_t end = offset + length;
  // The count covers the whole array, not just the range. When it is zero the loop can skip the
  // test on every row; a null outside the range merely selects the slower loop.
  if (array.null_count() == 0) {
    for (int64_t row = offset; row < end; ++row) out.push_back(make(typed, row));
    return;
  }
  for (int64_t row = offset; row < end; ++row) {
    if (typed.IsNull(row)) {
      // Keeps the output aligned with the rows. `make` is not called here, as the slot behind a
      // null has no defined content.
      out.emplace_back();
    } else {
      out.push_back(make(typed, row));
    }
  }
}

// Binds the kind at compile time, so the loop has no choice to make per entry. `Payload` is the
// C++ type given to the Value; the cast makes it exact whatever type the array's accessor returns.
template <typename ArrayType, typename Payload, ValueKind K>
void append_numbers(const arrow::Array& array, int64_t offset, int64_t length, std::vector<Value>& out) {
  append_typed<ArrayType>(array, offset, length, out, [](const ArrayType& a, int64_t row) {
    return Value::make<K>(static_cast<Payload>(a.Value(row)));
  });
}

// All timestamp arrays share one storage type, so the branches differ only in the factory they
// call. Looking up the kind here avoids repeating it for each row, and a type without a kind is
// treated as a plain timestamp.
void append_timestamps(const arrow::Array& array, int64_t offset, int64_t length, std::vector<Value>& out) {
  // The kind follows the unit and zone once for the whole array.
  switch (kind_of_arrow_type(*array.type()).value_or(ValueKind::Timestamp)) {
    case ValueKind::TimestampTz:
      append_typed<arrow::TimestampArray>(array, offset, length, out,
                                          [](const auto& a, int64_t row) { return Value::timestamp_tz(a.Value(row)); });
      return;
    case ValueKind::TimestampNs:
      append_typed<arrow::TimestampArray>(array, offset, length, out,
                                          [](const auto& a, int64_t row) { return Value::timestamp_ns(a.Value(row)); });
      return;
    case ValueKind::TimestampMs:
      append_typed<arrow::TimestampArray>(array, offset, length, out,
                                          [](const auto& a, int64_t row) { return Value::timestamp_ms(a.Value(row)); });
      return;
    case ValueKind::TimestampSec:
      append_typed<arrow::TimestampArray>(array, offset, length, out,
                                          [](const auto& a, int64_t row) { return Value::timestamp_sec(a.Value(row)); });
      return;
    default:
      append_typed<arrow::TimestampArray>(array, offset, length, out,
                                          [](const auto& a, int64_t row) { return Value::timestamp(a.Value(row)); });
      return;
  }
}

}  // namespace

// Does not clear or reserve `out`, so several arrays can be gathered by calling it repeatedly. A
// length of zero is valid, even with `offset` at the very end of the array.
void append_array_values(const arrow::Array& array, int64_t offset, int64_t length, std::vector<Value>& out) {
  // Subtracting avoids an overflow that `offset + length` could have, and the test of `offset`
  // before it keeps the difference from being negative. For an array of 10, offset 8 with length 3
  // throws because 3 is more than 2.
  if (offset < 0 || length < 0 || offset > array.length() || length > array.length() - offset) {
    throw std::out_of_range(
        fmt::format("entries {}..+{} outside array of length {}", offset, length, array.length()));
  }
  using arrow::Type;
  // Each typed case returns, so the loop after the switch is reached only for types not listed
  // here.
  switch (array.type_id()) {
    case Type::BOOL: return append_numbers<arrow::BooleanArray, bool, ValueKind::Bool>(array, offset, length, out);
    case Type::INT64: return append_numbers<arrow::Int64Array, int64_t, ValueKind::Int64>(array, offset, length, out);
    case Type::INT32: return append_numbers<arrow::Int32Array, int32_t, ValueKind::Int32>(array, offset, length, out);
    case Type::INT16: return append_numbers<arrow::Int16Array, int16_t, ValueKind::Int16>(array, offset, length, out);
    case Type::INT8: return append_numbers<arrow::Int8Array, int8_t, ValueKind::Int8>(array, offset, length, out);
    case Type::UINT64:
      return append_numbers<arrow::UInt64Array, uint64_t, ValueKind::UInt64>(array, offset, length, out);
    case Type::UINT32:
      return append_numbers<arrow::UInt32Array, uint32_t, ValueKind::UInt32>(array, offset, length, out);
    case Type::UINT16:
      return append_numbers<arrow::UInt16Array, uint16_t, ValueKind::UInt16>(array, offset, length, out);
    case Type::UINT8: return append_numbers<arrow::UInt8Array, uint8_t, ValueKind::UInt8>(array, offset, length, out);
    case Type::DOUBLE: return append_numbers<arrow::DoubleArray, double, ValueKind::Double>(array, offset, length, out);
    case Type::FLOAT: return append_numbers<arrow::FloatArray, float, ValueKind::Float>(array, offset, length, out);
    case Type::STRING:
      return append_typed<arrow::StringArray>(array, offset, length, out, [](const auto& a, int64_t row) {
        // The view points into the array's buffer; making a std::string of it gives the Value its
        // own copy.
        return Value::string(std::string(a.GetView(row)));
      });
    case Type::DATE32:
      return append_typed<arrow::Date32Array>(array, offset, length, out,
                                              [](const auto& a, int64_t row) { return Value::date(a.Value(row)); });
    case Type::TIMESTAMP: return append_timestamps(array, offset, length, out);
    default: break;
  }
  // Covers binary data, times, intervals, containers, unions and extension types. The type is
  // examined again for every row, which costs more but keeps the handling of nested data in one
  // place.
  for (int64_t row = offset; row < offset + length; ++row) {
    auto value = array_value_at(array, row);
    if (value) {
      out.push_back(std::move(*value));
    } else {
      // Reached for a null and also for an entry that has no Value form, so even an unsupported
      // type yields `length` entries.
      out.emplace_back();
    }
  }
}

}  // namespace tolv
