#include "core/storage/table/spiller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/common/io_error.h"

namespace tolv {

std::shared_ptr<Spiller> Spiller::create(std::filesystem::path dir, uint64_t threshold) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure surfaces at the first spill
  return std::shared_ptr<Spiller>(new Spiller(std::move(dir), threshold));
}

Spiller::~Spiller() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Spiller::file_name(uint64_t n) { return fmt::format("spill_{:05}.jsonl", n); }

std::expected<Spiller::NewFile, StorageError> Spiller::create_file() {
  while (true) {
    std::string path = (dir_ / file_name(next_file_.fetch_add(1))).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return NewFile{fd, std::move(path)};
    // A name already taken (by an earlier process or another spiller on
    // the same directory) is never reused: try the next number.
    int err = errno;
    if (err == EEXIST) continue;
    return std::unexpected(StorageError::spiller(
        fmt::format("Failed to create spill file {}: {}", path, IoError::from_errno(err).to_string())));
  }
}

}  // namespace tolv
