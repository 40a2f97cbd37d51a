#pragma once

// Helpers shared by the files of the persistence pass: the names of a
// table's files and the writing of pending files. Internal to core/storage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/common/file/io_error.h"
#include "core/storage/persistence.h"

namespace tolv::persistence_files {

std::string column_name(uint64_t t, size_t c);
std::string overflow_name(uint64_t t);
std::string pending(const std::string& name);

// Every file written here is a pending file, written under a temporary
// name: `sync_pending` gives it its pending name and syncs it with the
// others and the directory before the checkpoint's manifest names it.
// As `write_pending_file`, the bytes given as pieces in order.
std::expected<void, IoError> write_pending_pieces(const std::filesystem::path& path,
                                                  std::span<const std::span<const uint8_t>> pieces, PendingFiles& out);

std::expected<void, IoError> write_pending_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                                PendingFiles& out);

}  // namespace tolv::persistence_files
