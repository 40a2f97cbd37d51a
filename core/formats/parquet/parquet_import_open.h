// The steps shared by the row-wise and the column-wise Parquet reads
// (parquet_reader.h, parquet_column_reader.h): opening and checking a file,
// and the row-wise pass over its batches.
//
// `open_parquet_import` runs every check that comes before the first batch,
// in the row read's order: open ("Cannot open file: {}"), read to the end
// ("Read error: {}"), encryption, the Parquet reader's own set-up, ill-formed
// nested field names, the column map (ColumnNotFound, TypeMismatch) and the
// ZSTD refusal. A file column whose type the target column refuses but
// that holds no value is not a TypeMismatch: it reads as nulls (a Parquet
// writer types such a column from no values, as EXPORT DATABASE writes an
// empty table or a column of nulls). With a pool, a large file's memory is made ready on its
// threads before the file is read into it.
//
// A STRING column fed by a UUID column reads each UUID as its canonical
// text (8-4-4-4-12 lower-case hex digits), not as its 16 raw bytes.
//
// `scan_parquet_rows` is the row read's batch loop: batches of 1024 rows
// over the whole file, each validated and converted; the rows are appended
// to `rows` when given and dropped batch by batch otherwise (to find the
// first error alone). Returns the first error, or nullopt.
//
// Thread safety: one `ParquetImport` per thread; `buffer` and `metadata`
// are immutable and may be shared.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/file/file_system.h"
#include "core/common/task_system.h"
#include "core/formats/parquet/parquet_import_error.h"
#include "core/formats/parquet/parquet_reader.h"

namespace parquet {
class FileMetaData;
namespace arrow {
class FileReader;
}
}  // namespace parquet

namespace tolv {

struct ParquetImport {
  std::shared_ptr<arrow::Buffer> buffer;
  std::shared_ptr<parquet::FileMetaData> metadata;
  std::unique_ptr<parquet::arrow::FileReader> reader;  // batches of 1024 rows
  std::shared_ptr<arrow::Schema> schema;
  std::vector<int> map;  // file column of each target column
  // Per target column: its file column is of a type the target refuses but
  // holds no value (a file without rows, or a column of nulls only), so
  // every cell is read as Null of the target's type.
  std::vector<bool> null_only;
  // Per target column: a STRING column fed by a top-level UUID column
  // (16 bytes annotated as UUID), whose cells are read as the UUID's text.
  std::vector<bool> uuid_text;

  ParquetImport();
  ParquetImport(ParquetImport&&) noexcept;
  ~ParquetImport();
};

inline constexpr int64_t kParquetRowBatchRows = 1024;

std::expected<ParquetImport, ParquetImportError> open_parquet_import(std::string_view path,
                                                                     const VirtualFileSystem& vfs,
                                                                     std::span<const ParquetColumn> columns,
                                                                     WorkerPool* pool = nullptr);

// The cells target column `j` reads from `field`, its file column's array:
// the array itself, or for a UUID read as text (`uuid_text`) its cells'
// canonical texts.
std::shared_ptr<arrow::Array> import_cells(const ParquetImport& import, size_t j,
                                           const std::shared_ptr<arrow::Array>& field);

std::optional<ParquetImportError> scan_parquet_rows(ParquetImport& import, std::span<const ParquetColumn> columns,
                                                    std::vector<ParquetRow>* rows);

}  // namespace tolv
