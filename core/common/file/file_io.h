// The file layer: every call the engine makes into the operating system's
// file interface goes through here, and nowhere else in core/ or src/.
//
// One owner for descriptors (`FileDescriptor`, closed when it goes, move-only)
// and one loop for each kind of transfer: whole writes retry short writes and
// interrupted calls, reads and syncs retry interrupted calls. Failures come
// back as `IoError` values carrying the system's error number (`code`) and
// its text ("No such file or directory (os error 2)"); a failure the layer
// detects itself has `code == 0`.
//
// The layer orders nothing on its own: a caller that needs a write to be on
// disk calls `sync`/`data_sync`, and one that needs a rename or a new entry
// to survive calls `sync_directory` (`replace_file_durably` in
// durable_file.h composes these into the temp, sync, rename, sync-directory
// protocol).
//
// Thread safety: the functions keep no state; a descriptor may be used by
// several threads for positioned reads and writes, as the system allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/file/io_error.h"

namespace tolv {

// An open descriptor, closed when the guard is destroyed or reassigned.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Closes now and reports a failure (some file systems report a failed
  // write-back only here). The descriptor is gone either way: a failed close
  // is never retried.
  std::expected<void, IoError> close();

 private:
  void reset() noexcept;

  int fd_ = -1;
};

namespace file_io {

enum class Access : uint8_t { Read, Write, ReadWrite };

enum class Create : uint8_t {
  No,         // the file must exist
  IfMissing,  // created (mode 0666 before the umask) when absent
  New,        // created; an existing entry fails with EEXIST
};

struct OpenOptions {
  Access access = Access::Read;
  Create create = Create::No;
  bool truncate = false;
  bool append = false;
  // The open does not wait (for a FIFO's writer) and never makes a terminal
  // the controlling one; reads may then return EAGAIN until
  // `set_blocking` is called.
  bool no_wait = false;
};

enum class FileType : uint8_t { Regular, Directory, Other };

struct FileStatus {
  FileType type = FileType::Other;
  uint64_t size = 0;
};

// Tests only: `observer` is called before every call that changes what a
// directory or a file holds (opens that create or truncate, writes,
// truncations, renames, removals) and before every sync, with the call's
// name and its path (empty for a call on a descriptor), so that a test can
// copy the directory as a crash at that moment would leave it. None is
// installed outside tests; then each call costs one atomic load. Not
// thread-safe to change while files are in use.
void set_operation_observer(std::function<void(std::string_view call, const std::filesystem::path& path)> observer);

// Opens `path` (close-on-exec always; retried when interrupted).
std::expected<FileDescriptor, IoError> open(const std::filesystem::path& path, OpenOptions options);

// Turns off the no-wait mode of a descriptor opened with `no_wait`.
std::expected<void, IoError> set_blocking(const FileDescriptor& file);

// The type and size of an open file, of a path (links followed), or of a
// path's own entry (a link is Other).
std::expected<FileStatus, IoError> status(const FileDescriptor& file);
std::expected<FileStatus, IoError> status(const std::filesystem::path& path);
std::expected<FileStatus, IoError> entry_status(const std::filesystem::path& path);

// Reads up to `buffer.size()` bytes at the current position: the count read,
// 0 at the end of the file.
std::expected<std::size_t, IoError> read(const FileDescriptor& file, std::span<std::byte> buffer);
// Reads from the current position to the end of the file.
std::expected<std::string, IoError> read_all(const FileDescriptor& file);
// The whole of a regular file. The type is checked on the opened
// descriptor (opened without waiting, so a FIFO cannot hang it): a
// directory fails with EISDIR, anything else not regular with "not a
// regular file".
std::expected<std::vector<uint8_t>, IoError> read_file(const std::filesystem::path& path);
// Fills `buffers` (each `buffer_size` bytes, in order) from `offset` on,
// stopping early only at the end of the file; returns the bytes read.
std::expected<uint64_t, IoError> read_at(const FileDescriptor& file, std::span<uint8_t* const> buffers,
                                         std::size_t buffer_size, uint64_t offset);

// Writes every byte at the current position (or the end, for a file opened
// to append), retrying short writes and interrupted calls. A write that
// takes no byte fails with "failed to write whole buffer".
std::expected<void, IoError> write_all(const FileDescriptor& file, std::span<const std::byte> bytes);
std::expected<void, IoError> write_all(const FileDescriptor& file, std::string_view bytes);
std::expected<void, IoError> write_all(const FileDescriptor& file, std::span<const uint8_t> bytes);
// As `write_all`, at `offset`; the file position does not move.
std::expected<void, IoError> write_all_at(const FileDescriptor& file, std::span<const uint8_t> bytes, uint64_t offset);
// As `write_all` of the pieces joined, without joining them: vectored
// writes of as many pieces as one call takes.
std::expected<void, IoError> write_all_pieces(const FileDescriptor& file,
                                              std::span<const std::span<const uint8_t>> pieces);

// Copies `length` bytes of `from` at `from_offset` to `to` at `to_offset`
// (neither position moves), inside the kernel where the file systems allow
// it (copy_file_range), else through a buffer in slices. A source that ends
// early fails with "failed to fill whole buffer". `to` must not be open to
// append.
std::expected<void, IoError> copy_range(const FileDescriptor& from, uint64_t from_offset, const FileDescriptor& to,
                                        uint64_t to_offset, uint64_t length);

// A new empty file for reading and writing in `dir` that has no name: it is
// gone once its descriptor is closed, also after a crash (O_TMPFILE; where
// the file system lacks it, a file of a random name made there and removed
// at once).
std::expected<FileDescriptor, IoError> open_unnamed_temp(const std::filesystem::path& dir);

// Moves the file position; returns the new one.
enum class Whence : uint8_t { Start, Current, End };
std::expected<uint64_t, IoError> seek(const FileDescriptor& file, int64_t offset, Whence whence);

// fsync: data and metadata reach stable storage.
std::expected<void, IoError> sync(const FileDescriptor& file);
// fdatasync: data, and the metadata needed to read it back (the length).
std::expected<void, IoError> data_sync(const FileDescriptor& file);
// Asks the system to start writing the bytes [offset, offset + length) to
// disk now, without waiting (sync_file_range on Linux; nothing elsewhere):
// a large write then leaves less for its data_sync. A hint only: it makes
// nothing durable and its failure is ignored.
void start_writeback(const FileDescriptor& file, uint64_t offset, uint64_t length) noexcept;
// Sets the file's length, cutting or extending with zeros.
std::expected<void, IoError> truncate(const FileDescriptor& file, uint64_t length);

std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// fsyncs a directory, making the creation, renaming and removal of its
// entries durable. A file system that cannot sync directories (EINVAL)
// keeps its own terms and counts as success.
std::expected<void, IoError> sync_directory(const std::filesystem::path& dir);
// The same through a descriptor of the directory (`open_directory`), kept by
// a caller that syncs one directory often.
std::expected<FileDescriptor, IoError> open_directory(const std::filesystem::path& dir);
std::expected<void, IoError> sync_directory(const FileDescriptor& dir);

// The absolute path with every link, "." and ".." resolved; the path must exist.
std::expected<std::string, IoError> canonical_path(const std::string& path);

// Takes an exclusive advisory lock without waiting: false when another open
// file description holds it. The lock goes with the descriptor.
std::expected<bool, IoError> try_lock_exclusive(const FileDescriptor& file);

}  // namespace file_io

}  // namespace tolv
