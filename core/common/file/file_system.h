// The engine's file opener.
//
// `VirtualFileSystem` opens the input files that statements name by path
// (CSV, TSV and Parquet files read by COPY FROM). It asks its registered
// handlers in registration order whether they serve a path; the first one
// that does opens it, and a path no handler claims is opened as a local file,
// read-only: nothing is ever created, truncated or changed.
//
// Thread safety: any number of threads may call `open_file` at once (the
// handler list is read under a shared lock); `register_handler` takes it
// exclusively. Handlers must be safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

enum class SeekOrigin { Start, Current, End };

// A readable, seekable file. The caller owns it; releasing it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Reads up to `buffer.size()` bytes; returns the count read, 0 at the end.
  virtual std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) = 0;
  // Moves to `offset` relative to `origin`; returns the new position.
  virtual std::expected<std::uint64_t, IoError> seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::expected<std::uint64_t, IoError> position() = 0;
  // Whether `read_at` serves this file.
  virtual bool reads_at_offsets() const { return false; }
  // Fills `buffer` from `offset` on, stopping early only at the end of the
  // file, without moving the position; returns the count read. Several
  // threads may call it at once. Files that cannot (reads_at_offsets)
  // fail with "positional reads not supported".
  virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::byte> buffer);

  // Reads exactly `buffer.size()` bytes or fails with "failed to fill whole buffer".
  std::expected<void, IoError> read_exact(std::span<std::byte> buffer);
  // Reads from the current position to the end.
  std::expected<std::vector<std::uint8_t>, IoError> read_to_end();
  // As `read_to_end`, the bytes as they are; callers that need text validate it.
  std::expected<std::string, IoError> read_to_string();
};

// A handler that may claim paths.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool can_handle(std::string_view path) const = 0;
  virtual std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view path) const = 0;
};

// Opens `path` as a local file for reading only. Only regular files open: a
// directory fails with EISDIR, a FIFO, socket or device with "'{path}' is
// not a regular file" (the open never waits for a FIFO's writer).
std::expected<std::unique_ptr<ReadableFile>, IoError> open_local_file(std::string_view path);

class VirtualFileSystem {
 public:
  VirtualFileSystem() = default;
  VirtualFileSystem(const VirtualFileSystem&) = delete;
  VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

  void register_handler(std::unique_ptr<FileSystem> handler);

  // The first claiming handler's result, or the local file. Errors are the
  // handler's or the operating system's.
  std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view path) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<FileSystem>> handlers_;
};

}  // namespace tolv
