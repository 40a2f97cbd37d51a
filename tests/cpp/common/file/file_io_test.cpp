#include "core/common/file/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolv {
namespace file_io_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / fs::path("tolv-file-io-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::atomic<int> signals_seen{0};
void count_signal(int) { signals_seen.fetch_add(1); }

// Installs a handler for SIGUSR2 without SA_RESTART, so a blocked read or
// write that the signal reaches returns early: EINTR when nothing moved yet,
// a short count otherwise.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR2, &action, &previous_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR2, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = FileDescriptor(fds[0]);
      write_end = FileDescriptor(fds[1]);
    }
  }
};

std::string pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A writer blocked on a full pipe is interrupted again and again while the
// reader drains it slowly: every interrupted or short write must resume
// where it stopped, so the reader sees each byte once and in order.
TEST(FileIo, WriteAllResumesAfterInterruptsAndShortWrites) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.valid());
  const std::string sent = pattern(2 << 20);
  signals_seen = 0;
  std::expected<void, IoError> written;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    written = file_io::write_all(pipe.write_end, sent);
    (void)pipe.write_end.close();  // the reader then sees the end, whatever happened
    done = true;
  });
  const pthread_t writer_thread = writer.native_handle();
  std::string received;
  char buffer[8192];
  for (;;) {
    // Two signals per read: the first cuts a write short, the second finds
    // the next write blocked before it moved a byte (EINTR).
    for (int i = 0; i < 2 && !done; ++i) {
      pthread_kill(writer_thread, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_TRUE(received == sent);
}

// The same for reads: an interrupted read is retried, not reported.
TEST(FileIo, ReadAllRetriesInterruptedReads) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.valid());
  const std::string sent = pattern(256 << 10);
  std::expected<std::string, IoError> read;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read = file_io::read_all(pipe.read_end);
    done = true;
  });
  const pthread_t reader_thread = reader.native_handle();
  signals_seen = 0;
  // Chunks smaller than the pipe: a writer never blocks on a reader that gave up.
  for (size_t at = 0; at < sent.size() && !done; at += 4096) {
    pthread_kill(reader_thread, SIGUSR2);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ASSERT_TRUE(file_io::write_all(pipe.write_end, std::string_view(sent).substr(at, 4096)).has_value());
  }
  ASSERT_TRUE(pipe.write_end.close().has_value());
  reader.join();
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_TRUE(*read == sent);
}

// Each failure keeps the system's error number and its text, which callers
// format into their own messages.
TEST(FileIo, FailuresCarryTheSystemErrorAndText) {
  TempDir dir;
  const fs::path present = dir.path() / "present";
  std::ofstream(present) << "x";
  const fs::path missing = dir.path() / "missing";
  auto read_only = file_io::open(present, {});
  ASSERT_TRUE(read_only.has_value());
  struct Case {
    const char* what;
    std::function<std::expected<void, IoError>()> call;
    int code;
    const char* text;
  };
  auto just_error = [](auto result) -> std::expected<void, IoError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"open missing", [&] { return just_error(file_io::open(missing, {})); }, ENOENT,
       "No such file or directory (os error 2)"},
      {"create new over existing",
       [&] { return just_error(file_io::open(present, {.access = file_io::Access::Write, .create = file_io::Create::New})); },
       EEXIST, "File exists (os error 17)"},
      {"write to read-only", [&] { return file_io::write_all(*read_only, std::string_view("y")); }, EBADF,
       "Bad file descriptor (os error 9)"},
      {"rename missing", [&] { return file_io::rename(missing, dir.path() / "other"); }, ENOENT,
       "No such file or directory (os error 2)"},
      {"remove missing", [&] { return file_io::remove_file(missing); }, ENOENT,
       "No such file or directory (os error 2)"},
      {"sync a file as a directory", [&] { return file_io::sync_directory(present); }, ENOTDIR,
       "Not a directory (os error 20)"},
      {"status of missing", [&] { return just_error(file_io::status(missing)); }, ENOENT,
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_EQ(result.error().message, c.text) << c.what;
  }
  EXPECT_EQ(slurp(present), "x");
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

// Whole-file reads take regular files only; a FIFO fails at once instead of
// waiting for a writer that never comes.
TEST(FileIo, ReadFileTakesOnlyRegularFiles) {
  TempDir dir;
  const std::string text = pattern(100000);
  std::ofstream(dir.path() / "data", std::ios::binary) << text;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto data = file_io::read_file(dir.path() / "data");
  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_TRUE(std::equal(data->begin(), data->end(), text.begin(), text.end()));
  auto empty_path = dir.path() / "empty";
  std::ofstream{empty_path};
  EXPECT_TRUE(file_io::read_file(empty_path)->empty());
  struct Case {
    const char* name;
    int code;
    const char* text;
  };
  for (const Case& c : {Case{"", EISDIR, "Is a directory (os error 21)"}, Case{"fifo", 0, "not a regular file"},
                        Case{"missing", ENOENT, "No such file or directory (os error 2)"}}) {
    auto read = file_io::read_file(dir.path() / c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name;
    EXPECT_EQ(read.error().message, c.text) << c.name;
  }
}

TEST(FileIo, OpenOptionsAppendTruncateAndCreate) {
  TempDir dir;
  const fs::path path = dir.path() / "f";
  const file_io::OpenOptions create{.access = file_io::Access::Write, .create = file_io::Create::IfMissing};
  const file_io::OpenOptions append{.access = file_io::Access::Write, .append = true};
  const file_io::OpenOptions truncate{.access = file_io::Access::Write, .truncate = true};
  struct Step {
    file_io::OpenOptions options;
    std::string_view bytes;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {create, "hello", "hello"},
      {append, " world", "hello world"},
      {create, "J", "Jello world"},  // neither truncating nor appending: written from the start
      {truncate, "x", "x"},
  };
  for (const Step& step : steps) {
    auto file = file_io::open(path, step.options);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file_io::write_all(*file, step.bytes).has_value());
    ASSERT_TRUE(file_io::data_sync(*file).has_value());
    EXPECT_EQ(slurp(path), step.expected);
  }
  auto sized = file_io::open(path, {.access = file_io::Access::ReadWrite});
  ASSERT_TRUE(sized.has_value());
  ASSERT_TRUE(file_io::truncate(*sized, 4).has_value());
  EXPECT_EQ(file_io::status(*sized)->size, 4u);
  EXPECT_EQ(file_io::status(*sized)->type, file_io::FileType::Regular);
  EXPECT_EQ(file_io::status(dir.path())->type, file_io::FileType::Directory);
}

// Positioned transfers: a write lands at its offset without moving the
// position, and a read across several buffers stops only at the end of the
// file, even over more buffers than one system call takes.
TEST(FileIo, PositionedWritesAndReadsAcrossManyBuffers) {
  TempDir dir;
  const fs::path path = dir.path() / "pages";
  auto file = file_io::open(path, {.access = file_io::Access::ReadWrite, .create = file_io::Create::IfMissing});
  ASSERT_TRUE(file.has_value());
  const std::string text = pattern(3000);
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(file_io::write_all_at(*file, bytes.subspan(1000), 1000).has_value());
  ASSERT_TRUE(file_io::write_all_at(*file, bytes.first(1000), 0).has_value());
  EXPECT_EQ(*file_io::seek(*file, 0, file_io::Whence::Current), 0u);

  std::vector<uint8_t> storage(4000, 0xEE);
  std::vector<uint8_t*> buffers;
  for (size_t i = 0; i < 2000; ++i) buffers.push_back(storage.data() + 2 * i);
  auto read = file_io::read_at(*file, buffers, 2, 0);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, 3000u);
  EXPECT_TRUE(std::equal(text.begin(), text.end(), storage.begin()));
  EXPECT_EQ(storage[3000], 0xEE);  // past the end: untouched, the caller decides
  auto tail = file_io::read_at(*file, std::span(buffers).first(3), 2, 2999);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, 1u);
}

// The guard owns exactly one descriptor: a move hands it over, and the
// moved-from guard closes nothing; reassigning closes the old one.
TEST(FileIo, DescriptorGuardClosesEachDescriptorOnce) {
  TempDir dir;
  const fs::path path = dir.path() / "f";
  std::ofstream(path) << "x";
  auto first = file_io::open(path, {});
  auto second = file_io::open(path, {});
  ASSERT_TRUE(first.has_value() && second.has_value());
  const int a = first->get();
  const int b = second->get();
  {
    FileDescriptor moved(std::move(*first));
    EXPECT_FALSE(first->valid());
    EXPECT_EQ(moved.get(), a);
    moved = std::move(*second);
    EXPECT_FALSE(is_open(a));
    EXPECT_TRUE(is_open(b));
  }
  EXPECT_FALSE(is_open(b));
  FileDescriptor closed = std::move(*file_io::open(path, {}));
  const int c = closed.get();
  EXPECT_TRUE(closed.close().has_value());
  EXPECT_FALSE(closed.valid());
  EXPECT_FALSE(is_open(c));
  EXPECT_TRUE(closed.close().has_value());  // closing an empty guard is a no-op
}

}  // namespace file_io_test
}  // namespace tolv
