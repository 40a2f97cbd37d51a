// The error of a Parquet read (`read_parquet_file`).
//
// One closed set of kinds, each with one fixed message, rendered by
// `to_string()`:
//
//   Parquet         "Parquet error: {}"   the file could not be opened or
//                                          read, or the Parquet reader failed
//   ColumnNotFound  "Column '{}' not found in Parquet file. Available
//                    columns: [{}]"        (file column names joined by ", ")
//   TypeMismatch    "Type mismatch for column '{}': Parquet has {}, expected {}"
//   Conversion      "Conversion error for column '{}' at row {}: {}"
//
// Column names are the target column's name as the table defines it. The
// row of a Conversion counts from 0 within the record batch holding the
// cell (or is 0 where the conversion says so).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolv {

// A failed cell conversion: the target column, the row and the reason.
struct CellConversionError {
  std::string column;
  std::string message;
  uint64_t row = 0;
  friend bool operator==(const CellConversionError&, const CellConversionError&) = default;
};

class ParquetImportError {
 public:
  enum class Kind : uint8_t { Parquet, ColumnNotFound, TypeMismatch, Conversion };

  static ParquetImportError parquet(std::string message) {
    ParquetImportError e(Kind::Parquet);
    e.message_ = std::move(message);
    return e;
  }
  static ParquetImportError column_not_found(std::string column, std::vector<std::string> available) {
    ParquetImportError e(Kind::ColumnNotFound);
    e.column_ = std::move(column);
    e.available_ = std::move(available);
    return e;
  }
  static ParquetImportError type_mismatch(std::string column, std::string parquet_type, std::string expected_type) {
    ParquetImportError e(Kind::TypeMismatch);
    e.column_ = std::move(column);
    e.parquet_type_ = std::move(parquet_type);
    e.expected_type_ = std::move(expected_type);
    return e;
  }
  static ParquetImportError conversion(CellConversionError failure) {
    ParquetImportError e(Kind::Conversion);
    e.column_ = std::move(failure.column);
    e.message_ = std::move(failure.message);
    e.row_ = failure.row;
    return e;
  }

  Kind kind() const { return kind_; }
  // Parquet and Conversion: the inner message.
  const std::string& message() const { return message_; }
  const std::string& column() const { return column_; }
  const std::vector<std::string>& available() const { return available_; }
  const std::string& parquet_type() const { return parquet_type_; }
  const std::string& expected_type() const { return expected_type_; }
  uint64_t row() const { return row_; }

  std::string to_string() const;

  friend bool operator==(const ParquetImportError&, const ParquetImportError&) = default;

 private:
  explicit ParquetImportError(Kind kind) : kind_(kind) {}

  Kind kind_;
  uint64_t row_ = 0;
  std::string message_;
  std::string column_;
  std::vector<std::string> available_;
  std::string parquet_type_;
  std::string expected_type_;
};

}  // namespace tolv
