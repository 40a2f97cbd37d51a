// The private log directory of an in-memory database.
//
// Each in-memory database logs into its own directory, made by mkdtemp
// (mode 0700) as "tolv-wal-XXXXXX" under TMPDIR ("/tmp" when unset or
// empty), so no two databases, processes or users share a log, and no file
// or link planted in advance can receive its writes or truncation. The log
// is never replayed (the database starts empty); the directory and what it
// holds are removed when the object is destroyed. Nothing is created in the
// working directory.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "core/common/file/io_error.h"

namespace tolv {

class PrivateLogDirectory {
 public:
  // Fails with the system's error when the directory cannot be made.
  static std::expected<PrivateLogDirectory, IoError> create();

  PrivateLogDirectory(PrivateLogDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateLogDirectory& operator=(PrivateLogDirectory&&) = delete;
  PrivateLogDirectory(const PrivateLogDirectory&) = delete;
  ~PrivateLogDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateLogDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tolv
