// `EngineDatabase`: one opened database, shared by the Python `Database`
// object and every connection on it.
//
// `open` turns a path text into a ready database: ":memory:" (exactly)
// opens an in-memory database (no directory, no lock, no catalog file, a
// private log that is never replayed); any other text names a directory,
// created when missing and guarded against other processes by `tolv.lock`
// (open_database_registry.h). Opening a directory this process already
// holds open returns that same database (one set of tables per set of
// files). The open builds, in order: the worker pool, the catalog from
// `catalog.json`, the transaction manager, the function registry, the
// storage, the storage tables and their key indexes (reconstruct_tables.h),
// the spiller, the compiled-in extensions, the sequence functions, runs
// recovery (table files, then `wal.log`), and finally builds every
// catalogued vector index from the recovered rows.
//
// Errors of `open` read "Cannot open Tolv database at {path}: {reason}",
// the reason being one of:
//   "the path holds a NUL byte": the system calls would cut the path short
//     at it and open (and create) another directory; nothing is touched
//   "Failed to create database directory '{path}': {system error}"
//   "Failed to open lock file '{lock path}': {system error}"
//   "Database '{path}' is already open by another process"
//   "Failed to load persisted catalog: ..."  (catalog_file.h)
//   "Failed to create in-memory log directory: {system error}"
//   "WAL recovery failed (database may need manual repair): {}. Refusing to
//    start with an empty database — check the WAL."
//   "Internal error: {}"  (a fault such as failing to start worker threads)
// A failed open gives its share of the lock back; it writes no catalog, log
// or table file.
//
// Closing: the database ends with its last holder. The members go in the
// order storage, catalog, transaction manager, function registry, worker
// pool, extensions, file system, and then the lock is released. Nothing is
// written at close: commits are durable in `wal.log` already.
//
// Thread safety: the members are shared objects with their own locks. The
// spill threshold and the schema version are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/catalog/catalog.h"
#include "core/common/file/file_system.h"
#include "core/common/task_system.h"
#include "core/fts/fts_term_cache.h"
#include "core/function/extension/extension.h"
#include "core/function/registry/function_registry.h"
#include "core/main/database/database_settings.h"
#include "core/optimizer/table_statistics.h"
#include "core/storage/storage_manager.h"
#include "core/storage/table/spiller.h"
#include "core/storage/transaction/transaction_manager.h"

namespace tolv::optimizer {
class Optimizer;
}  // namespace tolv::optimizer

namespace tolv {

class EngineDatabase {
 public:
  static std::expected<std::shared_ptr<EngineDatabase>, std::string> open(std::string_view path);

  ~EngineDatabase();
  EngineDatabase(const EngineDatabase&) = delete;
  EngineDatabase& operator=(const EngineDatabase&) = delete;

  // The path text as given to `open`.
  const std::string& path() const { return path_; }
  bool in_memory() const;
  // The lock file's path (the registry key); absent for ":memory:".
  const std::optional<std::filesystem::path>& lock_key() const { return lock_key_; }

  const DatabaseSettings& settings() const { return settings_; }
  // The commit's checkpoint threshold (see DatabaseSettings); for embedders
  // and tests, set before statements run.
  void set_checkpoint_threshold(int64_t bytes) { settings_.checkpoint_threshold = bytes; }
  const std::shared_ptr<StorageManager>& storage() const { return storage_; }
  const std::shared_ptr<SharedCatalog>& catalog() const { return catalog_; }
  const std::shared_ptr<TransactionManager>& transaction_manager() const { return transaction_manager_; }
  const FunctionRegistryHandle& function_registry() const { return function_registry_; }
  const std::shared_ptr<WorkerPool>& worker_pool() const { return worker_pool_; }
  const std::shared_ptr<VirtualFileSystem>& file_system() const { return file_system_; }
  // The statistics ANALYZE collects (empty at open), shared with every
  // optimizer built for this database.
  const SharedTableStatistics& statistics() const { return statistics_; }
  // The term maps of this database's full-text indexes (fts_term_cache.h).
  const std::shared_ptr<FtsTermCache>& fts_term_cache() const { return fts_term_cache_; }

  // The compiled-in extensions with their loaded flags; hold the mutex.
  std::mutex& extensions_mutex() { return extensions_mutex_; }
  // Statements of all connections (EngineConnection::execute_bound): read
  // queries, BEGIN and the row writes (CREATE, MERGE, SET, DELETE, COPY
  // FROM), COMMIT and ROLLBACK hold it shared for the whole statement;
  // schema statements and everything else hold it exclusively. A write
  // records what it replaced as it changes a row (undo_log.h,
  // `record_write_versions`), so readers run beside it and read their
  // snapshot.
  std::shared_mutex& statement_lock() { return statement_lock_; }
  // The writers' turn: the row writes, COMMIT and ROLLBACK take it under
  // their shared statement lock, so statements that change rows or end a
  // transaction still run one at a time (their undo, log and checkpoint
  // steps never interleave), while readers take no turn.
  std::mutex& write_turn() { return write_turn_; }
  ExtensionRegistry& extensions() { return extensions_; }

  // ---- spilling ------------------------------------------------------------
  // Set by SET spill_threshold; absent after open.
  std::optional<uint64_t> spill_threshold() const;
  // The threshold spilling uses: the set `spill_threshold`, else
  // `default_spill_threshold` when not 0, else 80 % of `buffer_pool_size`
  // (0 = no spilling).
  uint64_t effective_spill_threshold() const;
  // Records `threshold` as `spill_threshold` and applies it: the storage's
  // one spiller takes the new threshold (0 stops spilling), or, when there
  // is none yet and the threshold is above 0, a spiller over `spill_dir()`
  // is created and handed to every node table.
  void set_spill_threshold(uint64_t threshold);
  // "{path}/spill"; for ":memory:" "spill" in the log's private directory.
  std::filesystem::path spill_dir() const;

  // ---- catalog.json ----------------------------------------------------------
  // Writes `catalog.json` (catalog_file.h). `persist_catalog_if_changed`
  // writes only when the catalog differs from the one last written through
  // either call: statements of the query processor may change it (CREATE
  // FTS INDEX, nextval and the processor's sequence operators) without the
  // catalog's version telling, and reads must not pay a file write each.
  // `persist_catalog_if_changed` answers whether it wrote; with
  // `schema_changed` it also tells whether anything changed besides the
  // values sequences handed out (a SERIAL column's draw leaves every plan
  // valid). Errors: persist_catalog's texts.
  std::expected<void, std::string> persist_catalog_now();
  std::expected<bool, std::string> persist_catalog_if_changed(bool* schema_changed = nullptr);
  // How many catalog documents checkpoints installed with their files, or
  // left pending under the manifest of an install cut short (which the next
  // pass or the open finishes). A pass stages the catalog as it is then,
  // so a count that moved after a change tells that the change went with
  // the files. Stays 0 for ":memory:".
  uint64_t catalog_installs();

  // ---- cached plans --------------------------------------------------------
  // A counter of schema changes, private to this process: plans cached by
  // connections are valid only while it is unchanged. The catalog's own
  // version does not move for every change a plan depends on (ALTER, index
  // and sequence changes, ATTACH), so statement execution raises this one
  // after every statement the statement executor handles.
  uint64_t schema_version() const { return schema_version_.load(std::memory_order_acquire); }
  void bump_schema_version() { schema_version_.fetch_add(1, std::memory_order_acq_rel); }
  // The optimizer for the schema as it is now: its rules and the
  // key-indexed tables it copies from the catalog are built once per schema
  // version and shared by every connection (the version is read before the
  // catalog, so a kept optimizer is never older than its version; plans
  // cached under a version rely on the same). The optimizer is immutable
  // (its statistics have their own lock): any number of threads may use it
  // at once.
  std::shared_ptr<const optimizer::Optimizer> optimizer() const;
  // Whether something beside node table `table_id` keeps its row offsets
  // (a vector or full-text index over it; also a table the catalog does
  // not name): its deleted rows are then never numbered again. Takes the
  // catalog's mutex.
  bool keeps_row_offsets(uint64_t table_id) const;

 private:
  EngineDatabase() = default;
  static std::expected<std::shared_ptr<EngineDatabase>, std::string> open_unwrapped(std::string_view path);
  std::expected<void, std::string> build(std::string_view path);
  // Builds every catalogued vector index from the recovered rows.
  void restore_vector_indexes();

  std::string path_;
  std::optional<std::filesystem::path> lock_key_;
  DatabaseSettings settings_;
  std::shared_ptr<StorageManager> storage_;
  std::shared_ptr<SharedCatalog> catalog_;
  std::shared_ptr<TransactionManager> transaction_manager_;
  FunctionRegistryHandle function_registry_;
  std::shared_ptr<WorkerPool> worker_pool_;
  std::shared_ptr<VirtualFileSystem> file_system_;
  std::shared_ptr<FtsTermCache> fts_term_cache_ = std::make_shared<FtsTermCache>();
  std::mutex extensions_mutex_;
  std::shared_mutex statement_lock_;
  std::mutex write_turn_;
  ExtensionRegistry extensions_;
  // Guards the five below. Order: the storage's catalog file mutex, this
  // one, the catalog's.
  std::mutex persisted_mutex_;
  std::optional<Catalog> persisted_;  // the catalog last written or found unchanged after a statement
  // What "catalog.json" holds, when a checkpoint wrote it since `persisted_`
  // was taken: the revision it installed, or unknown (an install cut
  // short left it pending).
  std::optional<uint64_t> installed_revision_;
  bool file_unknown_ = false;
  uint64_t staged_revision_ = 0;  // of the document last handed to a checkpoint
  uint64_t catalog_installs_ = 0;
  // `Catalog::latest_revision()` as it was when the catalog was last found
  // unchanged since `persisted_` with the file holding it (0: not known).
  // While the latest revision still equals it, nothing changed since and a
  // statement's check needs no lock. Written under persisted_mutex_.
  std::atomic<uint64_t> unchanged_through_{0};
  // Whether "catalog.json" holds `current` (persisted_mutex_ and the
  // catalog's mutex held).
  bool file_holds(const Catalog& current) const;
  // Writes "catalog.json" outside a checkpoint (catalog file mutex and
  // persisted_mutex_ held): a pending document is settled first, the
  // files of dropped tables go once the new file is durable.
  std::expected<void, std::string> write_catalog_file();
  // Hands the storage's checkpoints the catalog to install with their files.
  void connect_catalog_source();
  SharedTableStatistics statistics_ = std::make_shared<TableStatistics>();

  // Written value first, then the flag with release ordering.
  std::atomic<uint64_t> spill_threshold_value_{0};
  std::atomic<bool> spill_threshold_set_{false};
  std::atomic<uint64_t> schema_version_{0};
  // The optimizer built last and the schema version it was built under;
  // held for a pointer copy only.
  mutable std::mutex optimizer_mutex_;
  mutable std::shared_ptr<const optimizer::Optimizer> optimizer_;
  mutable uint64_t optimizer_version_ = 0;
};

}  // namespace tolv
