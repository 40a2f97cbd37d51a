// Reading a whole CSV or TSV file column-wise (COPY FROM).
//
// `read_csv_columns` reads the same records, checks the same header and
// field counts and converts the same fields as `read_csv_file`
// (csv_reader.h), with the same errors and texts, but hands the rows to
// `sink` as `ColumnBatch`es of up to `kCsvBatchRows` rows in file order
// (fewer when the records are long or have many fields: a batch holds at
// most 32 MiB of field text and 2^21 fields, or one record), one typed
// Arrow array per target column (csv_block_converter.h lists the types),
// instead of returning `Value` rows.
//
// The records are split on one thread, in order; blocks of records are
// converted on `pool` (a null pool: on the calling thread) and handed to
// the sink in order, one at a time; with a pool the sink may run on any of
// its threads while the calling thread waits, so it must not wait for
// locks that the caller holds.
//
// Errors: the error `read_csv_file` reports for the same file, which is the
// first by record: a field that fails before a damaged or miscounted record
// is the error, not the record. Batches before the failing record's batch
// may already have reached the sink; the caller drops them. A sink error
// stops the read and is returned as it is.
//
// The file is closed before the call returns.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "core/common/columnar/column_batch.h"
#include "core/common/file/file_system.h"
#include "core/common/task_system.h"
#include "core/formats/csv/csv_import_error.h"
#include "core/formats/csv/csv_reader.h"

namespace tolv {

inline constexpr int64_t kCsvBatchRows = 65536;

using CsvColumnsError = std::variant<CsvImportError, ColumnSinkError>;

std::expected<void, CsvColumnsError> read_csv_columns(std::string_view path, const VirtualFileSystem& vfs,
                                                      std::span<const CsvColumn> columns,
                                                      const CsvReadOptions& options, const ColumnBatchSink& sink,
                                                      WorkerPool* pool = nullptr);

}  // namespace tolv
