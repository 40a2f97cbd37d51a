#include "core/formats/parquet/parquet_column_reader.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/memory.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "core/common/columnar/arrow_runtime.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/ordered_pipeline.h"
#include "core/formats/parquet/parquet_cell_conversion.h"
#include "core/formats/parquet/parquet_decode_pool.h"
#include "core/formats/parquet/parquet_import_open.h"

namespace tolv {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using arrow::Type;

// The kind of the row read's values for a target type; none for the
// nested types.
std::optional<ValueKind> row_kind(LogicalType target) {
  using LT = LogicalType;
  using VK = ValueKind;
  switch (target) {
    case LT::Serial:
    case LT::Int64: return VK::Int64;
    case LT::Int32: return VK::Int32;
    case LT::Int16: return VK::Int16;
    case LT::Int8: return VK::Int8;
    case LT::UInt64: return VK::UInt64;
    case LT::UInt32: return VK::UInt32;
    case LT::UInt16: return VK::UInt16;
    case LT::UInt8: return VK::UInt8;
    case LT::Double: return VK::Double;
    case LT::Float: return VK::Float;
    case LT::Bool: return VK::Bool;
    case LT::Date: return VK::Date;
    case LT::Timestamp: return VK::Timestamp;
    case LT::TimestampSec: return VK::TimestampSec;
    case LT::TimestampMs: return VK::TimestampMs;
    case LT::TimestampNs: return VK::TimestampNs;
    case LT::TimestampTz: return VK::TimestampTz;
    case LT::Interval: return VK::Interval;
    case LT::Blob: return VK::Blob;
    case LT::List:
    case LT::Struct:
    case LT::Map: return std::nullopt;
    default: return VK::String;
  }
}

bool is_micros(const arrow::DataType& type) {
  return type.id() == Type::TIMESTAMP &&
         static_cast<const arrow::TimestampType&>(type).unit() == arrow::TimeUnit::MICRO;
}

// Whether the row read's conversion keeps every entry of `type` as it is
// (the time zone of a timestamp aside).
bool converts_unchanged(const arrow::DataType& type, LogicalType target) {
  using LT = LogicalType;
  const Type::type id = type.id();
  switch (target) {
    case LT::Serial:
    case LT::Int64: return id == Type::INT64;
    case LT::Int32: return id == Type::INT32;
    case LT::Int16: return id == Type::INT16;
    case LT::Int8: return id == Type::INT8;
    case LT::UInt64: return id == Type::UINT64;
    case LT::UInt32: return id == Type::UINT32;
    case LT::UInt16: return id == Type::UINT16;
    case LT::UInt8: return id == Type::UINT8;
    case LT::Double: return id == Type::DOUBLE;
    case LT::Float: return id == Type::FLOAT;
    case LT::Bool: return id == Type::BOOL;
    case LT::Date: return id == Type::DATE32;
    case LT::Timestamp:
    case LT::TimestampTz: return is_micros(type);
    case LT::String: return id == Type::STRING;
    case LT::Blob: return id == Type::BINARY;
    default: return false;
  }
}

// Whether the row read widens every entry of `type` exactly (a narrower
// integer of the same signedness, a float into a double).
bool widens_exactly(const arrow::DataType& type, LogicalType target) {
  using LT = LogicalType;
  const Type::type id = type.id();
  switch (target) {
    case LT::Int64: return id == Type::INT32 || id == Type::INT16 || id == Type::INT8;
    case LT::Int32: return id == Type::INT16 || id == Type::INT8;
    case LT::Int16: return id == Type::INT8;
    case LT::UInt64: return id == Type::UINT32 || id == Type::UINT16 || id == Type::UINT8;
    case LT::UInt32: return id == Type::UINT16 || id == Type::UINT8;
    case LT::UInt16: return id == Type::UINT8;
    case LT::Double: return id == Type::FLOAT;
    default: return false;
  }
}

// Why a row group was not converted; the exact error comes from the row
// read's pass.
struct GroupFailure {
  std::string message;
};

using ConvertedArray = std::expected<ArrayPtr, GroupFailure>;

ConvertedArray arrow_failure(const arrow::Status& status) { return std::unexpected(GroupFailure{status.ToString()}); }

// Cell by cell, through the row read's converter.
ConvertedArray convert_cells(const ArrayPtr& array, const ParquetColumn& column, std::optional<ValueKind> kind) {
  const CellConverter convert = make_cell_converter(*array, column.logical_type, column.name);
  const int64_t n = array->length();
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(n));
  const bool nullable = array->null_count() != 0;
  bool any = false;
  for (int64_t r = 0; r < n; ++r) {
    if (nullable && array->IsNull(r)) {
      values.emplace_back();
      continue;
    }
    auto value = convert(r);
    if (!value) return std::unexpected(GroupFailure{value.error().message});
    values.push_back(std::move(*value));
    any = true;
  }
  if (!any && kind) {
    auto nulls = arrow::MakeArrayOfNull(arrow_type_of_kind(*kind), n);
    if (!nulls.ok()) return arrow_failure(nulls.status());
    return *nulls;
  }
  auto built = values_to_arrow_held(values);
  if (!built) return std::unexpected(GroupFailure{fmt::format("Column '{}': {}", column.name, built.error())});
  return std::move(*built);
}

// `array` under `type`, which differs from its own only in names, time
// zone or nullability: the buffers are shared.
ArrayPtr retyped(const ArrayPtr& array, const std::shared_ptr<arrow::DataType>& type) {
  if (array->type()->Equals(*type)) return array;
  auto data = array->data()->Copy();
  data->type = type;
  return arrow::MakeArray(data);
}

// Whether the row read keeps the elements of a list of `element` as values
// of their own kind (other element types become text).
bool list_keeps_elements(const arrow::DataType& element) {
  switch (element.id()) {
    case Type::DOUBLE:
    case Type::FLOAT:
    case Type::INT64:
    case Type::INT32:
    case Type::INT16:
    case Type::INT8:
    case Type::BOOL:
    case Type::STRING: return true;
    default: return false;
  }
}

// Whether a struct array of `type` reads as it is under the declared
// struct type: the declared fields in order under the same names, each of
// an integer, floating, boolean or text type whose values the row read's
// text of them gives back exactly, of the Arrow type of its declared kind.
bool struct_reads_as_is(const arrow::DataType& type, const ColumnType& declared) {
  using LT = LogicalType;
  if (type.id() != Type::STRUCT || declared.code != LT::Struct || declared.children.empty() ||
      declared.names.size() != declared.children.size() ||
      static_cast<size_t>(type.num_fields()) != declared.children.size()) {
    return false;
  }
  for (size_t f = 0; f < declared.children.size(); ++f) {
    const arrow::Field& field = *type.field(static_cast<int>(f));
    std::optional<ValueKind> kind;
    switch (declared.children[f].code) {
      case LT::Int64: kind = ValueKind::Int64; break;
      case LT::Int32: kind = ValueKind::Int32; break;
      case LT::Int16: kind = ValueKind::Int16; break;
      case LT::Int8: kind = ValueKind::Int8; break;
      case LT::Double: kind = ValueKind::Double; break;
      case LT::Bool: kind = ValueKind::Bool; break;
      case LT::String: kind = ValueKind::String; break;
      default: return false;
    }
    if (field.name() != declared.names[f] || !field.type()->Equals(*arrow_type_of_kind(*kind))) return false;
  }
  return true;
}

// The value kind a declared map key or value keeps when the map reads as
// it is: integers, booleans, doubles and texts; none for every other type.
std::optional<ValueKind> map_part_kind(const ColumnType& declared) {
  using LT = LogicalType;
  if (!declared.children.empty()) return std::nullopt;
  switch (declared.code) {
    case LT::Int64:
    case LT::Int32:
    case LT::Int16:
    case LT::Int8:
    case LT::UInt64:
    case LT::UInt32:
    case LT::UInt16:
    case LT::UInt8:
    case LT::Bool:
    case LT::Double:
    case LT::String: return row_kind(declared.code);
    default: return std::nullopt;
  }
}

// Whether the entries [first, end) of a map's key or value array read as
// they are into `target`: the row read gives every part as its text, and
// the write reads that text back by the declared type (alone, or inside
// the map's text), which gives integers widened exactly, booleans, and
// texts back unchanged (a text the map's text would not hold bare is
// quoted there, its quotes doubled, and the quoted item reads back as
// written), and doubles written with their shortest digits: those of
// normal numbers, zeros and infinities read back bit for bit (a NaN's
// sign and payload, and a subnormal's reading, are left to the row read).
// `keys`: a null entry does not read.
bool map_part_reads_as_is(const arrow::Array& part, int64_t first, int64_t end, LogicalType target, bool keys) {
  const bool nulls = part.null_count() > 0;
  if (keys && nulls) {
    for (int64_t e = first; e < end; ++e) {
      if (part.IsNull(e)) return false;
    }
  }
  const Type::type id = part.type_id();
  if (target == LogicalType::String) return id == Type::STRING;
  if (target == LogicalType::Bool) return id == Type::BOOL;
  if (target == LogicalType::Double) {
    if (id != Type::DOUBLE) return false;
    const auto& numbers = static_cast<const arrow::DoubleArray&>(part);
    for (int64_t e = first; e < end; ++e) {
      if (nulls && numbers.IsNull(e)) continue;
      const double v = numbers.Value(e);
      if (!std::isnormal(v) && v != 0 && !std::isinf(v)) return false;
    }
    return true;
  }
  return converts_unchanged(*part.type(), target) || widens_exactly(*part.type(), target);
}

// A map array whose keys and values the row read and the write's
// conversion to the declared key and value types would keep as they are
// (after an exact widening of integers): the map under those types, its
// validity and offsets shared. None where the values could come out
// otherwise; the caller then takes the row read's way.
std::optional<ArrayPtr> map_as_declared(const ArrayPtr& array, const ColumnType& declared) {
  if (array->type_id() != Type::MAP || declared.code != LogicalType::Map || declared.children.size() != 2) {
    return std::nullopt;
  }
  const std::optional<ValueKind> key_kind = map_part_kind(declared.children[0]);
  const std::optional<ValueKind> item_kind = map_part_kind(declared.children[1]);
  if (!key_kind || !item_kind) return std::nullopt;
  const auto& map = static_cast<const arrow::MapArray&>(*array);
  if (map.values()->null_count() != 0) return std::nullopt;
  const int64_t first = array->length() == 0 ? 0 : map.value_offset(0);
  const int64_t end = array->length() == 0 ? 0 : map.value_offset(array->length());
  if (!map_part_reads_as_is(*map.keys(), first, end, declared.children[0].code, true) ||
      !map_part_reads_as_is(*map.items(), first, end, declared.children[1].code, false)) {
    return std::nullopt;
  }
  const std::shared_ptr<arrow::DataType> key_type = arrow_type_of_kind(*key_kind);
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(*item_kind);
  if (map.keys()->type()->Equals(*key_type) && map.items()->type()->Equals(*item_type)) return array;
  if (auto ready = ensure_arrow_compute(); !ready) return std::nullopt;
  auto widen = [](const ArrayPtr& part, const std::shared_ptr<arrow::DataType>& type) -> ArrayPtr {
    if (part->type()->Equals(*type)) return part;
    auto cast = arrow::compute::Cast(*part, type);
    return cast.ok() ? *cast : nullptr;
  };
  ArrayPtr keys = widen(map.keys(), key_type);
  ArrayPtr items = widen(map.items(), item_type);
  if (keys == nullptr || items == nullptr) return std::nullopt;
  auto type = arrow::map(key_type, item_type);
  const auto& entries_type = static_cast<const arrow::MapType&>(*type).value_type();
  auto entries = arrow::ArrayData::Make(entries_type, keys->length(), {nullptr}, {keys->data(), items->data()}, 0);
  const arrow::ArrayData& data = *array->data();
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), data.length, {data.buffers[0], data.buffers[1]},
                                                 {std::move(entries)}, data.null_count, data.offset));
}

// A file column that holds no value (ParquetImport::null_only): `n` nulls
// typed as the row read's nulls would be.
ConvertedArray null_column(int64_t n, const ParquetColumn& column) {
  if (const std::optional<ValueKind> kind = row_kind(column.logical_type)) {
    auto nulls = arrow::MakeArrayOfNull(arrow_type_of_kind(*kind), n);
    if (!nulls.ok()) return arrow_failure(nulls.status());
    return *nulls;
  }
  auto built = values_to_arrow_strict(std::vector<Value>(static_cast<size_t>(n)));
  if (!built) return std::unexpected(GroupFailure{fmt::format("Column '{}': {}", column.name, built.error())});
  return std::move(*built);
}

ConvertedArray convert_column(const ArrayPtr& array, const ParquetColumn& column, bool null_only) {
  if (null_only) return null_column(array->length(), column);
  const std::optional<ValueKind> kind = row_kind(column.logical_type);
  // A struct already of the declared fields: the copy takes it field by field.
  if (column.declared && struct_reads_as_is(*array->type(), *column.declared)) return array;
  if (column.logical_type == LogicalType::List && array->type_id() == Type::LIST) {
    const auto& element = static_cast<const arrow::ListType&>(*array->type()).value_type();
    // The element field as `values_to_arrow` names it.
    if (list_keeps_elements(*element)) return retyped(array, arrow::list(element));
  }
  if (column.declared && column.logical_type == LogicalType::Map) {
    if (auto map = map_as_declared(array, *column.declared)) return std::move(*map);
  }
  if (!kind) return convert_cells(array, column, kind);
  const std::shared_ptr<arrow::DataType> type = arrow_type_of_kind(*kind);
  if (converts_unchanged(*array->type(), column.logical_type)) return retyped(array, type);
  if (widens_exactly(*array->type(), column.logical_type)) {
    if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(GroupFailure{ready.error()});
    auto cast = arrow::compute::Cast(*array, type);
    if (!cast.ok()) return arrow_failure(cast.status());
    return *cast;
  }
  return convert_cells(array, column, kind);
}

using GroupResult = std::expected<std::vector<ColumnBatch>, GroupFailure>;

// A reader of its own over the shared copy of the file, in batches of
// `kParquetColumnBatchRows`.
std::expected<std::unique_ptr<parquet::arrow::FileReader>, GroupFailure> open_reader(const ParquetImport& import) {
  auto file_reader = parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(import.buffer),
                                                      parquet::default_reader_properties(), import.metadata);
  parquet::ArrowReaderProperties properties;
  properties.set_batch_size(kParquetColumnBatchRows);
  auto made = parquet::arrow::FileReader::Make(&parquet_decode_pool(), std::move(file_reader), properties);
  if (!made.ok()) return std::unexpected(GroupFailure{made.status().message()});
  return std::move(*made);
}

void collect_leaves(const parquet::arrow::SchemaField& field, std::vector<int>& out) {
  if (field.is_leaf()) out.push_back(field.column_index);
  for (const auto& child : field.children) collect_leaves(child, out);
}

// Row group `g` decoded one top-level field per task, every field of the
// file (damage in a column no target reads still fails the group), and
// each target column converted by the task of its field. The readers all
// cut the group into batches of the same size, so the batches line up.
GroupResult read_group(const ParquetImport& import, int g, std::span<const ParquetColumn> columns);

GroupResult read_group_by_field(const ParquetImport& import, int g, std::span<const ParquetColumn> columns) {
  const auto& fields = import.reader->manifest().schema_fields;
  const size_t num_fields = fields.size();
  std::vector<std::vector<int>> leaves(num_fields);
  for (size_t f = 0; f < num_fields; ++f) {
    collect_leaves(fields[f], leaves[f]);
    // A field without stored columns has no reader of its own.
    if (leaves[f].empty()) return read_group(import, g, columns);
  }
  std::vector<std::vector<ArrayPtr>> converted(columns.size());
  std::vector<std::optional<GroupFailure>> failures(num_fields);
  std::vector<size_t> batch_counts(num_fields, 0);
  std::vector<int64_t> lengths;  // of the first field's batches
  oneapi::tbb::parallel_for(size_t{0}, num_fields, [&](size_t f) {
    auto fail = [&](std::string message) { failures[f] = GroupFailure{std::move(message)}; };
    try {
      auto reader = open_reader(import);
      if (!reader) return fail(reader.error().message);
      auto batches = (*reader)->GetRecordBatchReader({g}, leaves[f]);
      if (!batches.ok()) return fail(batches.status().message());
      std::vector<ArrayPtr> decoded;
      for (;;) {
        std::shared_ptr<arrow::RecordBatch> batch;
        if (auto status = (*batches)->ReadNext(&batch); !status.ok()) return fail(status.message());
        if (!batch) break;
        if (batch->num_columns() != 1) return fail("a field decoded into several columns");
        if (auto valid = batch->column(0)->ValidateFull(); !valid.ok()) return fail(valid.message());
        decoded.push_back(batch->column(0));
      }
      batch_counts[f] = decoded.size();
      if (f == 0) {
        for (const auto& array : decoded) lengths.push_back(array->length());
      }
      for (size_t j = 0; j < columns.size(); ++j) {
        if (static_cast<size_t>(import.map[j]) != f) continue;
        for (const ArrayPtr& array : decoded) {
          auto done = convert_column(import_cells(import, j, array), columns[j], import.null_only[j]);
          if (!done) return fail(std::move(done.error().message));
          converted[j].push_back(std::move(*done));
        }
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
  });
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(*failure));
  }
  for (size_t f = 0; f < num_fields; ++f) {
    if (batch_counts[f] != lengths.size()) return std::unexpected(GroupFailure{"fields decoded unevenly"});
  }
  std::vector<ColumnBatch> out(lengths.size());
  for (size_t b = 0; b < out.size(); ++b) {
    out[b].num_rows = lengths[b];
    out[b].columns.reserve(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      if (converted[j][b]->length() != lengths[b]) return std::unexpected(GroupFailure{"fields decoded unevenly"});
      out[b].columns.push_back(std::move(converted[j][b]));
    }
  }
  return out;
}

// Decodes and converts row group `g` with a reader of its own.
GroupResult read_group(const ParquetImport& import, int g, std::span<const ParquetColumn> columns) {
  std::vector<ColumnBatch> out;
  try {
    auto reader = open_reader(import);
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto batches = (*reader)->GetRecordBatchReader({g});
    if (!batches.ok()) return std::unexpected(GroupFailure{batches.status().message()});
    for (;;) {
      std::shared_ptr<arrow::RecordBatch> batch;
      if (auto status = (*batches)->ReadNext(&batch); !status.ok()) return std::unexpected(GroupFailure{status.message()});
      if (!batch) break;
      if (auto valid = batch->ValidateFull(); !valid.ok()) return std::unexpected(GroupFailure{valid.message()});
      ColumnBatch& converted = out.emplace_back();
      converted.num_rows = batch->num_rows();
      converted.columns.reserve(columns.size());
      for (size_t j = 0; j < columns.size(); ++j) {
        auto array =
            convert_column(import_cells(import, j, batch->column(import.map[j])), columns[j], import.null_only[j]);
        if (!array) return std::unexpected(std::move(array.error()));
        converted.columns.push_back(std::move(*array));
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(GroupFailure{e.what()});
  }
  return out;
}

}  // namespace

std::expected<void, ParquetColumnsError> read_parquet_columns(std::string_view path, const VirtualFileSystem& vfs,
                                                              std::span<const ParquetColumn> columns,
                                                              const ColumnBatchSink& sink, WorkerPool* pool) {
  auto import = open_parquet_import(path, vfs, columns, pool);
  if (!import) return std::unexpected(std::move(import.error()));
  // The row groups' decoding buffers are reused until the read ends.
  const DecodeMemoryScope decoding(parquet_decode_pool());

  const int groups = import->metadata->num_row_groups();
  int next = 0;
  std::optional<GroupFailure> failed;
  std::optional<ColumnSinkError> stopped;
  const size_t in_flight = pool != nullptr ? pool->num_threads() + 1 : 1;
  run_ordered_pipeline<int>(
      pool, in_flight,
      [&]() -> std::optional<int> {
        if (next >= groups) return std::nullopt;
        return next++;
      },
      [&](int&& g) {
        // Splitting a group by field pays when the pool has threads to
        // spare; a file without target columns still needs its row counts.
        if (pool != nullptr && pool->num_threads() > 1 && !columns.empty() && import->schema->num_fields() > 1) {
          return read_group_by_field(*import, g, columns);
        }
        return read_group(*import, g, columns);
      },
      [&](GroupResult&& result) {
        if (!result) {
          failed = std::move(result.error());
          return false;
        }
        for (ColumnBatch& batch : *result) {
          if (auto accepted = sink(std::move(batch)); !accepted) {
            stopped = std::move(accepted.error());
            return false;
          }
        }
        return true;
      });
  if (stopped) return std::unexpected(std::move(*stopped));
  if (failed) {
    // The row read's pass names the error exactly: which fault comes first
    // and the row within its 1024-row batch.
    if (auto error = scan_parquet_rows(*import, columns, nullptr)) return std::unexpected(std::move(*error));
    return std::unexpected(ParquetImportError::parquet(std::move(failed->message)));
  }
  return {};
}

}  // namespace tolv
