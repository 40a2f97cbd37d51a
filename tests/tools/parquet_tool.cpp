// Test driver for the Parquet reader and writer.
//
//   parquet_tool dump FILE [NAME:TYPE ...]
//     Reads FILE into rows and prints a first line naming the target
//     columns and their types ([["id","Int64"],["title","String"]]), then
//     one line per row in the JSON form of values. Without NAME:TYPE
//     arguments the targets are the file's columns, each with the type
//     that its Arrow type loads into most directly.
//   parquet_tool write FILE
//     Reads that same format from standard input and writes FILE from
//     chunks of at most 2048 rows, built as a result bound for a writer is
//     (a value a column cannot hold fails with the writer's message).
//
// Exit status: 0 done, 1 the reader's or writer's error (its text on
// standard error), 2 bad usage or input.
#include <cstdio>
#include <expected>
#include <iostream>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/data_chunk.h"
#include "core/common/file/file_system.h"
#include "core/common/json/json_reader.h"
#include "core/common/json/json_text.h"
#include "core/common/types.h"
#include "core/common/json/value_json.h"
#include "core/formats/parquet/parquet_reader.h"
#include "core/formats/parquet/parquet_writer.h"

namespace {

using tolv::LogicalType;

int usage() {
  std::fputs("usage: parquet_tool dump FILE [NAME:TYPE ...] | parquet_tool write FILE\n", stderr);
  return 2;
}

LogicalType natural_type(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL: return LogicalType::Bool;
    case arrow::Type::INT8: return LogicalType::Int8;
    case arrow::Type::INT16: return LogicalType::Int16;
    case arrow::Type::INT32: return LogicalType::Int32;
    case arrow::Type::INT64: return LogicalType::Int64;
    case arrow::Type::UINT8: return LogicalType::UInt8;
    case arrow::Type::UINT16: return LogicalType::UInt16;
    case arrow::Type::UINT32: return LogicalType::UInt32;
    case arrow::Type::UINT64: return LogicalType::UInt64;
    case arrow::Type::FLOAT: return LogicalType::Float;
    case arrow::Type::DOUBLE: return LogicalType::Double;
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: return LogicalType::Date;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY: return LogicalType::Blob;
    case arrow::Type::DURATION: return LogicalType::Interval;
    case arrow::Type::LIST: return LogicalType::List;
    case arrow::Type::STRUCT: return LogicalType::Struct;
    case arrow::Type::MAP: return LogicalType::Map;
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      if (!ts.timezone().empty()) return LogicalType::TimestampTz;
      switch (ts.unit()) {
        case arrow::TimeUnit::SECOND: return LogicalType::TimestampSec;
        case arrow::TimeUnit::MILLI: return LogicalType::TimestampMs;
        case arrow::TimeUnit::NANO: return LogicalType::TimestampNs;
        default: return LogicalType::Timestamp;
      }
    }
    default: return LogicalType::String;
  }
}

// The file's columns with their natural types; empty when the file cannot
// be opened (the reader then reports why).
std::vector<tolv::ParquetColumn> file_columns(const std::string& path) {
  std::vector<tolv::ParquetColumn> columns;
  try {
    auto file = arrow::io::ReadableFile::Open(path);
    if (!file.ok()) return columns;
    auto reader = parquet::arrow::FileReader::Make(arrow::default_memory_pool(),
                                                   parquet::ParquetFileReader::Open(*file));
    if (!reader.ok()) return columns;
    std::shared_ptr<arrow::Schema> schema;
    if (!(*reader)->GetSchema(&schema).ok()) return columns;
    for (const auto& field : schema->fields()) columns.push_back({field->name(), natural_type(*field->type())});
  } catch (const std::exception&) {
  }
  return columns;
}

void print_header(const std::vector<std::string>& names, const std::vector<std::string>& types) {
  std::string line = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line += ',';
    line += '[';
    tolv::append_json_string(line, names[i]);
    line += ',';
    tolv::append_json_string(line, types[i]);
    line += ']';
  }
  line += "]\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int dump(const std::string& path, int argc, char** argv) {
  std::vector<tolv::ParquetColumn> columns;
  for (int i = 3; i < argc; ++i) {
    std::string target = argv[i];
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos) return usage();
    auto type = tolv::logical_type_from_name(target.substr(colon + 1));
    if (!type) return usage();
    columns.push_back({target.substr(0, colon), *type});
  }
  if (argc <= 3) columns = file_columns(path);
  tolv::VirtualFileSystem vfs;
  auto rows = tolv::read_parquet_file(path, vfs, columns);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().to_string().c_str());
    return 1;
  }
  std::vector<std::string> names;
  std::vector<std::string> types;
  for (const auto& c : columns) {
    names.push_back(c.name);
    types.emplace_back(tolv::logical_type_name(c.logical_type));
  }
  print_header(names, types);
  std::string line;
  for (const auto& row : *rows) {
    line.clear();
    tolv::serialize_value_row(row, line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

// A chunk as a result bound for the writer is built: strictly, so a value
// a column cannot hold fails here, naming the column, as the writer would.
std::expected<tolv::DataChunk, tolv::StorageError> make_chunk(const std::vector<std::vector<tolv::Value>>& columns,
                                                              const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<tolv::PhysicalType> types;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& values = columns[i];
    auto array = tolv::values_to_arrow_strict(values);
    if (!array) return std::unexpected(tolv::column_conversion_error(names[i], array.error()));
    arrays.push_back(std::move(*array));
    tolv::PhysicalType type = tolv::PhysicalType::Any;
    for (const auto& v : values) {
      if (!v.is_null()) {
        type = tolv::physical_type_of_kind(v.kind());
        break;
      }
    }
    types.push_back(type);
  }
  tolv::DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(names);
  return chunk;
}

int write(const std::string& path) {
  constexpr size_t kChunkRows = 2048;
  std::string line;
  if (!std::getline(std::cin, line)) return usage();
  std::vector<std::string> names;
  {
    tolv::JsonReader reader(line);
    auto header = reader.read_value();
    if (!header || !header->is_array()) return usage();
    for (const auto& pair : header->as_array()) {
      if (!pair.is_array() || pair.as_array().empty() || !pair.as_array()[0].is_string()) return usage();
      names.push_back(pair.as_array()[0].as_string());
    }
  }
  std::vector<tolv::DataChunk> chunks;
  std::vector<std::vector<tolv::Value>> columns(names.size());
  size_t pending = 0;
  auto flush = [&]() -> std::expected<void, tolv::StorageError> {
    if (pending == 0) return {};
    auto chunk = make_chunk(columns, names);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    chunks.push_back(std::move(*chunk));
    for (auto& c : columns) c.clear();
    pending = 0;
    return {};
  };
  auto refused = [](const tolv::StorageError& error) {
    std::fprintf(stderr, "%s\n", error.to_string().c_str());
    return 1;
  };
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto row = tolv::parse_value_row(line);
    if (!row || row->size() != names.size()) {
      std::fputs("bad row line\n", stderr);
      return 2;
    }
    for (size_t i = 0; i < names.size(); ++i) columns[i].push_back(std::move((*row)[i]));
    if (++pending == kChunkRows) {
      if (auto done = flush(); !done) return refused(done.error());
    }
  }
  if (auto done = flush(); !done) return refused(done.error());
  std::optional<std::vector<std::string>> column_names;
  std::optional<std::vector<tolv::PhysicalType>> column_types;
  if (chunks.empty()) {
    column_names = names;
  } else {
    column_types = chunks.front().column_types();
  }
  auto written = tolv::write_parquet_file(path, chunks, column_names, column_types);
  if (!written) return refused(written.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "dump") return dump(argv[2], argc, argv);
  if (command == "write" && argc == 3) return write(argv[2]);
  return usage();
}
