#include "core/formats/csv/csv_result_writer.h"

#include <fmt/format.h>

#include <vector>

namespace tolv {

namespace {

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Collects records and enforces one field count for all of them.
class RecordSink {
 public:
  explicit RecordSink(std::string& out) : out_(out) {}

  std::expected<void, std::string> write(std::span<const std::string> fields) {
    ++records_;
    if (records_ == 1) {
      expected_fields_ = fields.size();
    } else if (expected_fields_ != fields.size()) {
      return std::unexpected(fmt::format("record {} has {} fields, but the first record has {} fields", records_,
                                         fields.size(), expected_fields_));
    }
    append_csv_record(out_, fields);
    return {};
  }

 private:
  std::string& out_;
  uint64_t records_ = 0;
  size_t expected_fields_ = 0;  // set by the first record
};

}  // namespace

void append_csv_record(std::string& out, std::span<const std::string> fields) {
  if (fields.size() == 1 && fields.front().empty()) {
    out += "\"\"\n";
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    if (!needs_quotes(field)) {
      out += field;
      continue;
    }
    out += '"';
    for (const char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::expected<std::string, std::string> format_csv_result(std::span<const DataChunk> chunks, bool with_header) {
  std::string out;
  RecordSink sink(out);
  if (with_header && !chunks.empty()) {
    const DataChunk& first = chunks.front();
    std::vector<std::string> header = first.field_names();
    if (header.empty()) {
      for (size_t i = 0; i < first.num_columns(); ++i) header.push_back(fmt::format("column_{}", i));
    }
    if (!header.empty()) {
      if (auto written = sink.write(header); !written) return std::unexpected(written.error());
    }
  }
  // One reused record: the fields keep their capacity from row to row.
  std::vector<std::string> record;
  for (const DataChunk& chunk : chunks) {
    record.resize(chunk.num_columns());
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      for (size_t column = 0; column < chunk.num_columns(); ++column) {
        std::optional<Value> cell = chunk.get_value(column, row);
        if (!cell || cell->kind() == ValueKind::Null) {
          record[column].clear();
        } else if (cell->kind() == ValueKind::String) {
          record[column] = cell->as_string();
        } else {
          record[column] = cell->to_display_string();
        }
      }
      if (auto written = sink.write(record); !written) return std::unexpected(written.error());
    }
  }
  return out;
}

}  // namespace tolv
