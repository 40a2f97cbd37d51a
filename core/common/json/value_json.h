// The JSON form of values and rows, used by spill files ("one JSON array
// per line") and by operators that read single values from bytes.
//
// A row is "[" + values joined by "," + "]". A value is externally tagged:
// "Null" alone, every other kind an object with one member whose key is the
// kind's name and whose value is the payload:
//
//   Bool                     true / false
//   integer kinds, DTime     JSON integer (Int128/UInt128: every digit)
//   Double / Float           JSON float form (binary64 / binary32); NaN and
//                            the infinities as "NaN", "inf", "-inf"
//   String                   JSON string
//   Blob                     array of integers 0..255
//   Date, timestamps         the count as a JSON integer
//   Interval                 {"months":..,"days":..,"micros":..}
//   InternalID               {"table_id":..,"offset":..}
//   Json                     the document itself (members in key order)
//   Union                    ["member name", value]
//   List                     [value, ...]
//   Map                      [[key, value], ...]
//   Struct                   [["field", value], ...]
//
// Reading accepts white space between tokens, {"Null":null} for Null, any
// JSON number for Double/Float, and Interval/InternalID as an object with
// members in any order (unknown members skipped) or as an array of the
// field values in declared order. Refusals (reader error texts, positioned):
//   "invalid type: unit variant, expected newtype variant"   ("Int64" alone;
//        "tuple variant" for "Union")
//   "unknown variant `X`, expected one of `Null`, `Bool`, ..., `Struct`"
//   "invalid type: floating point `3.0`, expected i64"       ({"Int64":3.0})
//   "invalid value: integer `300`, expected u8"              (out of range)
//   "missing field `micros`", "duplicate field `days`"
//   "invalid length 2, expected struct Interval with 3 elements"
//   "invalid length 1, expected tuple variant Value::Union with 2 elements"
//   "invalid length 1, expected a tuple of size 2"           (Map/Struct pairs)
//   "invalid value: empty map, expected map with a single key"
//   "invalid value: map with more than one member, expected map with a single key"
//   "trailing characters"                                    (extra elements)
//   "recursion limit exceeded"                               (128 levels)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/json_reader.h"
#include "core/common/value.h"

namespace tolv {

// Appends the row's JSON text (no line feed).
void serialize_value_row(std::span<const Value> row, std::string& out);

// Reads one row (a JSON array of values) at the reader's position.
JsonResult<std::vector<Value>> deserialize_value_row(JsonReader& reader);

// One line of a spill file: a row, then nothing but white space.
JsonResult<std::vector<Value>> parse_value_row(std::string_view line);

// One value from raw bytes (strings must be valid UTF-8), then nothing but
// white space.
JsonResult<Value> parse_value_bytes(std::span<const uint8_t> bytes);

}  // namespace tolv
