// The names and pending writes shared by the persistence pass, the
// overflow file, and the install or discard of the pending files and the
// manifest that names them.

#include "core/storage/persist/persistence.h"
#include "core/storage/persist/persistence_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/common/task_system.h"
#include "core/common/types.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/persist/deleted_rows_file.h"
#include "core/storage/wal/wal_record.h"
#include "core/storage/fail_point.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {

namespace persistence_files {

std::string column_name(uint64_t t, size_t c) { return fmt::format("col_{}_{}", t, c); }
std::string overflow_name(uint64_t t) { return fmt::format("col_{}.ovf", t); }
std::string pending(const std::string& name) { return std::string(kPendingPrefix) + name; }

std::expected<void, IoError> write_pending_pieces(const std::filesystem::path& path,
                                                  std::span<const std::span<const uint8_t>> pieces, PendingFiles& out) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  auto file = file_io::open(temp, {.access = file_io::Access::Write, .create = file_io::Create::IfMissing,
                                   .truncate = true});
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file_io::write_all_pieces(*file, pieces); !written) return written;
  out.syncs.add(std::move(*file));
  out.staged.emplace_back(std::move(temp), path);
  return {};
}

std::expected<void, IoError> write_pending_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                                PendingFiles& out) {
  return write_pending_pieces(path, std::span(&bytes, 1), out);
}
}  // namespace persistence_files

using persistence_files::column_name;
using persistence_files::overflow_name;
using persistence_files::pending;
using persistence_files::write_pending_file;
using persistence_files::write_pending_pieces;

namespace {

std::expected<void, IoError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return file_io::rename(from, to);
}

// An empty pending metadata file: the column's files are to be removed.
bool is_removal_marker(const std::filesystem::path& path) {
  std::error_code ec;
  return path.filename().string().ends_with(".meta") && std::filesystem::file_size(path, ec) == 0 && !ec;
}

void remove_pending_of(uint64_t t, size_t columns, const std::filesystem::path& dir, BufferManager& bm) {
  std::error_code ec;
  for (size_t c = 0; c < columns; ++c) {
    const std::string name = pending(column_name(t, c));
    bm.drop_file(name);
    (void)file_io::remove_file(dir / name);
    (void)file_io::remove_file(dir / (name + ".meta"));
  }
  (void)file_io::remove_file(dir / pending(overflow_name(t)));
  (void)file_io::remove_file(dir / pending(deleted_rows_file_name(t)));
  (void)file_io::remove_file(dir / pending(page_journal_name(t)));
}

}  // namespace

StorageColumn rel_storage_column(const RelTable& table, size_t column) {
  if (column < 2) {
    return StorageColumn{fmt::format("__structural_{}", column), false,
                         static_cast<uint8_t>(CompressionType::Uncompressed), static_cast<uint8_t>(LogicalType::UInt64)};
  }
  return table.columns()[column - 2];
}

Value rel_column_value(const RelTable& table, size_t column, uint64_t edge) {
  if (column < 2) {
    if (edge >= table.edges().size()) return Value::uint64(kDeletedEndpoint);
    const auto& e = table.edges()[edge];
    return Value::uint64(column == 0 ? e.first : e.second);
  }
  const size_t p = column - 2;
  if (p >= table.properties().size()) return Value::null();
  return table.properties()[p].value(edge);
}

std::vector<uint8_t> overflow_file_bytes(const std::vector<OverflowMap>& maps) {
  std::vector<uint8_t> out;
  bool any = false;
  for (const auto& map : maps) any = any || !map.empty();
  if (!any) return out;
  auto put = [&](uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(maps.size(), 4);
  for (const auto& map : maps) {
    put(map.size(), 4);
    std::vector<uint64_t> rows;
    rows.reserve(map.size());
    for (const auto& [row, bytes] : map) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    for (uint64_t row : rows) {
      const auto& bytes = map.at(row);
      put(row, 8);
      put(bytes.size(), 4);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

std::expected<std::vector<OverflowMap>, IoError> read_overflow_file(uint64_t table_id, size_t count, uint64_t rows,
                                                                    const std::filesystem::path& dir) {
  std::vector<OverflowMap> maps(count);
  const std::filesystem::path path = dir / overflow_name(table_id);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return maps;
  auto read = file_io::read_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<uint8_t> bytes = std::move(*read);
  auto damaged = [&](std::string what) {
    return std::unexpected(IoError::of_kind(
        IoErrorKind::InvalidData,
        StorageError::page(fmt::format("persistence I/O error: overflow file {} is damaged: {}", path.string(), what))
            .to_string()));
  };
  auto get = [&](size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return v;
  };
  // The file exists only while it holds an entry: every count, entry and
  // value must be whole, rows ascending and inside the table, nothing after.
  if (bytes.size() < 4) return damaged(fmt::format("{} bytes", bytes.size()));
  const uint64_t columns = get(0, 4);
  size_t p = 4;
  for (uint64_t c = 0; c < columns; ++c) {
    if (bytes.size() - p < 4) return damaged(fmt::format("column {} is cut short at offset {}", c, p));
    const uint64_t entries = get(p, 4);
    p += 4;
    std::optional<uint64_t> previous;
    for (uint64_t e = 0; e < entries; ++e) {
      if (bytes.size() - p < 12) return damaged(fmt::format("entry {} of column {} is cut short at offset {}", e, c, p));
      const uint64_t row = get(p, 8);
      const uint64_t length = get(p + 8, 4);
      if (row >= rows || (previous && row <= *previous)) {
        return damaged(fmt::format("entry {} of column {} (offset {}) names row {} of {}", e, c, p, row, rows));
      }
      previous = row;
      p += 12;
      if (bytes.size() - p < length) return damaged(fmt::format("entry {} of column {} is cut short at offset {}", e, c, p));
      const std::span<const uint8_t> value(bytes.data() + p, static_cast<size_t>(length));
      size_t pos = 0;
      if (!decode_value(value, pos) || pos != value.size()) {
        return damaged(fmt::format("the value of entry {} of column {} (offset {}) cannot be read", e, c, p));
      }
      if (c < count) maps[c][row] = std::vector<uint8_t>(value.begin(), value.end());
      p += static_cast<size_t>(length);
    }
  }
  if (p != bytes.size()) return damaged(fmt::format("{} bytes follow its last entry", bytes.size() - p));
  return maps;
}

void remove_table_files(uint64_t table_id, size_t column_count, const std::filesystem::path& dir,
                        BufferManager& buffer_manager) {
  std::error_code ec;
  for (size_t c = 0; c < column_count; ++c) {
    const std::string name = column_name(table_id, c);
    buffer_manager.drop_file(name);
    (void)file_io::remove_file(dir / name);
    (void)file_io::remove_file(dir / (name + ".meta"));
    (void)file_io::remove_file(dir / (pending(name + ".meta") + ".tmp"));
  }
  (void)file_io::remove_file(dir / overflow_name(table_id));
  (void)file_io::remove_file(dir / deleted_rows_file_name(table_id));
}

namespace {

// Puts one table's pending files in place of its current ones: its
// rewritten columns and their metadata, the removal of dropped columns'
// files, its page patches, its appended columns' metadata, its overflow
// and deleted-rows files.
std::expected<void, IoError> install_table_files(PendingFiles::Table& table, PersistedTables& persisted,
                                                 const std::filesystem::path& dir,
                                                 const std::shared_ptr<BufferManager>& buffer_manager) {
  const size_t n = table.rewritten ? table.columns.size() : 0;
  for (size_t c = 0; c < n; ++c) {
    const std::string name = column_name(table.table_id, c);
    // The cache and the descriptor of the old file must not outlive it.
    buffer_manager->drop_file(name);
    if (auto hit = fail_point("install.rename"); !hit) return hit;
    if (auto ok = rename_file(dir / pending(name), dir / name); !ok) return ok;
    if (auto ok = rename_file(dir / pending(name + ".meta"), dir / (name + ".meta")); !ok) return ok;
  }
  for (size_t c = n; table.rewritten && is_removal_marker(dir / pending(column_name(table.table_id, c) + ".meta"));
       ++c) {
    const std::string name = column_name(table.table_id, c);
    buffer_manager->drop_file(name);
    std::error_code ec;
    (void)file_io::remove_file(dir / name);
    (void)file_io::remove_file(dir / (name + ".meta"));
    (void)file_io::remove_file(dir / pending(name + ".meta"));
  }
  if (!table.patches.empty()) {
    // Over the current pages, now that the manifest names the journal
    // holding them: the log is cut only once they are written and synced
    // (`StorageManager::checkpoint`), and a crash before that finds the
    // journal and writes them again at the open.
    std::lock_guard lock(persisted.mutex);
    PersistedTable& record = persisted.tables[table.table_id];
    for (const JournalPage& page : table.patches) {
      if (auto hit = fail_point("install.patch"); !hit) return hit;
      if (page.column >= record.column_files.size()) {
        return std::unexpected(IoError::other(fmt::format("page journal of table {} names column {}",
                                                          table.table_id, page.column)));
      }
      if (auto ok = record.column_files[page.column].patch_page(page.page, page.image); !ok) return ok;
    }
  }
  if (!table.rewritten && table.metadata) {
    std::lock_guard lock(persisted.mutex);
    PersistedTable& record = persisted.tables[table.table_id];
    record.kept_metadata.assign(record.column_files.size(), std::nullopt);
    for (size_t c = 0; c < record.column_files.size(); ++c) {
      const std::string meta = record.column_files[c].name() + ".meta";
      if (auto hit = fail_point("install.rename"); !hit) return hit;
      // The replaced metadata is kept for the next append (the manifest
      // is durable: a crash from here on finishes with the pending file,
      // and the open deletes the kept one).
      const std::filesystem::path keep = dir / (pending(meta) + ".tmp");
      const bool kept = c < table.pages_before.size() && rename_file(dir / meta, keep).has_value();
      if (auto ok = rename_file(dir / pending(meta), dir / meta); !ok) return ok;
      if (kept) record.kept_metadata[c] = table.pages_before[c];
    }
  }
  std::error_code ec;
  if (table.overflow_file) {
    if (auto hit = fail_point("install.rename"); !hit) return hit;
    const std::filesystem::path ovf = dir / overflow_name(table.table_id);
    if (std::filesystem::file_size(dir / pending(overflow_name(table.table_id)), ec) == 0 && !ec) {
      (void)file_io::remove_file(ovf);
      (void)file_io::remove_file(dir / pending(overflow_name(table.table_id)));
    } else if (auto ok = rename_file(dir / pending(overflow_name(table.table_id)), ovf); !ok) {
      return ok;
    }
  }
  if (table.deleted_rows_file) {
    if (auto hit = fail_point("install.rename"); !hit) return hit;
    const std::string del = deleted_rows_file_name(table.table_id);
    if (std::filesystem::file_size(dir / pending(del), ec) == 0 && !ec) {
      (void)file_io::remove_file(dir / del);
      (void)file_io::remove_file(dir / pending(del));
    } else if (auto ok = rename_file(dir / pending(del), dir / del); !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace

std::expected<void, IoError> install_pending(PendingFiles& pending_files, PersistedTables& persisted,
                                             const std::filesystem::path& dir,
                                             const std::shared_ptr<BufferManager>& buffer_manager) {
  if (pending_files.empty()) return {};
  // The caller has written the manifest: from here on recovery finishes
  // the renames below if they are interrupted.
  if (auto hit = fail_point("install.manifest"); !hit) return hit;
  for (PendingFiles::Table& table : pending_files.tables) {
    if (auto ok = install_table_files(table, persisted, dir, buffer_manager); !ok) return ok;
  }
  // The catalog naming the installed columns goes last: the manifest
  // finishes it with the rest if anything here is cut short.
  if (pending_files.catalog) {
    if (auto hit = fail_point("install.rename"); !hit) return hit;
    if (auto ok = rename_file(dir / kPendingCatalog, dir / kCatalogFile); !ok) return ok;
    pending_files.catalog_installed = true;
  }
  // The directory sync that makes the renames durable is the caller's.
  if (auto hit = fail_point("install.done"); !hit) return hit;

  // The records follow the files now current.
  {
    std::lock_guard lock(persisted.mutex);
    for (PendingFiles::Table& table : pending_files.tables) {
      if (table.dropped) {
        persisted.retired.erase(table.table_id);
        continue;
      }
      PersistedTable& record = persisted.tables[table.table_id];
      if (table.rewritten) {
        record.kept_metadata.clear();
        std::vector<ColumnFile> current;
        for (size_t c = 0; c < table.columns.size(); ++c) {
          const ColumnFile& written = table.columns[c];
          auto file = ColumnFile::open(written.logical_type(), table.table_id, static_cast<uint32_t>(c), dir,
                                       buffer_manager, written.page_size(), written.compression());
          if (!file) return std::unexpected(file.error());
          if (auto read = read_column_metadata(*file); !read) return std::unexpected(read.error());
          current.push_back(std::move(*file));
        }
        record.column_files = std::move(current);
      }
      record.overflow = table.overflow;
      record.persisted_rows = table.rows;
    }
  }
  return {};
}

void clear_dirty_flags(const PendingFiles& installed, TableRegistry& registry) {
  for (const PendingFiles::Table& table : installed.tables) {
    if (auto node = registry.node_table_mut(table.table_id)) {
      if ((*node)->num_rows() == table.rows) (*node)->clear_dirty();
    } else if (auto rel = registry.rel_table_mut(table.table_id)) {
      if ((*rel)->num_edges() == table.rows) (*rel)->clear_dirty();
    }
  }
}

void discard_pending(PendingFiles& pending_files, PersistedTables& persisted, const std::filesystem::path& dir,
                     const std::shared_ptr<BufferManager>& buffer_manager) {
  std::lock_guard lock(persisted.mutex);
  for (PendingFiles::Table& table : pending_files.tables) {
    auto it = persisted.tables.find(table.table_id);
    const size_t n = std::max({table.columns.size(), table.dropped_columns,
                               it == persisted.tables.end() ? size_t{0} : it->second.column_files.size()});
    remove_pending_of(table.table_id, n, dir, *buffer_manager);
    // Appended columns moved on in memory past what their metadata says:
    // forgetting the record makes the next pass rewrite the table.
    if (!table.rewritten && it != persisted.tables.end()) {
      for (const ColumnFile& column : it->second.column_files) buffer_manager->drop_file(column.name());
      it->second.column_files.clear();
      it->second.kept_metadata.clear();
      it->second.overflow.clear();
      it->second.persisted_rows = 0;
    }
  }
  pending_files.tables.clear();
  if (pending_files.catalog && !pending_files.catalog_installed) (void)file_io::remove_file(dir / kPendingCatalog);
  pending_files.catalog = false;
  pending_files.syncs = SyncBatch{};
  for (const auto& [temp, target] : pending_files.staged) (void)file_io::remove_file(temp);
  pending_files.staged.clear();
  pending_files.staged_ranges.clear();
}

std::expected<void, IoError> sync_pending(PendingFiles& pending_files, bool names_first,
                                          const std::function<std::expected<void, IoError>()>& sync_directory) {
  auto rename_staged = [&]() -> std::expected<void, IoError> {
    for (const auto& [temp, target] : pending_files.staged) {
      if (auto renamed = rename_file(temp, target); !renamed) return renamed;
    }
    pending_files.staged.clear();
    return {};
  };
  if (names_first) {
    // No manifest can name the pending files before this returns: their
    // names, their bytes and the directory are synced together.
    if (auto renamed = rename_staged(); !renamed) return renamed;
    pending_files.syncs.add(sync_directory);
    return pending_files.syncs.run();
  }
  if (auto synced = pending_files.syncs.run(); !synced) return synced;
  if (auto renamed = rename_staged(); !renamed) return renamed;
  return sync_directory();
}

std::expected<std::optional<std::vector<ManifestEntry>>, IoError> checked_manifest_entries(
    const PendingFiles& pending_files, const std::filesystem::path& dir, uint64_t page_size, uint64_t max_bytes) {
  std::vector<ManifestEntry> entries;
  uint64_t bytes = 0;
  for (const PendingFiles::Table& table : pending_files.tables) {
    // A rewritten column is written through the page cache under its
    // pending name, outside the staged files: such a pass keeps the plain
    // manifest.
    if (table.rewritten || table.dropped) return std::nullopt;
    // Sized before any CRC is taken: a journal past the limit (a thousand
    // scattered pages) keeps the plain manifest, and its images are not
    // read through for nothing.
    for (const JournalPage& page : table.patches) bytes += page.image.size();
    if (bytes > max_bytes) return std::nullopt;
    for (const JournalPage& page : table.patches) {
      entries.push_back({.kind = ManifestEntry::Kind::JournalPage,
                         .name = column_name(table.table_id, page.column),
                         .offset = page.page * page_size,
                         .length = page.image.size(),
                         .crc = wal_crc32(page.image)});
    }
    if (!table.metadata) continue;
    // An append wrote its pages in place from the current last page on.
    for (size_t c = 0; c < table.pages_before.size(); ++c) {
      const std::filesystem::path path = dir / column_name(table.table_id, c);
      const uint64_t from = table.pages_before[c] == 0 ? 0 : (table.pages_before[c] - 1) * page_size;
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(path, ec);
      if (ec) return std::unexpected(IoError::from_errno(ec.value()));
      if (size < from) return std::nullopt;
      bytes += size - from;
      if (bytes > max_bytes) return std::nullopt;
      auto entry = manifest_entry_for(ManifestEntry::Kind::WrittenRange, path, from, size - from, false);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
  }
  for (const auto& [temp, target] : pending_files.staged) {
    // A file written only in part: its written ranges.
    if (auto ranges = pending_files.staged_ranges.find(target); ranges != pending_files.staged_ranges.end()) {
      for (const auto& [offset, length] : ranges->second) {
        bytes += length;
        if (bytes > max_bytes) return std::nullopt;
        auto entry = manifest_entry_for(ManifestEntry::Kind::PendingRange, temp, offset, length, false);
        if (!entry) return std::unexpected(std::move(entry.error()));
        entry->name = target.filename().string();
        entries.push_back(std::move(*entry));
      }
      continue;
    }
    std::error_code ec;
    bytes += std::filesystem::file_size(temp, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    if (bytes > max_bytes) return std::nullopt;
    auto entry = manifest_entry_for(ManifestEntry::Kind::PendingFile, temp, 0, 0, true);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entry->name = target.filename().string();
    entries.push_back(std::move(*entry));
  }
  if (bytes > max_bytes) return std::nullopt;
  return entries;
}

std::expected<void, IoError> stage_pending_catalog(const std::filesystem::path& dir, std::string_view document,
                                                   PendingFiles& pending_files) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(document.data()), document.size());
  if (auto ok = write_pending_file(dir / kPendingCatalog, bytes, pending_files); !ok) return ok;
  pending_files.catalog = true;
  return {};
}

std::expected<void, IoError> settle_pending_catalog(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir / kPendingCatalog, ec)) return {};
  if (auto dropped = drop_unfinished_manifest(dir, dir / kLogFile); !dropped) return dropped;
  if (std::filesystem::exists(dir / kCheckpointManifest, ec)) {
    if (auto ok = rename_file(dir / kPendingCatalog, dir / kCatalogFile); !ok) return ok;
  } else {
    (void)file_io::remove_file(dir / kPendingCatalog);
  }
  return file_io::sync_directory(dir);
}

void remove_page_journals(const PendingFiles& installed, PersistedTables& persisted, const std::filesystem::path& dir) {
  for (const PendingFiles::Table& table : installed.tables) {
    if (table.patches.empty()) continue;
    const std::filesystem::path journal = dir / pending(page_journal_name(table.table_id));
    if (auto removed = file_io::remove_file(journal); !removed && removed.error().code != ENOENT) {
      std::lock_guard lock(persisted.mutex);
      persisted.stale_journals.push_back(journal);
    }
  }
}

void remove_manifest(const std::filesystem::path& dir) {
  std::error_code ec;
  if (file_io::remove_file(dir / kCheckpointManifest)) (void)file_io::sync_directory(dir);
}

std::expected<bool, IoError> finish_interrupted_install(const std::filesystem::path& dir) {
  std::error_code ec;
  // A directory not made yet holds nothing to finish.
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // A manifest whose pass never started its install goes first: its pending
  // files are then removed like any left without one.
  if (auto dropped = drop_unfinished_manifest(dir, dir / kLogFile); !dropped) return std::unexpected(dropped.error());
  const bool manifest = std::filesystem::exists(dir / kCheckpointManifest, ec);
  std::vector<std::filesystem::path> pending_paths;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kPendingPrefix) || (name.starts_with("col_") && name.ends_with(".tmp")) ||
        name == std::string(kCheckpointManifest) + ".tmp") {
      pending_paths.push_back(it->path());
    }
  }
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  std::sort(pending_paths.begin(), pending_paths.end());
  for (const auto& path : pending_paths) {
    std::string name = path.filename().string();
    if (!manifest || !name.starts_with(kPendingPrefix) || name.ends_with(".tmp")) {
      (void)file_io::remove_file(path);
      continue;
    }
    // A page journal is written over the pages it names, not renamed.
    if (name.ends_with(".pages")) {
      if (auto applied = apply_page_journal(path, dir); !applied) return std::unexpected(applied.error());
      if (auto removed = file_io::remove_file(path); !removed) return std::unexpected(removed.error());
      continue;
    }
    const std::filesystem::path target = dir / name.substr(std::strlen(kPendingPrefix));
    // An install renames a column's pages before its metadata, so a pending
    // column file whose metadata is not pending beside it belongs to a later
    // pass that the manifest does not count (one written while the manifest
    // of a failed install was still there): its pages may be cut short, and
    // under the current name they would meet the current metadata.
    if (name.starts_with("pending_col_") && name.find('.') == std::string::npos) {
      std::filesystem::path metadata = path;
      metadata += ".meta";
      if (!std::filesystem::exists(metadata, ec)) {
        (void)file_io::remove_file(path);
        continue;
      }
    }
    // An empty pending overflow or deleted-rows file stands for "none".
    if (std::filesystem::file_size(path, ec) == 0 && !ec && (name.ends_with(".ovf") || name.ends_with(".del"))) {
      (void)file_io::remove_file(target);
      (void)file_io::remove_file(path);
      continue;
    }
    // So does an empty pending metadata file, for the whole column.
    if (is_removal_marker(path)) {
      std::filesystem::path column = target;
      column.replace_extension();
      (void)file_io::remove_file(column);
      (void)file_io::remove_file(target);
      (void)file_io::remove_file(path);
      continue;
    }
    if (auto ok = rename_file(path, target); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = file_io::sync_directory(dir); !ok) return std::unexpected(ok.error());
  return manifest;
}

}  // namespace tolv
