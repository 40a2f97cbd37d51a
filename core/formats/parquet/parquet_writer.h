// Writing one query result (a list of `DataChunk`) as one Parquet file
// (COPY TO, export_parquet, EXPORT DATABASE).
//
// The whole result becomes one Arrow table, checked as one record batch
// would be: one nullable field per column name, column j holding column j
// of every chunk in chunk and row order (a chunk without column j
// contributes nulls); each column's type and cells follow
// parquet_column_builder.h. Chunk columns already of the column's type
// are written as they are, without a copy. An empty result (no chunks or
// no rows) gives one utf8 field per name and no row group.
//
// The file is written by Arrow's Parquet writer with its default properties
// and Snappy compression on every column; the Arrow schema is stored under
// "ARROW:schema"; row groups hold at most 1,048,576 rows. The bytes go to a
// temporary file beside the target, which is synced and then renamed over
// the target, so a failed write leaves an existing file untouched.
//
// Column names, when the caller gives none: the first chunk's field names,
// each cut to the text after its last "." ("n.name" -> "name", "x." ->
// ""), or "column_0", "column_1", ... when it has none.
//
// Every failure is StorageError::Reader with one of these texts:
//   "Failed to create empty RecordBatch: {}"  no rows and no column names
//   "Failed to create RecordBatch: {}"        column and field counts differ
//   "Failed to convert column '{}': {}"       a cell the column cannot hold
//   "Cannot create file '{}': {}"             the file cannot be written
//   "Failed to create Parquet writer: {}"     the schema cannot be written
//   "Failed to write batch: {}"
//   "Failed to close Parquet writer: {}"
//
// Runs on the calling thread; concurrent writes of one path are not
// coordinated (each uses its own temporary file; the last rename wins).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/data_chunk.h"
#include "core/common/errors.h"
#include "core/common/columnar/vector.h"

namespace tolv {

std::expected<void, StorageError> write_parquet_file(const std::string& path, std::span<const DataChunk> chunks,
                                                     const std::optional<std::vector<std::string>>& column_names,
                                                     const std::optional<std::vector<PhysicalType>>& column_types);

std::vector<std::string> derive_column_names(std::span<const DataChunk> chunks);

// The refusal of a value a column cannot hold, StorageError::Reader
// "Failed to convert column '{column}': {why}". Whoever builds the chunks
// of a result bound for a writer builds them with `values_to_arrow_strict`
// (a lenient build would already have made the value null) and reports
// its failure with this error.
StorageError column_conversion_error(std::string_view column, std::string_view why);

// Writes `batch` as the whole file at `path` (the settings above).
std::expected<void, StorageError> write_record_batch_file(const std::string& path, const arrow::RecordBatch& batch);

}  // namespace tolv
