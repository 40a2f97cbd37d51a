#include "core/processor/write/merge_rel.h"

#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/write/column_coercion.h"
#include "core/processor/write/insert.h"
#include "core/processor/write/merge.h"
#include "core/processor/write/property_values.h"
#include "core/processor/write/set_rows.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

// The result of one input chunk: "{edge}._id" of each entry first (the
// written rows are read from it), the edge's property columns as they are
// after the SET items, then the columns of the entry's input row, so a
// RETURN after the MERGE reads the merged edge and the bound variables.
ExecResult<DataChunk> merged_rows(const TableRegistry& registry, const planner::LogicalMergeRel& record,
                                  const std::vector<int64_t>& entries, std::span<const uint32_t> rows,
                                  const DataChunk& chunk) {
  ColumnSet cols;
  cols.add(int64_column(entries), PhysicalType::Int64, record.edge_var + "._id");
  {
    auto table = registry.rel_table(record.rel_table_id);
    if (!table) return std::unexpected(exec_error(fmt::format("Rel table '{}' not found", record.rel_table_name)));
    const RelTable& rel = **table;
    const auto& columns = rel.columns();
    std::vector<std::vector<Value>> cells(columns.size(), std::vector<Value>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      std::vector<Value> stored = rel.edge_properties(static_cast<uint64_t>(entries[i]));
      for (size_t c = 0; c < columns.size() && c < stored.size(); ++c) cells[c][i] = std::move(stored[c]);
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      cols.add(values_to_column(cells[c]), fmt::format("{}.{}", record.edge_var, columns[c].name));
    }
  }
  if (auto ok = gather_input(chunk, rows, cols); !ok) return std::unexpected(ok.error());
  return std::move(cols).into_chunk(entries.size());
}

// Runs the ON MATCH or ON CREATE requests over the edges merged for the
// rows `at` of `chunk`: the edge's own items over the edges, an item on a
// bound node over that node's ids in the same rows.
ExecResult<void> run_edge_requests(const std::vector<planner::LogicalSet>& requests, const WriteHandles& handles,
                                   const planner::LogicalMergeRel& record, const std::vector<int64_t>& edges,
                                   const Chunks& input, const Positions& at) {
  if (edges.empty()) return {};
  for (const planner::LogicalSet& request : requests) {
    std::vector<int64_t> ids = edges;
    if (request.is_node && !request.variable.empty() && request.variable != record.edge_var) {
      // The bound node's id column, looked at once per input chunk.
      VariableIdColumn bound(request.variable);
      size_t last_chunk = input.size();
      std::optional<size_t> column;
      for (size_t k = 0; k < at.size(); ++k) {
        const DataChunk& chunk = input[at[k].first];
        if (at[k].first != last_chunk) {
          last_chunk = at[k].first;
          column = bound.in(chunk);
        }
        const auto id = column ? int64_cell(chunk, *column, at[k].second) : std::nullopt;
        if (!id) {
          return std::unexpected(exec_error(fmt::format("Bound node '{}' not found in MERGE input. Available fields: {}",
                                                        request.variable, quoted_names(chunk.field_names()))));
        }
        ids[k] = *id;
      }
    }
    if (auto done = run_set_requests(std::span(&request, 1), handles, ids, &input, &at); !done) return done;
  }
  return {};
}

// The first stored edge from `from` to `to` (in the order edges were
// created) whose properties equal row `r`'s pattern values.
ExecResult<std::optional<uint64_t>> first_edge_between(const RelTable& rel, const planner::LogicalMergeRel& record,
                                                       const std::vector<std::optional<size_t>>& property_column,
                                                       const std::vector<std::vector<Value>>& values, uint64_t r,
                                                       uint64_t from, uint64_t to_node) {
  for (const auto& [to, edge] : rel.forward().find(from)) {
    if (to != to_node) continue;
    const auto stored = values.empty() ? std::vector<Value>{} : rel.edge_properties(edge);
    bool equal = true;
    for (size_t p = 0; p < values.size() && equal; ++p) {
      if (!property_column[p]) {
        return std::unexpected(exec_error(fmt::format("Rel column '{}' not found", record.properties[p].key)));
      }
      const size_t c = *property_column[p];
      equal = structurally_equal(c < stored.size() ? stored[c] : Value::null(), values[p][r]);
    }
    if (equal) return edge;
  }
  return std::nullopt;
}

// The stored edge row `r` merges onto, if any: from `src` to `dst`, or
// either way for a pattern without an arrow (between rows of one table;
// across two tables edges only go the table's way), the first created of
// the two then.
ExecResult<std::optional<uint64_t>> merged_edge(const RelTable& rel, const planner::LogicalMergeRel& record,
                                                const std::vector<std::optional<size_t>>& property_column,
                                                const std::vector<std::vector<Value>>& values, uint64_t r,
                                                uint64_t src, uint64_t dst) {
  auto match = first_edge_between(rel, record, property_column, values, r, src, dst);
  if (!match || !record.either_direction || src == dst || rel.src_table_id() != rel.dst_table_id()) return match;
  auto back = first_edge_between(rel, record, property_column, values, r, dst, src);
  if (!back) return back;
  if (*back && (!*match || **back < **match)) return back;
  return match;
}

}  // namespace

ExecResult<Chunks> execute_merge_rel(const planner::LogicalMergeRel& record, const WriteHandles& handles,
                                     Chunks input) {
  if (!any_rows(input)) {
    // Nothing to merge: the result's columns without rows, so a RETURN of
    // the relationship still finds it.
    const DataChunk* shape = shape_of(input);
    if (shape == nullptr) return input;
    auto rows = merged_rows(*handles.registry, record, {}, {}, empty_like(*shape));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return Chunks{std::move(*rows)};
  }
  TableRegistry& registry = *handles.registry;
  std::vector<StorageColumn> columns;
  uint64_t rel_id = 0;
  // A pattern without an arrow whose right node lies in the table's source
  // table goes the table's way: from its right node to its left one.
  bool reversed = false;
  {
    auto table = registry.rel_table(record.rel_table_id);
    if (!table) return std::unexpected(exec_error(fmt::format("Rel table '{}' not found", record.rel_table_name)));
    columns = (*table)->columns();
    rel_id = (*table)->table_id();
    if (auto ends = check_endpoint_tables(**table, record.src_table_id, record.dst_table_id); !ends) {
      reversed = record.either_direction &&
                 check_endpoint_tables(**table, record.dst_table_id, record.src_table_id).has_value();
      if (!reversed) return std::unexpected(std::move(ends.error()));
    }
  }
  // The column of each pattern property; none when it names no column.
  std::vector<std::optional<size_t>> property_column;
  std::vector<const binder::BoundExpr*> expressions;
  for (const binder::BoundProperty& property : record.properties) {
    std::optional<size_t> column;
    for (size_t c = 0; c < columns.size() && !column; ++c) {
      if (columns[c].name == property.key) column = c;
    }
    property_column.push_back(column);
    expressions.push_back(property.value.get());
  }

  // Every chunk's rows are merged before any SET item runs, as a node
  // MERGE does: what ON MATCH reads does not depend on where the input's
  // chunks end.
  std::vector<int64_t> matched, created;
  Positions matched_at, created_at;
  std::vector<std::vector<int64_t>> entries(input.size());
  std::vector<std::vector<uint32_t>> entry_rows(input.size());
  const std::string& src_var = reversed ? record.dst_node_var : record.src_node_var;
  const std::string& dst_var = reversed ? record.src_node_var : record.dst_node_var;
  VariableIdColumn end_columns[2] = {VariableIdColumn(src_var), VariableIdColumn(dst_var)};
  for (size_t ci = 0; ci < input.size(); ++ci) {
    const DataChunk& chunk = input[ci];
    std::optional<size_t> ends[2];
    for (int end = 0; end < 2; ++end) {
      const std::string& var = end == 0 ? src_var : dst_var;
      ends[end] = end_columns[end].in(chunk);
      if (!ends[end]) {
        return std::unexpected(exec_error(fmt::format("Bound node '{}' not found in MERGE input. Available fields: {}",
                                                      var, quoted_names(chunk.field_names()))));
      }
    }
    auto values = evaluate_for_rows(handles, expressions, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    for (size_t p = 0; p < expressions.size(); ++p) {
      if (!property_column[p]) continue;
      for (Value& v : (*values)[p]) {
        auto coerced = coerce_to_column(std::move(v), columns[*property_column[p]]);
        if (!coerced) return std::unexpected(exec_error(std::move(coerced.error())));
        v = std::move(*coerced);
      }
    }
    {
      auto table = registry.rel_table_mut(record.rel_table_id);
      if (!table) return std::unexpected(exec_error(fmt::format("Rel table '{}' not found", record.rel_table_name)));
      RelTable& rel = **table;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        const auto src = int64_cell(chunk, *ends[0], r);
        const auto dst = int64_cell(chunk, *ends[1], r);
        if (!src || !dst || *src < 0 || *dst < 0) continue;
        auto found = merged_edge(rel, record, property_column, *values, r, static_cast<uint64_t>(*src),
                                 static_cast<uint64_t>(*dst));
        if (!found) return std::unexpected(std::move(found.error()));
        const std::optional<uint64_t> match = *found;
        if (match) {
          matched.push_back(static_cast<int64_t>(*match));
          entries[ci].push_back(static_cast<int64_t>(*match));
          entry_rows[ci].push_back(static_cast<uint32_t>(r));
          matched_at.emplace_back(ci, r);
          continue;
        }
        std::vector<Value> properties(columns.size(), Value::null());
        std::vector<bool> filled(columns.size(), false);
        for (size_t p = 0; p < expressions.size(); ++p) {
          if (property_column[p] && !filled[*property_column[p]]) {
            properties[*property_column[p]] = (*values)[p][r];
            filled[*property_column[p]] = true;
          }
        }
        const uint64_t edge = rel.num_edges();
        auto done = rel.insert_edge(static_cast<uint64_t>(*src), static_cast<uint64_t>(*dst), properties);
        if (!done) {
          return std::unexpected(exec_error(fmt::format("MERGE CREATE edge failed: {}", done.error().to_string())));
        }
        WalRecordBuffer::log_rel_insert_at(handles.log(), rel_id, edge, static_cast<uint64_t>(*src),
                                           static_cast<uint64_t>(*dst), properties);
        handles.record_edge_inserts(rel, edge, 1);
        handles.push_insert_undo(rel_id, edge, 1);
        created.push_back(static_cast<int64_t>(edge));
        entries[ci].push_back(static_cast<int64_t>(edge));
        entry_rows[ci].push_back(static_cast<uint32_t>(r));
        created_at.emplace_back(ci, r);
      }
    }
  }
  // ON CREATE first: an edge a row created is found by the later rows
  // between its ends, whose ON MATCH items come after it in row order.
  if (auto done = run_edge_requests(record.on_create, handles, record, created, input, created_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = run_edge_requests(record.on_match, handles, record, matched, input, matched_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  Chunks output;
  output.reserve(input.size());
  for (size_t ci = 0; ci < input.size(); ++ci) {
    auto rows = merged_rows(registry, record, entries[ci], entry_rows[ci], input[ci]);
    if (!rows) return std::unexpected(std::move(rows.error()));
    output.push_back(std::move(*rows));
  }
  return output;
}

}  // namespace tolv::processor::write
