#include "core/formats/parquet/parquet_import_open.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <optional>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>
#include <parquet/types.h>

#include "core/common/text/ascii_case.h"
#include "core/common/text/utf8.h"
#include "core/formats/parquet/parquet_cell_conversion.h"

namespace tolv {

namespace {

std::unexpected<ParquetImportError> reader_failure(std::string text) {
  return std::unexpected(ParquetImportError::parquet(std::move(text)));
}

// A file whose footer is encrypted ends with this magic instead of "PAR1".
bool has_encrypted_footer(const arrow::Buffer& bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data() + bytes.size() - 4, "PARE", 4) == 0;
}

// Files from this size on are read into memory made present on the pool.
constexpr int64_t kPopulatedReadBytes = int64_t{8} << 20;

// Bytes of the system allocator (as a vector's are, so that a large file's
// memory goes back to the system once the read is done), held by an
// Arrow buffer.
class OwnedBytes final : public arrow::Buffer {
 public:
  OwnedBytes(std::unique_ptr<uint8_t[]> bytes, int64_t size) : arrow::Buffer(bytes.get(), size), bytes_(std::move(bytes)) {}

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// A large file is read in slices of this size on the pool's threads.
constexpr size_t kParallelReadSliceBytes = size_t{8} << 20;

// Fills `bytes[0, size)` from the file's bytes at [at, at + size), a slice
// per task on the pool (one thread's copy out of the system's cache would
// take as long as decoding a row group). False when the file ended
// before (it shrank meanwhile); the first failed slice's error.
std::expected<bool, IoError> read_slices(ReadableFile& file, uint64_t at, uint8_t* bytes, size_t size,
                                         WorkerPool& pool) {
  const size_t slices = (size + kParallelReadSliceBytes - 1) / kParallelReadSliceBytes;
  std::vector<std::optional<IoError>> errors(slices);
  std::atomic<bool> whole{true};
  pool.execute([&] {
    oneapi::tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
      const size_t from = s * kParallelReadSliceBytes;
      const size_t length = std::min(kParallelReadSliceBytes, size - from);
      auto n = file.read_at(at + from, std::as_writable_bytes(std::span(bytes + from, length)));
      if (!n) {
        errors[s] = std::move(n.error());
      } else if (*n < length) {
        whole.store(false, std::memory_order_relaxed);
      }
    });
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return whole.load();
}

// The rest of `file`, as `ReadableFile::read_to_end` reads it. With a pool,
// a large file whose size the file tells is read into memory that is
// neither zero-filled first nor first touched by the read on one thread:
// its pages are made present on the pool's threads (populate_pages), which
// takes far less time than the faults of one thread's read. A file that
// reads at offsets is then read in slices on the pool, and on from its
// told end as before (a file that grew); one that turns out shorter than
// it told is read again from the start in one stream.
std::expected<std::shared_ptr<arrow::Buffer>, IoError> read_rest(ReadableFile& file, WorkerPool* pool) {
  auto plain = [&]() -> std::expected<std::shared_ptr<arrow::Buffer>, IoError> {
    auto bytes = file.read_to_end();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return arrow::Buffer::FromVector(std::move(*bytes));
  };
  if (pool == nullptr) return plain();
  auto at = file.position();
  if (!at) return plain();
  auto end = file.seek(0, SeekOrigin::End);
  if (!end) return plain();
  if (auto back = file.seek(static_cast<std::int64_t>(*at), SeekOrigin::Start); !back) {
    return std::unexpected(std::move(back.error()));
  }
  if (*end < *at || *end - *at < static_cast<uint64_t>(kPopulatedReadBytes)) return plain();
  // Room for the read that finds the end, as read_to_end makes.
  size_t room = static_cast<size_t>(*end - *at) + 64 * 1024 + 1;
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(room);
  populate_pages(bytes.get(), room, pool);
  size_t used = 0;
  if (file.reads_at_offsets()) {
    const auto told = static_cast<size_t>(*end - *at);
    auto whole = read_slices(file, *at, bytes.get(), told, *pool);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (*whole) {
      if (auto past = file.seek(static_cast<std::int64_t>(*end), SeekOrigin::Start); !past) {
        return std::unexpected(std::move(past.error()));
      }
      used = told;
    }
  }
  for (;;) {
    if (room - used < 64 * 1024) {
      // A file that grew meanwhile: more room, as read_to_end makes.
      const size_t more = used + 256 * 1024 + room / 2;
      auto grown = std::make_unique_for_overwrite<uint8_t[]>(more);
      std::memcpy(grown.get(), bytes.get(), used);
      bytes = std::move(grown);
      room = more;
    }
    auto n = file.read(std::as_writable_bytes(std::span(bytes.get() + used, room - used)));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    used += *n;
  }
  return std::make_shared<OwnedBytes>(std::move(bytes), static_cast<int64_t>(used));
}

constexpr std::string_view kEncryptedText = "Parquet file is encrypted; encrypted files are not supported";

// This engine's reader does not decode ZSTD; the refusal names any column
// of the file, also those no target column reads.
bool uses_zstd(const parquet::FileMetaData& meta) {
  for (int g = 0; g < meta.num_row_groups(); ++g) {
    auto group = meta.RowGroup(g);
    for (int c = 0; c < group->num_columns(); ++c) {
      if (group->ColumnChunk(c)->compression() == parquet::Compression::ZSTD) return true;
    }
  }
  return false;
}

// Whether every field name nested in `type` is UTF-8. Struct field names
// become the names of Struct values, which must be UTF-8 like every text;
// the library does not check them.
bool field_names_are_utf8(const arrow::DataType& type) {
  for (const auto& field : type.fields()) {
    if (!is_valid_utf8(field->name()) || !field_names_are_utf8(*field->type())) return false;
  }
  return true;
}

// The damage report for the first column holding an ill-formed field name,
// in the form the batch validation gives ill-formed text.
std::optional<std::string> ill_formed_field_name(const arrow::Schema& schema) {
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (!field_names_are_utf8(*schema.field(i)->type())) {
      return fmt::format("In column {}: Invalid: Invalid UTF8 sequence in a field name", i);
    }
  }
  return std::nullopt;
}

// Whether top-level field `field` of the file holds no non-null cell (also
// when the file has no rows). Row groups are decoded one at a time, up to
// the first that holds a value; a column that cannot be decoded counts as
// holding values.
bool holds_no_value(parquet::arrow::FileReader& reader, int field) {
  try {
    for (int g = 0; g < reader.num_row_groups(); ++g) {
      std::shared_ptr<arrow::ChunkedArray> cells;
      if (!reader.RowGroup(g)->Column(field)->Read(&cells).ok()) return false;
      if (cells->null_count() != cells->length()) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Whether top-level field `field` of the file is one stored column
// annotated as UUID.
bool is_uuid_column(const ParquetImport& import, int field) {
  const auto& fields = import.reader->manifest().schema_fields;
  if (field < 0 || static_cast<size_t>(field) >= fields.size() || !fields[field].is_leaf()) return false;
  const int column = fields[field].column_index;
  const parquet::SchemaDescriptor* schema = import.metadata->schema();
  if (column < 0 || column >= schema->num_columns()) return false;
  const auto& logical = schema->Column(column)->logical_type();
  return logical != nullptr && logical->is_UUID();
}

// Position of each target column among the file's top-level columns, and
// which of them are read as nulls only (ParquetImport::null_only).
std::optional<ParquetImportError> map_columns(ParquetImport& import, std::span<const ParquetColumn> columns) {
  const arrow::Schema& schema = *import.schema;
  std::vector<int>& map = import.map;
  std::vector<bool>& null_only = import.null_only;
  if (columns.empty()) return std::nullopt;
  import.uuid_text.reserve(columns.size());
  std::vector<std::string> available;
  available.reserve(static_cast<size_t>(schema.num_fields()));
  for (const auto& field : schema.fields()) available.push_back(field->name());
  map.reserve(columns.size());
  null_only.reserve(columns.size());
  for (const ParquetColumn& column : columns) {
    std::optional<int> found;
    for (size_t i = 0; i < available.size() && !found; ++i) {
      if (equal_ignoring_ascii_case(available[i], column.name)) found = static_cast<int>(i);
    }
    if (!found) return ParquetImportError::column_not_found(column.name, available);
    const arrow::DataType& type = *schema.field(*found)->type();
    const bool accepted = check_column_type(type, column.logical_type);
    if (!accepted && !holds_no_value(*import.reader, *found)) {
      return ParquetImportError::type_mismatch(column.name, type.ToString(),
                                               std::string(logical_type_name(column.logical_type)));
    }
    map.push_back(*found);
    null_only.push_back(!accepted);
    import.uuid_text.push_back(accepted && column.logical_type == LogicalType::String &&
                               is_uuid_column(import, *found));
  }
  return std::nullopt;
}

// Converts one record batch into `rows` (appended), column by column. The
// failure reported is the earliest failing cell by row, then by target
// column, as a row-by-row conversion would meet it.
std::optional<CellConversionError> convert_batch(const arrow::RecordBatch& batch, const ParquetImport& import,
                                                 std::span<const ParquetColumn> columns,
                                                 std::vector<ParquetRow>& rows) {
  const int64_t n = batch.num_rows();
  const size_t first = rows.size();
  for (int64_t r = 0; r < n; ++r) rows.emplace_back(columns.size());
  const std::span<ParquetRow> batch_rows(rows.data() + first, static_cast<size_t>(n));
  std::optional<ColumnFailure> failure;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (import.null_only[j]) continue;  // the rows hold Null there already
    // Cells past an earlier failure in row order cannot decide the error.
    const int64_t limit = failure ? failure->position : n;
    const std::shared_ptr<arrow::Array> cells = import_cells(import, j, batch.column(import.map[j]));
    auto failed = convert_column(*cells, columns[j].logical_type, columns[j].name, batch_rows, j, limit);
    if (failed) failure = std::move(failed);
  }
  if (failure) return std::move(failure->error);
  return std::nullopt;
}

}  // namespace

ParquetImport::ParquetImport() = default;
ParquetImport::ParquetImport(ParquetImport&&) noexcept = default;
ParquetImport::~ParquetImport() = default;

std::expected<ParquetImport, ParquetImportError> open_parquet_import(std::string_view path,
                                                                     const VirtualFileSystem& vfs,
                                                                     std::span<const ParquetColumn> columns,
                                                                     WorkerPool* pool) {
  auto file = vfs.open_file(path);
  if (!file) return reader_failure(fmt::format("Cannot open file: {}", file.error().message));
  auto bytes = read_rest(**file, pool);
  if (!bytes) return reader_failure(fmt::format("Read error: {}", bytes.error().message));
  if (has_encrypted_footer(**bytes)) return reader_failure(std::string(kEncryptedText));

  ParquetImport import;
  import.buffer = std::move(*bytes);
  try {
    auto file_reader = parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(import.buffer));
    if (file_reader->metadata()->is_encryption_algorithm_set()) return reader_failure(std::string(kEncryptedText));
    import.metadata = file_reader->metadata();
    parquet::ArrowReaderProperties properties;
    properties.set_batch_size(kParquetRowBatchRows);
    auto made = parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(file_reader), properties);
    if (!made.ok()) return reader_failure(made.status().message());
    import.reader = std::move(*made);
    auto status = import.reader->GetSchema(&import.schema);
    if (!status.ok()) return reader_failure(status.message());
  } catch (const std::exception& e) {
    return reader_failure(e.what());
  }

  // Damage in any column fails the read, as ill-formed text does.
  if (auto damage = ill_formed_field_name(*import.schema)) return reader_failure(std::move(*damage));
  if (auto refused = map_columns(import, columns)) return std::unexpected(std::move(*refused));
  if (uses_zstd(*import.metadata)) return reader_failure("Disabled feature at compile time: zstd");
  return import;
}

std::shared_ptr<arrow::Array> import_cells(const ParquetImport& import, size_t j,
                                           const std::shared_ptr<arrow::Array>& field) {
  return j < import.uuid_text.size() && import.uuid_text[j] ? uuid_text_array(field) : field;
}

std::optional<ParquetImportError> scan_parquet_rows(ParquetImport& import, std::span<const ParquetColumn> columns,
                                                    std::vector<ParquetRow>* kept) {
  std::vector<ParquetRow> scratch;
  std::vector<ParquetRow>& rows = kept != nullptr ? *kept : scratch;
  try {
    auto batches = import.reader->GetRecordBatchReader();
    if (!batches.ok()) return ParquetImportError::parquet(batches.status().message());
    for (;;) {
      std::shared_ptr<arrow::RecordBatch> batch;
      auto status = (*batches)->ReadNext(&batch);
      if (!status.ok()) return ParquetImportError::parquet(status.message());
      if (!batch) break;
      if (kept == nullptr) scratch.clear();
      // Sized from decoded rows, not from the footer's row count, which a
      // damaged file can make arbitrarily large.
      if (rows.empty()) rows.reserve(static_cast<size_t>(4 * batch->num_rows()));
      // The library does not check that text columns hold UTF-8, and a
      // String value must: ill-formed text in any column is damage.
      if (auto valid = batch->ValidateFull(); !valid.ok()) return ParquetImportError::parquet(valid.message());
      if (auto failure = convert_batch(*batch, import, columns, rows)) {
        return ParquetImportError::conversion(std::move(*failure));
      }
    }
  } catch (const std::exception& e) {
    return ParquetImportError::parquet(e.what());
  }
  return std::nullopt;
}

std::expected<std::vector<ParquetRow>, ParquetImportError> read_parquet_file(std::string_view path,
                                                                             const VirtualFileSystem& vfs,
                                                                             std::span<const ParquetColumn> columns) {
  auto import = open_parquet_import(path, vfs, columns);
  if (!import) return std::unexpected(std::move(import.error()));
  std::vector<ParquetRow> rows;
  if (auto error = scan_parquet_rows(*import, columns, &rows)) return std::unexpected(std::move(*error));
  return rows;
}

}  // namespace tolv
