#include "core/storage/table_loading.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/storage/column/value_encoding.h"

namespace tolv {

namespace {

StorageError load_error(const std::string& text) {
  return StorageError::page(fmt::format("persistence I/O error: {}", text));
}

struct LoadedColumns {
  std::vector<std::optional<ColumnFile>> files;  // none: a column added after the last checkpoint
  std::vector<OverflowMap> overflow;
  uint64_t rows = 0;
};

// Opens the files of one table; none when the table was never persisted.
std::expected<std::optional<LoadedColumns>, StorageError> open_columns(
    uint64_t table_id, const std::vector<StorageColumn>& specs, const std::filesystem::path& dir,
    const std::shared_ptr<BufferManager>& bm, uint64_t page_size) {
  LoadedColumns loaded;
  std::optional<uint64_t> rows;
  bool any_file = false;
  bool column0_missing = false;
  std::error_code ec;
  for (size_t c = 0; c < specs.size(); ++c) {
    const std::string name = fmt::format("col_{}_{}", table_id, c);
    const bool data_exists = std::filesystem::exists(dir / name, ec);
    auto file = ColumnFile::open(specs[c].logical_type, table_id, static_cast<uint32_t>(c), dir, bm, page_size,
                                 specs[c].compression);
    if (!file) return std::unexpected(load_error(file.error().message));
    auto read = read_column_metadata(*file);
    if (!read) {
      bm->drop_file(name);
      return std::unexpected(load_error(fmt::format("{}: {}", name + ".meta", read.error().message)));
    }
    if (!*read) {
      bm->drop_file(name);
      if (data_exists) return std::unexpected(load_error(fmt::format("column file {} has no metadata file", name)));
      if (c == 0) column0_missing = true;
      loaded.files.emplace_back();
      continue;
    }
    any_file = true;
    if (c == 0) rows = file->num_values();
    loaded.files.emplace_back(std::move(*file));
  }
  if (!any_file) return std::nullopt;
  if (column0_missing) {
    return std::unexpected(load_error(fmt::format("column file col_{}_0 and its metadata are missing", table_id)));
  }
  loaded.rows = rows.value_or(0);
  loaded.overflow = read_overflow_file(table_id, specs.size(), dir);
  return loaded;
}

// Column `c` rows [0, rows), overflow entries first.
std::vector<Value> column_values(LoadedColumns& loaded, size_t c) {
  std::vector<Value> values;
  values.reserve(loaded.rows);
  if (loaded.files[c]) loaded.files[c]->load_values(0, loaded.rows, values);
  values.resize(loaded.rows);
  for (const auto& [row, bytes] : loaded.overflow[c]) {
    if (row >= loaded.rows) continue;
    size_t pos = 0;
    auto value = decode_value(bytes, pos);
    values[row] = value ? std::move(*value) : Value::null();
  }
  return values;
}

void register_record(PersistedTables& persisted, uint64_t id, LoadedColumns& loaded,
                     const std::shared_ptr<BufferManager>& bm) {
  PersistedTable record;
  bool complete = true;
  for (size_t c = 0; c < loaded.files.size(); ++c) {
    if (!loaded.files[c]) {
      complete = false;
      continue;
    }
    record.column_files.push_back(std::move(*loaded.files[c]));
  }
  record.overflow = std::move(loaded.overflow);
  record.persisted_rows = loaded.rows;
  if (!complete) {
    // A column without files: the next pass writes the whole table again.
    for (const ColumnFile& file : record.column_files) bm->drop_file(file.name());
    record.column_files.clear();
    record.persisted_rows = 0;
  }
  std::lock_guard lock(persisted.mutex);
  persisted.tables[id] = std::move(record);
}

}  // namespace

std::expected<uint64_t, StorageError> load_persisted_tables(PersistedTables& persisted, TableRegistry& registry,
                                                            const std::filesystem::path& dir,
                                                            const std::shared_ptr<BufferManager>& buffer_manager,
                                                            uint64_t page_size) {
  uint64_t count = 0;
  std::vector<uint64_t> node_ids;
  for (const auto& [id, table] : registry.node_table_entries()) node_ids.push_back(*id);
  for (uint64_t id : node_ids) {
    auto table = registry.node_table_mut(id);
    if (!table) continue;
    const std::vector<StorageColumn> specs = (*table)->columns();
    auto opened = open_columns(id, specs, dir, buffer_manager, page_size);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    LoadedColumns& loaded = **opened;
    std::vector<std::vector<Value>> rows(loaded.rows, std::vector<Value>(specs.size()));
    for (size_t c = 0; c < specs.size(); ++c) {
      std::vector<Value> values = column_values(loaded, c);
      for (uint64_t r = 0; r < loaded.rows; ++r) rows[r][c] = std::move(values[r]);
    }
    if (auto ok = (*table)->load_persisted_rows(std::move(rows)); !ok) return std::unexpected(ok.error());
    if (loaded.rows > 0) ++count;
    register_record(persisted, id, loaded, buffer_manager);
  }
  std::vector<uint64_t> rel_ids;
  for (const auto& [id, table] : registry.rel_table_entries()) rel_ids.push_back(*id);
  for (uint64_t id : rel_ids) {
    auto table = registry.rel_table_mut(id);
    if (!table) continue;
    std::vector<StorageColumn> specs;
    for (size_t c = 0; c < (*table)->columns().size() + 2; ++c) specs.push_back(rel_storage_column(**table, c));
    auto opened = open_columns(id, specs, dir, buffer_manager, page_size);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    LoadedColumns& loaded = **opened;
    const std::vector<Value> sources = column_values(loaded, 0);
    const std::vector<Value> targets = column_values(loaded, 1);
    std::vector<std::pair<uint64_t, uint64_t>> edges(loaded.rows);
    auto endpoint = [](const Value& v) { return v.kind() == ValueKind::UInt64 ? v.as_uint64() : kDeletedEndpoint; };
    for (uint64_t e = 0; e < loaded.rows; ++e) edges[e] = {endpoint(sources[e]), endpoint(targets[e])};
    std::vector<std::vector<Value>> properties;
    for (size_t c = 2; c < specs.size(); ++c) properties.push_back(column_values(loaded, c));
    (*table)->load_persisted_edges(std::move(edges), std::move(properties));
    if (loaded.rows > 0) ++count;
    register_record(persisted, id, loaded, buffer_manager);
  }
  return count;
}

}  // namespace tolv
