// Turning the cells of decoded Parquet columns (Arrow arrays) into `Value`s
// of a target column's declared type.
//
// `check_column_type` decides once per target column, before any data is
// read, whether a file column's Arrow type may feed it (only the type's
// kind and, for timestamps, its unit are looked at):
//
//   Serial            int64            Bool          bool
//   Int64             int8..int64      Int32         int8..int32
//   Int16             int8, int16      Int8          int8
//   UInt64            uint8..uint64    UInt32        uint8..uint32
//   UInt16            uint8, uint16    UInt8         uint8
//   Double            float, double    Float         float
//   Date              date32, date64
//   Timestamp         timestamp[us]    TimestampSec  timestamp[s]
//   TimestampMs       timestamp[ms]    TimestampNs   timestamp[ns]
//   TimestampTz       timestamp in any unit (any time zone)
//   Interval          duration in any unit, string (the interval text
//                     EXPORT writes: "{months} months {days} days {micros} us")
//   Union             string (the member's text; the write converts it)
//   String            every type       Blob          binary, large_binary
//   List              list             Struct        struct        Map  map
//   anything else     nothing
//
// `make_cell_converter` resolves the conversion for one array (the array's
// kind is looked at once, not per cell) and returns a function of the row;
// `convert_column` runs it down a whole column. Values: integers widen
// (never narrow); Double takes float exactly widened, double, and int64 /
// int32 by value; Float takes float; Date takes date32, and date64 as whole
// days toward zero; Timestamp holds microseconds, TimestampSec seconds
// (truncated toward zero), TimestampMs microseconds, TimestampNs whole
// microseconds times 1000, TimestampTz microseconds; seconds and
// milliseconds are scaled with overflow checked; Interval takes a
// duration[us] as micros, and a string by the CSV interval rule (failing
// with that rule's reason); Blob takes binary; String takes the text of any
// cell (`cell_text`). A List cell keeps elements of double, float, int64,
// int32, int16, int8, bool and string as their own kinds, nested lists,
// structs and maps as the values `array_value_at` reads, and makes every
// other element its text; every non-null Struct field and Map key or value
// becomes its text. Nulls never reach a converter: the caller turns a null
// cell into Null first.
//
// Failures (CellConversionError, `column` as given):
//   "cannot cast {} to Int64" (UInt64, Float64, Date, Timestamp)  an array
//       the scalar conversion does not know, with the cell's row;
//   "expected array type {} but got {}"  (row 0) an array of the wrong kind
//       for Bool, Interval, Blob, List, Struct, Map;
//   "{} {} does not fit Timestamp microseconds" / "Date64 {} does not fit
//       Date days"  a count out of range, with the cell's row.
// Type names are Arrow's own (int64, string, duration[s], ...).
//
// Thread safety: pure functions over immutable arrays.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/types.h"
#include "core/common/value.h"
#include "core/formats/parquet/parquet_import_error.h"

namespace tolv {

bool check_column_type(const arrow::DataType& type, LogicalType target);

using CellConverter = std::function<std::expected<Value, CellConversionError>(int64_t row)>;

// The converter of `array`'s non-null cells into `target`; `column` names
// the target column in failures. It refers to `array`, which must outlive it.
CellConverter make_cell_converter(const arrow::Array& array, LogicalType target, std::string_view column);

// A failed cell of a column: its position in the array and the failure.
struct ColumnFailure {
  int64_t position = 0;
  CellConversionError error;
};

// Converts the non-null cells of `array` below position `limit` into
// element `j` of `rows` (array position r into rows[r]); stops at the first
// failure and returns it. Null cells leave their element untouched.
std::optional<ColumnFailure> convert_column(const arrow::Array& array, LogicalType target, std::string_view column,
                                            std::span<std::vector<Value>> rows, size_t j, int64_t limit);

// One non-null cell.
std::expected<Value, CellConversionError> convert_cell(const arrow::Array& array, int64_t row, LogicalType target,
                                                       std::string_view column);

// The text of one non-null cell: strings as they are, binary read as UTF-8
// with U+FFFD for ill-formed bytes, int64 in decimal, double in its shortest
// positional form ("3", "2.5", "NaN", "inf"), bool as "true"/"false", a
// dictionary cell as its entry's text, every other kind in Arrow's own
// rendering of the cell (ill-formed bytes in it replaced by U+FFFD). The
// text is always UTF-8.
std::string cell_text(const arrow::Array& array, int64_t row);

// The canonical texts (8-4-4-4-12 lower-case hex digits) of the UUIDs in
// `cells`, a fixed-size binary array of width 16 (or an extension array
// stored as one), as a string array with the same nulls; any other array is
// returned as it is.
std::shared_ptr<arrow::Array> uuid_text_array(const std::shared_ptr<arrow::Array>& cells);

}  // namespace tolv
