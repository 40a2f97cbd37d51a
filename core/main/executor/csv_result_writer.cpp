/*
 * Collects CSV text in memory and touches the disk only in save. write_chunks renders each row's
 * cells and passes them to write_record, which holds the shared width and record count. A header
 * has to go through write_record before the chunks, and it then fixes the width the rows must
 * match. After an error the records accepted earlier remain in the text.
 */
#include "core/main/executor/csv_result_writer.h"

#include <fmt/format.h>

#include "core/common/file/durable_file.h"
#include "core/formats/csv/csv_value_text.h"

namespace tolv {
namespace {

// Backslashes are doubled only inside quotes: a,b"c\d becomes "a,b""c\\d", while c\d has nothing
// that needs quoting and is written unchanged.
void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  // Inside quotes the reader takes a backslash as an escape (COPY's default
  // ESCAPE): doubled, it reads back as itself.
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::expected<void, std::string> CsvResultWriter::write_record(std::span<const std::string> fields) {
  if (!width_) width_ = fields.size();
  // Checked before anything is appended, so a refused record leaves text and count as they were.
  // The message counts from 1 and includes a header record.
  if (fields.size() != *width_) {
    return std::unexpected(
        fmt::format("CSV write error: record {} has {} fields, expected {}", records_ + 1, fields.size(), *width_));
  }
  if (fields.size() == 1 && fields[0].empty()) {
    text_ += "\"\"";
  } else {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text_ += ',';
      append_field(text_, fields[i]);
    }
  }
  text_ += '\n';
  ++records_;
  return {};
}

std::expected<void, std::string> CsvResultWriter::write_chunks(std::span<const DataChunk> chunks) {
  std::vector<std::string> fields;
  for (const DataChunk& chunk : chunks) {
    // The buffer is reused for all rows of a chunk. A chunk with a different column count is
    // refused by write_record at its first row; one without rows is not checked.
    fields.resize(chunk.num_columns());
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        std::optional<Value> cell = chunk.get_value(c, row);
        fields[c] = cell && !cell->is_null() ? csv_value_text(*cell) : std::string();
      }
      if (auto written = write_record(fields); !written) return written;
    }
  }
  return {};
}

std::expected<void, std::string> CsvResultWriter::save(const std::string& path) const {
  auto saved = replace_file_durably(path, path + ".tmp", text_);
  if (saved) return {};
  if (saved.error().step == DurableWriteError::Step::SyncDir) {
    return std::unexpected(fmt::format("CSV flush error: {}", saved.error().io.message));
  }
  return std::unexpected(fmt::format("Cannot create file '{}': {}", path, saved.error().io.message));
}

std::vector<std::string> result_header(std::span<const DataChunk> chunks) {
  if (chunks.empty()) return {};
  const DataChunk& first = chunks.front();
  if (!first.field_names().empty()) return first.field_names();
  std::vector<std::string> names;
  for (size_t c = 0; c < first.num_columns(); ++c) names.push_back(fmt::format("column_{}", c));
  return names;
}

}  // namespace tolv
