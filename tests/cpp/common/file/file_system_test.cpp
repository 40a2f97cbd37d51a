/*
 * Checks who opens a path in the virtual file system and how the file that comes back reads, seeks
 * and fails. The local tests use real files in a temporary directory, while ChunkedFile and
 * PrefixHandler replace a file and a handler with small in-memory ones whose behaviour the test
 * controls. Handlers are tried in the order of registration, and a path that both registered
 * handlers decline goes to the local file system. An open file has one position, which reading and
 * seeking both move, so the order of the calls in a test matters.
 */
#include "core/common/file/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tolv {
namespace file_system_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  // The name depends on the process id alone, so two TempDir objects alive in one process would
  // share a directory, and the first one destroyed would remove the other's files.
  TempDir() : path_(fs::temp_directory_path() / fs::path("tolv-vfs-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(VirtualFileSystem, MissingFileIsAnErrorAndCreatesNothing) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing.csv";
  VirtualFileSystem vfs;
  auto file = vfs.open_file(missing.string());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, ENOENT);
  EXPECT_EQ(file.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(VirtualFileSystem, LocalFileReadsSeeksAndIsNotChanged) {
  TempDir dir;
  const fs::path path = dir.path() / "data.txt";
  // The stream is a temporary that dies at the end of this statement, which flushes and closes it,
  // so the 11 bytes are in the file before it is opened below.
  std::ofstream(path) << "hello world";
  VirtualFileSystem vfs;
  auto file = vfs.open_file(path.string());
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(*(*file)->position(), 0u);
  EXPECT_EQ(*(*file)->seek(0, SeekOrigin::End), 11u);
  // Five back from the end at 11 gives 6, the first byte of "world".
  EXPECT_EQ(*(*file)->seek(-5, SeekOrigin::Current), 6u);
  EXPECT_EQ(*(*file)->read_to_string(), "world");
  EXPECT_EQ(*(*file)->seek(0, SeekOrigin::Start), 0u);
  std::array<std::byte, 5> head{};
  ASSERT_TRUE((*file)->read_exact(head).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), head.size()), "hello");
  // After the read of "hello" only 6 of the 11 bytes remain, so a request for 64 has to end in an
  // error and not in a short count.
  std::array<std::byte, 64> too_much{};
  auto short_read = (*file)->read_exact(too_much);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().message, "failed to fill whole buffer");
  EXPECT_EQ(fs::file_size(path), 11u);
}

// Bytes in memory, read at most 1000 at a time; a file that cannot seek
// to its end reads all the same.
class ChunkedFile final : public ReadableFile {
 public:
  ChunkedFile(std::string bytes, bool tells_end) : bytes_(std::move(bytes)), tells_end_(tells_end) {}
  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) override {
    // With nothing left n is 0, which is how a reader learns of the end. at_ must not pass
    // bytes_.size(), or the unsigned subtraction wraps around.
    const std::size_t n = std::min({buffer.size(), bytes_.size() - at_, std::size_t{1000}});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::expected<std::uint64_t, IoError> seek(std::int64_t offset, SeekOrigin origin) override {
    if (origin == SeekOrigin::End && !tells_end_) return std::unexpected(IoError::other("not seekable"));
    const std::int64_t base = origin == SeekOrigin::Start ? 0
                              : origin == SeekOrigin::End ? static_cast<std::int64_t>(bytes_.size())
                                                          : static_cast<std::int64_t>(at_);
    at_ = static_cast<std::size_t>(base + offset);
    return at_;
  }
  std::expected<std::uint64_t, IoError> position() override { return at_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool tells_end_;
};

TEST(VirtualFileSystem, ReadToEndReadsTheRestFromThePosition) {
  std::string bytes(700 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes and 1000 is not a multiple of 251, so neighbouring chunks
  // differ and a swap of two would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  for (const bool tells_end : {true, false}) {
    for (const std::size_t from : {std::size_t{0}, std::size_t{3}, bytes.size()}) {
      ChunkedFile file(bytes, tells_end);
      ASSERT_TRUE(file.seek(static_cast<std::int64_t>(from), SeekOrigin::Start));
      auto rest = file.read_to_end();
      ASSERT_TRUE(rest.has_value()) << rest.error().message;
      EXPECT_EQ(std::string(rest->begin(), rest->end()), bytes.substr(from)) << tells_end << " " << from;
      EXPECT_EQ(*file.position(), bytes.size());
    }
  }
}

// A handler that claims paths with a prefix and records what it was given.
class PrefixHandler final : public FileSystem {
 public:
  PrefixHandler(std::string prefix, std::vector<std::string>* seen) : prefix_(std::move(prefix)), seen_(seen) {}
  bool can_handle(std::string_view path) const override { return path.starts_with(prefix_); }
  std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view path) const override {
    seen_->push_back(prefix_ + ":" + std::string(path));
    return std::unexpected(IoError::other("served by " + prefix_));
  }

 private:
  std::string prefix_;
  std::vector<std::string>* seen_;
};

TEST(VirtualFileSystem, FirstClaimingHandlerOpensThePathUnchanged) {
  // Declared before vfs so that it outlives the handlers, which keep a bare pointer to it.
  std::vector<std::string> seen;
  VirtualFileSystem vfs;
  vfs.register_handler(std::make_unique<PrefixHandler>("mem://", &seen));
  // This longer prefix matches the path too, but the handler registered first wins.
  vfs.register_handler(std::make_unique<PrefixHandler>("mem://a", &seen));
  auto file = vfs.open_file("mem://a/b.csv");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "served by mem://");
  EXPECT_EQ(seen, std::vector<std::string>{"mem://:mem://a/b.csv"});
  // Declined by both handlers: falls through to the local file system.
  auto local = vfs.open_file("/definitely/not/here");
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().code, ENOENT);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace file_system_test
}  // namespace tolv
