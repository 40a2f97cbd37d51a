#include "core/storage/table_loading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/persist/deleted_rows_file.h"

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

// Rows one task of a column's read takes (whole chunks, at least one): a
// large column is read by several tasks side by side.
constexpr uint64_t kRowsPerReadTask = uint64_t{1} << 20;

// `visit_checked_chunks` of one column with its rows split into ranges of
// whole chunks, read side by side on the pool when there is one:
// `take(range, first_row, chunk)` may run on several threads at once, for
// chunks of different ranges. The ranges are in page order, so the first
// failing range holds the first failing page and gives the error.
std::expected<void, IoError> visit_column_ranges(const ColumnFile& reader, const ColumnMetadata& metadata,
                                                 std::optional<ValueKind> kind, uint64_t rows, uint64_t chunk_rows,
                                                 bool zone_maps, WorkerPool* pool,
                                                 const std::function<void(size_t, uint64_t, ColumnChunk&&)>& take) {
  const uint64_t per = std::max<uint64_t>(1, kRowsPerReadTask / chunk_rows) * chunk_rows;
  const auto ranges = static_cast<size_t>(rows <= per ? 1 : (rows + per - 1) / per);
  if (pool == nullptr || ranges < 2) {
    return reader.visit_checked_chunks(metadata, kind, rows, chunk_rows, zone_maps,
                                       [&](uint64_t first, ColumnChunk&& chunk) { take(0, first, std::move(chunk)); });
  }
  std::vector<std::expected<void, IoError>> read(ranges);
  pool->execute([&] {
    oneapi::tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
      read[r] = reader.visit_checked_rows(metadata, kind, rows, chunk_rows, zone_maps, r * per, (r + 1) * per,
                                          [&](uint64_t first, ColumnChunk&& chunk) { take(r, first, std::move(chunk)); });
    });
  });
  for (auto& range : read) {
    if (!range) return range;
  }
  return {};
}

// `load_checked_chunks` read in ranges side by side (`visit_column_ranges`).
std::expected<std::vector<ColumnChunk>, IoError> load_column_ranges(const ColumnFile& reader,
                                                                    const ColumnMetadata& metadata,
                                                                    std::optional<ValueKind> kind, uint64_t rows,
                                                                    uint64_t chunk_rows, WorkerPool* pool) {
  std::vector<ColumnChunk> chunks(static_cast<size_t>((rows + chunk_rows - 1) / chunk_rows));
  auto read = visit_column_ranges(reader, metadata, kind, rows, chunk_rows, true, pool,
                                  [&](size_t, uint64_t first, ColumnChunk&& chunk) {
                                    chunks[static_cast<size_t>(first / chunk_rows)] = std::move(chunk);
                                  });
  if (!read) return std::unexpected(std::move(read.error()));
  return chunks;
}

// One column's files as read before anything is changed.
struct ColumnRead {
  std::string name;
  bool data_exists = false;
  std::optional<ColumnFile> file;
  std::optional<IoError> open_error;
  std::expected<std::optional<ColumnMetadata>, IoError> metadata = std::nullopt;
  std::expected<std::vector<ColumnChunk>, IoError> chunks;
};

// A table's columns as read: nothing is changed by reading them.
struct ReadColumns {
  std::vector<ColumnRead> columns;
  uint64_t rows = 0;  // column 0's values: the rows every column loads
};

// Opens the files of one table and reads its columns into chunks of
// `chunk_rows` rows, each column checked against its metadata (on the
// pool's threads when there is one). Neither a file nor the page cache's
// content changes; `take_columns` then takes the outcomes in order.
// Without `pages` only the files are opened and the metadata read (the
// chunks are left empty, to be read by `read_column_pages`).
void read_column_pages(ReadColumns& read, const std::vector<StorageColumn>& specs, uint64_t chunk_rows,
                       WorkerPool* pool);

ReadColumns read_columns(uint64_t table_id, const std::vector<StorageColumn>& specs, const std::filesystem::path& dir,
                         const std::shared_ptr<BufferManager>& bm, uint64_t page_size, uint64_t chunk_rows,
                         WorkerPool* pool, bool pages = true) {
  ReadColumns read;
  read.columns.resize(specs.size());
  std::error_code ec;
  for (size_t c = 0; c < specs.size(); ++c) {
    ColumnRead& column = read.columns[c];
    column.name = fmt::format("col_{}_{}", table_id, c);
    column.data_exists = std::filesystem::exists(dir / column.name, ec);
    auto file = ColumnFile::open(specs[c].logical_type, table_id, static_cast<uint32_t>(c), dir, bm, page_size,
                                 specs[c].compression);
    if (!file) {
      column.open_error = std::move(file.error());
      break;
    }
    column.file.emplace(std::move(*file));
    column.metadata = parse_column_metadata(*column.file);
  }
  const ColumnRead* first = read.columns.empty() ? nullptr : &read.columns[0];
  if (first != nullptr && first->file && first->metadata && *first->metadata) read.rows = (*first->metadata)->num_values;
  if (pages) read_column_pages(read, specs, chunk_rows, pool);
  return read;
}

// Reads and checks the pages of every column whose metadata was read.
void read_column_pages(ReadColumns& read, const std::vector<StorageColumn>& specs, uint64_t chunk_rows,
                       WorkerPool* pool) {
  for_each_loaded_column(pool, read.columns.size(), [&](size_t c) {
    ColumnRead& column = read.columns[c];
    if (!column.file || !column.metadata || !*column.metadata) return;
    column.chunks = load_column_ranges(*column.file, **column.metadata, typed_chunk_kind(specs[c].logical_type),
                                       read.rows, chunk_rows, pool);
  });
}

// Whether `take_columns` can only fail for an operating-system error:
// every column opened, its metadata read and its pages checked, column 0
// among them.
bool read_cleanly(const ReadColumns& read) {
  for (const ColumnRead& column : read.columns) {
    if (column.open_error || !column.metadata || !column.chunks) return false;
    if (!*column.metadata && column.data_exists) return false;
  }
  return !read.columns.empty() && *read.columns[0].metadata;
}

// The column files of a table whose columns were taken (none: a column
// added after the last checkpoint).
using TakenFiles = std::vector<std::optional<ColumnFile>>;

// Takes the columns read in column order: each column's metadata is
// applied (cutting its file) as it is taken, so the first failing column
// gives the error and the columns after it keep their files as they were.
// None when the table was never persisted.
std::expected<std::optional<TakenFiles>, IoError> take_columns(uint64_t table_id, ReadColumns& read,
                                                               const std::shared_ptr<BufferManager>& bm) {
  TakenFiles files;
  bool any_file = false;
  bool column0_missing = false;
  for (size_t c = 0; c < read.columns.size(); ++c) {
    ColumnRead& column = read.columns[c];
    if (column.open_error) return std::unexpected(load_error(column.open_error->kind, column.open_error->message));
    if (!column.metadata) {
      return std::unexpected(load_error(column.metadata.error().kind,
                                        fmt::format("{}: {}", column.name + ".meta", column.metadata.error().message)));
    }
    if (!*column.metadata) {
      bm->drop_file(column.name);
      if (column.data_exists) {
        return std::unexpected(
            load_error(IoErrorKind::InvalidData, fmt::format("column file {} has no metadata file", column.name)));
      }
      if (c == 0) column0_missing = true;
      files.emplace_back();
      continue;
    }
    if (auto applied = apply_column_metadata(*column.file, std::move(**column.metadata)); !applied) {
      return std::unexpected(
          load_error(applied.error().kind, fmt::format("{}: {}", column.name + ".meta", applied.error().message)));
    }
    if (!column.chunks) {
      bm->drop_file(column.name);
      return std::unexpected(load_error(column.chunks.error().kind, column.chunks.error().message));
    }
    any_file = true;
    files.emplace_back(std::move(*column.file));
  }
  if (!any_file) return std::nullopt;
  if (column0_missing) {
    return std::unexpected(load_error(IoErrorKind::InvalidData,
                                      fmt::format("column file col_{}_0 and its metadata are missing", table_id)));
  }
  return files;
}

// A table's rows as read: by column, rows [0, rows) in chunks of the
// table's chunk size (none for a column without files), and the overflow
// entries.
struct LoadedColumns {
  std::vector<std::vector<ColumnChunk>> chunks;
  std::vector<bool> stored;  // the column has files
  std::vector<OverflowMap> overflow;
  std::optional<IoError> overflow_error;  // the overflow file is damaged
  uint64_t rows = 0;
};

// The error of an overflow entry for `row` of column `c` that meets a
// stored value.
IoError overflow_meets_value(const std::filesystem::path& dir, uint64_t table_id, uint64_t row, size_t c) {
  return load_error(IoErrorKind::InvalidData,
                    fmt::format("overflow file {} is damaged: its entry for row {} of column {} meets a stored value",
                                (dir / fmt::format("col_{}.ovf", table_id)).string(), row, c));
}

// An entry stands in for the Null its page holds at its row; one over a
// stored value names the wrong row (the overflow error).
void check_overflow_entries(LoadedColumns& loaded, uint64_t table_id, const std::filesystem::path& dir,
                            uint64_t chunk_rows) {
  for (size_t c = 0; c < loaded.overflow.size() && !loaded.overflow_error; ++c) {
    if (!loaded.stored[c]) continue;
    for (const auto& [row, bytes] : loaded.overflow[c]) {
      const auto& chunks = loaded.chunks[c];
      const auto chunk = static_cast<size_t>(row / chunk_rows);
      if (chunk < chunks.size() && !chunks[chunk].is_null(static_cast<size_t>(row % chunk_rows))) {
        loaded.overflow_error = overflow_meets_value(dir, table_id, row, c);
        break;
      }
    }
  }
}

// Moves the chunks out of `read` (whose columns read cleanly or were taken)
// and reads the table's overflow file.
LoadedColumns loaded_columns(uint64_t table_id, ReadColumns& read, const std::filesystem::path& dir,
                             uint64_t chunk_rows) {
  LoadedColumns loaded;
  loaded.rows = read.rows;
  for (ColumnRead& column : read.columns) {
    const bool stored = column.metadata && *column.metadata && column.chunks;
    loaded.stored.push_back(stored);
    loaded.chunks.push_back(stored ? std::move(*column.chunks) : std::vector<ColumnChunk>());
  }
  auto overflow = read_overflow_file(table_id, read.columns.size(), read.rows, dir);
  if (!overflow) {
    loaded.overflow.resize(read.columns.size());
    loaded.overflow_error = std::move(overflow.error());
    return loaded;
  }
  loaded.overflow = std::move(*overflow);
  check_overflow_entries(loaded, table_id, dir, chunk_rows);
  return loaded;
}

void register_record(PersistedTables& persisted, uint64_t id, TakenFiles& files, LoadedColumns& loaded,
                     const std::shared_ptr<BufferManager>& bm) {
  PersistedTable record;
  bool complete = true;
  for (size_t c = 0; c < files.size(); ++c) {
    if (!files[c]) {
      complete = false;
      continue;
    }
    record.column_files.push_back(std::move(*files[c]));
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
SortedOverflow sorted_overflow(const OverflowMap& overflow, uint64_t rows) {
  SortedOverflow out;
  for (const auto& [row, bytes] : overflow) {
    if (row < rows) out.emplace_back(row, &bytes);
  }
  std::sort(out.begin(), out.end());
  return out;
}
SortedOverflow sorted_overflow(const LoadedColumns& loaded, size_t c) { return sorted_overflow(loaded.overflow[c], loaded.rows); }

// Writes the entries of `overflow` in rows [first, first + chunk.size())
// over the cells of `chunk`, which holds those rows.
void apply_overflow(const SortedOverflow& overflow, uint64_t first, ColumnChunk& chunk) {
  auto it = std::lower_bound(overflow.begin(), overflow.end(), SortedOverflow::value_type{first, nullptr});
  for (; it != overflow.end() && it->first < first + chunk.size(); ++it) {
    size_t pos = 0;
    auto value = decode_value(*it->second, pos);
    (void)chunk.set(it->first - first, value ? std::move(*value) : Value::null());
  }
}

// Rows [first, first + count) of column `c` (one chunk of `chunk_rows`
// rows) into the empty `chunk`: the chunk read for them (Null for a column
// without files), with the column's overflow entries in that range
// written over them.
void fill_loaded_chunk(LoadedColumns& loaded, size_t c, const SortedOverflow& overflow, uint64_t first,
                       uint64_t count, uint64_t chunk_rows, ColumnChunk& chunk) {
  if (loaded.stored[c]) chunk = std::move(loaded.chunks[c][static_cast<size_t>(first / chunk_rows)]);
  while (chunk.size() < count) chunk.append(Value());
  apply_overflow(overflow, first, chunk);
}

std::vector<StorageColumn> rel_storage_columns(const RelTable& table) {
  std::vector<StorageColumn> specs;
  for (size_t c = 0; c < table.columns().size() + 2; ++c) specs.push_back(rel_storage_column(table, c));
  return specs;
}

// The endpoints of rows [first, first + chunk.size()) of endpoint column
// `c` (0: sources, 1: destinations) into their half of the edge list: a
// cell that is not a UInt64 is a deleted edge's. Answers how many of the
// endpoints written are kDeletedEndpoint (counted in the same pass, so
// the live count needs no walk of its own over the edge list).
uint64_t copy_endpoints(const ColumnChunk& chunk, size_t c, uint64_t first,
                        std::vector<std::pair<uint64_t, uint64_t>>& edges) {
  const size_t count = chunk.size();
  std::pair<uint64_t, uint64_t>* out = edges.data() + first;
  uint64_t deleted = 0;
  const auto put = [&](size_t i, uint64_t end) {
    (c == 0 ? out[i].first : out[i].second) = end;
    deleted += end == kDeletedEndpoint ? 1 : 0;
  };
  if (chunk.typed() && chunk.null_count() == 0) {
    // No null cell in the chunk: the cells are the endpoints.
    const uint8_t* cells = chunk.fixed_data();
    for (size_t i = 0; i < count; ++i) {
      uint64_t end;
      std::memcpy(&end, cells + i * sizeof end, sizeof end);
      put(i, end);
    }
    return deleted;
  }
  for (size_t i = 0; i < count; ++i) {
    uint64_t end = kDeletedEndpoint;
    if (chunk.typed()) {
      if (!chunk.is_null(i)) std::memcpy(&end, chunk.fixed_data() + i * sizeof end, sizeof end);
    } else if (const Value& v = chunk.boxed_values()[i]; v.kind() == ValueKind::UInt64) {
      end = v.as_uint64();
    }
    put(i, end);
  }
  return deleted;
}

// Endpoint column `c` into its half of the edge list. Each chunk is let
// go once copied.
void read_endpoint_column(LoadedColumns& loaded, size_t c, std::vector<std::pair<uint64_t, uint64_t>>& edges) {
  const SortedOverflow overflow = sorted_overflow(loaded, c);
  for (uint64_t first = 0; first < loaded.rows; first += kRelChunkRows) {
    const uint64_t count = std::min(kRelChunkRows, loaded.rows - first);
    ColumnChunk chunk(ValueKind::UInt64);
    fill_loaded_chunk(loaded, c, overflow, first, count, kRelChunkRows, chunk);
    copy_endpoints(chunk, c, first, edges);
  }
}

// Property column `c` (a file column index, 2 and up), keeping its chunks.
RelColumn read_property_column(LoadedColumns& loaded, size_t c, const StorageColumn& spec) {
  const SortedOverflow overflow = sorted_overflow(loaded, c);
  return RelColumn::load(typed_chunk_kind(spec.logical_type), loaded.rows,
                         [&](uint64_t first, uint64_t count, ColumnChunk& chunk) {
                           fill_loaded_chunk(loaded, c, overflow, first, count, kRelChunkRows, chunk);
                         });
}

// A rel table's edges, properties and adjacency lists built from its rows
// (the table is only read). Each column on its own (on the pool's threads
// when there is one).
RelTable::LoadedEdges build_rel_content(const RelTable& table, const std::vector<StorageColumn>& specs,
                                        LoadedColumns& loaded, WorkerPool* pool) {
  std::vector<std::pair<uint64_t, uint64_t>> edges(loaded.rows);
  std::vector<RelColumn> properties(specs.size() - 2);
  for_each_loaded_column(pool, specs.size(), [&](size_t c) {
    if (c < 2) {
      read_endpoint_column(loaded, c, edges);
    } else {
      properties[c - 2] = read_property_column(loaded, c, specs[c]);
    }
  });
  return table.build_loaded_edges(std::move(edges), std::move(properties), pool);
}

// What a table's first uses read: a reader and the metadata taken at open
// for each column, and the overflow entries read at open. Columns are read
// as at open: pages checked, overflow entries checked against them, the
// first failing column (in column order) giving the error.
class DeferredColumnsRead {
 public:
  uint64_t table_id = 0;
  std::vector<StorageColumn> specs;
  std::vector<ColumnFile> readers;
  std::vector<ColumnMetadata> metadata;
  std::vector<OverflowMap> overflow;
  uint64_t rows = 0;
  std::filesystem::path dir;
  WorkerPool* pool = nullptr;

  // Takes the table's columns, rows, directory and pool, and a reader and
  // the metadata of every column of `read` (all with their files), before
  // `take_columns` applies the metadata.
  void keep(uint64_t id, const std::vector<StorageColumn>& columns, ReadColumns& read, const std::filesystem::path& in,
            WorkerPool* threads) {
    table_id = id;
    specs = columns;
    rows = read.rows;
    dir = in;
    pool = threads;
    keep_readers(read);
  }

 private:
  void keep_readers(ReadColumns& read) {
    for (ColumnRead& column : read.columns) {
      readers.push_back(column.file->page_reader());
      metadata.push_back(**column.metadata);
    }
  }

 protected:
  // Runs `read` on the pool when there is one, isolated: the caller holds
  // the part's mutex while the pool helps, so this thread must take no
  // task of its caller's (which might want the same part).
  template <typename Read>
  std::optional<IoError> on_pool(const Read& read) const {
    if (pool == nullptr) return read();
    std::optional<IoError> failed;
    pool->execute([&] { oneapi::tbb::this_task_arena::isolate([&] { failed = read(); }); });
    return failed;
  }

  // The given columns' pages read and checked, in chunks of `chunk_rows`
  // rows, into a LoadedColumns whose other columns hold nothing.
  std::expected<LoadedColumns, IoError> read_columns_of(std::vector<size_t> columns, uint64_t chunk_rows) const {
    LoadedColumns loaded;
    loaded.rows = rows;
    loaded.chunks.resize(specs.size());
    loaded.stored.assign(specs.size(), false);
    std::vector<std::expected<std::vector<ColumnChunk>, IoError>> chunks(columns.size());
    for_each_loaded_column(pool, columns.size(), [&](size_t i) {
      const size_t c = columns[i];
      chunks[i] = load_column_ranges(readers[c], metadata[c], typed_chunk_kind(specs[c].logical_type), rows,
                                     chunk_rows, pool);
    });
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!chunks[i]) return std::unexpected(load_error(chunks[i].error().kind, chunks[i].error().message));
      loaded.chunks[columns[i]] = std::move(*chunks[i]);
      loaded.stored[columns[i]] = true;
    }
    loaded.overflow.resize(specs.size());
    for (size_t c : columns) loaded.overflow[c] = overflow[c];
    check_overflow_entries(loaded, table_id, dir, chunk_rows);
    if (loaded.overflow_error) return std::unexpected(std::move(*loaded.overflow_error));
    return loaded;
  }

};

// A rel table's parts: the endpoints (columns 0 and 1 into the edge list,
// as `build_rel_content` does) or one property column, each on its own.
class DeferredRelRead final : public RelTable::ContentSource, public DeferredColumnsRead {
 public:
  std::expected<Endpoints, IoError> endpoints() const override {
    Endpoints out;
    std::vector<std::pair<uint64_t, uint64_t>>& edges = out.edges;
    auto read = on_pool([&]() -> std::optional<IoError> {
      // Each column's chunks go into the edge list as they are read (no
      // column is held whole, and endpoints need no zone maps). Errors as
      // `read_columns_of` gives them: a page of either column first, in
      // column order, then an overflow entry over a stored endpoint.
      // Each column in ranges of rows side by side; every range counts
      // its own deleted endpoints and met rows.
      resize_populated(edges, rows, pool);
      const uint64_t ranges = (rows + kRowsPerReadTask - 1) / kRowsPerReadTask;
      struct RangeRead {
        std::unordered_set<uint64_t> met;  // rows whose entry meets a stored value
        uint64_t deleted = 0;              // endpoints read as kDeletedEndpoint
      };
      std::array<std::vector<RangeRead>, 2> range_reads;
      for (auto& column : range_reads) column.resize(static_cast<size_t>(std::max<uint64_t>(ranges, 1)));
      std::array<std::expected<void, IoError>, 2> read_pages;
      std::array<SortedOverflow, 2> sorted;
      for (size_t c = 0; c < 2; ++c) sorted[c] = sorted_overflow(overflow[c], rows);
      for_each_loaded_column(pool, 2, [&](size_t c) {
        read_pages[c] = visit_column_ranges(
            readers[c], metadata[c], typed_chunk_kind(specs[c].logical_type), rows, kRelChunkRows, false, pool,
            [&](size_t r, uint64_t first, ColumnChunk&& chunk) {
              RangeRead& range = range_reads[c][std::min(r, range_reads[c].size() - 1)];
              auto it =
                  std::lower_bound(sorted[c].begin(), sorted[c].end(), SortedOverflow::value_type{first, nullptr});
              for (; it != sorted[c].end() && it->first < first + chunk.size(); ++it) {
                if (!chunk.is_null(static_cast<size_t>(it->first - first))) range.met.insert(it->first);
              }
              apply_overflow(sorted[c], first, chunk);
              range.deleted += copy_endpoints(chunk, c, first, edges);
            });
      });
      for (auto& pages : read_pages) {
        if (!pages) return load_error(pages.error().kind, pages.error().message);
      }
      uint64_t deleted = 0;
      for (size_t c = 0; c < 2; ++c) {
        std::unordered_set<uint64_t> met;
        for (RangeRead& range : range_reads[c]) {
          met.merge(range.met);
          if (c == 0) deleted += range.deleted;
        }
        if (met.empty()) continue;
        for (const auto& [row, bytes] : overflow[c]) {
          if (met.contains(row)) return overflow_meets_value(dir, table_id, row, c);
        }
      }
      out.live = rows - deleted;
      return std::nullopt;
    });
    if (read) return std::unexpected(std::move(*read));
    return out;
  }

  std::expected<RelColumn, IoError> property(size_t column) const override {
    RelColumn cells;
    auto read = on_pool([&]() -> std::optional<IoError> {
      const size_t c = column + 2;
      auto loaded = read_columns_of({c}, kRelChunkRows);
      if (!loaded) return std::move(loaded.error());
      cells = read_property_column(*loaded, c, specs[c]);
      return std::nullopt;
    });
    if (read) return std::unexpected(std::move(*read));
    return cells;
  }
};

// A node table's rows: every column, filled into the groups as at open.
class DeferredNodeRead final : public NodeTable::RowSource, public DeferredColumnsRead {
 public:
  std::expected<void, IoError> read(const Build& build) const override {
    auto failed = on_pool([&]() -> std::optional<IoError> {
      std::vector<size_t> all(specs.size());
      for (size_t c = 0; c < all.size(); ++c) all[c] = c;
      auto loaded = read_columns_of(std::move(all), kNodeGroupCapacity);
      if (!loaded) return std::move(loaded.error());
      std::vector<SortedOverflow> sorted(specs.size());
      for (size_t c = 0; c < specs.size(); ++c) sorted[c] = sorted_overflow(*loaded, c);
      auto built = build([&](size_t c, uint64_t first, uint64_t count, ColumnChunk& chunk) {
        fill_loaded_chunk(*loaded, c, sorted[c], first, count, kNodeGroupCapacity, chunk);
      });
      if (!built) return IoError::other(built.error().to_string());
      return std::nullopt;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return {};
  }
};

// Whether every column of `read` has its files and read cleanly (a table
// that may wait for its first use).
bool all_columns_stored(const ReadColumns& read) {
  return read.rows > 0 && read_cleanly(read) &&
         std::all_of(read.columns.begin(), read.columns.end(),
                     [](const ColumnRead& column) { return column.metadata && *column.metadata; });
}

// Whether the last node group of a table of `rows` rows is all deleted
// (`deleted` ascending): a checkpoint gives such a tail back.
bool deleted_tail(std::span<const uint64_t> deleted, uint64_t rows) {
  const uint64_t last = (rows - 1) / kNodeGroupCapacity * kNodeGroupCapacity;
  const auto from = std::lower_bound(deleted.begin(), deleted.end(), last);
  const auto to = std::lower_bound(from, deleted.end(), rows);
  return static_cast<uint64_t>(to - from) == rows - last;
}

// Loads one node table: true when it received rows. A table whose every
// column has its files, whose overflow file holds no entry and whose last
// group is not all deleted is not read here: its metadata and deleted rows
// are taken and checked now, its pages on first use (`defer_rows`).
// Others are read whole now.
std::expected<bool, IoError> load_node_table(PersistedTables& persisted, NodeTable& table, uint64_t id,
                                             const std::filesystem::path& dir,
                                             const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                             WorkerPool* pool) {
  const std::vector<StorageColumn> specs = table.columns();
  ReadColumns read = read_columns(id, specs, dir, bm, page_size, kNodeGroupCapacity, pool, false);
  if (all_columns_stored(read)) {
    // Read first: a table with overflow entries (checked against its
    // pages) or a deleted tail is read whole now, as is one whose files
    // fail (the errors then come in their order).
    auto deleted = read_deleted_rows_file(id, read.rows, dir);
    auto overflow = read_overflow_file(id, specs.size(), read.rows, dir);
    const bool no_entries = overflow && std::all_of(overflow->begin(), overflow->end(),
                                                    [](const OverflowMap& entries) { return entries.empty(); });
    if (deleted && no_entries && !deleted_tail(*deleted, read.rows)) {
      auto later = std::make_shared<DeferredNodeRead>();
      later->keep(id, specs, read, dir, pool);
      auto taken = take_columns(id, read, bm);
      if (!taken) return std::unexpected(taken.error());
      later->overflow = *overflow;
      LoadedColumns loaded;
      loaded.rows = read.rows;
      loaded.overflow = std::move(*overflow);
      register_record(persisted, id, **taken, loaded, bm);
      table.defer_rows(read.rows, std::move(*deleted), std::move(later), pool);
      return true;
    }
  }
  read_column_pages(read, specs, kNodeGroupCapacity, pool);
  auto taken = take_columns(id, read, bm);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return false;
  LoadedColumns loaded = loaded_columns(id, read, dir, kNodeGroupCapacity);
  if (loaded.overflow_error) return std::unexpected(std::move(*loaded.overflow_error));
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
  register_record(persisted, id, **taken, loaded, bm);
  return loaded.rows > 0;
}

// Loads one rel table: true when it received edges. A table whose every
// column has its files is not read here: its metadata and overflow file
// are taken and checked now, its pages on first use (`defer_content`).
// Others (a column added since the last checkpoint) are read whole now.
std::expected<bool, IoError> load_rel_table(PersistedTables& persisted, RelTable& table, uint64_t id,
                                            const std::filesystem::path& dir,
                                            const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                            WorkerPool* pool) {
  const std::vector<StorageColumn> specs = rel_storage_columns(table);
  ReadColumns read = read_columns(id, specs, dir, bm, page_size, kRelChunkRows, pool, false);
  if (!all_columns_stored(read)) {
    read_column_pages(read, specs, kRelChunkRows, pool);
    auto taken = take_columns(id, read, bm);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return false;
    LoadedColumns loaded = loaded_columns(id, read, dir, kRelChunkRows);
    if (loaded.overflow_error) return std::unexpected(std::move(*loaded.overflow_error));
    table.install_loaded_edges(build_rel_content(table, specs, loaded, pool));
    register_record(persisted, id, **taken, loaded, bm);
    return loaded.rows > 0;
  }
  auto later = std::make_shared<DeferredRelRead>();
  later->keep(id, specs, read, dir, pool);
  auto taken = take_columns(id, read, bm);
  if (!taken) return std::unexpected(taken.error());
  auto overflow = read_overflow_file(id, specs.size(), read.rows, dir);
  if (!overflow) return std::unexpected(std::move(overflow.error()));
  later->overflow = *overflow;
  LoadedColumns loaded;
  loaded.rows = read.rows;
  loaded.overflow = std::move(*overflow);
  register_record(persisted, id, **taken, loaded, bm);
  table.defer_content(read.rows, std::move(later), pool);
  return true;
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
  // Every table is held from here to the end, on this thread (the loads
  // may run on the pool's).
  std::vector<uint64_t> ids;
  for (const auto& [id, table] : registry.node_table_entries()) ids.push_back(*id);
  std::vector<WriteGuard<NodeTable>> node_guards;
  std::vector<std::pair<uint64_t, NodeTable*>> nodes;
  for (uint64_t id : ids) {
    auto node = registry.node_table_mut(id);
    if (!node) continue;
    nodes.emplace_back(id, node->get());
    node_guards.push_back(std::move(*node));
  }
  ids.clear();
  for (const auto& [id, table] : registry.rel_table_entries()) ids.push_back(*id);
  std::vector<WriteGuard<RelTable>> rel_guards;
  std::vector<std::pair<uint64_t, RelTable*>> rels;
  for (uint64_t id : ids) {
    auto rel = registry.rel_table_mut(id);
    if (!rel) continue;
    rels.emplace_back(id, rel->get());
    rel_guards.push_back(std::move(*rel));
  }
  uint64_t count = 0;
  const auto load_nodes = [&]() -> std::expected<void, IoError> {
    for (const auto& [id, node] : nodes) {
      auto loaded = guarded_load(id, node->name(), node->columns().size(), *buffer_manager, [&] {
        return load_node_table(persisted, *node, id, dir, buffer_manager, page_size, pool);
      });
      if (!loaded) return std::unexpected(loaded.error());
      if (*loaded) ++count;
    }
    return {};
  };
  const std::expected<void, IoError> nodes_loaded = load_nodes();
  // Tables not taken leave no registration behind.
  const auto drop_rels_from = [&](size_t first) {
    for (size_t i = first; i < rels.size(); ++i) {
      drop_column_files(rels[i].first, rels[i].second->columns().size() + 2, *buffer_manager);
    }
  };
  if (!nodes_loaded) {
    drop_rels_from(0);
    return std::unexpected(nodes_loaded.error());
  }
  for (size_t i = 0; i < rels.size(); ++i) {
    const auto& [id, rel] = rels[i];
    auto loaded = guarded_load(id, rel->name(), rel->columns().size() + 2, *buffer_manager, [&] {
      return load_rel_table(persisted, *rel, id, dir, buffer_manager, page_size, pool);
    });
    if (!loaded) {
      drop_rels_from(i + 1);
      return std::unexpected(loaded.error());
    }
    if (*loaded) ++count;
  }
  return count;
}

}  // namespace tolv
