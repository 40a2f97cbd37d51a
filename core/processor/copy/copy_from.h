// COPY FROM a CSV, TSV or Parquet file into a node or rel table.
//
// The reader is chosen by the file's extension (copy_options.h): "csv" and
// "tsv" with the options' CsvReadOptions, "parquet" ignoring the options;
// any other: "Unsupported file type: .{} (supported: .csv, .tsv,
// .parquet)". Only regular files open (the file opener refuses FIFOs and
// devices). The whole file is read into column batches first
// (copy_batches.h); a node table takes them in one `append_columns` call (keys
// repeated within the file refused like stored ones; nothing is stored on
// refusal: "Batch insert error: {}"), which hands back the batches of each
// slice of about two million rows once stored, and their arrays are freed
// then. A rel file's first two columns ("from"
// and "to", typed like the endpoint tables' keys) are resolved through the
// endpoint tables' key maps before anything is inserted ("COPY rel: source
// node with PK {} not found in table '{}'", likewise "destination"; the key
// in debug notation, the rel table's name), then one column-wise edge insert
// ("Batch insert rel error: {}"). Every row or edge is logged as InsertAt
// and gets an insert undo entry.
//
// Errors also: "Table '{}' not found in storage catalog", "VFS not
// initialized in processor", "CSV read error: {}", "Parquet read error:
// {}". Result: the count chunk of the rows read. The file's blocks are
// converted on `pool` when given. A requested `interrupt` stops the COPY
// between blocks and between its steps (read, store, log) with
// "Interrupted"; the rows stored so far are undone with the statement.
#pragma once

#include <memory>
#include <vector>

#include "core/planner/write_records.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {

ExecResult<std::vector<DataChunk>> execute_copy_from(const planner::LogicalCopyFrom& record,
                                                     const WriteHandles& handles,
                                                     const std::shared_ptr<VirtualFileSystem>& vfs,
                                                     WorkerPool* pool = nullptr,
                                                     const Interrupt* interrupt = nullptr);

}  // namespace tolv::processor::write
