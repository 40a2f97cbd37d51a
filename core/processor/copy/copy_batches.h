// Reading a COPY FROM file into column batches (one typed Arrow array per
// target column), the whole file before anything is stored, so that a
// reader error stores nothing and wins over any error of the rows.
//
// The reader follows the extension (copy_options.h): "parquet" ignores the
// options, "csv" and "tsv" take their CsvReadOptions; any other extension
// fails with "Unsupported file type: .{} (supported: .csv, .tsv,
// .parquet)". Reader failures: "CSV read error: {}", "Parquet read error:
// {}" (the import error's text). A file without data rows gives no batch.
//
// Blocks are converted on `pool` when one is given (null: on the calling
// thread); the call returns when the file has been read. A requested
// `interrupt` stops the read at the next block (row group for Parquet) with
// "Interrupted".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/common/columnar/column_batch.h"
#include "core/common/file/file_system.h"
#include "core/common/interrupt.h"
#include "core/common/task_system.h"
#include "core/common/types.h"
#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor::write {

struct CopyTarget {
  std::string name;
  LogicalType type;
  // Element types of a nested column, when the catalog keeps them.
  std::shared_ptr<const ColumnType> declared = nullptr;
};

ExecResult<std::vector<ColumnBatch>> read_copy_batches(const planner::LogicalCopyFrom& record,
                                                       const VirtualFileSystem& vfs,
                                                       const std::vector<CopyTarget>& targets, WorkerPool* pool,
                                                       const Interrupt* interrupt = nullptr);

}  // namespace tolv::processor::write
