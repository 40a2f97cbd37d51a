// Conversions between chunks and rows of values, row equality, and the
// unwrapping of nested plans.
//
// `chunk_to_rows` reads every cell (Null for a null or unreadable cell);
// a chunk without columns gives as many empty rows as it counts.
// `rows_to_chunk` builds one column per position of the first row with
// `values_to_column`, so every value keeps its kind (no text-length limit;
// mixed numbers widen to Double; other mixes read back row by row). Longer
// rows contribute only the first row's width; a shorter row reads Null at
// the positions it lacks. `values_eq` is IEEE structural equality (NaN
// differs from NaN, 0.0 equals -0.0, also nested; kinds never convert).
//
// Thread safety: pure functions.
#pragma once

#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/data_chunk.h"
#include "core/common/value.h"
#include "core/function/evaluator/structural_equality.h"
#include "core/planner/logical_operator.h"

namespace tolv::processor {

using Row = std::vector<Value>;

std::vector<Row> chunk_to_rows(const DataChunk& chunk);

struct RowColumns {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> column_types;
};
RowColumns rows_to_chunk(const std::vector<Row>& rows);

inline bool values_eq(const Value& a, const Value& b) { return structurally_equal(a, b); }

// An expression-less Projection (the planner's wrapper) gives a copy of its
// children; any other operator a one-operator plan holding a copy of it.
planner::LogicalPlan flatten_plan(const planner::LogicalOperator& node);

}  // namespace tolv::processor
