#include "core/catalog/catalog_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/catalog/catalog_json.h"
#include "core/common/file/durable_file.h"
#include "core/common/file/file_io.h"
#include "core/common/file/io_error.h"

namespace tolv {

namespace {

std::string catalog_path(std::string_view db_path) {
  return (std::filesystem::path(db_path) / kCatalogFileName).string();
}

std::string persist_failure(std::string text) {
  return "Failed to persist catalog: " + CatalogError::invalid_operation(std::move(text)).to_string();
}

std::string load_failure(std::string text) {
  return "Failed to load persisted catalog: " + CatalogError::invalid_operation(std::move(text)).to_string();
}

// Why the catalog could not be read (the text after "failed to read catalog
// from {path}: "), or that there is no catalog at all.
struct ReadFailure {
  bool absent = false;
  std::string reason;
};

// The whole file at `path`, read only when it is a regular file of at most
// kMaxCatalogBytes. The type is checked on the opened descriptor, so a path
// swapped after the check cannot slip a pipe or a device in; opening
// without waiting keeps the open itself from hanging on a FIFO's writer.
std::expected<std::string, ReadFailure> read_catalog_file(const std::string& path) {
  auto file = file_io::open(path, {.access = file_io::Access::Read, .no_wait = true});
  if (!file) {
    const int code = file.error().code;
    // Only a file that is certainly absent means "new database": treating
    // an unreadable directory as empty would let the next write replace the
    // stored schema with an empty one.
    return std::unexpected(ReadFailure{code == ENOENT || code == ENOTDIR, std::move(file.error().message)});
  }
  auto info = file_io::status(*file);
  if (!info) return std::unexpected(ReadFailure{false, std::move(info.error().message)});
  if (info->type == file_io::FileType::Directory) {
    return std::unexpected(ReadFailure{false, IoError::from_errno(EISDIR).message});
  }
  if (info->type != file_io::FileType::Regular) return std::unexpected(ReadFailure{false, "not a regular file"});
  auto too_large = [](uint64_t size) {
    return std::unexpected(ReadFailure{
        false, fmt::format("file of {} bytes is larger than the limit of {} bytes", size, kMaxCatalogBytes)});
  };
  const uint64_t size = info->size;
  if (size > kMaxCatalogBytes) return too_large(size);
  // The file may grow while it is read: read at most one byte past the
  // limit, which tells a file over it.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() > kMaxCatalogBytes) return too_large(bytes.size());
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxCatalogBytes + 1));
    }
    auto n = file_io::read(*file, std::as_writable_bytes(std::span(bytes).subspan(used)));
    if (!n) return std::unexpected(ReadFailure{false, std::move(n.error().message)});
    if (*n == 0) break;
    used += *n;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::expected<void, std::string> persist_catalog(std::string_view db_path, SharedCatalog& shared) {
  if (db_path == kInMemoryPath) return {};
  std::lock_guard lock(shared.mutex);
  const std::string target = catalog_path(db_path);
  // The extension "json" becomes "json.tmp".
  const std::string temp = target + ".tmp";
  std::string document;
  document.reserve(128);
  shared.catalog.serialize(document);
  auto written = replace_file_durably(target, temp, document);
  if (written) return {};
  const DurableWriteError& e = written.error();
  switch (e.step) {
    case DurableWriteError::Step::WriteTemp:
      return std::unexpected(persist_failure(fmt::format("failed to write catalog to {}: {}", temp, e.io.message)));
    case DurableWriteError::Step::Rename:
      return std::unexpected(
          persist_failure(fmt::format("failed to rename catalog to {}: {}", target, e.io.message)));
    case DurableWriteError::Step::SyncDir:
      break;
  }
  return std::unexpected(persist_failure(fmt::format("failed to sync catalog directory {}: {}",
                                                     std::filesystem::path(target).parent_path().string(),
                                                     e.io.message)));
}

std::expected<Catalog, std::string> load_catalog(std::string_view db_path) {
  if (db_path == kInMemoryPath) return Catalog();
  const std::string path = catalog_path(db_path);
  auto bytes = read_catalog_file(path);
  if (!bytes) {
    if (bytes.error().absent) return Catalog();
    return std::unexpected(
        load_failure(fmt::format("failed to read catalog from {}: {}", path, bytes.error().reason)));
  }
  auto catalog = deserialize_catalog(*bytes);
  if (!catalog) {
    return std::unexpected(
        load_failure(fmt::format("catalog deserialization failed: {}", catalog.error().to_string())));
  }
  return std::move(*catalog);
}

}  // namespace tolv
