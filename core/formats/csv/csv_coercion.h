// Conversion of one CSV field text into the `Value` its column's declared
// type calls for.
//
// The text is trimmed (Unicode white space). An empty text or "null" in any
// ASCII letter case is Null for every type. Otherwise, by type:
//   Bool                 1/t/true/yes, 0/f/false/no after lower-casing
//   Int64 (and Serial), Int32, Int16, Int8, UInt64 .. UInt8
//                        the integer rule (csv_numbers.h)
//   Double, Float        the float rule, in the type's own width
//   Date                 YYYY-MM-DD (csv_temporal.h)
//   Timestamp, TimestampMs (both as a microsecond Timestamp), TimestampSec,
//   TimestampNs, TimestampTz
//                        YYYY-MM-DD[ HH:MM[:SS[.ffffff]]]
//   Interval             number-unit word pairs
//   UInt128              decimal digits (an optional "+")
//   Time                 HH:MM:SS[.ffffff] within one day
//   Json                 one JSON document
//   Blob, List, Map, Struct (and Node, Rel)
//                        the literal forms (csv_literals.h), never failing
//   String and every other type
//                        the trimmed text, never failing
//
// Pure function, safe on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/column_type.h"
#include "core/common/types.h"
#include "core/common/value.h"

namespace tolv {

// Why a field did not convert: the text to quote (the trimmed text; for Bool
// its lower-cased form), the type's name ("INT64", "TIMESTAMP", ...) and the
// reason.
struct CsvCoercionFailure {
  std::string field_text;
  std::string type_name;
  std::string reason;

  friend bool operator==(const CsvCoercionFailure&, const CsvCoercionFailure&) = default;
};

std::expected<Value, CsvCoercionFailure> coerce_csv_field(std::string_view text, LogicalType type);

// The Bool rule alone, on a trimmed text that is not the null word: the
// word's value, or none when `coerce_csv_field(text, Bool)` fails. Short
// and ASCII texts are decided without allocating.
std::optional<bool> parse_csv_bool(std::string_view text);

// The same, with the column's element types when they are known
// (column_type.h; null: as above). A List, Map, Struct or Union of a known
// type reads its parts by their own types, recursively:
//   List    [item, ...]            each item by the element type
//   Map     {key=value, ...}       keys and values by their types
//   Struct  {name: value, ...}     each declared field by its type, in
//                                  declared order (missing ones Null)
//   Union   the first member type that reads the text, as that member
// Items are split at the commas outside quotes and brackets; an item in
// double quotes is that text ("" standing for one quote) and is never Null
// (a BLOB item: those bytes, the empty ones included);
// an unquoted empty item or the word null is Null. A part that does not
// read fails with the part's text and type, an undeclared struct field with
// reason "unknown field".
std::expected<Value, CsvCoercionFailure> coerce_csv_field(std::string_view text, const ColumnType& type);

}  // namespace tolv
