// Gathering rows of a chunk with one Arrow take per column.
//
// `take_chunk` returns the rows at `positions` (in that order, repeats
// allowed) with the chunk's column types and field names; a chunk without
// columns gives a column-less chunk counting the positions. Failures of the
// take kernel (out of memory) are returned as their display text.
//
// Every operator hands on its full set of named, typed columns even when
// it holds no rows, so the operators after it find every name they read:
// `empty_like` is a chunk's columns, types and names with no rows, and
// `rows_or_shape` keeps the chunks that hold rows or, when none does, one
// empty chunk of the first chunk that has columns (the list's shape).
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/data_chunk.h"

namespace tolv::processor {

std::shared_ptr<arrow::Array> positions_array(std::span<const uint32_t> positions);

std::expected<std::shared_ptr<arrow::Array>, std::string> take_array(const std::shared_ptr<arrow::Array>& array,
                                                                      const std::shared_ptr<arrow::Array>& positions);

// `n` null entries of `type`. Arrow's own null array of an extension type
// (the mixed-kind column over a dense union) leaves the storage's children
// unset, which a later take or read follows into nothing: an extension's
// nulls are made of its storage type and wrapped.
std::expected<std::shared_ptr<arrow::Array>, std::string> nulls_of_type(const std::shared_ptr<arrow::DataType>& type,
                                                                         int64_t n);

std::expected<DataChunk, std::string> take_chunk(const DataChunk& chunk, std::span<const uint32_t> positions);

// Rows `start`..`start + length` of `chunk`: its arrays sliced, not copied,
// with its names and without its selection. Precondition: the range lies
// within the chunk.
DataChunk slice_chunk(const DataChunk& chunk, uint64_t start, uint64_t length);

// The rows whose entry of the boolean `mask` is true (false and null drop
// the row). Precondition: the chunk has columns, all as long as the mask.
std::expected<DataChunk, std::string> filter_chunk(const DataChunk& chunk, const std::shared_ptr<arrow::Array>& mask);

// The chunk's columns (each sliced to no rows), types and names.
DataChunk empty_like(const DataChunk& chunk);

// The first chunk with columns, else the first with names; none when no
// chunk has either.
const DataChunk* shape_of(std::span<const DataChunk> chunks);

// The chunks that hold rows, in order; when none does, `empty_like` of the
// shape (nothing when there is no shape).
std::vector<DataChunk> rows_or_shape(std::vector<DataChunk> chunks);

}  // namespace tolv::processor
