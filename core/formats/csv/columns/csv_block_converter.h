// Converting a block of CSV records into one typed Arrow array per target
// column (the column-wise read, csv_column_reader.h).
//
// Field j of every record goes to column j with the rules of
// `coerce_csv_field` (csv_coercion.h) and the NULL option's text of the row
// reader (csv_reader.h): entry r of the array read back with
// `array_value_at` is the value the row reader gives. Common types are
// parsed straight into Arrow builders; the types whose values are built
// from literals (Interval, Blob, UInt128, Time, Json, List, Map, Struct,
// Node, Rel, and every column with declared element types) go through
// `coerce_csv_field` and `values_to_arrow_strict`, except a union whose
// members `CsvUnionBuilder` reads (csv_union_builder.h), built straight from
// the texts into the same array.
//
// Arrow type of each column (the kind of the row reader's values):
//   Bool, Int8..Int64, UInt8..UInt64, Double, Float, Date, TimestampSec,
//   TimestampNs, TimestampTz, Interval, Blob, UInt128, Time, Json
//                                               the declared kind's type
//   Serial                                      int64
//   Timestamp, TimestampMs                      timestamp[us] (microseconds)
//   List, Map, Struct, Node, Rel                as `values_to_arrow` types
//                                               the values (Struct values of
//                                               different field names are
//                                               unified to the first one's,
//                                               as a scan unifies them)
//   every other type                            utf8 (the trimmed text)
//
// Errors: the first failing field by record, then by column, as
// `TypeCoercion` with the record's line, exactly as the row reader reports
// it; `Csv` with Arrow's description when a column cannot be built (a text
// column of 2 GiB or more in one block). An Interval whose nanoseconds
// overflow 64 bits is held whole under "tolv.interval" (arrow_types.h).
//
// Thread safety: pure function; blocks may be converted concurrently.
#pragma once

#include <expected>
#include <span>

#include "core/common/columnar/column_batch.h"
#include "core/formats/csv/csv_import_error.h"
#include "core/formats/csv/csv_reader.h"
#include "core/formats/csv/columns/csv_record_block.h"

namespace tolv {

std::expected<ColumnBatch, CsvImportError> convert_csv_block(const CsvRecordBlock& block,
                                                             std::span<const CsvColumn> columns,
                                                             const CsvReadOptions& options);

}  // namespace tolv
