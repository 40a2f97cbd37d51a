#include "core/common/file/file_system.h"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/common/file/file_io.h"

namespace tolv {

namespace {

// A local file opened read-only.
class LocalFile final : public ReadableFile {
 public:
  explicit LocalFile(FileDescriptor file) : file_(std::move(file)) {}

  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) override {
    return file_io::read(file_, buffer);
  }

  std::expected<std::uint64_t, IoError> seek(std::int64_t offset, SeekOrigin origin) override {
    const auto whence = origin == SeekOrigin::Start     ? file_io::Whence::Start
                        : origin == SeekOrigin::Current ? file_io::Whence::Current
                                                        : file_io::Whence::End;
    return file_io::seek(file_, offset, whence);
  }

  std::expected<std::uint64_t, IoError> position() override { return seek(0, SeekOrigin::Current); }

  bool reads_at_offsets() const override { return true; }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    uint8_t* const start = reinterpret_cast<uint8_t*>(buffer.data());
    auto n = file_io::read_at(file_, std::span(&start, 1), buffer.size(), offset);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::size_t>(*n);
  }

 private:
  FileDescriptor file_;
};

}  // namespace

std::expected<std::size_t, IoError> ReadableFile::read_at(std::uint64_t, std::span<std::byte>) {
  return std::unexpected(IoError::other("positional reads not supported"));
}

std::expected<void, IoError> ReadableFile::read_exact(std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return std::unexpected(IoError::other("failed to fill whole buffer"));
    buffer = buffer.subspan(*n);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, IoError> ReadableFile::read_to_end() {
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  // A file that tells its end gets room for all its bytes at once (and the
  // read that finds the end), not a buffer grown and copied step by step.
  if (auto at = position()) {
    if (auto end = seek(0, SeekOrigin::End)) {
      if (auto back = seek(static_cast<std::int64_t>(*at), SeekOrigin::Start); !back) {
        return std::unexpected(std::move(back.error()));
      }
      if (*end > *at) bytes.resize(static_cast<std::size_t>(*end - *at) + 64 * 1024 + 1);
    }
  }
  for (;;) {
    if (bytes.size() - used < 64 * 1024) bytes.resize(used + 256 * 1024 + bytes.size() / 2);
    auto n = read(std::as_writable_bytes(std::span(bytes).subspan(used)));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    used += *n;
  }
  bytes.resize(used);
  return bytes;
}

std::expected<std::string, IoError> ReadableFile::read_to_string() {
  auto bytes = read_to_end();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

std::expected<std::unique_ptr<ReadableFile>, IoError> open_local_file(std::string_view path) {
  const std::string owned(path);
  // The open does not wait for a FIFO's writer; the type is then checked on
  // the opened descriptor, so a path swapped after a check cannot slip a
  // pipe or a device in.
  auto file = file_io::open(owned, {.access = file_io::Access::Read, .no_wait = true});
  if (!file) return std::unexpected(std::move(file.error()));
  auto info = file_io::status(*file);
  if (!info) return std::unexpected(std::move(info.error()));
  // A directory opens for reading; refuse it here so that callers see a
  // failed open, not a failure at their first read.
  if (info->type == file_io::FileType::Directory) return std::unexpected(IoError::from_errno(EISDIR));
  if (info->type != file_io::FileType::Regular) {
    return std::unexpected(IoError::other(fmt::format("'{}' is not a regular file", owned)));
  }
  if (auto blocking = file_io::set_blocking(*file); !blocking) return std::unexpected(std::move(blocking.error()));
  return std::make_unique<LocalFile>(std::move(*file));
}

void VirtualFileSystem::register_handler(std::unique_ptr<FileSystem> handler) {
  std::unique_lock lock(mutex_);
  handlers_.push_back(std::move(handler));
}

std::expected<std::unique_ptr<ReadableFile>, IoError> VirtualFileSystem::open_file(std::string_view path) const {
  std::shared_lock lock(mutex_);
  for (const auto& handler : handlers_) {
    if (handler->can_handle(path)) return handler->open_file(path);
  }
  return open_local_file(path);
}

}  // namespace tolv
