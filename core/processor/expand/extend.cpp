#include "core/processor/expand/extend.h"

#include <fmt/format.h>

#include "core/processor/expand/expand_columns.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
using ast::Direction;

const Pairs* adjacency_list(const RelTable::Adjacency& map, uint64_t node) {
  auto it = map.find(node);
  return it == map.end() ? nullptr : &it->second;
}

// The (other endpoint, edge) pairs of `node` in one direction as the
// snapshot sees them: the adjacency list itself when nothing is versioned,
// else the list less the edges of writers it does not count, plus the
// edges such writers deleted, built in `scratch`.
const Pairs* visible_list(const RelTable& rel, bool forward, uint64_t node, const Snapshot* snapshot,
                          Pairs& scratch) {
  const Pairs* list = adjacency_list(forward ? rel.forward() : rel.backward(), node);
  const EdgeVersions* versions = rel.edge_versions();
  if (versions == nullptr || snapshot == nullptr || snapshot->view == nullptr) return list;
  const auto seen = [&](uint64_t edge) {
    const auto inserter = versions->inserted_by(edge);
    return !inserter || snapshot_counts(*snapshot, *inserter);
  };
  scratch.clear();
  if (list != nullptr) {
    for (const auto& pair : *list) {
      if (seen(pair.second)) scratch.push_back(pair);
    }
  }
  if (const EdgeVersions::DeletedList* deleted = versions->deleted(forward, node)) {
    for (const EdgeVersions::Deleted& d : *deleted) {
      if (!snapshot_counts(*snapshot, d.txn) && seen(d.edge)) scratch.emplace_back(d.other, d.edge);
    }
  }
  return &scratch;
}

// A property of an edge as the snapshot sees it.
const Value* edge_cell(const RelTable& rel, uint64_t edge, size_t column, const Snapshot* snapshot) {
  const auto& props = rel.properties();
  const Value* cell = column < props.size() && edge < props[column].size() ? &props[column][edge] : nullptr;
  const EdgeVersions* versions = rel.edge_versions();
  if (versions == nullptr || snapshot == nullptr || snapshot->view == nullptr) return cell;
  if (const CellVersions::Chain* chain = versions->cells().find(edge, column)) {
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
      if (snapshot_counts(*snapshot, it->txn)) break;
      cell = &it->before;
    }
  }
  return cell;
}

// A node cell as the snapshot sees it (a row deleted by a transaction it
// does not count keeps its values).
const Value* node_cell(const NodeTable& table, uint64_t row, size_t column, const Snapshot* snapshot) {
  const Value* cell = table.value_at(row, column);
  const uint64_t index = row / kNodeGroupCapacity;
  if (snapshot == nullptr || index >= table.node_groups().size()) return cell;
  const NodeGroup& group = table.node_groups()[index];
  if (row < group.start_row()) return cell;
  return snapshot_cell(group, row - group.start_row(), column, cell, snapshot);
}

std::string rel_prefix(const std::string& rel_var, const std::string& table_name) {
  return rel_var.empty() ? table_name : rel_var;
}

// One column per rel property at the given edges (Null where the edge is
// absent or the property list is short).
void add_rel_columns(const RelTable& rel, const std::string& prefix, std::span<const int64_t> edges,
                     std::span<const uint8_t> has_edge, ColumnSet& out, const Snapshot* snapshot) {
  std::vector<Value> cells(edges.size());
  for (size_t c = 0; c < rel.columns().size(); ++c) {
    for (size_t i = 0; i < edges.size(); ++i) {
      const auto e = static_cast<uint64_t>(edges[i]);
      const Value* cell = has_edge.empty() || has_edge[i] != 0 ? edge_cell(rel, e, c, snapshot) : nullptr;
      cells[i] = cell != nullptr ? *cell : Value();
    }
    out.add(values_to_column(cells), fmt::format("{}.{}", prefix, rel.columns()[c].name));
  }
}

}  // namespace

ExecResult<Chunks> execute_extend(const planner::LogicalExtend& extend, const TableRegistry& tables, Chunks input,
                                  const Snapshot* snapshot) {
  bool any_rows = false;
  for (const auto& c : input) any_rows = any_rows || c.num_rows() > 0;
  if (!any_rows) return input;

  auto rel_guard = tables.rel_table_by_name(extend.rel_table_name);
  if (!rel_guard) return std::unexpected(execution_error(fmt::format("Rel table {} not found", extend.rel_table_name)));
  auto dst_guard = tables.node_table_by_name(extend.dst_table_name);
  if (!dst_guard) return std::unexpected(execution_error(fmt::format("Node table {} not found", extend.dst_table_name)));
  const RelTable& rel = **rel_guard;
  const NodeTable& dst = **dst_guard;
  const std::string prefix = rel_prefix(extend.rel_var, extend.rel_table_name);
  // Forward neighbours are rows of the relationship's destination table,
  // backward ones of its source table: a direction whose neighbours are not
  // rows of `dst` is not walked (an undirected step between two tables
  // reads only the adjacency its source node is keyed in).
  const bool fwd = extend.direction != Direction::RightToLeft && rel.dst_table_id() == dst.table_id();
  const bool bwd = extend.direction != Direction::LeftToRight && rel.src_table_id() == dst.table_id();

  Chunks out;
  out.reserve(input.size());
  std::vector<uint32_t> rows;
  std::vector<int64_t> nbrs;
  std::vector<int64_t> edges;
  Pairs scratch;
  for (const DataChunk& chunk : input) {
    auto id_col = find_node_id_column(chunk, extend.bound_node_var);
    if (!id_col) {
      return std::unexpected(execution_error(fmt::format("Bound node variable {} not found in Extend input. Available fields: {}",
                                                         extend.bound_node_var, field_list_text(chunk))));
    }
    rows.clear();
    nbrs.clear();
    edges.clear();
    const auto add_matches = [&](uint32_t row, const Pairs* list) {
      if (list == nullptr) return;
      for (const auto& [nbr, edge] : *list) {
        if (nbr >= dst.num_rows()) continue;  // an endpoint the table does not hold
        rows.push_back(row);
        nbrs.push_back(static_cast<int64_t>(nbr));
        edges.push_back(static_cast<int64_t>(edge));
      }
    };
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto src = read_offset(chunk, *id_col, r);
      if (!src) continue;
      if (fwd) add_matches(static_cast<uint32_t>(r), visible_list(rel, true, *src, snapshot, scratch));
      if (bwd) add_matches(static_cast<uint32_t>(r), visible_list(rel, false, *src, snapshot, scratch));
    }

    ColumnSet cols;
    if (auto ok = gather_input(chunk, rows, cols); !ok) return std::unexpected(ok.error());
    add_rel_columns(rel, prefix, edges, {}, cols, snapshot);
    if (!extend.rel_var.empty()) cols.add(int64_column(edges), PhysicalType::Int64, fmt::format("{}._id", prefix));
    std::vector<Value> cells(nbrs.size());
    for (size_t d = 0; d < dst.columns().size(); ++d) {
      for (size_t i = 0; i < nbrs.size(); ++i) {
        const Value* v = node_cell(dst, static_cast<uint64_t>(nbrs[i]), d, snapshot);
        cells[i] = v != nullptr ? *v : Value();
      }
      cols.add(values_to_column(cells), fmt::format("{}.{}", extend.dst_node_var, dst.columns()[d].name));
    }
    cols.add(int64_column(nbrs), PhysicalType::Int64, fmt::format("{}._id", extend.dst_node_var));
    out.push_back(std::move(cols).into_chunk(rows.size()));
  }
  return out;
}

ExecResult<Chunks> execute_optional_extend(const planner::LogicalOptionalExtend& extend, const TableRegistry& tables,
                                           Chunks input, const Snapshot* snapshot) {
  if (input.empty()) return input;
  auto rel_guard = tables.rel_table_by_name(extend.rel_table_name);
  if (!rel_guard) return std::unexpected(execution_error(fmt::format("Rel table {} not found", extend.rel_table_name)));
  const RelTable& rel = **rel_guard;
  const std::string prefix = rel_prefix(extend.rel_var, extend.rel_table_name);
  const bool fwd = extend.direction != Direction::RightToLeft;
  const bool bwd = extend.direction != Direction::LeftToRight;
  const auto missing = [](const std::string& var, const DataChunk& chunk) {
    return std::unexpected(execution_error(fmt::format("Node variable {} not found in OptionalExtend input. Available fields: {}",
                                                       var, field_list_text(chunk))));
  };

  Chunks out;
  out.reserve(input.size());
  std::vector<uint32_t> rows;
  std::vector<int64_t> edges;
  std::vector<uint8_t> found;
  Pairs scratch;
  for (DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) {
      out.push_back(std::move(chunk));
      continue;
    }
    auto src_col = find_node_id_column(chunk, extend.src_node_var);
    if (!src_col) return missing(extend.src_node_var, chunk);
    std::optional<size_t> dst_col;
    if (!extend.dst_node_var.empty()) {
      dst_col = find_node_id_column(chunk, extend.dst_node_var);
      if (!dst_col) return missing(extend.dst_node_var, chunk);
    }
    rows.clear();
    edges.clear();
    found.clear();
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const auto row = static_cast<uint32_t>(r);
      const size_t before = rows.size();
      const auto take = [&](uint64_t edge) {
        rows.push_back(row);
        edges.push_back(static_cast<int64_t>(edge));
        found.push_back(1);
      };
      auto src = read_offset(chunk, *src_col, r);
      if (src && dst_col) {
        // Destination bound: the first edge joining the two, forward first.
        if (auto dst = read_offset(chunk, *dst_col, r)) {
          for (const bool forward : {true, false}) {
            if ((forward ? !fwd : !bwd) || rows.size() != before) continue;
            const Pairs* list = visible_list(rel, forward, *src, snapshot, scratch);
            if (list == nullptr) continue;
            for (const auto& [nbr, edge] : *list) {
              if (nbr == *dst) {
                take(edge);
                break;
              }
            }
          }
        }
      } else if (src) {
        if (const Pairs* list = fwd ? visible_list(rel, true, *src, snapshot, scratch) : nullptr) {
          for (const auto& pair : *list) take(pair.second);
        }
        if (const Pairs* list = bwd ? visible_list(rel, false, *src, snapshot, scratch) : nullptr) {
          // A self-loop is in both lists of its node: the forward pass took it.
          for (const auto& [other, edge] : *list) {
            if (!(fwd && other == *src)) take(edge);
          }
        }
      }
      if (rows.size() == before) {
        rows.push_back(row);
        edges.push_back(0);
        found.push_back(0);
      }
    }
    ColumnSet cols;
    if (auto ok = gather_input(chunk, rows, cols); !ok) return std::unexpected(ok.error());
    add_rel_columns(rel, prefix, edges, found, cols, snapshot);
    cols.add(nullable_int64_column(edges, found), PhysicalType::Int64, fmt::format("{}._id", prefix));
    out.push_back(std::move(cols).into_chunk(rows.size()));
  }
  return out;
}

}  // namespace tolv::processor
