// The rel side of a single-hop step: adjacency and edge cells as a
// snapshot sees them, and the step's rel property columns.
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/processor/expand/extend_parts.h"
#include "core/processor/scan/rel_column_gather.h"

namespace tolv::processor::extend_parts {

// The (other endpoint, edge) pairs of `node` in one direction as the
// snapshot sees them: the adjacency list itself when nothing is versioned,
// else the list less the edges of writers it does not count, plus the
// edges such writers deleted, built in `scratch`.
List visible_list(const RelTable& rel, bool forward, uint64_t node, const Snapshot* snapshot, Pairs& scratch) {
  const List list = (forward ? rel.forward() : rel.backward()).find(node);
  const EdgeVersions* versions = rel.edge_versions();
  if (versions == nullptr || snapshot == nullptr || snapshot->view == nullptr) return list;
  const auto seen = [&](uint64_t edge) {
    const auto inserter = versions->inserted_by(edge);
    return !inserter || snapshot_counts(*snapshot, *inserter);
  };
  scratch.clear();
  for (const auto& pair : list) {
    if (seen(pair.second)) scratch.push_back(pair);
  }
  if (const EdgeVersions::DeletedList* deleted = versions->deleted(forward, node)) {
    for (const EdgeVersions::Deleted& d : *deleted) {
      if (!snapshot_counts(*snapshot, d.txn) && seen(d.edge)) scratch.emplace_back(d.other, d.edge);
    }
  }
  return scratch;
}

namespace {

// A property of an edge as the snapshot sees it (Null where the edge or
// the column has none).
Value edge_cell(const RelTable& rel, uint64_t edge, size_t column, const Snapshot* snapshot) {
  const EdgeVersions* versions = rel.edge_versions();
  if (versions != nullptr && snapshot != nullptr && snapshot->view != nullptr) {
    const Value* before = nullptr;
    if (const CellVersions::Chain* chain = versions->cells().find(edge, column)) {
      for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (snapshot_counts(*snapshot, it->txn)) break;
        before = &it->before;
      }
    }
    if (before != nullptr) return *before;
  }
  return column < rel.columns().size() ? rel.property(column).value(edge) : Value();
}

}  // namespace

std::string rel_prefix(const std::string& rel_var, const std::string& table_name) {
  return rel_var.empty() ? table_name : rel_var;
}

// A column of no rows, typed by its declared type (what a scan of the
// table gives), so expressions over a step that found nothing see the
// column's own type.
Column declared_empty(const StorageColumn& column) {
  auto built = build_declared_column(column, std::span<const Value* const>{});
  if (!built) return values_to_column({});
  return Column{std::move(built->array), built->type};
}

// The rel property columns `columns` (indices into the table's columns,
// in that order) at the given edges (Null where the edge is absent or the
// property list is short). Cells of typed chunks no snapshot reads
// before-images of are copied from the chunks (the column
// `values_to_column` would build from their values, when one holds a
// value).
// With `whole_chunk` the edges are every edge of one rel column chunk in
// order, and a typed chunk holding a value is handed out without a copy.
void add_rel_columns(const RelTable& rel, const std::string& prefix, std::span<const int64_t> edges,
                     std::span<const uint8_t> has_edge, std::span<const size_t> columns, ColumnSet& out,
                     const Snapshot* snapshot, bool whole_chunk) {
  std::vector<Value> cells;
  const bool as_stored = rel.edge_versions() == nullptr || snapshot == nullptr || snapshot->view == nullptr;
  for (const size_t c : columns) {
    if (edges.empty()) {
      out.add(declared_empty(rel.columns()[c]), fmt::format("{}.{}", prefix, rel.columns()[c].name));
      continue;
    }
    if (as_stored && c < rel.columns().size()) {
      const RelColumn& column = rel.property(c);
      if (const std::optional<ValueKind> kind = column.declared_kind()) {
        if (whole_chunk && static_cast<uint64_t>(edges.back()) < column.size()) {
          size_t pos = 0;
          const ColumnChunk& chunk = column.locate(static_cast<uint64_t>(edges.front()), pos);
          if (chunk.typed() && chunk.kind() == *kind && chunk.size() == edges.size() &&
              chunk.null_count() < chunk.size()) {
            if (std::shared_ptr<arrow::Array> lent = chunk.lend_array()) {
              out.add(Column{std::move(lent), physical_type_of_kind(*kind)},
                      fmt::format("{}.{}", prefix, rel.columns()[c].name));
              continue;
            }
          }
        }
        auto gathered = gather_rel_cells(column, *kind, edges, has_edge);
        if (gathered && gathered->valid > 0) {
          out.add(Column{std::move(gathered->array), physical_type_of_kind(*kind)},
                  fmt::format("{}.{}", prefix, rel.columns()[c].name));
          continue;
        }
      }
    }
    cells.resize(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
      const auto e = static_cast<uint64_t>(edges[i]);
      cells[i] = has_edge.empty() || has_edge[i] != 0 ? edge_cell(rel, e, c, snapshot) : Value();
    }
    out.add(values_to_column(cells), fmt::format("{}.{}", prefix, rel.columns()[c].name));
  }
}

std::vector<size_t> all_columns(const RelTable& rel) {
  std::vector<size_t> columns(rel.columns().size());
  for (size_t c = 0; c < columns.size(); ++c) columns[c] = c;
  return columns;
}

}  // namespace tolv::processor::extend_parts
