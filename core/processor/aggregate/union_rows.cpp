#include "core/processor/aggregate/union_rows.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/processor/aggregate/group_index.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {
namespace {

// The column count of a side's rows: that of its first chunk with columns,
// none when it has no such chunk.
std::optional<size_t> side_width(const std::vector<DataChunk>& chunks) {
  for (const DataChunk& c : chunks) {
    if (c.num_columns() > 0) return c.num_columns();
  }
  return std::nullopt;
}

// The distinct rows of both sides, in first-seen order, by the grouping
// rules DISTINCT uses, so UNION and DISTINCT agree.
std::vector<DataChunk> distinct_rows(std::vector<DataChunk> chunks) {
  if (chunks.empty()) return {};
  const DataChunk* shaped = shape_of(chunks);
  if (shaped == nullptr) shaped = &chunks.front();
  const size_t width = shaped->num_columns();
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();
  if (rows > UINT32_MAX) throw std::length_error("UNION input holds too many rows");
  // Each column is built from the values of both sides: they may hold
  // different kinds in one column (1 and 2.5, 1 and 'x'), and a column typed
  // by the left side alone would turn the right side's values into nulls.
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < width; ++c) {
    std::vector<Value> values;
    values.reserve(rows);
    for (const DataChunk& chunk : chunks) {
      for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
        values.push_back(c < chunk.num_columns() ? chunk.get_value(c, row).value_or(Value::null()) : Value::null());
      }
    }
    Column column = values_to_column(values);
    arrays.push_back(std::move(column.array));
    types.push_back(column.type);
  }
  DataChunk all(std::move(arrays), std::move(types));
  all.set_field_names(shaped->field_names());
  std::vector<DataChunk> result;
  if (width == 0) {
    // Nothing to tell rows apart by, and no column to hold them in.
    result.push_back(std::move(all));
    return result;
  }
  const std::vector<uint32_t> first_rows = group_rows(GroupKeys(all.columns()), static_cast<uint32_t>(rows)).first_row;
  auto kept = take_chunk(all, first_rows);
  if (!kept) throw std::runtime_error(kept.error());
  result.push_back(std::move(*kept));
  return result;
}

}  // namespace

std::expected<std::vector<DataChunk>, std::string> union_rows(std::vector<DataChunk> left,
                                                              std::vector<DataChunk> right, bool all) {
  // The binder compares the RETURN items; a whole node spreads over its
  // table's columns, so nodes of two tables can still give rows of
  // different widths, which would land shifted under the left side's names.
  const auto left_width = side_width(left);
  const auto right_width = side_width(right);
  if (left_width && right_width && *left_width != *right_width) {
    return std::unexpected(
        fmt::format("UNION sides must return the same number of columns ({} and {})", *left_width, *right_width));
  }
  for (DataChunk& chunk : right) left.push_back(std::move(chunk));
  if (all) return left;
  return distinct_rows(std::move(left));
}

}  // namespace tolv::processor
