// Limit and Partitioner.
#include <algorithm>

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {

ExecResult<Chunks> run_limit(const planner::LogicalLimit& op, Chunks input) {
  // No row kept: the input's columns without rows; input without columns
  // (rows read for their count alone) leaves one chunk without rows or
  // columns, as TopK does, so a projection after it still names its
  // columns. Only an input of no chunk at all hands on nothing.
  std::optional<DataChunk> none;
  if (const DataChunk* shape = shape_of(input)) {
    none = empty_like(*shape);
  } else if (!input.empty()) {
    none = empty_like(input.front());
  }
  Chunks out;
  uint64_t remaining = op.limit;
  uint64_t seen = 0;
  for (auto& chunk : input) {
    if (remaining == 0) break;
    const uint64_t n = chunk.num_rows();
    const uint64_t start = op.offset > seen ? op.offset - seen : 0;
    if (seen + n <= op.offset || n <= start) {
      seen += n;
      continue;
    }
    const uint64_t take = std::min(remaining, n - start);
    if (op.offset <= seen && take == n) {
      out.push_back(std::move(chunk));
    } else {
      std::vector<uint32_t> positions(take);
      for (uint64_t i = 0; i < take; ++i) positions[i] = static_cast<uint32_t>(start + i);
      std::vector<DataChunk> one{chunk};
      auto taken = take_rows(one, positions, chunk.field_names());
      if (!taken) return std::unexpected(std::move(taken.error()));
      out.push_back(std::move(*taken));
    }
    remaining -= take;
    seen += n;
  }
  if (out.empty() && none) out.push_back(std::move(*none));
  return out;
}

ExecResult<Chunks> run_partitioner(const planner::LogicalPartitioner& op, Chunks input, OperatorContext& context) {
  Chunks pieces;
  for (auto& chunk : input) {
    const uint64_t n = chunk.num_rows();
    if (n <= kPartitionRows) {
      pieces.push_back(std::move(chunk));
      continue;
    }
    for (uint64_t start = 0; start < n; start += kPartitionRows) {
      const uint64_t length = std::min(kPartitionRows, n - start);
      std::vector<std::shared_ptr<arrow::Array>> columns;
      for (const auto& c : chunk.columns()) {
        columns.push_back(c->Slice(static_cast<int64_t>(start), static_cast<int64_t>(length)));
      }
      DataChunk piece = columns.empty() ? DataChunk::without_columns(length)
                                        : DataChunk(std::move(columns), chunk.column_types());
      piece.set_field_names(chunk.field_names());
      pieces.push_back(std::move(piece));
    }
  }
  if (op.children.empty()) return pieces;
  // With children, the child plan runs once per piece.
  Chunks out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto result = execute_plan(context.parent, op.children);
    if (!result) return std::unexpected(std::move(result.error()));
    for (auto& c : *result) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tolv::processor
