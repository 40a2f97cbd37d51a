// StorageManager::checkpoint, the catalog it installs, and the files of
// dropped tables.

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/file_io.h"
#include "core/common/file/sync_batch.h"
#include "core/storage/fail_point.h"
#include "core/storage/storage_manager.h"
#include "core/storage/transaction/transaction_manager.h"

namespace tolv {

namespace {

// The manifest holds the log's length when the files were installed: the
// records from there on are not in the files.
std::string manifest_bytes(uint64_t log_length) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(log_length >> (8 * i));
  return bytes;
}

std::filesystem::path staged_manifest_path(const std::filesystem::path& dir) {
  std::filesystem::path temp = dir / kCheckpointManifest;
  temp += ".tmp";
  return temp;
}

// Writes the manifest under its temporary name, unsynced: the descriptor
// joins the syncs of the pass's files (nothing names the temporary file).
std::expected<FileDescriptor, IoError> stage_manifest(const std::filesystem::path& dir, uint64_t log_length) {
  auto file = file_io::open(staged_manifest_path(dir), {.access = file_io::Access::Write,
                                                        .create = file_io::Create::IfMissing,
                                                        .truncate = true});
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file_io::write_all(*file, manifest_bytes(log_length)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*file);
}

// Writes a checked manifest under its name, unsynced: the descriptor joins
// the syncs of the files it names. One write into a new file: a crash
// leaves none of it, or a file of its full length whose CRC says whether
// its bytes arrived.
std::expected<FileDescriptor, IoError> write_checked_manifest(const std::filesystem::path& dir, uint64_t log_length,
                                                              const std::vector<ManifestEntry>& entries) {
  auto file = file_io::open(dir / kCheckpointManifest, {.access = file_io::Access::Write,
                                                        .create = file_io::Create::IfMissing,
                                                        .truncate = true});
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file_io::write_all(*file, checked_manifest_bytes(log_length, entries)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*file);
}

// Sets the log length of a manifest in place, synced.
std::expected<void, IoError> set_manifest_length(const std::filesystem::path& dir, uint64_t log_length) {
  auto file = file_io::open(dir / kCheckpointManifest, {.access = file_io::Access::Write});
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string bytes = manifest_bytes(log_length);
  if (auto written = file_io::write_all_at(
          *file, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      !written) {
    return written;
  }
  return file_io::sync(*file);
}

// Above this many bytes to read back for a checked manifest, a pass names
// a plain one after a round of syncs of its own instead.
constexpr uint64_t kCheckedManifestBytes = uint64_t{1} << 20;

// Gives the synced staged manifest its name (made durable by the caller's
// directory sync).
std::expected<void, IoError> name_manifest(const std::filesystem::path& dir) {
  return file_io::rename(staged_manifest_path(dir), dir / kCheckpointManifest);
}

// After the log was cut: every record in it is newer than the installed
// files, so a manifest that stays must say 0, not the old length (which
// would skip the commits written after the cut). Written in place, so no
// directory sync is needed.
void zero_manifest_in_place(const std::filesystem::path& dir) {
  auto file = file_io::open(dir / kCheckpointManifest, {.access = file_io::Access::Write});
  if (!file) return;
  const uint8_t zeros[8] = {};
  if (!file_io::write_all_at(*file, std::span<const uint8_t>(zeros, 8), 0)) return;
  (void)file_io::sync(*file);
}

}  // namespace

// The state one checkpoint pass carries from step to step.
struct StorageManager::CheckpointPass {
  PendingFiles pending;
  bool catalog_staged = false;
  uint64_t staged_length = 0;
  // A checked manifest is written under its name beside the files and
  // synced with them: the round of syncs that names a plain one is saved.
  bool checked = false;
  bool install_failed = false;
  bool manifest_named = false;
  // The directory sync of the install's renames, under way while the log is
  // cut: a crash with the cut durable and some renames not finds the
  // manifest and the pending files left, and the open finishes the install
  // (the cut log holds nothing before the manifest's length to replay).
  SyncBatch::InFlight renames_synced;
  std::optional<IoError> renames_sync_failed;
};

// The steps run in this order, each after everything the ones before made
// durable: the files of an earlier cut-short install are finished, the
// changed tables are written as pending files, the catalog is staged beside
// them, the pending files and the manifest are synced, and then, inside the
// log's cut, the manifest is named, the files are installed, and the
// manifest is removed once the install is durable.
std::expected<CheckpointOutcome, IoError> StorageManager::checkpoint(TransactionManager* transactions,
                                                                     CheckpointWait wait, WorkerPool* pool) {
  std::unique_lock serial(checkpoint_mutex_, std::defer_lock);
  if (std::optional<CheckpointOutcome> refused = checkpoint_admit(transactions, wait, serial)) return *refused;
  const uint64_t txn_before = transactions ? transactions->next_txn_id() : 0;
  const uint64_t records_before = wal_->records_since_checkpoint();
  if (wal_->unflushed_count() != 0) return CheckpointOutcome::Skipped;

  // A direct write of "catalog.json" waits for this pass, which may stage
  // and install one.
  std::unique_lock catalog_file(catalog_file_mutex_, std::defer_lock);
  if (!in_memory()) catalog_file.lock();
  CheckpointPass pass;
  if (!in_memory()) {
    if (auto finished = checkpoint_finish_earlier_install(); !finished) return std::unexpected(finished.error());
    auto written = checkpoint_persist_tables(transactions, pool);
    if (!written) return std::unexpected(std::move(written.error()));
    pass.pending = std::move(*written);
  }
  // A transaction that began meanwhile may have put uncommitted rows into
  // what was just written.
  if (transactions != nullptr &&
      (transactions->active_count() != 0 || transactions->next_txn_id() != txn_before)) {
    discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
    return CheckpointOutcome::Skipped;
  }
  if (auto staged = checkpoint_stage_catalog(pass); !staged) return std::unexpected(std::move(staged.error()));
  pass.catalog_staged = pass.pending.catalog;
  if (!pass.pending.empty()) {
    if (auto synced = checkpoint_sync_pending(pass); !synced) return std::unexpected(std::move(synced.error()));
  }
  auto done = wal_->checkpoint_if_unchanged(
      *buffer_manager_, records_before, [&](uint64_t log_length) { return checkpoint_install(pass, log_length); },
      [&] { return checkpoint_after_cut(pass); });
  return checkpoint_settle(pass, done);
}

// First step, under `serial`: whether the pass is refused (skipped or
// deferred) before it touches any file.
std::optional<CheckpointOutcome> StorageManager::checkpoint_admit(TransactionManager* transactions, CheckpointWait wait,
                                                                  std::unique_lock<std::mutex>& serial) {
  if (wait == CheckpointWait::Skip) {
    if (!serial.try_lock()) return CheckpointOutcome::Skipped;
  } else {
    serial.lock();
  }
  if (transactions != nullptr) {
    if (transactions->active_count() != 0) {
      if (wait == CheckpointWait::Skip) return CheckpointOutcome::Skipped;
      transactions->request_checkpoint();
      // The last transaction may have ended before the request was seen.
      if (transactions->active_count() != 0 || !transactions->take_checkpoint_request()) {
        return CheckpointOutcome::Deferred;
      }
    }
  }
  return std::nullopt;
}

// Comes first among the steps that touch files (the catalog file's lock
// held): nothing of this pass is written before an earlier pass's manifest
// is settled.
std::expected<void, IoError> StorageManager::checkpoint_finish_earlier_install() {
  // The previous pass's manifest removal is durable before this pass
  // names a pending file (usually a commit's flush has synced it
  // already): a manifest coming back after a crash would name them.
  if (auto synced = wal_->sync_owed_directory(); !synced) return std::unexpected(synced.error());
  // An install cut short in this process left its manifest and pending
  // files: they are installed first, so that this pass, which writes
  // those tables again whole, cannot remove a pending file the manifest
  // counts on.
  std::error_code ec;
  if (std::filesystem::exists(dir_ / kCheckpointManifest, ec)) {
    auto finished = finish_interrupted_install(dir_);
    if (!finished) return std::unexpected(finished.error());
    // (A manifest whose pass never began its install is gone already.)
    if (*finished) {
      if (auto retired = retire_finished_manifest(); !retired) return std::unexpected(retired.error());
    }
  }
  return {};
}

// After `checkpoint_finish_earlier_install`: every changed table written as
// pending files, which nothing names yet.
std::expected<PendingFiles, IoError> StorageManager::checkpoint_persist_tables(TransactionManager* transactions,
                                                                              WorkerPool* pool) {
  // Deleted rows at the end of a table are given back while no transaction
  // is active (one that began since cannot reach the table before the
  // pass has written it) and nothing outside the table keeps its row
  // offsets.
  // The catalog is asked first, holding no table's guard.
  std::set<uint64_t> free_to_give_back;
  if (catalog_source_.keeps_row_offsets) {
    std::vector<uint64_t> table_ids;
    {
      const auto entries = registry_->node_table_entries();
      for (const auto& [id, table] : entries) table_ids.push_back(*id);
    }
    {
      const auto entries = registry_->rel_table_entries();
      for (const auto& [id, table] : entries) table_ids.push_back(*id);
    }
    for (uint64_t id : table_ids) {
      if (!catalog_source_.keeps_row_offsets(id)) free_to_give_back.insert(id);
    }
  }
  auto give_back = [&](uint64_t table_id) {
    return free_to_give_back.contains(table_id) && (transactions == nullptr || transactions->active_count() == 0);
  };
  auto pass = persist_all_tables(persisted_tables_, *registry_, dir_, buffer_manager_, buffer_manager_->page_size(),
                                 pool, give_back);
  if (!pass) {
    return std::unexpected(
        IoError::other(fmt::format("Persist tables before checkpoint failed: {}", pass.error().to_string())));
  }
  return std::move(*pass);
}

// After the tables are written (and found unchanged by any transaction):
// the catalog goes with the files it describes: a changed column layout
// (or a dropped table's removal) and the catalog naming it become
// current by the same manifest. From here on every return settles it.
std::expected<void, IoError> StorageManager::checkpoint_stage_catalog(CheckpointPass& pass) {
  if (!pass.pending.empty() && catalog_source_.changed_document) {
    if (std::optional<std::string> document = catalog_source_.changed_document()) {
      if (auto staged = stage_pending_catalog(dir_, *document, pass.pending); !staged) {
        discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
        catalog_source_.settled(CatalogInstall::Discarded);
        return std::unexpected(std::move(staged.error()));
      }
    }
  }
  return {};
}

void StorageManager::checkpoint_settle_catalog(const CheckpointPass& pass, bool install_failed) {
  if (!pass.catalog_staged) return;
  catalog_source_.settled(pass.pending.catalog_installed ? CatalogInstall::Installed
                          : install_failed               ? CatalogInstall::Unsettled
                                                         : CatalogInstall::Discarded);
}

// Once the manifest has its name it counts on the pending files, the page
// journals among them, whatever fails after: they stay for the install
// to be finished (by the next pass or the open), and in this process the
// tables involved are written again whole.
void StorageManager::checkpoint_keep_for_install(const PendingFiles& pending) {
  std::lock_guard lock(persisted_tables_.mutex);
  for (const auto& table : pending.tables) {
    auto it = persisted_tables_.tables.find(table.table_id);
    if (it == persisted_tables_.tables.end()) continue;
    for (const ColumnFile& file : it->second.column_files) buffer_manager_->drop_file(file.name());
    it->second = PersistedTable{};
  }
}

// After the catalog is staged, before the log is cut: every written file,
// the staged manifest and the directory are synced together: none needs
// another first, and the manifest gets its name only after all of them.
std::expected<void, IoError> StorageManager::checkpoint_sync_pending(CheckpointPass& pass) {
  pass.staged_length = wal_->file_length();
  // A manifest left by a failed install would name a pending file as
  // soon as it has its name: then each is synced before it is renamed.
  std::error_code ec;
  const bool names_first = !std::filesystem::exists(dir_ / kCheckpointManifest, ec) && !ec;
  std::expected<FileDescriptor, IoError> manifest = std::unexpected(IoError::other("no manifest"));
  if (names_first) {
    auto entries = checked_manifest_entries(pass.pending, dir_, buffer_manager_->page_size(), kCheckedManifestBytes);
    if (!entries) {
      discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
      checkpoint_settle_catalog(pass, false);
      return std::unexpected(std::move(entries.error()));
    }
    if (*entries) {
      pass.checked = true;
      manifest = write_checked_manifest(dir_, pass.staged_length, **entries);
    }
  }
  if (!pass.checked) manifest = stage_manifest(dir_, pass.staged_length);
  if (!manifest) {
    if (pass.checked) (void)file_io::remove_file(dir_ / kCheckpointManifest);
    discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
    checkpoint_settle_catalog(pass, false);
    return std::unexpected(std::move(manifest.error()));
  }
  pass.pending.syncs.add(std::move(*manifest));
  if (auto synced = sync_pending(pass.pending, names_first, [this] { return sync_directory(); }); !synced) {
    if (pass.checked && !file_io::remove_file(dir_ / kCheckpointManifest)) {
      checkpoint_keep_for_install(pass.pending);
      checkpoint_settle_catalog(pass, true);
    } else {
      discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
      checkpoint_settle_catalog(pass, false);
    }
    return std::unexpected(std::move(synced.error()));
  }
  return {};
}

// Inside the log's cut, after `checkpoint_sync_pending` made the pending
// files and the manifest durable: the manifest named (and that durable)
// before any pending file is renamed.
std::expected<void, IoError> StorageManager::checkpoint_name_manifest(CheckpointPass& pass, uint64_t log_length) {
  if (pass.checked) {
    // Named and durable with its files already.
    auto named =
        log_length == pass.staged_length ? std::expected<void, IoError>{} : set_manifest_length(dir_, log_length);
    if (named) named = fail_point("checkpoint.manifest_named");
    if (!named) {
      pass.install_failed = true;
      return named;
    }
  } else if (log_length != pass.staged_length) {
    // The log moved since the manifest was staged: stage it again, synced.
    auto manifest = stage_manifest(dir_, log_length);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (auto synced = file_io::sync(*manifest); !synced) return synced;
  }
  if (!pass.checked) {
    // The pending files and their names were made durable above.
    if (auto ok = name_manifest(dir_); !ok) return ok;
    pass.manifest_named = true;
    // Named, the manifest counts on the pending files: should its name not
    // be made durable, they stay for the install to be finished (by the
    // next pass or the open), as after a failed rename.
    auto named = fail_point("checkpoint.manifest_named");
    if (named) named = sync_directory();
    if (!named) {
      pass.install_failed = true;
      return named;
    }
  }
  return {};
}

// The log's `install`: after `checkpoint_name_manifest`, the pending files
// renamed into place; the renames' directory sync and the patched pages'
// syncs start together and are waited for in `checkpoint_after_cut`.
std::expected<void, IoError> StorageManager::checkpoint_install(CheckpointPass& pass, uint64_t log_length) {
  if (pass.pending.empty()) return {};
  if (auto named = checkpoint_name_manifest(pass, log_length); !named) return named;
  auto ok = install_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
  // The directory sync of the renames and the syncs of the pages written
  // over current ones go out together, and run while the log is cut.
  SyncBatch files;
  files.add([this] { return sync_directory(); });
  if (ok && std::any_of(pass.pending.tables.begin(), pass.pending.tables.end(),
                        [](const PendingFiles::Table& table) { return !table.patches.empty(); })) {
    ok = checkpoint_write_patched_pages(pass.pending, files);
  }
  if (!ok) {
    pass.install_failed = true;
    return ok;
  }
  pass.renames_synced = files.start();
  if (auto hit = fail_point("checkpoint.pages_written"); !hit) {
    pass.install_failed = true;
    return hit;
  }
  return ok;
}

// After `install_pending` wrote the patches over the current pages: those
// pages written back, their syncs joining `files`. The pages need no order
// against the cut: until both are durable the manifest stays, and with it
// the journal that holds their images, so a crash in between has the open
// write them again (the cut log holds no record before the manifest's
// length). The log's own write-back finds them written (clean) and their
// syncs taken.
std::expected<void, IoError> StorageManager::checkpoint_write_patched_pages(const PendingFiles& pending,
                                                                           SyncBatch& files) {
  std::vector<std::string> names;
  for (const PendingFiles::Table& table : pending.tables) {
    std::set<uint32_t> columns;
    for (const JournalPage& page : table.patches) columns.insert(page.column);
    for (uint32_t column : columns) names.push_back(fmt::format("col_{}_{}", table.table_id, column));
  }
  for (const std::string& name : names) {
    if (auto written = buffer_manager_->flush_file(name); !written) return std::unexpected(written.error());
  }
  // Taken only once all are written: the batch is started right after.
  for (const std::string& name : names) buffer_manager_->take_unsynced(name, files);
  return {};
}

// The log's `after`, once the log is cut: the manifest goes only once the
// renames and the rewritten pages are durable too.
bool StorageManager::checkpoint_after_cut(CheckpointPass& pass) {
  auto synced = pass.renames_synced.wait();
  if (!synced) {
    // Whatever failed is tried again, one by one: the directory, then
    // every file written through the page cache.
    synced = sync_directory();
    if (synced) synced = buffer_manager_->sync_all();
  }
  if (!synced) {
    pass.renames_sync_failed = std::move(synced.error());
    zero_manifest_in_place(dir_);
    return false;
  }
  if (in_memory()) return false;
  // Its removal need not be durable before this returns, only before a
  // record written after the cut is: a manifest that comes back after a
  // crash is harmless over a log with no record past the cut (the open
  // replays nothing and finishes an install with nothing left). The
  // log's next flush syncs the directory beside its records, and an open
  // syncs it before writing any (`finish_interrupted_install`).
  if (fail_point("checkpoint.truncated") && file_io::remove_file(dir_ / kCheckpointManifest)) {
    // The pages the journals hold are written and synced: with no
    // manifest naming them, they go (and must, before a later manifest).
    remove_page_journals(pass.pending, persisted_tables_, dir_);
    return true;
  }
  // Left in place, it would have the open skip that many bytes of the
  // records committed after the cut: it says 0 from now on.
  zero_manifest_in_place(dir_);
  return false;
}

// Last, after the log's cut answered: the pending files kept for an
// install to finish, discarded, or (installed) the tables marked clean.
std::expected<CheckpointOutcome, IoError> StorageManager::checkpoint_settle(
    CheckpointPass& pass, const std::expected<std::optional<Wal::CheckpointResult>, IoError>& done) {
  if (!done) {
    if (pass.install_failed || pass.manifest_named) {
      // The manifest stays: the next open finishes these renames (and
      // writes the journals' pages again).
      checkpoint_keep_for_install(pass.pending);
    } else if (!pass.pending.empty()) {
      discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
    }
    checkpoint_settle_catalog(pass, pass.install_failed || pass.manifest_named);
    return std::unexpected(done.error());
  }
  if (!*done) {
    // The log moved on: a checked manifest goes before its files (should
    // it come back after a crash, its files hold no row the log lacks, and
    // replay from its length brings the rest).
    if (pass.checked && !file_io::remove_file(dir_ / kCheckpointManifest)) {
      checkpoint_keep_for_install(pass.pending);
      checkpoint_settle_catalog(pass, true);
      return CheckpointOutcome::Skipped;
    }
    discard_pending(pass.pending, persisted_tables_, dir_, buffer_manager_);
    checkpoint_settle_catalog(pass, false);
    return CheckpointOutcome::Skipped;
  }
  checkpoint_settle_catalog(pass, false);
  clear_dirty_flags(pass.pending, *registry_);
  // Installed and cut, but the manifest stays (saying 0): the open after a
  // crash finishes the renames and replays the whole log.
  if (pass.renames_sync_failed) return std::unexpected(std::move(*pass.renames_sync_failed));
  return CheckpointOutcome::Done;
}

std::expected<void, IoError> StorageManager::retire_finished_manifest() {
  // The manifest's length: the log's records before it are in the files
  // just installed.
  auto bytes = file_io::read_file(dir_ / kCheckpointManifest);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < 8) return {};
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>((*bytes)[static_cast<size_t>(i)]) << (8 * i);
  // Left in place, the manifest would count each pending file of this pass
  // as soon as it has its name, and a crash before this pass's own manifest
  // would install some of them beside the others as they are. Once the log
  // keeps no record before its length, a replay from the log's start reads
  // what one from that length reads, and the manifest can go.
  auto blanked = wal_->blank_records_before(length);
  if (!blanked) return std::unexpected(std::move(blanked.error()));
  if (!*blanked) return {};  // kept: this pass's pending files are synced one by one
  if (auto removed = file_io::remove_file(dir_ / kCheckpointManifest); !removed) return removed;
  // Its removal is durable before any pending file of this pass is named.
  return sync_directory();
}

std::expected<void, IoError> StorageManager::sync_directory() {
  const FileDescriptor* directory = nullptr;
  {
    std::lock_guard lock(directory_mutex_);
    if (!directory_) {
      auto opened = file_io::open_directory(dir_);
      if (!opened) return std::unexpected(std::move(opened.error()));
      directory_ = std::move(*opened);
    }
    directory = &*directory_;
  }
  return file_io::sync_directory(*directory);
}

std::optional<size_t> StorageManager::forget_table_files(uint64_t table_id) {
  auto it = persisted_tables_.tables.find(table_id);
  if (it == persisted_tables_.tables.end()) return std::nullopt;
  size_t columns = it->second.column_files.size();
  // A record reset after a failed install lists no files; the directory does.
  std::error_code ec;
  while (std::filesystem::exists(dir_ / fmt::format("col_{}_{}", table_id, columns), ec) ||
         std::filesystem::exists(dir_ / fmt::format("col_{}_{}.meta", table_id, columns), ec)) {
    ++columns;
  }
  persisted_tables_.tables.erase(it);
  return columns;
}

void StorageManager::drop_table_files(uint64_t table_id) {
  std::lock_guard lock(persisted_tables_.mutex);
  const std::optional<size_t> columns = forget_table_files(table_id);
  if (!columns) return;
  persisted_tables_.retired.erase(table_id);
  if (!in_memory()) remove_table_files(table_id, *columns, dir_, *buffer_manager_);
}

void StorageManager::retire_table_files(uint64_t table_id) {
  std::lock_guard lock(persisted_tables_.mutex);
  const std::optional<size_t> columns = forget_table_files(table_id);
  if (!columns || in_memory()) return;
  // Nothing reads them again: their cached pages and descriptors go now.
  for (size_t c = 0; c < *columns; ++c) buffer_manager_->drop_file(fmt::format("col_{}_{}", table_id, c));
  persisted_tables_.retired[table_id] = *columns;
}

void StorageManager::remove_retired_table_files() {
  std::lock_guard lock(persisted_tables_.mutex);
  for (const auto& [table_id, columns] : persisted_tables_.retired) {
    remove_table_files(table_id, columns, dir_, *buffer_manager_);
  }
  persisted_tables_.retired.clear();
}

void StorageManager::set_catalog_source(CatalogSource source) {
  std::lock_guard lock(catalog_file_mutex_);
  catalog_source_ = std::move(source);
}

std::expected<void, IoError> StorageManager::settle_pending_catalog() {
  if (in_memory()) return {};
  return tolv::settle_pending_catalog(dir_);
}

}  // namespace tolv
