#include "core/storage/storage_manager.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/common/file/file_io.h"

namespace tolv {

StorageManager::StorageManager(std::filesystem::path dir, std::shared_ptr<Wal> wal,
                               std::shared_ptr<TableRegistry> registry)
    : dir_(std::move(dir)),
      memory_in_use_(std::make_shared<std::atomic<uint64_t>>(0)),
      buffer_manager_(std::make_shared<BufferManager>(BufferManager::kDefaultPageSize,
                                                      BufferManager::kDefaultCapacity, memory_in_use_)),
      wal_(std::move(wal)),
      registry_(std::move(registry)),
      page_settings_(std::make_shared<const PageSettings>(
          PageSettings{dir_, std::make_shared<FreeSpaceManager>(), BufferManager::kDefaultPageSize})) {}

std::expected<std::unique_ptr<StorageManager>, IoError> StorageManager::create_in_memory(
    std::shared_ptr<TableRegistry> registry) {
  auto log_dir = PrivateLogDirectory::create();
  if (!log_dir) return std::unexpected(log_dir.error());
  auto wal = std::make_shared<Wal>(log_dir->path() / "wal.log");
  // Nothing of an in-memory database outlives its process: its log keeps
  // the records a rollback and a checkpoint need, and is never synced.
  wal->disable_syncs();
  auto storage = std::make_unique<StorageManager>(":memory:", std::move(wal), std::move(registry));
  storage->private_log_dir_.emplace(std::move(*log_dir));
  return storage;
}

std::expected<void, StorageError> StorageManager::create_art_index(std::string_view table_name,
                                                                   std::string index_name) {
  // The table's guard is gone when this returns: the page cache is never
  // entered while a registry shard is held.
  if (auto built = registry_->create_art_index(table_name, index_name); !built) return built;
  if (!buffer_manager_->registered_page_count(index_name)) {
    buffer_manager_->register_file(index_name, dir_ / fmt::format("{}.art", index_name));
  }
  return {};
}

DiskSize StorageManager::disk_size() const {
  std::error_code ec;
  uint64_t log_bytes = 0;
  if (auto n = std::filesystem::file_size(dir_ / "wal.log", ec); !ec) log_bytes = n;

  uint64_t data_bytes = 0;
  std::filesystem::directory_iterator it(dir_, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::filesystem::directory_entry& entry = *it;
      std::string name = entry.path().filename().string();
      if (name == "wal.log" || name == kCatalogFile || name == "tolv.lock") continue;
      // Neither is the catalog a checkpoint is about to install.
      if (name == kPendingCatalog) continue;
      // Metadata kept for the next append (persistence.h) is scratch, not data.
      if (name.starts_with(kPendingPrefix) && name.ends_with(".meta.tmp")) continue;
      std::error_code entry_ec;
      // symlink_status: a link counts as what it is, not what it names.
      if (!std::filesystem::is_regular_file(entry.symlink_status(entry_ec)) || entry_ec) continue;
      uint64_t size = entry.file_size(entry_ec);
      if (!entry_ec) data_bytes += size;
    }
  }
  uint64_t page_size = page_settings_ ? page_settings_->page_size : BufferManager::kDefaultPageSize;
  if (page_size == 0) page_size = 1;
  return DiskSize{data_bytes + log_bytes, data_bytes / page_size, log_bytes};
}

std::shared_ptr<Spiller> StorageManager::spiller() const {
  std::shared_lock lock(spiller_mutex_);
  return spiller_;
}

void StorageManager::drop_vector_index(uint64_t id) {
  registry_->drop_vector_index(id);
  const std::string internal_name = fmt::format("vi_{}", id);
  buffer_manager_->drop_file(internal_name);
  std::error_code ec;
  const std::filesystem::path file = dir_ / fmt::format("{}.idx", internal_name);
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) (void)file_io::remove_file(file);
}

void StorageManager::set_spiller(std::shared_ptr<Spiller> spiller) {
  std::shared_ptr<Spiller> old;
  {
    std::unique_lock lock(spiller_mutex_);
    old = std::exchange(spiller_, spiller);
  }
  // Ids first, then one table at a time: no table is written while the
  // whole map is read-locked.
  std::vector<uint64_t> ids;
  for (const auto& [id, table] : registry_->node_table_entries()) ids.push_back(*id);
  for (uint64_t id : ids) {
    if (auto table = registry_->node_table_mut(id)) (*table)->set_spiller(spiller);
  }
}

void StorageManager::attach_spiller(uint64_t node_table_id) {
  std::shared_ptr<Spiller> current = spiller();
  if (!current) return;
  if (auto table = registry_->node_table_mut(node_table_id)) (*table)->set_spiller(std::move(current));
}

}  // namespace tolv
