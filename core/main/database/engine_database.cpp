#include "core/main/database/engine_database.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/catalog/catalog_file.h"
#include "core/common/text/unicode.h"
#include "core/common/file/io_error.h"
#include "core/fts/fts_extension.h"
#include "core/function/extension/vector_extension.h"
#include "core/json/json_extension.h"
#include "core/main/database/open_database_registry.h"
#include "core/main/database/reconstruct_tables.h"
#include "core/main/database/sequence_functions.h"
#include "core/optimizer/optimizer.h"
#include "core/storage/table/table.h"
#include "core/vector/vector_index_build.h"

namespace tolv {
namespace {

constexpr std::string_view kLockFileName = "tolv.lock";

// The registry key: the canonical directory joined with the lock file's
// name, so every spelling of one directory meets the same entry.
std::filesystem::path lock_key_for(std::string_view path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::filesystem::path(path) / kLockFileName;
  return canonical / kLockFileName;
}

// 80 % of the pool size, truncated toward zero and saturated to 64 bits.
uint64_t eighty_percent(uint64_t bytes) {
  double v = static_cast<double>(bytes) * 0.8;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace

std::expected<std::shared_ptr<EngineDatabase>, std::string> EngineDatabase::open(std::string_view path) {
  std::expected<std::shared_ptr<EngineDatabase>, std::string> opened;
  try {
    opened = open_unwrapped(path);
  } catch (const TableLoadError& e) {
    // A table read on first use at open (a vector index's) whose files
    // turned out damaged: the page error, as a load at open gives it.
    opened = std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    opened = std::unexpected(fmt::format("Internal error: {}", e.what()));
  }
  if (!opened) return std::unexpected(fmt::format("Cannot open Tolv database at {}: {}", path, opened.error()));
  return opened;
}

std::expected<std::shared_ptr<EngineDatabase>, std::string> EngineDatabase::open_unwrapped(std::string_view path) {
  if (path == kInMemoryPath) {
    std::shared_ptr<EngineDatabase> db(new EngineDatabase());
    if (auto built = db->build(path); !built) return std::unexpected(built.error());
    return db;
  }

  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string("the path holds a NUL byte"));

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) {
    return std::unexpected(fmt::format("Failed to create database directory '{}': {}", path,
                                       IoError::from_errno(ec.value()).to_string()));
  }

  OpenDatabaseRegistry& registry = OpenDatabaseRegistry::instance();
  std::filesystem::path key = lock_key_for(path);
  auto gate = registry.open_gate();
  if (auto open = registry.find_open(key)) return std::static_pointer_cast<EngineDatabase>(open);
  if (auto acquired = registry.acquire(key, path); !acquired) return std::unexpected(acquired.error());

  // From here on the database's drop gives the lock share back, also when
  // the open fails.
  std::shared_ptr<EngineDatabase> db(new EngineDatabase());
  db->lock_key_ = key;
  if (auto built = db->build(path); !built) return std::unexpected(built.error());
  registry.publish(key, db);
  return db;
}

std::expected<void, std::string> EngineDatabase::build(std::string_view path) {
  path_ = std::string(path);
  worker_pool_ = std::make_shared<WorkerPool>(0);

  // An install cut short may hold the catalog that names its files: it is
  // finished before the catalog is read.
  if (!in_memory()) {
    if (auto settled = settle_pending_catalog(std::filesystem::path(path_)); !settled) {
      return std::unexpected(fmt::format(
          "WAL recovery failed (database may need manual repair): {}. Refusing to start with an empty database — "
          "check the WAL.",
          settled.error().to_string()));
    }
  }
  auto loaded = load_catalog(path);
  if (!loaded) return std::unexpected(loaded.error());
  catalog_ = std::make_shared<SharedCatalog>();
  catalog_->catalog = std::move(*loaded);
  // What `catalog.json` holds now (nothing to write for an unchanged catalog).
  persisted_ = catalog_->catalog;

  transaction_manager_ = std::make_shared<TransactionManager>();
  function_registry_ = make_function_registry();

  auto registry = std::make_shared<TableRegistry>();
  if (in_memory()) {
    auto storage = StorageManager::create_in_memory(registry);
    if (!storage) {
      return std::unexpected(
          fmt::format("Failed to create in-memory log directory: {}", storage.error().to_string()));
    }
    storage_ = std::move(*storage);
  } else {
    auto wal = std::make_shared<Wal>(std::filesystem::path(path_) / "wal.log");
    storage_ = std::make_shared<StorageManager>(path_, std::move(wal), registry);
  }
  file_system_ = std::make_shared<VirtualFileSystem>();

  reconstruct_tables(*catalog_, *storage_);
  if (uint64_t threshold = effective_spill_threshold(); threshold > 0) {
    storage_->set_spiller(Spiller::create(spill_dir(), threshold));
  }

  // Extensions in their fixed order; an extension that fails to load only
  // lacks its functions.
  {
    std::lock_guard lock(extensions_mutex_);
    extensions_.register_extension(std::make_shared<JsonExtension>());
    extensions_.register_extension(std::make_shared<FtsExtension>());
    extensions_.register_extension(std::make_shared<VectorExtension>());
    (void)extensions_.load_all(ExtensionContext{function_registry_, catalog_, file_system_});
  }
  {
    std::lock_guard lock(function_registry_->mutex);
    register_sequence_functions(function_registry_->registry, catalog_);
  }

  if (auto recovered = storage_->recover(worker_pool_.get()); !recovered) {
    return std::unexpected(fmt::format(
        "WAL recovery failed (database may need manual repair): {}. Refusing to start with an empty database — "
        "check the WAL.",
        recovered.error().to_string()));
  }
  restore_vector_indexes();
  connect_catalog_source();
  return {};
}

void EngineDatabase::connect_catalog_source() {
  if (in_memory()) return;
  CatalogSource source;
  source.changed_document = [this]() -> std::optional<std::string> {
    std::lock_guard hold(persisted_mutex_);
    std::lock_guard lock(catalog_->mutex);
    if (file_holds(catalog_->catalog)) return std::nullopt;
    std::string document;
    catalog_->catalog.serialize(document);
    staged_revision_ = catalog_->catalog.revision();
    return document;
  };
  source.settled = [this](CatalogInstall outcome) {
    std::lock_guard hold(persisted_mutex_);
    unchanged_through_.store(0, std::memory_order_release);
    if (outcome == CatalogInstall::Installed) {
      installed_revision_ = staged_revision_;
      file_unknown_ = false;
    } else if (outcome == CatalogInstall::Unsettled) {
      file_unknown_ = true;
    }
    if (outcome != CatalogInstall::Discarded) ++catalog_installs_;
  };
  source.keeps_row_offsets = [this](uint64_t table_id) { return keeps_row_offsets(table_id); };
  storage_->set_catalog_source(std::move(source));
}

bool EngineDatabase::keeps_row_offsets(uint64_t table_id) const {
  std::lock_guard lock(catalog_->mutex);
  const Catalog& catalog = catalog_->catalog;
  const auto it = catalog.entries().find(table_id);
  if (it == catalog.entries().end()) return true;
  const std::string& name = it->second.name();
  return !catalog.vector_indexes_on(name).empty() || !catalog.fts_indexes_on(name).empty();
}

void EngineDatabase::restore_vector_indexes() {
  // Vector indexes live in memory only: each catalogued index is built
  // again from the recovered rows, so an index survives a reopen.
  std::vector<VectorIndexEntry> indexes;
  {
    std::lock_guard lock(catalog_->mutex);
    for (const auto& [id, entry] : catalog_->catalog.entries()) {
      if (const auto* index = entry.get_if<VectorIndexEntry>()) indexes.push_back(*index);
    }
  }
  std::sort(indexes.begin(), indexes.end(),
            [](const VectorIndexEntry& a, const VectorIndexEntry& b) { return a.index_id < b.index_id; });
  for (VectorIndexEntry& index : indexes) {
    const auto metric = vector::vector_metric_from_name(to_lower_full(index.metric));
    if (!metric || index.dimensions > UINT32_MAX) continue;  // never written by CREATE VECTOR INDEX
    vector::build_vector_index(*storage_, index.index_id, std::move(index.name), std::move(index.table_name),
                               std::move(index.column_name), *metric, static_cast<uint32_t>(index.dimensions),
                               worker_pool_.get());
  }
}

EngineDatabase::~EngineDatabase() {
  // The documented order; the lock goes last, after every file user.
  // The storage may outlive this database: its checkpoints stop asking it.
  if (storage_) storage_->set_catalog_source({});
  storage_.reset();
  catalog_.reset();
  transaction_manager_.reset();
  function_registry_.reset();
  worker_pool_.reset();
  extensions_ = ExtensionRegistry();
  file_system_.reset();
  if (lock_key_) OpenDatabaseRegistry::instance().release(*lock_key_);
}

bool EngineDatabase::in_memory() const { return path_ == kInMemoryPath; }

std::optional<uint64_t> EngineDatabase::spill_threshold() const {
  if (!spill_threshold_set_.load(std::memory_order_acquire)) return std::nullopt;
  return spill_threshold_value_.load(std::memory_order_relaxed);
}

uint64_t EngineDatabase::effective_spill_threshold() const {
  if (auto set = spill_threshold()) return *set;
  if (settings_.default_spill_threshold != 0) return settings_.default_spill_threshold;
  return eighty_percent(settings_.buffer_pool_size);
}

void EngineDatabase::set_spill_threshold(uint64_t threshold) {
  spill_threshold_value_.store(threshold, std::memory_order_relaxed);
  spill_threshold_set_.store(true, std::memory_order_release);
  // One spiller per storage: a new threshold keeps its directory and file
  // numbering, so files of groups spilled earlier are never overwritten.
  if (auto spiller = storage_->spiller()) {
    spiller->set_threshold(threshold);
  } else if (threshold > 0) {
    storage_->set_spiller(Spiller::create(spill_dir(), threshold));
  }
}

std::filesystem::path EngineDatabase::spill_dir() const {
  // An in-memory database keeps everything it writes in the private
  // directory of its log, removed with the storage; it never creates a
  // directory named ":memory:".
  if (in_memory()) return storage_->wal()->path().parent_path() / "spill";
  return std::filesystem::path(path_) / "spill";
}

uint64_t EngineDatabase::catalog_installs() {
  std::lock_guard hold(persisted_mutex_);
  return catalog_installs_;
}

bool EngineDatabase::file_holds(const Catalog& current) const {
  if (file_unknown_) return false;
  if (installed_revision_) return *installed_revision_ == current.revision();
  return persisted_ && (persisted_->revision() == current.revision() || *persisted_ == current);
}

std::expected<void, std::string> EngineDatabase::write_catalog_file() {
  // A document an install left pending is older than this one: put in
  // place first (its manifest counts on it), it can no longer come back
  // over the file written here.
  if (auto settled = storage_->settle_pending_catalog(); !settled) {
    return std::unexpected(fmt::format(
        "Failed to persist catalog: {}",
        CatalogError::invalid_operation(fmt::format("failed to rename catalog to {}: {}",
                                                    (std::filesystem::path(path_) / kCatalogFileName).string(),
                                                    settled.error().message))
            .to_string()));
  }
  if (auto written = persist_catalog(path_, *catalog_); !written) return written;
  installed_revision_.reset();
  file_unknown_ = false;
  storage_->remove_retired_table_files();
  return {};
}

std::expected<void, std::string> EngineDatabase::persist_catalog_now() {
  std::lock_guard file(storage_->catalog_file_mutex());
  std::lock_guard hold(persisted_mutex_);
  if (auto written = write_catalog_file(); !written) return written;
  std::lock_guard lock(catalog_->mutex);
  persisted_ = catalog_->catalog;
  return {};
}

std::expected<bool, std::string> EngineDatabase::persist_catalog_if_changed(bool* schema_changed) {
  if (schema_changed != nullptr) *schema_changed = false;
  // Read before the catalog: a change after this takes a later revision,
  // one before it is seen under the catalog's mutex below.
  const uint64_t latest = Catalog::latest_revision();
  if (latest != 0 && unchanged_through_.load(std::memory_order_acquire) == latest) return false;
  {
    std::lock_guard hold(persisted_mutex_);
    std::lock_guard lock(catalog_->mutex);
    // Unchanged since the copy was taken, and the file holds it: no
    // comparison (which costs the size of the catalog, after every
    // statement).
    if (persisted_ && !installed_revision_ && !file_unknown_ &&
        persisted_->revision() == catalog_->catalog.revision()) {
      unchanged_through_.store(latest, std::memory_order_release);
      return false;
    }
  }
  std::lock_guard file(storage_->catalog_file_mutex());
  std::lock_guard hold(persisted_mutex_);
  bool changed = true;
  {
    std::lock_guard lock(catalog_->mutex);
    const Catalog& current = catalog_->catalog;
    changed = !(persisted_ && (persisted_->revision() == current.revision() || *persisted_ == current));
    if (changed && schema_changed != nullptr) {
      *schema_changed = true;
      if (persisted_) {
        // The written catalog with the current values of its sequences:
        // equal to the current one when sequences only handed out values.
        Catalog advanced = *persisted_;
        for (const auto& [id, entry] : current.entries()) {
          const auto* now = entry.get_if<SequenceEntry>();
          if (now == nullptr) continue;
          CatalogEntry* before = advanced.get_entry_mut(now->name);
          auto* sequence = before != nullptr ? before->get_if<SequenceEntry>() : nullptr;
          if (sequence == nullptr) continue;
          sequence->curr_val = now->curr_val;
          sequence->usage_count = now->usage_count;
        }
        *schema_changed = !(advanced == current);
      }
    }
    if (file_holds(current)) {
      // Installed by the checkpoint of the statement's commit (or the same
      // contents): nothing to write.
      persisted_ = current;  // under the current revision
      installed_revision_.reset();
      return changed;
    }
  }
  if (auto written = write_catalog_file(); !written) return std::unexpected(std::move(written.error()));
  std::lock_guard lock(catalog_->mutex);
  persisted_ = catalog_->catalog;
  return true;
}

std::shared_ptr<const optimizer::Optimizer> EngineDatabase::optimizer() const {
  const uint64_t version = schema_version();
  {
    std::lock_guard lock(optimizer_mutex_);
    if (optimizer_ != nullptr && optimizer_version_ == version) return optimizer_;
  }
  // Built outside the lock: the catalog copy takes the catalog's mutex.
  auto built = std::make_shared<const optimizer::Optimizer>(statistics_, optimizer::art_indexed_tables(*catalog_));
  std::lock_guard lock(optimizer_mutex_);
  if (optimizer_ == nullptr || optimizer_version_ <= version) {
    optimizer_ = built;
    optimizer_version_ = version;
  }
  return built;
}

}  // namespace tolv
