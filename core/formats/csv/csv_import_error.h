// The error of a CSV or TSV read (`read_csv_file`).
//
// One closed set of kinds, each with one fixed message, rendered by
// `to_string()`:
//
//   Io                   "IO error: {}"            the open failed
//   Csv                  "CSV error: {}"           the record reader failed
//   TypeCoercion         "Type coercion error at line {}, column {} ('{}'):
//                         cannot coerce '{}' to {}: {}"
//   ColumnCountMismatch  "Column count mismatch at line {}: expected {}
//                         columns, got {}"
//
// Lines count records from 1 (a header row is record 1); columns count from 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/common/file/io_error.h"

namespace tolv {

class CsvImportError {
 public:
  enum class Kind : uint8_t { Io, Csv, TypeCoercion, ColumnCountMismatch };

  static CsvImportError io(IoError error) {
    CsvImportError e(Kind::Io);
    e.message_ = std::move(error.message);
    return e;
  }
  static CsvImportError csv(std::string message) {
    CsvImportError e(Kind::Csv);
    e.message_ = std::move(message);
    return e;
  }
  static CsvImportError type_coercion(uint64_t line, uint64_t column_index, std::string target_column,
                                      std::string field_text, std::string target_type, std::string reason) {
    CsvImportError e(Kind::TypeCoercion);
    e.line_ = line;
    e.column_index_ = column_index;
    e.target_column_ = std::move(target_column);
    e.field_text_ = std::move(field_text);
    e.target_type_ = std::move(target_type);
    e.message_ = std::move(reason);
    return e;
  }
  static CsvImportError column_count_mismatch(uint64_t line, uint64_t expected, uint64_t found) {
    CsvImportError e(Kind::ColumnCountMismatch);
    e.line_ = line;
    e.expected_ = expected;
    e.found_ = found;
    return e;
  }

  Kind kind() const { return kind_; }
  // Io: the I/O error's text; Csv: the reader's message; TypeCoercion: the reason.
  const std::string& message() const { return message_; }
  uint64_t line() const { return line_; }
  uint64_t column_index() const { return column_index_; }
  const std::string& target_column() const { return target_column_; }
  const std::string& field_text() const { return field_text_; }
  const std::string& target_type() const { return target_type_; }
  uint64_t expected() const { return expected_; }
  uint64_t found() const { return found_; }

  std::string to_string() const;

  friend bool operator==(const CsvImportError&, const CsvImportError&) = default;

 private:
  explicit CsvImportError(Kind kind) : kind_(kind) {}

  Kind kind_;
  uint64_t line_ = 0;
  uint64_t column_index_ = 0;
  uint64_t expected_ = 0;
  uint64_t found_ = 0;
  std::string message_;
  std::string target_column_;
  std::string field_text_;
  std::string target_type_;
};

}  // namespace tolv
