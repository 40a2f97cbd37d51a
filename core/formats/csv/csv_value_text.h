// The text a CSV file holds for a value: the form the CSV reader
// (csv_coercion.h) reads back into the same value of the column's type, so
// COPY TO, export_csv and EXPORT DATABASE files import again unchanged.
//
//   Null                       the empty text
//   Bool                       true / false
//   numbers                    decimal digits; floats in their display form
//   String, Uuid               the text itself
//   Blob                       printable ASCII bytes other than "\" as
//                              themselves, every other byte as \xHH; so
//                              is a space at either end and the first
//                              byte of a null word ("null" in any case)
//   Date                       YYYY-MM-DD
//   Timestamp, TimestampTz, TimestampMs, TimestampSec, TimestampNs
//                              YYYY-MM-DD HH:MM:SS[.ffffff] (the reader's
//                              precision: microseconds)
//   Time                       HH:MM:SS[.ffffff]
//   Interval                   "{months} months {days} days {micros} us"
//   Json                       the compact JSON text
//   List                       [item,item]
//   Map                        {key=value,key=value}
//   Struct, Node, Rel          {name: value,name: value}
//   Union                      its member's text
//   InternalID                 its display text
// Inside a list, map or struct a scalar item whose text is empty, is the
// word null, or holds one of , [ ] { } = : " or surrounding white space is
// written in double quotes with inner quotes doubled; nested items are not.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/common/value.h"

namespace tolv {

void append_csv_value(std::string& out, const Value& value);
std::string csv_value_text(const Value& value);

}  // namespace tolv
