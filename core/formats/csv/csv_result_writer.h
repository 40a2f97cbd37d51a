// The CSV form of a query result, as COPY TO, EXPORT DATABASE and the
// export_csv table function write it.
//
// Records are fields separated by ",", each record ended by one "\n". A
// field is enclosed in double quotes when it holds a comma, a double quote,
// CR or LF; inside quotes a double quote is doubled. A record made of one
// empty field is written as `""`, so it never becomes an empty line.
//
// Header (when the caller asks for one): the first chunk's `field_names`,
// or "column_0", "column_1", ... (one per column of the first chunk) when it
// has none. No header without a chunk or when that list is empty.
// Data: for each chunk, each row, each column of that chunk, the cell's CSV
// text (`csv_value_text.h`: the form the CSV reader reads back into the same
// value), empty for Null and for a cell `DataChunk::get_value` cannot read.
//
// Every record must have as many fields as the first record written; a
// record that differs fails the whole text with
//   "record {n} has {k} fields, but the first record has {m} fields"
// (n counted from 1, header included). Callers format it into their own
// message ("CSV write error: {}").
//
// Thread safety: pure function over immutable chunks.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "core/common/columnar/data_chunk.h"

namespace tolv {

// The whole file text: the header (when `with_header`) and every row.
std::expected<std::string, std::string> format_csv_result(std::span<const DataChunk> chunks, bool with_header);

}  // namespace tolv
