// Columns built from values, keeping each value's kind.
//
// `values_to_column` is the one way the executor turns computed values into
// a chunk column. The column type is `physical_type_of_kind` of the first
// non-Null value (Int64 when there is none). Values of one kind keep that
// kind (texts of any length, lists, structs, dates); the elements of lists
// and the items of maps keep their kinds the same way. Any mix of kinds
// (integers with Double included: 1 stays an integer beside 2.0, and an
// integer above 2^53 keeps its value; structs whose field names differ)
// keeps every value as it is, in a column that reads back each row's own
// value (`mixed_kind_array`, type Any).
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/vector.h"
#include "core/common/value.h"

namespace tolv::processor {

using Column = ArrowColumn;

Column values_to_column(std::span<const Value> values);

// Pieces of one column joined into one array in order; pieces of
// different types (a computed column whose kind changes between chunks)
// are joined through their values.
std::shared_ptr<arrow::Array> join_array_pieces(const std::vector<std::shared_ptr<arrow::Array>>& parts);

// An Int64 column of `n` nulls.
Column null_column(uint64_t n);

// The `PhysicalType` that goes with an array's Arrow type (Any for types no
// kind maps to).
PhysicalType physical_type_of_array(const arrow::Array& array);

// The cell as a Value: Null for a null entry or an unreadable type.
// Precondition: row < array.length().
Value cell_value(const arrow::Array& array, int64_t row);

}  // namespace tolv::processor
