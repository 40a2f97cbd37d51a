#include "core/common/file/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolv {
namespace file_system_test {

namespace fs = std::filesystem;

class TempDir {
 public:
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
  std::ofstream(path) << "hello world";
  VirtualFileSystem vfs;
  auto file = vfs.open_file(path.string());
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(*(*file)->position(), 0u);
  EXPECT_EQ(*(*file)->seek(0, SeekOrigin::End), 11u);
  EXPECT_EQ(*(*file)->seek(-5, SeekOrigin::Current), 6u);
  EXPECT_EQ(*(*file)->read_to_string(), "world");
  EXPECT_EQ(*(*file)->seek(0, SeekOrigin::Start), 0u);
  std::array<std::byte, 5> head{};
  ASSERT_TRUE((*file)->read_exact(head).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), head.size()), "hello");
  std::array<std::byte, 64> too_much{};
  auto short_read = (*file)->read_exact(too_much);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().message, "failed to fill whole buffer");
  EXPECT_EQ(fs::file_size(path), 11u);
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
  std::vector<std::string> seen;
  VirtualFileSystem vfs;
  vfs.register_handler(std::make_unique<PrefixHandler>("mem://", &seen));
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
