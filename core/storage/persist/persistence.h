// Persisting tables as paged column files, and installing them.
//
// Directory layout (all in the database directory; ids in decimal):
//   "col_{table}_{column}"       column file (column.h)
//   "col_{table}_{column}.meta"  its metadata
//   "col_{table}.ovf"            the table's overflow values (below)
//   "col_{table}.del"            a node table's deleted rows
//                                (deleted_rows_file.h)
// A rel table stores edge sources under column index 0, destinations under
// 1 (UInt64, uncompressed, described as "__structural_0" / "__structural_1")
// and property column j under j + 2.
//
// Overflow file, little-endian, no magic, version or checksum:
//   0   4  column count N (the table's overflow maps)
//   then for each column 0 .. N-1: entry count E (4), then E entries in
//   ascending row order: row (8), length L (4), the value's plain encoding (L).
// The file exists only while some entry exists.
//
// Crash safety. A pass writes over a current file only through a page
// journal (page_journal.h): a table changed in place whose changed pages
// keep their row ranges has those pages' images written as
// "pending_col_{t}.pages", and the install puts them over the current pages
// (written before the log is cut and synced beside the cut; the open writes
// them again when it finds the manifest). Otherwise it writes:
//   - a rewritten column under "pending_col_{t}_{c}" (+ ".meta");
//   - an appended column in place past the rows its current metadata names
//     (invisible to a reader of that metadata), with the new metadata as
//     "pending_col_{t}_{c}.meta";
//   - the overflow file as "pending_col_{t}.ovf" (empty: delete it);
//   - for a node table, the deleted-rows file as "pending_col_{t}.del"
//     (empty: delete it);
// each metadata, overflow and deleted-rows file first under its pending
// name + ".tmp" (an appended table whose overflow entries did not change keeps its
// overflow file untouched). The install of an appended column keeps the
// metadata file it replaces under that temporary name, so the next append
// writes only the header and the new pages' entries into it: the entries
// of the pages it already names do not change (a page's first row is fixed
// when the page is made). Such a kept file is scratch, like every
// temporary name: the open deletes it. The checkpoint renames the files to their
// pending names and syncs them, the staged manifest and the directory
// together (none needs another first; `sync_pending`); it then renames the
// manifest "checkpoint.pending" into place and syncs
// the directory (it holds the log's length, 8 bytes little-endian: the
// records from there on are not in the new files; a small pass writes a
// checked manifest under its name instead, synced with the files it names,
// checkpoint_manifest.h), `install_pending`
// renames every pending file over its target, the directory sync of those
// renames runs while the log is truncated and synced, and the manifest is
// removed last (the removal is made durable by the log's next flush, beside
// its records, or by the next pass before it names a pending file: a
// manifest that comes back over the cut log finds nothing to skip).
// Recovery finishes an
// install whose manifest exists and discards pending files without one,
// so the directory always holds either
// the files of the previous checkpoint (and the log that leads from them)
// or those of the new one.
//
// The catalog rides with the install: a pass that writes any file and
// finds the catalog changed since "catalog.json" was last written stages
// the new document as "pending_catalog.json" (through its ".tmp", synced
// with the other pending files) and the install renames it over
// "catalog.json" after the table files. A changed column layout (a dropped
// or added column) and the catalog that names it therefore become current
// by the one manifest, and so do the removal of a dropped table's files
// (removal markers, below) and the catalog without that table. The open
// finishes an interrupted install before it reads the catalog
// (`settle_pending_catalog`). A dropped table's files stay until then
// (`PersistedTables::retired`): each of its columns gets a removal marker,
// and its overflow and deleted-rows files empty pending files.
//
// Thread safety: `PersistedTables` has its own mutex; a pass holds it, and
// each table's registry write guard while that table is written (order:
// table guard, then this mutex, then the page cache).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/common/file/io_error.h"
#include "core/common/file/sync_batch.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/column/column.h"
#include "core/storage/checkpoint/checkpoint_manifest.h"
#include "core/storage/checkpoint/page_journal.h"
#include "core/storage/table_registry.h"

namespace tolv {

class WorkerPool;

// What the storage knows about the files of one table.
struct PersistedTable {
  std::vector<ColumnFile> column_files;  // by column index, under the current names
  std::vector<OverflowMap> overflow;     // one per column index
  uint64_t persisted_rows = 0;           // rows (edges) the column files hold
  // By column index: the page entries of the metadata file the last
  // append install kept under the pending metadata's temporary name
  // (nullopt: none kept, or not known to be intact).
  std::vector<std::optional<uint64_t>> kept_metadata;
};

struct PersistedTables {
  std::mutex mutex;
  std::map<uint64_t, PersistedTable> tables;
  // Page journals of installed passes whose removal failed: removed before
  // the next pass writes anything (a later manifest must never find one).
  std::vector<std::filesystem::path> stale_journals;
  // Dropped tables whose files are still there, each with the number of
  // column indexes they hold: the next install removes them, beside the
  // catalog that no longer names the table.
  std::map<uint64_t, size_t> retired;
};

inline constexpr char kLogFile[] = "wal.log";
inline constexpr char kCatalogFile[] = "catalog.json";
inline constexpr char kPendingCatalog[] = "pending_catalog.json";

// The files one pass wrote, waiting to be installed.
struct PendingFiles {
  struct Table {
    uint64_t table_id = 0;
    bool rewritten = false;             // column files under pending names
    std::vector<ColumnFile> columns;    // the written columns (pending names when rewritten)
    std::vector<OverflowMap> overflow;
    uint64_t rows = 0;
    bool deleted_rows_file = false;     // a pending deleted-rows file was written
    bool overflow_file = true;          // a pending overflow file was written
    std::vector<uint64_t> pages_before; // appended: the pages each current metadata file names
    bool dropped = false;               // a dropped table: only removal markers
    size_t dropped_columns = 0;         // dropped: the column indexes marked for removal
    // Not rewritten: whether pending metadata was written (an append); a
    // table whose pages were only rewritten in place keeps its metadata.
    bool metadata = true;
    // Pages rewritten in place at the install, their images also in the
    // pending page journal (page_journal.h).
    std::vector<JournalPage> patches;
  };
  std::vector<Table> tables;
  bool catalog = false;            // "pending_catalog.json" was staged
  bool catalog_installed = false;  // ... and renamed over "catalog.json"
  // The syncs of every file written (none is ordered before another, so
  // they run together), and the files written under a temporary name, each
  // with its pending name: `sync_pending` runs the one, then renames the
  // other.
  SyncBatch syncs;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged;
  // By pending name: the byte ranges written into a staged file that was
  // not written whole (an append's metadata written into the file the last
  // install kept); the rest of it was durable before the pass.
  std::map<std::filesystem::path, std::vector<std::pair<uint64_t, uint64_t>>> staged_ranges;
  bool empty() const { return tables.empty(); }
};

// Writes every node table, then every rel table, whose files are behind
// its rows, then the removal markers of every retired table: a table that only grew (no row below its persisted rows changed
// in place, same columns) is appended; a table changed in place, with fewer
// rows than its files, or without files is rewritten; a clean table is
// skipped without file access. A table for which `may_give_back_rows`
// answers true first gives back the deleted rows at its end: a node table
// its node groups whose rows are all deleted (`NodeTable::give_back_deleted_tail`),
// a rel table its property chunks whose edges are all deleted
// (`RelTable::give_back_deleted_tail`). Records in `persisted` are not changed
// (except for appended columns, which advance in place). Failures:
// StorageError::Page "persistence I/O error: {}"; the pending files of the
// failed pass are removed.
std::expected<PendingFiles, StorageError> persist_all_tables(PersistedTables& persisted, TableRegistry& registry,
                                                             const std::filesystem::path& dir,
                                                             const std::shared_ptr<BufferManager>& buffer_manager,
                                                             uint64_t page_size, WorkerPool* pool = nullptr,
                                                             const std::function<bool(uint64_t)>& may_give_back_rows = {});

// What a checked manifest (checkpoint_manifest.h) says `pending` holds,
// read back before `sync_pending` (the staged files still under their
// temporary names): each staged file under its pending name, the pages an
// append wrote in place, and each page the journals write over. nullopt
// when the pass rewrote or removed a table's column files (their pages are
// not staged files), or when those bytes exceed `max_bytes` (reading them
// back would cost more than the round of syncs it saves).
std::expected<std::optional<std::vector<ManifestEntry>>, IoError> checked_manifest_entries(
    const PendingFiles& pending, const std::filesystem::path& dir, uint64_t page_size, uint64_t max_bytes);

// Stages the catalog document for the install of `pending` (which must
// hold a table): written as "pending_catalog.json.tmp" and synced and
// named with the pass's other files (`sync_pending`).
std::expected<void, IoError> stage_pending_catalog(const std::filesystem::path& dir, std::string_view document,
                                                   PendingFiles& pending);

// Makes every file the pass wrote durable under its pending name, with
// whatever else the caller added to `pending.syncs`, and syncs the
// directory. With `names_first` (no manifest exists, so no pending name
// counts yet) the files get their pending names first and every sync,
// the directory's included, goes out together; without it (a manifest left
// by a failed install would name them at once) the files are synced under
// their temporary names, renamed, and the directory synced after.
// `sync_directory` syncs the database directory (the caller may keep a
// descriptor of it).
std::expected<void, IoError> sync_pending(PendingFiles& pending, bool names_first,
                                          const std::function<std::expected<void, IoError>()>& sync_directory);

// Makes the pending files current (renames) and updates the records. The
// caller writes the manifest before the call, then syncs the directory
// (the renames need no order against the log's truncation: the manifest
// still names the pending files that are left) and removes the manifest
// (`remove_manifest`) once both the renames and the truncation are durable. Takes no table guard
// (it runs under the log's mutex).
std::expected<void, IoError> install_pending(PendingFiles& pending, PersistedTables& persisted,
                                             const std::filesystem::path& dir,
                                             const std::shared_ptr<BufferManager>& buffer_manager);
// After the install: clears the dirty flag of every installed table that
// still has the rows it was written with.
void clear_dirty_flags(const PendingFiles& installed, TableRegistry& registry);
// Removes the pending files of a pass that is not installed, and forgets
// the records of tables whose columns were appended in place (their next
// pass rewrites them).
void discard_pending(PendingFiles& pending, PersistedTables& persisted, const std::filesystem::path& dir,
                     const std::shared_ptr<BufferManager>& buffer_manager);
void remove_manifest(const std::filesystem::path& dir);
// After the manifest of `installed` is gone: removes its page journals
// (those whose removal fails are kept in `persisted` for the next pass).
void remove_page_journals(const PendingFiles& installed, PersistedTables& persisted, const std::filesystem::path& dir);

// At open, before tables are loaded: with a manifest, renames the pending
// files that are left over their targets and reports true (the table files
// then hold everything the log holds); without one, deletes every pending
// file and reports false. Failures are I/O errors.
std::expected<bool, IoError> finish_interrupted_install(const std::filesystem::path& dir);

// A catalog that an interrupted install left pending: with the manifest it
// is renamed over "catalog.json" (the install counts on it), without one
// it is removed; the directory is synced when either happened. Called at
// open before the catalog is read, and before "catalog.json" is written
// outside a checkpoint (so the older pending document can never come back
// over the newer file). Failures are I/O errors (the rename's or the
// sync's).
std::expected<void, IoError> settle_pending_catalog(const std::filesystem::path& dir);

// The overflow file's bytes; empty when no map has an entry.
std::vector<uint8_t> overflow_file_bytes(const std::vector<OverflowMap>& maps);
// `count` maps from "col_{table}.ovf" (none: no entry) of a table of `rows`
// rows. A file that does not read whole is an InvalidData error "page:
// persistence I/O error: overflow file {path} is damaged: {what}": a count,
// entry or value cut short, a row out of order or at or past `rows`, a
// value that does not decode to its length, bytes after the last entry.
std::expected<std::vector<OverflowMap>, IoError> read_overflow_file(uint64_t table_id, size_t count, uint64_t rows,
                                                                    const std::filesystem::path& dir);

// Forgets the cached pages of "col_{t}_{0..n-1}" and deletes those files,
// their metadata and the overflow file; deletion failures are ignored.
void remove_table_files(uint64_t table_id, size_t column_count, const std::filesystem::path& dir,
                        BufferManager& buffer_manager);

// The value rel column index `c` holds for edge `e` (0: source, 1:
// destination, as UInt64; c >= 2: property c - 2, Null when missing).
Value rel_column_value(const RelTable& table, size_t column, uint64_t edge);
// The storage description of rel column index `c`.
StorageColumn rel_storage_column(const RelTable& table, size_t column);

}  // namespace tolv
