#include "core/processor/write/delete.h"

#include <fmt/format.h>

#include <arrow/array.h>

#include <algorithm>
#include <set>

#include "core/processor/expand/expand_columns.h"
#include "core/processor/write/early_conflicts.h"
#include "core/processor/write/write_slices.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/undo_log.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

// The ids of the target variable's column (at `placed` when the plan placed
// it), in input order, duplicates kept.
ExecResult<std::vector<int64_t>> gather_ids(const Chunks& input, const std::string& variable, std::uint32_t placed) {
  std::vector<int64_t> ids;
  TargetIdColumn target(variable, "DELETE", placed);
  for (const DataChunk& chunk : input) {
    if (chunk.num_columns() == 0 || chunk.num_rows() == 0) continue;
    auto column = target.in(chunk);
    if (!column) return std::unexpected(std::move(column.error()));
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      if (auto id = int64_cell(chunk, *column, r)) ids.push_back(*id);
    }
  }
  return ids;
}

// The result: each input chunk with rows, behind the column of its
// target ids (null where a row has none). Called once every id is deleted,
// so the id column exists in every such chunk.
ExecResult<Chunks> passed_on(Chunks input, const std::string& variable, std::uint32_t placed) {
  Chunks out;
  out.reserve(input.size());
  std::vector<int64_t> ids;
  std::vector<uint8_t> valid;
  TargetIdColumn target(variable, "DELETE", placed);
  for (DataChunk& chunk : input) {
    if (chunk.num_columns() == 0 || chunk.num_rows() == 0) continue;
    auto column = target.in(chunk);
    if (!column) return std::unexpected(std::move(column.error()));
    ids.assign(chunk.num_rows(), 0);
    valid.assign(chunk.num_rows(), 0);
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      if (auto id = int64_cell(chunk, *column, r)) {
        ids[r] = *id;
        valid[r] = 1;
      }
    }
    ColumnSet cols;
    cols.add(nullable_int64_column(ids, valid), PhysicalType::Int64, "");
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      cols.add(chunk.columns()[c], chunk.column_types()[c], output_field_name(chunk, c));
    }
    out.push_back(std::move(cols).into_chunk(chunk.num_rows()));
  }
  return out;
}

// No row: the columns `passed_on` gives, without rows (the id column
// first), so the operators after see the same names either way.
Chunks emptied(Chunks input) {
  for (DataChunk& chunk : input) {
    if (chunk.num_columns() == 0) {
      chunk = DataChunk::without_columns(0);
      continue;
    }
    ColumnSet cols;
    cols.add(nullable_int64_column({}, {}), PhysicalType::Int64, "");
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      cols.add(chunk.columns()[c]->Slice(0, 0), chunk.column_types()[c], output_field_name(chunk, c));
    }
    chunk = std::move(cols).into_chunk(0);
  }
  return input;
}

std::vector<uint8_t> old_row_bytes(const NodeTable& table, uint64_t row) {
  std::vector<uint8_t> bytes;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const auto one = table.get_value(row, c);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

bool touches(const RelTable& rel, uint64_t table_id, uint64_t node) {
  if (rel.src_table_id() == table_id && !rel.forward().find(node).empty()) return true;
  return rel.dst_table_id() == table_id && !rel.backward().find(node).empty();
}

// An edge of `node` that a transaction the statement does not count has
// deleted (edge number and deleter): the edge is out of the adjacency
// lists, but the statement still sees it, and it comes back should its
// deleter roll back. A node is deleted only once no such edge is left, so
// a deleted node never gets an edge back, and its row can be taken again.
std::optional<std::pair<uint64_t, uint64_t>> unseen_deleted_edge(const RelTable& rel, uint64_t table_id,
                                                                 uint64_t node, const WriteHandles& handles) {
  const EdgeVersions* versions = rel.edge_versions();
  if (versions == nullptr) return std::nullopt;
  for (const bool forward : {true, false}) {
    if ((forward ? rel.src_table_id() : rel.dst_table_id()) != table_id) continue;
    if (const EdgeVersions::DeletedList* list = versions->deleted(forward, node)) {
      for (const EdgeVersions::Deleted& d : *list) {
        if (!handles.counts(d.txn)) return std::pair{d.edge, d.txn};
      }
    }
  }
  return std::nullopt;
}

// Deletes every edge incident to `ids`, table by table (ascending id), each
// edge once, in adjacency order, and adds them to `written`: they join the
// write sets with the nodes, so another open writer of such an edge is a
// conflict rather than a change lost with the edge. An edge another
// transaction deleted and the statement does not count yet is a write
// conflict.
ExecResult<void> detach_edges(const WriteHandles& handles, uint64_t table_id, const std::vector<int64_t>& ids,
                              std::vector<RowRef>& written) {
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> doomed;
  {
    auto rels = handles.registry->rel_table_entries();
    for (const auto& [id, rel] : rels) {
      if (rel->src_table_id() != table_id && rel->dst_table_id() != table_id) continue;
      std::vector<uint64_t> edges;
      std::set<uint64_t> seen;
      auto add = [&](const AdjacencyLists& adjacency, int64_t node) {
        for (const auto& [other, edge] : adjacency.find(static_cast<uint64_t>(node))) {
          if (seen.insert(edge).second) edges.push_back(edge);
        }
      };
      for (int64_t node : ids) {
        if (node < 0) continue;
        if (rel->src_table_id() == table_id) add(rel->forward(), node);
        if (rel->dst_table_id() == table_id) add(rel->backward(), node);
        if (auto unseen = unseen_deleted_edge(*rel, table_id, static_cast<uint64_t>(node), handles)) {
          return std::unexpected(exec_error(
              fmt::format("DELETE of relationship {} failed in '{}': {}", unseen->first, rel->name(),
                          TransactionError::write_conflict(*id, unseen->first, unseen->second).to_string())));
        }
      }
      if (!edges.empty()) doomed.emplace_back(*id, std::move(edges));
    }
  }
  for (const auto& [rel_id, edges] : doomed) {
    auto done = in_write_slices<ExecResult<void>>(
        edges.size(), [&] { return handles.registry->rel_table_mut(rel_id); },
        [&](RelTable& rel, size_t k) -> ExecResult<void> {
          const uint64_t edge = edges[k];
          handles.push_versioned_undo(rel, UndoEntry{old_edge_bytes(rel, edge), rel_id, edge, 0, UndoKind::Delete});
          auto deleted = rel.delete_edge(edge);
          if (!deleted) {
            handles.pop_undo();
            return std::unexpected(exec_error(fmt::format("DELETE of relationship {} failed in '{}': {}", edge,
                                                          rel.name(), deleted.error().to_string())));
          }
          WalRecordBuffer::log_delete(handles.log(), rel_id, edge);
          return {};
        },
        // Dropped meanwhile: its edges are gone with it.
        []() -> ExecResult<void> { return {}; });
    if (!done) return done;
    for (const uint64_t edge : edges) written.emplace_back(rel_id, edge);
  }
  return {};
}

}  // namespace

std::vector<uint8_t> old_edge_bytes(const RelTable& table, uint64_t edge) {
  std::vector<uint8_t> bytes;
  uint64_t src = kDeletedEndpoint;
  uint64_t dst = kDeletedEndpoint;
  if (edge < table.edges().size()) std::tie(src, dst) = table.edges()[edge];
  encode_value(bytes, Value::uint64(src));
  encode_value(bytes, Value::uint64(dst));
  for (const Value& v : table.edge_properties(edge)) encode_value(bytes, v);
  return bytes;
}

namespace {

using Ids = std::vector<int64_t>;

// Deletes the edges `ids` a slice at a time. A row another transaction
// wrote fails the statement before anything is deleted (the same test, and
// the same first row, as at its end).
ExecResult<void> delete_rels(const planner::LogicalDelete& record, const WriteHandles& handles, const Ids& ids) {
  if (auto conflict = conflict_before_write(handles, record.table_id, ids)) {
    return std::unexpected(std::move(*conflict));
  }
  return in_write_slices<ExecResult<void>>(
      ids.size(), [&] { return handles.registry->rel_table_mut(record.table_id); },
      [&](RelTable& rel, size_t k) -> ExecResult<void> {
        const int64_t id = ids[k];
        const auto edge = static_cast<uint64_t>(id);
        handles.push_versioned_undo(rel,
                                    UndoEntry{old_edge_bytes(rel, edge), record.table_id, edge, 0, UndoKind::Delete});
        auto done = id < 0 ? std::expected<void, StorageError>(std::unexpected(StorageError::page(
                                 fmt::format("Edge index {} out of range", id))))
                           : rel.delete_edge(edge);
        if (!done) {
          handles.pop_undo();
          return std::unexpected(exec_error(fmt::format("DELETE of relationship {} failed in '{}': {}", id,
                                                        record.table_name, done.error().to_string())));
        }
        WalRecordBuffer::log_delete(handles.log(), record.table_id, edge);
        return {};
      },
      [&]() -> ExecResult<void> {
        return std::unexpected(exec_error(fmt::format("Rel table '{}' not found for DELETE", record.table_name)));
      });
}

// A plain DELETE refuses the first node with an edge (or with an edge
// deleted where this transaction does not see it), then tests for rows
// other transactions wrote, as for edges.
ExecResult<void> check_nodes_detached(const planner::LogicalDelete& record, const WriteHandles& handles,
                                      const Ids& ids) {
  std::optional<int64_t> attached;
  {
    auto rels = handles.registry->rel_table_entries();
    for (size_t i = 0; i < ids.size() && !attached; ++i) {
      const int64_t id = ids[i];
      for (const auto& [rel_id, rel] : rels) {
        if (id >= 0 && (touches(*rel, record.table_id, static_cast<uint64_t>(id)) ||
                        unseen_deleted_edge(*rel, record.table_id, static_cast<uint64_t>(id), handles))) {
          attached = id;
        }
      }
    }
  }
  if (attached) {
    return std::unexpected(exec_error(
        fmt::format("Cannot delete node {} because it has incident edges (use DETACH DELETE)", *attached)));
  }
  // (A DETACH DELETE's end tests the edges it takes first.)
  if (auto conflict = conflict_before_write(handles, record.table_id, ids)) {
    return std::unexpected(std::move(*conflict));
  }
  return {};
}

// Deletes the node rows `ids` a slice at a time.
ExecResult<void> delete_nodes(const planner::LogicalDelete& record, const WriteHandles& handles, const Ids& ids) {
  return in_write_slices<ExecResult<void>>(
      ids.size(), [&] { return handles.registry->node_table_mut(record.table_id); },
      [&](NodeTable& table, size_t k) -> ExecResult<void> {
        const int64_t id = ids[k];
        const auto row = static_cast<uint64_t>(id);
        // A row deleted already keeps that delete: this one writes nothing
        // (the statement's end finds the other deleter as a conflict).
        const bool deleted_before = id >= 0 && table.is_deleted(row);
        handles.push_versioned_undo(
            table, UndoEntry{old_row_bytes(table, row), record.table_id, row, deleted_before ? kRowDeletedBefore : 0,
                             UndoKind::Delete});
        auto done = id < 0 ? std::expected<void, StorageError>(std::unexpected(StorageError::page(
                                 fmt::format("Row index {} out of range (num_rows={})", id, table.num_rows()))))
                     : deleted_before ? std::expected<void, StorageError>()
                                      : table.delete_row(row, handles.transactional(), handles.txn());
        if (!done) {
          handles.pop_undo();
          return std::unexpected(exec_error(
              fmt::format("DELETE of node {} failed in '{}': {}", id, record.table_name, done.error().to_string())));
        }
        WalRecordBuffer::log_delete(handles.log(), record.table_id, row);
        return {};
      },
      [&]() -> ExecResult<void> {
        return std::unexpected(exec_error(fmt::format("Node table '{}' not found for DELETE", record.table_name)));
      });
}

}  // namespace

ExecResult<Chunks> execute_delete(const planner::LogicalDelete& record, const WriteHandles& handles, Chunks input,
                                  std::vector<RowRef>& detached) {
  auto ids = gather_ids(input, record.variable, record.id_position);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Rows whose target is Null (an OPTIONAL MATCH that found nothing)
  // delete nothing and are handed on like the others.
  if (ids->empty()) {
    const bool rows = std::any_of(input.begin(), input.end(),
                                  [](const DataChunk& c) { return c.num_columns() > 0 && c.num_rows() > 0; });
    return rows ? passed_on(std::move(input), record.variable, record.id_position) : emptied(std::move(input));
  }
  if (!record.is_node) {
    if (auto deleted = delete_rels(record, handles, *ids); !deleted) return std::unexpected(std::move(deleted.error()));
    return passed_on(std::move(input), record.variable, record.id_position);
  }
  if (!record.detach) {
    if (auto checked = check_nodes_detached(record, handles, *ids); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  } else if (auto done = detach_edges(handles, record.table_id, *ids, detached); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto deleted = delete_nodes(record, handles, *ids); !deleted) return std::unexpected(std::move(deleted.error()));
  return passed_on(std::move(input), record.variable, record.id_position);
}

}  // namespace tolv::processor::write
