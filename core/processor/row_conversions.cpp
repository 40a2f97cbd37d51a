/*
 * Turns column chunks into rows and back one cell at a time, and unwraps a nested plan by copying
 * its operators.
 */
#include "core/processor/row_conversions.h"

#include "core/processor/value_column.h"

namespace tolv::processor {

std::vector<Row> chunk_to_rows(const DataChunk& chunk) {
  const size_t width = chunk.num_columns();
  std::vector<Row> rows(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    Row& row = rows[r];
    row.reserve(width);
    for (size_t c = 0; c < width; ++c) {
      auto v = chunk.get_value(c, r);
      row.push_back(v ? std::move(*v) : Value());
    }
  }
  return rows;
}

RowColumns rows_to_chunk(const std::vector<Row>& rows) {
  RowColumns out;
  // The width comes from the first row, so an empty list gives no columns at all.
  if (rows.empty()) return out;
  const size_t width = rows.front().size();
  // One buffer serves every column; each pass overwrites all of its cells, so nothing carries over
  // from the column before.
  std::vector<Value> column(rows.size());
  for (size_t c = 0; c < width; ++c) {
    for (size_t r = 0; r < rows.size(); ++r) column[r] = c < rows[r].size() ? rows[r][c] : Value();
    Column built = values_to_column(column);
    bool all_null = true;
    for (const Value& v : column) all_null = all_null && v.is_null();
    out.columns.push_back(std::move(built.array));
    // A column of Nulls only has no kind to follow.
    out.column_types.push_back(all_null ? PhysicalType::Any : built.type);
  }
  return out;
}

planner::LogicalPlan flatten_plan(const planner::LogicalOperator& node) {
  // A wrapper without children gives an empty plan.
  if (const auto* p = node.as<planner::LogicalProjection>(); p != nullptr && p->expressions.empty()) {
    return p->children;
  }
  return {node};
}

}  // namespace tolv::processor
