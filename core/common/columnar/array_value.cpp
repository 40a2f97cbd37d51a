// array_value_at: one Arrow entry back as a `Value` (contract in
// arrow_vector.h).
#include <cstring>
#include <stdexcept>
#include <string>

#include <arrow/api.h>
#include <arrow/extension_type.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/mixed_kind_array.h"
#include "core/common/json/json_reader.h"

namespace tolv {

namespace {

// The JSON text of a Json column was written by this engine from a valid
// document, so the parse only fails on foreign or damaged data (then the
// cell reads as none).
std::optional<Value> json_at(const arrow::StringArray& storage, int64_t row) {
  // Reads straight from the array's buffer without copying the text first; the array stays alive
  // for the whole call.
  JsonReader reader(storage.GetView(row));
  auto tree = reader.read_value();
  // Both conditions are needed: `read_value` covers one value, and `finish` then checks the state
  // after it.
  if (!tree || !reader.finish()) return std::nullopt;
  return Value::json(std::move(*tree));
}

// Copies the bytes because a cell in the buffer need not be aligned for `T`, so reading through a
// cast pointer would be undefined. `T` must be trivially copyable and no wider than the cell.
template <typename T>
T load_fixed(const arrow::FixedSizeBinaryArray& storage, int64_t row) {
  T v;
  std::memcpy(&v, storage.GetValue(row), sizeof(T));
  return v;
}

// The same copy from `at` bytes into the cell, for cells that pack several numbers; `at` plus the
// size of `T` must stay within the cell's width.
template <typename T>
T load_fixed_at(const arrow::FixedSizeBinaryArray& storage, int64_t row, size_t at) {
  T v;
  std::memcpy(&v, storage.GetValue(row) + at, sizeof(T));
  return v;
}

// Expects a row that is in range and not null, which `array_value_at` has checked. The kind comes
// from the extension type, while the bytes come from its storage array, and each cast below relies
// on that kind having the storage layout named in its case.
std::optional<Value> extension_value_at(const arrow::ExtensionArray& array, int64_t row) {
  // Tested first because such an array has no single kind: its values are built by a function of
  // their own.
  if (is_mixed_kind_type(*array.type())) return mixed_kind_value_at(array, row);
  const auto kind = kind_of_arrow_type(*array.type());
  if (!kind) return std::nullopt;
  const arrow::Array& storage = *array.storage();
  switch (*kind) {
    case ValueKind::Int128:
      return Value::int128(load_fixed<Int128>(static_cast<const arrow::FixedSizeBinaryArray&>(storage), row));
    case ValueKind::UInt128:
      return Value::uint128(load_fixed<UInt128>(static_cast<const arrow::FixedSizeBinaryArray&>(storage), row));
    // The two halves are separate UInt64 children. `field` returns a child already adjusted to the
    // struct's slice, so `row` needs no offset.
    case ValueKind::InternalID: {
      const auto& ids = static_cast<const arrow::StructArray&>(storage);
      return Value::internal_id(static_cast<const arrow::UInt64Array&>(*ids.field(0)).Value(row),
                                static_cast<const arrow::UInt64Array&>(*ids.field(1)).Value(row));
    }
    // One cell of 16 bytes holds three numbers: months in bytes 0 to 3, days in 4 to 7 and
    // microseconds in 8 to 15.
    case ValueKind::Interval: {
      const auto& cells = static_cast<const arrow::FixedSizeBinaryArray&>(storage);
      return Value::interval(load_fixed<int32_t>(cells, row), load_fixed_at<int32_t>(cells, row, 4),
                             load_fixed_at<int64_t>(cells, row, 8));
    }
    case ValueKind::Json: return json_at(static_cast<const arrow::StringArray&>(storage), row);
    default: return std::nullopt;
  }
}

// Used for entries inside containers, where a missing one must still take its place. A list of 1,
// null, 3 keeps three elements, the middle one being a default Value.
Value value_or_null(std::optional<Value> v) { return v ? std::move(*v) : Value(); }

}  // namespace

// Builds a self-contained Value by calling itself for the entries of containers. A result of
// nullopt can mean a null entry or a type with no matching Value, while a row outside the array
// throws.
std::optional<Value> array_value_at(const arrow::Array& array, int64_t row) {
  if (row < 0 || row >= array.length()) {
    throw std::out_of_range(fmt::format("row {} outside array of length {}", row, array.length()));
  }
  // Comes before the switch because the data slot of a null entry has no defined content.
  if (array.IsNull(row)) return std::nullopt;
  using arrow::Type;
  switch (array.type_id()) {
    case Type::BOOL: return Value::boolean(static_cast<const arrow::BooleanArray&>(array).Value(row));
    case Type::INT64: return Value::int64(static_cast<const arrow::Int64Array&>(array).Value(row));
    case Type::INT32: return Value::int32(static_cast<const arrow::Int32Array&>(array).Value(row));
    case Type::INT16: return Value::int16(static_cast<const arrow::Int16Array&>(array).Value(row));
    case Type::INT8: return Value::int8(static_cast<const arrow::Int8Array&>(array).Value(row));
    case Type::UINT64: return Value::uint64(static_cast<const arrow::UInt64Array&>(array).Value(row));
    case Type::UINT32: return Value::uint32(static_cast<const arrow::UInt32Array&>(array).Value(row));
    case Type::UINT16: return Value::uint16(static_cast<const arrow::UInt16Array&>(array).Value(row));
    case Type::UINT8: return Value::uint8(static_cast<const arrow::UInt8Array&>(array).Value(row));
    case Type::DOUBLE: return Value::float64(static_cast<const arrow::DoubleArray&>(array).Value(row));
    case Type::FLOAT: return Value::float32(static_cast<const arrow::FloatArray&>(array).Value(row));
    case Type::STRING: return Value::string(static_cast<const arrow::StringArray&>(array).GetString(row));
    case Type::BINARY: {
      auto bytes = static_cast<const arrow::BinaryArray&>(array).GetView(row);
      return Value::blob(Blob(bytes.begin(), bytes.end()));
    }
    case Type::DATE32: return Value::date(static_cast<const arrow::Date32Array&>(array).Value(row));
    case Type::TIMESTAMP: {
      // The stored number is the same 64-bit count for every timestamp type; only the factory
      // chosen below says which unit or zone it has, and nothing is converted.
      const int64_t count = static_cast<const arrow::TimestampArray&>(array).Value(row);
      switch (*kind_of_arrow_type(*array.type())) {
        case ValueKind::TimestampTz: return Value::timestamp_tz(count);
        case ValueKind::TimestampNs: return Value::timestamp_ns(count);
        case ValueKind::TimestampMs: return Value::timestamp_ms(count);
        case ValueKind::TimestampSec: return Value::timestamp_sec(count);
        default: return Value::timestamp(count);
      }
    }
    case Type::TIME64:
      // A time type that maps to no kind reads as none, so its count is not passed on in the wrong
      // unit.
      if (!kind_of_arrow_type(*array.type())) return std::nullopt;
      return Value::dtime(static_cast<const arrow::Time64Array&>(array).Value(row));
    case Type::INTERVAL_MONTH_DAY_NANO: {
      auto iv = static_cast<const arrow::MonthDayNanoIntervalArray&>(array).Value(row);
      // Arrow keeps nanoseconds here and the Value takes microseconds. The integer division drops
      // the remainder towards zero: 1999 gives 1 and -1999 gives -1.
      return Value::interval(iv.months, iv.days, iv.nanoseconds / 1000);
    }
    case Type::LIST: {
      const auto& list = static_cast<const arrow::ListArray&>(array);
      const arrow::Array& items = *list.values();
      // Offsets index the whole child array, also when the list array is a slice. With offsets 0,
      // 2, 5 row 1 covers child entries 2, 3 and 4; equal offsets give an empty list.
      const int64_t begin = list.value_offset(row);
      const int64_t end = list.value_offset(row + 1);
      ValueList elements;
      elements.reserve(static_cast<size_t>(end - begin));
      for (int64_t i = begin; i < end; ++i) elements.push_back(value_or_null(array_value_at(items, i)));
      return Value::list(std::move(elements));
    }
    case Type::MAP: {
      const auto& map = static_cast<const arrow::MapArray&>(array);
      const arrow::Array& keys = *map.keys();
      const arrow::Array& items = *map.items();
      ValueMap pairs;
      // Keys and items share one range of offsets, so entry `i` of one belongs to entry `i` of the
      // other. Pairs are appended in stored order and repeated keys are not merged.
      for (int64_t i = map.value_offset(row); i < map.value_offset(row + 1); ++i) {
        pairs.emplace_back(value_or_null(array_value_at(keys, i)), value_or_null(array_value_at(items, i)));
      }
      return Value::map(std::move(pairs));
    }
    case Type::STRUCT: {
      const auto& st = static_cast<const arrow::StructArray&>(array);
      const auto& type = *st.struct_type();
      ValueStruct fields;
      fields.reserve(static_cast<size_t>(type.num_fields()));
      // Children run parallel to the struct, so the same `row` is used in each, unlike the offsets
      // of lists and maps. Names come from the type, in declared order.
      for (int i = 0; i < type.num_fields(); ++i) {
        fields.emplace_back(type.field(i)->name(), value_or_null(array_value_at(*st.field(i), row)));
      }
      return Value::struct_value(std::move(fields));
    }
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const arrow::DenseUnionArray&>(array);
      // `child_id` gives the position of the child and not the type code stored in the row, which
      // may differ. A dense union packs each child separately, so the entry is found at
      // `value_offset(row)` and not at `row`.
      const int child = un.child_id(row);
      return Value::union_value(un.type()->field(child)->name(),
                                value_or_null(array_value_at(*un.field(child), un.value_offset(row))));
    }
    case Type::EXTENSION: return extension_value_at(static_cast<const arrow::ExtensionArray&>(array), row);
    default: return std::nullopt;
  }
}

}  // namespace tolv
