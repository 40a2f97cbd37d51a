#include "core/processor/copy/copy_batches.h"

#include <fmt/format.h>

#include "core/formats/csv/columns/csv_column_reader.h"
#include "core/formats/parquet/parquet_column_reader.h"
#include "core/processor/copy/copy_options.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {
namespace {

// The reader's error text: an import error's display text (the sink below
// never stops a read, but its error is handed on all the same).
template <typename ImportError>
std::string error_text(const std::variant<ImportError, ColumnSinkError>& error) {
  if (const auto* import = std::get_if<ImportError>(&error)) return import->to_string();
  return std::get<ColumnSinkError>(error).message;
}

}  // namespace

ExecResult<std::vector<ColumnBatch>> read_copy_batches(const planner::LogicalCopyFrom& record,
                                                       const VirtualFileSystem& vfs,
                                                       const std::vector<CopyTarget>& targets, WorkerPool* pool,
                                                       const Interrupt* interrupt) {
  std::vector<ColumnBatch> batches;
  // Called once per batch, in file order, one call at a time (possibly on a
  // pool thread while this thread waits); it keeps the batch, or stops the
  // read once the statement is interrupted.
  const ColumnBatchSink keep = [&batches, interrupt](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
    if (interrupted(interrupt)) return std::unexpected(ColumnSinkError{kInterruptedMessage});
    if (batch.num_rows > 0) batches.push_back(std::move(batch));
    return {};
  };
  const auto stopped = [] { return std::unexpected(exec_error(kInterruptedMessage)); };
  const std::string extension = file_extension(record.file_path);
  if (extension == "parquet") {
    std::vector<ParquetColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type, t.declared});
    auto read = read_parquet_columns(record.file_path, vfs, columns, keep, pool);
    if (interrupted(interrupt)) return stopped();
    if (!read) return std::unexpected(exec_error(fmt::format("Parquet read error: {}", error_text(read.error()))));
    return batches;
  }
  if (extension == "csv" || extension == "tsv") {
    std::vector<CsvColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type, t.declared});
    auto read = read_csv_columns(record.file_path, vfs, columns, csv_read_options(record.options, extension), keep, pool);
    if (interrupted(interrupt)) return stopped();
    if (!read) return std::unexpected(exec_error(fmt::format("CSV read error: {}", error_text(read.error()))));
    return batches;
  }
  return std::unexpected(
      exec_error(fmt::format("Unsupported file type: .{} (supported: .csv, .tsv, .parquet)", extension)));
}

}  // namespace tolv::processor::write
