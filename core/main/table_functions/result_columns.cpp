/*
 * Converts table function rows into at most one chunk of text columns. Each value is rendered to a
 * string, stored column by column in one flat vector, and sliced into one Arrow array per column.
 */
#include "core/main/table_functions/result_columns.h"

#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/text/float_format.h"

namespace tolv {

std::string render_table_function_value(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return "NULL";
    case ValueKind::Bool: return value.as_bool() ? "true" : "false";
    case ValueKind::Int64: return fmt::format("{}", value.as_int64());
    case ValueKind::Int32: return fmt::format("{}", value.as_int32());
    case ValueKind::Double: return float_display(value.as_double());
    case ValueKind::String: return value.as_string();
    default: return value.to_debug_string();
  }
}

std::vector<DataChunk> rows_to_result_columns(std::span<const TableFunctionRow> rows) {
  std::vector<DataChunk> chunks;
  if (rows.empty()) return chunks;
  // The first row alone fixes the width, so it must be the widest if no value is to be dropped.
  const size_t width = rows.front().size();

  // Column-major cells, sized exactly, so each column is one contiguous run
  // of values for the Arrow build.
  std::vector<Value> cells(width * rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const TableFunctionRow& row = rows[r];
    for (size_t c = 0; c < width; ++c) {
      // With 3 rows, column 1 of row 2 lands at 1 * 3 + 2 = 5, and the slice for column 1 below
      // covers cells 3 to 5.
      cells[c * rows.size() + r] = Value::string(c < row.size() ? render_table_function_value(row[c]) : "NULL");
    }
  }

  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<std::string> names;
  columns.reserve(width);
  names.reserve(width);
  for (size_t c = 0; c < width; ++c) {
    columns.push_back(values_to_arrow(std::span<const Value>(cells).subspan(c * rows.size(), rows.size())));
    names.push_back(fmt::format("col_{}", c));
  }
  // The declared types must match the arrays, which hold only strings because every cell was
  // rendered above.
  DataChunk chunk(std::move(columns), std::vector<PhysicalType>(width, PhysicalType::String));
  chunk.set_field_names(std::move(names));
  chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace tolv
