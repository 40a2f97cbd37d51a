// Reading a whole Parquet file column-wise (COPY FROM).
//
// `read_parquet_columns` makes the same checks and conversions as
// `read_parquet_file` (parquet_reader.h), with the same errors and texts,
// but hands the rows to `sink` as `ColumnBatch`es in file order, one typed
// Arrow array per target column, instead of returning `Value` rows. A
// batch never spans two row groups and holds at most
// `kParquetColumnBatchRows` rows.
//
// Row groups are decoded and converted on `pool` (a null pool: on the
// calling thread), with readers of their own over the one in-memory copy
// of the file, and handed to the sink in order, one batch at a time. With
// a pool of several threads each row group is also split by top-level
// field (every field of the file is decoded, as in the row read), so a
// file of one large row group uses the pool too. With a pool the sink may
// run on any of its threads while the calling thread waits, so it must not
// wait for locks that the caller holds.
//
// A file column whose type is the target's is taken without a copy (so is
// a list whose elements the row read keeps as they are: double, float,
// int64..int8, bool, utf8), and integer and float columns are widened in
// bulk; every other column is converted cell by cell as the row read does. Arrow type of each column
// (the kind of the row read's values):
//   Bool, Int8..Int64, UInt8..UInt64, Double, Float, Date, Timestamp,
//   TimestampSec, TimestampNs, TimestampTz, Interval, String, Blob
//                                the declared kind's type
//   Serial                       int64
//   TimestampMs                  timestamp[ms] holding the row read's count
//                                (the file's milliseconds times 1000)
//   List                         list<item: the file's element type> when
//                                the elements are kept, else as below
//   Map                          map<the declared key and value kinds'
//                                types> when they are integers, booleans,
//                                doubles or texts and the file's keys and
//                                values would come out of the row read and
//                                the write's conversion unchanged (integers
//                                of the declared kind or narrower ones of
//                                the same sign, booleans, doubles that are
//                                normal, zero or infinite, any texts), with
//                                no null key; else as below
//   List, Map, Struct            as `values_to_arrow` types the values
//
// Errors: the error `read_parquet_file` reports for the same file. When
// any row group fails (a damaged page, ill-formed text, a cell that does
// not convert) the batches of the earlier row groups have already reached
// the sink, and the file is read once more the row read's way, 1024 rows a
// batch without keeping the rows, so that the error, its row number and
// its order against other faults are exactly those of the row read; the
// caller drops what it received. A sink error stops the read and is
// returned as it is. An Interval whose nanoseconds overflow 64 bits is
// held whole under "tolv.interval" (arrow_types.h).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "core/common/columnar/column_batch.h"
#include "core/common/file/file_system.h"
#include "core/common/task_system.h"
#include "core/formats/parquet/parquet_import_error.h"
#include "core/formats/parquet/parquet_reader.h"

namespace tolv {

inline constexpr int64_t kParquetColumnBatchRows = 65536;

using ParquetColumnsError = std::variant<ParquetImportError, ColumnSinkError>;

std::expected<void, ParquetColumnsError> read_parquet_columns(std::string_view path, const VirtualFileSystem& vfs,
                                                              std::span<const ParquetColumn> columns,
                                                              const ColumnBatchSink& sink, WorkerPool* pool = nullptr);

}  // namespace tolv
