/*
 * Builds new chunks from existing ones one column at a time, each result put together again with
 * the source's column types and field names. Gathering turns the positions into one Arrow index
 * array and runs a take per column, while filtering runs a kernel per column with a shared mask;
 * both stop at the first failing column and return its error text. Slicing and emptying only make
 * views of the arrays, so they have no error to return.
 */
#include "core/processor/chunk_take.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "core/common/columnar/arrow_runtime.h"

namespace tolv::processor {

// Copies the positions, so the array does not depend on the span afterwards. A failed allocation
// throws instead of coming back as an error text.
std::shared_ptr<arrow::Array> positions_array(std::span<const uint32_t> positions) {
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(positions.size() * sizeof(uint32_t)));
  if (!buffer.ok()) throw std::bad_alloc();
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!positions.empty()) {
    std::memcpy((*buffer)->mutable_data(), positions.data(), positions.size() * sizeof(uint32_t));
  }
  return std::make_shared<arrow::UInt32Array>(static_cast<int64_t>(positions.size()),
                                              std::shared_ptr<arrow::Buffer>(std::move(*buffer)));
}

std::expected<std::shared_ptr<arrow::Array>, std::string> take_array(const std::shared_ptr<arrow::Array>& array,
                                                                      const std::shared_ptr<arrow::Array>& positions) {
  if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(ready.error());
  // Take checks bounds by default, so a position past the array's end comes back as an error
  // status.
  auto taken = arrow::compute::Take(array, positions);
  if (!taken.ok()) return std::unexpected(taken.status().ToString());
  return taken->make_array();
}

std::expected<std::shared_ptr<arrow::Array>, std::string> nulls_of_type(const std::shared_ptr<arrow::DataType>& type,
                                                                         int64_t n) {
  // The recursion also unwraps a storage type that is itself an extension.
  if (type->id() == arrow::Type::EXTENSION) {
    auto storage = nulls_of_type(static_cast<const arrow::ExtensionType&>(*type).storage_type(), n);
    if (!storage) return storage;
    return arrow::ExtensionType::WrapArray(type, *storage);
  }
  auto made = arrow::MakeArrayOfNull(type, n);
  if (!made.ok()) return std::unexpected(made.status().ToString());
  return *made;
}

std::expected<DataChunk, std::string> take_chunk(const DataChunk& chunk, std::span<const uint32_t> positions) {
  // No array is there to carry a length, so the row count comes from the positions: 0, 0, 2 give
  // three rows.
  if (chunk.num_columns() == 0) {
    DataChunk out = DataChunk::without_columns(positions.size());
    out.set_field_names(chunk.field_names());
    return out;
  }
  auto indices = positions_array(positions);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& column : chunk.columns()) {
    auto taken = take_array(column, indices);
    if (!taken) return std::unexpected(taken.error());
    columns.push_back(std::move(*taken));
  }
  DataChunk out(std::move(columns), chunk.column_types());
  out.set_field_names(chunk.field_names());
  return out;
}

std::expected<DataChunk, std::string> filter_chunk(const DataChunk& chunk, const std::shared_ptr<arrow::Array>& mask) {
  if (auto ready = ensure_arrow_compute(); !ready) return std::unexpected(ready.error());
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& column : chunk.columns()) {
    auto kept = arrow::compute::Filter(column, mask);
    if (!kept.ok()) return std::unexpected(kept.status().ToString());
    columns.push_back(kept->make_array());
  }
  DataChunk out(std::move(columns), chunk.column_types());
  out.set_field_names(chunk.field_names());
  return out;
}

// The slices share the source's buffers and keep them alive. Start 2 with length 3 covers rows 2,
// 3 and 4.
DataChunk slice_chunk(const DataChunk& chunk, uint64_t start, uint64_t length) {
  if (chunk.num_columns() == 0) return DataChunk::without_columns(length);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& c : chunk.columns()) {
    columns.push_back(c->Slice(static_cast<int64_t>(start), static_cast<int64_t>(length)));
  }
  DataChunk piece(std::move(columns), chunk.column_types());
  piece.set_field_names(chunk.field_names());
  return piece;
}

DataChunk empty_like(const DataChunk& chunk) {
  if (chunk.num_columns() == 0) {
    DataChunk out = DataChunk::without_columns(0);
    out.set_field_names(chunk.field_names());
    return out;
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& column : chunk.columns()) columns.push_back(column->Slice(0, 0));
  DataChunk out(std::move(columns), chunk.column_types());
  out.set_field_names(chunk.field_names());
  return out;
}

// The result points into the caller's chunks and is valid only as long as they are. Two passes let
// a later chunk with columns win over an earlier one with names alone.
const DataChunk* shape_of(std::span<const DataChunk> chunks) {
  for (const DataChunk& c : chunks) {
    if (c.num_columns() > 0) return &c;
  }
  for (const DataChunk& c : chunks) {
    if (!c.field_names().empty()) return &c;
  }
  return nullptr;
}

std::vector<DataChunk> rows_or_shape(std::vector<DataChunk> chunks) {
  std::vector<DataChunk> out;
  for (DataChunk& c : chunks) {
    if (c.num_rows() > 0) out.push_back(std::move(c));
  }
  if (!out.empty()) return out;
  // Reached only when no chunk held rows, so none was moved from above and their columns and names
  // are still intact.
  if (const DataChunk* shape = shape_of(chunks)) out.push_back(empty_like(*shape));
  return out;
}

}  // namespace tolv::processor
