// The one conversion of every value a write stores (CREATE, MERGE and its
// SET items, SET, COPY, IMPORT): a value takes the declared type of its
// column, or the write is refused. Nothing a scan of the column cannot read
// back is ever stored.
//
// `coerce_to_column` keeps Null and any value already of the column's kind.
// Otherwise, by the column's declared type:
//   integer types     integers that fit, Double and Float values that are
//                     whole numbers that fit
//   Double, Float     any number (in the column's width); a finite number
//                     past the Float range is refused by a Float column
//   Date, Timestamp*, Interval, Blob, Time, UInt128, Json
//                     a String that the CSV reader reads as that type
//                     (csv_coercion.h: ISO dates "YYYY-MM-DD", timestamps
//                     "YYYY-MM-DD[ HH:MM[:SS[.ffffff]]]", ...); a text that
//                     the reader would take as Null is refused; integers
//                     into UInt128 when not negative
//   Bool, String      only their own kind
//   List, Map, Struct only their own kind; with the column's element types
//                     (StorageColumn::declared) each element, key, value and
//                     field converted by the same rules, a Struct's fields
//                     matched by name into declared order (missing ones
//                     Null); a String in brackets ([...], {...}) by the
//                     CSV reader's nested form
//   Union             with member types: a Union of a declared member, or
//                     the first member whose type takes the value; without
//                     them any value
//   Any and other types without one kind
//                     any value, unchanged
// Error text: "Cannot write {kind} value {debug} into column '{column}' of
// type {TYPE}" with the value as written and the column's type name.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/common/value.h"
#include "core/storage/table/table.h"

namespace tolv::processor::write {

std::expected<Value, std::string> coerce_to_column(Value value, const StorageColumn& column);

}  // namespace tolv::processor::write
