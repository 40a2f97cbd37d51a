/*
 * Converts the cells of Arrow arrays into values of a requested logical type. dispatch looks at
 * the target and the array type once and builds a callable from row number to value or error; a
 * sink then either keeps it as a CellConverter or runs it down a column into row vectors. The
 * callables hold raw pointers into the array, so the array must outlive them. They do not test the
 * cell itself for null: convert_column skips nulls, and users of a single converter have to do so
 * themselves. Apart from that, 16-byte UUID arrays can be turned into text arrays.
 */
#include "core/formats/parquet/parquet_cell_conversion.h"

#include <limits>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/text/float_format.h"
#include "core/common/text/utf8.h"
#include "core/formats/csv/csv_coercion.h"
#include "core/formats/csv/csv_value_text.h"

namespace tolv {

namespace {

using arrow::Type;
using Converted = std::expected<Value, CellConversionError>;
using TextReader = std::function<std::string(int64_t)>;
using ElementReader = std::function<Value(int64_t)>;

std::unexpected<CellConversionError> failure(std::string_view column, uint64_t row, std::string message) {
  return std::unexpected(CellConversionError{std::string(column), std::move(message), row});
}

// Every conversion below is resolved once per array into a concrete
// callable of the row, which is handed to a sink: `ToFunction` wraps it for
// single cells, `FillColumn` runs it down a whole column without an
// indirect call per cell.

// A converter that refuses every cell with the same message; `at_row`
// says whether the failure names the cell's row or row 0.
template <typename Sink>
auto refuse_all(std::string_view column, std::string message, bool at_row, Sink& sink) {
  // The callable owns its strings, since a stored converter can outlive the caller's views. The
  // refusal comes only when a cell is converted, so a column that is empty or all null passes
  // through convert_column without an error.
  return sink([column = std::string(column), message = std::move(message), at_row](int64_t row) -> Converted {
    return failure(column, at_row ? static_cast<uint64_t>(row) : 0, message);
  });
}

// A wrong array type concerns the column as a whole, so the error names row 0 whatever cell is
// asked for.
template <typename Sink>
auto wrong_array(std::string_view column, std::string_view expected, const arrow::DataType& got, Sink& sink) {
  return refuse_all(column, fmt::format("expected array type {} but got {}", expected, got.ToString()), false, sink);
}

// Reads entry `row` of a primitive array through `make`.
template <typename ArrayT, typename Make, typename Sink>
auto read_with(const arrow::Array& array, Make make, Sink& sink) {
  // Only a pointer to the array is kept. The entry under a null holds no meaningful value, so null
  // cells must be filtered out before the callable runs.
  const auto* typed = &static_cast<const ArrayT&>(array);
  return sink([typed, make](int64_t row) -> Converted { return make(typed->Value(row)); });
}

// --- integers -------------------------------------------------------------

template <typename Make, typename Sink>
auto signed_cells(const arrow::Array& array, Make make, std::string_view column, Sink& sink) {
  // Each branch hands the sink a different callable type, yet the auto return type holds because a
  // sink's result type does not depend on the callable. A new sink has to keep that property or
  // these functions stop compiling.
  switch (array.type_id()) {
    case Type::INT8: return read_with<arrow::Int8Array>(array, make, sink);
    case Type::INT16: return read_with<arrow::Int16Array>(array, make, sink);
    case Type::INT32: return read_with<arrow::Int32Array>(array, make, sink);
    case Type::INT64: return read_with<arrow::Int64Array>(array, make, sink);
    default: return refuse_all(column, fmt::format("cannot cast {} to Int64", array.type()->ToString()), true, sink);
  }
}

// Signed arrays are refused here and unsigned ones in signed_cells, so a negative number cannot
// turn into a large positive one by changing signedness.
template <typename Make, typename Sink>
auto unsigned_cells(const arrow::Array& array, Make make, std::string_view column, Sink& sink) {
  switch (array.type_id()) {
    case Type::UINT8: return read_with<arrow::UInt8Array>(array, make, sink);
    case Type::UINT16: return read_with<arrow::UInt16Array>(array, make, sink);
    case Type::UINT32: return read_with<arrow::UInt32Array>(array, make, sink);
    case Type::UINT64: return read_with<arrow::UInt64Array>(array, make, sink);
    default: return refuse_all(column, fmt::format("cannot cast {} to UInt64", array.type()->ToString()), true, sink);
  }
}

// --- floating point -------------------------------------------------------

template <typename Make, typename Sink>
auto float_cells(const arrow::Array& array, Make make, std::string_view column, Sink& sink) {
  // Integer arrays are accepted too; values beyond 2^53 in magnitude may round to a nearby double.
  // The generic lambda takes each array's own value type and widens it before make sees it.
  auto as_double = [make](auto v) { return make(static_cast<double>(v)); };
  switch (array.type_id()) {
    case Type::FLOAT: return read_with<arrow::FloatArray>(array, as_double, sink);
    case Type::DOUBLE: return read_with<arrow::DoubleArray>(array, as_double, sink);
    case Type::INT64: return read_with<arrow::Int64Array>(array, as_double, sink);
    case Type::INT32: return read_with<arrow::Int32Array>(array, as_double, sink);
    default: return refuse_all(column, fmt::format("cannot cast {} to Float64", array.type()->ToString()), true, sink);
  }
}

// --- dates and timestamps -------------------------------------------------

constexpr int64_t kMillisPerDay = 86'400'000;

template <typename Sink>
auto date_cells(const arrow::Array& array, std::string_view column, Sink& sink) {
  switch (array.type_id()) {
    case Type::DATE32: return read_with<arrow::Date32Array>(array, [](int32_t days) -> Converted { return Value::date(days); }, sink);
    case Type::DATE64: {
      const auto* typed = &static_cast<const arrow::Date64Array&>(array);
      return sink([typed, column = std::string(column)](int64_t row) -> Converted {
        const int64_t ms = typed->Value(row);
        // 172800000 ms gives day 2. A 64-bit count of milliseconds can reach about 10^11 days, far
        // past 32 bits, which is why the range is tested before the cast.
        const int64_t days = ms / kMillisPerDay;
        if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) {
          return failure(column, row, fmt::format("Date64 {} does not fit Date days", ms));
        }
        return Value::date(static_cast<int32_t>(days));
      });
    }
    default: return refuse_all(column, fmt::format("cannot cast {} to Date", array.type()->ToString()), true, sink);
  }
}

// Value of the target kind from a microsecond count; nullopt on overflow.
using MicrosToValue = std::optional<Value> (*)(int64_t);

MicrosToValue timestamp_maker(LogicalType target) {
  switch (target) {
    case LogicalType::TimestampSec: return [](int64_t us) -> std::optional<Value> { return Value::timestamp_sec(us / 1'000'000); };
    // The millisecond kind also takes its count in microseconds, so nothing is divided here;
    // append_csv_value reads it back on that scale.
    case LogicalType::TimestampMs: return [](int64_t us) -> std::optional<Value> { return Value::timestamp_ms(us); };
    case LogicalType::TimestampNs:
      return [](int64_t us) -> std::optional<Value> {
        int64_t ns = 0;
        // Only this kind can overflow: a 64-bit nanosecond count reaches about 292 years either
        // side of 1970.
        if (__builtin_mul_overflow(us, int64_t{1000}, &ns)) return std::nullopt;
        return Value::timestamp_ns(ns);
      };
    case LogicalType::TimestampTz: return [](int64_t us) -> std::optional<Value> { return Value::timestamp_tz(us); };
    default: return [](int64_t us) -> std::optional<Value> { return Value::timestamp(us); };
  }
}

template <typename Sink>
auto timestamp_cells(const arrow::Array& array, LogicalType target, std::string_view column, Sink& sink) {
  if (array.type_id() != Type::TIMESTAMP) {
    return refuse_all(column, fmt::format("cannot cast {} to Timestamp", array.type()->ToString()), true, sink);
  }
  const auto* typed = &static_cast<const arrow::TimestampArray&>(array);
  const auto unit = static_cast<const arrow::TimestampType&>(*array.type()).unit();
  // At most one of scale and divisor differs from 1, so multiplying before dividing loses nothing:
  // 5 s become 5000000 us, and 1234567 ns are cut to 1234 us.
  int64_t scale = 1;
  int64_t divisor = 1;
  switch (unit) {
    case arrow::TimeUnit::SECOND: scale = 1'000'000; break;
    case arrow::TimeUnit::MILLI: scale = 1000; break;
    case arrow::TimeUnit::MICRO: break;
    case arrow::TimeUnit::NANO: divisor = 1000; break;
  }
  return sink([typed, scale, divisor, make = timestamp_maker(target), column = std::string(column)](int64_t row) -> Converted {
    const int64_t count = typed->Value(row);
    int64_t micros = 0;
    // This stays empty when the scaling overflows or when make refuses, so both cases share the
    // message below, which shows the stored count rather than the scaled one.
    std::optional<Value> value;
    if (!__builtin_mul_overflow(count, scale, &micros)) value = make(micros / divisor);
    if (!value) {
      return failure(column, row, fmt::format("{} {} does not fit Timestamp microseconds", typed->type()->ToString(), count));
    }
    return std::move(*value);
  });
}

// --- text -----------------------------------------------------------------

TextReader text_reader(const arrow::Array& array) {
  // The reader is bound to this array and makes no null test of its own, so callers check the row
  // first, as text_element_reader does.
  switch (array.type_id()) {
    case Type::STRING: {
      const auto* a = &static_cast<const arrow::StringArray&>(array);
      return [a](int64_t row) { return a->GetString(row); };
    }
    case Type::LARGE_STRING: {
      const auto* a = &static_cast<const arrow::LargeStringArray&>(array);
      return [a](int64_t row) { return a->GetString(row); };
    }
    case Type::BINARY: {
      const auto* a = &static_cast<const arrow::BinaryArray&>(array);
      // Binary cells need not be valid UTF-8, so they are converted on the way to text; string
      // arrays are taken as they are.
      return [a](int64_t row) { return utf8_lossy(a->GetView(row)); };
    }
    case Type::INT64: {
      const auto* a = &static_cast<const arrow::Int64Array&>(array);
      return [a](int64_t row) { return fmt::format("{}", a->Value(row)); };
    }
    case Type::DOUBLE: {
      const auto* a = &static_cast<const arrow::DoubleArray&>(array);
      return [a](int64_t row) { return float_display(a->Value(row)); };
    }
    case Type::BOOL: {
      const auto* a = &static_cast<const arrow::BooleanArray&>(array);
      return [a](int64_t row) { return std::string(a->Value(row) ? "true" : "false"); };
    }
    case Type::DICTIONARY: {
      // The text of the dictionary entry the cell points at.
      const auto* a = &static_cast<const arrow::DictionaryArray&>(array);
      // The dictionary's reader is built once and kept in the callable, so its type switch is not
      // repeated per row. It points into the dictionary, which the array keeps alive. Indexes 0,
      // 0, 1 over the entries a, b read as a, a, b.
      return [a, entry = text_reader(*a->dictionary())](int64_t row) { return entry(a->GetValueIndex(row)); };
    }
    case Type::LIST:
    case Type::STRUCT:
    case Type::MAP:
      // Nested cells (a struct's list field, say) in the text a CSV file
      // holds for them, which the column's type reads back; Arrow's
      // rendering where the value cannot be read.
      return [a = &array](int64_t row) {
        if (auto value = array_value_at(*a, row)) return csv_value_text(*value);
        std::string text = value_or_throw(a->GetScalar(row))->ToString();
        return is_valid_utf8(text) ? text : utf8_lossy(text);
      };
    default:
      // Rare kinds: Arrow's rendering of the one cell. Byte kinds (large,
      // fixed-size, view) render their raw bytes, so the text is made UTF-8
      // as for binary cells.
      return [a = &array](int64_t row) {
        std::string text = value_or_throw(a->GetScalar(row))->ToString();
        return is_valid_utf8(text) ? text : utf8_lossy(text);
      };
  }
}

// Nested children: a null entry is Null, every other entry its text; a
// byte string keeps its bytes (as text they would be made UTF-8, then
// trimmed and read for escapes by a BLOB child).
ElementReader text_element_reader(const arrow::Array& child) {
  if (child.type_id() == Type::BINARY) {
    return [a = &static_cast<const arrow::BinaryArray&>(child)](int64_t i) {
      // Null has to be tested here because the list, struct and map converters call the reader for
      // each child entry, null or not.
      if (a->IsNull(i)) return Value();
      const std::string_view bytes = a->GetView(i);
      return Value::blob(Blob(bytes.begin(), bytes.end()));
    };
  }
  return [child = &child, text = text_reader(child)](int64_t i) {
    return child->IsNull(i) ? Value() : Value::string(text(i));
  };
}

// List elements keep the scalar kinds that have a direct counterpart and
// become text otherwise. `with_element` receives the element reader.
template <typename With>
auto with_list_element_reader(const arrow::Array& child, With with) {
  // ArrayT cannot be deduced from make, whose parameter type depends on it, so each call below
  // spells it out. That parameter type also ties the array to its factory: a mismatched pair does
  // not compile.
  auto typed = [&]<typename ArrayT>(Value (*make)(typename ArrayT::value_type)) {
    const auto* a = &static_cast<const ArrayT&>(child);
    return with([a, make](int64_t i) { return a->IsNull(i) ? Value() : make(a->Value(i)); });
  };
  switch (child.type_id()) {
    case Type::DOUBLE: return typed.template operator()<arrow::DoubleArray>(&Value::float64);
    case Type::FLOAT: return typed.template operator()<arrow::FloatArray>(&Value::float32);
    case Type::INT64: return typed.template operator()<arrow::Int64Array>(&Value::int64);
    case Type::INT32: return typed.template operator()<arrow::Int32Array>(&Value::int32);
    case Type::INT16: return typed.template operator()<arrow::Int16Array>(&Value::int16);
    case Type::INT8: return typed.template operator()<arrow::Int8Array>(&Value::int8);
    case Type::BOOL: {
      const auto* a = &static_cast<const arrow::BooleanArray&>(child);
      return with([a](int64_t i) { return a->IsNull(i) ? Value() : Value::boolean(a->Value(i)); });
    }
    case Type::STRING: {
      const auto* a = &static_cast<const arrow::StringArray&>(child);
      return with([a](int64_t i) { return a->IsNull(i) ? Value() : Value::string(std::string(a->GetView(i))); });
    }
    case Type::LIST:
    case Type::STRUCT:
    case Type::MAP: {
      // Nested elements keep their structure (a list of lists is no list of
      // texts); `array_value_at` reads them, text where it cannot.
      return with([c = &child, text = text_reader(child)](int64_t i) {
        if (c->IsNull(i)) return Value();
        // If this yields no value, text(i) makes the same attempt once more and then ends in
        // Arrow's rendering of the entry.
        if (auto value = array_value_at(*c, i)) return std::move(*value);
        return Value::string(text(i));
      });
    }
    default: return with(text_element_reader(child));
  }
}

template <typename Sink>
auto list_cells(const arrow::Array& array, std::string_view column, Sink& sink) {
  if (array.type_id() != Type::LIST) return wrong_array(column, "list", *array.type(), sink);
  const auto* list = &static_cast<const arrow::ListArray&>(array);
  return with_list_element_reader(*list->values(), [&](auto element) {
    return sink([list, element](int64_t row) -> Converted {
      // The offsets index the whole child array, so i is used on values() unshifted. With offsets
      // 0, 2, 2, 5, row 1 is an empty list and row 2 reads entries 2, 3 and 4.
      const int32_t begin = list->value_offset(row);
      const int32_t end = list->value_offset(row + 1);
      ValueList out;
      out.reserve(static_cast<size_t>(end - begin));
      for (int32_t i = begin; i < end; ++i) out.push_back(element(i));
      return Value::list(std::move(out));
    });
  });
}

template <typename Sink>
auto struct_cells(const arrow::Array& array, std::string_view column, Sink& sink) {
  if (array.type_id() != Type::STRUCT) return wrong_array(column, "struct", *array.type(), sink);
  const auto* structs = &static_cast<const arrow::StructArray&>(array);
  // Field values go through text_element_reader, so an INT64 field holding 7 arrives as the string
  // 7, while binary fields keep their bytes. The readers are built once per array, not per row.
  std::vector<std::pair<std::string, ElementReader>> fields;
  for (int i = 0; i < structs->num_fields(); ++i) {
    // field(i) is the child sliced to the struct's own offset.
    fields.emplace_back(structs->struct_type()->field(i)->name(), text_element_reader(*structs->field(i)));
  }
  // The sliced children are cached by the struct array, which outlives the converter.
  return sink([fields = std::move(fields)](int64_t row) -> Converted {
    ValueStruct out;
    out.reserve(fields.size());
    // Because each child is sliced like its parent, the struct's row is the child's index as well.
    // A null field stays in the struct as Null rather than being left out.
    for (const auto& [name, read] : fields) out.emplace_back(name, read(row));
    return Value::struct_value(std::move(out));
  });
}

template <typename Sink>
auto map_cells(const arrow::Array& array, std::string_view column, Sink& sink) {
  if (array.type_id() != Type::MAP) return wrong_array(column, "map", *array.type(), sink);
  const auto* map = &static_cast<const arrow::MapArray&>(array);
  // Keys and items are parallel arrays under one set of offsets, so entry i pairs key i with item
  // i. Stored order is kept, and repeated keys are not merged here.
  return sink([map, key = text_element_reader(*map->keys()), item = text_element_reader(*map->items())](int64_t row) -> Converted {
    const int32_t begin = map->value_offset(row);
    const int32_t end = map->value_offset(row + 1);
    ValueMap out;
    out.reserve(static_cast<size_t>(end - begin));
    for (int32_t i = begin; i < end; ++i) out.emplace_back(key(i), item(i));
    return Value::map(std::move(out));
  });
}

}  // namespace

// Decides from the types alone whether a column is accepted for a target. Integers may only widen
// within their own signedness: Int16 takes 16-bit and 8-bit signed columns, Int8 only 8-bit ones.
bool check_column_type(const arrow::DataType& type, LogicalType target) {
  const Type::type id = type.id();
  auto unit_is = [&](arrow::TimeUnit::type unit) {
    // The id is tested first because the cast is valid only for a timestamp type.
    return id == Type::TIMESTAMP && static_cast<const arrow::TimestampType&>(type).unit() == unit;
  };
  switch (target) {
    case LogicalType::Serial: return id == Type::INT64;
    case LogicalType::Bool: return id == Type::BOOL;
    case LogicalType::Int64: return id == Type::INT64 || id == Type::INT32 || id == Type::INT16 || id == Type::INT8;
    case LogicalType::Int32: return id == Type::INT32 || id == Type::INT16 || id == Type::INT8;
    case LogicalType::Int16: return id == Type::INT16 || id == Type::INT8;
    case LogicalType::Int8: return id == Type::INT8;
    case LogicalType::UInt64: return id == Type::UINT64 || id == Type::UINT32 || id == Type::UINT16 || id == Type::UINT8;
    case LogicalType::UInt32: return id == Type::UINT32 || id == Type::UINT16 || id == Type::UINT8;
    case LogicalType::UInt16: return id == Type::UINT16 || id == Type::UINT8;
    case LogicalType::UInt8: return id == Type::UINT8;
    case LogicalType::Double: return id == Type::DOUBLE || id == Type::FLOAT;
    case LogicalType::Float: return id == Type::FLOAT;
    case LogicalType::Date: return id == Type::DATE32 || id == Type::DATE64;
    case LogicalType::Timestamp: return unit_is(arrow::TimeUnit::MICRO);
    case LogicalType::TimestampSec: return unit_is(arrow::TimeUnit::SECOND);
    case LogicalType::TimestampMs: return unit_is(arrow::TimeUnit::MILLI);
    case LogicalType::TimestampNs: return unit_is(arrow::TimeUnit::NANO);
    // Any unit passes here, unlike for the four kinds above, since timestamp_cells scales each
    // unit to microseconds.
    case LogicalType::TimestampTz: return id == Type::TIMESTAMP;
    case LogicalType::Interval: return id == Type::DURATION || id == Type::STRING;
    case LogicalType::Union: return id == Type::STRING;
    // text_reader falls back to Arrow's own rendering for types it has no case for, so no column
    // type is refused.
    case LogicalType::String: return true;
    case LogicalType::Blob: return id == Type::BINARY || id == Type::LARGE_BINARY;
    case LogicalType::List: return id == Type::LIST;
    case LogicalType::Struct: return id == Type::STRUCT;
    case LogicalType::Map: return id == Type::MAP;
    default: return false;
  }
}

namespace {

// Resolves the conversion of `array`'s cells into `target` and hands the
// callable to `sink`.
template <typename Sink>
auto dispatch(const arrow::Array& array, LogicalType target, std::string_view column, Sink& sink) {
  switch (target) {
    case LogicalType::Serial:
    case LogicalType::Int64: return signed_cells(array, [](int64_t v) -> Converted { return Value::int64(v); }, column, sink);
    case LogicalType::Int32:
      // The cast keeps the number only if the array is no wider than the target, which is what
      // check_column_type accepts; no range is tested here. The same holds for the other narrowing
      // integer casts below.
      return signed_cells(array, [](int64_t v) -> Converted { return Value::int32(static_cast<int32_t>(v)); }, column, sink);
    case LogicalType::Int16:
      return signed_cells(array, [](int64_t v) -> Converted { return Value::int16(static_cast<int16_t>(v)); }, column, sink);
    case LogicalType::Int8:
      return signed_cells(array, [](int64_t v) -> Converted { return Value::int8(static_cast<int8_t>(v)); }, column, sink);
    case LogicalType::UInt64: return unsigned_cells(array, [](uint64_t v) -> Converted { return Value::uint64(v); }, column, sink);
    case LogicalType::UInt32:
      return unsigned_cells(array, [](uint64_t v) -> Converted { return Value::uint32(static_cast<uint32_t>(v)); }, column, sink);
    case LogicalType::UInt16:
      return unsigned_cells(array, [](uint64_t v) -> Converted { return Value::uint16(static_cast<uint16_t>(v)); }, column, sink);
    case LogicalType::UInt8:
      return unsigned_cells(array, [](uint64_t v) -> Converted { return Value::uint8(static_cast<uint8_t>(v)); }, column, sink);
    case LogicalType::Double: return float_cells(array, [](double v) -> Converted { return Value::float64(v); }, column, sink);
    case LogicalType::Float:
      return float_cells(array, [](double v) -> Converted { return Value::float32(static_cast<float>(v)); }, column, sink);
    case LogicalType::Bool:
      if (array.type_id() != Type::BOOL) return wrong_array(column, "bool", *array.type(), sink);
      return read_with<arrow::BooleanArray>(array, [](bool v) -> Converted { return Value::boolean(v); }, sink);
    case LogicalType::Date: return date_cells(array, column, sink);
    case LogicalType::Timestamp:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz: return timestamp_cells(array, target, column, sink);
    case LogicalType::Interval: {
      if (array.type_id() == Type::STRING) {
        // The interval text EXPORT writes for intervals with months or days.
        const auto* a = &static_cast<const arrow::StringArray&>(array);
        std::string name(column);
        return sink([a, name](int64_t row) -> Converted {
          const std::string_view text = a->GetView(row);
          auto value = coerce_csv_field(text, LogicalType::Interval);
          // The parser's reason is passed on with this column and row, so a bad interval text
          // reports its own cell.
          if (!value) return std::unexpected(CellConversionError{name, value.error().reason, static_cast<uint64_t>(row)});
          return std::move(*value);
        });
      }
      // Only microsecond durations pass, since the count is stored unscaled: 1500000 becomes an
      // interval of no months, no days and 1500000 us. The id test guards the cast after it.
      const bool micros = array.type_id() == Type::DURATION &&
                          static_cast<const arrow::DurationType&>(*array.type()).unit() == arrow::TimeUnit::MICRO;
      if (!micros) return wrong_array(column, "duration[us]", *array.type(), sink);
      return read_with<arrow::DurationArray>(array, [](int64_t v) -> Converted { return Value::interval(0, 0, v); }, sink);
    }
    case LogicalType::Blob: {
      if (array.type_id() != Type::BINARY) return wrong_array(column, "binary", *array.type(), sink);
      const auto* a = &static_cast<const arrow::BinaryArray&>(array);
      return sink([a](int64_t row) -> Converted {
        auto bytes = a->GetView(row);
        return Value::blob(Blob(bytes.begin(), bytes.end()));
      });
    }
    case LogicalType::List: return list_cells(array, column, sink);
    case LogicalType::Struct: return struct_cells(array, column, sink);
    case LogicalType::Map: return map_cells(array, column, sink);
    default:
      // String arrays skip the std::function that text_reader returns; other arrays go through it.
      // Targets without a case of their own, Union among them, end here as strings.
      if (array.type_id() == Type::STRING) {
        const auto* a = &static_cast<const arrow::StringArray&>(array);
        return sink([a](int64_t row) -> Converted { return Value::string(std::string(a->GetView(row))); });
      }
      return sink([text = text_reader(array)](int64_t row) -> Converted { return Value::string(text(row)); });
  }
}

// Keeps the callable for later calls. Names and messages were copied into it, but the array is
// only pointed at and must still be alive then.
struct ToFunction {
  template <typename F>
  CellConverter operator()(F f) {
    return CellConverter(std::move(f));
  }
};

// The output is stored by row, so column j is spread over the row vectors. limit must not exceed
// the array's length or rows.size(), and each row vector written to needs more than j entries,
// since nothing is bounds-checked here.
struct FillColumn {
  const arrow::Array& array;
  std::span<std::vector<Value>> rows;
  size_t j;
  int64_t limit;

  template <typename F>
  std::optional<ColumnFailure> operator()(F convert) {
    // The null count covers the whole array, so one test decides whether the loop has to look at
    // validity at all.
    const bool nullable = array.null_count() != 0;
    for (int64_t r = 0; r < limit; ++r) {
      // A null leaves the slot as the caller prepared it, so the rows must arrive holding whatever
      // a null cell should become.
      if (nullable && array.IsNull(r)) continue;
      auto value = convert(r);
      // Stops at the first bad cell; rows before it are already written. r is recorded beside the
      // error because a refusal by wrong_array names row 0 in the error itself.
      if (!value) return ColumnFailure{r, std::move(value.error())};
      rows[static_cast<size_t>(r)][j] = std::move(*value);
    }
    return std::nullopt;
  }
};

}  // namespace

// The type switches run now, and the result can then be called for many rows. The caller skips
// null rows and keeps the array alive meanwhile.
CellConverter make_cell_converter(const arrow::Array& array, LogicalType target, std::string_view column) {
  ToFunction sink;
  return dispatch(array, target, column, sink);
}

// Resolves the callable and runs the loop in one call, so no converter is stored. An empty result
// means that each non-null row below limit was converted and written.
std::optional<ColumnFailure> convert_column(const arrow::Array& array, LogicalType target, std::string_view column,
                                            std::span<std::vector<Value>> rows, size_t j, int64_t limit) {
  FillColumn sink{array, rows, j, limit};
  return dispatch(array, target, column, sink);
}



std::expected<Value, CellConversionError> convert_cell(const arrow::Array& array, int64_t row, LogicalType target,
                                                       std::string_view column) {
  return make_cell_converter(array, target, column)(row);
}

std::string cell_text(const arrow::Array& array, int64_t row) { return text_reader(array)(row); }

std::shared_ptr<arrow::Array> uuid_text_array(const std::shared_ptr<arrow::Array>& cells) {
  constexpr int kUuidBytes = 16;
  constexpr int64_t kUuidTextBytes = 36;
  // A file that carries its Arrow schema gives the UUID extension type,
  // whose storage holds the bytes.
  const std::shared_ptr<arrow::Array> stored =
      cells->type_id() == Type::EXTENSION ? static_cast<const arrow::ExtensionArray&>(*cells).storage() : cells;
  // Anything but 16-byte fixed-size binary comes back as it was passed in, extension wrapper
  // included, so callers need not test the column type first.
  if (stored->type_id() != Type::FIXED_SIZE_BINARY ||
      static_cast<const arrow::FixedSizeBinaryType&>(*stored->type()).byte_width() != kUuidBytes) {
    return cells;
  }
  const auto& uuids = static_cast<const arrow::FixedSizeBinaryArray&>(*stored);
  const int64_t n = uuids.length();
  arrow::StringBuilder texts;
  throw_if_error(texts.Reserve(n));
  // The 36 bytes are 32 hex digits plus 4 dashes. Reserving a slot per row and 36 bytes per
  // non-null row up front is what permits the Unsafe appends below, which do not check capacity.
  throw_if_error(texts.ReserveData((n - uuids.null_count()) * kUuidTextBytes));
  static constexpr char kHex[] = "0123456789abcdef";
  char text[kUuidTextBytes];
  for (int64_t row = 0; row < n; ++row) {
    if (uuids.IsNull(row)) {
      // A null takes a slot but no bytes, which is why the null count was subtracted from the data
      // size.
      texts.UnsafeAppendNull();
      continue;
    }
    const uint8_t* bytes = uuids.GetValue(row);
    int at = 0;
    for (int i = 0; i < kUuidBytes; ++i) {
      // Dashes go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits. The high
      // half of a byte comes first: 0xAF gives a, then f.
      if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
      text[at++] = kHex[bytes[i] >> 4];
      text[at++] = kHex[bytes[i] & 0x0f];
    }
    texts.UnsafeAppend(text, static_cast<int32_t>(kUuidTextBytes));
  }
  return value_or_throw(texts.Finish());
}

}  // namespace tolv
