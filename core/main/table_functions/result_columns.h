// The result of a table function as the statement returns it: every value
// rendered as text, one chunk of String columns named col_0, col_1, ...
//
// Rendering: Null -> "NULL" (a valid cell holding that text), Bool ->
// "true"/"false", Int64 and Int32 -> decimal, Double -> its display text
// (shortest round-trip digits, positional: 2.0 -> "2", -0.0 -> "-0",
// "NaN", "inf", "-inf"), String -> itself; every other kind -> its debug
// text (Float(1.5), Int16(3), ...). Texts of any length are kept.
//
// No rows: no chunk. Otherwise one chunk whose width is that of the first
// row; a shorter row is filled with "NULL" cells, values past the width are
// left out. Rows of width 0 give one chunk without columns (and therefore
// 0 rows: a chunk counts its rows from its first column).
//
// Thread safety: a pure function.
#pragma once

#include <span>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/main/table_functions/builtin_table_function.h"

namespace tolv {

// The text of one cell by the rules above.
std::string render_table_function_value(const Value& value);

std::vector<DataChunk> rows_to_result_columns(std::span<const TableFunctionRow> rows);

}  // namespace tolv
