/*
 * Builds row batches from Arrow arrays and reads single cells back as engine values. A chunk pairs
 * each array with a column type, and get_value returns a cell only when the two agree: the array's
 * type gives a value kind, column_type_reads checks that kind against the column type, and
 * array_value_at does the reading. The row count is fixed at construction from the first array;
 * without_columns sets it directly because there is no array to ask.
 */
#include "core/common/columnar/data_chunk.h"

#include <stdexcept>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/mixed_kind_array.h"

namespace tolv {

// The body asks columns_ and not the parameter, which has been moved from. Only the first column's
// length is looked at, so keeping the others equally long, with one type each, is the caller's
// part.
DataChunk::DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns, std::vector<PhysicalType> column_types)
    : columns_(std::move(columns)), column_types_(std::move(column_types)) {
  num_rows_ = columns_.empty() ? 0 : static_cast<uint64_t>(columns_.front()->length());
}

DataChunk::DataChunk(std::vector<ArrowColumn> columns) {
  columns_.reserve(columns.size());
  column_types_.reserve(columns.size());
  for (auto& column : columns) {
    columns_.push_back(std::move(column.array));
    column_types_.push_back(column.type);
  }
  num_rows_ = columns_.empty() ? 0 : static_cast<uint64_t>(columns_.front()->length());
}

DataChunk DataChunk::without_columns(uint64_t num_rows) {
  DataChunk chunk;
  chunk.num_rows_ = num_rows;
  return chunk;
}

const std::shared_ptr<arrow::Array>& DataChunk::column(size_t i) const {
  if (i >= columns_.size()) {
    throw std::out_of_range(fmt::format("column {} outside chunk of {} columns", i, columns_.size()));
  }
  return columns_[i];
}

PhysicalType DataChunk::column_type(size_t i) const {
  if (i >= column_types_.size()) {
    throw std::out_of_range(fmt::format("column {} outside chunk of {} column types", i, column_types_.size()));
  }
  return column_types_[i];
}

std::optional<size_t> DataChunk::find_field(std::string_view name) const {
  for (size_t i = 0; i < field_names_.size(); ++i) {
    if (field_names_[i] == name) return i;
  }
  return std::nullopt;
}

// The table is one-way: an Int64 column reads an Int32 array, while an Int32 column refuses an
// Int64 one. The outer switch has no default; the final return covers a type value outside the
// listed cases.
bool column_type_reads(PhysicalType type, ValueKind kind) {
  using K = ValueKind;
  switch (type) {
    case PhysicalType::Any:
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array: return true;
    case PhysicalType::Bool: return kind == K::Bool;
    case PhysicalType::Int64:
      switch (kind) {
        case K::Int64: case K::Int32: case K::Int16: case K::Int8:
        case K::UInt64: case K::UInt32: case K::UInt16: case K::UInt8:
        case K::Date: case K::Timestamp: case K::TimestampTz: case K::TimestampNs:
        case K::TimestampMs: case K::TimestampSec: case K::DTime: case K::Interval:
        case K::InternalID: return true;
        default: return false;
      }
    case PhysicalType::Int32: return kind == K::Int32 || kind == K::Int16 || kind == K::Int8;
    case PhysicalType::Int16: return kind == K::Int16;
    case PhysicalType::Int8: return kind == K::Int8;
    case PhysicalType::UInt64: return kind == K::UInt64 || kind == K::Int64;
    case PhysicalType::UInt32: return kind == K::UInt32 || kind == K::Int32;
    case PhysicalType::UInt16: return kind == K::UInt16 || kind == K::Int16;
    case PhysicalType::UInt8: return kind == K::UInt8 || kind == K::Int8;
    case PhysicalType::Int128: return kind == K::Int128 || kind == K::UInt128;
    case PhysicalType::Double: return kind == K::Double || kind == K::Float;
    case PhysicalType::Float: return kind == K::Float;
    case PhysicalType::String: return kind == K::String || kind == K::Blob || kind == K::Json;
    case PhysicalType::Interval: return kind == K::Interval;
    case PhysicalType::Blob: return kind == K::Blob;
  }
  return false;
}

// column() and column_type() each check the index against their own list. The row is compared with
// this array's length before the cast to int64_t, so a huge row number throws instead of turning
// negative.
std::optional<Value> DataChunk::get_value(size_t column_index, uint64_t row) const {
  const arrow::Array& array = *column(column_index);
  const PhysicalType type = column_type(column_index);
  if (row >= static_cast<uint64_t>(array.length())) {
    throw std::out_of_range(fmt::format("row {} outside column of {} rows", row, array.length()));
  }
  // A mixed-kind column (type Any) reads back each row's own value.
  if (is_mixed_kind_type(*array.type())) {
    // Rows of a mixed column have no common kind to look up in the table, so this case is settled
    // before it. Only Any reads them; a Struct or List column gives none.
    return type == PhysicalType::Any ? array_value_at(array, static_cast<int64_t>(row)) : std::nullopt;
  }
  const auto kind = kind_of_arrow_type(*array.type());
  if (!kind) return std::nullopt;
  if (!column_type_reads(type, *kind)) return std::nullopt;
  return array_value_at(array, static_cast<int64_t>(row));
}

bool operator==(const DataChunk& a, const DataChunk& b) {
  // Comparing the column counts here keeps the loop's index within b.columns_. Equals compares
  // Arrow content, so separately built arrays can be equal.
  if (a.num_rows_ != b.num_rows_ || a.column_types_ != b.column_types_ || a.field_names_ != b.field_names_ ||
      a.selection_ != b.selection_ || a.columns_.size() != b.columns_.size()) {
    return false;
  }
  for (size_t i = 0; i < a.columns_.size(); ++i) {
    if (!a.columns_[i]->Equals(*b.columns_[i])) return false;
  }
  return true;
}

}  // namespace tolv
