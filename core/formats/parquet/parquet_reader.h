// Reading a whole Parquet file into typed rows (COPY FROM).
//
// `read_parquet_file` opens the path through the statement's file system,
// reads every byte into memory, opens Arrow's Parquet reader over that copy
// (every column decoded, record batches of 1024 rows, the stored Arrow
// schema honoured) and matches each target column to the first file column
// whose name equals it with ASCII letters folded. Every target column is
// matched and its type checked (parquet_cell_conversion.h) before any batch
// is read; then every non-null cell is converted, null cells become Null.
// The rows come back in file order, one value per target column in target
// order; with no target columns every file row gives an empty row.
//
// A batch whose text columns (any column, also those no target reads)
// hold ill-formed UTF-8 is refused as damaged, with Arrow's description;
// so is a file whose nested field names (struct fields, at any depth, in
// any column) are not UTF-8, before column matching: "In column {i}:
// Invalid: Invalid UTF8 sequence in a field name".
//
// Refusals before decoding: an encrypted file ("Parquet file is encrypted;
// encrypted files are not supported") and a file with a ZSTD-compressed
// column chunk, in any column ("Disabled feature at compile time: zstd").
//
// Errors (ParquetImportError), the first met:
//   Parquet         "Cannot open file: {}", "Read error: {}" (the I/O
//                   error's text) or the Parquet reader's own description
//   ColumnNotFound  a target column without a file column
//   TypeMismatch    a file column whose type the target column refuses
//                   and that holds a non-null cell (one that holds none,
//                   also in a file without rows, reads as nulls)
//   Conversion      a cell that did not convert (no row is returned)
//
// Runs on the calling thread; the file and the buffer are released on
// return.
#pragma once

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
#include "core/formats/parquet/parquet_import_error.h"

namespace tolv {

// What the reader uses of a target column: its name (matched against the
// file and quoted in messages) and its declared type.
struct ParquetColumn {
  std::string name;
  LogicalType logical_type = LogicalType::String;
  // The declared type with its field types, when the catalog keeps them.
  std::shared_ptr<const ColumnType> declared = nullptr;
};

using ParquetRow = std::vector<Value>;

std::expected<std::vector<ParquetRow>, ParquetImportError> read_parquet_file(std::string_view path,
                                                                             const VirtualFileSystem& vfs,
                                                                             std::span<const ParquetColumn> columns);

}  // namespace tolv
