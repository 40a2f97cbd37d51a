// The persistence pass's writing side: each changed table's column files,
// page patches (built in page_patches.cpp) and removal markers, written as
// pending files.

#include "core/storage/persist/persistence.h"
#include "core/storage/persist/persistence_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <arrow/api.h>
#include <fmt/format.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "core/common/file/file_io.h"
#include "core/common/task_system.h"
#include "core/common/types.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/persist/deleted_rows_file.h"
#include "core/storage/wal/wal_record.h"
#include "core/storage/fail_point.h"

namespace tolv {

using persistence_files::build_patches;
using persistence_files::column_name;
using persistence_files::ColumnSpec;
using persistence_files::overflow_name;
using persistence_files::pending;
using persistence_files::TableView;
using persistence_files::write_pending_file;
using persistence_files::write_pending_pieces;

namespace {

StorageError persist_error(const std::string& text) {
  return StorageError::page(fmt::format("persistence I/O error: {}", text));
}

// The pending metadata of an appended column, written into the metadata
// file the last install kept (`pages_kept` page entries) when that file is
// there at its expected length: only the header and the entries of pages
// made since go out (the bytes come out as `write_pending_file` would
// write them). Otherwise the whole file is written.
std::expected<void, IoError> write_pending_metadata(const std::filesystem::path& path, const ColumnFile& column,
                                                    std::optional<uint64_t> pages_kept, PendingFiles& out) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (pages_kept && *pages_kept <= column.page_count()) {
    const uint64_t kept_end = kColumnMetadataHeaderSize + 8 * *pages_kept;
    auto file = file_io::open(temp, {.access = file_io::Access::Write});
    auto info = file ? file_io::status(*file) : std::expected<file_io::FileStatus, IoError>(std::unexpected(file.error()));
    if (info && info->type == file_io::FileType::Regular && info->size == kept_end) {
      const std::vector<uint8_t> bytes = column_metadata_bytes(column, *pages_kept);
      const std::span<const uint8_t> all(bytes);
      if (auto ok = file_io::write_all_at(*file, all.first(kColumnMetadataHeaderSize), 0); !ok) return ok;
      if (auto ok = file_io::write_all_at(*file, all.subspan(kColumnMetadataHeaderSize), kept_end); !ok) return ok;
      out.syncs.add(std::move(*file));
      out.staged.emplace_back(std::move(temp), path);
      out.staged_ranges[path] = {{0, kColumnMetadataHeaderSize}, {kept_end, all.size() - kColumnMetadataHeaderSize}};
      return {};
    }
  }
  return write_pending_file(path, column_metadata_bytes(column), out);
}


// Appends rows [first, end) of node-table column `c` straight from the
// chunks of the groups holding them: true when written, false (nothing
// written) when the groups do not hold every row of the range in memory.
std::expected<bool, StorageError> append_node_chunks(const NodeTable& table, size_t c, ColumnFile& file,
                                                     OverflowMap& overflow, uint64_t first, uint64_t end) {
  struct Piece {
    const ColumnChunk* chunk;
    size_t from;
    size_t count;
  };
  std::vector<Piece> pieces;
  uint64_t next = first;
  for (const NodeGroup& g : table.node_groups()) {
    const uint64_t g_end = g.start_row() + g.num_rows();
    if (g_end <= next || next >= end) continue;
    if (g.start_row() > next || c >= g.chunks().size()) return false;
    const uint64_t stop = std::min(end, g_end);
    const ColumnChunk& chunk = g.chunks()[c];
    if (stop - g.start_row() > chunk.size()) return false;
    pieces.push_back({&chunk, static_cast<size_t>(next - g.start_row()), static_cast<size_t>(stop - next)});
    next = stop;
  }
  if (next < end) return false;
  for (const Piece& p : pieces) {
    if (auto ok = file.append_chunk_or_overflow(overflow, *p.chunk, p.from, p.count); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return true;
}

// Appends edges [first, end) of rel-table property column `p` straight from
// its chunks: false (nothing written) when the column is shorter.
std::expected<bool, StorageError> append_rel_chunks(const RelTable& table, size_t p, ColumnFile& file,
                                                    OverflowMap& overflow, uint64_t first, uint64_t end) {
  if (p >= table.properties().size() || table.properties()[p].size() < end) return false;
  const RelColumn& column = table.properties()[p];
  for (uint64_t at = first; at < end;) {
    size_t pos = 0;
    const ColumnChunk& chunk = column.locate(at, pos);
    const auto count = static_cast<size_t>(std::min<uint64_t>(end - at, chunk.size() - pos));
    if (auto ok = file.append_chunk_or_overflow(overflow, chunk, pos, count); !ok) return std::unexpected(ok.error());
    at += count;
  }
  return true;
}

// Appends edges [first, end) of endpoint column `c` (0: sources, 1:
// destinations) through typed chunks of their UInt64 values, a deleted
// edge's kDeletedEndpoint included.
std::expected<void, StorageError> append_rel_endpoints(const RelTable& table, size_t c, ColumnFile& file,
                                                       OverflowMap& overflow, uint64_t first, uint64_t end) {
  const auto& edges = table.edges();
  std::vector<uint64_t> run;
  for (uint64_t from = first; from < end; from += kRelChunkRows) {
    const uint64_t to = std::min(end, from + kRelChunkRows);
    run.clear();
    for (uint64_t e = from; e < to; ++e) {
      run.push_back(e >= edges.size() ? kDeletedEndpoint : c == 0 ? edges[e].first : edges[e].second);
    }
    const auto n = static_cast<int64_t>(run.size());
    const arrow::UInt64Array values(n, arrow::Buffer::Wrap(run.data(), run.size()));
    ColumnChunk chunk(ValueKind::UInt64);
    chunk.reserve_room(run.size());
    if (!chunk.append_array(values, 0, n)) {
      for (uint64_t v : run) chunk.append(Value::uint64(v));
    }
    if (auto ok = file.append_chunk_or_overflow(overflow, chunk, 0, run.size()); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return {};
}

// Appends rows [first, end) of column `c` to its file: typed chunks where
// the table has them, values otherwise (Null past the table's columns).
std::expected<void, StorageError> append_column_rows(const TableView& table, size_t c, ColumnFile& column,
                                                     OverflowMap& overflow, uint64_t first, uint64_t end) {
  if (table.rel != nullptr && c < 2) return append_rel_endpoints(*table.rel, c, column, overflow, first, end);
  if (c < table.column_count() && (table.node != nullptr || c >= 2)) {
    auto written = table.node != nullptr ? append_node_chunks(*table.node, c, column, overflow, first, end)
                                         : append_rel_chunks(*table.rel, c - 2, column, overflow, first, end);
    if (!written) return std::unexpected(written.error());
    if (*written) return {};
  }
  std::vector<Value> run;
  constexpr uint64_t kRun = 4096;
  for (uint64_t from = first; from < end; from += kRun) {
    const uint64_t to = std::min(end, from + kRun);
    if (c < table.column_count()) table.values(c, from, to, run);
    else run.assign(to - from, Value::null());
    if (auto ok = column.append_values_or_overflow(overflow, run); !ok) return std::unexpected(ok.error());
  }
  return {};
}

// Appends rows [first, end) of column `c` to its file and writes it back
// once (its sync joins `syncs`).
std::expected<void, StorageError> fill_column(const TableView& table, size_t c, ColumnFile& column,
                                              OverflowMap& overflow, uint64_t first, uint64_t end,
                                              SyncBatch& syncs) {
  if (auto ok = append_column_rows(table, c, column, overflow, first, end); !ok) return ok;
  if (auto flushed = column.write_back(syncs); !flushed) {
    return std::unexpected(persist_error(flushed.error().message));
  }
  return {};
}

// Rows of a table below which its columns are filled one after another.
constexpr uint64_t kParallelFillRows = uint64_t{1} << 16;

// Appends rows [first, end) of every column to `columns`, each file filled
// sequentially and written back once; the columns of a large table are
// filled side by side on the pool's threads (each writes only its own file
// and overflow map; the table is only read). The first failing column, in
// column order, gives the error.
std::expected<void, StorageError> fill_columns(const TableView& table, std::vector<ColumnFile>& columns,
                                               std::vector<OverflowMap>& overflow, uint64_t first, uint64_t end,
                                               SyncBatch& syncs, WorkerPool* pool) {
  const size_t n = columns.size();
  if (pool == nullptr || n < 2 || end - std::min(first, end) < kParallelFillRows) {
    for (size_t c = 0; c < n; ++c) {
      if (auto ok = fill_column(table, c, columns[c], overflow[c], first, end, syncs); !ok) return ok;
    }
    return {};
  }
  std::vector<std::expected<void, StorageError>> results(n);
  std::vector<SyncBatch> column_syncs(n);
  // Isolated: a thread waiting here takes no unrelated task of the pool,
  // which could wait for a lock this checkpoint holds.
  pool->execute([&] {
    oneapi::tbb::this_task_arena::isolate([&] {
      oneapi::tbb::parallel_for(size_t{0}, n, [&](size_t c) {
        results[c] = fill_column(table, c, columns[c], overflow[c], first, end, column_syncs[c]);
      });
    });
  });
  for (SyncBatch& batch : column_syncs) syncs.add(std::move(batch));
  for (auto& result : results) {
    if (!result) return result;
  }
  return {};
}


bool has_column_files(const std::filesystem::path& dir, uint64_t t, size_t c) {
  std::error_code ec;
  const std::string name = column_name(t, c);
  return std::filesystem::exists(dir / name, ec) || std::filesystem::exists(dir / (name + ".meta"), ec);
}

std::expected<ColumnFile, StorageError> open_pending_column(const TableView& table, size_t c,
                                                            const std::filesystem::path& dir,
                                                            const std::shared_ptr<BufferManager>& bm,
                                                            uint64_t page_size) {
  const ColumnSpec spec = table.spec(c);
  const std::string name = pending(column_name(table.id(), c));
  // A stale pending file of an earlier, failed pass must not lend pages.
  bm->drop_file(name);
  std::error_code ec;
  (void)file_io::remove_file(dir / name);
  auto file = ColumnFile::open_named(spec.logical_type, table.id(), static_cast<uint32_t>(c), dir, bm, page_size,
                                     spec.compression, name);
  if (!file) return std::unexpected(persist_error(file.error().message));
  return std::move(*file);
}

// Whether a pending overflow file was written: none is needed when the
// table has no overflow and no current file to remove (an empty pending
// file stands for "no overflow" at the install).
std::expected<bool, StorageError> write_pending_overflow(uint64_t t, const std::vector<OverflowMap>& maps,
                                                         const std::filesystem::path& dir, PendingFiles& out) {
  const std::vector<uint8_t> bytes = overflow_file_bytes(maps);
  std::error_code ec;
  if (bytes.empty() && !std::filesystem::exists(dir / overflow_name(t), ec) && !ec) return false;
  if (auto ok = write_pending_file(dir / pending(overflow_name(t)), bytes, out); !ok) {
    return std::unexpected(persist_error(ok.error().message));
  }
  return true;
}

// Appends the rows past the persisted ones to the table's current column
// files and writes their metadata under pending names (over the kept
// metadata files where they are); whether the overflow entries changed.
std::expected<bool, StorageError> append_new_rows(const TableView& table, PersistedTable& record,
                                                  const std::filesystem::path& dir, uint64_t rows,
                                                  PendingFiles::Table& written, PendingFiles& out,
                                                  WorkerPool* pool) {
  const size_t n = table.column_count();
  // Overflow entries are only added by the new rows: the same count means
  // the same file, which is then left alone.
  size_t overflow_entries = 0;
  for (const OverflowMap& map : record.overflow) overflow_entries += map.size();
  for (const ColumnFile& column : record.column_files) written.pages_before.push_back(column.page_count());
  // Past the rows the current metadata names: a crash leaves those
  // values unreachable, and the new metadata goes in under a pending name.
  if (auto ok = fill_columns(table, record.column_files, record.overflow, record.persisted_rows, rows, out.syncs, pool);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The kept metadata files become this pass's pending ones.
  std::vector<std::optional<uint64_t>> kept = std::move(record.kept_metadata);
  record.kept_metadata.clear();
  kept.resize(n);
  for (size_t c = 0; c < n; ++c) {
    ColumnFile& column = record.column_files[c];
    if (auto ok = write_pending_metadata(dir / pending(column.name() + ".meta"), column, kept[c], out); !ok) {
      return std::unexpected(persist_error(ok.error().message));
    }
  }
  written.overflow = record.overflow;
  size_t entries_after = 0;
  for (const OverflowMap& map : written.overflow) entries_after += map.size();
  return entries_after != overflow_entries;
}

// Writes every column of the table again, under pending names, and an
// empty pending metadata file for each column index past its count.
std::expected<void, StorageError> rewrite_columns(const TableView& table, PersistedTable& record,
                                                  const std::filesystem::path& dir,
                                                  const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                                  uint64_t rows, PendingFiles::Table& written, PendingFiles& out,
                                                  WorkerPool* pool) {
  const size_t n = table.column_count();
  // The pending metadata below is written over any kept file.
  record.kept_metadata.clear();
  written.rewritten = true;
  written.overflow.assign(n, OverflowMap{});
  for (size_t c = 0; c < n; ++c) {
    auto column = open_pending_column(table, c, dir, bm, page_size);
    if (!column) return std::unexpected(column.error());
    written.columns.push_back(std::move(*column));
  }
  if (auto ok = fill_columns(table, written.columns, written.overflow, 0, rows, out.syncs, pool); !ok) return ok;
  for (ColumnFile& column : written.columns) {
    if (column.page_count() == 0) {
      // No row left (deleted rows given back): an empty column file, for
      // the install to rename like any other.
      auto empty = file_io::open(column.path(), {.access = file_io::Access::Write,
                                                 .create = file_io::Create::IfMissing, .truncate = true});
      if (!empty) return std::unexpected(persist_error(empty.error().message));
    }
    if (auto ok = write_pending_file(column.metadata_path(), column_metadata_bytes(column), out); !ok) {
      return std::unexpected(persist_error(ok.error().message));
    }
    // The pages are written (their sync is in the batch, which holds the
    // descriptor); the name is about to change.
    bm->drop_file(column.name());
  }
  // Files of columns past the new count (a dropped column) go with the
  // install: an empty pending metadata file stands for "no such column",
  // so a column added later never loads a dropped column's values.
  for (size_t c = n; has_column_files(dir, table.id(), c); ++c) {
    if (auto ok = write_pending_file(dir / pending(column_name(table.id(), c) + ".meta"), {}, out); !ok) {
      return std::unexpected(persist_error(ok.error().message));
    }
  }
  return {};
}

// The node table's deleted-rows file under its pending name, rewritten
// whole on every pass that writes the table (its size follows the deleted
// rows, not the table), unless there is nothing to say: no row deleted and
// no current file to remove.
std::expected<void, StorageError> write_deleted_rows(const NodeTable& node, uint64_t table_id,
                                                     const std::filesystem::path& dir, uint64_t rows,
                                                     PendingFiles::Table& written, PendingFiles& out) {
  const std::vector<uint64_t> deleted = node.deleted_rows();
  std::error_code ec;
  const bool current = std::filesystem::exists(dir / deleted_rows_file_name(table_id), ec);
  if (!deleted.empty() || current || ec) {
    const std::vector<uint8_t> bytes = deleted_rows_file_bytes(table_id, rows, deleted);
    if (auto ok = write_pending_file(dir / pending(deleted_rows_file_name(table_id)), bytes, out); !ok) {
      return std::unexpected(persist_error(ok.error().message));
    }
    written.deleted_rows_file = true;
  }
  return {};
}

// Writes one table; the result joins `out` when anything was written.
std::expected<void, StorageError> persist_table(const TableView& table, PersistedTable& record,
                                                const std::filesystem::path& dir,
                                                const std::shared_ptr<BufferManager>& bm, uint64_t page_size,
                                                PendingFiles& out, WorkerPool* pool) {
  const uint64_t rows = table.rows();
  const size_t n = table.column_count();
  const bool clean = !table.dirty();
  if (clean && rows == record.persisted_rows && !record.column_files.empty()) return {};
  if (clean && rows == 0 && record.persisted_rows == 0 && record.column_files.empty()) return {};

  PendingFiles::Table written;
  written.table_id = table.id();
  written.rows = rows;
  // A table that only grew since its files were written (nothing changed
  // below the persisted rows, same columns) gets its new rows appended:
  // the files come out byte for byte as a rewrite would make them, at the
  // cost of the new rows only.
  const bool only_grew = table.lowest_changed() >= record.persisted_rows && n == record.column_files.size();
  bool append = only_grew && rows > record.persisted_rows && !record.column_files.empty();
  // Whether the overflow file's bytes may differ from the current file's.
  bool overflow_changed = true;
  bool patched_overflow = false;
  // A table changed in place keeps its files when the changed cells' pages
  // can be built again with the same row ranges: those pages are written
  // over the current ones at the install (through the page journal), and
  // new rows are appended as above. A page whose values shrank may hold
  // fewer rows than a rewrite would put in it, and one whose values grew
  // past its room has values in the overflow file that a rewrite would
  // keep in pages (`rebuild_page`); the next rewrite packs them again.
  if (!append && !table.changed().all() && n == record.column_files.size() && !record.column_files.empty() &&
      rows >= record.persisted_rows && record.persisted_rows > 0) {
    std::vector<OverflowMap> overflow = record.overflow;
    overflow.resize(n);
    if (auto patches = build_patches(table, record, rows, overflow, patched_overflow, pool)) {
      written.patches = std::move(*patches);
      if (!written.patches.empty()) {
        // Written from the images where they are (a thousand scattered
        // pages make a journal of megabytes).
        const PageJournalPieces journal =
            page_journal_pieces(table.id(), static_cast<uint32_t>(page_size), written.patches, pool);
        if (auto ok = write_pending_pieces(dir / pending(page_journal_name(table.id())), journal.pieces, out); !ok) {
          return std::unexpected(persist_error(ok.error().message));
        }
      }
      record.overflow = std::move(overflow);
      append = rows > record.persisted_rows;
      written.metadata = append;
      if (!append) {
        written.overflow = record.overflow;
        overflow_changed = patched_overflow;
      }
    }
  }
  if (append) {
    auto changed = append_new_rows(table, record, dir, rows, written, out, pool);
    if (!changed) return std::unexpected(std::move(changed.error()));
    overflow_changed = *changed || patched_overflow;
  } else if (!written.metadata) {
    // Only pages rewritten in place: the metadata stays.
  } else if (auto ok = rewrite_columns(table, record, dir, bm, page_size, rows, written, out, pool); !ok) {
    return ok;
  }
  if (overflow_changed) {
    auto overflow_written = write_pending_overflow(table.id(), written.overflow, dir, out);
    if (!overflow_written) return std::unexpected(overflow_written.error());
    written.overflow_file = *overflow_written;
  } else {
    written.overflow_file = false;
  }
  if (table.node != nullptr) {
    if (auto ok = write_deleted_rows(*table.node, table.id(), dir, rows, written, out); !ok) return ok;
  }
  out.tables.push_back(std::move(written));
  if (auto hit = fail_point("persist.table_written"); !hit) return std::unexpected(persist_error(hit.error().message));
  return {};
}

// The pending files that remove a dropped table's files at the install:
// an empty metadata file per column index, an empty overflow and
// deleted-rows file where the table has one. False (nothing written) when
// no file is left to remove.
std::expected<bool, IoError> write_removal_markers(uint64_t t, size_t columns, const std::filesystem::path& dir,
                                                   PendingFiles& out) {
  PendingFiles::Table gone;
  gone.table_id = t;
  gone.rewritten = true;
  gone.dropped = true;
  gone.dropped_columns = columns;
  gone.overflow_file = false;
  std::error_code ec;
  for (size_t c = 0; c < columns; ++c) {
    if (auto ok = write_pending_file(dir / pending(column_name(t, c) + ".meta"), {}, out); !ok) return std::unexpected(ok.error());
  }
  if (std::filesystem::exists(dir / overflow_name(t), ec)) {
    if (auto ok = write_pending_file(dir / pending(overflow_name(t)), {}, out); !ok) return std::unexpected(ok.error());
    gone.overflow_file = true;
  }
  if (std::filesystem::exists(dir / deleted_rows_file_name(t), ec)) {
    if (auto ok = write_pending_file(dir / pending(deleted_rows_file_name(t)), {}, out); !ok) {
      return std::unexpected(ok.error());
    }
    gone.deleted_rows_file = true;
  }
  if (columns == 0 && !gone.overflow_file && !gone.deleted_rows_file) return false;
  out.tables.push_back(std::move(gone));
  return true;
}

}  // namespace

std::expected<PendingFiles, StorageError> persist_all_tables(PersistedTables& persisted, TableRegistry& registry,
                                                             const std::filesystem::path& dir,
                                                             const std::shared_ptr<BufferManager>& buffer_manager,
                                                             uint64_t page_size, WorkerPool* pool,
                                                             const std::function<bool(uint64_t)>& may_give_back_rows) {
  PendingFiles out;
  auto fail = [&](StorageError error) -> std::expected<PendingFiles, StorageError> {
    discard_pending(out, persisted, dir, buffer_manager);
    return std::unexpected(std::move(error));
  };
  {
    // An installed pass's journal must be gone before this pass can name a
    // manifest (its directory sync comes first): the open would write its
    // pages again over newer ones.
    std::lock_guard lock(persisted.mutex);
    while (!persisted.stale_journals.empty()) {
      if (auto removed = file_io::remove_file(persisted.stale_journals.back());
          !removed && removed.error().code != ENOENT) {
        return std::unexpected(persist_error(removed.error().message));
      }
      persisted.stale_journals.pop_back();
    }
  }
  // Writes one table; a failed table's pending files go too (and, if it
  // was being appended, its record).
  auto persist_one = [&](uint64_t id, TableView view) -> std::expected<void, StorageError> {
    std::expected<void, StorageError> ok;
    const size_t before = out.tables.size();
    {
      std::lock_guard lock(persisted.mutex);
      ok = persist_table(view, persisted.tables[id], dir, buffer_manager, page_size, out, pool);
    }
    if (!ok && out.tables.size() == before) {
      PendingFiles::Table failed;
      failed.table_id = id;
      out.tables.push_back(std::move(failed));
    }
    return ok;
  };
  std::vector<uint64_t> node_ids;
  for (const auto& [id, table] : registry.node_table_entries()) node_ids.push_back(*id);
  for (uint64_t id : node_ids) {
    auto table = registry.node_table_mut(id);
    if (!table) continue;
    // Spilled rows are not in the chunks: bring them back before writing.
    if (auto reloaded = (*table)->reload_spilled(); !reloaded) return fail(persist_error(reloaded.error().to_string()));
    // Asked under the table's guard: nothing can write the table until the
    // pass has written it.
    if (may_give_back_rows && may_give_back_rows(id)) (void)(*table)->give_back_deleted_tail();
    if (auto ok = persist_one(id, TableView{&**table, nullptr}); !ok) return fail(ok.error());
  }
  std::vector<uint64_t> rel_ids;
  for (const auto& [id, table] : registry.rel_table_entries()) rel_ids.push_back(*id);
  for (uint64_t id : rel_ids) {
    auto table = registry.rel_table_mut(id);
    if (!table) continue;
    if (may_give_back_rows && may_give_back_rows(id)) (void)(*table)->give_back_deleted_tail();
    if (auto ok = persist_one(id, TableView{nullptr, &**table}); !ok) return fail(ok.error());
  }
  std::vector<std::pair<uint64_t, size_t>> retired;
  {
    std::lock_guard lock(persisted.mutex);
    retired.assign(persisted.retired.begin(), persisted.retired.end());
  }
  for (const auto& [id, columns] : retired) {
    auto marked = write_removal_markers(id, columns, dir, out);
    if (!marked) return fail(persist_error(marked.error().message));
    if (!*marked) {
      std::lock_guard lock(persisted.mutex);
      persisted.retired.erase(id);
    }
  }
  return out;
}

}  // namespace tolv
