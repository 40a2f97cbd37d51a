#include "core/processor/write/merge.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/structural_hash.h"
#include "core/processor/write/insert.h"
#include "core/processor/write/set.h"
#include "core/processor/write/set_rows.h"
#include "core/processor/visible_rows.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

// The rows of `table` the statement's snapshot sees, ascending.
std::vector<NodeRowRef> seen_rows(const NodeTable& table, const Snapshot& snapshot) {
  std::vector<NodeRowRef> rows;
  for (const NodeGroup& group : table.node_groups()) append_visible_rows(group, snapshot, rows);
  return rows;
}

// Stored value -> the offsets holding it, ascending, for one column, as the
// statement's snapshot sees the rows; Nulls left out.
class ValueIndex {
 public:
  void build(const NodeTable& table, size_t column, const Snapshot& snapshot) {
    for (const NodeRowRef& row : seen_rows(table, snapshot)) {
      add(snapshot_value(*row.group, row.pos, column, &snapshot), row.offset());
    }
  }
  void add(const Value& v, uint64_t row) {
    if (v.is_null()) return;
    auto& bucket = buckets_[structural_hash(v)];
    for (auto& [value, offsets] : bucket) {
      if (structurally_equal(value, v)) {
        offsets.push_back(row);
        return;
      }
    }
    bucket.emplace_back(v, std::vector<uint64_t>{row});
  }
  const std::vector<uint64_t>* find(const Value& v) const {
    if (v.is_null()) return nullptr;
    auto it = buckets_.find(structural_hash(v));
    if (it == buckets_.end()) return nullptr;
    for (const auto& [value, offsets] : it->second) {
      if (structurally_equal(value, v)) return &offsets;
    }
    return nullptr;
  }

 private:
  absl::flat_hash_map<uint64_t, std::vector<std::pair<Value, std::vector<uint64_t>>>> buckets_;
};

// Whether the row holds every wanted value as the snapshot sees it (a Null
// on either side matches nothing).
bool row_holds(const NodeTable& table, uint64_t row, const std::vector<size_t>& columns,
               const std::vector<std::vector<Value>>& values, uint64_t r, const Snapshot& snapshot) {
  for (size_t c : columns) {
    const Value& wanted = values[c][r];
    const Value stored = snapshot_row_cell(table, row, c, &snapshot);
    if (wanted.is_null() || stored.is_null() || !structurally_equal(stored, wanted)) return false;
  }
  return true;
}

}  // namespace

ExecResult<void> run_set_requests(std::span<const planner::LogicalSet> requests, const WriteHandles& handles,
                                  const std::vector<int64_t>& ids, const std::vector<DataChunk>* input,
                                  const Positions* positions) {
  if (ids.empty()) return {};
  const auto present = [](const std::string& name, const std::vector<std::string>& existing) {
    return std::find(existing.begin(), existing.end(), name) != existing.end();
  };
  for (const auto& request : requests) {
    const std::string name = request.variable.empty() ? "_id" : request.variable + "._id";
    DataChunk rows = id_chunk(ids, name);
    if (input != nullptr && positions != nullptr && positions->size() == ids.size()) {
      append_input_columns(rows, *input, *positions, present);
    }
    Chunks targets{std::move(rows)};
    auto done = execute_set(request, handles, std::move(targets));
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

namespace {

// How the pattern's values find stored nodes: through the key when the
// pattern gives it, else through the first property's column (the others
// compared on each candidate).
struct MergeColumns {
  std::optional<size_t> key_column;
  std::optional<size_t> search_column;
  bool key_given = false;
  // Pattern properties in column order, the first property naming each
  // column.
  binder::BoundPropertyList first_per_column;
  std::vector<size_t> other_columns;
};

MergeColumns merge_columns(const planner::LogicalMerge& record, const std::vector<StorageColumn>& columns) {
  MergeColumns m;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].is_primary_key) m.key_column = c;
  }
  if (!record.properties.empty()) {
    for (size_t c = 0; c < columns.size() && !m.search_column; ++c) {
      if (columns[c].name == record.properties.front().key) m.search_column = c;
    }
  }
  if (m.key_column) {
    for (const auto& property : record.properties) {
      m.key_given = m.key_given || property.key == columns[*m.key_column].name;
    }
  }
  for (const auto& column : columns) {
    for (const auto& property : record.properties) {
      if (property.key == column.name) {
        m.first_per_column.push_back(property);
        break;
      }
    }
  }
  // Without the key, a node matches when it holds every pattern property:
  // the first property's column is searched through the index, the others
  // are compared on each candidate.
  if (!m.key_given && m.search_column) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c == *m.search_column) continue;
      for (const auto& property : m.first_per_column) {
        if (property.key == columns[c].name) m.other_columns.push_back(c);
      }
    }
  }
  return m;
}

// The stored nodes a row's pattern values describe. The value index and
// the rows are built at the first row that needs them, from the rows and
// values the statement's snapshot sees (a row another open transaction
// changed matches by what it held before, and the write it then gets is a
// conflict); the nodes the run creates join them.
class NodeSearch {
 public:
  NodeSearch(const MergeColumns& m, bool every_row, Snapshot snapshot)
      : m_(m), every_row_(every_row), snapshot_(snapshot) {}

  // Every stored node row `r` describes, in offset order.
  void find(const NodeTable& table, const std::vector<std::vector<Value>>& values, uint64_t r,
            std::vector<uint64_t>& found) {
    found.clear();
    if (m_.key_given) {
      const Value& key = values[*m_.key_column][r];
      if (!key.is_null()) {
        if (auto row = table.lookup_primary_key(key)) found.push_back(*row);
      }
    } else if (m_.search_column) {
      if (!index_) {
        index_.emplace();
        index_->build(table, *m_.search_column, snapshot_);
      }
      if (const std::vector<uint64_t>* candidates = index_->find(values[*m_.search_column][r])) {
        for (uint64_t offset : *candidates) {
          if (row_holds(table, offset, m_.other_columns, values, r, snapshot_)) found.push_back(offset);
        }
      }
    } else if (every_row_) {
      if (!live_rows_) {
        live_rows_.emplace();
        for (const NodeRowRef& row : seen_rows(table, snapshot_)) live_rows_->push_back(row.offset());
      }
      found = *live_rows_;
    }
  }

  // A node the run created, stored as `row` at `offset`.
  void add(const std::vector<Value>& row, uint64_t offset) {
    if (index_ && m_.search_column) index_->add(row[*m_.search_column], offset);
    if (every_row_ && live_rows_) live_rows_->push_back(offset);
  }

 private:
  const MergeColumns& m_;
  const bool every_row_;
  const Snapshot snapshot_;
  std::optional<ValueIndex> index_;
  std::optional<std::vector<uint64_t>> live_rows_;
};

// Creates the node of row `r` (nothing matched it); its offset.
ExecResult<uint64_t> create_node(const planner::LogicalMerge& record, const WriteHandles& handles,
                                 const std::vector<StorageColumn>& columns, const MergeColumns& m,
                                 const std::vector<std::vector<Value>>& values, uint64_t r, NodeTable& table,
                                 std::optional<uint64_t> reuse_floor, std::vector<Value>& row) {
  const bool serial_key =
      m.key_column && columns[*m.key_column].logical_type == static_cast<uint8_t>(LogicalType::Serial);
  if (m.key_column && !m.key_given && !serial_key) {
    return std::unexpected(
        exec_error(fmt::format("MERGE CREATE requires primary key '{}'", columns[*m.key_column].name)));
  }
  std::vector<std::vector<Value>> cells(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) cells[c].push_back(values[c][r]);
  // A SERIAL key left out of the pattern is drawn as CREATE draws it.
  if (auto filled = fill_serial_columns(record.table_name, columns, handles, cells); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  row.clear();
  row.reserve(columns.size());
  for (auto& column : cells) row.push_back(std::move(column.front()));
  auto offset = table.insert_row(row, handles.transactional(), handles.txn(), reuse_floor);
  if (!offset) {
    return std::unexpected(exec_error(fmt::format("MERGE CREATE failed: {}", offset.error().to_string())));
  }
  WalRecordBuffer::log_insert_at(handles.log(), record.table_id, *offset, row);
  handles.push_insert_undo(record.table_id, *offset, 1);
  return *offset;
}

// The merged nodes `result` (one per entry of `positions`, the input rows
// they were merged for) after the SET items, with their input rows.
ExecResult<Chunks> merged_nodes(const planner::LogicalMerge& record, TableRegistry& registry, const Chunks& input,
                                const std::vector<int64_t>& result, const Positions& positions) {
  if (result.empty()) return Chunks{empty_chunk()};
  auto table = registry.node_table(record.table_id);
  if (!table) return std::unexpected(exec_error(fmt::format("Table '{}' not found", record.table_name)));
  if (record.variable.empty()) {
    DataChunk out = read_node_rows(**table, result, "");
    table.reset();
    append_input_columns(out, input, positions, result_skip);
    append_id_column(out, result, "_id");
    return Chunks{std::move(out)};
  }
  // Named as a scan names the node, so every later clause reads it; the
  // input's other columns follow (other variables' ids included).
  const std::string prefix = record.variable + ".";
  DataChunk out = read_node_rows(**table, result, prefix);
  table.reset();
  append_id_column(out, result, record.variable + "._id");
  if (auto wrong =
          append_carried_columns(out, input, positions, carried_rule(prefix), record.carried_positions, "MERGE")) {
    return std::unexpected(exec_error(std::move(*wrong)));
  }
  return Chunks{std::move(out)};
}

}  // namespace

ExecResult<Chunks> execute_merge(const planner::LogicalMerge& record, const WriteHandles& handles, Chunks input) {
  // No input row (an empty list included, as for CREATE) merges nothing.
  if (!any_rows(input)) return Chunks{empty_chunk()};
  TableRegistry& registry = *handles.registry;
  const std::optional<uint64_t> reuse_floor = handles.reuse_floor(record.table_id);
  std::vector<StorageColumn> columns;
  {
    auto table = registry.node_table(record.table_id);
    if (!table) return std::unexpected(exec_error(fmt::format("Table '{}' not found for MERGE", record.table_name)));
    columns = (*table)->columns();
  }
  const MergeColumns m = merge_columns(record, columns);
  std::vector<int64_t> matched, created, result;
  Positions positions, matched_at, created_at;
  // A pattern without properties describes every node of the table: its
  // live rows, found once per run; the nodes the run creates join them.
  NodeSearch search(m, !m.key_given && !m.search_column && record.properties.empty(),
                    Snapshot{handles.view ? &*handles.view : nullptr, handles.txn_id});
  std::vector<uint64_t> found;
  std::vector<Value> row;
  for (size_t ci = 0; ci < input.size(); ++ci) {
    const DataChunk& chunk = input[ci];
    if (chunk.num_rows() == 0) continue;
    auto values = property_columns(m.first_per_column, columns, handles, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    auto table = registry.node_table_mut(record.table_id);
    if (!table) return std::unexpected(exec_error(fmt::format("Table '{}' not found", record.table_name)));
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // Every stored node the pattern describes matches, in offset order.
      search.find(**table, *values, r, found);
      if (!found.empty()) {
        for (uint64_t offset : found) {
          matched.push_back(static_cast<int64_t>(offset));
          result.push_back(static_cast<int64_t>(offset));
          positions.emplace_back(ci, r);
          matched_at.emplace_back(ci, r);
        }
        continue;
      }
      auto offset = create_node(record, handles, columns, m, *values, r, **table, reuse_floor, row);
      if (!offset) return std::unexpected(std::move(offset.error()));
      search.add(row, *offset);
      created.push_back(static_cast<int64_t>(*offset));
      result.push_back(static_cast<int64_t>(*offset));
      positions.emplace_back(ci, r);
      created_at.emplace_back(ci, r);
    }
  }
  // ON CREATE first: a node a row created is found by the later rows of its
  // key, whose ON MATCH items then come after its ON CREATE items, in row
  // order (the other way round, ON CREATE overwrote them).
  if (auto done = run_set_requests(record.on_create, handles, created, &input, &created_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = run_set_requests(record.on_match, handles, matched, &input, &matched_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return merged_nodes(record, registry, input, result, positions);
}

}  // namespace tolv::processor::write
