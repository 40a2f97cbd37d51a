#include "core/formats/csv/columns/csv_column_reader.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/common/ordered_pipeline.h"
#include "core/formats/csv/columns/csv_block_converter.h"
#include "core/formats/csv/columns/csv_record_block.h"
#include "core/formats/csv/csv_record_reader.h"

namespace tolv {

namespace {

// A block ends early once its text or its field count passes these sizes,
// so that a file of long or many fields does not keep gigabytes in flight.
constexpr size_t kMaxBlockBytes = size_t{32} << 20;
constexpr size_t kMaxBlockFields = size_t{1} << 21;

// Splits the data records into blocks, in order, and remembers the record
// that ended the splitting early.
class BlockSplitter {
 public:
  BlockSplitter(CsvRecordReader& reader, size_t num_fields, uint64_t first_line)
      : reader_(reader), num_fields_(num_fields), line_(first_line) {}

  // The next block; nullopt at the end of the file or after a failing
  // record (then `error` holds it).
  std::optional<CsvRecordBlock> next() {
    if (done_) return std::nullopt;
    CsvRecordBlock block;
    block.first_line = line_;
    block.num_fields = num_fields_;
    while (block.num_records < static_cast<size_t>(kCsvBatchRows) && block.text.size() < kMaxBlockBytes &&
           block.ends.size() < kMaxBlockFields) {
      auto record = reader_.next_record();
      if (!record) {
        error_ = CsvImportError::csv(fmt::format("Line {}: {}", line_, record.error()));
        done_ = true;
        break;
      }
      if (!*record) {
        done_ = true;
        break;
      }
      if (reader_.field_count() != num_fields_) {
        error_ = CsvImportError::column_count_mismatch(line_, num_fields_, reader_.field_count());
        done_ = true;
        break;
      }
      if (block.num_records == 0) {
        block.ends.reserve(std::min(static_cast<size_t>(kCsvBatchRows) * num_fields_, kMaxBlockFields + num_fields_));
        block.text.reserve(last_text_size_);
      }
      block.append(reader_);
      ++line_;
    }
    if (block.num_records == 0) return std::nullopt;
    last_text_size_ = block.text.size();
    return block;
  }

  std::optional<CsvImportError>& error() { return error_; }

 private:
  CsvRecordReader& reader_;
  size_t num_fields_;
  uint64_t line_;
  bool done_ = false;
  size_t last_text_size_ = 0;  // blocks of a file tend to be alike
  std::optional<CsvImportError> error_;
};

}  // namespace

std::expected<void, CsvColumnsError> read_csv_columns(std::string_view path, const VirtualFileSystem& vfs,
                                                      std::span<const CsvColumn> columns,
                                                      const CsvReadOptions& options, const ColumnBatchSink& sink,
                                                      WorkerPool* pool) {
  auto file = vfs.open_file(path);
  if (!file) return std::unexpected(CsvImportError::io(std::move(file.error())));

  CsvRecordReader reader(**file, csv_dialect(options));
  const uint64_t expected = columns.size();
  auto first_line = read_csv_header(reader, options, expected);
  if (!first_line) return std::unexpected(std::move(first_line.error()));
  uint64_t line = *first_line;

  BlockSplitter splitter(reader, columns.size(), line);
  std::optional<CsvColumnsError> stop;
  const size_t in_flight = pool != nullptr ? pool->num_threads() + 2 : 1;
  run_ordered_pipeline<CsvRecordBlock>(
      pool, in_flight, [&] { return splitter.next(); },
      [&](CsvRecordBlock&& block) -> std::expected<ColumnBatch, CsvImportError> {
        try {
          return convert_csv_block(block, columns, options);
        } catch (const std::exception& e) {  // Arrow out of memory
          return std::unexpected(CsvImportError::csv(fmt::format("Line {}: {}", block.first_line, e.what())));
        }
      },
      [&](std::expected<ColumnBatch, CsvImportError>&& batch) {
        if (!batch) {
          stop = std::move(batch.error());
          return false;
        }
        if (auto accepted = sink(std::move(*batch)); !accepted) {
          stop = std::move(accepted.error());
          return false;
        }
        return true;
      });
  // A failing field comes before the record that ended the splitting: every
  // converted block precedes it.
  if (stop) return std::unexpected(std::move(*stop));
  if (splitter.error()) return std::unexpected(std::move(*splitter.error()));
  return {};
}

}  // namespace tolv
