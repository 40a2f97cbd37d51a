#include "core/processor/ddl/row_stream.h"

#include <absl/container/flat_hash_set.h>

#include "core/processor/chunk_take.h"
#include "core/processor/plan_executor.h"
#include "core/processor/value_column.h"

namespace tolv::processor {
namespace {

using Chunks = std::vector<DataChunk>;

// The child plan's chunks when there is a child plan, else the input.
ExecResult<Chunks> source_rows(const planner::LogicalPlan& children, Chunks input, OperatorContext& context) {
  if (children.empty()) return input;
  return execute_plan(context.parent, children);
}

// A key: the key cells of one row. Hash and equality are `Value`'s own
// (identity of representation), so kinds never merge.
struct KeyHash {
  size_t operator()(const std::vector<Value>& key) const {
    uint64_t h = key.size();
    for (const Value& v : key) h = (h ^ v.hash()) * 0x100000001b3ULL;
    return h;
  }
};

ExecResult<DataChunk> take_rows(const DataChunk& chunk, std::span<const uint32_t> rows) {
  auto taken = take_chunk(chunk, rows);
  if (!taken) return std::unexpected(ExecutionError::execution(std::move(taken.error())));
  return std::move(*taken);
}

}  // namespace

ExecResult<Chunks> execute_multiplicity_reducer(const planner::LogicalMultiplicityReducer& op, Chunks input,
                                                OperatorContext& context) {
  auto rows = source_rows(op.children, std::move(input), context);
  if (!rows) return rows;
  absl::flat_hash_set<std::vector<Value>, KeyHash> seen;
  Chunks out;
  std::vector<uint32_t> kept;
  std::vector<Value> key;
  for (const DataChunk& chunk : *rows) {
    kept.clear();
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      key.clear();
      for (const uint64_t column : op.key_columns) {
        key.push_back(column < chunk.num_columns() ? cell_value(*chunk.column(column), static_cast<int64_t>(row))
                                                   : Value::null());
      }
      if (seen.insert(key).second) kept.push_back(static_cast<uint32_t>(row));
    }
    if (kept.empty()) continue;
    if (kept.size() == chunk.num_rows()) {
      out.push_back(chunk);
      continue;
    }
    auto taken = take_rows(chunk, kept);
    if (!taken) return std::unexpected(std::move(taken.error()));
    out.push_back(std::move(*taken));
  }
  return out;
}

ExecResult<Chunks> execute_skip(const planner::LogicalSkip& op, Chunks input, OperatorContext& context) {
  auto rows = source_rows(op.children, std::move(input), context);
  if (!rows) return rows;
  uint64_t remainder = op.offset;
  Chunks out;
  for (DataChunk& chunk : *rows) {
    const uint64_t n = chunk.num_rows();
    if (remainder == 0) {
      out.push_back(std::move(chunk));
    } else if (remainder < n) {
      std::vector<uint32_t> positions;
      positions.reserve(n - remainder);
      for (uint64_t row = remainder; row < n; ++row) positions.push_back(static_cast<uint32_t>(row));
      auto taken = take_rows(chunk, positions);
      if (!taken) return std::unexpected(std::move(taken.error()));
      out.push_back(std::move(*taken));
      remainder = 0;
    } else {
      remainder -= n;
    }
  }
  return out;
}

}  // namespace tolv::processor
