#include "core/formats/csv/csv_result_writer.h"

#include <arrow/array.h>
#include <fmt/format.h>

#include <vector>

#include "core/formats/csv/csv_value_text.h"

namespace tolv {

namespace {

// Appends one field, quoted when it must be.
void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  // Inside quotes the reader takes a backslash as an escape (COPY's default
  // ESCAPE): doubled, it reads back as itself.
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Appends one record of texts (the header).
void append_record(std::string& out, std::span<const std::string> fields) {
  if (fields.size() == 1 && fields.front().empty()) {
    out += "\"\"\n";
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_field(out, fields[i]);
  }
  out += '\n';
}

// Counts records and holds every one to the field count of the first.
class RecordCounter {
 public:
  std::expected<void, std::string> next(size_t fields) {
    ++records_;
    if (records_ == 1) {
      expected_fields_ = fields;
    } else if (fields != expected_fields_) {
      return std::unexpected(fmt::format("record {} has {} fields, but the first record has {} fields", records_,
                                         fields, expected_fields_));
    }
    return {};
  }

 private:
  uint64_t records_ = 0;
  size_t expected_fields_ = 0;  // set by the first record
};

// Reads the cells of one column as text. Text columns are read in place
// (no value per cell); every other column goes through `get_value` and the
// CSV text (csv_value_text.h).
class CellReader {
 public:
  CellReader(const DataChunk& chunk, size_t column) : chunk_(chunk), column_(column) {
    const auto& array = chunk.column(column);
    if (array->type_id() == arrow::Type::STRING && column_type_reads(chunk.column_type(column), ValueKind::String)) {
      strings_ = static_cast<const arrow::StringArray*>(array.get());
    }
  }

  // The cell's text; empty for Null and for a cell that cannot be read.
  // The view is valid until the next call.
  std::string_view text(uint64_t row) {
    if (strings_ != nullptr) {
      if (strings_->IsNull(static_cast<int64_t>(row))) return {};
      return strings_->GetView(static_cast<int64_t>(row));
    }
    std::optional<Value> cell = chunk_.get_value(column_, row);
    if (!cell || cell->kind() == ValueKind::Null) return {};
    scratch_ = cell->kind() == ValueKind::String ? cell->as_string() : csv_value_text(*cell);
    return scratch_;
  }

 private:
  const DataChunk& chunk_;
  size_t column_;
  const arrow::StringArray* strings_ = nullptr;
  std::string scratch_;
};

}  // namespace

std::expected<std::string, std::string> format_csv_result(std::span<const DataChunk> chunks, bool with_header) {
  std::string out;
  RecordCounter records;
  if (with_header && !chunks.empty()) {
    const DataChunk& first = chunks.front();
    std::vector<std::string> header = first.field_names();
    if (header.empty()) {
      for (size_t i = 0; i < first.num_columns(); ++i) header.push_back(fmt::format("column_{}", i));
    }
    if (!header.empty()) {
      if (auto counted = records.next(header.size()); !counted) return std::unexpected(counted.error());
      append_record(out, header);
    }
  }
  for (const DataChunk& chunk : chunks) {
    const size_t width = chunk.num_columns();
    std::vector<CellReader> readers;
    readers.reserve(width);
    for (size_t column = 0; column < width; ++column) readers.emplace_back(chunk, column);
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      if (auto counted = records.next(width); !counted) return std::unexpected(counted.error());
      for (size_t column = 0; column < width; ++column) {
        const std::string_view field = readers[column].text(row);
        if (width == 1 && field.empty()) {
          out += "\"\"";
          break;
        }
        if (column > 0) out += ',';
        append_field(out, field);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace tolv
