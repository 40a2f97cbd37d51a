// `OpenDatabaseRegistry`: the process-wide record of the database
// directories this process holds open, and the lock file that keeps other
// processes out of them.
//
// A directory is guarded by an exclusive, non-blocking flock on its
// `tolv.lock` (created 0666 before the umask, never truncated, written or
// removed). The registry maps the lock file's path (canonical, as
// `EngineDatabase::open` builds it) to the descriptor holding the lock, the
// number of holders, and the database object open on it, so a second open
// of the same directory in this process shares the one database instead of
// building a second set of tables over the same files.
//
// Processes: entries belong to the process that made them. A child made by
// fork() inherits a copy of the map (and the descriptors, which share the
// parent's lock), but it is another process: it ignores those entries and
// takes a lock of its own through a new descriptor, so it is refused while
// the parent holds the directory, like any other process.
//
// Thread safety: one mutex guards the map; `acquire` and `release` hold it
// across their whole step (look-up, open, lock, insertion). `OpenGate`
// serialises whole opens of directory databases, so two threads opening
// one directory at once end with one database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/common/file/file_io.h"

namespace tolv {

class OpenDatabaseRegistry {
 public:
  // The one registry of the process, created on first use, never destroyed.
  static OpenDatabaseRegistry& instance();

  // Held by `EngineDatabase::open` from before its look-up of an open
  // database until the new database is published or the open failed.
  std::unique_lock<std::mutex> open_gate() { return std::unique_lock(open_mutex_); }

  // The database already open on `lock_path`, or null. The registry keeps
  // only a weak reference: the database's holders own it.
  std::shared_ptr<void> find_open(const std::filesystem::path& lock_path);
  // Records the database now open on `lock_path` (after `acquire`).
  void publish(const std::filesystem::path& lock_path, std::weak_ptr<void> database);

  // Takes the lock of `lock_path`, or shares it when this process holds it
  // (holder count + 1). Errors:
  //   "Failed to open lock file '{lock path}': {system error}"
  //   "Database '{path text}' is already open by another process"  (the
  //     flock was refused, whatever the reason; the descriptor is closed)
  std::expected<void, std::string> acquire(const std::filesystem::path& lock_path, std::string_view path_text);

  // Holder count - 1; at 0 the entry goes and its descriptor is closed,
  // which gives the lock back. An unknown path does nothing.
  void release(const std::filesystem::path& lock_path);

  // The directory of a database this process holds open that contains
  // `target` (the directory itself included), comparing canonical paths
  // (`target` need not exist: its existing part is resolved); nullopt when
  // none does.
  std::optional<std::filesystem::path> open_directory_holding(const std::filesystem::path& target);

  // Holders of `lock_path` (0 when absent); for tests and diagnostics.
  int32_t open_count(const std::filesystem::path& lock_path);

 private:
  struct Entry {
    pid_t pid = 0;  // the process that took the lock
    FileDescriptor lock_file;
    int32_t open_count = 0;
    std::weak_ptr<void> database;
  };

  OpenDatabaseRegistry() = default;
  // The entry of `lock_path` when this process made it; a copy inherited
  // through fork() is dropped (its descriptor closed) and gives null.
  Entry* own_entry(const std::filesystem::path& lock_path);

  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
  std::mutex open_mutex_;
};

}  // namespace tolv
