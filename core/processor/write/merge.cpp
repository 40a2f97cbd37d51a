#include "core/processor/write/merge.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/structural_hash.h"
#include "core/processor/write/insert.h"
#include "core/processor/write/set.h"
#include "core/processor/write/set_rows.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;

// Stored value -> the offsets holding it, ascending, for one column; Nulls
// left out.
class ValueIndex {
 public:
  void build(const NodeTable& table, size_t column) {
    for (uint64_t row = 0; row < table.num_rows(); ++row) {
      const std::optional<Value> v = table.value_at(row, column);
      if (v) add(*v, row);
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

// Whether the stored row holds every wanted value (a Null on either side
// matches nothing).
bool row_holds(const NodeTable& table, uint64_t row, const std::vector<size_t>& columns,
               const std::vector<std::vector<Value>>& values, uint64_t r) {
  for (size_t c : columns) {
    const Value& wanted = values[c][r];
    const std::optional<Value> stored = table.value_at(row, c);
    if (wanted.is_null() || !stored || stored->is_null() || !structurally_equal(*stored, wanted)) {
      return false;
    }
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
  // Pattern properties in column order (the first property naming each
  // column), and the key and search properties.
  std::optional<size_t> key_column;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].is_primary_key) key_column = c;
  }
  std::optional<size_t> search_column;
  if (!record.properties.empty()) {
    for (size_t c = 0; c < columns.size() && !search_column; ++c) {
      if (columns[c].name == record.properties.front().key) search_column = c;
    }
  }
  bool key_given = false;
  if (key_column) {
    for (const auto& property : record.properties) key_given = key_given || property.key == columns[*key_column].name;
  }
  binder::BoundPropertyList first_per_column;
  for (const auto& column : columns) {
    for (const auto& property : record.properties) {
      if (property.key == column.name) {
        first_per_column.push_back(property);
        break;
      }
    }
  }

  // Without the key, a node matches when it holds every pattern property:
  // the first property's column is searched through the index, the others
  // are compared on each candidate.
  std::vector<size_t> other_columns;
  if (!key_given && search_column) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c == *search_column) continue;
      for (const auto& property : first_per_column) {
        if (property.key == columns[c].name) other_columns.push_back(c);
      }
    }
  }

  std::vector<int64_t> matched, created, result;
  Positions positions, matched_at, created_at;
  std::optional<ValueIndex> index;
  // A pattern without properties describes every node of the table: its
  // live rows, found once per run; the nodes the run creates join them.
  const bool every_row = !key_given && !search_column && record.properties.empty();
  std::optional<std::vector<uint64_t>> live_rows;
  std::vector<uint64_t> found;
  for (size_t ci = 0; ci < input.size(); ++ci) {
    const DataChunk& chunk = input[ci];
    if (chunk.num_rows() == 0) continue;
    auto values = property_columns(first_per_column, columns, handles, chunk);
    if (!values) return std::unexpected(std::move(values.error()));
    auto table = registry.node_table_mut(record.table_id);
    if (!table) return std::unexpected(exec_error(fmt::format("Table '{}' not found", record.table_name)));
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // Every stored node the pattern describes matches, in offset order.
      found.clear();
      if (key_given) {
        const Value& key = (*values)[*key_column][r];
        if (!key.is_null()) {
          if (auto row = (*table)->lookup_primary_key(key)) found.push_back(*row);
        }
      } else if (search_column) {
        if (!index) {
          index.emplace();
          index->build(**table, *search_column);
        }
        if (const std::vector<uint64_t>* candidates = index->find((*values)[*search_column][r])) {
          for (uint64_t offset : *candidates) {
            if (row_holds(**table, offset, other_columns, *values, r)) found.push_back(offset);
          }
        }
      } else if (every_row) {
        if (!live_rows) {
          live_rows.emplace();
          for (uint64_t row = 0; row < (*table)->num_rows(); ++row) {
            if (!(*table)->is_deleted(row)) live_rows->push_back(row);
          }
        }
        found = *live_rows;
      }
      if (!found.empty()) {
        for (uint64_t offset : found) {
          matched.push_back(static_cast<int64_t>(offset));
          result.push_back(static_cast<int64_t>(offset));
          positions.emplace_back(ci, r);
          matched_at.emplace_back(ci, r);
        }
        continue;
      }
      const bool serial_key =
          key_column && columns[*key_column].logical_type == static_cast<uint8_t>(LogicalType::Serial);
      if (key_column && !key_given && !serial_key) {
        return std::unexpected(
            exec_error(fmt::format("MERGE CREATE requires primary key '{}'", columns[*key_column].name)));
      }
      std::vector<std::vector<Value>> cells(columns.size());
      for (size_t c = 0; c < columns.size(); ++c) cells[c].push_back((*values)[c][r]);
      // A SERIAL key left out of the pattern is drawn as CREATE draws it.
      if (auto filled = fill_serial_columns(record.table_name, columns, handles, cells); !filled) {
        return std::unexpected(std::move(filled.error()));
      }
      std::vector<Value> row;
      row.reserve(columns.size());
      for (auto& column : cells) row.push_back(std::move(column.front()));
      auto offset = (*table)->insert_row(row, handles.transactional(), handles.txn(), reuse_floor);
      if (!offset) {
        return std::unexpected(exec_error(fmt::format("MERGE CREATE failed: {}", offset.error().to_string())));
      }
      WalRecordBuffer::log_insert_at(handles.log(), record.table_id, *offset, row);
      handles.push_insert_undo(record.table_id, *offset, 1);
      if (index && search_column) index->add(row[*search_column], *offset);
      if (every_row && live_rows) live_rows->push_back(*offset);
      created.push_back(static_cast<int64_t>(*offset));
      result.push_back(static_cast<int64_t>(*offset));
      positions.emplace_back(ci, r);
      created_at.emplace_back(ci, r);
    }
  }
  if (auto done = run_set_requests(record.on_match, handles, matched, &input, &matched_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = run_set_requests(record.on_create, handles, created, &input, &created_at); !done) {
    return std::unexpected(std::move(done.error()));
  }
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
  append_input_columns(out, input, positions, [&](const std::string& name, const std::vector<std::string>& existing) {
    if (name == "_id" || name.starts_with(prefix)) return true;
    return std::find(existing.begin(), existing.end(), name) != existing.end();
  });
  return Chunks{std::move(out)};
}

}  // namespace tolv::processor::write
