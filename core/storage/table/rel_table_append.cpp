// The column-wise edge insert of `RelTable` (append_columns) and the log
// row of a stored edge.
#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/array_values.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/table/rel_table.h"

namespace tolv {

std::expected<uint64_t, StorageError> RelTable::append_columns(std::span<const uint64_t> src,
                                                               std::span<const uint64_t> dst,
                                                               std::span<const ColumnBatch> batches,
                                                               size_t first_column) {
  uint64_t total = 0;
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    const size_t given = batch.columns.size() > first_column ? batch.columns.size() - first_column : 0;
    if (given != columns_.size()) {
      return std::unexpected(StorageError::page(fmt::format("Rel {} column count mismatch: expected {} values, got {}",
                                                            total, columns_.size(), given)));
    }
    for (size_t c = first_column; c < batch.columns.size(); ++c) {
      const int64_t length = batch.columns[c] ? batch.columns[c]->length() : 0;
      if (length < batch.num_rows) {
        return std::unexpected(
            StorageError::page(fmt::format("edge batch of {} rows has {} entries", batch.num_rows, length)));
      }
    }
    total += static_cast<uint64_t>(batch.num_rows);
  }
  if (src.size() != total || dst.size() != total) {
    return std::unexpected(StorageError::page(fmt::format("edge batch of {} rows has {} entries", total,
                                                          std::min(src.size(), dst.size()))));
  }
  if (total == 0) return 0;
  edges_.reserve(edges_.size() + total);
  for (auto& list : properties_) list.reserve(list.size() + total);
  for (uint64_t k = 0; k < total; ++k) append_edge(src[k], dst[k]);
  for (const ColumnBatch& batch : batches) {
    if (batch.num_rows <= 0) continue;
    for (size_t c = 0; c < columns_.size(); ++c) {
      append_array_values(*batch.columns[first_column + c], 0, batch.num_rows, properties_[c]);
    }
  }
  num_edges_ += total;
  live_edges_ += total;
  dirty_ = true;
  return total;
}

void RelTable::encode_edge_row(uint64_t edge, std::vector<uint8_t>& out) const {
  const auto [source, destination] = edge < edges_.size() ? edges_[edge] : std::pair<uint64_t, uint64_t>{0, 0};
  encode_value(out, Value::uint64(source));
  encode_value(out, Value::uint64(destination));
  for (const auto& list : properties_) encode_value(out, edge < list.size() ? list[edge] : Value());
}

}  // namespace tolv
