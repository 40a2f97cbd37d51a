#include "core/processor/scan/scan_chunks.h"

#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/task_system.h"
#include "core/processor/scan/scan_column.h"

namespace tolv::processor {

namespace {

ArrowColumn offsets_column(std::span<const uint64_t> offsets) {
  arrow::Int64Builder builder;
  throw_if_error(builder.Reserve(static_cast<int64_t>(offsets.size())));
  for (uint64_t o : offsets) builder.UnsafeAppend(static_cast<int64_t>(o));
  return {value_or_throw(builder.Finish()), PhysicalType::Int64};
}

DataChunk make_chunk(std::vector<ArrowColumn> columns, std::vector<std::string> names, uint64_t rows) {
  DataChunk chunk = columns.empty() ? DataChunk::without_columns(rows) : DataChunk(std::move(columns));
  chunk.set_field_names(std::move(names));
  return chunk;
}

}  // namespace

std::vector<DataChunk> empty_result() { return std::vector<DataChunk>(1); }

void prefix_field_names(std::vector<DataChunk>& chunks, std::string_view prefix) {
  for (DataChunk& chunk : chunks) {
    std::vector<std::string> names = chunk.field_names();
    for (std::string& n : names) n = fmt::format("{}.{}", prefix, n);
    chunk.set_field_names(std::move(names));
  }
}

ExecResult<DataChunk> node_rows_chunk(const NodeTable& table, std::span<const NodeRowRef> rows,
                                      std::span<const size_t> columns, bool with_id, WorkerPool* pool) {
  std::vector<ExecResult<ArrowColumn>> built(columns.size(), std::unexpected(execution_error("")));
  const auto build = [&](size_t k) { built[k] = build_declared_column(table.columns()[columns[k]], rows, columns[k]); };
  if (pool != nullptr && columns.size() > 1 && rows.size() >= kParallelColumnRows) {
    // Columns are independent: one task each; every task writes only its
    // own slot.
    pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, columns.size(), build); });
  } else {
    for (size_t k = 0; k < columns.size(); ++k) build(k);
  }
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  for (size_t k = 0; k < columns.size(); ++k) {
    // The first failing column in column order, as a sequential build.
    if (!built[k]) return std::unexpected(std::move(built[k].error()));
    out.push_back(std::move(*built[k]));
    names.push_back(table.columns()[columns[k]].name);
  }
  if (with_id) {
    std::vector<uint64_t> offsets;
    offsets.reserve(rows.size());
    for (const NodeRowRef& r : rows) offsets.push_back(r.offset());
    out.push_back(offsets_column(offsets));
    names.emplace_back("_id");
  }
  return make_chunk(std::move(out), std::move(names), rows.size());
}

ExecResult<DataChunk> node_offsets_chunk(const NodeTable& table, std::span<const uint64_t> offsets, bool with_id) {
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  std::vector<const Value*> cells(offsets.size());
  for (size_t c = 0; c < table.columns().size(); ++c) {
    for (size_t i = 0; i < offsets.size(); ++i) cells[i] = table.value_at(offsets[i], c);
    auto column = build_declared_column(table.columns()[c], cells);
    if (!column) return std::unexpected(column.error());
    out.push_back(std::move(*column));
    names.push_back(table.columns()[c].name);
  }
  if (with_id) {
    out.push_back(offsets_column(offsets));
    names.emplace_back("_id");
  }
  return make_chunk(std::move(out), std::move(names), offsets.size());
}

ExecResult<std::vector<DataChunk>> rel_properties_chunks(const RelTable& table) {
  std::vector<uint64_t> live;
  const auto& edges = table.edges();
  for (uint64_t e = 0; e < edges.size(); ++e) {
    if (edges[e].first != kDeletedEndpoint) live.push_back(e);
  }
  if (live.empty() || table.columns().empty()) return empty_result();
  std::vector<ArrowColumn> out;
  std::vector<std::string> names;
  std::vector<const Value*> cells(live.size());
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const std::vector<Value>* values = c < table.properties().size() ? &table.properties()[c] : nullptr;
    for (size_t i = 0; i < live.size(); ++i) {
      cells[i] = values != nullptr && live[i] < values->size() ? &(*values)[live[i]] : nullptr;
    }
    auto column = build_declared_column(table.columns()[c], cells);
    if (!column) return std::unexpected(column.error());
    out.push_back(std::move(*column));
    names.push_back(table.columns()[c].name);
  }
  std::vector<DataChunk> result;
  result.push_back(make_chunk(std::move(out), std::move(names), live.size()));
  return result;
}

}  // namespace tolv::processor
