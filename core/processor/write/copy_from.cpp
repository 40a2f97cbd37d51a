#include "core/processor/write/copy_from.h"

#include <fmt/format.h>

#include "core/formats/parquet/parquet_reader.h"
#include "core/processor/write/copy_options.h"

namespace tolv::processor::write {

namespace {

using Chunks = std::vector<DataChunk>;
using Rows = std::vector<std::vector<Value>>;

struct Target {
  std::string name;
  LogicalType type;
};

std::string not_in_storage(const std::string& name) {
  return fmt::format("Table '{}' not found in storage catalog", name);
}

LogicalType key_type_of(const TableRegistry& registry, uint64_t table_id) {
  auto table = registry.node_table(table_id);
  if (!table) return LogicalType::Int64;
  const auto key = (*table)->primary_key_column();
  if (!key) return LogicalType::Int64;
  return static_cast<LogicalType>((*table)->columns()[*key].logical_type);
}

ExecResult<Rows> read_file(const planner::LogicalCopyFrom& record, const VirtualFileSystem& vfs,
                           const std::vector<Target>& targets) {
  const std::string extension = file_extension(record.file_path);
  if (extension == "parquet") {
    std::vector<ParquetColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type});
    auto rows = read_parquet_file(record.file_path, vfs, columns);
    if (!rows) return std::unexpected(exec_error(fmt::format("Parquet read error: {}", rows.error().to_string())));
    return std::move(*rows);
  }
  if (extension == "csv" || extension == "tsv") {
    std::vector<CsvColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type});
    auto rows = read_csv_file(record.file_path, vfs, columns, csv_read_options(record.options, extension));
    if (!rows) return std::unexpected(exec_error(fmt::format("CSV read error: {}", rows.error().to_string())));
    return std::move(*rows);
  }
  return std::unexpected(
      exec_error(fmt::format("Unsupported file type: .{} (supported: .csv, .tsv, .parquet)", extension)));
}

std::string debug_of(const Value& v) {
  std::string s;
  v.fmt_debug(s);
  return s;
}

ExecResult<Chunks> insert_nodes(const planner::LogicalCopyFrom& record, const WriteHandles& handles, const Rows& rows) {
  auto table = handles.registry->node_table_by_name_mut(record.table_name);
  if (!table) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  const uint64_t first = (*table)->num_rows();
  auto n = (*table)->insert_rows(rows, handles.transactional(), handles.txn());
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert error: {}", n.error().to_string())));
  for (uint64_t i = 0; i < *n; ++i) WalRecordBuffer::log_insert_at(handles.log(), record.table_id, first + i, rows[i]);
  handles.push_insert_undo(record.table_id, first, *n);
  return Chunks{count_chunk(static_cast<int64_t>(rows.size()))};
}

ExecResult<Chunks> insert_edges(const planner::LogicalCopyFrom& record, const WriteHandles& handles, Rows rows) {
  auto rel = handles.registry->rel_table_by_name_mut(record.table_name);
  if (!rel) return std::unexpected(exec_error(not_in_storage(record.table_name)));
  std::vector<EdgeInput> batch;
  batch.reserve(rows.size());
  {
    auto src_table = handles.registry->node_table((*rel)->src_table_id());
    auto dst_table = handles.registry->node_table((*rel)->dst_table_id());
    for (auto& row : rows) {
      uint64_t ends[2];
      for (int end = 0; end < 2; ++end) {
        const auto& endpoint = end == 0 ? src_table : dst_table;
        const Value key = row.size() > static_cast<size_t>(end) ? row[end] : Value::null();
        std::optional<uint64_t> offset;
        if (endpoint) offset = (*endpoint)->lookup_primary_key(key);
        if (!offset) {
          return std::unexpected(exec_error(fmt::format("COPY rel: {} node with PK {} not found in table '{}'",
                                                        end == 0 ? "source" : "destination", debug_of(key),
                                                        record.table_name)));
        }
        ends[end] = *offset;
      }
      std::vector<Value> values;
      if (row.size() > 2) values.assign(std::make_move_iterator(row.begin() + 2), std::make_move_iterator(row.end()));
      batch.push_back({ends[0], ends[1], std::move(values)});
    }
  }
  const uint64_t first = (*rel)->num_edges();
  auto n = (*rel)->insert_edges(batch);
  if (!n) return std::unexpected(exec_error(fmt::format("Batch insert rel error: {}", n.error().to_string())));
  for (uint64_t i = 0; i < *n; ++i) {
    WalRecordBuffer::log_rel_insert_at(handles.log(), record.table_id, first + i, batch[i].src, batch[i].dst,
                                       batch[i].values);
  }
  handles.push_insert_undo(record.table_id, first, *n);
  return Chunks{count_chunk(static_cast<int64_t>(rows.size()))};
}

}  // namespace

ExecResult<Chunks> execute_copy_from(const planner::LogicalCopyFrom& record, const WriteHandles& handles,
                                     const std::shared_ptr<VirtualFileSystem>& vfs) {
  TableRegistry& registry = *handles.registry;
  std::vector<Target> targets;
  bool is_rel = false;
  if (auto node = registry.node_table_by_name(record.table_name)) {
    for (const auto& c : (*node)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type)});
  } else if (auto rel = registry.rel_table_by_name(record.table_name)) {
    is_rel = true;
    targets.push_back({"from", key_type_of(registry, (*rel)->src_table_id())});
    targets.push_back({"to", key_type_of(registry, (*rel)->dst_table_id())});
    for (const auto& c : (*rel)->columns()) targets.push_back({c.name, static_cast<LogicalType>(c.logical_type)});
  } else {
    return std::unexpected(exec_error(not_in_storage(record.table_name)));
  }
  if (!vfs) return std::unexpected(exec_error("VFS not initialized in processor"));
  auto rows = read_file(record, *vfs, targets);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return Chunks{count_chunk(0)};
  return is_rel ? insert_edges(record, handles, std::move(*rows)) : insert_nodes(record, handles, *rows);
}

}  // namespace tolv::processor::write
