#include "core/storage/table/spiller.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/common/file/io_error.h"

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
    auto file = file_io::open(path, {.access = file_io::Access::Write, .create = file_io::Create::New});
    if (file) return NewFile{std::move(*file), std::move(path)};
    // A name already taken (by an earlier process or another spiller on
    // the same directory) is never reused: try the next number.
    if (file.error().code == EEXIST) continue;
    return std::unexpected(
        StorageError::spiller(fmt::format("Failed to create spill file {}: {}", path, file.error().to_string())));
  }
}

}  // namespace tolv
