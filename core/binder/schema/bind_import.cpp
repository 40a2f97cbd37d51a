#include "core/binder/schema/bind_import.h"

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/binder/schema/bind_schema.h"
#include "core/common/file/file_io.h"
#include "core/common/file/file_system.h"
#include "core/common/file/io_error.h"
#include "core/common/text/utf8.h"

namespace tolv::binder {

namespace {


bool exists(const std::string& path) { return file_io::status(path).has_value(); }

// The canonical absolute form of `path` (symbolic links resolved).
std::expected<std::string, IoError> canonical(const std::string& path) { return file_io::canonical_path(path); }

bool inside(const std::string& directory, const std::string& path) {
  const std::filesystem::path dir(directory);
  const std::filesystem::path file(path);
  auto d = dir.begin();
  auto f = file.begin();
  for (; d != dir.end(); ++d, ++f) {
    if (f == file.end() || *d != *f) return false;
  }
  return true;
}

std::string join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::expected<std::string, BindError> read_import_file(const std::string& directory, std::string_view name) {
  auto cannot_read = [&](const std::string& why) {
    return std::unexpected(BindError::message(fmt::format("Cannot read {}: {}", name, why)));
  };
  auto path = canonical(join(directory, name));
  if (!path) return cannot_read(path.error().to_string());
  if (!inside(directory, *path)) {
    return std::unexpected(
        BindError::message(fmt::format("'{}' resolves outside the import directory ({})", name, *path)));
  }
  const auto info = file_io::status(*path);
  if (!info) return cannot_read(info.error().to_string());
  if (info->type != file_io::FileType::Regular) return cannot_read("not a regular file");
  auto file = open_local_file(*path);
  if (!file) return cannot_read(file.error().to_string());
  auto text = (*file)->read_to_string();
  if (!text) return cannot_read(text.error().to_string());
  if (!is_valid_utf8(*text)) return cannot_read("stream did not contain valid UTF-8");
  return std::move(*text);
}

std::expected<BoundStatement, BindError> bind_import_database(ast::Statement::ImportDatabase statement) {
  const std::string& path = statement.path;
  if (path.empty()) return std::unexpected(BindError::message("IMPORT DATABASE requires a non-empty directory path"));
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(BindError::message("IMPORT DATABASE path contains a NUL byte"));
  }
  if (has_parent_component(path)) {
    return std::unexpected(BindError::message(fmt::format(
        "IMPORT DATABASE path '{}' contains '..' \u2014 path traversal is not allowed", path)));
  }
  const auto info = file_io::status(path);
  if (!info) return std::unexpected(BindError::message(fmt::format("Import directory '{}' not found", path)));
  if (info->type != file_io::FileType::Directory) return std::unexpected(BindError::message(fmt::format("'{}' is not a directory", path)));
  auto directory = canonical(path);
  if (!directory) {
    return std::unexpected(
        BindError::message(fmt::format("Cannot resolve import directory '{}': {}", path, directory.error().to_string())));
  }
  if (!exists(join(*directory, "schema.cypher"))) {
    return std::unexpected(BindError::message(fmt::format("schema.cypher not found in '{}'", path)));
  }
  auto query = read_import_file(*directory, "schema.cypher");
  if (!query) return std::unexpected(std::move(query.error()));
  if (exists(join(*directory, "copy.cypher"))) {
    auto copy = read_import_file(*directory, "copy.cypher");
    if (!copy) return std::unexpected(std::move(copy.error()));
    *query += '\n';
    *query += *copy;
  }
  std::string index_query;
  if (exists(join(*directory, "index.cypher"))) {
    auto index = read_import_file(*directory, "index.cypher");
    if (!index) return std::unexpected(std::move(index.error()));
    index_query = std::move(*index);
  }
  return BoundStatement{BoundStatement::ImportDatabase{std::move(statement.path), std::move(*query),
                                                       std::move(index_query)}};
}

BindResult bind_schema_statement(BindState&, Statement::ImportDatabase s) { return bind_import_database(std::move(s)); }

}  // namespace tolv::binder
