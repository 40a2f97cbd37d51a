#include "core/processor/write/merge_rel.h"

#include <array>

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

// Where the plan placed the id column of the end node `variable` (an ON
// CREATE / ON MATCH item's bound node): kNoPosition when not placed or not
// an end.
std::uint32_t bound_id_position(const planner::LogicalMergeRel& record, const std::string& variable) {
  if (variable == record.src_node_var) return record.src_id_position;
  if (variable == record.dst_node_var) return record.dst_id_position;
  return binder::kNoPosition;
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
      VariableIdColumn bound(request.variable, bound_id_position(record, request.variable));
      size_t last_chunk = input.size();
      std::optional<size_t> column;
      for (size_t k = 0; k < at.size(); ++k) {
        const DataChunk& chunk = input[at[k].first];
        if (at[k].first != last_chunk) {
          last_chunk = at[k].first;
          auto found = bound.in(chunk);
          if (!found) return std::unexpected(std::move(found.error()));
          column = *found;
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

// An edge the statement's snapshot sees: its number and, for an edge
// another transaction deleted that the snapshot still counts, that deleter
// (0 for an edge of the adjacency lists).
struct SeenEdge {
  uint64_t edge = 0;
  uint64_t deleter = 0;
};

// Calls visit(to, edge) for each edge from `from` the statement's snapshot
// sees: the lists (in edge order, until a visit answers false) less the
// edges of inserters it does not count, then the edges deleted by writers
// it does not count.
template <typename Visit>
void for_each_seen_edge(const RelTable& rel, const WriteHandles& handles, uint64_t from, Visit&& visit) {
  const EdgeVersions* versions = rel.edge_versions();
  const auto seen = [&](uint64_t edge) {
    if (versions == nullptr) return true;
    const auto inserter = versions->inserted_by(edge);
    return !inserter || handles.counts(*inserter);
  };
  for (const auto& [to, edge] : rel.forward().find(from)) {
    if (seen(edge) && !visit(to, SeenEdge{edge, 0})) break;
  }
  if (versions == nullptr || !handles.view) return;
  if (const EdgeVersions::DeletedList* deleted = versions->deleted(true, from)) {
    for (const EdgeVersions::Deleted& d : *deleted) {
      if (!handles.counts(d.txn) && seen(d.edge)) (void)visit(d.other, SeenEdge{d.edge, d.txn});
    }
  }
}

// The edge's properties as the snapshot sees them: a cell a writer it does
// not count changed (or deleted) reads its value from before that write.
std::vector<Value> seen_properties(const RelTable& rel, const WriteHandles& handles, uint64_t edge) {
  std::vector<Value> values = rel.edge_properties(edge);
  const EdgeVersions* versions = rel.edge_versions();
  if (versions == nullptr || !handles.view) return values;
  values.resize(rel.columns().size());
  for (size_t c = 0; c < values.size(); ++c) {
    const CellVersions::Chain* chain = versions->cells().find(edge, c);
    if (chain == nullptr) continue;
    for (auto it = chain->rbegin(); it != chain->rend() && !handles.counts(it->txn); ++it) values[c] = it->before;
  }
  return values;
}

// The first created edge from `from` to `to` the snapshot sees whose
// properties equal row `r`'s pattern values.
ExecResult<std::optional<SeenEdge>> first_edge_between(const RelTable& rel, const WriteHandles& handles,
                                                       const planner::LogicalMergeRel& record,
                                                       const std::vector<std::optional<size_t>>& property_column,
                                                       const std::vector<std::vector<Value>>& values, uint64_t r,
                                                       uint64_t from, uint64_t to_node) {
  std::optional<SeenEdge> first;
  std::optional<ExecutionError> failed;
  for_each_seen_edge(rel, handles, from, [&](uint64_t to, SeenEdge seen) {
    if (to != to_node || (first && first->edge < seen.edge)) return true;
    const auto stored = values.empty() ? std::vector<Value>{} : seen_properties(rel, handles, seen.edge);
    bool equal = true;
    for (size_t p = 0; p < values.size() && equal; ++p) {
      if (!property_column[p]) {
        failed = exec_error(fmt::format("Rel column '{}' not found", record.properties[p].key));
        return false;
      }
      const size_t c = *property_column[p];
      equal = structurally_equal(c < stored.size() ? stored[c] : Value::null(), values[p][r]);
    }
    if (equal) first = seen;
    return !equal;  // later edges of the lists come after this one
  });
  if (failed) return std::unexpected(std::move(*failed));
  return first;
}

// The edge row `r` merges onto, if any: from `src` to `dst`, or either way
// for a pattern without an arrow (between rows of one table; across two
// tables edges only go the table's way), the first created of the two then.
ExecResult<std::optional<SeenEdge>> merged_edge(const RelTable& rel, const WriteHandles& handles,
                                                const planner::LogicalMergeRel& record,
                                                const std::vector<std::optional<size_t>>& property_column,
                                                const std::vector<std::vector<Value>>& values, uint64_t r,
                                                uint64_t src, uint64_t dst) {
  auto match = first_edge_between(rel, handles, record, property_column, values, r, src, dst);
  if (!match || !record.either_direction || src == dst || rel.src_table_id() != rel.dst_table_id()) return match;
  auto back = first_edge_between(rel, handles, record, property_column, values, r, dst, src);
  if (!back) return back;
  if (*back && (!*match || (*back)->edge < (*match)->edge)) return back;
  return match;
}

// The rel table's columns and id, and whether the pattern goes against the
// table's way: a pattern without an arrow whose right node lies in the
// table's source table goes from its right node to its left one.
struct MergeRelTarget {
  std::vector<StorageColumn> columns;
  uint64_t rel_id = 0;
  bool reversed = false;
};

ExecResult<MergeRelTarget> merge_rel_target(const TableRegistry& registry, const planner::LogicalMergeRel& record) {
  MergeRelTarget target;
  auto table = registry.rel_table(record.rel_table_id);
  if (!table) return std::unexpected(exec_error(fmt::format("Rel table '{}' not found", record.rel_table_name)));
  target.columns = (*table)->columns();
  target.rel_id = (*table)->table_id();
  if (auto ends = check_endpoint_tables(**table, record.src_table_id, record.dst_table_id); !ends) {
    target.reversed =
        record.either_direction && check_endpoint_tables(**table, record.dst_table_id, record.src_table_id).has_value();
    if (!target.reversed) return std::unexpected(std::move(ends.error()));
  }
  return target;
}

// The column of each pattern property (none when it names no column) and
// the expression of its value.
struct PatternProperties {
  std::vector<std::optional<size_t>> column;
  std::vector<const binder::BoundExpr*> expressions;
};

PatternProperties pattern_properties(const planner::LogicalMergeRel& record, const std::vector<StorageColumn>& columns) {
  PatternProperties pattern;
  for (const binder::BoundProperty& property : record.properties) {
    std::optional<size_t> column;
    for (size_t c = 0; c < columns.size() && !column; ++c) {
      if (columns[c].name == property.key) column = c;
    }
    pattern.column.push_back(column);
    pattern.expressions.push_back(property.value.get());
  }
  return pattern;
}

// The pattern's values for every row of `chunk`, each in its column's type.
ExecResult<std::vector<std::vector<Value>>> pattern_values(const WriteHandles& handles, const PatternProperties& pattern,
                                                           const std::vector<StorageColumn>& columns,
                                                           const DataChunk& chunk) {
  auto values = evaluate_for_rows(handles, pattern.expressions, chunk);
  if (!values) return std::unexpected(std::move(values.error()));
  for (size_t p = 0; p < pattern.expressions.size(); ++p) {
    if (!pattern.column[p]) continue;
    for (Value& v : (*values)[p]) {
      auto coerced = coerce_to_column(std::move(v), columns[*pattern.column[p]]);
      if (!coerced) return std::unexpected(exec_error(std::move(coerced.error())));
      v = std::move(*coerced);
    }
  }
  return values;
}

// Creates the edge row `r` found no match for, with the pattern's values in
// their columns: inserted, logged, then its undo entry pushed.
ExecResult<uint64_t> create_merged_edge(RelTable& rel, const WriteHandles& handles, const MergeRelTarget& target,
                                        const PatternProperties& pattern,
                                        const std::vector<std::vector<Value>>& values, uint64_t r, uint64_t src,
                                        uint64_t dst) {
  const auto& columns = target.columns;
  std::vector<Value> properties(columns.size(), Value::null());
  std::vector<bool> filled(columns.size(), false);
  for (size_t p = 0; p < pattern.expressions.size(); ++p) {
    if (pattern.column[p] && !filled[*pattern.column[p]]) {
      properties[*pattern.column[p]] = values[p][r];
      filled[*pattern.column[p]] = true;
    }
  }
  const uint64_t edge = rel.num_edges();
  auto done = rel.insert_edge(src, dst, properties);
  if (!done) return std::unexpected(exec_error(fmt::format("MERGE CREATE edge failed: {}", done.error().to_string())));
  WalRecordBuffer::log_rel_insert_at(handles.log(), target.rel_id, edge, src, dst, properties);
  handles.record_edge_inserts(rel, edge, 1);
  handles.push_insert_undo(target.rel_id, edge, 1);
  return edge;
}

// What one input chunk merged: the edges matched and created with their
// input positions, and every merged row's edge with its row in the chunk.
struct ChunkMerge {
  std::vector<int64_t> matched, created, entries;
  std::vector<uint32_t> entry_rows;
  Positions matched_at, created_at;
};

// Merges every row of chunk `ci` whose endpoints (columns `ends`) are both
// set, in row order, so a row finds the edges the rows before it created.
ExecResult<ChunkMerge> merge_chunk_rows(TableRegistry& registry, const WriteHandles& handles,
                                        const planner::LogicalMergeRel& record, const MergeRelTarget& target,
                                        const PatternProperties& pattern,
                                        const std::vector<std::vector<Value>>& values, const Chunks& input, size_t ci,
                                        const std::array<size_t, 2>& ends) {
  const DataChunk& chunk = input[ci];
  ChunkMerge merge;
  auto table = registry.rel_table_mut(record.rel_table_id);
  if (!table) return std::unexpected(exec_error(fmt::format("Rel table '{}' not found", record.rel_table_name)));
  RelTable& rel = **table;
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    const auto src = int64_cell(chunk, ends[0], r);
    const auto dst = int64_cell(chunk, ends[1], r);
    if (!src || !dst || *src < 0 || *dst < 0) continue;
    auto found = merged_edge(rel, handles, record, pattern.column, values, r, static_cast<uint64_t>(*src),
                             static_cast<uint64_t>(*dst));
    if (!found) return std::unexpected(std::move(found.error()));
    if (const std::optional<SeenEdge> seen = *found) {
      if (seen->deleter != 0) {
        // The edge is gone under the snapshot that matched it.
        const TransactionError conflict = TransactionError::write_conflict(target.rel_id, seen->edge, seen->deleter);
        return std::unexpected(exec_error(fmt::format("MERGE of relationship {} failed in '{}': {}", seen->edge,
                                                      record.rel_table_name, conflict.to_string())));
      }
      const uint64_t match = seen->edge;
      merge.matched.push_back(static_cast<int64_t>(match));
      merge.entries.push_back(static_cast<int64_t>(match));
      merge.entry_rows.push_back(static_cast<uint32_t>(r));
      merge.matched_at.emplace_back(ci, r);
      continue;
    }
    auto edge = create_merged_edge(rel, handles, target, pattern, values, r, static_cast<uint64_t>(*src),
                                   static_cast<uint64_t>(*dst));
    if (!edge) return std::unexpected(std::move(edge.error()));
    merge.created.push_back(static_cast<int64_t>(*edge));
    merge.entries.push_back(static_cast<int64_t>(*edge));
    merge.entry_rows.push_back(static_cast<uint32_t>(r));
    merge.created_at.emplace_back(ci, r);
  }
  return merge;
}

// The columns of a chunk's source and destination node ids, in that order.
ExecResult<std::array<size_t, 2>> merge_endpoint_columns(const DataChunk& chunk,
                                                         std::span<VariableIdColumn, 2> end_columns,
                                                         const std::string& src_var, const std::string& dst_var) {
  std::array<size_t, 2> ends{};
  for (int end = 0; end < 2; ++end) {
    const std::string& var = end == 0 ? src_var : dst_var;
    const auto found = end_columns[end].in(chunk);
    if (!found) return std::unexpected(found.error());
    const std::optional<size_t> column = *found;
    if (!column) {
      return std::unexpected(exec_error(fmt::format("Bound node '{}' not found in MERGE input. Available fields: {}",
                                                    var, quoted_names(chunk.field_names()))));
    }
    ends[end] = *column;
  }
  return ends;
}

// Input without rows merges nothing: the result's columns without rows, so
// a RETURN of the relationship still finds it.
ExecResult<Chunks> merge_no_rows(const planner::LogicalMergeRel& record, const WriteHandles& handles, Chunks input) {
  const DataChunk* shape = shape_of(input);
  if (shape == nullptr) return input;
  auto rows = merged_rows(*handles.registry, record, {}, {}, empty_like(*shape));
  if (!rows) return std::unexpected(std::move(rows.error()));
  return Chunks{std::move(*rows)};
}

}  // namespace

ExecResult<Chunks> execute_merge_rel(const planner::LogicalMergeRel& record, const WriteHandles& handles,
                                     Chunks input) {
  if (!any_rows(input)) return merge_no_rows(record, handles, std::move(input));
  TableRegistry& registry = *handles.registry;
  auto target = merge_rel_target(registry, record);
  if (!target) return std::unexpected(std::move(target.error()));
  const PatternProperties pattern = pattern_properties(record, target->columns);

  // Every chunk's rows are merged before any SET item runs, as a node
  // MERGE does: what ON MATCH reads does not depend on where the input's
  // chunks end.
  std::vector<ChunkMerge> merges;
  merges.reserve(input.size());
  ChunkMerge all;
  const std::string& src_var = target->reversed ? record.dst_node_var : record.src_node_var;
  const std::string& dst_var = target->reversed ? record.src_node_var : record.dst_node_var;
  const std::uint32_t src_at = target->reversed ? record.dst_id_position : record.src_id_position;
  const std::uint32_t dst_at = target->reversed ? record.src_id_position : record.dst_id_position;
  VariableIdColumn end_columns[2] = {VariableIdColumn(src_var, src_at), VariableIdColumn(dst_var, dst_at)};
  for (size_t ci = 0; ci < input.size(); ++ci) {
    const DataChunk& chunk = input[ci];
    auto ends = merge_endpoint_columns(chunk, end_columns, src_var, dst_var);
    if (!ends) return std::unexpected(std::move(ends.error()));
    auto values = pattern_values(handles, pattern, target->columns, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    auto merge = merge_chunk_rows(registry, handles, record, *target, pattern, *values, input, ci, *ends);
    if (!merge) return std::unexpected(std::move(merge.error()));
    all.matched.insert(all.matched.end(), merge->matched.begin(), merge->matched.end());
    all.created.insert(all.created.end(), merge->created.begin(), merge->created.end());
    all.matched_at.insert(all.matched_at.end(), merge->matched_at.begin(), merge->matched_at.end());
    all.created_at.insert(all.created_at.end(), merge->created_at.begin(), merge->created_at.end());
    merges.push_back(std::move(*merge));
  }
  // ON CREATE first: an edge a row created is found by the later rows
  // between its ends, whose ON MATCH items come after it in row order.
  if (auto done = run_edge_requests(record.on_create, handles, record, all.created, input, all.created_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = run_edge_requests(record.on_match, handles, record, all.matched, input, all.matched_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  Chunks output;
  output.reserve(input.size());
  for (size_t ci = 0; ci < input.size(); ++ci) {
    auto rows = merged_rows(registry, record, merges[ci].entries, merges[ci].entry_rows, input[ci]);
    if (!rows) return std::unexpected(std::move(rows.error()));
    output.push_back(std::move(*rows));
  }
  return output;
}

}  // namespace tolv::processor::write
