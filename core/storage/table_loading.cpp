#include "core/storage/table_loading.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/deleted_rows_file.h"

namespace tolv {

namespace {

// Failures carry the storage's page-error text, as the open quotes it.
IoError load_error(IoErrorKind kind, const std::string& text) {
  return IoError::of_kind(kind, StorageError::page(fmt::format("persistence I/O error: {}", text)).to_string());
}

// Forgets the cached pages of the table's column files (a table that failed
// to load keeps no registration behind).
void drop_column_files(uint64_t table_id, size_t columns, BufferManager& bm) {
  for (size_t c = 0; c < columns; ++c) bm.drop_file(fmt::format("col_{}_{}", table_id, c));
}

// Runs `body(i)` for every i below `n`, on the pool's threads when there is
// a pool (an exception a call throws reaches the caller).
template <typename Body>
void for_each_loaded_column(WorkerPool* pool, size_t n, const Body& body) {
  if (pool == nullptr || n < 2) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  pool->execute([&] { oneapi::tbb::parallel_for(size_t{0}, n, [&](size_t i) { body(i); }); });
}

struct LoadedColumns {
  std::vector<std::optional<ColumnFile>> files;  // none: a column added after the last checkpoint
  // By column, rows [0, rows) in chunks of the table's chunk size (none
  // for a column without files).
  std::vector<std::vector<ColumnChunk>> chunks;
  std::vector<OverflowMap> overflow;
  uint64_t rows = 0;
};

// One column's files as read before anything is changed.
struct ColumnRead {
  std::string name;
  bool data_exists = false;
  std::optional<ColumnFile> file;
  std::optional<IoError> open_error;
  std::expected<std::optional<ColumnMetadata>, IoError> metadata = std::nullopt;
  std::expected<std::vector<ColumnChunk>, IoError> chunks;
};

// Opens the files of one table and reads its columns into chunks of
// `chunk_rows` rows; none when the table was never persisted.
//
// Every column is read and checked first (on the pool's threads when there
// is one), which changes nothing; the columns' outcomes are then taken in
// column order, each column's metadata cutting its file as it is taken, so
// the first failing column gives the error and the columns after it keep
// their files as they were.
std::expected<std::optional<LoadedColumns>, IoError> open_columns(
    uint64_t table_id, const std::vector<StorageColumn>& specs, const std::filesystem::path& dir,
    const std::shared_ptr<BufferManager>& bm, uint64_t page_size, uint64_t chunk_rows, WorkerPool* pool) {
  std::vector<ColumnRead> reads(specs.size());
  std::error_code ec;
  for (size_t c = 0; c < specs.size(); ++c) {
    ColumnRead& read = reads[c];
    read.name = fmt::format("col_{}_{}", table_id, c);
    read.data_exists = std::filesystem::exists(dir / read.name, ec);
    auto file = ColumnFile::open(specs[c].logical_type, table_id, static_cast<uint32_t>(c), dir, bm, page_size,
                                 specs[c].compression);
    if (!file) {
      read.open_error = std::move(file.error());
      break;
    }
    read.file.emplace(std::move(*file));
    read.metadata = parse_column_metadata(*read.file);
  }
  // The rows every column loads: column 0's values.
  uint64_t rows = 0;
  if (!reads.empty() && reads[0].file && reads[0].metadata && *reads[0].metadata) rows = (*reads[0].metadata)->num_values;
  for_each_loaded_column(pool, specs.size(), [&](size_t c) {
    ColumnRead& read = reads[c];
    if (!read.file || !read.metadata || !*read.metadata) return;
    read.chunks = read.file->load_checked_chunks(**read.metadata, typed_chunk_kind(specs[c].logical_type), rows,
                                                 chunk_rows);
  });

  LoadedColumns loaded;
  bool any_file = false;
  bool column0_missing = false;
  for (size_t c = 0; c < specs.size(); ++c) {
    ColumnRead& read = reads[c];
    if (read.open_error) return std::unexpected(load_error(read.open_error->kind, read.open_error->message));
    if (!read.metadata) {
      return std::unexpected(
          load_error(read.metadata.error().kind, fmt::format("{}: {}", read.name + ".meta", read.metadata.error().message)));
    }
    if (!*read.metadata) {
      bm->drop_file(read.name);
      if (read.data_exists) {
        return std::unexpected(
            load_error(IoErrorKind::InvalidData, fmt::format("column file {} has no metadata file", read.name)));
      }
      if (c == 0) column0_missing = true;
      loaded.files.emplace_back();
      loaded.chunks.emplace_back();
      continue;
    }
    if (auto applied = apply_column_metadata(*read.file, std::move(**read.metadata)); !applied) {
      return std::unexpected(
          load_error(applied.error().kind, fmt::format("{}: {}", read.name + ".meta", applied.error().message)));
    }
    if (!read.chunks) {
      bm->drop_file(read.name);
      return std::unexpected(load_error(read.chunks.error().kind, read.chunks.error().message));
    }
    any_file = true;
    loaded.files.emplace_back(std::move(*read.file));
    loaded.chunks.push_back(std::move(*read.chunks));
  }
  if (!any_file) return std::nullopt;
  if (column0_missing) {
    return std::unexpected(load_error(IoErrorKind::InvalidData,
                                      fmt::format("column file col_{}_0 and its metadata are missing", table_id)));
  }
  loaded.rows = rows;
  loaded.overflow = read_overflow_file(table_id, specs.size(), dir);
  return loaded;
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

// A column's overflow entries below `rows`, in row order.
using SortedOverflow = std::vector<std::pair<uint64_t, const std::vector<uint8_t>*>>;
SortedOverflow sorted_overflow(const LoadedColumns& loaded, size_t c) {
  SortedOverflow out;
  for (const auto& [row, bytes] : loaded.overflow[c]) {
    if (row < loaded.rows) out.emplace_back(row, &bytes);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Rows [first, first + count) of column `c` (one chunk of `chunk_rows`
// rows) into the empty `chunk`: the chunk read for them (Null for a column
// without files), with the column's overflow entries in that range
// written over them.
void fill_loaded_chunk(LoadedColumns& loaded, size_t c, const SortedOverflow& overflow, uint64_t first,
                       uint64_t count, uint64_t chunk_rows, ColumnChunk& chunk) {
  if (loaded.files[c]) chunk = std::move(loaded.chunks[c][static_cast<size_t>(first / chunk_rows)]);
  while (chunk.size() < count) chunk.append(Value());
  auto it = std::lower_bound(overflow.begin(), overflow.end(), SortedOverflow::value_type{first, nullptr});
  for (; it != overflow.end() && it->first < first + count; ++it) {
    size_t pos = 0;
    auto value = decode_value(*it->second, pos);
    (void)chunk.set(it->first - first, value ? std::move(*value) : Value::null());
  }
}

// Loads one node table: true when it received rows.
std::expected<bool, IoError> load_node_table(PersistedTables& persisted, NodeTable& table, uint64_t id,
                                             const std::filesystem::path& dir,
                                             const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                             WorkerPool* pool) {
  const std::vector<StorageColumn> specs = table.columns();
  auto opened = open_columns(id, specs, dir, bm, page_size, kNodeGroupCapacity, pool);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return false;
  LoadedColumns& loaded = **opened;
  auto deleted = read_deleted_rows_file(id, loaded.rows, dir);
  if (!deleted) return std::unexpected(load_error(deleted.error().kind, deleted.error().message));
  // Every row is read before the table is touched; the counts were checked
  // against the pages that hold them, so these sizes are bounded by the
  // files. Each group takes its chunks.
  std::vector<SortedOverflow> overflow(specs.size());
  for (size_t c = 0; c < specs.size(); ++c) overflow[c] = sorted_overflow(loaded, c);
  const auto fill = [&](size_t c, uint64_t first, uint64_t count, ColumnChunk& chunk) {
    fill_loaded_chunk(loaded, c, overflow[c], first, count, kNodeGroupCapacity, chunk);
  };
  if (auto ok = table.load_persisted_columns(loaded.rows, fill, *deleted, pool); !ok) {
    return std::unexpected(IoError::other(ok.error().to_string()));
  }
  register_record(persisted, id, loaded, bm);
  return loaded.rows > 0;
}

// Loads one rel table: true when it received edges.
std::expected<bool, IoError> load_rel_table(PersistedTables& persisted, RelTable& table, uint64_t id,
                                            const std::filesystem::path& dir,
                                            const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                            WorkerPool* pool) {
  std::vector<StorageColumn> specs;
  for (size_t c = 0; c < table.columns().size() + 2; ++c) specs.push_back(rel_storage_column(table, c));
  auto opened = open_columns(id, specs, dir, bm, page_size, kRelChunkRows, pool);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return false;
  LoadedColumns& loaded = **opened;
  // The endpoints go into the edge list (a cell that is not a UInt64 is a
  // deleted edge's), each chunk let go once copied; the properties keep
  // their chunks. Each column on its own (on the pool's threads when there
  // is one), an endpoint column into its half of the pairs.
  std::vector<std::pair<uint64_t, uint64_t>> edges(loaded.rows);
  std::vector<RelColumn> properties(specs.size() - 2);
  const auto read_endpoints = [&](size_t c) {
    const SortedOverflow overflow = sorted_overflow(loaded, c);
    for (uint64_t first = 0; first < loaded.rows; first += kRelChunkRows) {
      const uint64_t count = std::min(kRelChunkRows, loaded.rows - first);
      ColumnChunk chunk(ValueKind::UInt64);
      fill_loaded_chunk(loaded, c, overflow, first, count, kRelChunkRows, chunk);
      for (size_t i = 0; i < count; ++i) {
        uint64_t end = kDeletedEndpoint;
        if (chunk.typed()) {
          if (!chunk.is_null(i)) std::memcpy(&end, chunk.fixed_data() + i * sizeof end, sizeof end);
        } else if (const Value& v = chunk.boxed_values()[i]; v.kind() == ValueKind::UInt64) {
          end = v.as_uint64();
        }
        (c == 0 ? edges[first + i].first : edges[first + i].second) = end;
      }
    }
  };
  for_each_loaded_column(pool, specs.size(), [&](size_t c) {
    if (c < 2) {
      read_endpoints(c);
      return;
    }
    const SortedOverflow overflow = sorted_overflow(loaded, c);
    properties[c - 2] = RelColumn::load(typed_chunk_kind(specs[c].logical_type), loaded.rows,
                                        [&](uint64_t first, uint64_t count, ColumnChunk& chunk) {
                                          fill_loaded_chunk(loaded, c, overflow, first, count, kRelChunkRows, chunk);
                                        });
  });
  table.load_persisted_edges(std::move(edges), std::move(properties), pool);
  register_record(persisted, id, loaded, bm);
  return loaded.rows > 0;
}

// Runs one table's load; an allocation that fails on the way (a table too
// large for the memory at hand) becomes an OutOfMemory error naming the
// table. The table's own rebuild only replaces its content once everything
// is built, so the table keeps its (empty) content and stays safe to
// destroy; its files leave the page cache.
template <typename Load>
std::expected<bool, IoError> guarded_load(uint64_t id, std::string_view table_name, size_t columns,
                                          BufferManager& bm, Load&& load) {
  std::expected<bool, IoError> result = false;
  try {
    result = load();
  } catch (const std::bad_alloc&) {
    result = std::unexpected(
        load_error(IoErrorKind::OutOfMemory, fmt::format("out of memory loading table {}", table_name)));
  } catch (const std::length_error&) {
    result = std::unexpected(
        load_error(IoErrorKind::OutOfMemory, fmt::format("out of memory loading table {}", table_name)));
  }
  if (!result) drop_column_files(id, columns, bm);
  return result;
}

}  // namespace

std::expected<uint64_t, IoError> load_persisted_tables(PersistedTables& persisted, TableRegistry& registry,
                                                       const std::filesystem::path& dir,
                                                       const std::shared_ptr<BufferManager>& buffer_manager,
                                                       uint64_t page_size, WorkerPool* pool) {
  uint64_t count = 0;
  std::vector<uint64_t> node_ids;
  for (const auto& [id, table] : registry.node_table_entries()) node_ids.push_back(*id);
  for (uint64_t id : node_ids) {
    auto table = registry.node_table_mut(id);
    if (!table) continue;
    NodeTable& node = **table;
    auto loaded = guarded_load(id, node.name(), node.columns().size(), *buffer_manager,
                               [&] { return load_node_table(persisted, node, id, dir, buffer_manager, page_size, pool); });
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded) ++count;
  }
  std::vector<uint64_t> rel_ids;
  for (const auto& [id, table] : registry.rel_table_entries()) rel_ids.push_back(*id);
  for (uint64_t id : rel_ids) {
    auto table = registry.rel_table_mut(id);
    if (!table) continue;
    RelTable& rel = **table;
    auto loaded = guarded_load(id, rel.name(), rel.columns().size() + 2, *buffer_manager,
                               [&] { return load_rel_table(persisted, rel, id, dir, buffer_manager, page_size, pool); });
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded) ++count;
  }
  return count;
}

}  // namespace tolv
