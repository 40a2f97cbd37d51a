/*
 * Collects one column's cells from rows scattered over several chunks. It marks the chunks that
 * present positions address, then compares those chunks' Arrow types. With a single type and a
 * total that fits 32-bit indices, it joins the arrays and takes all rows in one step; otherwise it
 * reads the cells one by one as values. When no position is present, the result is all nulls.
 */
#include "core/processor/expand/chunk_gather.h"

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

ExecResult<Column> gather_column(const std::vector<DataChunk>& chunks, size_t column,
                                 std::span<const ChunkRow> positions, std::span<const uint8_t> present) {
  const auto is_present = [&](size_t i) { return present.empty() || present[i] != 0; };
  // Only chunks that are addressed matter for the type check.
  std::vector<uint8_t> used(chunks.size(), 0);
  for (size_t i = 0; i < positions.size(); ++i) {
    if (is_present(i)) used[positions[i].chunk] = 1;
  }
  const arrow::DataType* type = nullptr;
  size_t first = chunks.size();
  bool same = true;
  // `type` is borrowed from an array that `chunks` keeps alive; `first` remembers the chunk whose
  // logical column type labels the result.
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (used[c] == 0) continue;
    const auto& array = chunks[c].column(column);
    if (type == nullptr) {
      type = array->type().get();
      first = c;
    } else if (!array->type()->Equals(*type)) {
      same = false;
    }
  }
  if (type == nullptr) {
    // Nothing read: nulls of the first chunk's column type.
    if (chunks.empty()) return values_to_column(std::vector<Value>(positions.size()));
    auto nulls = nulls_of_type(chunks.front().column(column)->type(), static_cast<int64_t>(positions.size()));
    if (!nulls) return std::unexpected(execution_error(std::move(nulls.error())));
    return Column{std::move(*nulls), chunks.front().column_type(column)};
  }
  if (same) {
    // Global row numbers over the used chunks in order.
    std::vector<uint64_t> base(chunks.size(), 0);
    arrow::ArrayVector arrays;
    uint64_t total = 0;
    // A used chunk's base is the summed length of the used chunks before it. With chunks 0 and 2
    // used, of 10 and 5 rows, the bases are 0 and 10, so row 3 of chunk 2 becomes index 13.
    for (size_t c = 0; c < chunks.size(); ++c) {
      if (used[c] == 0) continue;
      base[c] = total;
      arrays.push_back(chunks[c].column(column));
      total += static_cast<uint64_t>(chunks[c].column(column)->length());
    }
    // The indices are 32 bits wide, so a larger total could wrap in the cast below; such input
    // takes the value path instead.
    if (total <= UINT32_MAX) {
      std::shared_ptr<arrow::Array> all = arrays.front();
      if (arrays.size() > 1) {
        auto joined = arrow::Concatenate(arrays);
        if (!joined.ok()) return std::unexpected(execution_error(joined.status().ToString()));
        all = *joined;
      }
      // An absent position keeps index 0 here, which the null index built below replaces.
      std::vector<uint32_t> indices(positions.size(), 0);
      for (size_t i = 0; i < positions.size(); ++i) {
        if (is_present(i)) indices[i] = static_cast<uint32_t>(base[positions[i].chunk] + positions[i].row);
      }
      std::shared_ptr<arrow::Array> index_array = positions_array(indices);
      if (!present.empty()) {
        // A null index takes a null cell.
        arrow::UInt32Builder builder;
        for (size_t i = 0; i < indices.size(); ++i) {
          auto st = is_present(i) ? builder.Append(indices[i]) : builder.AppendNull();
          if (!st.ok()) return std::unexpected(execution_error(st.ToString()));
        }
        auto built = builder.Finish();
        if (!built.ok()) return std::unexpected(execution_error(built.status().ToString()));
        index_array = *built;
      }
      auto taken = take_array(all, index_array);
      if (!taken) return std::unexpected(execution_error(taken.error()));
      return Column{std::move(*taken), chunks[first].column_type(column)};
    }
  }
  // Reached when the types differ or the total is too large; an absent position gives a null
  // without reading its chunk or row.
  std::vector<Value> cells;
  cells.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    cells.push_back(is_present(i) ? cell_value(*chunks[positions[i].chunk].column(column), positions[i].row) : Value());
  }
  return values_to_column(cells);
}

}  // namespace tolv::processor
