/*
 * Turns query result chunks, or a ready record batch, into one complete Parquet file. Chunks first
 * get their column names and pass through a table-building step, where a result with rows uses one
 * ColumnBuilder per column to settle the Arrow type and data; a record batch brings its own schema
 * and skips that step. Both paths meet in one function that encodes into memory, closes the writer
 * and only then touches the file system, so a conversion or encoding failure returns before a
 * temporary file exists. The only state kept between calls is the counter behind temporary names.
 */
#include "core/formats/parquet/parquet_writer.h"

#include <atomic>
#include <cerrno>
#include <exception>

#include <unistd.h>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <fmt/format.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "core/common/file/durable_file.h"
#include "core/common/file/file_io.h"
#include "core/formats/parquet/parquet_column_builder.h"

namespace tolv {

namespace {

// Serves both as the writer's row group limit and as the chunk size given to WriteTable. 2,500,000
// rows give groups of 1,048,576, 1,048,576 and 402,848.
constexpr int64_t kRowGroupRows = 1'048'576;

std::unexpected<StorageError> fail(std::string text) { return std::unexpected(StorageError::reader(std::move(text))); }

// A name no other write of this process uses at the same time.
std::string temp_path_for(const std::string& path) {
  // Shared by all calls and atomic, so two threads writing "out.parquet" in process 4711 get
  // "out.parquet.4711.0.tmp" and "out.parquet.4711.1.tmp"; the process id keeps other running
  // processes on the machine apart.
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{}.{}.{}.tmp", path, ::getpid(), counter.fetch_add(1));
}

// The whole result as one table of `names.size()` nullable fields. Its
// columns are chunked: chunk columns already of the column's type are
// taken as they are, so the data is not copied before encoding.
std::expected<std::shared_ptr<arrow::Table>, StorageError> build_table(
    std::span<const DataChunk> chunks, const std::vector<std::string>& names,
    const std::optional<std::vector<PhysicalType>>& column_types) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();

  // Chunks that are present but all hold zero rows take this path too. `column_types` is not
  // consulted here, so even a declared integer column comes out as utf8.
  if (chunks.empty() || rows == 0) {
    if (names.empty()) return fail("Failed to create empty RecordBatch: a record batch needs at least one column");
    arrow::FieldVector fields;
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const std::string& name : names) {
      fields.push_back(arrow::field(name, arrow::utf8(), true));
      columns.push_back(std::make_shared<arrow::StringArray>(0, nullptr, nullptr));
    }
    return arrow::Table::Make(arrow::schema(std::move(fields)), columns, 0);
  }

  // With 2 columns and 3 names the third column is filled with nulls; with 3 columns and 2 names
  // all three are built and the count check after the loop refuses the result. Only the first
  // chunk's width counts, so extra columns of later chunks are not read.
  const size_t count = std::max(chunks.front().num_columns(), names.size());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    std::optional<PhysicalType> declared;
    // A type list shorter than the columns leaves the remaining ones undeclared, and the builder
    // gets no type for them.
    if (column_types && column_types->size() > j) declared = (*column_types)[j];
    ColumnBuilder builder = make_column_builder(chunks, j, declared);
    const std::string_view name = j < names.size() ? std::string_view(names[j]) : std::string_view();
    auto refused = [&](const std::string& why) { return std::unexpected(column_conversion_error(name, why)); };
    for (const DataChunk& chunk : chunks) {
      if (j >= chunk.num_columns()) {
        if (auto done = builder.append_nulls(static_cast<int64_t>(chunk.num_rows())); !done) return refused(done.error());
        continue;
      }
      // Three outcomes: an error refuses the whole result, true means the array was taken whole,
      // and false sends this chunk's column through the cell-by-cell loop below.
      auto taken = builder.append_array(chunk.column(j), chunk.column_type(j));
      if (!taken) return refused(taken.error());
      if (*taken) continue;
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        auto value = chunk.get_value(j, r);
        if (auto done = builder.append(value ? *value : Value()); !done) return refused(done.error());
      }
    }
    auto column = builder.finish();
    if (!column) return refused(column.error());
    columns.push_back(std::move(*column));
  }

  if (columns.size() != names.size()) {
    return fail(fmt::format("Failed to create RecordBatch: Invalid: {} columns but {} column names", columns.size(),
                            names.size()));
  }
  arrow::FieldVector fields;
  // Field types come from the finished columns, so schema and data agree. This has to run before
  // `columns` is moved into the table.
  for (size_t i = 0; i < names.size(); ++i) fields.push_back(arrow::field(names[i], columns[i]->type(), true));
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), static_cast<int64_t>(rows));
  if (auto status = table->Validate(); !status.ok()) {
    return fail(fmt::format("Failed to create RecordBatch: {}", status.ToString()));
  }
  return table;
}

std::expected<void, StorageError> write_table_file(const std::string& path, const arrow::Table& table) {
  // A NUL would cut both the target and its temporary sibling short at the
  // same byte: the "temporary" file would be the shortened target itself,
  // written in place and removed again when the write fails.
  if (path.find('\0') != std::string::npos) {
    return fail(fmt::format("Cannot create file '{}': {}", path, IoError::from_errno(EINVAL).message));
  }
  // The file is encoded in memory first and then put in place whole.
  auto sink = arrow::io::BufferOutputStream::Create();
  if (!sink.ok()) return fail(fmt::format("Failed to create Parquet writer: {}", sink.status().ToString()));
  auto properties = parquet::WriterProperties::Builder()
                        .compression(parquet::Compression::SNAPPY)
                        ->max_row_group_length(kRowGroupRows)
                        ->build();
  auto arrow_properties = parquet::ArrowWriterProperties::Builder().store_schema()->build();
  // The Parquet library can throw as well as return a status; the catch turns exceptions into a
  // StorageError, so callers have one error path.
  try {
    auto writer =
        parquet::arrow::FileWriter::Open(*table.schema(), arrow::default_memory_pool(), *sink, properties, arrow_properties);
    if (!writer.ok()) return fail(fmt::format("Failed to create Parquet writer: {}", writer.status().ToString()));
    // Without rows WriteTable is skipped, but Close still runs and writes the footer, leaving a
    // readable file that carries just the schema.
    if (table.num_rows() > 0) {
      if (auto status = (*writer)->WriteTable(table, kRowGroupRows); !status.ok()) {
        return fail(fmt::format("Failed to write batch: {}", status.ToString()));
      }
    }
    if (auto status = (*writer)->Close(); !status.ok()) {
      return fail(fmt::format("Failed to close Parquet writer: {}", status.ToString()));
    }
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to write batch: {}", e.what()));
  }
  // Finish must come after Close, because the footer reaches the sink only then. `bytes` owns the
  // buffer that the string_view below points into, so it has to outlive the replacement.
  auto bytes = (*sink)->Finish();
  if (!bytes.ok()) return fail(fmt::format("Failed to close Parquet writer: {}", bytes.status().ToString()));

  const std::string temp = temp_path_for(path);
  auto replaced = replace_file_durably(path, temp, std::string_view(reinterpret_cast<const char*>((*bytes)->data()),
                                                                    static_cast<size_t>((*bytes)->size())));
  if (!replaced) {
    // After a failure at any step but SyncDir the temporary file is removed. The removal's own
    // result is dropped, so the error reported is the one that stopped the write.
    if (replaced.error().step != DurableWriteError::Step::SyncDir) (void)file_io::remove_file(temp);
    return fail(fmt::format("Cannot create file '{}': {}", path, replaced.error().io.message));
  }
  return {};
}

}  // namespace

StorageError column_conversion_error(std::string_view column, std::string_view why) {
  return StorageError::reader(fmt::format("Failed to convert column '{}': {}", column, why));
}

// Without chunks the list is empty, which build_table then refuses. Cutting prefixes can produce
// duplicates, which are kept: "a.name" and "b.name" both become "name".
std::vector<std::string> derive_column_names(std::span<const DataChunk> chunks) {
  std::vector<std::string> names;
  if (chunks.empty()) return names;
  const DataChunk& first = chunks.front();
  if (first.field_names().empty()) {
    for (size_t i = 0; i < first.num_columns(); ++i) names.push_back(fmt::format("column_{}", i));
    return names;
  }
  for (const std::string& name : first.field_names()) {
    const size_t dot = name.rfind('.');
    names.push_back(dot == std::string::npos ? name : name.substr(dot + 1));
  }
  return names;
}

// A batch with zero rows keeps its own field types, unlike an empty chunk result, since
// build_table is not involved.
std::expected<void, StorageError> write_record_batch_file(const std::string& path, const arrow::RecordBatch& batch) {
  return write_table_file(path, *arrow::Table::Make(batch.schema(), batch.columns(), batch.num_rows()));
}

std::expected<void, StorageError> write_parquet_file(const std::string& path, std::span<const DataChunk> chunks,
                                                     const std::optional<std::vector<std::string>>& column_names,
                                                     const std::optional<std::vector<PhysicalType>>& column_types) {
  // A supplied list is used as it stands, even when empty; names are derived only when the
  // optional holds nothing.
  const std::vector<std::string> names = column_names ? *column_names : derive_column_names(chunks);
  auto table = build_table(chunks, names, column_types);
  if (!table) return std::unexpected(std::move(table.error()));
  return write_table_file(path, **table);
}

}  // namespace tolv
