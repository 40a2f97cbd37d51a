#include "core/common/file/sync_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tolv {
namespace sync_batch_test {

namespace fs = std::filesystem;

// Syncs that only return once `count` of them are running at the same time
// (or give up after a while): a batch that issued them one by one fails.
TEST(SyncBatch, IssuesItsSyncsTogether) {
  constexpr int kTogether = 4;
  std::atomic<int> started{0};
  SyncBatch batch;
  for (int i = 0; i < kTogether; ++i) {
    batch.add([&]() -> std::expected<void, IoError> {
      started.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (started.load() < kTogether) {
        if (std::chrono::steady_clock::now() > give_up) return std::unexpected(IoError::other("alone"));
        std::this_thread::yield();
      }
      return {};
    });
  }
  EXPECT_TRUE(batch.run());
  EXPECT_EQ(started.load(), kTogether);
}

// `start` returns while its syncs run: the sync below only ends once the
// caller, back from `start`, says so; `wait` then reports its failure.
TEST(SyncBatch, StartedSyncsRunWhileTheCallerWorks) {
  std::atomic<bool> caller_went_on{false};
  SyncBatch batch;
  batch.add([&]() -> std::expected<void, IoError> {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!caller_went_on.load()) {
      if (std::chrono::steady_clock::now() > give_up) return {};
      std::this_thread::yield();
    }
    return std::unexpected(IoError::other("ran beside the caller"));
  });
  SyncBatch::InFlight in_flight = batch.start();
  EXPECT_TRUE(batch.empty());
  caller_went_on.store(true);
  auto result = in_flight.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "ran beside the caller");
  EXPECT_TRUE(in_flight.wait()) << "waited once: nothing left";
}

// More syncs than threads: every one runs, the first failure in the order
// of adding is the one reported, and the batch is empty afterwards.
TEST(SyncBatch, RunsEverySyncAndReportsTheFirstFailure) {
  std::atomic<int> ran{0};
  SyncBatch batch;
  for (int i = 0; i < 40; ++i) {
    batch.add([&, i]() -> std::expected<void, IoError> {
      ran.fetch_add(1);
      if (i == 5 || i == 30) return std::unexpected(IoError::other("failed " + std::to_string(i)));
      return {};
    });
  }
  EXPECT_EQ(batch.size(), 40u);
  auto result = batch.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed 5");
  EXPECT_EQ(ran.load(), 40);
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.run()) << "an empty batch has nothing to fail";
}

// Descriptors are synced and closed by the run; a batch dropped unrun
// closes them too.
TEST(SyncBatch, ClosesItsDescriptors) {
  const fs::path dir = fs::temp_directory_path() / ("tolv-sync-batch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto open = [&](const char* name) {
    auto file = file_io::open(dir / name, {.access = file_io::Access::Write, .create = file_io::Create::IfMissing});
    EXPECT_TRUE(file);
    EXPECT_TRUE(file_io::write_all(*file, std::string_view("bytes")));
    return std::move(*file);
  };
  FileDescriptor a = open("a");
  FileDescriptor b = open("b");
  const int fd_a = a.get();
  const int fd_b = b.get();
  {
    SyncBatch batch;
    batch.add(std::move(a));
    batch.add(std::move(b));
    ASSERT_TRUE(batch.run());
    EXPECT_EQ(::fcntl(fd_a, F_GETFD), -1);
    EXPECT_EQ(::fcntl(fd_b, F_GETFD), -1);
  }
  FileDescriptor c = open("c");
  const int fd_c = c.get();
  {
    SyncBatch unrun;
    unrun.add(std::move(c));
  }
  EXPECT_EQ(::fcntl(fd_c, F_GETFD), -1);
  fs::remove_all(dir);
}

}  // namespace sync_batch_test
}  // namespace tolv
