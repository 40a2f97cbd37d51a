#include "core/main/database/open_database_registry.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/common/file/io_error.h"

namespace tolv {

OpenDatabaseRegistry& OpenDatabaseRegistry::instance() {
  // Leaked on purpose: databases released during static destruction still
  // find it.
  static auto* registry = new OpenDatabaseRegistry();
  return *registry;
}

OpenDatabaseRegistry::Entry* OpenDatabaseRegistry::own_entry(const std::filesystem::path& lock_path) {
  auto it = entries_.find(lock_path);
  if (it == entries_.end()) return nullptr;
  if (it->second.pid == ::getpid()) return &it->second;
  // Inherited from the parent: closing this copy of the descriptor leaves
  // the parent's lock in place (the parent still holds its own copy).
  entries_.erase(it);
  return nullptr;
}

std::shared_ptr<void> OpenDatabaseRegistry::find_open(const std::filesystem::path& lock_path) {
  std::lock_guard lock(mutex_);
  Entry* entry = own_entry(lock_path);
  return entry ? entry->database.lock() : nullptr;
}

void OpenDatabaseRegistry::publish(const std::filesystem::path& lock_path, std::weak_ptr<void> database) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = own_entry(lock_path)) entry->database = std::move(database);
}

std::expected<void, std::string> OpenDatabaseRegistry::acquire(const std::filesystem::path& lock_path,
                                                               std::string_view path_text) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = own_entry(lock_path)) {
    ++entry->open_count;
    return {};
  }
  // Opened close-on-exec, as every file of the layer: a child process
  // started by this one must not inherit the descriptor, or the lock would
  // outlive the database.
  auto file = file_io::open(lock_path, {.access = file_io::Access::ReadWrite, .create = file_io::Create::IfMissing});
  if (!file) {
    return std::unexpected(
        fmt::format("Failed to open lock file '{}': {}", lock_path.string(), file.error().to_string()));
  }
  if (auto locked = file_io::try_lock_exclusive(*file); !locked || !*locked) {
    return std::unexpected(fmt::format("Database '{}' is already open by another process", path_text));
  }
  entries_.emplace(lock_path, Entry{::getpid(), std::move(*file), 1, {}});
  return {};
}

void OpenDatabaseRegistry::release(const std::filesystem::path& lock_path) {
  std::lock_guard lock(mutex_);
  Entry* entry = own_entry(lock_path);
  if (!entry || --entry->open_count > 0) return;
  entries_.erase(lock_path);  // closing the descriptor gives the lock back
}

std::optional<std::filesystem::path> OpenDatabaseRegistry::open_directory_holding(
    const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [lock_path, entry] : entries_) {
    if (entry.pid != ::getpid()) continue;
    const std::filesystem::path dir = lock_path.parent_path();
    auto d = dir.begin();
    auto t = resolved.begin();
    for (; d != dir.end() && t != resolved.end() && *d == *t; ++d, ++t) {
    }
    if (d == dir.end()) return dir;
  }
  return std::nullopt;
}

int32_t OpenDatabaseRegistry::open_count(const std::filesystem::path& lock_path) {
  std::lock_guard lock(mutex_);
  Entry* entry = own_entry(lock_path);
  return entry ? entry->open_count : 0;
}

}  // namespace tolv
