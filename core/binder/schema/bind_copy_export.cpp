// COPY FROM and EXPORT DATABASE. (COPY TO binds its query in
// bind_statement.cpp.)
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "core/binder/schema/bind_schema.h"
#include "core/common/file/file_io.h"
#include "core/common/file/file_system.h"
#include "core/common/text/ascii_case.h"
#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"

namespace tolv::binder {

namespace {


// The header check reads at most this much of the file: a first line this
// long is no header of a table, and a file without line feed must not be
// read whole.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

const std::string* option(const ast::OptionMap& options, const char* upper, const char* lower) {
  if (const auto it = options.find(upper); it != options.end()) return &it->second;
  if (const auto it = options.find(lower); it != options.end()) return &it->second;
  return nullptr;
}

struct FirstLine {
  std::string text;
  bool complete = true;  // false when the cap cut the line
};

// The bytes up to and including the first line feed, the whole file when
// it has none, or the first kMaxHeaderBytes of a longer line.
std::expected<FirstLine, IoError> read_first_line(ReadableFile& file) {
  FirstLine line;
  std::array<std::byte, 8192> block;
  while (line.text.size() < kMaxHeaderBytes) {
    const std::size_t want = std::min(block.size(), kMaxHeaderBytes - line.text.size());
    auto got = file.read(std::span(block.data(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return line;
    const std::string_view chunk(reinterpret_cast<const char*>(block.data()), *got);
    if (const auto lf = chunk.find('\n'); lf != std::string_view::npos) {
      line.text.append(chunk.substr(0, lf + 1));
      return line;
    }
    line.text.append(chunk);
  }
  // At the cap: the line is complete only if the file ends here.
  std::byte next{};
  auto got = file.read(std::span(&next, 1));
  if (!got) return std::unexpected(std::move(got.error()));
  line.complete = *got == 0;
  return line;
}

std::size_t count_fields(std::string_view line, std::string_view delimiter) {
  std::size_t fields = 1;
  for (std::size_t at = line.find(delimiter); at != std::string_view::npos;
       at = line.find(delimiter, at + delimiter.size())) {
    ++fields;
  }
  return fields;
}

std::expected<void, BindError> check_header(const std::string& path, const std::string& delim_value,
                                            const std::string& table, std::size_t expected) {
  // The first character of the option; a comma when it is empty.
  std::string delimiter = ",";
  if (!delim_value.empty()) {
    const std::size_t length = utf8_char_length(delim_value, 0);
    delimiter = delim_value.substr(0, length == 0 ? 1 : length);
  }
  auto file = open_local_file(path);
  if (!file) return std::unexpected(BindError::message(fmt::format("Cannot open file '{}': {}", path, file.error().to_string())));
  auto line = read_first_line(**file);
  if (!line) return std::unexpected(BindError::message(fmt::format("Cannot read file '{}': {}", path, line.error().to_string())));
  std::size_t fields = 0;
  if (line->complete) {
    if (!is_valid_utf8(line->text)) {
      return std::unexpected(BindError::message(fmt::format("Cannot read file '{}': stream did not contain valid UTF-8", path)));
    }
    const std::string_view trimmed = trim_white_space(line->text);
    if (trimmed.empty()) {
      return std::unexpected(BindError::message(fmt::format("File '{}' is empty, cannot validate header", path)));
    }
    fields = count_fields(trimmed, delimiter);
    if (fields == expected) return {};
  } else {
    // An over-long first line is a mismatch; it has at least the fields
    // counted so far.
    fields = count_fields(line->text, delimiter);
  }
  return std::unexpected(BindError::message(fmt::format(
      "Column count mismatch: CSV header has {} columns but table '{}' has {} columns", fields, table, expected)));
}

}  // namespace

BindResult bind_schema_statement(BindState& state, Statement::CopyFrom s) {
  std::vector<CatalogColumn> columns;
  std::uint64_t table_id = 0;
  bool is_rel = false;
  {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    const CatalogEntry* entry = shared.catalog.get_entry(s.table_name);
    if (entry == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", s.table_name)));
    table_id = entry->id();
    is_rel = entry->kind() == CatalogEntryKind::RelTable;
    if (const auto* c = entry->columns()) columns = *c;
  }
  // A path with a NUL byte would name a shorter path to the system.
  std::expected<file_io::FileStatus, IoError> info = std::unexpected(IoError::from_errno(EINVAL));
  if (s.file_path.find('\0') == std::string::npos) info = file_io::status(s.file_path);
  if (!info) return std::unexpected(BindError::message(fmt::format("File '{}' not found", s.file_path)));
  if (info->type != file_io::FileType::Regular) return std::unexpected(BindError::message(fmt::format("'{}' is not a file", s.file_path)));
  if (!s.options.empty()) {
    const std::string* header = option(s.options, "HEADER", "header");
    const std::string* delim = option(s.options, "DELIM", "delim");
    if (header != nullptr && delim != nullptr && equal_ignoring_ascii_case(*header, "true")) {
      // A rel table's file also holds the source and destination keys.
      const std::size_t expected = columns.size() + (is_rel ? 2 : 0);
      if (auto r = check_header(s.file_path, *delim, s.table_name, expected); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }
  return BoundStatement{BoundStatement::CopyFrom{std::move(s.table_name), std::move(s.file_path), std::move(columns),
                                                 std::move(s.options), table_id}};
}

BindResult bind_schema_statement(BindState&, Statement::ExportDatabase s) {
  std::string file_type = "csv";
  if (const auto it = s.options.find("FORMAT"); it != s.options.end()) {
    file_type = to_lower_full(it->second);
    if (file_type != "csv" && file_type != "parquet") {
      return std::unexpected(
          BindError::message(fmt::format("Unsupported export format '{}'. Supported: csv, parquet", file_type)));
    }
  }
  const auto schema = s.options.find("SCHEMA_ONLY");
  const bool schema_only = schema != s.options.end() && schema->second == "true";
  return BoundStatement{
      BoundStatement::ExportDatabase{std::move(s.path), std::move(file_type), std::move(s.options), schema_only}};
}

}  // namespace tolv::binder
