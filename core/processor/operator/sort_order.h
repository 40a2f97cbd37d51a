// The value order of ORDER BY and TopK, and row gathering across chunks.
//
// Order: Null after every value; same-kind Bool, String (bytes), Date,
// Timestamp by payload; numbers of every kind with each other by value
// (integers exactly, with a float as binary64; NaN after every number,
// equal to NaN, -0.0 equal to 0.0); every other pair (other different
// kinds, kinds without an order) is equal. Because of the
// last rule this is no strict weak order, so callers sort with
// `stable_merge_sort`, which never assumes one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/common/value.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// <0, 0, >0.
int compare_sort_values(const Value& a, const Value& b);

// A bounds-safe stable merge sort of `items` by `less` (any relation).
void stable_merge_sort(std::vector<uint32_t>& items, const std::function<bool(uint32_t, uint32_t)>& less);

// One chunk of the rows at global `positions` of `chunks` (numbered across
// the chunks in order), with `field_names`; a first chunk without columns
// gives a column-less chunk of 0 rows. Errors: the take's display text.
ExecResult<DataChunk> take_rows(const std::vector<DataChunk>& chunks, std::span<const uint32_t> positions,
                                std::vector<std::string> field_names);

// Removes the last k columns (with their types and names) of every chunk.
void drop_trailing_columns(std::vector<DataChunk>& chunks, size_t k);

}  // namespace tolv::processor
