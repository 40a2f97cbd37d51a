#pragma once

// The page cache's own record of one registered file and its shared
// descriptor, used by the files of core/storage/buffer only.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/file/file_io.h"
#include "core/storage/buffer/buffer_manager.h"

namespace tolv {

// An open descriptor shared by the I/O calls that use it; closed with the
// last holder, so re-registering a file never pulls a descriptor out from
// under a read in flight.
struct BufferManager::FileHandle {
  FileDescriptor file;
  bool writable = false;
  // Set after every write or truncation through this descriptor and
  // cleared just before a sync: a sync of a file nothing was written to
  // since the last one is skipped. A fresh descriptor starts set, since
  // an earlier, closed one may have left writes that were never synced.
  std::atomic<bool> unsynced{true};
  // The file's length as this descriptor's writes and cuts left it, or
  // kUnknownSize until it was asked once (only the page cache writes its
  // files while they are registered).
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  std::atomic<uint64_t> size{kUnknownSize};

  std::expected<uint64_t, IoError> length() {
    const uint64_t known = size.load();
    if (known != kUnknownSize) return known;
    auto info = file_io::status(file);
    if (!info) return std::unexpected(std::move(info.error()));
    uint64_t expected = kUnknownSize;
    size.compare_exchange_strong(expected, info->size);
    return size.load();
  }
  // After a write that ended at `end`.
  void extend_to(uint64_t end) {
    uint64_t known = size.load();
    while (known != kUnknownSize && known < end && !size.compare_exchange_weak(known, end)) {
    }
  }
};

struct BufferManager::FileEntry {
  std::string name;
  // Guarded by `mutex_`.
  bool registered = false;
  uint64_t page_count = 0;
  // Write-backs under way; a discard waits for them, so no discarded page
  // reaches the file after `drop_file` or `set_file_pages`.
  uint32_t writes_in_flight = 0;
  // The file's cached frames by page (those in `frames_`), so that the
  // passes over one file (flush, cut, drop) visit its own frames only,
  // never the whole cache.
  std::map<uint64_t, BufferFrame*> cached;
  // Pages that turned dirty since the file's last flush: every dirty frame
  // of the file is among them (with pages written back or dropped since,
  // and repeats), so a flush of one file visits what was written, not
  // every page it has cached.
  std::vector<uint64_t> dirtied;
  std::optional<uint64_t> last_access;
  std::optional<uint64_t> previous_access;
  // Guarded by `handle_mutex` (read by I/O outside `mutex_`).
  std::mutex handle_mutex;
  std::filesystem::path path;
  std::shared_ptr<FileHandle> handle;
};
}  // namespace tolv
