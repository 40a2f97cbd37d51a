// Turning one result column (cells read as `Value` through
// `DataChunk::get_value`) into one Arrow array for a Parquet file.
//
// The column's Arrow type comes from its declared storage kind when that
// kind has a direct counterpart and the column's first non-null value is of
// the kind of the same name, or the column has no value; otherwise from
// its first non-null value (so an Int64 storage column of dates is date32);
// a column with neither is utf8.
//
//   declared kind   Bool bool, Int64..Int8 and UInt64..UInt8 the same ints,
//                   Double double, Float float, String utf8, List see below
//   first value     Bool..String as above, Blob binary, Date date32,
//                   Timestamp timestamp[us], TimestampTz timestamp[us, UTC],
//                   TimestampMs/Sec/Ns timestamp[ms]/[s]/[ns], Interval
//                   duration[us], DTime time64[us], Int128 and UInt128 utf8
//                   (decimal text), Json utf8 (compact text), List see below,
//                   Struct, Map, InternalID and Union nested columns typed
//                   over all the column's values (a Union by its members)
//
// A list column takes its element type from the first non-null element of
// its lists (float64 when there is none): Int32, Int64, Float, Double,
// String, Bool, Int16, Int8, the unsigned kinds, Blob and Date give lists of
// their own type; Int128 elements are written as text; lists of any other
// element kind become nested columns typed over all the values.
//
// Appending: a Null is a null entry (a null list in a list column). A value
// is written when the column's type holds it without loss: integers that
// fit the column's width and signedness, Float in a double column, a
// Timestamp count in an int64 column, each timestamp kind in its own unit,
// Interval as micros when it has no months or days, Int128/UInt128/Json as
// text in a utf8 column; inside a float list a Double is narrowed. Every
// other value fails the write with a text naming the value's kind and the
// column's type: a column never comes out short and no value silently
// becomes null. Nested columns are built with `values_to_arrow_strict`,
// whose refusal text is the failure. A utf8 or binary column past
// 2^31 - 1 bytes fails too.
//
// Thread safety: builders are private to one write.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/data_chunk.h"
#include "core/common/value.h"
#include "core/common/columnar/vector.h"

namespace tolv {

class ColumnBuilder {
 public:
  // How entries are taken; `Nested` collects the values and types them all
  // at once when finished.
  enum class Kind : uint8_t {
    Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64,
    Utf8, Binary, Date32, Timestamp, Duration, Time64, List, Nested,
  };

  ColumnBuilder(Kind kind, std::shared_ptr<arrow::DataType> type, int64_t capacity);
  ColumnBuilder(ColumnBuilder&&) noexcept;
  ColumnBuilder& operator=(ColumnBuilder&&) noexcept;
  ~ColumnBuilder();

  Kind kind() const { return kind_; }
  // The Arrow type of the finished array (for Nested known only then).
  const std::shared_ptr<arrow::DataType>& type() const { return type_; }

  // One entry; the text of a refusal.
  std::expected<void, std::string> append(const Value& value);
  std::expected<void, std::string> append_nulls(int64_t count);
  // Takes a whole chunk column, without copying it, when its array
  // already has this column's type and the column's storage kind reads it;
  // false (nothing appended) when it does not qualify.
  std::expected<bool, std::string> append_array(const std::shared_ptr<arrow::Array>& array, PhysicalType column_type);

  // The column: the arrays taken whole and the runs of appended entries, in
  // append order.
  std::expected<std::shared_ptr<arrow::ChunkedArray>, std::string> finish();

 private:
  std::string refusal(const Value& value) const;
  // `append` of a value that is not Null: into a Boolean or number column,
  // or into any other (text, bytes, times, lists); `taken` when the column
  // takes the value's kind.
  std::expected<void, std::string> append_number(const Value& value, bool& taken);
  std::expected<void, std::string> append_other(const Value& value, bool& taken);
  // Room for the expected entries, made on the first append.
  void reserve_once();
  // Closes the run of appended entries as one piece.
  std::expected<void, std::string> close_run();

  Kind kind_;
  std::shared_ptr<arrow::DataType> type_;
  std::shared_ptr<arrow::ArrayBuilder> builder_;
  // List: the element builder; its entries go into builder_'s child.
  std::unique_ptr<ColumnBuilder> element_;
  // Nested: the collected values.
  std::vector<Value> values_;
  // Finished pieces of the column.
  std::vector<std::shared_ptr<arrow::Array>> pieces_;
  int64_t capacity_ = 0;
  bool reserved_ = false;
  // Float32 list elements also take Double values, narrowed.
  bool narrow_doubles_ = false;
};

// The builder of column `j` of the result; `declared` is the column's
// declared storage kind when the caller knows it.
ColumnBuilder make_column_builder(std::span<const DataChunk> chunks, size_t j, std::optional<PhysicalType> declared);

// The builder of a list column, typed from the first non-null element.
ColumnBuilder build_list_column(std::span<const DataChunk> chunks, size_t j);

inline std::expected<void, std::string> append_value_to_builder(ColumnBuilder& builder, const Value& value) {
  return builder.append(value);
}

}  // namespace tolv
