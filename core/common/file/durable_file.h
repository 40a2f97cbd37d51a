// Durable replacement of a whole file.
//
// `replace_file_durably` writes the new contents to a temporary sibling,
// syncs it to stable storage, renames it over the target and syncs the
// directory, so that after a crash or power loss the target holds either
// its old contents or the new ones, never an empty or partial file.
//
//   1. create or truncate `temp_path` (mode 0o666 before the umask), write
//      all bytes, fsync, close;
//   2. rename `temp_path` over `target_path` (atomic on one file system);
//   3. fsync the directory that holds `target_path`, making the rename
//      itself durable.
//
// With `DirectorySync::ByCaller` step 3 is left to the caller, which
// writes several files and syncs their directory once before anything
// relies on their names (the rename alone may be lost in a crash).
//
// On failure the error says which step failed; the target is unchanged
// when step 1 or 2 failed, and the temporary file may remain.
// Built on the file layer (file_io.h), whose `sync_directory` also serves
// callers that create or remove entries themselves.
// Thread safety: callers serialise writes that share a temporary path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"

namespace tolv {

struct DurableWriteError {
  enum class Step : uint8_t {
    WriteTemp,  // creating, writing, syncing or closing the temporary file
    Rename,     // renaming it over the target
    SyncDir,    // syncing the target's directory after the rename
  };
  Step step;
  IoError io;
};

enum class DirectorySync : uint8_t { Now, ByCaller };

std::expected<void, DurableWriteError> replace_file_durably(const std::string& target_path,
                                                            const std::string& temp_path, std::string_view bytes,
                                                            DirectorySync directory_sync = DirectorySync::Now);

}  // namespace tolv
