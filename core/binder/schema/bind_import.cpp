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
#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"
#include "core/parser/builder/builders.h"
#include "core/parser/lexical_scan.h"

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

// `text` as a single-quoted string literal.
std::string quoted_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// The file a COPY of the export names: a relative path is read from the
// export folder, wherever that folder now is and whatever the working
// directory. An export written before paths were kept relative to its
// folder holds them relative to the exporting process's working directory:
// such a path is kept as written when the folder has no such file and the
// working directory has.
std::string anchored_path(const std::string& directory, const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find("://") != std::string::npos) return path;
  std::string inside_folder = join(directory, path);
  if (!exists(inside_folder) && exists(path)) return path;
  return inside_folder;
}

// copy.cypher with the file of every COPY statement (its first string)
// anchored as `anchored_path` says. Strings, names and comments are found
// by the engine's lexer, statements end at a ";" in code.
std::string anchored_copy_script(std::string_view script, const std::string& directory) {
  std::string out;
  out.reserve(script.size() + 64);
  std::string code;          // the code of the current statement so far
  bool path_seen = false;    // the statement's first string was met
  parser::for_each_region(script, [&](parser::Region region, std::size_t begin, std::size_t end) {
    const std::string_view piece = script.substr(begin, end - begin);
    if (region == parser::Region::Code) {
      for (const char c : piece) {
        code += c;
        if (c == ';') {
          code.clear();
          path_seen = false;
        }
      }
      out.append(piece);
      return;
    }
    const bool string = region == parser::Region::SingleQuoted || region == parser::Region::DoubleQuoted;
    const std::string_view statement = trim_white_space(code);
    if (!string || path_seen || !statement.starts_with("COPY") || piece.size() < 2 || piece.back() != piece.front()) {
      out.append(piece);
      path_seen = path_seen || string;
      return;
    }
    path_seen = true;
    out += quoted_literal(anchored_path(directory, parser::unquote_string(piece)));
  });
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
    *query += anchored_copy_script(*copy, *directory);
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
