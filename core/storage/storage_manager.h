// `StorageManager`: the storage of one opened database: its directory, the
// page cache, the write-ahead log, the table registry, the page settings
// and the spiller slot. Database open builds it once and shares it with
// every connection, operator and table function; releasing it writes
// nothing.
//
// Operations here: building and registering a node table's ART index, the
// disk-size report, handing the spiller to node tables, persisting tables
// and checkpointing (storage_checkpoint.cpp), and recovery at open
// (storage_recovery.cpp). File formats: persistence.h, wal.h.
//
// Thread safety: any thread may call any method. The page cache and the log
// lock themselves; the spiller slot has its own read-write lock, held only
// while the value is swapped or copied. Lock order: a table's registry
// guard is released before the page cache is entered.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/common/errors.h"
#include "core/storage/buffer/buffer_manager.h"
#include "core/storage/buffer/free_space_manager.h"
#include "core/storage/persist/persistence.h"
#include "core/storage/private_log_dir.h"
#include "core/storage/table/spiller.h"
#include "core/storage/table_registry.h"
#include "core/storage/wal/wal.h"

namespace tolv {

class WorkerPool;

class TransactionManager;

// How a checkpoint treats transactions that are still active.
enum class CheckpointWait : uint8_t {
  Skip,  // after a commit: skip the checkpoint (the log keeps everything)
  Defer,  // the CHECKPOINT statement: leave it to the end of the last active transaction
};

// What became of the catalog document a checkpoint staged.
enum class CatalogInstall : uint8_t {
  Installed,  // "catalog.json" holds it
  Discarded,  // "catalog.json" is as it was; the staged file is gone
  Unsettled,  // a cut-short install left it pending under its manifest
};

// Where a checkpoint takes the catalog it installs with the table files
// (persistence.h). Both are called with `catalog_file_mutex()` held, on the
// checkpointing thread.
struct CatalogSource {
  // The document to install, or nullopt when "catalog.json" holds the
  // current catalog already.
  std::function<std::optional<std::string>()> changed_document;
  // The fate of the document handed out last.
  std::function<void(CatalogInstall)> settled;
  // Whether something beside the table keeps its row offsets (a vector or
  // full-text index over it): its deleted rows are then never numbered
  // again. Unset: every table keeps them.
  std::function<bool(uint64_t table_id)> keeps_row_offsets;
};

enum class CheckpointOutcome : uint8_t {
  Done,     // tables persisted, log truncated
  Skipped,   // nothing installed: transactions were active, or the log moved on meanwhile
  Deferred,  // transactions were active: the last of them to end runs it (TransactionManager)
};

// The database's page layout: where its paged files live, their free pages
// and the page size.
struct PageSettings {
  std::filesystem::path dir;
  std::shared_ptr<FreeSpaceManager> free_space;
  uint64_t page_size = BufferManager::kDefaultPageSize;
};

struct DiskSize {
  uint64_t total_bytes = 0;  // data bytes + log bytes
  uint64_t page_count = 0;   // data bytes / page size
  uint64_t log_bytes = 0;

  friend bool operator==(const DiskSize&, const DiskSize&) = default;
};

// The byte limit recorded beside the page cache's memory count.
inline constexpr uint64_t kDefaultMemoryLimit = 4294967295;

class StorageManager {
 public:
  // `dir` is the path given at open (":memory:" for an in-memory
  // database). Builds the page cache (8192-byte pages, 8192 frames) with a
  // fresh memory count shared with it, and the page settings (the
  // directory, an empty free-space manager, page size 8192); no spiller.
  StorageManager(std::filesystem::path dir, std::shared_ptr<Wal> wal, std::shared_ptr<TableRegistry> registry);
  // The storage of an in-memory database (":memory:"): its log lives in a
  // private directory (private_log_dir.h) removed with the storage. Fails
  // when that directory cannot be made.
  static std::expected<std::unique_ptr<StorageManager>, IoError> create_in_memory(
      std::shared_ptr<TableRegistry> registry);
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::shared_ptr<BufferManager>& buffer_manager() const { return buffer_manager_; }
  const std::shared_ptr<Wal>& wal() const { return wal_; }
  const std::shared_ptr<TableRegistry>& registry() const { return registry_; }
  const std::shared_ptr<std::atomic<uint64_t>>& memory_in_use() const { return memory_in_use_; }
  uint64_t memory_limit() const { return memory_limit_; }
  const std::shared_ptr<const PageSettings>& page_settings() const { return page_settings_; }

  // `TableRegistry::create_art_index` (its errors unchanged), then, unless
  // a file is registered under the index name already, the registration of
  // "{index name}.art" in the directory with the page cache. The file is
  // neither created nor read; nothing is registered when the build fails.
  std::expected<void, StorageError> create_art_index(std::string_view table_name, std::string index_name);

  // Data bytes plus log bytes, data pages, log bytes. The log is `wal.log`
  // in the directory; data files are the other regular files there except
  // `catalog.json` and `tolv.lock` (links are not followed, subdirectories
  // such as the spill directory not entered). Unreadable entries count 0;
  // an unreadable directory gives 0 data bytes. Never fails.
  DiskSize disk_size() const;

  // ---- persistence, checkpoint, recovery --------------------------------
  // The persistence records of the tables (persistence.h).
  PersistedTables& persisted_tables() { return persisted_tables_; }

  // Writes every table whose files are behind and installs the files with
  // the log's checkpoint. Nothing for ":memory:". Checkpoints run one at a
  // time: `Skip` skips when another one is running, `Defer` waits for it.
  //
  // Uncommitted rows are never written: with a transaction manager, the
  // checkpoint runs only while no transaction is active (`Skip`: skipped at
  // once; `Defer`: requested from the transaction manager, so that the
  // transaction whose end leaves none active runs it — the next quiet
  // moment; waiting here instead would hold up every other connection, and
  // the active transactions may need this very thread to end), and it is skipped when a transaction
  // began or the log moved on while the tables were being written. Call it
  // after the committing transaction has completed.
  //
  // Durability order: every column, metadata and overflow file is synced
  // and installed (persistence.h) before the log is truncated; when that
  // fails the log is left whole. Errors (I/O errors): "Persist tables
  // before checkpoint failed: {}", the install's and the log's own failures.
  // The columns of large tables are written on `pool`'s threads when given.
  std::expected<CheckpointOutcome, IoError> checkpoint(TransactionManager* transactions = nullptr,
                                                       CheckpointWait wait = CheckpointWait::Skip,
                                                       WorkerPool* pool = nullptr);

  // Forgets a dropped table's record and deletes its files (only when it
  // had a record: a table never persisted nor loaded has none).
  void drop_table_files(uint64_t table_id);
  // Forgets a dropped table's record and leaves its files to be removed
  // after the catalog without the table is durable: by the next install
  // (beside that catalog) or by `remove_retired_table_files`. A crash
  // before either finds the files the catalog on disk still names.
  void retire_table_files(uint64_t table_id);
  // Deletes the files of every retired table now; for a writer of
  // "catalog.json" outside a checkpoint, once the file it wrote is durable.
  // Deletion failures are ignored.
  void remove_retired_table_files();

  // ---- catalog.json ------------------------------------------------------
  // Sets (or, given an empty source, clears) where checkpoints take the
  // catalog they install; none at first, and then checkpoints install
  // table files only.
  void set_catalog_source(CatalogSource source);
  // Held by a checkpoint from before it finishes an interrupted install to
  // after its own, and by every other writer of "catalog.json" around its
  // write (taken before any lock the catalog source takes), so that a
  // pending document and a direct write never cross.
  std::mutex& catalog_file_mutex() { return catalog_file_mutex_; }
  // `settle_pending_catalog` for the database directory (nothing for
  // ":memory:"); the caller holds `catalog_file_mutex()`.
  std::expected<void, IoError> settle_pending_catalog();

  // Drops the vector index `id`: its registry record and name, its index
  // file "vi_{id}" at the page cache (cached pages discarded unwritten),
  // and "vi_{id}.idx" in the directory when that is a regular file. Ids are
  // never reused, so the file names no other index. Never fails: a file
  // that cannot be removed is left behind (nothing reads it).
  void drop_vector_index(uint64_t id);

  // At open, after every catalogued table is registered empty: finishes an
  // interrupted checkpoint, loads the tables from their files, reads the
  // log (a torn final write is cut off after the last good record; a log
  // damaged anywhere else, or table files or log records of a table the
  // catalog never named, fail the open and leave the files as they are),
  // replays committed transactions, and checkpoints when it replayed
  // anything. For ":memory:" the log is private and new: nothing is read.
  // Errors are I/O errors whose texts the open quotes; damaged table files
  // and the tables' loading failures as table_loading.h words them. An
  // allocation that fails is an OutOfMemory error ("page: persistence I/O
  // error: out of memory loading table {}" while a table loads, else "WAL
  // recovery: out of memory"), never an exception. A table whose loading
  // failed keeps its content, so the registry can be destroyed safely.
  // With `pool`, the tables load on its threads.
  std::expected<void, IoError> recover(WorkerPool* pool = nullptr);

  // The spiller of node tables, or none.
  std::shared_ptr<Spiller> spiller() const;
  // Replaces the spiller and hands it (or none) to every node table, one
  // table at a time; tables created meanwhile get it from attach_spiller.
  void set_spiller(std::shared_ptr<Spiller> spiller);
  // Gives the current spiller to one node table; nothing without a spiller
  // or without such a table.
  void attach_spiller(uint64_t node_table_id);

 private:
  // Declared first: removed after everything that writes into it.
  std::optional<PrivateLogDirectory> private_log_dir_;
  std::filesystem::path dir_;
  std::shared_ptr<std::atomic<uint64_t>> memory_in_use_;
  uint64_t memory_limit_ = kDefaultMemoryLimit;
  std::shared_ptr<BufferManager> buffer_manager_;
  std::shared_ptr<Wal> wal_;
  std::shared_ptr<TableRegistry> registry_;
  std::shared_ptr<const PageSettings> page_settings_;

  bool in_memory() const { return dir_ == ":memory:"; }
  // After a checkpoint finished the install a failed one left: blanks the
  // log's records before the manifest's length and removes the manifest,
  // durably, so that no manifest counts the pending files the pass is about
  // to write. Keeps the manifest when the log cannot be blanked that way.
  std::expected<void, IoError> retire_finished_manifest();
  // fsyncs the database directory through a descriptor kept from its first
  // use: a checkpoint syncs it several times. Thread-safe (the syncs of a
  // checkpoint run on the pool's threads).
  std::expected<void, IoError> sync_directory();
  // The checkpoint's steps (storage_checkpoint.cpp), in the order it runs
  // them, and the state it carries between them.
  struct CheckpointPass;
  std::optional<CheckpointOutcome> checkpoint_admit(TransactionManager* transactions, CheckpointWait wait,
                                                    std::unique_lock<std::mutex>& serial);
  std::expected<void, IoError> checkpoint_finish_earlier_install();
  std::expected<PendingFiles, IoError> checkpoint_persist_tables(TransactionManager* transactions, WorkerPool* pool);
  std::expected<void, IoError> checkpoint_stage_catalog(CheckpointPass& pass);
  std::expected<void, IoError> checkpoint_sync_pending(CheckpointPass& pass);
  std::expected<void, IoError> checkpoint_install(CheckpointPass& pass, uint64_t log_length);
  std::expected<void, IoError> checkpoint_name_manifest(CheckpointPass& pass, uint64_t log_length);
  std::expected<void, IoError> checkpoint_write_patched_pages(const PendingFiles& pending, SyncBatch& files);
  bool checkpoint_after_cut(CheckpointPass& pass);
  std::expected<CheckpointOutcome, IoError> checkpoint_settle(
      CheckpointPass& pass, const std::expected<std::optional<Wal::CheckpointResult>, IoError>& done);
  void checkpoint_settle_catalog(const CheckpointPass& pass, bool install_failed);
  void checkpoint_keep_for_install(const PendingFiles& pending);
  std::mutex directory_mutex_;
  std::optional<FileDescriptor> directory_;  // set once, then kept
  std::expected<void, IoError> recover_steps(WorkerPool* pool);
  std::expected<void, IoError> replay(const WalScan& scan, uint64_t& applied);

  PersistedTables persisted_tables_;
  // One checkpoint at a time: two passes share the pending file names and
  // the tables' persisted counts, so one would install the other's files.
  std::mutex checkpoint_mutex_;
  // Order: checkpoint_mutex_, then catalog_file_mutex_.
  std::mutex catalog_file_mutex_;
  CatalogSource catalog_source_;  // guarded by catalog_file_mutex_
  // Forgets a dropped table's record: the column indexes its files hold,
  // or nullopt when it had no record.
  std::optional<size_t> forget_table_files(uint64_t table_id);
  mutable std::shared_mutex spiller_mutex_;
  std::shared_ptr<Spiller> spiller_;
};

}  // namespace tolv
