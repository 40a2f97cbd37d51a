// The column-wise edge insert of `RelTable` (append_columns) and the log
// row of a stored edge.
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "core/common/task_system.h"
#include "core/storage/table/rel_table.h"

namespace tolv {

namespace {

// Below this many edges the lists are filled on the calling thread.
constexpr uint64_t kParallelAppend = 64;
// Edges the edge list takes per task when filled in parallel.
constexpr uint64_t kEdgeSliceRows = uint64_t{1} << 16;

}  // namespace

std::expected<uint64_t, StorageError> RelTable::append_columns(std::span<const uint64_t> src,
                                                               std::span<const uint64_t> dst,
                                                               std::span<const ColumnBatch> batches,
                                                               size_t first_column, WorkerPool* pool,
                                                               const std::function<void(uint64_t, uint64_t)>& stored) {
  ensure_writable();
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
  const uint64_t first = edges_.size();
  reserve_more(edges_, total);
  populate_pages(edges_.data() + first, total * sizeof(edges_[0]), pool);
  auto fill_edges = [&] {
    for (uint64_t k = 0; k < total; ++k) edges_.emplace_back(src[k], dst[k]);
  };
  // The same, slices of it side by side (after the room is cleared, which
  // costs a fraction of the copy).
  auto fill_edges_parallel = [&] {
    edges_.resize(first + total);
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint64_t>(0, total, kEdgeSliceRows),
                              [&](const oneapi::tbb::blocked_range<uint64_t>& range) {
                                for (uint64_t k = range.begin(); k < range.end(); ++k) {
                                  edges_[first + k] = {src[k], dst[k]};
                                }
                              });
  };
  // Each direction's lists (read from `src` and `dst`), the edge list and
  // each property column are filled apart; `stored` runs once the edges
  // and property columns are filled, beside the lists.
  const bool parallel = pool != nullptr && total >= kParallelAppend;
  const AdjacencyLists::NewEdges forward{src, dst, first};
  const AdjacencyLists::NewEdges backward{dst, src, first};
  // Each property column in turn (its chunks side by side when parallel).
  auto fill_column = [&](size_t c) {
    std::vector<RelColumn::ArrayRun> runs;
    runs.reserve(batches.size());
    for (const ColumnBatch& batch : batches) {
      if (batch.num_rows > 0) runs.push_back({batch.columns[first_column + c].get(), batch.num_rows});
    }
    properties_[c].append_arrays(runs, parallel);
  };
  if (parallel) {
    pool->execute([&] {
      oneapi::tbb::task_group lists;
      lists.run([&] { forward_.append_edges(forward, true); });
      lists.run([&] { backward_.append_edges(backward, true); });
      // The edge list (its slices on any thread) beside the property columns.
      oneapi::tbb::task_group edge_list;
      edge_list.run(fill_edges_parallel);
      oneapi::tbb::parallel_for(size_t{0}, columns_.size(), fill_column);
      edge_list.wait();
      if (stored) stored(first, total);
      lists.wait();
    });
  } else {
    fill_edges();
    for (size_t c = 0; c < columns_.size(); ++c) fill_column(c);
    if (stored) stored(first, total);
    forward_.append_edges(forward, false);
    backward_.append_edges(backward, false);
  }
  num_edges_ += total;
  live_edges_ += total;
  dirty_ = true;
  return total;
}

void RelTable::encode_edge_row(uint64_t edge, std::vector<uint8_t>& out) const {
  ensure_content();
  const auto [source, destination] = edge < edges_.size() ? edges_[edge] : std::pair<uint64_t, uint64_t>{0, 0};
  // encode_value of the two UInt64 endpoints.
  uint8_t ends[18];
  for (int k = 0; k < 2; ++k) {
    const uint64_t end = k == 0 ? source : destination;
    ends[9 * k] = static_cast<uint8_t>(ValueKind::UInt64);
    for (int i = 0; i < 8; ++i) ends[9 * k + 1 + i] = static_cast<uint8_t>(end >> (8 * i));
  }
  out.insert(out.end(), ends, ends + sizeof ends);
  for (const RelColumn& column : properties_) column.encode(edge, out);
}

}  // namespace tolv
