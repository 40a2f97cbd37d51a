/*
 * Runs the operators that bring rows into a plan and returns their whole output as chunks.
 * `map_scan` at the end picks the helper by operator type; each helper first checks for the table
 * catalog, then resolves tables and reads. Relationship and vector scans pass a snapshot on to the
 * component that reads, while the two index reads turn a list of node offsets into chunks. The
 * path probe instead widens rows it is given, from its child plan or the running input, with
 * properties looked up by node offset.
 */
#include "core/processor/mapper/map_scan.h"

#include <map>

#include <fmt/format.h>

#include "core/processor/expand/extend.h"
#include "core/processor/plan_executor.h"
#include "core/processor/scan/scan_chunks.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/vector/vector_similarity_scan.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using namespace planner;

// `next` matters only when it is a Filter: its condition goes along as a borrowed pointer that the
// plan still owns. Any other operator, or none, passes null and the scan gets no condition to skip
// chunks by.
ExecResult<Chunks> scan_rel(const LogicalScanRel& op, const LogicalOperator* next, OperatorContext& context) {
  if (!context.table_catalog) return empty_result();
  // The snapshot points at the commit view inside the context, or at null when there is none, so
  // it must not outlive this call's context.
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  const auto* filter = next != nullptr ? next->as<LogicalFilter>() : nullptr;
  return execute_rel_scan(op, *context.table_catalog, &snapshot, context.parent.output_demand,
                          filter != nullptr ? filter->expression.get() : nullptr);
}

// A missing catalog is an error here, unlike in `scan_rel`, which answers it with an empty result.
ExecResult<Chunks> vector_scan(const LogicalVectorSimilarityScan& op, OperatorContext& context) {
  if (!context.table_catalog) {
    return std::unexpected(execution_error("No table catalog available for VectorSimilarityScan"));
  }
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  return run_vector_scan_operator(op, context.table_catalog.get(), &snapshot);
}

ExecResult<Chunks> art_range_scan(const LogicalArtIndexRangeScan& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(execution_error("No table catalog available for ArtIndexRangeScan"));
  auto table = context.table_catalog->node_table(op.table_id);
  if (!table) return std::unexpected(execution_error(fmt::format("Node table '{}' not found", op.table_name)));
  if ((*table)->art_index() == nullptr) {
    return std::unexpected(execution_error(fmt::format("Table '{}' does not have an ART index", op.table_name)));
  }
  // One guard for the search and the reads, so no writer comes between.
  const std::vector<uint64_t> offsets =
      (*table)->art_range_scan(op.lower_bound, op.lower_inclusive, op.upper_bound, op.upper_inclusive);
  // No match still gives the table's columns, without rows.
  Chunks out;
  // The `start == 0` test makes the body run once even for an empty range. With 2500 offsets the
  // starts are 0, 1024 and 2048 and the sizes 1024, 1024 and 452; with none, one pass takes 0
  // offsets and the next start, 1024, ends the loop.
  for (size_t start = 0; start < offsets.size() || start == 0; start += kRangeScanChunkRows) {
    const size_t n = std::min<size_t>(kRangeScanChunkRows, offsets.size() - start);
    auto chunk = node_offsets_chunk(**table, std::span(offsets).subspan(start, n), true);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    out.push_back(std::move(*chunk));
  }
  // Names are prefixed once over all the chunks, after the loop, so the chunks carry the same
  // names.
  prefix_field_names(out, op.alias.value_or(op.table_name));
  return out;
}

ExecResult<Chunks> index_lookup(const LogicalIndexLookup& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(execution_error("No table catalog available for INDEX LOOKUP"));
  auto table = context.table_catalog->node_table(op.table_id);
  if (!table) {
    return std::unexpected(execution_error(fmt::format("Node table '{}' not found for IndexLookup", op.table_name)));
  }
  // A point lookup is a range whose two bounds are the same key, both inclusive; if either were
  // exclusive, nothing could match. An unknown key leaves `offsets` empty and still goes on to
  // build a chunk.
  const std::vector<uint64_t> offsets = (*table)->art_range_scan(op.key_value, true, op.key_value, true, 1);
  auto chunk = node_offsets_chunk(**table, offsets, false);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  Chunks out;
  out.push_back(std::move(*chunk));
  return out;
}

// The node offset a path cell ends in: the last element of a list when it
// is an Int64.
std::optional<uint64_t> path_end(const DataChunk& chunk, size_t column, uint64_t row) {
  auto cell = chunk.get_value(column, row);
  if (!cell || cell->kind() != ValueKind::List || cell->as_list().empty()) return std::nullopt;
  const Value& last = cell->as_list().back();
  // The sign is tested before the cast, since -1 would turn into a huge unsigned offset. A path
  // [4, 9, 7] ends in 7; a path ending in -1 or Null has no end node.
  if (last.kind() != ValueKind::Int64 || last.as_int64() < 0) return std::nullopt;
  return static_cast<uint64_t>(last.as_int64());
}

// Child plans replace the running input as the source, and their error is returned unchanged. Each
// source chunk gives one output chunk, in order and with the same rows; only columns are added.
ExecResult<Chunks> path_property_probe(const LogicalPathPropertyProbe& op, Chunks input, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(execution_error("table catalog required for PathPropertyProbe"));
  Chunks sources;
  if (!op.children.empty()) {
    auto run = execute_plan(context.parent, op.children);
    if (!run) return run;
    sources = std::move(*run);
  } else {
    sources = std::move(input);
  }
  Chunks out;
  for (DataChunk& source : sources) {
    const uint64_t rows = source.num_rows();
    if (rows == 0 || op.node_ids_col_idx >= source.num_columns()) {
      out.push_back(std::move(source));
      continue;
    }
    // The end nodes are worked out once per chunk, as every property column below reads them.
    std::vector<std::optional<uint64_t>> ends(rows);
    for (uint64_t r = 0; r < rows; ++r) ends[r] = path_end(source, op.node_ids_col_idx, r);
    std::vector<std::shared_ptr<arrow::Array>> columns = source.columns();
    std::vector<PhysicalType> types = source.column_types();
    std::vector<std::string> names = source.field_names();
    // Names must line up with columns by position. A chunk may carry fewer names than columns, and
    // without the resize an appended property name would land on an earlier, unnamed column.
    names.resize(columns.size());
    for (const PathPropertySpec& spec : op.properties) {
      // A spec that is switched off, a table the catalog does not have and a property the table
      // lacks are each skipped without an error. Asking for two properties of which one exists
      // adds one column, so later code must not count on a column per requested name.
      if (!spec.flag) continue;
      auto table = context.table_catalog->node_table(spec.table_id);
      if (!table) continue;
      // Maps column names to their positions in the table, so that each property is found without
      // another pass over the columns.
      std::map<std::string, size_t> index;
      for (size_t c = 0; c < (*table)->columns().size(); ++c) index[(*table)->columns()[c].name] = c;
      for (const std::string& property : spec.property_names) {
        auto it = index.find(property);
        if (it == index.end()) continue;
        std::vector<Value> cells(rows);
        for (uint64_t r = 0; r < rows; ++r) {
          // A row without an end node keeps its default value, and an offset for which the table
          // gives no value falls back to the same default, so `cells` has one entry per row either
          // way.
          if (ends[r]) cells[r] = (*table)->value_at(*ends[r], it->second).value_or(Value());
        }
        // The type comes from the table's column declaration and not from the cells, which may all
        // be Null and so tell nothing about it.
        auto column = build_declared_column((*table)->columns()[it->second], cells);
        if (!column) return std::unexpected(std::move(column.error()));
        // Array, type and name are appended together; the three lists must stay equally long for
        // the chunk built from them.
        columns.push_back(std::move(column->array));
        types.push_back(column->type);
        names.push_back(property);
      }
    }
    DataChunk chunk(std::move(columns), std::move(types));
    chunk.set_field_names(std::move(names));
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace

// `next` is handed to the relationship scan alone. An operator type with no arm here ends in the
// error at the bottom, so a new source operator needs its own line.
ExecResult<Chunks> map_scan(const LogicalOperator& op, Chunks input, OperatorContext& context,
                            const LogicalOperator* next) {
  if (const auto* r = op.as<LogicalScanRel>()) return scan_rel(*r, next, context);
  if (const auto* v = op.as<LogicalVectorSimilarityScan>()) return vector_scan(*v, context);
  if (const auto* a = op.as<LogicalArtIndexRangeScan>()) return art_range_scan(*a, context);
  if (const auto* l = op.as<LogicalIndexLookup>()) return index_lookup(*l, context);
  if (op.is<LogicalExpressionsScan>()) return empty_result();
  if (const auto* p = op.as<LogicalPathPropertyProbe>()) return path_property_probe(*p, std::move(input), context);
  return std::unexpected(execution_error(fmt::format("Not a scan operator: {}", op.debug_string())));
}

}  // namespace tolv::processor
