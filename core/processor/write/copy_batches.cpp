/*
 * Reads a whole Parquet, CSV or TSV file, chosen by its extension, and regroups its rows into
 * column batches. The targets name and type the columns for either reader, and their order becomes
 * the order of the columns in each batch. Another extension is refused before the file is read.
 */
#include "core/processor/write/copy_batches.h"

#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/csv_reader.h"
#include "core/formats/parquet/parquet_reader.h"
#include "core/processor/write/copy_options.h"
#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {
namespace {

constexpr size_t kRowsPerBatch = 1 << 16;

// The row readers' rows as column batches of kRowsPerBatch rows.
std::vector<ColumnBatch> batches_of_rows(const std::vector<std::vector<Value>>& rows, size_t columns) {
  std::vector<ColumnBatch> batches;
  std::vector<Value> column;
  // 150000 rows give batches of 65536, 65536 and 18928 rows; no rows give no batch at all.
  for (size_t begin = 0; begin < rows.size(); begin += kRowsPerBatch) {
    const size_t end = std::min(rows.size(), begin + kRowsPerBatch);
    ColumnBatch batch;
    batch.num_rows = static_cast<int64_t>(end - begin);
    for (size_t c = 0; c < columns; ++c) {
      column.clear();
      // Each column needs one cell per row, or the arrays of a batch would differ in length, so a
      // row too short for this column adds a default Value. Cells past the last column are
      // dropped.
      for (size_t r = begin; r < end; ++r) column.push_back(c < rows[r].size() ? rows[r][c] : Value());
      batch.columns.push_back(values_to_arrow(column));
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace

ExecResult<std::vector<ColumnBatch>> read_copy_batches(const planner::LogicalCopyFrom& record,
                                                       const VirtualFileSystem& vfs,
                                                       const std::vector<CopyTarget>& targets) {
  const std::string extension = file_extension(record.file_path);
  if (extension == "parquet") {
    std::vector<ParquetColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type});
    auto rows = read_parquet_file(record.file_path, vfs, columns);
    if (!rows) return std::unexpected(exec_error(fmt::format("Parquet read error: {}", rows.error().to_string())));
    return batches_of_rows(*rows, targets.size());
  }
  if (extension == "csv" || extension == "tsv") {
    std::vector<CsvColumn> columns;
    for (const auto& t : targets) columns.push_back({t.name, t.type});
    // The extension goes along with the statement's options because this one reader serves both
    // csv and tsv.
    auto rows = read_csv_file(record.file_path, vfs, columns, csv_read_options(record.options, extension));
    if (!rows) return std::unexpected(exec_error(fmt::format("CSV read error: {}", rows.error().to_string())));
    return batches_of_rows(*rows, targets.size());
  }
  return std::unexpected(
      exec_error(fmt::format("Unsupported file type: .{} (supported: .csv, .tsv, .parquet)", extension)));
}

}  // namespace tolv::processor::write
