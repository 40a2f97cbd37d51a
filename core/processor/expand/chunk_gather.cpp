#include "core/processor/expand/chunk_gather.h"

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

ExecResult<Column> gather_column(const std::vector<DataChunk>& chunks, size_t column,
                                 std::span<const ChunkRow> positions) {
  // Only chunks that are addressed matter for the type check.
  std::vector<uint8_t> used(chunks.size(), 0);
  for (const ChunkRow& p : positions) used[p.chunk] = 1;
  const arrow::DataType* type = nullptr;
  size_t first = chunks.size();
  bool same = true;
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
  if (type == nullptr) return values_to_column({});
  if (same) {
    // Global row numbers over the used chunks in order.
    std::vector<uint64_t> base(chunks.size(), 0);
    arrow::ArrayVector arrays;
    uint64_t total = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
      if (used[c] == 0) continue;
      base[c] = total;
      arrays.push_back(chunks[c].column(column));
      total += static_cast<uint64_t>(chunks[c].column(column)->length());
    }
    if (total <= UINT32_MAX) {
      std::shared_ptr<arrow::Array> all = arrays.front();
      if (arrays.size() > 1) {
        auto joined = arrow::Concatenate(arrays);
        if (!joined.ok()) return std::unexpected(execution_error(joined.status().ToString()));
        all = *joined;
      }
      std::vector<uint32_t> indices(positions.size());
      for (size_t i = 0; i < positions.size(); ++i) {
        indices[i] = static_cast<uint32_t>(base[positions[i].chunk] + positions[i].row);
      }
      auto taken = take_array(all, positions_array(indices));
      if (!taken) return std::unexpected(execution_error(taken.error()));
      return Column{std::move(*taken), chunks[first].column_type(column)};
    }
  }
  std::vector<Value> cells;
  cells.reserve(positions.size());
  for (const ChunkRow& p : positions) cells.push_back(cell_value(*chunks[p.chunk].column(column), p.row));
  return values_to_column(cells);
}

}  // namespace tolv::processor
