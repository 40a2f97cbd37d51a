// Reading a whole CSV or TSV file into typed rows (COPY FROM).
//
// `read_csv_file` opens the path through the statement's file system, reads
// the records (csv_record_reader.h), checks every record's field count
// against the target columns, converts field i with target column i
// (csv_coercion.h) and returns every row, or the first error met; rows
// converted before an error are dropped. Fields are matched to columns by
// position only; header names are never compared with column names, only
// counted.
//
// Records are numbered from 1 with a header row as record 1; empty lines
// take no number; a quoted field that spans lines is one record.
//
// Errors (CsvImportError):
//   Io                   the open failed
//   Csv                  the header record could not be read (the reader's
//                        description alone), or a data record could not
//                        ("Line {}: {}" with the record's number)
//   ColumnCountMismatch  the header (line 1; an empty file has 0 names) or
//                        a data record has another field count than there
//                        are target columns
//   TypeCoercion         a field did not convert
//
// Runs on the calling thread; the file is closed before it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/column_type.h"
#include "core/common/file/file_system.h"
#include "core/common/types.h"
#include "core/common/value.h"
#include "core/formats/csv/csv_import_error.h"

namespace tolv {

// The reading options that COPY FROM fills from the statement.
struct CsvReadOptions {
  // The NULL option's text, empty when absent. When not empty, a field
  // whose trimmed text equals it exactly is Null, besides the empty text
  // and the word null.
  std::string null_string;
  bool has_header = true;
  uint8_t delimiter = ',';
  uint8_t quote = '"';
  uint8_t escape = '\\';
};

// What the reader uses of a target column: its name (in messages) and its
// declared type (which selects the conversion).
struct CsvColumn {
  std::string name;
  LogicalType logical_type = LogicalType::String;
  // The declared type with element types of a nested column, when known:
  // its fields are read by `coerce_csv_field(text, ColumnType)`.
  std::shared_ptr<const ColumnType> declared = nullptr;
};

using CsvRow = std::vector<Value>;

class CsvRecordReader;
struct CsvDialect;

// The record reader's dialect the options name: delimiter, quote, escape.
CsvDialect csv_dialect(const CsvReadOptions& options);

// Reads the header record when the options say there is one and checks its
// field count against `expected` (an empty file has no names). Returns the
// number of the first data record: 2 after a header, else 1. Errors: Csv
// with the reader's description, ColumnCountMismatch on line 1.
std::expected<uint64_t, CsvImportError> read_csv_header(CsvRecordReader& reader, const CsvReadOptions& options,
                                                        uint64_t expected);

std::expected<std::vector<CsvRow>, CsvImportError> read_csv_file(std::string_view path, const VirtualFileSystem& vfs,
                                                                 std::span<const CsvColumn> columns,
                                                                 const CsvReadOptions& options);

}  // namespace tolv
